// The batch command lists each folder's bitmaps, and walks its sub-folders, in name order, bytes compared, in
// every report; and a folder whose bitmaps all lie below it says that -r would take them.
#include "tests/cli/ReportFixtures.h"
#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The names in an order no file system sorts them by (made last first, and shuffled), so that the listing
// can only come out sorted by sorting. "é" is two bytes above every ASCII letter.
const std::vector<std::string> kMadeInOrder = {
    "m15.bmp", "\xC3\xA9t\xC3\xA9.bmp", "m02.bmp", "a.bmp", "_x.bmp", "Z.BMP", "m03.bmp", "B.bmp"};
const std::vector<std::string> kNameOrder = {"B.bmp",   "Z.BMP",   "_x.bmp",  "a.bmp",
                                             "m02.bmp", "m03.bmp", "m15.bmp", "\xC3\xA9t\xC3\xA9.bmp"};

struct Tree {
    TempDir temp;
    std::string src = makeFolder(temp.file("src"));
    std::string out = makeFolder(temp.file("out"));
    // In the order a sorted walk meets them: a folder's bitmaps, then each sub-folder, by name.
    std::vector<std::string> sources;

    Tree()
    {
        for (const std::string &name : kMadeInOrder)
            writeBmpFile(src + "/" + name, gradientPicture(6, 4));
        for (const char *sub : {"s2", "S1", "s10"})
            for (const char *name : {"k.bmp", "j.bmp"})
                writeBmpFile(makeFolder(src + "/" + sub) + "/" + name, gradientPicture(4, 4));
        for (const std::string &name : kNameOrder)
            sources.push_back(src + "/" + name);
        for (const char *sub : {"S1", "s10", "s2"})
            for (const char *name : {"j.bmp", "k.bmp"})
                sources.push_back(src + "/" + sub + "/" + name);
    }
    std::string jpegOf(const std::string &source) const
    {
        // Only ".bmp" in lower case goes from the name.
        std::string relative = source.substr(src.size());
        if (relative.ends_with(".bmp")) relative.resize(relative.size() - 4);
        return out + relative + ".jpg";
    }
};

} // namespace

TEST(KelvorConvert, ListsEachFoldersBitmapsAndSubFoldersInNameOrderInEveryReport)
{
    Tree tree;
    const ToolResult plan = runTool({"--dry-run", "-r", "-o", tree.out, tree.src});
    ASSERT_EQ(plan.status, 0) << plan.err;
    std::string planned;
    for (const std::string &source : tree.sources)
        planned += source + " -> " + tree.jpegOf(source) + "\n";
    EXPECT_EQ(plan.out, planned);

    const ToolResult run = runTool({"-v", "-r", "--log", tree.temp.file("log"), "-o", tree.out, tree.src});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string named, logged;
    for (const std::string &source : tree.sources) {
        named += "kelvor-convert: " + source + " -> " + tree.jpegOf(source) + "\n";
        logged += "converted\t" + hex(source) + "\t" + hex(tree.jpegOf(source)) + "\t";
    }
    EXPECT_EQ(beforeSummary(run.err), named);
    std::string fields; // the status, the source and the JPEG of each line
    for (const std::string &line : split(logFields(tree.temp.file("log")), "\n")) {
        const std::vector<std::string> field = split(line, "\t");
        if (field.size() > 2) fields += field[0] + "\t" + field[1] + "\t" + field[2] + "\t";
    }
    EXPECT_EQ(fields, logged);
}

TEST(KelvorConvert, KeepsTheOrderOfSourcesGivenAndSortsOnlyWhatAFolderHolds)
{
    Tree tree;
    const std::string first = tree.src + "/m15.bmp", second = tree.src + "/B.bmp";
    const ToolResult plan = runTool({"--dry-run", "-o", tree.out, first, tree.src + "/S1", second});
    ASSERT_EQ(plan.status, 0) << plan.err;
    EXPECT_EQ(plan.out, first + " -> " + tree.out + "/m15.jpg\n" + tree.src + "/S1/j.bmp -> " + tree.out +
                            "/j.jpg\n" + tree.src + "/S1/k.bmp -> " + tree.out + "/k.jpg\n" + second +
                            " -> " + tree.out + "/B.jpg\n");
}

TEST(KelvorConvert, SaysThatRWouldTakeTheBitmapsOfAFolderThatHoldsThemOnlyInItsSubFolders)
{
    TempDir temp;
    const std::string out = makeFolder(temp.file("out"));
    const std::string deep = makeFolder(temp.file("scans/2024/05/17"));
    writeBmpFile(deep + "/scan.bmp", gradientPicture(4, 4));
    makeFolder(temp.file("empty/sub"));
    writeBytes(temp.file("empty/sub/notes.txt"), {'x'});
    const std::string mixed = makeFolder(temp.file("mixed"));
    writeBmpFile(mixed + "/top.bmp", gradientPicture(4, 4));
    writeBmpFile(makeFolder(mixed + "/sub") + "/below.bmp", gradientPicture(4, 4));
    const std::string hint = "kelvor-convert: " + temp.file("scans") +
                             ": no bitmap directly inside; its sub-folders hold some, which -r would take.\n";

    struct HintCase {
        const char *name;
        std::vector<std::string> arguments;
        std::string before; // stderr before the summary; the run's own
    };
    const HintCase cases[] = {
        {"the run", {temp.file("scans")}, hint},
        {"the dry run", {"--dry-run", temp.file("scans")}, hint},
        {"beside a folder that has bitmaps", {mixed, temp.file("scans/")}, hint},
        {"with -r, taken", {"-r", temp.file("scans")}, ""},
        {"sub-folders without bitmaps", {temp.file("empty")}, ""},
        {"a folder with bitmaps of its own", {mixed}, ""},
    };
    for (const HintCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {"-o", out};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolResult result = runTool(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        if (c.arguments.front() == std::string("--dry-run"))
            EXPECT_EQ(result.err, c.before);
        else
            EXPECT_EQ(beforeSummary(result.err), c.before);
    }
}
