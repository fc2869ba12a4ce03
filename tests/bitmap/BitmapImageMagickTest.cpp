// The bitmap writer and reader against an independent codec, ImageMagick: files from our writer decode to
// their true pixels there, and files that ImageMagick writes decode to their true pixels here. Without this a
// shared misreading of the format (bit order, nibble order, row order, delta moves) would pass unnoticed.
#include "bitmap/Bitmap.h"
#include "tests/support/BitmapFiles.h"

#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool haveConvert()
{
    return std::system("convert -version > /dev/null 2>&1") == 0;
}

// Runs convert with the arguments; paths in a TempDir hold no characters the shell would take apart.
bool convert(const std::string &arguments)
{
    return std::system(("convert " + arguments + " 2> /dev/null").c_str()) == 0;
}

// A binary PPM with maxval 255, as convert writes it.
Picture readPpm(const std::vector<std::uint8_t> &bytes)
{
    std::size_t pos = 2;
    const auto number = [&] {
        while (pos < bytes.size() && (std::isspace(bytes[pos]) != 0 || bytes[pos] == '#')) {
            if (bytes[pos] == '#')
                while (pos < bytes.size() && bytes[pos] != '\n')
                    ++pos;
            else
                ++pos;
        }
        std::int32_t value = 0;
        while (pos < bytes.size() && std::isdigit(bytes[pos]) != 0)
            value = value * 10 + (bytes[pos++] - '0');
        return value;
    };
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6') return {};
    const std::int32_t width = number(), height = number(), maxval = number();
    ++pos;
    Picture picture(width, height);
    if (maxval != 255 || bytes.size() - pos < picture.bgr.size()) return {};
    for (std::size_t i = 0; i < picture.bgr.size(); i += 3) {
        picture.bgr[i] = bytes[pos + i + 2];
        picture.bgr[i + 1] = bytes[pos + i + 1];
        picture.bgr[i + 2] = bytes[pos + i];
    }
    return picture;
}

Picture readBitmapFile(const std::string &path)
{
    const Bitmap bitmap = loadBitmap(path);
    Picture picture(bitmap.width(), bitmap.height());
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(bitmap.width()) * 3);
    for (std::int32_t y = 0; y < bitmap.height(); ++y)
        std::memcpy(picture.pixel(0, y), bitmap.rowBgr(y, scratch.data()), scratch.size());
    return picture;
}

struct Written {
    const char *name;
    std::uint32_t headerSize;
    std::uint16_t bpp;
    Compression compression;
    RleStyle style;
    bool deltas;
    bool topDown;
};

TEST(BitmapAgainstImageMagick, ImageMagickReadsTheWritersFilesAsTheirTruePixels)
{
    if (!haveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const Written cases[] = {
        {"1-bit", kInfoHeader, 1, Compression::Rgb, RleStyle::Runs, false, false},
        {"4-bit top-down", kInfoHeader, 4, Compression::Rgb, RleStyle::Runs, false, true},
        {"8-bit core header", kCoreHeader, 8, Compression::Rgb, RleStyle::Runs, false, false},
        {"8-bit V5 header", kV5Header, 8, Compression::Rgb, RleStyle::Runs, false, false},
        {"RLE8 runs", kInfoHeader, 8, Compression::Rle8, RleStyle::Runs, false, false},
        {"RLE8 absolute with deltas", kInfoHeader, 8, Compression::Rle8, RleStyle::Absolute, true, false},
        {"RLE4 runs", kInfoHeader, 4, Compression::Rle4, RleStyle::Runs, false, false},
        {"RLE4 absolute with deltas", kInfoHeader, 4, Compression::Rle4, RleStyle::Absolute, true, false},
        {"24-bit top-down", kInfoHeader, 24, Compression::Rgb, RleStyle::Runs, false, true},
        {"32-bit", kInfoHeader, 32, Compression::Rgb, RleStyle::Runs, false, false},
    };
    TempDir dir;
    for (const Written &c : cases) {
        SCOPED_TRACE(c.name);
        // ImageMagick gives the pixels that deltas skip colour 0 of the table: make that black. It refuses a
        // stream that ends before the top row, so that row is not black.
        std::vector<Bgr> colours = distinctColours(c.bpp == 1 ? 1 : c.bpp == 4 ? 15 : 60);
        colours.insert(colours.begin(), Bgr{0, 0, 0});
        Picture picture = c.bpp <= 8 ? palettePicture(270, 9, colours) : gradientPicture(270, 9);
        if (c.deltas)
            for (std::int32_t x = 0; x < 270; ++x)
                for (const std::int32_t y : {3, 4, 8})
                    if (y != 3 || (x > 5 && x < 265)) picture.set(x, y, 0, 0, 0);
        BmpOptions o;
        o.headerSize = c.headerSize;
        o.bitsPerPixel = c.bpp;
        o.compression = c.compression;
        o.rleStyle = c.style;
        o.deltaForBlack = c.deltas;
        o.topDown = c.topDown;
        if (c.bpp <= 8) o.palette = colours;
        writeBmpFile(dir.file("ours.bmp"), picture, o);
        ASSERT_TRUE(convert(dir.file("ours.bmp") + " -depth 8 ppm:" + dir.file("theirs.ppm")));
        EXPECT_TRUE(readPpm(readBytes(dir.file("theirs.ppm"))) == picture);
        EXPECT_TRUE(readBitmapFile(dir.file("ours.bmp")) == picture);
    }
}

TEST(BitmapAgainstImageMagick, ReaderGivesTheTruePixelsOfImageMagicksFiles)
{
    if (!haveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    struct Case {
        const char *name;
        std::size_t colours; // 0: a photo-like picture
        const char *options;
    };
    const Case cases[] = {
        {"BMP2 (core header), 24-bit", 0, "BMP2:"},
        {"BMP3, 24-bit", 0, "BMP3:"},
        {"BMP (V5 header), 24-bit", 0, "BMP:"},
        {"BMP3, 8-bit", 100, "-type palette BMP3:"},
        {"BMP3, 4-bit", 12, "-type palette BMP3:"},
        {"BMP3, RLE8", 100, "-type palette -compress RLE BMP3:"},
        {"BMP (V5 header), 8-bit", 100, "-type palette BMP:"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Picture picture =
            c.colours == 0 ? gradientPicture(61, 23) : palettePicture(61, 23, distinctColours(c.colours));
        writePpmFile(dir.file("source.ppm"), picture);
        ASSERT_TRUE(convert(dir.file("source.ppm") + " " + c.options + dir.file("theirs.bmp")));
        EXPECT_TRUE(readBitmapFile(dir.file("theirs.bmp")) == picture);
    }
}

} // namespace
