// The bitmap reader's RLE8, RLE4 and RLE24 streams that break the rules: each gives a partial picture, cut
// where the stream or the row ends, never wrapping into the next row.
#include "bitmap/Bitmap.h"

#include "tests/bitmap/BitmapCases.h"
#include "tests/support/BmpWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Hand-made RLE8 streams for a 4 x 3 picture. Palette: A B C; "." is black (no pixel). Rows top first.
struct HostileStream {
    const char *name;
    std::vector<std::uint8_t> stream;
    const char *rows[3];
};

const HostileStream kHostileRle8[] = {
    {"run past the row end is cut there", {6, 1, 0, 0, 2, 2, 0, 1}, {"....", "CC..", "BBBB"}},
    {"absolute run past the row end is cut there",
     {0, 6, 0, 1, 2, 0, 1, 2, 0, 0, 1, 2, 0, 1},
     {"....", "C...", "ABCA"}},
    {"pixels after the row end without EOL are dropped", {4, 0, 3, 1, 0, 0, 1, 2}, {"....", "C...", "AAAA"}},
    {"delta past the picture ends it", {1, 1, 0, 2, 255, 255, 1, 2, 0, 0, 1, 2}, {"....", "....", "B..."}},
    {"delta past the row end drops the rest of the row",
     {1, 1, 0, 2, 200, 0, 1, 2, 0, 0, 1, 0},
     {"....", "A...", "B..."}},
    {"delta down and right", {1, 0, 0, 2, 0, 1, 2, 1, 0, 1}, {"....", ".BB.", "A..."}},
    {"delta two rows down", {1, 2, 0, 2, 0, 2, 3, 0}, {".AAA", "....", "C..."}},
    {"missing end of bitmap", {4, 0, 0, 0, 4, 1}, {"....", "BBBB", "AAAA"}},
    {"stream ends inside an absolute run", {0, 5, 1, 2}, {"....", "....", "BC.."}},
    {"stream ends inside a delta", {1, 2, 0, 2, 3}, {"....", "....", "C..."}},
    {"stream ends after an escape byte", {2, 1, 0}, {"....", "....", "BB.."}},
    {"more end-of-line codes than rows", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 1}, {"....", "....", "...."}},
    {"end of bitmap stops the stream", {1, 0, 0, 1, 4, 1, 0, 0, 4, 2}, {"....", "....", "A..."}},
    {"index past the table is black", {2, 9, 0, 3, 9, 0, 2, 0}, {"....", "....", "...A"}},
    {"empty stream", {}, {"....", "....", "...."}},
};

Picture expectedFromRows(const char *const rows[3])
{
    const Bgr colours[3] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
    Picture picture(4, 3);
    for (std::int32_t y = 0; y < 3; ++y)
        for (std::int32_t x = 0; x < 4; ++x) {
            const char c = rows[y][x];
            if (c != '.') picture.set(x, y, colours[c - 'A'].b, colours[c - 'A'].g, colours[c - 'A'].r);
        }
    return picture;
}

TEST(Bitmap, HostileRleStreamsGiveAPartialPicture)
{
    for (const HostileStream &s : kHostileRle8) {
        SCOPED_TRACE(s.name);
        BmpOptions o;
        o.bitsPerPixel = 8;
        o.compression = Compression::Rle8;
        o.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
        o.pixelData = s.stream;
        EXPECT_EQ(firstDifference(decode(bmpBytes(Picture(4, 3), o)), expectedFromRows(s.rows)), "");
    }
}

TEST(Bitmap, HostileRle4AndRle24StreamsGiveAPartialPicture)
{
    const std::vector<Bgr> palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
    BmpOptions rle4;
    rle4.bitsPerPixel = 4;
    rle4.compression = Compression::Rle4;
    rle4.palette = palette;
    // An odd absolute run padded to a word, a run past the row end, and a cut-off absolute run.
    rle4.pixelData = std::vector<std::uint8_t>{0, 3, 0x12, 0x00, 1, 0x22, 0, 0, 7, 0x01, 0, 0, 0, 7, 0x21};
    const char *rows4[3] = {"CB..", "ABAB", "BCAC"};
    EXPECT_EQ(firstDifference(decode(bmpBytes(Picture(4, 3), rle4)), expectedFromRows(rows4)), "");

    // OS/2 2.x RLE24: a run of one colour, an absolute run of three padded to a word, a cut-off run.
    BmpOptions rle24;
    rle24.headerSize = kOs2FullHeader;
    rle24.compression = Compression::Rle24;
    rle24.pixelData = std::vector<std::uint8_t>{2,  10, 20, 30, 0,  0, 0, 3, 40, 50, 60, 70,
                                                80, 90, 10, 20, 30, 0, 0, 0, 3,  70, 80};
    const char *rows24[3] = {"....", "BCA.", "AA.."};
    EXPECT_EQ(firstDifference(decode(bmpBytes(Picture(4, 3), rle24)), expectedFromRows(rows24)), "");
}

} // namespace
