// How many rows a bitmap cut short was missing, for the warning that names them: exactly the rows that come
// out other than in the whole file, at every length the file may be cut to, stored or RLE, however often
// they are read.
#include "bitmap/Bitmap.h"

#include "tests/bitmap/BitmapCases.h"
#include "tests/support/BitmapFiles.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Pictures without a black pixel, so that a row the file lacks, black wholly or in part, always differs.
Picture withoutBlack(Picture picture)
{
    for (std::size_t i = 0; i + 2 < picture.bgr.size(); i += 3)
        if (picture.bgr[i] == 0 && picture.bgr[i + 1] == 0 && picture.bgr[i + 2] == 0) picture.bgr[i] = 1;
    return picture;
}

std::vector<Bgr> coloursWithoutBlack(std::size_t n)
{
    std::vector<Bgr> colours;
    for (const Bgr &colour : distinctColours(n + 1))
        if (!(colour == Bgr{}) && colours.size() < n) colours.push_back(colour);
    return colours;
}

struct Layout {
    const char *name;
    BmpOptions options;
    Picture picture;
};

std::vector<Layout> layouts()
{
    const Picture photo = withoutBlack(gradientPicture(13, 7));
    std::vector<Layout> all;
    all.push_back({"24-bit", {}, photo});
    BmpOptions topDown;
    topDown.topDown = true;
    all.push_back({"24-bit top-down", topDown, photo});
    BmpOptions sixteen;
    sixteen.bitsPerPixel = 16;
    all.push_back({"16-bit", sixteen, snappedToMasks(photo, masks555())});
    for (const std::uint16_t bits : {std::uint16_t{1}, std::uint16_t{4}, std::uint16_t{8}}) {
        const std::vector<Bgr> colours = coloursWithoutBlack(bits == 1 ? 2 : 9);
        BmpOptions indexed;
        indexed.bitsPerPixel = bits;
        indexed.palette = colours;
        all.push_back({bits == 1   ? "1-bit"
                       : bits == 4 ? "4-bit"
                                   : "8-bit",
                       indexed, palettePicture(13, 7, colours)});
        if (bits == 1) continue;
        indexed.compression = bits == 4 ? Compression::Rle4 : Compression::Rle8;
        indexed.rleStyle = RleStyle::Absolute;
        all.push_back({bits == 4 ? "RLE4" : "RLE8", indexed, palettePicture(13, 7, colours)});
        indexed.endOfLineBeforeEnd = indexed.endOfBitmap = false;
        all.push_back({bits == 4 ? "RLE4 without its last codes" : "RLE8 without its last codes", indexed,
                       palettePicture(13, 7, colours)});
    }
    BmpOptions rle24;
    rle24.headerSize = kOs2FullHeader;
    rle24.compression = Compression::Rle24;
    all.push_back({"RLE24", rle24, photo});
    return all;
}

// The rows of `got` that differ from those of `whole`.
std::int32_t rowsOtherThan(const Picture &got, const Picture &whole)
{
    std::int32_t other = 0;
    const auto rowBytes = static_cast<std::size_t>(whole.width) * 3;
    for (std::int32_t y = 0; y < whole.height; ++y)
        other += std::equal(got.row(y), got.row(y) + rowBytes, whole.row(y)) ? 0 : 1;
    return other;
}

} // namespace

TEST(Bitmap, CountsTheRowsItsPixelDataEndedBeforeAtEveryLength)
{
    for (const Layout &layout : layouts()) {
        const BmpFile file = buildBmp(layout.picture, layout.options);
        const Picture whole = decode(file.bytes);
        ASSERT_EQ(firstDifference(whole, layout.picture), "") << layout.name;
        for (std::size_t length = file.pixelsBegin; length <= file.bytes.size(); ++length) {
            SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(length) + " of " +
                         std::to_string(file.bytes.size()) + " bytes");
            const Bitmap bitmap = Bitmap::fromBytes(
                {file.bytes.begin(), file.bytes.begin() + static_cast<std::ptrdiff_t>(length)});
            const Picture got = readPicture(bitmap);
            const std::int32_t missing = bitmap.rowsMissing();
            EXPECT_EQ(missing, rowsOtherThan(got, whole));
            // Read again, as tables made for the picture read it, each row still counts once.
            readPicture(bitmap);
            EXPECT_EQ(bitmap.rowsMissing(), missing) << "read twice";
            // A bitmap that lacks a row's pixels is never whole; one that lacks only its last codes or the
            // last row's padding may count as cut short with no row missing.
            EXPECT_TRUE(missing == 0 || !bitmap.pixelDataComplete());
        }
        EXPECT_TRUE(Bitmap::fromBytes(file.bytes).pixelDataComplete() || layout.options.endOfBitmap == false)
            << layout.name;
    }
}

// A file that shrinks while its rows are read counts the rows it read short, not those read before.
TEST(Bitmap, CountsTheRowsAFileShrinkingWhileReadCameShortOf)
{
    TempDir dir;
    const std::string path = dir.file("picture.bmp");
    const Picture picture = withoutBlack(gradientPicture(700, 620)); // three blocks of rows
    const BmpFile file = buildBmp(picture, {});
    writeBytes(path, file.bytes);
    const Bitmap bitmap = loadBitmap(path);
    std::vector<std::uint8_t> scratch(700 * 3);
    Picture got(700, 620);
    for (std::int32_t y = 0; y < 620; ++y) {
        // Bottom-up: the top rows lie at the file's end and are read first.
        if (y == 300) {
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(file.pixelsBegin + 100 * 2100)), 0);
        }
        std::copy_n(bitmap.rowBgr(y, scratch.data()), scratch.size(), got.pixel(0, y));
    }
    EXPECT_EQ(bitmap.rowsMissing(), rowsOtherThan(got, picture));
    EXPECT_GT(bitmap.rowsMissing(), 0);
    EXPECT_LT(bitmap.rowsMissing(), 520); // the rows read before the cut are not counted
}
