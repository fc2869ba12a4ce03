// Writes bitmap files of any variant from a known picture, so a test knows the true pixels of what it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A picture as 24-bit pixels: blue, green, red per pixel, rows top-down, no row padding.
struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bgr;

    Picture() = default;
    Picture(std::int32_t w, std::int32_t h);

    std::uint8_t *pixel(std::int32_t x, std::int32_t y);
    const std::uint8_t *pixel(std::int32_t x, std::int32_t y) const;
    const std::uint8_t *row(std::int32_t y) const { return pixel(0, y); }
    void set(std::int32_t x, std::int32_t y, std::uint8_t b, std::uint8_t g, std::uint8_t r);
    bool operator==(const Picture &) const = default;
};

struct Bgr {
    std::uint8_t b = 0, g = 0, r = 0;
    bool operator==(const Bgr &) const = default;
};

// A picture of distinct, varied colours: every channel changes along both axes.
Picture gradientPicture(std::int32_t width, std::int32_t height);
// A gradient under noise: the DC values change from band to band and every block has AC terms, so a
// prediction or a bit that is not carried across a band's edge shows.
Picture texturedPicture(std::int32_t width, std::int32_t height);
// A picture that uses only the given colours, in a pattern that mixes single pixels and runs.
Picture palettePicture(std::int32_t width, std::int32_t height, const std::vector<Bgr> &colours);
// A palette of n distinct colours.
std::vector<Bgr> distinctColours(std::size_t n);

// The compression field of the info header (values of the format; 4 is RLE24 in OS/2 2.x headers, JPEG in
// Windows ones; 3 is Huffman 1D in OS/2 2.x headers, bit fields in Windows ones).
enum class Compression : std::uint32_t {
    Rgb = 0,
    Rle8 = 1,
    Rle4 = 2,
    Bitfields = 3,
    Jpeg = 4,  // in a Windows header: the pixels are written uncompressed, for tests of the refusal
    Rle24 = 4, // in an OS/2 2.x header: the pixels are RLE24-coded
    Png = 5,
    AlphaBitfields = 6,
};

struct Masks {
    std::uint32_t red = 0, green = 0, blue = 0, alpha = 0;
};

// Header sizes of the format.
constexpr std::uint32_t kCoreHeader = 12;
constexpr std::uint32_t kInfoHeader = 40;
constexpr std::uint32_t kV2Header = 52;
constexpr std::uint32_t kV3Header = 56;
constexpr std::uint32_t kV4Header = 108;
constexpr std::uint32_t kV5Header = 124;
constexpr std::uint32_t kOs2MinHeader = 16;
constexpr std::uint32_t kOs2FullHeader = 64;

constexpr std::size_t kFileHeaderSize = 14;
// Offsets of fields in the file, for tests that change one field by hand (info headers of 16+ bytes).
constexpr std::size_t kOffBitsOffset = 10;
constexpr std::size_t kWidthOffset = 18;
constexpr std::size_t kHeightOffset = 22;
constexpr std::size_t kPlanesOffset = 26;   // 22 for a core header
constexpr std::size_t kBitCountOffset = 28; // 24 for a core header
constexpr std::size_t kCompressionOffset = 30;
constexpr std::size_t kClrUsedOffset = 46;
constexpr std::size_t kXPelsPerMeterOffset = 38;
constexpr std::size_t kYPelsPerMeterOffset = 42;
constexpr std::size_t kCsTypeOffset = 70;       // V4 and V5 headers
constexpr std::size_t kProfileDataOffset = 126; // V5 headers
constexpr std::size_t kProfileSizeOffset = 130;

// bV5CSType values.
constexpr std::uint32_t kLcsSrgb = 0x73524742;         // 'sRGB'
constexpr std::uint32_t kProfileEmbedded = 0x4D424544; // 'MBED'
constexpr std::uint32_t kProfileLinked = 0x4C494E4B;   // 'LINK'

enum class RleStyle {
    Runs,     // encoded runs only (a run of one for a lone pixel)
    Absolute, // absolute mode wherever three or more pixels differ from their neighbours, runs elsewhere
};

struct BmpOptions {
    std::uint32_t headerSize = kInfoHeader; // 12, 16..64 (OS/2 2.x beyond 40, 52, 56), 40, 52, 56, 108, 124
    std::uint16_t bitsPerPixel = 24;
    Compression compression = Compression::Rgb;
    bool topDown = false; // negative height; not possible with a core header

    // Depths up to 8: the colours of the table, index order. Every pixel of the picture must be one of them
    // (the first match is written). Empty: the picture's own colours in order of appearance.
    std::vector<Bgr> palette;
    // How many table entries go into the file (default: all of `palette`); fewer makes a short table whose
    // missing colours read as black. Entries beyond `palette` are written as junk colours.
    std::optional<std::uint32_t> paletteEntriesWritten;
    // The biClrUsed field (default: the number of entries written, or 0 when that is 2^bpp).
    std::optional<std::uint32_t> clrUsed;

    // Bit fields (16 and 32 bits). Empty masks with Rgb compression give 5-5-5 and 8-8-8.
    Masks masks;

    // RLE8, RLE4 and RLE24 (24 bits in an OS/2 2.x header).
    RleStyle rleStyle = RleStyle::Runs;
    // RLE: skip every stretch of black pixels with delta moves instead of writing it.
    bool deltaForBlack = false;
    bool endOfLineBeforeEnd = true; // EOL after the last row too, before the end of bitmap
    bool endOfBitmap = true;        // close the stream with the end-of-bitmap code

    std::uint32_t gapBeforePixels = 0;    // junk bytes between the colour table and the pixels
    std::optional<std::uint32_t> offBits; // bfOffBits as stored (default: where the pixels begin)
    std::uint16_t planes = 1;
    char magic[2] = {'B', 'M'};
    // Replaces the encoded pixel data by these bytes (hostile streams); the headers stay as computed.
    std::optional<std::vector<std::uint8_t>> pixelData;

    // The resolution fields of headers of 32 bytes and more.
    std::int32_t xPixelsPerMetre = 2835, yPixelsPerMetre = 2835;
    // V4 and V5 headers: bV5CSType. V5: `profile` (an embedded profile, or a linked profile's name with its
    // zero byte) goes behind the pixels, as Windows stores it; its offset and size fields may be set to lie.
    std::uint32_t colourSpaceType = kLcsSrgb;
    std::vector<std::uint8_t> profile;
    std::optional<std::uint32_t> profileData; // bV5ProfileData (default: where `profile` is; 0 without one)
    std::optional<std::uint32_t> profileSize; // bV5ProfileSize (default: the size of `profile`)
};

// A written file and where its regions begin, for truncation at each of them.
struct BmpFile {
    std::vector<std::uint8_t> bytes;
    std::size_t infoHeaderBegin = kFileHeaderSize;
    std::size_t masksBegin = 0; // masks stored behind the info header; == paletteBegin when none
    std::size_t paletteBegin = 0;
    std::size_t pixelsBegin = 0;
    std::size_t profileBegin = 0; // behind the pixels
};

// The true pixels of a picture written with these masks: each channel snapped to the nearest value the
// mask can hold and scaled back (value * 255 / max, rounded). Writing the result loses nothing.
Picture snappedToMasks(const Picture &picture, const Masks &masks);
// The 5-5-5 masks of 16-bit BI_RGB.
Masks masks555();

BmpFile buildBmp(const Picture &picture, const BmpOptions &options = {});
std::vector<std::uint8_t> bmpBytes(const Picture &picture, const BmpOptions &options = {});
void writeBmpFile(const std::string &path, const Picture &picture, const BmpOptions &options = {});

// A binary PPM (P6, maxval 255) of the picture, red-green-blue as PPM stores it.
std::vector<std::uint8_t> ppmBytes(const Picture &picture);
void writePpmFile(const std::string &path, const Picture &picture);

// Little-endian field access, for tests that change a field by hand.
void putLe16(std::vector<std::uint8_t> &bytes, std::size_t offset, std::uint16_t value);
void putLe32(std::vector<std::uint8_t> &bytes, std::size_t offset, std::uint32_t value);
