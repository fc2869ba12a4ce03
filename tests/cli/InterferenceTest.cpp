// What the machine around the run may do to it: an open-file limit, a failing disk, a log or a manifest
// named where the run's own files are. Each ends as a run should: converted as with one job, or failed
// with its reason and nothing lost.
#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kBitmaps = 40;

struct Folders {
    TempDir temp;
    std::string src = temp.file("src");
    std::string out = temp.file("out");
    Folders()
    {
        ::mkdir(src.c_str(), 0777);
        ::mkdir(out.c_str(), 0777);
        for (int i = 0; i < kBitmaps; ++i)
            writeBmpFile(src + "/f" + std::to_string(i) + ".bmp", gradientPicture(8 + i % 3, 8));
    }
    int count(const std::string &folder, const std::string &extension) const
    {
        int found = 0;
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            found += entry.path().extension() == extension ? 1 : 0;
        return found;
    }
};

// A shell line that sets the limit and then runs the tool with its arguments.
std::vector<std::string> withOpenFileLimit(int files)
{
    return {"sh", "-c", "ulimit -n " + std::to_string(files) + " && exec \"$@\"", "sh"};
}

struct Case {
    const char *what;
    std::vector<std::string> wrapper;
    std::function<std::vector<std::string>(const Folders &)> arguments; // after -o OUT
    int status;
    std::string errHas;     // a line the tool prints on stderr, with {SRC} and {OUT}
    int jpegs;              // in the output folder afterwards
    int bitmaps = kBitmaps; // left in the source folder
};

std::string withFolders(std::string text, const Folders &folders)
{
    for (const auto &[marker, path] : {std::pair<std::string, std::string>{"{SRC}", folders.src},
                                       std::pair<std::string, std::string>{"{OUT}", folders.out}})
        for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker))
            text.replace(at, marker.size(), path);
    return text;
}

// size: table
std::vector<Case> cases()
{
    const auto jobs = [](const char *count, std::vector<std::string> more = {}) {
        return [count, more](const Folders &f) {
            std::vector<std::string> arguments = {"-j", count};
            arguments.insert(arguments.end(), more.begin(), more.end());
            arguments.push_back(f.src);
            return arguments;
        };
    };
    return {
        {"four jobs where the open-file limit lets one through", withOpenFileLimit(16), jobs("4"), 0,
         "kelvor-convert: 40 converted", kBitmaps},
        {"256 jobs under a limit of 64 files", withOpenFileLimit(64), jobs("256"), 0,
         "kelvor-convert: 40 converted", kBitmaps},
        {"256 jobs deleting their sources under a limit of 12 files", withOpenFileLimit(12),
         jobs("256", {"--delete-sources"}), 0, "40 sources deleted, 0 kept", kBitmaps, 0},
        {"a log named as a listed source",
         {},
         [](const Folders &f) {
             return std::vector<std::string>{"--log", f.src + "/f3.bmp", f.src};
         },
         1,
         "kelvor-convert: --log names a listed source: {SRC}/f3.bmp.",
         0},
        {"a manifest named as a JPEG of the run, spelt another way",
         {},
         [](const Folders &f) {
             return std::vector<std::string>{"--manifest", f.out + "/../out/f3.jpg", f.src};
         },
         1,
         "kelvor-convert: --manifest names the JPEG of {SRC}/f3.bmp: {OUT}/f3.jpg.",
         0},
    };
}

} // namespace

TEST(KelvorConvertInterference, EndsAsARunOfOneJobWouldOrFailsWithItsReason)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        Folders folders;
        std::vector<std::string> arguments = {"-o", folders.out};
        for (const std::string &argument : c.arguments(folders))
            arguments.push_back(argument);
        ToolSetup setup;
        setup.wrapper = c.wrapper;

        const ToolResult result = runTool(arguments, setup);

        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(withFolders(c.errHas, folders)), std::string::npos) << result.err;
        EXPECT_EQ(folders.count(folders.out, ".jpg"), c.jpegs);
        EXPECT_EQ(folders.count(folders.out, ".part"), 0);
        EXPECT_EQ(folders.count(folders.src, ".bmp"), c.bitmaps);
    }
}

TEST(KelvorConvertInterference, AReadTheDiskFailsSaysTheSystemsReason)
{
    if (std::system("strace -o /dev/null true 2> /dev/null") != 0) GTEST_SKIP() << "strace cannot trace here";
    Folders folders;
    const std::string source = folders.src + "/f0.bmp";
    ToolSetup setup;
    // LeakSanitizer cannot work under ptrace; the sanitizer build's other checks still run.
    setup.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    // Only the source's reads fail (-P): the program's own libraries load as ever.
    setup.wrapper = {
        "strace", "-f", "-qq", "-o", "/dev/null", "-P", source, "-e", "inject=pread64:error=EIO"};
    const ToolResult result = runTool({"-o", folders.out, source}, setup);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(beforeSummary(result.err),
              "kelvor-convert: " + folders.src + "/f0.bmp: Stream read error (Input/output error).\n");
}
