// A libjpeg whose bands give other bytes than its single pass: every picture is encoded in one pass, with
// the single pass's bytes, and the batch command says so once.
#include "tests/cli/ReportFixtures.h"
#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::size_t occurrences(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(BandRefusal, PicturesLargeEnoughForBandsGetTheSinglePassAndOneLineSaysWhy)
{
    // Two pictures above the size where bands pay, on more cores than files: each would go over bands.
    const Picture picture = gradientPicture(1000, 1000);
    const std::string line = "kelvor-convert: every picture is encoded on one thread: the bands of the "
                             "libjpeg loaded give other bytes than its single pass.\n";
    const char *sanitizer = std::getenv("ASAN_OPTIONS");
    // AddressSanitizer's runtime wants to come first; the stand-in is loaded before it.
    const std::string asan = std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0";
    for (const bool differing : {true, false}) {
        for (const bool optimize : {false, true}) {
            SCOPED_TRACE(std::string(differing ? "differing" : "the library's own") +
                         (optimize ? ", optimized" : ""));
            TempDir temp;
            const std::string out = makeFolder(temp.file("out"));
            writeBmpFile(temp.file("a.bmp"), picture);
            writeBmpFile(temp.file("b.bmp"), picture);
            ToolSetup setup;
            if (differing)
                setup.environment = {{"LD_PRELOAD", KELVOR_DIFFERING_BANDS}, {"ASAN_OPTIONS", asan}};
            std::vector<std::string> arguments = {
                "-j", "4", "-o", out, temp.file("a.bmp"), temp.file("b.bmp")};
            if (optimize) arguments.insert(arguments.begin(), "--optimize");

            const ToolResult result = runTool(arguments, setup);

            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(occurrences(result.err, line), differing ? 1u : 0u) << result.err;
            const std::vector<std::uint8_t> expected = cjpegOfPicture(
                picture, 100, optimize ? std::vector<std::string>{"-optimize"} : std::vector<std::string>{});
            EXPECT_EQ(readBytes(out + "/a.jpg"), expected);
            EXPECT_EQ(readBytes(out + "/b.jpg"), expected);
        }
    }
}

} // namespace
