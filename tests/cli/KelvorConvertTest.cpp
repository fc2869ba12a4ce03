// kelvor-convert end to end on temporary folders: exit statuses, texts, order, quality, -j and failures.
#include "cli/Readable.h"
#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Every refused command line ends with this line after its own message, as each case below
// expects.
const std::string kTryHelp = "Try 'kelvor-convert --help' for more information.\n";

// Whether `text` is `pattern` with each "#" standing for a decimal number with one digit behind its point:
// the summary line's time and speed vary from run to run.
bool matchesWithNumbers(const std::string &text, const std::string &pattern)
{
    // `at` walks the text while the pattern is read one character at a time, and a "#" consumes
    // digits, a point and one more digit; for "in 12.3 s" against "in # s", find_first_not_of
    // stops at the point, the 3 after it is a digit, and `at` moves on to the blank.
    std::size_t at = 0;
    for (const char c : pattern) {
        if (c != '#') {
            if (at >= text.size() || text[at] != c) return false;
            ++at;
            continue;
        }
        // digits == at means no digit stands before the point, so "in .5 s" fails; npos means the
        // text ended inside the number.
        const std::size_t digits = text.find_first_not_of("0123456789", at);
        if (digits == at || digits == std::string::npos || text[digits] != '.' || digits + 1 >= text.size() ||
            !std::isdigit(static_cast<unsigned char>(text[digits + 1])))
            return false;
        at = digits + 2;
    }
    // Text left over after the pattern is a mismatch, so an extra trailing line fails the match.
    return at == text.size();
}

// Returns the path so that a folder can be made and named in one expression, as Batch's members
// do.
std::string makeFolder(const std::string &path)
{
    ::mkdir(path.c_str(), 0777);
    return path;
}

// Every file below `folder`, by path relative to it, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> filesBelow(const std::string &folder)
{
    std::map<std::string, std::vector<std::uint8_t>> files;
    // The error_code overloads keep a failing entry or walk from throwing.
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // is_regular_file follows links, so the is_symlink test is what keeps a link to a file out
        // of the map.
        if (it->is_regular_file(ignored) && !it->is_symlink(ignored))
            files[std::filesystem::relative(it->path(), folder).string()] = readBytes(it->path().string());
    }
    return files;
}

// A batch of distinct pictures f0.bmp, f1.bmp, ... with "invalid" ones where asked.
struct Batch {
    // temp is declared first, so it exists before src and out, whose initializers create folders
    // inside it.
    TempDir temp;
    std::string src = makeFolder(temp.file("src"));
    std::string out = makeFolder(temp.file("out"));
    std::vector<std::string> sources;
    // pictures[i] belongs to fi.bmp even where that file was written invalid, so the indexes line
    // up with sources and jpeg(i).
    std::vector<Picture> pictures;

    explicit Batch(int count, const std::vector<int> &invalid = {})
    {
        for (int i = 0; i < count; ++i) {
            const std::string path = src + "/f" + std::to_string(i) + ".bmp";
            // Widths 20, 21, 22 and so on make every picture different, so two outputs cannot
            // match by chance.
            pictures.push_back(gradientPicture(20 + i, 12));
            // An index listed in invalid gets 18 bytes that do not begin with "BM", which the tool
            // refuses with the "Bitmap image is not valid" text the tests expect.
            if (std::find(invalid.begin(), invalid.end(), i) != invalid.end())
                writeBytes(path, {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
            else
                writeBmpFile(path, pictures.back());
            sources.push_back(path);
        }
    }
    std::vector<std::string> arguments(std::vector<std::string> options) const
    {
        // "-o OUT" goes at the front and the sources at the end, so arguments({"-j2"}) gives -o
        // OUT -j2 src/f0.bmp src/f1.bmp and so on.
        options.insert(options.begin(), {"-o", out});
        options.insert(options.end(), sources.begin(), sources.end());
        return options;
    }
    // The expected output: the name's .bmp suffix becomes .jpg, in the output folder.
    std::string jpeg(int i) const { return out + "/f" + std::to_string(i) + ".jpg"; }
};

} // namespace

TEST(KelvorConvert, RefusesAWrongCommandLineWithStatusTwo)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    const Case cases[] = {
        {{}, "kelvor-convert: no output folder given (-o OUTDIR)\n" + kTryHelp},
        {{"-o", "/tmp"}, "kelvor-convert: no source given.\n" + kTryHelp},
        {{"-o", "/tmp", "-q", "abc", "a.bmp"},
         "kelvor-convert: -q takes a quality from 1 to 100, decimal or hexadecimal, not 'abc'\n" + kTryHelp},
        {{"-o", "/tmp", "-j", "many", "a.bmp"},
         "kelvor-convert: -j: 'many' is not a valid integer value.\n" + kTryHelp},
        {{"-o", "/tmp", "-q"}, "kelvor-convert: option '-q' needs a value.\n" + kTryHelp},
        {{"-o", "/tmp", "-j", "0", "a.bmp"}, "kelvor-convert: -j needs at least 1 job, not 0.\n" + kTryHelp},
        {{"--output=/tmp", "--frobnicate", "a.bmp"},
         "kelvor-convert: unknown option '--frobnicate'\n" + kTryHelp},
        {{"-o", "/tmp", "-x", "a.bmp"}, "kelvor-convert: unknown option '-x'\n" + kTryHelp},
        {{"-o", "/tmp", "--dry-run=yes", "a.bmp"},
         "kelvor-convert: option '--dry-run' takes no value.\n" + kTryHelp},
    };
    // Every wrong command line must exit with 2, print nothing on stdout and put exactly the
    // expected text on stderr.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        const ToolResult result = runTool(c.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
}

TEST(KelvorConvert, PrintsHelpAndVersionOnStdout)
{
    const ToolResult help = runTool({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind at position 0 is a starts-with test: it returns 0 only when the text begins with the
    // usage line.
    EXPECT_EQ(help.out.rfind("Usage: kelvor-convert -o OUTDIR [OPTION]... SOURCE...\n", 0), 0u);
    EXPECT_EQ(help.err, "");
    // -h among other arguments must print the same text as --help alone.
    EXPECT_EQ(runTool({"-o", "x", "-h", "whatever"}).out, help.out);

    const ToolResult version = runTool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("kelvor-convert ", 0), 0u);
    // "kelvor-convert " is 15 characters, so from there only digits and points may stand before
    // the newline at size() - 1.
    EXPECT_EQ(version.out.find_first_not_of("0123456789.", 15), version.out.size() - 1);
    EXPECT_EQ(version.out.back(), '\n');
}

TEST(KelvorConvert, ConvertsFilesAndFoldersInTheOrderGivenAtTheRecommendedQuality)
{
    TempDir temp;
    const std::string folder = makeFolder(temp.file("pics"));
    const std::string out = makeFolder(temp.file("out"));
    const Picture a = gradientPicture(10, 6), upper = gradientPicture(7, 9), single = gradientPicture(5, 5);
    writeBmpFile(folder + "/a.bmp", a);
    writeBmpFile(folder + "/b.BMP", upper);
    // c.txt holds a bitmap but must not be picked from the folder, and the folder d.bmp must not
    // be taken for a bitmap, so three outputs are expected.
    writeBmpFile(folder + "/c.txt", a);
    makeFolder(folder + "/d.bmp");
    writeBmpFile(temp.file("single.bmp"), single);

    // The output folder is given with a trailing slash, and the single file comes before the
    // folder.
    const ToolResult result = runTool({"-o", out + "/", temp.file("single.bmp"), folder});

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(beforeSummary(result.err), ""); // no terminal: no progress line, but the summary
    EXPECT_EQ(summaryOf(result.err).rfind("kelvor-convert: 3 converted, 0 skipped, 0 failed in ", 0), 0u);
    const auto files = filesBelow(out);
    EXPECT_EQ(files.size(), 3u);
    // Without -q every file must match cjpeg at quality 100.
    EXPECT_EQ(files.at("a.jpg"), cjpegOfPicture(a, 100));
    // An upper-case .BMP keeps its whole name and gets .jpg appended.
    EXPECT_EQ(files.at("b.BMP.jpg"), cjpegOfPicture(upper, 100));
    EXPECT_EQ(files.at("single.jpg"), cjpegOfPicture(single, 100));
    EXPECT_TRUE(fileExists(folder + "/a.bmp")); // sources stay without --delete-sources
}

TEST(KelvorConvert, ReadsTheQualityAsTheCustomRatioDialogDoes)
{
    struct Case {
        const char *text;
        int encodedAt;
    };
    // "$64" and "0x5A" are hexadecimal, 0x64 being 100 and 0x5A being 90; " 1" shows that a
    // leading blank is accepted.
    for (const Case &c : {Case{"$64", 100}, Case{" 1", 1}, Case{"0x5A", 90}, Case{"75", 75}}) {
        SCOPED_TRACE(c.text);
        Batch batch(1);
        const ToolResult result = runTool(batch.arguments({"-q", c.text}));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(readBytes(batch.jpeg(0)), cjpegOfPicture(batch.pictures[0], c.encodedAt));
    }
}

// The window would encode 256 at quality 1 and 300 at 44; here they are a wrong command line, refused before
// a file is read, so a deleting run loses no source to a typo.
TEST(KelvorConvert, RefusesAQualityOutsideOneToAHundredBeforeAnythingHappens)
{
    // 0 and 101 lie just outside the range, and -206 is negative.
    for (const char *quality : {"0", "101", "256", "300", "-206"}) {
        SCOPED_TRACE(quality);
        Batch batch(2);
        const ToolResult result = runTool(batch.arguments({"--delete-sources", "-q", quality}));
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, std::string("kelvor-convert: -q takes a quality from 1 to 100, decimal or "
                                          "hexadecimal, not '") +
                                  quality + "'\n" + kTryHelp);
        // An empty output folder and every source still present show that the refusal came before
        // any conversion or deletion.
        EXPECT_TRUE(filesBelow(batch.out).empty());
        for (const std::string &source : batch.sources)
            EXPECT_TRUE(fileExists(source));
    }
}

TEST(KelvorConvert, WritesTheSameFilesWithTwoJobsAsWithOne)
{
    // Two batches with the same pictures, so each run writes into a folder of its own.
    Batch one(12);
    Batch two(12);
    ASSERT_EQ(runTool(one.arguments({"-j", "1"})).status, 0);
    // "-j2" with the value attached must work as "-j 2" does.
    ASSERT_EQ(runTool(two.arguments({"-j2"})).status, 0);
    const auto sequential = filesBelow(one.out);
    EXPECT_EQ(sequential.size(), 12u);
    // Map equality compares names and bytes, so the two-job run must write the same 12 files byte
    // for byte.
    EXPECT_EQ(filesBelow(two.out), sequential);
}

TEST(KelvorConvert, StopsAtAFailingFileOrGoesOnPastItWithKeepGoing)
{
    for (const char *jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        {
            // Only f2 is invalid: the run stops there, so only f0 and f1 are left converted, with
            // two jobs as with one.
            Batch batch(6, {2});
            const ToolResult result = runTool(batch.arguments({"-j", jobs, "--delete-sources"}));
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(beforeSummary(result.err),
                      "kelvor-convert: " + batch.sources[2] +
                          ": Bitmap image is not valid (the file does not begin with \"BM\").\n");
            EXPECT_EQ(filesBelow(batch.out).size(), 2u);
            // f3 must not be left behind, though with two jobs it could have been started beside
            // f2.
            EXPECT_FALSE(fileExists(batch.jpeg(3)));
            for (const std::string &source : batch.sources)
                EXPECT_TRUE(fileExists(source));
        }
        {
            // f2 and f4 fail; with --keep-going the other four are converted and both errors are
            // reported in source order.
            Batch batch(6, {2, 4});
            const ToolResult result =
                runTool(batch.arguments({"-j", jobs, "--keep-going", "--delete-sources"}));
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(beforeSummary(result.err),
                      "kelvor-convert: " + batch.sources[2] +
                          ": Bitmap image is not valid (the file does not begin with \"BM\").\n" +
                          "kelvor-convert: " + batch.sources[4] +
                          ": Bitmap image is not valid (the file does not begin with \"BM\").\n");
            EXPECT_EQ(filesBelow(batch.out).size(), 4u);
            // f5, after the last failure, is still converted in full.
            EXPECT_EQ(readBytes(batch.jpeg(5)), cjpegOfPicture(batch.pictures[5], 100));
            for (const std::string &source : batch.sources)
                EXPECT_TRUE(fileExists(source)); // a run with a failure deletes nothing
        }
    }
}

TEST(KelvorConvert, NamesAMissingSourceWithItsFullPathAndTheSystemsReason)
{
    Batch batch(1);
    // The source path goes through "..", and the expected message gives the path as typed first
    // and the resolved one inside the quotes.
    const ToolResult result = runTool({"-o", batch.out, batch.src + "/../src/none.bmp"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(beforeSummary(result.err), "kelvor-convert: " + batch.src +
                                             "/../src/none.bmp: Cannot open file \"" + batch.src +
                                             "/none.bmp\". No such file or directory.\n");
}

TEST(KelvorConvert, DeletesTheSourcesOfACompletedRun)
{
    Batch batch(3);
    // The sources' total size, taken before the run deletes them, is the "read" figure the summary
    // must show.
    std::uint64_t read = 0;
    for (const std::string &source : batch.sources)
        read += readBytes(source).size();
    const ToolResult result = runTool(batch.arguments({"--delete-sources"}));
    EXPECT_EQ(result.status, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(fileExists(batch.sources[static_cast<std::size_t>(i)]));
        EXPECT_EQ(readBytes(batch.jpeg(i)), cjpegOfPicture(batch.pictures[static_cast<std::size_t>(i)], 100));
    }
    std::uint64_t written = 0;
    for (const auto &[name, content] : filesBelow(batch.out))
        written += content.size();
    // Written bytes as a percentage of read bytes with one decimal: 900 written of 3000 read gives
    // "30.0".
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.1f",
                  100.0 * static_cast<double>(written) / static_cast<double>(read));
    // Time and speed vary, so they are matched by "#"; the sizes go through readableSize to get
    // the summary's formatting.
    EXPECT_TRUE(matchesWithNumbers(
        result.err, "kelvor-convert: 3 converted, 0 skipped, 0 failed in # s (# megapixels/s); " +
                        readableSize(read) + " read, " + readableSize(written) + " written (" + ratio +
                        " %); 3 sources deleted, 0 kept\n"))
        << result.err;
}

TEST(KelvorConvert, ConvertsNothingFromAFolderWithoutBitmapsAndSaysSo)
{
    Batch batch(0);
    const ToolResult result = runTool({"-o", batch.out, batch.src});
    EXPECT_EQ(result.status, 0); // an empty inbox is no failure
    // With nothing read, the expected summary has no speed, no ratio and no deletion part.
    EXPECT_TRUE(matchesWithNumbers(
        result.err,
        "kelvor-convert: 0 converted, 0 skipped, 0 failed in # s; 0 bytes read, 0 bytes written\n"))
        << result.err;
}

TEST(KelvorConvert, ClearsTheProgressLineForAnErrorAndForTheSummary)
{
    Batch batch(3, {1});
    // The error stream looks like a terminal 200 columns wide, so the progress line is drawn.
    ToolSetup terminal;
    terminal.errors = ErrorStream::Terminal;
    terminal.columns = 200;
    const ToolResult result = runTool(batch.arguments({"--keep-going", "-j", "1"}), terminal);
    EXPECT_EQ(result.status, 1);
    // Carriage return then the erase-to-end-of-line escape: the line is wiped before anything is
    // written over it.
    const std::string clear = "\r\033[K";
    // The first progress line shows 0 of 3 done and names the first source; after the error, 2 of
    // 3 are handled, which rounds down to 66%.
    EXPECT_EQ(result.err.rfind(clear + "kelvor-convert:   0% 0/3, 0:00 elapsed: " + batch.sources[0], 0), 0u)
        << result.err;
    // The failing file's error clears the line and draws it again below.
    EXPECT_NE(result.err.find(clear + "kelvor-convert: " + batch.sources[1] +
                              ": Bitmap image is not valid (the file does not begin with \"BM\").\r\n" +
                              clear + "kelvor-convert:  66% 2/3, "),
              std::string::npos)
        << result.err;
    const std::string summary = summaryOf(result.err);
    EXPECT_EQ(summary.rfind("kelvor-convert: 2 converted, 0 skipped, 1 failed in ", 0), 0u) << result.err;
    // stderr must end with the cleared line, the summary and "\r\n", so the start index counts
    // those three lengths back from the end.
    EXPECT_EQ(result.err.substr(result.err.size() - summary.size() - 2 - clear.size()),
              clear + summary + "\r\n");
}

TEST(KelvorConvert, HandsTheOutputOptionsToEveryFileWithOneJobOrTwo)
{
    // Both files share this picture, so one expected output serves both.
    const Picture picture = gradientPicture(40, 24);
    for (const char *jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        TempDir temp;
        const std::string out = makeFolder(temp.file("out"));
        writeBmpFile(temp.file("a.bmp"), picture);
        writeBmpFile(temp.file("b.bmp"), picture);

        // The output options stand before -o and the sources, so their place on the line must not
        // matter.
        const ToolResult result = runTool({"-j", jobs, "--optimize", "--progressive", "--sample", "1x1", "-q",
                                           "80", "-o", out, temp.file("a.bmp"), temp.file("b.bmp")});

        EXPECT_EQ(result.status, 0) << result.err;
        // Each tool option is compared with cjpeg's option of the same meaning, at quality 80.
        const std::vector<std::uint8_t> expected =
            cjpegOfPicture(picture, 80, {"-optimize", "-progressive", "-sample", "1x1"});
        EXPECT_EQ(readBytes(out + "/a.jpg"), expected);
        EXPECT_EQ(readBytes(out + "/b.jpg"), expected);
    }
}
