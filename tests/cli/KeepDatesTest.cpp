// --keep-dates: each JPEG has its bitmap's modification and access time from the moment it stands at its
// name, whichever way it was written; a file system that refuses the times fails the file and loses nothing.
#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFileSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Times no run could give a file of its own: 2003 and 2009, with nanoseconds.
constexpr std::timespec kAccessed{1'234'567'890, 123'456'789};
constexpr std::timespec kModified{1'050'000'000, 987'654'321};

void setTimes(const std::string &path, std::timespec accessed, std::timespec modified)
{
    const struct timespec both[2] = {accessed, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), both, 0), 0) << path;
}

struct Times {
    std::timespec accessed{}, modified{};
};

Times timesOf(const std::string &path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return {info.st_atim, info.st_mtim};
}

// The calls of a trace of `strace -f`, one a line: a call that another thread's interrupts, written as
// "ID call(... <unfinished ...>" and later "ID <... call resumed>...", is joined into one line again.
std::vector<std::string> tracedCalls(const std::string &text)
{
    std::vector<std::string> calls;
    std::map<std::string, std::string> unfinished; // by thread id
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        const std::string thread = line.substr(0, line.find(' '));
        if (const std::size_t cut = line.find(" <unfinished ...>"); cut != std::string::npos) {
            unfinished[thread] = line.substr(0, cut);
            continue;
        }
        if (const std::size_t resumed = line.find(" resumed>"); resumed != std::string::npos) {
            line = unfinished[thread] + line.substr(resumed + 9);
            unfinished.erase(thread);
        }
        calls.push_back(line);
    }
    return calls;
}

bool same(std::timespec a, std::timespec b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Two bitmaps in a folder and one below it, each with times of its own.
struct Dated {
    TempDir temp;
    std::string src = temp.file("src"), out = temp.file("out");
    std::vector<std::string> sources;
    std::vector<std::string> jpegs;

    Dated()
    {
        std::filesystem::create_directories(src + "/sub");
        std::filesystem::create_directory(out);
        for (const char *name : {"a", "b", "sub/c"}) {
            sources.push_back(src + "/" + name + ".bmp");
            jpegs.push_back(out + "/" + name + ".jpg");
            writeBmpFile(sources.back(), gradientPicture(17, 9));
        }
        setSourceTimes();
    }
    void setSourceTimes() const
    {
        for (std::size_t i = 0; i < sources.size(); ++i)
            setTimes(sources[i], timeOf(kAccessed, i), timeOf(kModified, i));
    }
    static std::timespec timeOf(std::timespec base, std::size_t i)
    {
        return {base.tv_sec + static_cast<std::time_t>(i) * 86'400, base.tv_nsec};
    }
    std::vector<std::string> arguments(std::vector<std::string> options) const
    {
        options.insert(options.end(), {"-r", "-o", out, src});
        return options;
    }
    void expectDated() const
    {
        for (std::size_t i = 0; i < jpegs.size(); ++i) {
            SCOPED_TRACE(jpegs[i]);
            const Times times = timesOf(jpegs[i]);
            EXPECT_TRUE(same(times.modified, timeOf(kModified, i))) << times.modified.tv_sec;
            EXPECT_TRUE(same(times.accessed, timeOf(kAccessed, i))) << times.accessed.tv_sec;
        }
    }
};

} // namespace

TEST(KeepDates, GivesEachJpegItsBitmapsTimesInEveryKindOfRun)
{
    struct DatesCase {
        const char *name;
        std::vector<std::string> options;
        bool sourcesStay;
    };
    // One job writes at each entry's turn; more jobs write ahead of the turn or keep the stream in memory;
    // a deleting run puts each JPEG only onto a free name.
    const DatesCase cases[] = {
        {"--keep-dates", {"--keep-dates", "-j", "1"}, true},
        {"with jobs", {"--keep-dates", "-j", "4"}, true},
        {"--archive", {"--archive", "-j", "2"}, true},
        {"deleting the sources", {"--keep-dates", "--delete-sources"}, false},
        {"over the JPEGs of an earlier run",
         {"--keep-dates", "--delete-sources", "--replace-existing"},
         false},
    };
    for (const DatesCase &c : cases) {
        SCOPED_TRACE(c.name);
        Dated dated;
        if (c.options.back() == "--replace-existing") {
            ASSERT_EQ(runTool(dated.arguments({})).status, 0);
            dated.setSourceTimes(); // that run's reading gave the sources an access time of today
        }
        const ToolResult result = runTool(dated.arguments(c.options));
        ASSERT_EQ(result.status, 0) << result.err;
        dated.expectDated();
        for (const std::string &source : dated.sources)
            EXPECT_EQ(std::filesystem::exists(source), c.sourcesStay) << source;
    }
}

TEST(KeepDates, LeavesTheTimeOfWritingWithoutTheOptionAndTheBytesTheSameWithIt)
{
    Dated plain, kept;
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(runTool(plain.arguments({})).status, 0);
    ASSERT_EQ(runTool(kept.arguments({"--keep-dates"})).status, 0);
    for (std::size_t i = 0; i < plain.jpegs.size(); ++i) {
        EXPECT_GE(timesOf(plain.jpegs[i]).modified.tv_sec, before - 1);
        EXPECT_EQ(readBytes(plain.jpegs[i]), readBytes(kept.jpegs[i]));
    }
}

TEST(KeepDates, FailsAFileWhoseTimesTheFileSystemRefusesAndKeepsItsSource)
{
    if (std::system("strace -o /dev/null true 2> /dev/null") != 0) GTEST_SKIP() << "strace cannot trace here";
    Dated dated;
    ToolSetup setup;
    // LeakSanitizer cannot work under ptrace; the sanitizer build's other checks still run.
    setup.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    setup.wrapper = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=utimensat:error=EPERM:when=2"};
    const ToolResult result =
        runTool(dated.arguments({"-j", "1", "--keep-dates", "--delete-sources"}), setup);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(beforeSummary(result.err),
              "kelvor-convert: " + dated.sources[1] + ": Stream write error (Operation not permitted).\n");
    EXPECT_TRUE(std::filesystem::exists(dated.jpegs[0]));
    EXPECT_FALSE(std::filesystem::exists(dated.jpegs[1]));
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dated.out))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"a.jpg"}); // no temporary, and the run stopped there
    for (const std::string &source : dated.sources)
        EXPECT_TRUE(std::filesystem::exists(source)) << source;
}

// The times are set on the temporary before its rename, never on the JPEG at its name: no moment, and no
// power cut, finds the JPEG there with the time of its writing.
TEST(KeepDates, SetsTheTimesBeforeTheJpegIsRenamedOntoItsName)
{
    if (std::system("strace -o /dev/null true 2> /dev/null") != 0) GTEST_SKIP() << "strace cannot trace here";
    Dated dated;
    const std::string trace = dated.temp.file("trace");
    ToolSetup setup;
    setup.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    setup.wrapper = {"strace", "-f", "-qq", "-o", trace, "-e", "trace=utimensat,rename,renameat,renameat2"};
    for (const char *jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        dated.setSourceTimes();
        const ToolResult result = runTool(dated.arguments({"--keep-dates", "-j", jobs}), setup);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::vector<std::uint8_t> bytes = readBytes(trace);
        // Each call on a line of its own ("-f" puts the thread's id first); a rename onto a JPEG's name
        // follows a setting of times since the rename before it.
        int timesSet = 0, renamed = 0;
        for (const std::string &line : tracedCalls(std::string(bytes.begin(), bytes.end()))) {
            if (line.find("utimensat(") != std::string::npos && line.find("= 0") != std::string::npos)
                ++timesSet;
            // A rename that finds the name taken (RENAME_NOREPLACE, "= -1 EEXIST") put nothing there.
            if (line.find("rename") != std::string::npos && line.find(".jpg\"") != std::string::npos &&
                line.find("= 0") != std::string::npos) {
                EXPECT_GT(timesSet, renamed) << line;
                ++renamed;
            }
        }
        EXPECT_EQ(renamed, 3);
        dated.expectDated();
    }
}

// A disk that keeps times to two seconds, as FAT and exFAT through FUSE: the JPEG has its bitmap's times as
// that disk can hold them, and the deletion's checks of the JPEG, made against what the disk holds, pass.
TEST(KeepDates, GivesTheTimesAsADiskOfCoarseTimesHoldsThemAndStillDeletes)
{
    TestFileSystemOptions options;
    options.coarseTimes = true;
    TestFileSystem disk(options);
    if (!disk.mounted()) GTEST_SKIP() << disk.skipReason();
    Dated dated;
    const std::string out = disk.file("out");
    std::filesystem::create_directory(out);
    const ToolResult result = runTool({"--keep-dates", "--delete-sources", "-o", out, dated.src + "/a.bmp"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(std::filesystem::exists(dated.src + "/a.bmp"));
    const Times times = timesOf(out + "/a.jpg");
    EXPECT_EQ(times.modified.tv_sec, kModified.tv_sec - kModified.tv_sec % 2);
    EXPECT_EQ(times.modified.tv_nsec, 0);
}
