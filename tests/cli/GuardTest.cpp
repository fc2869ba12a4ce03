// kelvor-convert -n decides at each entry's turn, in list order, also for an entry its workers encoded (or
// failed to encode) ahead: a JPEG an earlier entry has written since makes it a skip, with -j 3 as with
// -j 1, and the dry run foresees the same.
#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The summary line's time and speed vary from run to run; nothing else may.
std::string withoutTiming(const std::string &err)
{
    static const std::regex timing(R"( in [0-9:.]+( s)?( \([0-9.]+ megapixels/s\))?;)");
    return std::regex_replace(err, timing, " in #;");
}

std::map<std::string, std::vector<std::uint8_t>> filesIn(const std::string &folder)
{
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = readBytes(entry.path().string());
    return files;
}

// Two sources of one JPEG name: s/a.bmp, a bitmap that takes a while to encode, and s/x/a.bmp, a few junk
// bytes that a worker fails on at once, long before o/a.jpg is written; then small bitmaps, more than the
// workers may encode ahead of the first entry.
struct Scene {
    TempDir temp;
    std::string out = temp.file("o");
    std::vector<std::string> sources = {temp.file("s/a.bmp"), temp.file("s/x/a.bmp")};

    Scene()
    {
        std::filesystem::create_directories(temp.file("s/x"));
        // 3000 x 8000 claimed by a file of two rows: the missing rows are black, and each is encoded.
        std::vector<std::uint8_t> slow = bmpBytes(gradientPicture(3000, 2));
        putLe32(slow, kHeightOffset, 8000);
        writeBytes(sources[0], slow);
        writeBytes(sources[1], {'B', 'M', 'j', 'u', 'n', 'k'});
        for (int i = 0; i < 6; ++i) {
            sources.push_back(temp.file("s/b" + std::to_string(i) + ".bmp"));
            writeBmpFile(sources.back(), gradientPicture(9 + i, 7));
        }
    }

    // A run into an empty output folder.
    ToolResult run(std::vector<std::string> arguments) const
    {
        std::filesystem::remove_all(out);
        std::filesystem::create_directory(out);
        arguments.insert(arguments.end(), {"-n", "-o", out});
        arguments.insert(arguments.end(), sources.begin(), sources.end());
        return runTool(arguments);
    }

    // What -v says of the run: each source converted but the junk, which is skipped.
    std::string verboseLines() const
    {
        std::string lines;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const std::string jpeg = i < 2 ? "a.jpg" : "b" + std::to_string(i - 2) + ".jpg";
            lines += "kelvor-convert: " + sources[i] + " -> " + out + "/" + jpeg +
                     (i == 1 ? " (skipped: exists)\n" : "\n");
        }
        return lines;
    }
    // What stderr says before the summary: the rows s/a.bmp lacks, then what -v says.
    std::string reportedLines() const
    {
        return "kelvor-convert: " + sources[0] +
               ": its pixel data ends early: 7998 rows are missing, made black.\n" + verboseLines();
    }
};

} // namespace

TEST(KelvorConvertKeepExisting, AnEntryFailedAheadIsSkippedWhenAnEarlierEntryWritesItsJpeg)
{
    const Scene scene;
    const ToolResult one = scene.run({"-v", "-j", "1"});
    const auto writtenByOne = filesIn(scene.out);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(beforeSummary(one.err), scene.reportedLines());
    EXPECT_EQ(summaryOf(one.err).rfind("kelvor-convert: 7 converted, 1 skipped, 0 failed in ", 0), 0u);
    EXPECT_EQ(writtenByOne.size(), 7u);

    // The workers fail on the junk while the first entry is still encoding; the entries behind the failure
    // are encoded all the same, since the failure is not final.
    const ToolResult three = scene.run({"-v", "-j", "3"});
    EXPECT_EQ(three.status, 0) << three.err;
    EXPECT_EQ(withoutTiming(three.err), withoutTiming(one.err));
    EXPECT_EQ(three.out, one.out);
    EXPECT_TRUE(filesIn(scene.out) == writtenByOne);
}

TEST(KelvorConvertKeepExisting, TheDryRunForeseesTheSkipOfAJpegNameAnEarlierEntryTakes)
{
    const Scene scene;
    const ToolResult planned = scene.run({"--dry-run"});
    EXPECT_EQ(planned.status, 0) << planned.err;
    EXPECT_TRUE(filesIn(scene.out).empty());
    // Line for line what -v reports of the run itself.
    const ToolResult done = scene.run({"-v", "-j", "1"});
    std::istringstream lines(planned.out);
    std::string said;
    for (std::string line; std::getline(lines, line);)
        said += "kelvor-convert: " + line + "\n";
    EXPECT_EQ(said, scene.verboseLines());
    EXPECT_EQ(beforeSummary(done.err), scene.reportedLines());
}
