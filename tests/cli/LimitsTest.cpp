// The task and address-space limits of an unprivileged user: whatever one job converts under them, many
// jobs convert too, into the same bytes, with fewer threads where no more can be had.
#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Megapixel pictures, so that the last of them go over bands on the cores the others leave idle.
constexpr int kBitmaps = 4;

struct LimitCase {
    const char *what;
    std::string limit; // for prlimit
    int bitmaps;
    std::vector<std::string> options; // beside -j
    // Processes of nobody that sleep beside the run (besides the shell that starts it): the task limit
    // counts them, the run cannot see them, so the threads it expects to have are not all there.
    int others = 0;
};

// A folder tree that any user may read and write: the sources, and an output folder per run.
struct NobodyFolders {
    TempDir temp;
    std::string src = temp.file("src");
    explicit NobodyFolders(int bitmaps)
    {
        ::chmod(temp.path().c_str(), 0777);
        ::mkdir(src.c_str(), 0777);
        for (int i = 0; i < bitmaps; ++i)
            writeBmpFile(src + "/p" + std::to_string(i) + ".bmp", gradientPicture(1200 + 16 * i, 900));
        for (const auto &entry : std::filesystem::directory_iterator(src))
            ::chmod(entry.path().c_str(), 0666);
    }
    // A copy of the sources for a run that removes them.
    std::string copyOfSources(const std::string &name) const
    {
        const std::string copy = temp.file(name);
        std::filesystem::copy(src, copy);
        ::chmod(copy.c_str(), 0777);
        for (const auto &entry : std::filesystem::directory_iterator(copy))
            ::chmod(entry.path().c_str(), 0666);
        return copy;
    }
    std::string output(const std::string &name) const
    {
        const std::string out = temp.file(name);
        ::mkdir(out.c_str(), 0777);
        ::chmod(out.c_str(), 0777);
        return out;
    }
};

std::map<std::string, std::vector<std::uint8_t>> jpegsIn(const std::string &folder)
{
    std::map<std::string, std::vector<std::uint8_t>> jpegs;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        jpegs[entry.path().filename().string()] = readBytes(entry.path().string());
    return jpegs;
}

// A user of this test's own, whose task count no other test's processes add to: root's own runs are not
// held to RLIMIT_NPROC.
std::string unprivilegedUser()
{
    return std::to_string(60000 + ::getpid() % 5000);
}

// The tool as that user under the case's limit, from a shell of the user's.
ToolResult runUnprivileged(const LimitCase &limit, const std::string &jobs, const std::string &src,
                           const std::string &out)
{
    std::vector<std::string> arguments = {"-j", jobs, "-o", out};
    arguments.insert(arguments.end(), limit.options.begin(), limit.options.end());
    arguments.push_back(src);
    const std::string script = "others=; for i in $(seq " + std::to_string(limit.others) +
                               "); do sleep 60 & others=\"$others $!\"; done; prlimit " + limit.limit +
                               " \"$@\"; status=$?; kill $others 2>/dev/null; wait; exit $status";
    const std::string user = unprivilegedUser();
    ToolSetup setup;
    setup.wrapper = {"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "sh", "-c", script,
                     "sh"};
    return runTool(arguments, setup);
}

class UnderALimit : public testing::TestWithParam<LimitCase> {};

TEST_P(UnderALimit, EightJobsConvertWhatOneJobConvertsIntoTheSameBytes)
{
    const LimitCase &limit = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "the runs go as another user, which needs root";
    const NobodyFolders folders(limit.bitmaps);
    const bool deletes = !limit.options.empty() && limit.options[0] == "--delete-sources";

    const std::string oneOut = folders.output("one");
    const ToolResult one =
        runUnprivileged(limit, "1", deletes ? folders.copyOfSources("one-src") : folders.src, oneOut);
    if (one.status != 0) GTEST_SKIP() << "one job converts nothing under " << limit.limit << ": " << one.err;

    const std::string eightSrc = deletes ? folders.copyOfSources("eight-src") : folders.src;
    const std::string eightOut = folders.output("eight");
    const ToolResult eight = runUnprivileged(limit, "8", eightSrc, eightOut);
    EXPECT_EQ(eight.status, 0) << eight.err;
    EXPECT_EQ(beforeSummary(eight.err), beforeSummary(one.err));
    EXPECT_EQ(jpegsIn(eightOut).size(), static_cast<std::size_t>(limit.bitmaps));
    EXPECT_TRUE(jpegsIn(eightOut) == jpegsIn(oneOut)) << "the JPEGs of eight jobs differ from one job's";
    if (deletes) {
        EXPECT_TRUE(std::filesystem::is_empty(eightSrc)) << eight.err;
    }
}

// size: table
INSTANTIATE_TEST_SUITE_P(
    TasksAndMemory, UnderALimit,
    testing::Values(
        // The run's thread and the signal watcher leave none for a worker or a band.
        LimitCase{"ThreeTasks", "--nproc=3", kBitmaps, {}},
        LimitCase{"ThreeTasksOnePictureInBands", "--nproc=3", 1, {}},
        LimitCase{"ThreeTasksOnePictureInBandsOptimized", "--nproc=3", 1, {"--optimize"}},
        // Room for a few workers or bands, not for eight of each.
        LimitCase{"FourTasks", "--nproc=4", kBitmaps, {}}, LimitCase{"SixTasks", "--nproc=6", kBitmaps, {}},
        LimitCase{"EightTasksDeletingTheSources", "--nproc=8", kBitmaps, {"--delete-sources"}},
        // The shell, two others and the run take four; the signal watcher the fifth: no worker, no band.
        LimitCase{"FiveTasksOfWhichTheUsersOtherProcessesTakeThree", "--nproc=5", kBitmaps, {}, 2},
        LimitCase{"SixTasksOfWhichTheUsersOtherProcessesTakeThree", "--nproc=6", kBitmaps, {}, 2},
        // Eight workers' stacks and allocation arenas do not fit beside eight pictures.
        LimitCase{"AHundredMegabytes", "--as=100000000", kBitmaps, {}},
        LimitCase{"AHundredMegabytesOnePictureInBands", "--as=100000000", 1, {}},
        LimitCase{"FourHundredMegabytes", "--as=400000000", kBitmaps, {}}),
    [](const testing::TestParamInfo<LimitCase> &param) { return std::string(param.param.what); });

} // namespace

// Every limit from the least address space that one job needs, where what eight jobs' threads left behind
// (their stacks, heaps of their own, a heap grown by their blocks) would take what one job must have.
class FromTheLeastAddressSpace : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(FromTheLeastAddressSpace, ThatOneJobNeedsUpEightJobsConvertIntoTheSameBytes)
{
    const std::vector<std::string> &options = GetParam();
    // The address-space limit holds root too. Three pictures: the last two go over bands.
    const NobodyFolders folders(3);
    int runs = 0;
    const auto run = [&](long kilobytes, const char *jobs) {
        const std::string out = folders.output("run" + std::to_string(runs++));
        std::vector<std::string> arguments = {"-j", jobs, "-o", out};
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.push_back(folders.src);
        ToolSetup setup;
        setup.wrapper = {"prlimit", "--as=" + std::to_string(kilobytes * 1024)};
        const ToolResult result = runTool(arguments, setup);
        return std::pair(result, jpegsIn(out));
    };
    long fails = 4 * 1024;
    long converts = 512 * 1024;
    if (run(converts, "1").first.status != 0) GTEST_SKIP() << "one job needs more than 512 MB";
    while (converts - fails > 256) {
        const long middle = (fails + converts) / 2;
        (run(middle, "1").first.status == 0 ? converts : fails) = middle;
    }
    const auto one = run(converts + 64 * 1024, "1");
    ASSERT_EQ(one.first.status, 0) << one.first.err;
    // Steps below the size of a thread's stack, so that no band of limits between two stacks is missed.
    for (long kilobytes = converts; kilobytes <= converts + 32 * 1024; kilobytes += 768) {
        SCOPED_TRACE(std::to_string(kilobytes) + " kB, one job converts from " + std::to_string(converts));
        const auto eight = run(kilobytes, "8");
        EXPECT_EQ(eight.first.status, 0) << eight.first.err;
        EXPECT_TRUE(eight.second == one.second) << "the JPEGs of eight jobs differ from one job's";
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, FromTheLeastAddressSpace,
                         testing::Values(std::vector<std::string>{}, std::vector<std::string>{"--optimize"}),
                         [](const testing::TestParamInfo<std::vector<std::string>> &param) {
                             return std::string(param.param.empty() ? "Fixed" : "MadeForEachPicture");
                         });
