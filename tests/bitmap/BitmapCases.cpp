// The pictures and helpers the bitmap reader's tests share.
#include "tests/bitmap/BitmapCases.h"

#include <algorithm>
#include <utility>

Picture readPicture(const Bitmap &bitmap)
{
    Picture picture(bitmap.width(), bitmap.height());
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(bitmap.width()) * 3);
    for (std::int32_t y = 0; y < bitmap.height(); ++y) {
        const std::uint8_t *row = bitmap.rowBgr(y, scratch.data());
        std::copy_n(row, scratch.size(), picture.pixel(0, y));
    }
    return picture;
}

Picture decode(const std::vector<std::uint8_t> &bytes)
{
    return readPicture(Bitmap::fromBytes(bytes));
}

std::string firstDifference(const Picture &got, const Picture &want)
{
    if (got.width != want.width || got.height != want.height)
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", want " +
               std::to_string(want.width) + "x" + std::to_string(want.height);
    for (std::int32_t y = 0; y < want.height; ++y)
        for (std::int32_t x = 0; x < want.width; ++x)
            if (!std::equal(got.pixel(x, y), got.pixel(x, y) + 3, want.pixel(x, y))) {
                const auto bgr = [](const std::uint8_t *p) {
                    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
                };
                return "pixel (" + std::to_string(x) + "," + std::to_string(y) + ") is " +
                       bgr(got.pixel(x, y)) + ", want " + bgr(want.pixel(x, y));
            }
    return "";
}

namespace {

// The picture with every pixel of one of `colours` turned black.
Picture withBlack(Picture picture, const std::vector<Bgr> &colours)
{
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
    Picture picture = palettePicture(width, height, colours);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            if (y == 0 || y >= height - 2 || (x + y) % 9 < 3 || (y == 2 && x > 10 && x < width - 3))
                picture.set(x, y, 0, 0, 0);
    return picture;
}

// Adds a variant whose reader must give back the picture written.
struct Adder {
    std::vector<Variant> &v;
    void operator()(std::string name, const Picture &picture, const BmpOptions &options) const
    {
        v.push_back({std::move(name), picture, options, picture});
    }
};

BmpOptions options(std::uint32_t headerSize, std::uint16_t bpp, Compression compression = Compression::Rgb)
{
    BmpOptions o;
    o.headerSize = headerSize;
    o.bitsPerPixel = bpp;
    o.compression = compression;
    return o;
}

// 24 bits with every header version.
void addHeaderVersions(const Adder &add, const Picture &photo)
{
    for (const std::uint32_t size : {kCoreHeader, kOs2MinHeader, 20u, kInfoHeader, 44u, kV2Header, kV3Header,
                                     kOs2FullHeader, kV4Header, kV5Header, 200u})
        add("24-bit, header of " + std::to_string(size) + " bytes", photo, options(size, 24));
    BmpOptions topDown = options(kInfoHeader, 24);
    topDown.topDown = true;
    add("24-bit top-down", photo, topDown);
    add("24-bit, one pixel wide", gradientPicture(1, 6), options(kInfoHeader, 24));
    add("24-bit, one pixel high", gradientPicture(9, 1), options(kInfoHeader, 24));
}

// Colour tables, 1 to 8 bits, in core headers (3-byte entries) and info headers.
void addColourTables(const Adder &add)
{
    for (const std::uint16_t bpp : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{4}, std::uint16_t{8}}) {
        const std::vector<Bgr> colours = distinctColours(std::min<std::size_t>(std::size_t{1} << bpp, 11));
        const Picture indexed = palettePicture(bpp == 1 ? 37 : 13, 5, colours);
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
}

// True colour without a table: 16-bit BI_RGB is 5-5-5 with the top bit ignored (the writer sets it),
// 32-bit BI_RGB drops its fourth byte (the writer fills it with 0xFF).
void addTrueColour(const Adder &add, const Picture &photo)
{
    add("16-bit BI_RGB", snappedToMasks(photo, masks555()), options(kInfoHeader, 16));
    add("16-bit BI_RGB in a V5 header", snappedToMasks(photo, masks555()), options(kV5Header, 16));
    add("32-bit BI_RGB", photo, options(kInfoHeader, 32));
    BmpOptions v5Rgb32 = options(kV5Header, 32);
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
    for (const MaskCase &c : maskCases) {
        const Picture snapped = snappedToMasks(photo, c.masks);
        for (const std::uint32_t size : {kInfoHeader, kV2Header, kV3Header, kV4Header, kV5Header}) {
            BmpOptions o = options(size, c.bpp, Compression::Bitfields);
            o.masks = c.masks;
            add(std::string(c.name) + " bit fields, header of " + std::to_string(size) + " bytes", snapped,
                o);
        }
        BmpOptions alpha = options(kInfoHeader, c.bpp, Compression::AlphaBitfields);
        alpha.masks = c.masks;
        add(std::string(c.name) + " alpha bit fields", snapped, alpha);
    }
}

// Run-length coding: encoded runs, absolute mode, delta moves over black, rows never reached. In
// absolute mode the palette pictures give absolute runs of three pixels between encoded runs of four in
// the same row: 3 bytes in RLE8 and 9 in RLE24, which a padding byte makes even. The gradient gives
// absolute runs of a whole row of 13 pixels.
// The RLE24 colours come first with ones whose green and red bytes, read as a code by a reader that has
// lost its place in the stream, are an end of line, an end of bitmap, a delta and an absolute run.
void addRle(const Adder &add, const Picture &photo)
{
    std::vector<Bgr> rle24Colours = {{255, 0, 0}, {10, 0, 1}, {20, 0, 2}, {30, 0, 200}};
    for (const Bgr &c : distinctColours(36))
        rle24Colours.push_back(c);
    struct RleCase {
        const char *kind;
        Compression compression;
        std::uint16_t bpp;
        std::vector<Bgr> colours;
        std::uint32_t header, deltaHeader; // RLE24 exists in OS/2 2.x headers only
    };
    const RleCase rleCases[] = {
        {"RLE8", Compression::Rle8, 8, distinctColours(40), kInfoHeader, kV5Header},
        {"RLE4", Compression::Rle4, 4, distinctColours(15), kInfoHeader, kV5Header},
        {"RLE24", Compression::Rle24, 24, rle24Colours, kOs2FullHeader, 20},
    };
    for (const RleCase &rle : rleCases) {
        const std::string kind = rle.kind;
        const std::vector<Bgr> &colours = rle.colours;
        std::vector<Bgr> withBlackEntry = colours;
        withBlackEntry.push_back({0, 0, 0});
        const Picture plain = palettePicture(23, 6, colours);
        const Picture holes = pictureWithBlackHoles(300, 7, withBlackEntry);
        for (const RleStyle style : {RleStyle::Runs, RleStyle::Absolute}) {
            const std::string styleName = style == RleStyle::Runs ? " runs" : " absolute";
            BmpOptions o = options(rle.header, rle.bpp, rle.compression);
            o.palette = colours;
            o.rleStyle = style;
            add(kind + styleName, plain, o);
            o.topDown = true;
            add(kind + styleName + " top-down", plain, o);
            o.topDown = false;
            o.endOfLineBeforeEnd = false;
            o.endOfBitmap = false;
            add(kind + styleName + " without final EOL and EOB", plain, o);
            BmpOptions d = options(rle.deltaHeader, rle.bpp, rle.compression);
            d.palette = withBlackEntry;
            d.rleStyle = style;
            d.deltaForBlack = true;
            add(kind + styleName + " with delta moves", holes, d);
        }
        if (rle.bpp == 24) {
            BmpOptions o = options(rle.header, rle.bpp, rle.compression);
            o.rleStyle = RleStyle::Absolute;
            add(kind + " absolute, every pixel different", photo, o);
        }
    }
}

// Tables and offsets that careless writers produce.
void addCarelessTables(const Adder &add)
{
    const std::vector<Bgr> five = distinctColours(5);
    const Picture fivePicture = palettePicture(13, 5, five);
    BmpOptions o = options(kInfoHeader, 8);
    o.palette = five;
    o.paletteEntriesWritten = 3; // indices 3 and 4 are past the table
    add.v.push_back({"8-bit, short table", fivePicture, o, withBlack(fivePicture, {five[3], five[4]})});
    o.paletteEntriesWritten = 3;
    o.clrUsed = 0; // claims 256 entries, bfOffBits says 3
    add.v.push_back(
        {"8-bit, clrUsed 0 and a 3-entry table", fivePicture, o, withBlack(fivePicture, {five[3], five[4]})});
    BmpOptions core = options(kCoreHeader, 8);
    core.palette = five;
    core.paletteEntriesWritten = 5; // bfOffBits says 5 entries, the core header implies 256
    add("8-bit core header, short table", fivePicture, core);
    BmpOptions longer = options(kInfoHeader, 4);
    longer.palette = five;
    longer.paletteEntriesWritten = 40;
    longer.clrUsed = 40;
    add("4-bit, table of 40 entries", fivePicture, longer);
    BmpOptions huge = options(kInfoHeader, 8);
    huge.palette = five;
    huge.paletteEntriesWritten = 300;
    huge.clrUsed = 300;
    add("8-bit, table of 300 entries", fivePicture, huge);
    BmpOptions gap = options(kInfoHeader, 8);
    gap.palette = five;
    gap.gapBeforePixels = 37;
    add("8-bit, gap before the pixels", fivePicture, gap);
    BmpOptions zeroOffset = gap;
    zeroOffset.gapBeforePixels = 0;
    zeroOffset.offBits = 0;
    add("8-bit, bfOffBits 0", fivePicture, zeroOffset);
    zeroOffset.offBits = 30;
    add("8-bit, bfOffBits inside the info header", fivePicture, zeroOffset);
}

void addCarelessOffsets(const Adder &add, const Picture &photo)
{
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
    BmpOptions fields = options(kInfoHeader, 16, Compression::Bitfields);
    fields.masks = {0xF800, 0x07E0, 0x001F, 0};
    fields.gapBeforePixels = 6;
    add("16-bit bit fields, gap before the pixels", snappedToMasks(photo, fields.masks), fields);
}

} // namespace

std::vector<Variant> variants()
{
    std::vector<Variant> v;
    const Adder add{v};
    const Picture photo = gradientPicture(13, 5);
    addHeaderVersions(add, photo);
    addColourTables(add);
    addTrueColour(add, photo);
    addRle(add, photo);
    addCarelessTables(add);
    addCarelessOffsets(add, photo);
    return v;
}
