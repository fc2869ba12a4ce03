// A bitmap whose pixel data end early converts with its missing rows black, as the window converts it, and
// the batch command says so on a line of its own and in the log.
#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// a.bmp whole, b.bmp cut inside its fourth stored row (5 of its 8 rows missing), c.bmp cut to its first
// stored row's first pixel (8 missing), d.bmp an RLE8 stream that lacks only its end codes (no row missing).
struct ShortFolder {
    TempDir temp;
    std::string src = temp.file("src"), out = temp.file("out"), log = temp.file("log");

    ShortFolder()
    {
        ::mkdir(src.c_str(), 0777);
        ::mkdir(out.c_str(), 0777);
        const Picture picture = gradientPicture(10, 8); // rows of 30 bytes, stored in 32
        writeBmpFile(src + "/a.bmp", picture);
        const BmpFile file = buildBmp(picture);
        writeBytes(src + "/b.bmp",
                   {file.bytes.begin(),
                    file.bytes.begin() + static_cast<std::ptrdiff_t>(file.pixelsBegin + 3 * 32 + 10)});
        writeBytes(src + "/c.bmp", {file.bytes.begin(),
                                    file.bytes.begin() + static_cast<std::ptrdiff_t>(file.pixelsBegin + 3)});
        const std::vector<Bgr> colours = distinctColours(5);
        BmpOptions rle;
        rle.bitsPerPixel = 8;
        rle.palette = colours;
        rle.compression = Compression::Rle8;
        rle.endOfLineBeforeEnd = rle.endOfBitmap = false;
        writeBmpFile(src + "/d.bmp", palettePicture(10, 8, colours), rle);
    }
    std::string warning(const char *name, const char *rows) const
    {
        return "kelvor-convert: " + src + "/" + name + ": its pixel data ends early: " + rows +
               " missing, made black.\n";
    }
    std::string logText() const
    {
        const std::vector<std::uint8_t> bytes = readBytes(log);
        return {bytes.begin(), bytes.end()};
    }
};

// The log line of `source` in `log`, without its line end.
std::string lineOf(const std::string &log, const std::string &source)
{
    const std::size_t at = log.find("{\"source\":\"" + source + "\"");
    if (at == std::string::npos) return "(no line)";
    return log.substr(at, log.find('\n', at) - at);
}

} // namespace

TEST(KelvorConvert, WarnsOfEachBitmapCutShortWithTheRowsItLacksAndLogsThem)
{
    for (const char *jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        ShortFolder folder;
        const ToolResult result = runTool({"-j", jobs, "--log", folder.log, "-o", folder.out, folder.src});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(beforeSummary(result.err),
                  folder.warning("b.bmp", "5 rows are") + folder.warning("c.bmp", "8 rows are"));
        const std::string log = folder.logText();
        for (const char *name : {"a.bmp", "d.bmp"})
            EXPECT_TRUE(lineOf(log, folder.src + "/" + name).ends_with(",\"reason\":\"\"}")) << name;
        EXPECT_TRUE(lineOf(log, folder.src + "/b.bmp").ends_with(",\"reason\":\"\",\"missing_rows\":5}"));
        EXPECT_TRUE(lineOf(log, folder.src + "/c.bmp").ends_with(",\"reason\":\"\",\"missing_rows\":8}"));
    }
}

// A deleting run keeps a source cut short (it may still be arriving), says so beside the warning, and logs
// both.
TEST(KelvorConvert, KeepsABitmapCutShortAndWarnsOfItsMissingRows)
{
    ShortFolder folder;
    const ToolResult result =
        runTool({"--delete-sources", "--log", folder.log, "-o", folder.out, folder.src + "/b.bmp"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(beforeSummary(result.err).rfind(folder.warning("b.bmp", "5 rows are"), 0), 0u) << result.err;
    EXPECT_TRUE(fileExists(folder.src + "/b.bmp"));
    const std::string line = lineOf(folder.logText(), folder.src + "/b.bmp");
    EXPECT_NE(line.find("\"deleted\":false,\"reason\":\"its pixel data ended early"), std::string::npos)
        << line;
    EXPECT_TRUE(line.ends_with(",\"missing_rows\":5}")) << line;
}
