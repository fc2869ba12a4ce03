// The bitmap reader's depths and row converters: every variant gives its true pixels, bit-field channels
// scale with rounding, pixel data that end early leave black, 24-bit rows come out of the file's bytes, and a
// huge claim over little data costs nothing for its pixels.
#include "bitmap/Bitmap.h"

#include "tests/bitmap/BitmapCases.h"
#include "tests/support/BitmapFiles.h"
#include "tests/support/BmpWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <malloc.h>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(Bitmap, DecodesEveryVariantToItsTruePixels)
{
    for (const Variant &variant : variants()) {
        SCOPED_TRACE(variant.name);
        const std::vector<std::uint8_t> bytes = bmpBytes(variant.written, variant.options);
        const Bitmap bitmap = Bitmap::fromBytes(bytes);
        EXPECT_EQ(storedBitsPerPixel(bytes), variant.options.bitsPerPixel);
        EXPECT_EQ(firstDifference(readPicture(bitmap), variant.expected), "");
    }
}

TEST(Bitmap, ScalesBitFieldChannelsToFullRangeWithRounding)
{
    struct Case {
        const char *name;
        std::uint16_t bpp;
        Masks masks; // red in each case
        std::uint32_t pixel;
        std::uint8_t red;
    };
    const Case cases[] = {
        {"5-bit maximum is 255, not 248", 16, {0x7C00, 0x03E0, 0x001F, 0}, 0x7C00, 255},
        {"5-bit 1", 16, {0x7C00, 0x03E0, 0x001F, 0}, 0x0400, 8},
        {"6-bit 1", 16, {0xFC00, 0x03E0, 0x001F, 0}, 0x0400, 4},
        {"1-bit channel", 16, {0x8000, 0x03E0, 0x001F, 0}, 0x8000, 255},
        {"3-bit 3 rounds down", 16, {0xE000, 0x03E0, 0x001F, 0}, 0x6000, 109},
        {"10-bit 3 rounds up to 1", 32, {0x3FF00000, 0x000FFC00, 0x000003FF, 0}, 3u << 20, 1},
        {"10-bit 2 rounds down to 0", 32, {0x3FF00000, 0x000FFC00, 0x000003FF, 0}, 2u << 20, 0},
        {"12-bit 9 rounds up to 1", 32, {0x00FFF000, 0x00000FC0, 0x0000003F, 0}, 9u << 12, 1},
        {"20-bit midpoint", 32, {0xFFFFF000, 0x00000FC0, 0x0000003F, 0}, 0x80000u << 12, 128},
        {"32-bit masks start at bit 0", 32, {0x000000FF, 0x0000FF00, 0x00FF0000, 0}, 0x000000AB, 0xAB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BmpOptions o;
        o.bitsPerPixel = c.bpp;
        o.compression = Compression::Bitfields;
        o.masks = c.masks;
        std::vector<std::uint8_t> pixels(4, 0);
        putLe32(pixels, 0, c.pixel); // one pixel; a 16-bit one is padded to 4 bytes
        o.pixelData = pixels;
        const Picture got = decode(bmpBytes(Picture(1, 1), o));
        EXPECT_EQ(got.pixel(0, 0)[2], c.red);
        EXPECT_EQ(got.pixel(0, 0)[1], 0);
        EXPECT_EQ(got.pixel(0, 0)[0], 0);
    }
}

// A depth and compression of pixel data to write.
struct DepthCase {
    const char *name;
    std::uint16_t bpp;
    Compression compression;
    std::uint32_t headerSize = kInfoHeader;
};

TEST(Bitmap, PixelDataThatEndEarlyLeaveTheMissingPixelsBlack)
{
    const DepthCase cases[] = {
        {"1-bit", 1, Compression::Rgb},
        {"4-bit", 4, Compression::Rgb},
        {"8-bit", 8, Compression::Rgb},
        {"16-bit", 16, Compression::Rgb},
        {"24-bit", 24, Compression::Rgb},
        {"32-bit", 32, Compression::Rgb},
        {"RLE8", 8, Compression::Rle8},
        {"RLE4", 4, Compression::Rle4},
        {"RLE24", 24, Compression::Rle24, kOs2FullHeader},
    };
    const std::vector<Bgr> colours = distinctColours(9);
    // A picture whose every pixel differs from black, so that a black pixel can only be a missing one.
    const Picture picture = palettePicture(11, 6, colours);
    for (const DepthCase &c : cases) {
        BmpOptions o;
        o.headerSize = c.headerSize;
        o.bitsPerPixel = c.bpp;
        o.compression = c.compression;
        o.palette = colours;
        if (c.bpp == 1) o.palette = {colours[0], colours[1]};
        const Picture source = c.bpp == 1 ? palettePicture(11, 6, o.palette) : picture;
        const Picture full = c.bpp == 16 ? snappedToMasks(source, masks555()) : source;
        const BmpFile file = buildBmp(full, o);
        const Picture whole = decode(file.bytes);
        ASSERT_EQ(firstDifference(whole, full), "") << c.name;
        for (std::size_t length = file.pixelsBegin; length < file.bytes.size(); length += 3) {
            SCOPED_TRACE(std::string(c.name) + ", cut to " + std::to_string(length) + " bytes");
            const Picture got =
                decode({file.bytes.begin(), file.bytes.begin() + static_cast<std::ptrdiff_t>(length)});
            // Rows are stored bottom-up: once a pixel is missing, it and every pixel after it in file order
            // (to its right, then the rows above) are black; every pixel before it is true.
            bool missing = false;
            for (std::int32_t y = got.height - 1; y >= 0; --y)
                for (std::int32_t x = 0; x < got.width; ++x) {
                    const std::uint8_t *p = got.pixel(x, y);
                    const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
                    if (black) missing = true;
                    ASSERT_EQ(black, missing) << "at (" << x << "," << y << ")";
                    if (!black) {
                        ASSERT_TRUE(std::equal(p, p + 3, full.pixel(x, y))) << "at (" << x << "," << y << ")";
                    }
                }
            if (length == file.pixelsBegin) {
                EXPECT_TRUE(missing);
            }
        }
    }
}

TEST(Bitmap, Hands24BitRowsOutOfTheFileWithoutCopying)
{
    const Picture picture = gradientPicture(7, 4);
    for (const bool topDown : {false, true}) {
        BmpOptions o;
        o.topDown = topDown;
        const BmpFile file = buildBmp(picture, o);
        // The last stored row is cut short: it alone goes through the scratch row.
        const std::vector<std::uint8_t> cut(file.bytes.begin(), file.bytes.end() - 5);
        const Bitmap bitmap = Bitmap::fromBytes(cut);
        std::vector<std::uint8_t> scratch(7 * 3);
        for (std::int32_t y = 0; y < 4; ++y) {
            const bool lastStored = topDown ? y == 3 : y == 0;
            const std::uint8_t *row = bitmap.rowBgr(y, scratch.data());
            EXPECT_EQ(row == scratch.data(), lastStored) << "row " << y << (topDown ? " top-down" : "");
            EXPECT_TRUE(std::equal(row, row + 4 * 3, picture.row(y)));
        }
    }
}

// Bytes the allocator hands out now (heap and mapped blocks).
std::size_t allocatedBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST(Bitmap, HugeClaimedSizeWithLittleDataLoadsWithoutAllocatingForIt)
{
    const DepthCase cases[] = {{"24-bit", 24, Compression::Rgb},
                               {"8-bit", 8, Compression::Rgb},
                               {"1-bit", 1, Compression::Rgb},
                               {"16-bit", 16, Compression::Rgb},
                               {"RLE8", 8, Compression::Rle8},
                               {"RLE4", 4, Compression::Rle4},
                               {"RLE24", 24, Compression::Rle24, kOs2FullHeader}};
    for (const DepthCase &c : cases) {
        SCOPED_TRACE(c.name);
        BmpOptions o;
        o.headerSize = c.headerSize;
        o.bitsPerPixel = c.bpp;
        o.compression = c.compression;
        o.palette = {{1, 2, 3}, {4, 5, 6}};
        // Some runs and end-of-line codes, then nothing: most rows are never reached.
        o.pixelData = std::vector<std::uint8_t>{5, 1, 0, 0, 7, 0, 0, 0, 0, 2, 200, 255};
        std::vector<std::uint8_t> bytes = bmpBytes(Picture(1, 1), o);
        putLe32(bytes, kWidthOffset, 100000);
        putLe32(bytes, kHeightOffset, 100000);
        ASSERT_LT(bytes.size(), 100u);

        [[maybe_unused]] const std::size_t before = allocatedBytes();
        const Bitmap bitmap = Bitmap::fromBytes(bytes);
        [[maybe_unused]] const std::size_t after = allocatedBytes();
        // The sanitizer's allocator does not report through mallinfo2.
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LT(after - std::min(after, before), std::size_t{1} << 20);
#endif
        EXPECT_EQ(bitmap.width(), 100000);
        EXPECT_EQ(bitmap.height(), 100000);
        std::vector<std::uint8_t> scratch(100000 * 3, 0xAA);
        for (const std::int32_t y : {0, 50000, 99999}) {
            const std::uint8_t *row = bitmap.rowBgr(y, scratch.data());
            // Only the bottom row (stored first) holds pixels, at its start.
            EXPECT_TRUE(std::all_of(row + 300, row + 300000, [](std::uint8_t b) { return b == 0; }))
                << "row " << y;
        }
    }
}

// Rows go into the caller's scratch of width * 3 bytes: no conversion stores past it, whole, cut short or in
// an absolute run that begins inside the row and goes past its end (a 4-byte store of the last pixel would).
TEST(Bitmap, NoRowIsWrittenPastItsWidth)
{
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    for (const Variant &variant : variants()) {
        const std::vector<std::uint8_t> bytes = bmpBytes(variant.written, variant.options);
        files.emplace_back(variant.name, bytes);
        files.emplace_back(variant.name + ", cut short", std::vector(bytes.begin(), bytes.end() - 7));
    }
    // A 4 x 3 picture: a run of one pixel, then an absolute run of five, padded to a word, and end of bitmap.
    const auto rle = [](Compression compression, std::uint16_t bpp, std::vector<std::uint8_t> stream) {
        BmpOptions o;
        o.bitsPerPixel = bpp;
        o.compression = compression;
        o.headerSize = bpp == 24 ? kOs2FullHeader : kInfoHeader;
        o.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
        o.pixelData = std::move(stream);
        return bmpBytes(Picture(4, 3), o);
    };
    files.emplace_back("RLE8 absolute run past the row end",
                       rle(Compression::Rle8, 8, {1, 0, 0, 5, 1, 2, 1, 2, 1, 0, 0, 1}));
    files.emplace_back("RLE4 absolute run past the row end",
                       rle(Compression::Rle4, 4, {1, 0x00, 0, 5, 0x12, 0x12, 0x10, 0, 0, 1}));
    files.emplace_back("RLE24 absolute run past the row end",
                       rle(Compression::Rle24, 24,
                           {1, 9, 9, 9, 0, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6, 0, 0, 1}));
    for (const auto &[name, bytes] : files) {
        SCOPED_TRACE(name);
        const Bitmap bitmap = Bitmap::fromBytes(bytes);
        const auto rowBytes = static_cast<std::size_t>(bitmap.width()) * 3;
        std::vector<std::uint8_t> scratch(rowBytes + 4, 0xAA);
        for (std::int32_t y = 0; y < bitmap.height(); ++y) {
            bitmap.rowBgr(y, scratch.data());
            EXPECT_TRUE(std::all_of(scratch.begin() + static_cast<std::ptrdiff_t>(rowBytes), scratch.end(),
                                    [](std::uint8_t b) { return b == 0xAA; }))
                << "row " << y;
        }
    }
}

} // namespace
