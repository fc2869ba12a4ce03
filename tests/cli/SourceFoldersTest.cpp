// Source folders as kelvor-convert reports them: one that cannot be read fails like a file, under -r too,
// and a tree deeper than the longest path is listed whole.
#include "tests/cli/DeepTree.h"
#include "tests/cli/ReportFixtures.h"
#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The tool's own runs as an unprivileged user would see them: root reads any folder, so when the tests run
// as root the tool runs without the capabilities that override permissions.
ToolSetup withoutOverride()
{
    ToolSetup setup;
    if (::geteuid() == 0) setup.wrapper = {"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
    return setup;
}

} // namespace

TEST(KelvorConvertFolders, FailsASourceFolderThatCannotBeReadAndConvertsNothing)
{
    Collection collection(2);
    const std::string locked = makeFolder(collection.temp.file("locked"));
    writeBmpFile(locked + "/hidden.bmp", gradientPicture(5, 5));
    ::chmod(locked.c_str(), 0);
    const std::string lockedError =
        "kelvor-convert: " + locked + ": Cannot open folder \"" + locked + "\". Permission denied.\n";
    const std::string logPath = collection.temp.file("audit.log");

    const ToolResult stopped = runTool({"--log", logPath, "--delete-sources", "-o", collection.out,
                                        collection.sources[0], locked, collection.sources[1]},
                                       withoutOverride());
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(beforeSummary(stopped.err), lockedError);
    EXPECT_EQ(summaryOf(stopped.err).rfind("kelvor-convert: 0 converted, 0 skipped, 1 failed in ", 0), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(collection.out)); // stopped before converting
    const std::string logged = logFields(logPath);
    EXPECT_EQ(logged, "failed\t" + hex(locked) + "\t\t0\t0\t" +
                          hex("Cannot open folder \"" + locked + "\". Permission denied.") + "\tfalse\t\n");

    const ToolResult keptGoing = runTool({"--keep-going", "--delete-sources", "-o", collection.out,
                                          collection.sources[0], locked, collection.sources[1]},
                                         withoutOverride());
    EXPECT_EQ(keptGoing.status, 1);
    EXPECT_EQ(beforeSummary(keptGoing.err), lockedError);
    EXPECT_EQ(summaryOf(keptGoing.err).rfind("kelvor-convert: 2 converted, 0 skipped, 1 failed in ", 0), 0u);
    EXPECT_TRUE(fileExists(collection.out + "/f00.jpg") && fileExists(collection.out + "/f01.jpg"));
    for (const std::string &source : collection.sources)
        EXPECT_TRUE(fileExists(source)) << "a run with a failure deletes nothing";

    // The dry run says it too, and plans nothing unless asked to go on.
    const ToolResult dry =
        runTool({"--dry-run", "-o", collection.out, locked, collection.sources[0]}, withoutOverride());
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(dry.err, lockedError);
    EXPECT_EQ(dry.out, "");
    const ToolResult dryGoing =
        runTool({"--dry-run", "--keep-going", "-o", collection.out, locked, collection.sources[0]},
                withoutOverride());
    EXPECT_EQ(dryGoing.status, 1);
    EXPECT_EQ(dryGoing.out, collection.sources[0] + " -> " + collection.out + "/f00.jpg\n");
    ::chmod(locked.c_str(), 0755);
}

TEST(KelvorConvertFolders, FailsASubFolderThatCannotBeReadUnderRecursive)
{
    TempDir temp;
    const std::string src = makeFolder(temp.file("src"));
    const std::string out = makeFolder(temp.file("out"));
    writeBmpFile(src + "/top.bmp", gradientPicture(6, 4));
    const std::string locked = makeFolder(src + "/a/locked");
    writeBmpFile(src + "/a/mid.bmp", gradientPicture(5, 4));
    writeBmpFile(locked + "/deep.bmp", gradientPicture(4, 4));
    ::chmod(locked.c_str(), 0);

    const ToolResult result = runTool({"-r", "--keep-going", "-o", out, src}, withoutOverride());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(beforeSummary(result.err),
              "kelvor-convert: " + locked + ": Cannot open folder \"" + locked + "\". Permission denied.\n");
    EXPECT_EQ(summaryOf(result.err).rfind("kelvor-convert: 2 converted, 0 skipped, 1 failed in ", 0), 0u);
    EXPECT_TRUE(fileExists(out + "/top.jpg") && fileExists(out + "/a/mid.jpg"));
    ::chmod(locked.c_str(), 0755);
}

namespace {

// 20 levels of 255-byte names below temp/src, a small bitmap on each: the deepest paths pass the system's
// longest.
void buildDeepTreeOfBitmaps(const TempDir &temp)
{
    std::vector<std::uint8_t> bitmap;
    {
        TempDir picture;
        writeBmpFile(picture.file("p.bmp"), gradientPicture(3, 3));
        bitmap = readBytes(picture.file("p.bmp"));
    }
    buildDeepTree(makeFolder(temp.file("src")), 20, 255, bitmap);
}

} // namespace

TEST(KelvorConvertFolders, ConvertsAndDeletesEveryBitmapOfATreeDeeperThanTheLongestPath)
{
    // Each source is reached through its folder as the scan found it, never by its path: 20 levels of
    // 255-byte names pass the longest path the system opens whole, and every source converts and goes.
    TempDir temp;
    const std::string out = makeFolder(temp.file("out"));
    buildDeepTreeOfBitmaps(temp);

    const ToolResult run = runTool({"-r", "--delete-sources", "-o", out, temp.file("src")});
    EXPECT_EQ(run.status, 0) << run.err.substr(0, 2000);
    EXPECT_EQ(summaryOf(run.err).rfind("kelvor-convert: 20 converted, 0 skipped, 0 failed in ", 0), 0u)
        << run.err.substr(0, 2000);
    EXPECT_NE(summaryOf(run.err).find("; 20 sources deleted, 0 kept"), std::string::npos)
        << summaryOf(run.err);
    EXPECT_EQ(countDeepFiles(temp.file("src"), ".bmp"), 0);
    EXPECT_EQ(countDeepFiles(out, ".jpg"), 20);
    removeDeepTree(temp.file("src"));
    removeDeepTree(out);
}

TEST(KelvorConvertFolders, ListsEveryBitmapOfATreeDeeperThanTheLongestPath)
{
    // 20 levels of 255-byte names: the deepest paths pass the system's longest.
    TempDir temp;
    const std::string out = makeFolder(temp.file("out"));
    buildDeepTreeOfBitmaps(temp);

    const ToolResult plan = runTool({"--dry-run", "-r", "-o", out, temp.file("src")});
    EXPECT_EQ(plan.status, 0) << plan.err;
    EXPECT_EQ(split(plan.out, "\n").size(), 21u); // 20 lines and the empty rest
    // The run names every file it cannot convert: none is left out without a word.
    const ToolResult run = runTool({"-r", "--keep-going", "-o", out, temp.file("src")});
    const std::vector<std::string> lines = split(beforeSummary(run.err), "\n");
    const int failed = static_cast<int>(lines.size()) - 1;
    EXPECT_EQ(summaryOf(run.err).rfind("kelvor-convert: " + std::to_string(20 - failed) +
                                           " converted, 0 skipped, " + std::to_string(failed) + " failed in ",
                                       0),
              0u)
        << run.err.substr(0, 2000);
    EXPECT_EQ(run.status, failed > 0 ? 1 : 0);
    removeDeepTree(temp.file("src"));
    removeDeepTree(out);
}
