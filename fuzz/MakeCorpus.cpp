// Writes the fuzz targets' starting corpus with the tests' bitmap writer: one small file per kind of bitmap.
// Run as `make_corpus <fuzz folder>`; the files it writes are checked in.
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Each sample becomes one file: its name plus ".bmp" names the file, and its picture and options
// go to buildBmp together.
struct Sample {
    const char *name;
    Picture picture;
    BmpOptions options;
};

// Sets only the header size, the depth and the compression, which defaults to Rgb; every other
// option keeps its default.
BmpOptions with(std::uint32_t headerSize, std::uint16_t bits, Compression compression = Compression::Rgb)
{
    BmpOptions options;
    options.headerSize = headerSize;
    options.bitsPerPixel = bits;
    options.compression = compression;
    return options;
}

// size: table
std::vector<Sample> bitmapSamples()
{
    // Odd widths so every depth pads its rows; small, so mutations reach the pixels quickly.
    const Picture gradient = gradientPicture(5, 3);
    // The colour counts match the palette depths they go with: 2 colours fill a 1-bit table, 16
    // fill a 4-bit table, and 200 fit within the 256 entries of an 8-bit table.
    const Picture two = palettePicture(7, 4, distinctColours(2));
    const Picture sixteen = palettePicture(9, 5, distinctColours(16));
    const Picture many = palettePicture(11, 6, distinctColours(200));
    const Picture single = gradientPicture(1, 1);

    std::vector<Sample> samples;
    // Copies the picture into the sample, so the same picture can serve many samples.
    auto add = [&samples](const char *name, const Picture &picture, BmpOptions options) {
        samples.push_back({name, picture, std::move(options)});
    };

    add("core-1bpp", two, with(kCoreHeader, 1));
    add("core-4bpp", sixteen, with(kCoreHeader, 4));
    add("core-8bpp", many, with(kCoreHeader, 8));
    add("core-24bpp", gradient, with(kCoreHeader, 24));

    add("info-1bpp", two, with(kInfoHeader, 1));
    add("info-4bpp", sixteen, with(kInfoHeader, 4));
    add("info-8bpp", many, with(kInfoHeader, 8));
    add("info-24bpp", gradient, with(kInfoHeader, 24));
    add("info-24bpp-1x1", single, with(kInfoHeader, 24));
    add("info-32bpp", gradient, with(kInfoHeader, 32));
    // Uses 16 bits with plain Rgb compression and no masks in the options; the picture is passed
    // through masks555 before it is written.
    add("info-16bpp-555", snappedToMasks(gradient, masks555()), with(kInfoHeader, 16));

    BmpOptions topDown = with(kInfoHeader, 24);
    topDown.topDown = true;
    add("info-24bpp-top-down", gradient, topDown);
    BmpOptions topDown8 = with(kInfoHeader, 8);
    topDown8.topDown = true;
    add("info-8bpp-top-down", many, topDown8);

    // Writes only three palette entries, although the picture uses 200 colours.
    BmpOptions shortTable = with(kInfoHeader, 8);
    shortTable.paletteEntriesWritten = 3;
    add("info-8bpp-short-colour-table", many, shortTable);
    // Sets clrUsed to 16, which is the full table for 4 bits (2^4 = 16), written out explicitly
    // instead of left at its default.
    BmpOptions clrUsed = with(kInfoHeader, 4);
    clrUsed.clrUsed = 16;
    add("info-4bpp-clrused-16", sixteen, clrUsed);

    BmpOptions gap = with(kInfoHeader, 24);
    gap.gapBeforePixels = 7;
    add("info-24bpp-gap-before-pixels", gradient, gap);

    // Uses five red bits, six green bits and five blue bits within the 16, with no alpha mask.
    const Masks m565{0xF800, 0x07E0, 0x001F, 0};
    BmpOptions b565 = with(kInfoHeader, 16, Compression::Bitfields);
    b565.masks = m565;
    add("info-16bpp-bitfields-565", snappedToMasks(gradient, m565), b565);
    const Masks m888{0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    BmpOptions b32 = with(kInfoHeader, 32, Compression::Bitfields);
    b32.masks = m888;
    add("info-32bpp-bitfields", gradient, b32);
    // Gives three fields of ten bits each (0x3FF holds ten bits), which leaves the top two bits of
    // the 32 outside every mask.
    const Masks odd{0x3FF00000, 0x000FFC00, 0x000003FF, 0};
    BmpOptions b101010 = with(kInfoHeader, 32, Compression::Bitfields);
    b101010.masks = odd;
    add("info-32bpp-bitfields-10-10-10", snappedToMasks(gradient, odd), b101010);

    add("info-8bpp-rle8-runs", many, with(kInfoHeader, 8, Compression::Rle8));
    BmpOptions rle8Abs = with(kInfoHeader, 8, Compression::Rle8);
    rle8Abs.rleStyle = RleStyle::Absolute;
    add("info-8bpp-rle8-absolute", many, rle8Abs);
    // Starts as a copy of rle8Abs, so it keeps the Absolute style; the picture is built from the
    // same three-colour palette, whose first entry is black.
    BmpOptions rle8Delta = rle8Abs;
    rle8Delta.deltaForBlack = true;
    rle8Delta.palette = {{0, 0, 0}, {10, 200, 30}, {250, 20, 90}};
    add("info-8bpp-rle8-delta", palettePicture(13, 5, rle8Delta.palette), rle8Delta);
    // Turns off both the end-of-bitmap and the end-of-line codes, so the RLE stream simply stops
    // after the last pixels.
    BmpOptions rle8NoEnd = with(kInfoHeader, 8, Compression::Rle8);
    rle8NoEnd.endOfBitmap = false;
    rle8NoEnd.endOfLineBeforeEnd = false;
    add("info-8bpp-rle8-no-end-of-bitmap", many, rle8NoEnd);

    add("info-4bpp-rle4-runs", sixteen, with(kInfoHeader, 4, Compression::Rle4));
    BmpOptions rle4Abs = with(kInfoHeader, 4, Compression::Rle4);
    rle4Abs.rleStyle = RleStyle::Absolute;
    add("info-4bpp-rle4-absolute", sixteen, rle4Abs);
    BmpOptions rle4Delta = rle4Abs;
    rle4Delta.deltaForBlack = true;
    rle4Delta.palette = {{0, 0, 0}, {40, 80, 160}, {200, 100, 50}};
    add("info-4bpp-rle4-delta", palettePicture(9, 4, rle4Delta.palette), rle4Delta);

    // Each immediately invoked lambda builds one set of options inline, masks included, and hands
    // it to add.
    add("v2-32bpp-bitfields", gradient, [&] {
        BmpOptions o = with(kV2Header, 32, Compression::Bitfields);
        o.masks = m888;
        return o;
    }());
    add("v3-32bpp-alpha-bitfields", gradient, [&] {
        BmpOptions o = with(kV3Header, 32, Compression::Bitfields);
        o.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        return o;
    }());
    add("v4-24bpp", gradient, with(kV4Header, 24));
    add("v4-16bpp-bitfields-565", snappedToMasks(gradient, m565), [&] {
        BmpOptions o = with(kV4Header, 16, Compression::Bitfields);
        o.masks = m565;
        return o;
    }());
    add("v5-8bpp", many, with(kV5Header, 8));
    add("v5-32bpp-bitfields", gradient, [&] {
        BmpOptions o = with(kV5Header, 32, Compression::Bitfields);
        o.masks = m888;
        return o;
    }());
    add("v5-8bpp-rle8", many, with(kV5Header, 8, Compression::Rle8));

    add("os2-16-byte-header-24bpp", gradient, with(kOs2MinHeader, 24));
    add("os2-64-byte-header-8bpp", many, with(kOs2FullHeader, 8));
    add("os2-64-byte-header-4bpp-rle4", sixteen, with(kOs2FullHeader, 4, Compression::Rle4));
    // RLE24 with encoded runs, and absolute runs of odd length whose padding byte counts.
    BmpOptions rle24 = with(kOs2FullHeader, 24, Compression::Rle24);
    rle24.rleStyle = RleStyle::Absolute;
    add("os2-64-byte-header-24bpp-rle24", palettePicture(11, 6, distinctColours(40)), rle24);
    return samples;
}

struct TextSample {
    const char *name;
    std::string text;
};

// These are the seeds for the text target, which splits its input at the first NUL.
// "folder-and-source" is built with an explicit length of 18 (4 + 1 + 13) so that its NUL
// survives; constructing it from the bare literal would stop at the NUL.
const std::vector<TextSample> kTextSamples = {
    {"decimal", "50"},
    {"spaces-and-sign", "   -2147483648"},
    {"hex-dollar", "$FFFFFFFF"},
    {"hex-0x", "+0x1f"},
    {"hex-x", "X10"},
    {"trailing-space", "50 "},
    {"too-big", "2147483648"},
    {"name-with-bmp-inside", "/home/u/a.b.bmpmp"},
    {"name-upper-case", "/home/u/Photo.BMP"},
    {"folder-and-source", std::string("/out\0/in/x.tar.bmp", 18)},
    {"dot-in-folder", "/home/dir.bmp/x"},
    {"multi-byte-name", "/home/u/图片.bmp"},
};

} // namespace

int main(int argc, char **argv)
{
    // Exits with 2 when there is not exactly one folder argument, before anything is written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus <fuzz folder>\n");
        return 2;
    }
    const std::filesystem::path fuzz = argv[1];
    const std::filesystem::path bitmaps = fuzz / "corpus" / "bitmap";
    const std::filesystem::path texts = fuzz / "corpus" / "text";
    // create_directories also succeeds when the folders already exist, so a rerun overwrites the
    // files in place.
    std::filesystem::create_directories(bitmaps);
    std::filesystem::create_directories(texts);

    // Counts every file written, cut copies and the empty file included, for the closing line.
    std::size_t written = 0;
    for (const Sample &sample : bitmapSamples()) {
        const BmpFile file = buildBmp(sample.picture, sample.options);
        writeBytes((bitmaps / (std::string(sample.name) + ".bmp")).string(), file.bytes);
        ++written;
        // The info-header samples again, cut inside their pixels: what is missing reads as black.
        if (std::string_view(sample.name).substr(0, 5) != "info-") continue;
        // Keeps the headers and half of the pixel bytes. For example, with pixels starting at byte
        // 54 of a 114-byte file, the cut is at 54 + 60 / 2 = 84.
        const std::size_t pixelsHalf = file.pixelsBegin + (file.bytes.size() - file.pixelsBegin) / 2;
        // The iterator offset needs the signed difference type, so the size is cast to long.
        std::vector<std::uint8_t> cut(file.bytes.begin(), file.bytes.begin() + static_cast<long>(pixelsHalf));
        writeBytes((bitmaps / (std::string(sample.name) + "-cut-in-pixels.bmp")).string(), cut);
        ++written;
    }
    // An empty file decodes to an empty picture.
    writeBytes((bitmaps / "empty.bmp").string(), {});
    ++written;

    // Copies the text bytes as they are, the embedded NUL included.
    for (const TextSample &sample : kTextSamples) {
        const std::vector<std::uint8_t> bytes(sample.text.begin(), sample.text.end());
        writeBytes((texts / (std::string(sample.name) + ".txt")).string(), bytes);
        ++written;
    }
    std::printf("%zu files written\n", written);
    return 0;
}
