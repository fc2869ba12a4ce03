// The bitmap reader: every variant gives its true pixels, failures carry their exact messages, and hostile
// files give a clean error or a partial picture, bounded in time and memory.
#include "platform/Bitmap.h"

#include "platform/Exceptions.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <malloc.h>
#include <optional>
#include <ostream>
#include <typeinfo>
#include <unistd.h>
#include <utility>

// Names a refusal reason in a failing assertion (GoogleTest finds it by argument-dependent lookup).
void PrintTo(EInvalidGraphic::Reason reason, std::ostream *out)
{
    using R = EInvalidGraphic::Reason;
    // Each reason is paired with the spelling of its enumerator, so a failing EXPECT_EQ on a
    // reason prints a name rather than a bare number; a reason missing from this table still
    // prints, as "reason" followed by its integer value.
    const std::pair<R, const char *> names[] = {{R::NotABitmapFile, "NotABitmapFile"},
                                                {R::HeaderSize, "HeaderSize"},
                                                {R::Planes, "Planes"},
                                                {R::NegativeWidth, "NegativeWidth"},
                                                {R::HeightWithoutTwin, "HeightWithoutTwin"},
                                                {R::Depth, "Depth"},
                                                {R::RleDepth, "RleDepth"},
                                                {R::Rle24Depth, "Rle24Depth"},
                                                {R::BitfieldsDepth, "BitfieldsDepth"},
                                                {R::Huffman1D, "Huffman1D"},
                                                {R::EmbeddedJpeg, "EmbeddedJpeg"},
                                                {R::EmbeddedPng, "EmbeddedPng"},
                                                {R::UnknownCompression, "UnknownCompression"},
                                                {R::EmptyMask, "EmptyMask"},
                                                {R::MaskWithGap, "MaskWithGap"},
                                                {R::MaskBeyondPixel, "MaskBeyondPixel"},
                                                {R::OverlappingMasks, "OverlappingMasks"}};
    // A linear search is enough for this handful of pairs; the first pair that matches is printed,
    // and the early return keeps the numeric fallback from being added after the name.
    for (const auto &[r, name] : names)
        if (r == reason) {
            *out << name;
            return;
        }
    *out << "reason " << static_cast<int>(reason);
}

namespace {

// Copies every row of a bitmap into a Picture through the same rowBgr call the encoder uses. The
// copy starts at the pointer rowBgr returns, not at the scratch buffer, because a row may be
// handed straight out of the file's bytes, as the 24-bit test further down shows.
Picture readPicture(const Bitmap &bitmap)
{
    Picture picture(bitmap.width(), bitmap.height());
    // One row of three bytes per pixel; for a picture of width 0 this is empty, and each copy
    // below moves nothing.
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(bitmap.width()) * 3);
    for (std::int32_t y = 0; y < bitmap.height(); ++y) {
        // Rows are asked for top first by index; the bitmap itself maps each index to its stored
        // position, whether the file is bottom-up or top-down.
        const std::uint8_t *row = bitmap.rowBgr(y, scratch.data());
        std::copy_n(row, scratch.size(), picture.pixel(0, y));
    }
    return picture;
}

// Exceptions from fromBytes are not caught here, so a test that decodes a refused file fails with
// that exception.
Picture decode(const std::vector<std::uint8_t> &bytes)
{
    return readPicture(Bitmap::fromBytes(bytes));
}

// The first pixel that differs, for a readable failure.
std::string firstDifference(const Picture &got, const Picture &want)
{
    // Sizes are compared first, because the pixel loop below indexes `got` with `want`'s
    // dimensions and would read outside a smaller picture.
    if (got.width != want.width || got.height != want.height)
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", want " +
               std::to_string(want.width) + "x" + std::to_string(want.height);
    // The scan is row by row, top row first. It reports only the first pixel that differs, as
    // blue, green, red for `got` and then for `want`, so a failure stays one readable line. Tests
    // compare the result with "" to mean the pictures are equal.
    for (std::int32_t y = 0; y < want.height; ++y)
        for (std::int32_t x = 0; x < want.width; ++x)
            if (!std::equal(got.pixel(x, y), got.pixel(x, y) + 3, want.pixel(x, y))) {
                // Formats a pixel's three bytes in memory order, e.g. "10,20,30".
                const auto bgr = [](const std::uint8_t *p) {
                    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
                };
                return "pixel (" + std::to_string(x) + "," + std::to_string(y) + ") is " +
                       bgr(got.pixel(x, y)) + ", want " + bgr(want.pixel(x, y));
            }
    return "";
}

// The picture with every pixel of one of `colours` turned black.
Picture withBlack(Picture picture, const std::vector<Bgr> &colours)
{
    // The picture is taken by value, so the caller's copy is unchanged. It is walked in whole BGR
    // triples; `i + 2 < size` stops before a partial triple, and a pixel that matches any listed
    // colour is zeroed. It predicts what a reader shows for palette indices that lie past a short
    // colour table.
    for (std::size_t i = 0; i + 2 < picture.bgr.size(); i += 3)
        for (const Bgr &c : colours)
            if (Bgr{picture.bgr[i], picture.bgr[i + 1], picture.bgr[i + 2]} == c)
                picture.bgr[i] = picture.bgr[i + 1] = picture.bgr[i + 2] = 0;
    return picture;
}

// A palette picture with black stretches: short ones, one longer than a delta can move, and whole black rows
// at the top and the bottom, so that RLE deltas and rows the stream never reaches are exercised.
Picture pictureWithBlackHoles(std::int32_t width, std::int32_t height, const std::vector<Bgr> &colours)
{
    // Blackens row 0, the last two rows, diagonal stripes where (x + y) % 9 < 3 (at most three
    // pixels in a row), and in row 2 every x from 11 up to width - 4. For width 300 that last
    // stretch is x = 11..296, 286 pixels, more than a single delta's one-byte move of 255.
    Picture picture = palettePicture(width, height, colours);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            if (y == 0 || y >= height - 2 || (x + y) % 9 < 3 || (y == 2 && x > 10 && x < width - 3))
                picture.set(x, y, 0, 0, 0);
    return picture;
}

// One decoding case: a picture, the options bmpBytes writes it with, and the picture the reader
// must give back. `written` and `expected` differ only where the options themselves lose pixels,
// as with a short colour table.
struct Variant {
    std::string name;
    Picture written; // what the writer is given
    // Header version, depth, compression, palette, masks and the layout quirks the writer lays the
    // file out with.
    BmpOptions options;
    Picture expected; // what the reader must give
};

// Builds every decoding case that must round-trip. `add` uses the written picture as the expected
// one; the short-table cases push a Variant by hand so that they can expect black.
std::vector<Variant> variants()
{
    std::vector<Variant> v;
    // 13 pixels of 24 bits make 39 bytes per row, so each row also carries the padding to a 4-byte
    // multiple.
    const Picture photo = gradientPicture(13, 5);
    const auto add = [&](std::string name, const Picture &picture, BmpOptions options) {
        v.push_back({std::move(name), picture, options, picture});
    };
    // Options for a header size and a depth; compression defaults to BI_RGB, and every other field
    // keeps its BmpOptions default.
    const auto options = [](std::uint32_t headerSize, std::uint16_t bpp,
                            Compression compression = Compression::Rgb) {
        BmpOptions o;
        o.headerSize = headerSize;
        o.bitsPerPixel = bpp;
        o.compression = compression;
        return o;
    };

    // 24 bits with every header version.
    for (const std::uint32_t size : {kCoreHeader, kOs2MinHeader, 20u, kInfoHeader, 44u, kV2Header, kV3Header,
                                     kOs2FullHeader, kV4Header, kV5Header, 200u})
        add("24-bit, header of " + std::to_string(size) + " bytes", photo, options(size, 24));
    // Same pixels stored top row first, which the writer marks in the height field (a negative
    // height in the BMP format).
    BmpOptions topDown = options(kInfoHeader, 24);
    topDown.topDown = true;
    add("24-bit top-down", photo, topDown);
    // One-pixel-wide and one-pixel-high pictures reach the edge cases of row stride and row count.
    add("24-bit, one pixel wide", gradientPicture(1, 6), options(kInfoHeader, 24));
    add("24-bit, one pixel high", gradientPicture(9, 1), options(kInfoHeader, 24));

    // Colour tables, 1 to 8 bits, in core headers (3-byte entries) and info headers.
    for (const std::uint16_t bpp : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{4}, std::uint16_t{8}}) {
        // Palette size is min(2^bpp, 11): 2 colours at 1 bit, 4 at 2 bits, 11 at 4 and at 8 bits,
        // so every index the picture uses exists in the table.
        const std::vector<Bgr> colours = distinctColours(std::min<std::size_t>(std::size_t{1} << bpp, 11));
        // At 1 bit a 13-pixel row would fit in two bytes; 37 pixels take 5 bytes, padded to 8, so
        // the bits run across several bytes and into the padding.
        const Picture indexed = palettePicture(bpp == 1 ? 37 : 13, 5, colours);
        // Core headers keep 3-byte table entries, the other sizes 4-byte ones, so the same indexed
        // picture checks both entry sizes.
        for (const std::uint32_t size : {kCoreHeader, kInfoHeader, kOs2FullHeader, kV5Header}) {
            BmpOptions o = options(size, bpp);
            o.palette = colours;
            add(std::to_string(bpp) + "-bit, header of " + std::to_string(size) + " bytes", indexed, o);
        }
        BmpOptions o = options(kInfoHeader, bpp);
        o.palette = colours;
        o.topDown = true;
        add(std::to_string(bpp) + "-bit top-down", indexed, o);
    }

    // True colour without a table: 16-bit BI_RGB is 5-5-5 with the top bit ignored (the writer sets it),
    // 32-bit BI_RGB drops its fourth byte (the writer fills it with 0xFF).
    add("16-bit BI_RGB", snappedToMasks(photo, masks555()), options(kInfoHeader, 16));
    // 16-bit BI_RGB reads five bits per channel, so the expected picture is the photo snapped to
    // what 5-5-5 can hold.
    add("16-bit BI_RGB in a V5 header", snappedToMasks(photo, masks555()), options(kV5Header, 16));
    add("32-bit BI_RGB", photo, options(kInfoHeader, 32));
    BmpOptions v5Rgb32 = options(kV5Header, 32);
    // BI_RGB is written with masks in the V5 header; since the expected picture is the plain
    // photo, the reader must not apply them.
    v5Rgb32.masks = {0xFF, 0xFF00, 0xFF0000, 0}; // BI_RGB ignores the header's masks
    add("32-bit BI_RGB with unused masks in a V5 header", photo, v5Rgb32);

    struct MaskCase {
        const char *name;
        std::uint16_t bpp;
        Masks masks;
    };
    const MaskCase maskCases[] = {
        {"5-6-5", 16, {0xF800, 0x07E0, 0x001F, 0}},
        {"4-4-4-4", 16, {0x0F00, 0x00F0, 0x000F, 0xF000}},
        {"3-7-4, unused bits set", 16, {0xE000, 0x1FC0, 0x003C, 0}},
        {"1-bit channels", 16, {0x0004, 0x0002, 0x0001, 0}},
        {"8-8-8 reversed", 32, {0x000000FF, 0x0000FF00, 0x00FF0000, 0}},
        {"8-8-8 between byte boundaries", 32, {0x1FE00000, 0x001FE000, 0x00001FE0, 0}},
        {"10-10-10-2", 32, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}},
        {"20-6-6", 32, {0xFFFFF000, 0x00000FC0, 0x0000003F, 0}},
        {"16-bit channels", 32, {0xFFFF0000, 0x0000FF00, 0x000000FF, 0}},
    };
    // Snapping the photo to the masks makes `expected` exactly what a channel of that width can
    // give back after the reader scales it to 0..255.
    for (const MaskCase &c : maskCases) {
        const Picture snapped = snappedToMasks(photo, c.masks);
        // Every header that can hold or follow BI_BITFIELDS masks, from the info header (masks
        // after it) to the V5 header (masks inside it).
        for (const std::uint32_t size : {kInfoHeader, kV2Header, kV3Header, kV4Header, kV5Header}) {
            BmpOptions o = options(size, c.bpp, Compression::Bitfields);
            o.masks = c.masks;
            add(std::string(c.name) + " bit fields, header of " + std::to_string(size) + " bytes", snapped,
                o);
        }
        // The alpha-bit-fields compression is tried in the info header only.
        BmpOptions alpha = options(kInfoHeader, c.bpp, Compression::AlphaBitfields);
        alpha.masks = c.masks;
        add(std::string(c.name) + " alpha bit fields", snapped, alpha);
    }

    // Run-length coding: encoded runs, absolute mode, delta moves over black, rows never reached. In
    // absolute mode the palette pictures give absolute runs of three pixels between encoded runs of four in
    // the same row: 3 bytes in RLE8 and 9 in RLE24, which a padding byte makes even. The gradient gives
    // absolute runs of a whole row of 13 pixels.
    // The RLE24 colours come first with ones whose green and red bytes, read as a code by a reader that has
    // lost its place in the stream, are an end of line, an end of bitmap, a delta and an absolute run.
    std::vector<Bgr> rle24Colours = {{255, 0, 0}, {10, 0, 1}, {20, 0, 2}, {30, 0, 200}};
    // After the four leading colours, 36 more distinct ones, for 40 in all.
    for (const Bgr &c : distinctColours(36))
        rle24Colours.push_back(c);
    struct RleCase {
        const char *kind;
        Compression compression;
        std::uint16_t bpp;
        std::vector<Bgr> colours;
        // The first is the header for the plain cases; the second, used by the delta cases, is a
        // V5 header for RLE8 and RLE4 and a 20-byte header for RLE24.
        std::uint32_t header, deltaHeader; // RLE24 exists in OS/2 2.x headers only
    };
    const RleCase rleCases[] = {
        {"RLE8", Compression::Rle8, 8, distinctColours(40), kInfoHeader, kV5Header},
        {"RLE4", Compression::Rle4, 4, distinctColours(15), kInfoHeader, kV5Header},
        {"RLE24", Compression::Rle24, 24, rle24Colours, kOs2FullHeader, 20},
    };
    // For each RLE kind and each style, four variants: plain, top-down, without the final end of
    // line and end of bitmap, and with delta moves over black.
    for (const RleCase &rle : rleCases) {
        const std::string kind = rle.kind;
        const std::vector<Bgr> &colours = rle.colours;
        // Black is added as the last palette entry for the picture with black holes, so that its
        // black pixels have an index in the table.
        std::vector<Bgr> withBlackEntry = colours;
        withBlackEntry.push_back({0, 0, 0});
        // 23 pixels is odd, so RLE4 runs end in half a byte and absolute runs need word padding.
        const Picture plain = palettePicture(23, 6, colours);
        const Picture holes = pictureWithBlackHoles(300, 7, withBlackEntry);
        for (const RleStyle style : {RleStyle::Runs, RleStyle::Absolute}) {
            const std::string styleName = style == RleStyle::Runs ? " runs" : " absolute";
            BmpOptions o = options(rle.header, rle.bpp, rle.compression);
            o.palette = colours;
            o.rleStyle = style;
            add(kind + styleName, plain, o);
            // `o` is reused: topDown is turned on for one variant and off again before the variant
            // that drops the final codes.
            o.topDown = true;
            add(kind + styleName + " top-down", plain, o);
            o.topDown = false;
            o.endOfLineBeforeEnd = false;
            o.endOfBitmap = false;
            add(kind + styleName + " without final EOL and EOB", plain, o);
            // The delta variant has its own options: black pixels are skipped with delta moves
            // instead of being coded, so the reader must leave them black.
            BmpOptions d = options(rle.deltaHeader, rle.bpp, rle.compression);
            d.palette = withBlackEntry;
            d.rleStyle = style;
            d.deltaForBlack = true;
            add(kind + styleName + " with delta moves", holes, d);
        }
        // Only RLE24 gets the photo, whose every pixel differs, so each row of 13 goes out as one
        // absolute run.
        if (rle.bpp == 24) {
            BmpOptions o = options(rle.header, rle.bpp, rle.compression);
            o.rleStyle = RleStyle::Absolute;
            add(kind + " absolute, every pixel different", photo, o);
        }
    }

    // Tables and offsets that careless writers produce.
    const std::vector<Bgr> five = distinctColours(5);
    // Five distinct colours in a 13 x 5 indexed picture, shared by the table and offset cases
    // below.
    const Picture fivePicture = palettePicture(13, 5, five);
    {
        // Only three of five entries are written, so the pixels that use indices 3 and 4 must come
        // out black, not as bytes read past the table.
        BmpOptions o = options(kInfoHeader, 8);
        o.palette = five;
        o.paletteEntriesWritten = 3; // indices 3 and 4 are past the table
        v.push_back({"8-bit, short table", fivePicture, o, withBlack(fivePicture, {five[3], five[4]})});
        o.paletteEntriesWritten = 3;
        o.clrUsed = 0; // claims 256 entries, bfOffBits says 3
        v.push_back({"8-bit, clrUsed 0 and a 3-entry table", fivePicture, o,
                     withBlack(fivePicture, {five[3], five[4]})});
        // The core header has no clrUsed; `add` expects the true picture, so the table size must
        // come from bfOffBits (5 entries) rather than from the depth (256).
        BmpOptions core = options(kCoreHeader, 8);
        core.palette = five;
        core.paletteEntriesWritten = 5; // bfOffBits says 5 entries, the core header implies 256
        add("8-bit core header, short table", fivePicture, core);
        // 40 entries at 4 bits, more than the 16 indices can reach; the pixels must still start
        // after all 40, where bfOffBits points.
        BmpOptions longer = options(kInfoHeader, 4);
        longer.palette = five;
        longer.paletteEntriesWritten = 40;
        longer.clrUsed = 40;
        add("4-bit, table of 40 entries", fivePicture, longer);
        // 300 entries at 8 bits, more than 256; the picture must still decode unchanged.
        BmpOptions huge = options(kInfoHeader, 8);
        huge.palette = five;
        huge.paletteEntriesWritten = 300;
        huge.clrUsed = 300;
        add("8-bit, table of 300 entries", fivePicture, huge);
        // 37 unused bytes between the table and the pixels; the pixels can only be found through
        // bfOffBits.
        BmpOptions gap = options(kInfoHeader, 8);
        gap.palette = five;
        gap.gapBeforePixels = 37;
        add("8-bit, gap before the pixels", fivePicture, gap);
        // Copied from `gap`, so the palette comes along, while the gap is removed. With bfOffBits
        // 0, and then 30 (an offset inside the header), the offset cannot be used, and the reader
        // must find the pixels right after the table for the picture to match.
        BmpOptions zeroOffset = gap;
        zeroOffset.gapBeforePixels = 0;
        zeroOffset.offBits = 0;
        add("8-bit, bfOffBits 0", fivePicture, zeroOffset);
        zeroOffset.offBits = 30;
        add("8-bit, bfOffBits inside the info header", fivePicture, zeroOffset);
    }
    {
        // The same offset quirks for 24-bit files: a 5-byte gap, bfOffBits 0, and a three-entry
        // table that a 24-bit file does not need but must step over.
        BmpOptions gap = options(kV4Header, 24);
        gap.gapBeforePixels = 5;
        add("24-bit, gap before the pixels", photo, gap);
        BmpOptions zero = options(kInfoHeader, 24);
        zero.offBits = 0;
        add("24-bit, bfOffBits 0", photo, zero);
        BmpOptions table = options(kInfoHeader, 24);
        table.paletteEntriesWritten = 3;
        table.clrUsed = 3;
        table.offBits = 0;
        add("24-bit with a 3-entry table and bfOffBits 0", photo, table);
        // Masks followed by a 6-byte gap, so the pixels must be found past both the masks and the
        // gap.
        BmpOptions fields = options(kInfoHeader, 16, Compression::Bitfields);
        fields.masks = {0xF800, 0x07E0, 0x001F, 0};
        fields.gapBeforePixels = 6;
        add("16-bit bit fields, gap before the pixels", snappedToMasks(photo, fields.masks), fields);
    }
    return v;
}

// Besides the pixels, the depth the bitmap reports must be the depth it was written with, RLE and
// bit-field files included.
TEST(Bitmap, DecodesEveryVariantToItsTruePixels)
{
    for (const Variant &variant : variants()) {
        SCOPED_TRACE(variant.name);
        const Bitmap bitmap = Bitmap::fromBytes(bmpBytes(variant.written, variant.options));
        EXPECT_EQ(bitmap.bitsPerPixel(), variant.options.bitsPerPixel);
        EXPECT_EQ(firstDifference(readPicture(bitmap), variant.expected), "");
    }
}

// Each case puts a single red channel value into a 1 x 1 picture. The reader scales a v of n bits
// as v * 255 / (2^n - 1) rounded to nearest: 5-bit 1 gives 8.2, so 8; 3-bit 3 gives 109.3, so 109;
// 10-bit 3 gives 0.75, so 1; 10-bit 2 gives 0.499, so 0; the 20-bit 0x80000 gives 127.50012, so
// 128.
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
        // The raw pixel bytes replace what the writer would code from the picture, so the 1 x 1
        // picture passed below only sets the size.
        putLe32(pixels, 0, c.pixel); // one pixel; a 16-bit one is padded to 4 bytes
        o.pixelData = pixels;
        const Picture got = decode(bmpBytes(Picture(1, 1), o));
        // Byte 2 of a BGR pixel is red. Green and blue are checked to be 0 too, since the pixel
        // sets no bits of their masks.
        EXPECT_EQ(got.pixel(0, 0)[2], c.red);
        EXPECT_EQ(got.pixel(0, 0)[1], 0);
        EXPECT_EQ(got.pixel(0, 0)[0], 0);
    }
}

TEST(Bitmap, ZeroByteFileIsAnEmptyPicture)
{
    // An empty input is not refused: it gives a 0 x 0 bitmap.
    const Bitmap bitmap = Bitmap::fromBytes({});
    EXPECT_EQ(bitmap.width(), 0);
    EXPECT_EQ(bitmap.height(), 0);
    EXPECT_TRUE(bitmap.isEmpty());
}

TEST(Bitmap, HeaderWithNoPixelsIsAnEmptyPicture)
{
    // A header that states a width or a height of zero gives an empty bitmap with those
    // dimensions, not an error.
    for (const Picture &picture : {Picture(0, 4), Picture(5, 0)}) {
        const Bitmap bitmap = Bitmap::fromBytes(bmpBytes(picture));
        EXPECT_EQ(bitmap.width(), picture.width);
        EXPECT_EQ(bitmap.height(), picture.height);
        EXPECT_TRUE(bitmap.isEmpty());
    }
}

// The message of the failure E that `run` raises, or what happened instead.
template <typename E> std::string failureOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (const E &e) {
        return e.message();
    } catch (const std::exception &e) {
        return std::string("another failure: ") + e.what();
    }
    return "no failure";
}

template <typename E> std::string failureOf(const std::vector<std::uint8_t> &bytes)
{
    return failureOf<E>([&] { Bitmap::fromBytes(bytes); });
}

// Cuts inside the headers, masks or colour table are read errors, unlike cuts inside the pixels,
// which the test after this one shows give black.
TEST(Bitmap, FileEndingInsideAHeaderTheMasksOrTheTableIsAReadError)
{
    struct Case {
        const char *name;
        BmpOptions options;
    };
    BmpOptions indexed;
    indexed.bitsPerPixel = 8;
    BmpOptions core = indexed;
    core.headerSize = kCoreHeader;
    BmpOptions fields;
    fields.bitsPerPixel = 16;
    fields.compression = Compression::AlphaBitfields;
    fields.masks = {0xF00, 0xF0, 0xF, 0xF000};
    BmpOptions v5 = indexed;
    v5.headerSize = kV5Header;
    const Case cases[] = {{"info header, table", indexed},
                          {"core header, table", core},
                          {"info header, masks", fields},
                          {"V5 header, table", v5}};
    const Picture picture = palettePicture(5, 3, distinctColours(4));
    for (const Case &c : cases) {
        const BmpFile file = buildBmp(picture, c.options);
        // The masks (or the table) must lie before the pixels, so the cut lengths below include
        // cuts inside them.
        ASSERT_LT(file.masksBegin, file.pixelsBegin);
        // Every length from one byte up to the last byte of the colour table (or of the masks).
        for (std::size_t length = 1; length < file.pixelsBegin; ++length) {
            SCOPED_TRACE(std::string(c.name) + ", cut to " + std::to_string(length) + " bytes");
            const std::vector<std::uint8_t> cut(file.bytes.begin(),
                                                file.bytes.begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_EQ(failureOf<EReadError>(cut), "Stream read error");
        }
    }
    // A header that states a size longer than the file.
    std::vector<std::uint8_t> bytes = bmpBytes(gradientPicture(2, 2));
    // Overwrites the size field of the header that follows the 14-byte file header.
    putLe32(bytes, kFileHeaderSize, 4000);
    EXPECT_EQ(failureOf<EReadError>(bytes), "Stream read error");
}

// A file cut inside its pixel data still decodes: the pixels that are present come out true, and
// all that follow are black.
TEST(Bitmap, PixelDataThatEndEarlyLeaveTheMissingPixelsBlack)
{
    struct Case {
        const char *name;
        std::uint16_t bpp;
        Compression compression;
        std::uint32_t headerSize = kInfoHeader;
    };
    const Case cases[] = {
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
    for (const Case &c : cases) {
        BmpOptions o;
        o.headerSize = c.headerSize;
        o.bitsPerPixel = c.bpp;
        o.compression = c.compression;
        o.palette = colours;
        // At 1 bit only two indices exist, so the table and the picture are rebuilt from the first
        // two colours.
        if (c.bpp == 1) o.palette = {colours[0], colours[1]};
        const Picture source = c.bpp == 1 ? palettePicture(11, 6, o.palette) : picture;
        // 16-bit BI_RGB keeps five bits per channel, so the reference picture is snapped to 5-5-5.
        const Picture full = c.bpp == 16 ? snappedToMasks(source, masks555()) : source;
        const BmpFile file = buildBmp(full, o);
        const Picture whole = decode(file.bytes);
        // The uncut file must decode exactly first; otherwise the cut checks below would be
        // comparing against a wrong picture.
        ASSERT_EQ(firstDifference(whole, full), "") << c.name;
        // Every third length from where the pixels begin up to one byte short of the whole file.
        for (std::size_t length = file.pixelsBegin; length < file.bytes.size(); length += 3) {
            SCOPED_TRACE(std::string(c.name) + ", cut to " + std::to_string(length) + " bytes");
            const Picture got =
                decode({file.bytes.begin(), file.bytes.begin() + static_cast<std::ptrdiff_t>(length)});
            // Rows are stored bottom-up: once a pixel is missing, it and every pixel after it in file order
            // (to its right, then the rows above) are black; every pixel before it is true.
            bool missing = false;
            // Bottom row first, matching the order the rows are stored in, so `missing` only ever
            // turns true and any black before a true pixel fails.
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
            // Cut right where the pixels begin, no pixel is present, so some black must have been
            // seen.
            if (length == file.pixelsBegin) {
                EXPECT_TRUE(missing);
            }
        }
    }
}

// Full 24-bit rows are returned as pointers into the file's bytes; only a row the file holds in
// part is assembled in the caller's scratch buffer.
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
            // Bottom-up files store row 0 last; top-down files store row 3 last.
            const bool lastStored = topDown ? y == 3 : y == 0;
            const std::uint8_t *row = bitmap.rowBgr(y, scratch.data());
            EXPECT_EQ(row == scratch.data(), lastStored) << "row " << y << (topDown ? " top-down" : "");
            // Only the first 4 pixels are compared; they are all present even in the cut row,
            // which keeps 6 whole pixels.
            EXPECT_TRUE(std::equal(row, row + 4 * 3, picture.row(y)));
        }
    }
}

// Which check refused the bytes, with the message every refusal shows; or what happened instead.
struct Refusal {
    std::optional<EInvalidGraphic::Reason> reason;
    std::string message;
};

// Returns the reason and message of an EInvalidGraphic, or no reason with a note of what happened
// instead, so one EXPECT_EQ on the reason also catches the wrong exception type.
Refusal refusalOf(const std::vector<std::uint8_t> &bytes)
{
    try {
        Bitmap::fromBytes(bytes);
    } catch (const EInvalidGraphic &e) {
        return {e.reason(), e.message()};
    } catch (const std::exception &e) {
        return {std::nullopt, std::string("another failure: ") + e.what()};
    }
    return {std::nullopt, "no failure"};
}

TEST(Bitmap, ARowOutsideThePictureIsAReadError)
{
    const Bitmap bitmap = Bitmap::fromBytes(bmpBytes(gradientPicture(3, 2)));
    std::vector<std::uint8_t> scratch(3 * 3);
    // Just past the last row, just before the first, and INT32_MIN, whose negation has no int32
    // value.
    for (const std::int32_t y : {-1, 2, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE("row " + std::to_string(y));
        EXPECT_EQ(failureOf<EReadError>([&] { bitmap.rowBgr(y, scratch.data()); }), "Stream read error");
    }
}

// Every refusal carries the same message; only its reason shows which check refused the file.
TEST(Bitmap, RefusesWhatNoPictureCanBeMadeOfAndNamesTheCheckThatRefusedIt)
{
    using Reason = EInvalidGraphic::Reason;
    const Picture photo = gradientPicture(3, 2);
    struct Case {
        const char *name;
        std::function<std::vector<std::uint8_t>()> bytes;
        Reason reason;
    };
    // Builds a generator of a 3-row, 2-column file after `change` has edited the options. Depths
    // of 8 bits or fewer use a blank picture, and the others use the photo.
    const auto with = [&](std::function<void(BmpOptions &)> change, std::uint16_t bpp = 24) {
        return [=] {
            BmpOptions o;
            o.bitsPerPixel = bpp;
            change(o);
            return bmpBytes(bpp <= 8 ? Picture(3, 2) : photo, o);
        };
    };
    // Writes a 16- or 32-bit little-endian value over a default 24-bit file at `offset`, to reach
    // header values the writer's options cannot produce.
    const auto patched = [&](std::size_t offset, std::uint32_t value, int size) {
        return [=] {
            std::vector<std::uint8_t> bytes = bmpBytes(photo);
            if (size == 2)
                putLe16(bytes, offset, static_cast<std::uint16_t>(value));
            else
                putLe32(bytes, offset, value);
            return bytes;
        };
    };
    const auto fields = [&](Masks masks, std::uint16_t bpp = 16) {
        return with(
            [=](BmpOptions &o) {
                o.compression = Compression::Bitfields;
                o.masks = masks;
            },
            bpp);
    };
    // The opening bytes of a PNG and a JPEG file, which must be told apart from a bitmap by the
    // magic check.
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D,
                                           'I',  'H', 'D', 'R', 0,    0,    0,    1,    0, 0, 0, 1};
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I',
                                            'F',  0,    1,    1,    0, 0,    1,   0,   1};
    // An OS/2 2.x header with the given compression and depth. The masks are set for the writer,
    // and the cases using them expect a refusal.
    const auto os2 = [&](Compression compression, std::uint16_t bpp) {
        return with(
            [=](BmpOptions &o) {
                o.headerSize = kOs2FullHeader;
                o.compression = compression;
                o.masks = {0xF800, 0x07E0, 0x001F, 0};
            },
            bpp);
    };
    // Each case differs from a valid file in one field, so the reason it is refused can only come
    // from that field's check.
    const Case cases[] = {
        {"a PNG file", [&] { return png; }, Reason::NotABitmapFile},
        {"a JPEG file", [&] { return jpeg; }, Reason::NotABitmapFile},
        {"magic BA", with([](BmpOptions &o) { o.magic[1] = 'A'; }), Reason::NotABitmapFile},
        {"magic bm", with([](BmpOptions &o) { o.magic[0] = 'b', o.magic[1] = 'm'; }), Reason::NotABitmapFile},
        {"2 planes", with([](BmpOptions &o) { o.planes = 2; }), Reason::Planes},
        {"0 planes", with([](BmpOptions &o) { o.planes = 0; }), Reason::Planes},
        {"2 planes, core header", with([](BmpOptions &o) { o.planes = 2, o.headerSize = kCoreHeader; }),
         Reason::Planes},
        {"header size 8", patched(kFileHeaderSize, 8, 4), Reason::HeaderSize},
        {"header size 14", patched(kFileHeaderSize, 14, 4), Reason::HeaderSize},
        {"0 bits per pixel", patched(kBitCountOffset, 0, 2), Reason::Depth},
        {"3 bits per pixel", patched(kBitCountOffset, 3, 2), Reason::Depth},
        {"48 bits per pixel", patched(kBitCountOffset, 48, 2), Reason::Depth},
        {"BI_JPEG", patched(kCompressionOffset, 4, 4), Reason::EmbeddedJpeg},
        {"BI_PNG", patched(kCompressionOffset, 5, 4), Reason::EmbeddedPng},
        {"compression 11 (CMYK)", patched(kCompressionOffset, 11, 4), Reason::UnknownCompression},
        {"RLE8 at 4 bits", with([](BmpOptions &o) { o.compression = Compression::Rle8; }, 4),
         Reason::RleDepth},
        {"RLE4 at 8 bits", with([](BmpOptions &o) { o.compression = Compression::Rle4; }, 8),
         Reason::RleDepth},
        {"RLE8 at 24 bits", patched(kCompressionOffset, 1, 4), Reason::RleDepth},
        {"RLE24 at 8 bits", os2(Compression::Rle24, 8), Reason::Rle24Depth},
        {"bit fields at 24 bits", patched(kCompressionOffset, 3, 4), Reason::BitfieldsDepth},
        {"bit fields at 8 bits", fields({0xE0, 0x1C, 0x03, 0}, 8), Reason::BitfieldsDepth},
        {"compression 3 in an OS/2 2.x header (Huffman 1D)", os2(Compression::Bitfields, 16),
         Reason::Huffman1D},
        {"compression 6 in an OS/2 2.x header", os2(Compression::AlphaBitfields, 16),
         Reason::UnknownCompression},
        {"zero red mask", fields({0, 0x03E0, 0x001F, 0}), Reason::EmptyMask},
        {"zero masks", fields({0, 0, 0, 0}), Reason::EmptyMask},
        {"overlapping masks", fields({0x7C00, 0x07E0, 0x001F, 0}), Reason::OverlappingMasks},
        {"the same mask twice", fields({0x00FF0000, 0x0000FF00, 0x0000FF00, 0}, 32),
         Reason::OverlappingMasks},
        {"mask with a hole", fields({0x6C00, 0x03E0, 0x001F, 0}), Reason::MaskWithGap},
        {"mask beyond 16 bits", fields({0x7C000, 0x03E0, 0x001F, 0}), Reason::MaskBeyondPixel},
        {"height INT32_MIN", patched(kHeightOffset, 0x80000000u, 4), Reason::HeightWithoutTwin},
        {"negative width", patched(kWidthOffset, static_cast<std::uint32_t>(-3), 4), Reason::NegativeWidth},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Refusal refusal = refusalOf(c.bytes());
        EXPECT_EQ(refusal.message, "Bitmap image is not valid");
        EXPECT_EQ(refusal.reason, c.reason);
    }
}

// `load` reads from a path. Too short a file is a read error, a PNG under a .bmp name is refused
// as a graphic, and a path that does not exist fails to open.
TEST(Bitmap, LoadReadsTheFileAndRefusesAPngNamedBmp)
{
    TempDir dir;
    const Picture picture = gradientPicture(4, 3);
    writeBmpFile(dir.file("picture.bmp"), picture);
    EXPECT_EQ(firstDifference(readPicture(Bitmap::load(dir.file("picture.bmp"))), picture), "");

    writeBytes(dir.file("five.bmp"), {'B', 'M', 0, 0, 0});
    EXPECT_EQ(failureOf<EReadError>([&] { Bitmap::load(dir.file("five.bmp")); }), "Stream read error");

    writeBytes(dir.file("photo.bmp"),
               {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'});
    EXPECT_EQ(failureOf<EInvalidGraphic>([&] { Bitmap::load(dir.file("photo.bmp")); }),
              "Bitmap image is not valid");
    EXPECT_THROW(Bitmap::load(dir.file("missing.bmp")), EFOpenError);
}

// Bytes the allocator hands out now (heap and mapped blocks).
std::size_t allocatedBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A header that claims 100000 x 100000 pixels, with only a few bytes of pixel data, must give a
// bitmap of that size without allocating memory for all of it.
TEST(Bitmap, HugeClaimedSizeWithLittleDataLoadsWithoutAllocatingForIt)
{
    struct Case {
        const char *name;
        std::uint16_t bpp;
        Compression compression;
        std::uint32_t headerSize = kInfoHeader;
    };
    const Case cases[] = {{"24-bit", 24, Compression::Rgb},
                          {"8-bit", 8, Compression::Rgb},
                          {"1-bit", 1, Compression::Rgb},
                          {"16-bit", 16, Compression::Rgb},
                          {"RLE8", 8, Compression::Rle8},
                          {"RLE4", 4, Compression::Rle4},
                          {"RLE24", 24, Compression::Rle24, kOs2FullHeader}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BmpOptions o;
        o.headerSize = c.headerSize;
        o.bitsPerPixel = c.bpp;
        o.compression = c.compression;
        o.palette = {{1, 2, 3}, {4, 5, 6}};
        // Some runs and end-of-line codes, then nothing: most rows are never reached.
        o.pixelData = std::vector<std::uint8_t>{5, 1, 0, 0, 7, 0, 0, 0, 0, 2, 200, 255};
        // A 1 x 1 file whose width and height are then overwritten, so the file stays under 100
        // bytes.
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
        // The scratch row is filled with 0xAA, so a byte that rowBgr fails to set shows as
        // non-zero.
        std::vector<std::uint8_t> scratch(100000 * 3, 0xAA);
        for (const std::int32_t y : {0, 50000, 99999}) {
            const std::uint8_t *row = bitmap.rowBgr(y, scratch.data());
            // Only the bottom row (stored first) holds pixels, at its start.
            EXPECT_TRUE(std::all_of(row + 300, row + 300000, [](std::uint8_t b) { return b == 0; }))
                << "row " << y;
        }
    }
}

// Hand-made RLE8 streams for a 4 x 3 picture. Palette: A B C; "." is black (no pixel). Rows top first.
struct HostileStream {
    const char *name;
    std::vector<std::uint8_t> stream;
    const char *rows[3];
};

// Each stream either breaks a rule of RLE8 or ends early; each must still give a picture, with the
// pixels it reached and black elsewhere.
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

// 'A', 'B' and 'C' index the same three colours the tests put in the palette, in that order. '.'
// leaves the pixel as the new Picture holds it, which the rows treat as black.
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

// The hand-made stream replaces the writer's pixel data in a 4 x 3, 8-bit RLE8 file with a
// three-entry palette.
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
    // RLE4 packs two indices per byte, high nibble first, and a run alternates between its two
    // indices.
    EXPECT_EQ(firstDifference(decode(bmpBytes(Picture(4, 3), rle4)), expectedFromRows(rows4)), "");

    // OS/2 2.x RLE24: a run of one colour, an absolute run of three padded to a word, a cut-off run.
    BmpOptions rle24;
    rle24.headerSize = kOs2FullHeader;
    rle24.compression = Compression::Rle24;
    // RLE24 runs and absolute runs carry 3-byte colours in place of indices, so the expected
    // letters name the colours by their bytes.
    rle24.pixelData = std::vector<std::uint8_t>{2,  10, 20, 30, 0,  0, 0, 3, 40, 50, 60, 70,
                                                80, 90, 10, 20, 30, 0, 0, 0, 3,  70, 80};
    const char *rows24[3] = {"....", "BCA.", "AA.."};
    EXPECT_EQ(firstDifference(decode(bmpBytes(Picture(4, 3), rle24)), expectedFromRows(rows24)), "");
}

} // namespace

namespace {

// What a bitmap gives: its pixels and whether they are complete, or its failure's type and message.
std::string outcomeOf(const std::function<Bitmap()> &load)
{
    try {
        const Bitmap bitmap = load();
        const Picture picture = readPicture(bitmap);
        std::string outcome = std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                              (bitmap.pixelDataComplete() ? " complete " : " incomplete ");
        outcome.append(picture.bgr.begin(), picture.bgr.end());
        return outcome;
    } catch (const Exception &error) {
        return std::string(typeid(error).name()) + ": " + error.message();
    }
}

// Stored bitmaps larger than one block of rows (1 MB) and one window of an RLE stream (64 KB).
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> largeBitmaps()
{
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    // 700 x 620 at 3 bytes is 1,302,000 bytes of pixels, past one 1 MB block of rows.
    const Picture photo = gradientPicture(700, 620);
    BmpOptions o;
    files.emplace_back("24-bit, 3 blocks", bmpBytes(photo, o));
    o.topDown = true;
    files.emplace_back("24-bit top-down, 3 blocks", bmpBytes(photo, o));
    const std::vector<Bgr> colours = distinctColours(200);
    // 1500 x 900 at one byte per pixel is 1,350,000 bytes of pixels, and 200 colours give the RLE8
    // file many absolute runs.
    const Picture indexed = palettePicture(1500, 900, colours);
    BmpOptions eight;
    eight.bitsPerPixel = 8;
    eight.palette = colours;
    files.emplace_back("8-bit, 2 blocks", bmpBytes(indexed, eight));
    eight.compression = Compression::Rle8;
    eight.rleStyle = RleStyle::Absolute;
    files.emplace_back("RLE8 absolute, 21 windows", bmpBytes(indexed, eight));
    BmpOptions rle24;
    rle24.headerSize = kOs2FullHeader;
    rle24.compression = Compression::Rle24;
    rle24.rleStyle = RleStyle::Absolute;
    files.emplace_back("RLE24 absolute, 20 windows", bmpBytes(photo, rle24));
    return files;
}

} // namespace

// The file is read on demand through bounded buffers; whole or cut short, it gives what its bytes give.
TEST(Bitmap, AFileReadOnDemandGivesWhatItsBytesGive)
{
    // The large files plus every variant, each cut to the whole length, 0, 13 (inside the 14-byte
    // file header), 40, a third, just past half, and one byte short.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = largeBitmaps();
    for (const Variant &variant : variants())
        files.emplace_back(variant.name, bmpBytes(variant.written, variant.options));
    TempDir dir;
    const std::string path = dir.file("picture.bmp");
    for (const auto &[name, bytes] : files) {
        const std::size_t size = bytes.size();
        for (const std::size_t length :
             {size, std::size_t{0}, std::size_t{13}, std::size_t{40}, size / 3, size / 2 + 1, size - 1}) {
            SCOPED_TRACE(name + ", " + std::to_string(length) + " of " + std::to_string(size) + " bytes");
            const std::vector<std::uint8_t> cut(bytes.begin(),
                                                bytes.begin() + static_cast<std::ptrdiff_t>(length));
            writeBytes(path, cut);
            // The same bytes must give the same outcome read from a file as from memory: the same
            // pixels, completeness, or failure.
            const std::string fromFile = outcomeOf([&] { return Bitmap::load(path); });
            // Compared with == rather than EXPECT_EQ, so that a failure prints only the first 80
            // characters of outcomes that run to megabytes.
            EXPECT_TRUE(fromFile == outcomeOf([&] { return Bitmap::fromBytes(cut); }))
                << fromFile.substr(0, 80);
        }
    }
}

// A file that shrinks after it was opened ends where its bytes end now: the pixels read before stay, the
// rest is black, and the pixel data count as ending early.
TEST(Bitmap, AFileThatShrinksWhileItsRowsAreReadEndsEarly)
{
    TempDir dir;
    const std::string path = dir.file("picture.bmp");
    for (const auto &[name, bytes] : largeBitmaps()) {
        SCOPED_TRACE(name);
        writeBytes(path, bytes);
        const Picture whole = decode(bytes);
        const Bitmap bitmap = Bitmap::load(path);
        std::vector<std::uint8_t> scratch(static_cast<std::size_t>(bitmap.width()) * 3);
        Picture got(bitmap.width(), bitmap.height());
        const auto readRow = [&](std::int32_t y) {
            std::copy_n(bitmap.rowBgr(y, scratch.data()), scratch.size(), got.pixel(0, y));
        };
        // Reading row 0 before the cut shows the file complete; it is the only row read before the
        // truncation.
        readRow(0);
        EXPECT_TRUE(bitmap.pixelDataComplete());
        // Cut inside the pixels, among rows not read yet: the first block of a bottom-up file is its end.
        const std::size_t cut = bytes.size() / 8;
        // The file is cut to an eighth of its size on disk, after the bitmap was opened.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
        for (std::int32_t y = 1; y < bitmap.height(); ++y)
            readRow(y);
        // After reading past the new end, the bitmap reports its pixel data as incomplete.
        EXPECT_FALSE(bitmap.pixelDataComplete());
        // Every row is either as it was or black from some pixel on, and some row is cut.
        const Picture shortened = decode({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)});
        std::size_t trueRows = 0, blackRows = 0;
        for (std::int32_t y = 0; y < got.height; ++y) {
            const std::uint8_t *row = got.pixel(0, y);
            const bool asWhole = std::equal(row, row + scratch.size(), whole.pixel(0, y));
            const bool asCut = std::equal(row, row + scratch.size(), shortened.pixel(0, y));
            // Each row must equal the whole file's row or the cut file's row; at least one row
            // must be wholly true and at least one wholly black.
            ASSERT_TRUE(asWhole || asCut) << "row " << y;
            trueRows += asWhole ? 1 : 0;
            blackRows +=
                std::all_of(row, row + scratch.size(), [](std::uint8_t b) { return b == 0; }) ? 1 : 0;
        }
        EXPECT_GT(blackRows, 0u);
        EXPECT_GT(trueRows, 0u);
    }
}
