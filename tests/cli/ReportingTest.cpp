// What kelvor-convert tells about each source: -v, the log checked line by line, which sources went and
// why the others stayed, and the reason beside a failure's exact message.
#include "tests/cli/ReportFixtures.h"
#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/Oracle.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

TEST(KelvorConvertReport, NamesEachSourceAndItsJpegWithVerbose)
{
    // Three bitmaps, f00 to f02, sit in a temporary src folder, with out beside it.
    Collection collection(3);
    writeBytes(collection.out + "/f01.jpg", {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9}); // a whole JPEG to -n
    // The file is two header bytes and little else, so reading it fails partway.
    writeBytes(collection.sources[2], {'B', 'M', 0, 0});
    // -n leaves the existing f01.jpg alone, --keep-going carries on past the failure, and -j 2
    // runs two conversions at once, yet the lines below come out in list order.
    const ToolResult result = runTool({"-v", "-n", "--keep-going", "-j", "2", "-o", collection.out,
                                       collection.sources[0], collection.sources[1], collection.sources[2]});
    // A single failed source makes the status 1.
    EXPECT_EQ(result.status, 1);
    const std::string &o = collection.out;
    EXPECT_EQ(beforeSummary(result.err),
              "kelvor-convert: " + collection.sources[0] + " -> " + o + "/f00.jpg\n" + //
                  "kelvor-convert: " + collection.sources[1] + " -> " + o + "/f01.jpg (skipped: exists)\n" +
                  "kelvor-convert: " + collection.sources[2] + ": Stream read error.\n");
    EXPECT_EQ(summaryOf(result.err).rfind("kelvor-convert: 1 converted, 1 skipped, 1 failed in ", 0), 0u);
}

TEST(KelvorConvertReport, LogsOneTrueJsonObjectPerSourceWhateverItsName)
{
    TempDir temp;
    const std::string src = makeFolder(temp.file("src"));
    const std::string out = makeFolder(temp.file("out"));
    struct Source {
        std::string name;
        std::string jpeg;
        std::int32_t width; // 0: not a bitmap
    };
    const std::vector<Source> sources = {
        {"plain.bmp", "plain.jpg", 8},
        {"with space.bmp", "with space.jpg", 9},
        {"quote\"and\\back.bmp", "quote\"and\\back.jpg", 10},
        {"new\nline\ttab.bmp", "new\nline\ttab.jpg", 11},
        {"latin\xE9\xFF.bmp", "latin\xE9\xFF.jpg", 12}, // not UTF-8
        {"\xE6\x89\xAB\xE6\x8F\x8F.bmp", "\xE6\x89\xAB\xE6\x8F\x8F.jpg", 13},
        {"broken.bmp", "", 0},
        {"kept.bmp", "kept.jpg", 14},
    };
    std::string list;
    for (const Source &source : sources) {
        const std::string path = src + "/" + source.name;
        if (source.width > 0)
            writeBmpFile(path, gradientPicture(source.width, 7));
        else
            writeBytes(path, {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        // Each path ends in a NUL, matching -0, so names holding newlines and tabs stay whole.
        list += path + '\0';
    }
    writeBytes(out + "/kept.jpg", {0xFF, 0xD8, 9, 9, 9, 0xFF, 0xD9}); // a whole JPEG to -n
    writeBytes(temp.file("list"), std::vector<std::uint8_t>(list.begin(), list.end()));

    const std::string logPath = temp.file("audit.log");
    ToolSetup setup;
    setup.input = temp.file("list");
    // "--files-from -" reads the list from standard input, which is fed from the list file.
    const ToolResult result =
        runTool({"--log", logPath, "-n", "--keep-going", "-o", out, "--files-from", "-", "-0"}, setup);
    EXPECT_EQ(result.status, 1) << result.err;

    std::string expected;
    for (const Source &source : sources) {
        const std::string path = src + "/" + source.name;
        const std::string jpeg = source.jpeg.empty() ? "" : out + "/" + source.jpeg;
        // A failed source has no output, bytes or pixels; its message is logged, and its reason is
        // empty.
        if (source.width == 0) {
            expected += "failed\t" + hex(path) + "\t\t0\t0\t" +
                        hex("Bitmap image is not valid (the file does not begin with \"BM\").") +
                        "\tfalse\t\n";
        } else if (source.name == "kept.bmp") {
            // A skipped source names the JPEG it left alone but counts no bytes or pixels.
            expected += "skipped\t" + hex(path) + "\t" + hex(jpeg) + "\t0\t0\t\tfalse\t\n";
        } else {
            // A converted source logs the size of the JPEG actually written, and width times
            // height for pixels, every picture being 7 high.
            expected += "converted\t" + hex(path) + "\t" + hex(jpeg) + "\t" +
                        std::to_string(readBytes(jpeg).size()) + "\t" + std::to_string(source.width * 7) +
                        "\t\tfalse\t\n";
        }
    }
    // Comparing in hex shows exactly which bytes differ in names that are not UTF-8 or that hold
    // control characters.
    EXPECT_EQ(logFields(logPath), expected);
}

TEST(KelvorConvertReport, SaysWhichSourcesWentAndWhyTheOthersStayed)
{
    TempDir temp;
    const std::string src = makeFolder(temp.file("src"));
    const std::string other = makeFolder(temp.file("other"));
    const std::string out = makeFolder(temp.file("out"));
    // Two sources share the name a.bmp, so both map to out/a.jpg, and the later one's JPEG
    // replaces the earlier's.
    const std::vector<std::string> sources = {src + "/a.bmp", src + "/b.bmp", other + "/a.bmp"};
    for (std::size_t i = 0; i < sources.size(); ++i)
        writeBmpFile(sources[i], gradientPicture(8 + static_cast<std::int32_t>(i), 5));
    const std::string logPath = temp.file("audit.log");

    const ToolResult result =
        runTool({"--log", logPath, "--delete-sources", "-o", out, sources[0], sources[1], sources[2]});

    // Every file converted, yet not every source went: a status of its own.
    EXPECT_EQ(result.status, 3) << result.err;
    // The first source's JPEG is gone, so the source is kept, and this reason appears both on
    // stderr and in its log line.
    const std::string reason = "its JPEG was overwritten by a later source, \"" + sources[2] + "\"";
    EXPECT_EQ(beforeSummary(result.err), "kelvor-convert: " + sources[2] + ": its JPEG " + out +
                                             "/a.jpg replaced that of " + sources[0] + ".\n" +
                                             "kelvor-convert: " + sources[0] + ": kept, " + reason + ".\n");
    EXPECT_NE(result.err.find("; 2 sources deleted, 1 kept\n"), std::string::npos) << result.err;
    const auto line = [&](std::size_t i, const std::string &jpeg, bool deleted, const std::string &why) {
        const auto width = static_cast<std::int32_t>(8 + i);
        // The expected size is that of cjpegOfPicture at 100 on the same gradient, and the pixel
        // count is width times 5.
        return "converted\t" + hex(sources[i]) + "\t" + hex(out + "/" + jpeg) + "\t" +
               std::to_string(cjpegOfPicture(gradientPicture(width, 5), 100).size()) + "\t" +
               std::to_string(width * 5) + "\t\t" + (deleted ? "true" : "false") + "\t" + hex(why) + "\n";
    };
    // Each line goes out once the source's fate is known, in list order.
    EXPECT_EQ(logFields(logPath),
              line(0, "a.jpg", false, reason) + line(1, "b.jpg", true, "") + line(2, "a.jpg", true, ""));
    // The files on disk agree with the log: only the first source remains.
    EXPECT_TRUE(fileExists(sources[0]));
    EXPECT_FALSE(fileExists(sources[1]));
    EXPECT_FALSE(fileExists(sources[2]));
}

// Two entries that write one JPEG: the run reports the second as replacing the first's, and the dry run
// foresees it, only where they are two sources; one source under two spellings writes its own JPEG again.
TEST(KelvorConvertReport, NamesAJpegReplacedByAnotherSourceButNotBySameSourceSpeltAgain)
{
    struct ReplaceCase {
        const char *what;
        const char *second; // relative to the test's folder; the first entry is src/a.bmp
        bool anotherSource;
    };
    const ReplaceCase cases[] = {
        {"another folder's a.bmp", "other/a.bmp", true},
        {"the same source with a dot", "src/./a.bmp", false},
        {"the same source through a link to its folder", "link/a.bmp", false},
        {"the same source up and down again", "other/../src/a.bmp", false},
    };
    TempDir temp;
    makeFolder(temp.file("src"));
    makeFolder(temp.file("other"));
    const std::string out = makeFolder(temp.file("out"));
    writeBmpFile(temp.file("src/a.bmp"), gradientPicture(8, 5));
    writeBmpFile(temp.file("other/a.bmp"), gradientPicture(9, 5));
    // A relative link target resolves from the link's own folder, so link points at src.
    std::filesystem::create_directory_symlink("src", temp.file("link"));
    for (const ReplaceCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string first = temp.file("src/a.bmp");
        const std::string second = temp.file(c.second);
        const std::string jpeg = out + "/a.jpg";

        // The dry run prints its plan on standard output.
        const ToolResult planned = runTool({"--dry-run", "-o", out, first, second});
        EXPECT_EQ(planned.status, 0) << planned.err;
        EXPECT_EQ(planned.out, first + " -> " + jpeg + "\n" + second + " -> " + jpeg +
                                   (c.anotherSource ? " (also written by " + first + ")" : "") + "\n");

        // Every case writes into the same out, where a.jpg already exists from the case before,
        // and without -n it is overwritten with status 0.
        const ToolResult done = runTool({"-o", out, first, second});
        EXPECT_EQ(done.status, 0) << done.err;
        // Different spellings of one file, through ".", ".." or a folder link, are recognised as
        // the same source, so no replacement is reported.
        EXPECT_EQ(beforeSummary(done.err), c.anotherSource ? "kelvor-convert: " + second + ": its JPEG " +
                                                                 jpeg + " replaced that of " + first + ".\n"
                                                           : "");
    }
}

TEST(KelvorConvertReport, AFullDiskSaysWhyBesideTheExactMessage)
{
    SmallFileSystem disk(32 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    TempDir temp;
    writeBmpFile(temp.file("big.bmp"), gradientPicture(700, 700));

    // The test expects the JPEG of a 700 by 700 picture not to fit in 32 KiB.
    const ToolResult result = runTool({"-o", disk.path(), temp.file("big.bmp")});

    EXPECT_EQ(result.status, 1);
    // The stream error's text is followed by the system's reason in parentheses.
    EXPECT_EQ(beforeSummary(result.err), "kelvor-convert: " + temp.file("big.bmp") +
                                             ": Stream write error (No space left on device).\n");
    // The partly written JPEG does not remain on the small disk.
    EXPECT_TRUE(std::filesystem::is_empty(disk.path()));
}
