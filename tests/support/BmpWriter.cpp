// Writes bitmap files of any variant from a known picture.
#include "tests/support/BmpWriter.h"

#include "tests/support/BmpPixels.h"
#include "tests/support/ByteOut.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <stdexcept>

// Three bytes per pixel, value-initialised, so a new picture is all black.
Picture::Picture(std::int32_t w, std::int32_t h)
    : width(w), height(h), bgr(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3)
{
}

// Rows follow one another top-down, each width pixels long; x and y must lie inside the picture,
// as nothing checks them.
std::uint8_t *Picture::pixel(std::int32_t x, std::int32_t y)
{
    return bgr.data() +
           (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
}

const std::uint8_t *Picture::pixel(std::int32_t x, std::int32_t y) const
{
    return bgr.data() +
           (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
}

// Bytes are stored in blue, green, red order, the order bmpRowData writes 24-bit pixels in.
void Picture::set(std::int32_t x, std::int32_t y, std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    std::uint8_t *p = pixel(x, y);
    p[0] = b;
    p[1] = g;
    p[2] = r;
}

// Each channel is a linear function of x and y, cut to its low byte: pixel (0, 0) is blue 5, green
// 70, red 140.
Picture gradientPicture(std::int32_t width, std::int32_t height)
{
    Picture picture(width, height);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            picture.set(x, y, static_cast<std::uint8_t>(x * 37 + y * 11 + 5),
                        static_cast<std::uint8_t>(x * 13 + y * 29 + 70),
                        static_cast<std::uint8_t>(x * 7 + y * 53 + 140));
    return picture;
}

// Red is 255 - i, so the first 256 colours differ from one another.
std::vector<Bgr> distinctColours(std::size_t n)
{
    std::vector<Bgr> colours;
    for (std::size_t i = 0; i < n; ++i)
        colours.push_back({static_cast<std::uint8_t>(i * 97 + 3), static_cast<std::uint8_t>(i * 59 + 200),
                           static_cast<std::uint8_t>(255 - i)});
    return colours;
}

// Columns with x % 7 below 4 share one colour in groups of four; the others scatter. With n = 4 on
// row 0, x 0..3 take colour 0, and x 4, 5, 6 take 0, 3, 2.
Picture palettePicture(std::int32_t width, std::int32_t height, const std::vector<Bgr> &colours)
{
    Picture picture(width, height);
    const std::size_t n = colours.size();
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            // Runs of a few equal pixels, broken by single ones, shifting from row to row.
            const auto ux = static_cast<std::size_t>(x), uy = static_cast<std::size_t>(y);
            const std::size_t i = (ux % 7 < 4) ? (ux / 7 + uy) % n : (ux * 3 + uy * 5) % n;
            picture.set(x, y, colours[i].b, colours[i].g, colours[i].r);
        }
    return picture;
}

namespace {

// The info, V2 and V3 sizes and every size above the full OS/2 2.x header count as Windows
// headers; the other sizes are read as OS/2 ones.
bool isWindowsHeader(std::uint32_t size)
{
    return size == kInfoHeader || size == kV2Header || size == kV3Header || size > kOs2FullHeader;
}

// A given palette is used as it stands; otherwise the picture's distinct colours are taken in the
// order they first appear, scanning rows from the top.
std::vector<Bgr> paletteFor(const Picture &picture, const BmpOptions &options)
{
    if (!options.palette.empty()) return options.palette;
    std::vector<Bgr> colours;
    for (std::size_t i = 0; i + 2 < picture.bgr.size(); i += 3) {
        const Bgr c{picture.bgr[i], picture.bgr[i + 1], picture.bgr[i + 2]};
        if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
    }
    return colours;
}

// Depths up to 8 only; deeper pictures have no table.
std::vector<Bgr> checkedPalette(const Picture &picture, const BmpOptions &options)
{
    if (options.bitsPerPixel > 8) return {};
    std::vector<Bgr> palette = paletteFor(picture, options);
    // Example: 1 bit per pixel allows at most two colours.
    if (palette.size() > (std::size_t{1} << options.bitsPerPixel))
        throw std::invalid_argument("BmpWriter: more colours than the depth holds");
    return palette;
}

// Compression 1 and 2 are RLE in any header.
bool isRle(const BmpOptions &options)
{
    // Compression 4 is RLE24 only in an OS/2 2.x header; in a Windows one (BI_JPEG) the rows stay as they
    // are.
    const bool rle24 = options.compression == Compression::Rle24 && options.headerSize != kCoreHeader &&
                       !isWindowsHeader(options.headerSize);
    return options.compression == Compression::Rle8 || options.compression == Compression::Rle4 || rle24;
}

// The bytes of masks stored behind the info header: V2 and later Windows headers hold them inside, a core
// header has none.
std::uint32_t separateMaskBytes(const BmpOptions &options)
{
    // Three masks take 12 bytes and four take 16; only the 40-byte Windows header and OS/2 2.x
    // headers with bit-field compression store them separately.
    const std::uint32_t size = options.headerSize;
    if (size == kCoreHeader || (isWindowsHeader(size) && size >= kV2Header)) return 0;
    if (options.compression == Compression::Bitfields) return 12;
    if (options.compression == Compression::AlphaBitfields) return 16;
    return 0;
}

// What the file holds besides its headers, derived before a byte is written.
struct Layout {
    bool core = false;
    std::vector<Bgr> palette;
    std::uint32_t entriesWritten = 0;
    std::uint32_t clrUsed = 0;
    std::uint32_t separateMasks = 0;
    std::vector<std::uint8_t> pixels;
};

// The palette is settled first because the table's size and the pixel codes depend on it; a given
// pixelData replaces the encoded pixels entirely.
Layout layoutOf(const Picture &picture, const BmpOptions &options)
{
    Layout layout;
    layout.core = options.headerSize == kCoreHeader;
    layout.palette = checkedPalette(picture, options);
    const bool indexed = options.bitsPerPixel <= 8;
    const std::uint32_t fullTable = indexed ? 1u << options.bitsPerPixel : 0u;
    // A core header has no biClrUsed: its table is always full.
    layout.entriesWritten = options.paletteEntriesWritten.value_or(
        layout.core && indexed ? fullTable : static_cast<std::uint32_t>(layout.palette.size()));
    // biClrUsed 0 stands for a full table, so it is written only when fewer entries are written:
    // an 8-bit picture of 5 colours writes 5 entries and clrUsed 5; deeper pictures write no table
    // and clrUsed 0.
    layout.clrUsed = options.clrUsed.value_or(layout.entriesWritten == fullTable ? 0 : layout.entriesWritten);
    layout.separateMasks = separateMaskBytes(options);
    if (options.pixelData)
        layout.pixels = *options.pixelData;
    else if (isRle(options))
        layout.pixels = bmpRleData(picture, options, layout.palette);
    else
        layout.pixels = bmpRowData(picture, options, layout.palette);
    return layout;
}

// Every region's offset is worked out before writing, since the file header needs the pixel offset
// and a Windows header the profile's; a core table entry takes 3 bytes, any other 4.
BmpFile regionsOf(const BmpOptions &options, const Layout &layout)
{
    BmpFile file;
    file.masksBegin = kFileHeaderSize + options.headerSize;
    file.paletteBegin = file.masksBegin + layout.separateMasks;
    const std::size_t entrySize = layout.core ? 3 : 4;
    file.pixelsBegin = file.paletteBegin + layout.entriesWritten * entrySize + options.gapBeforePixels;
    file.profileBegin = file.pixelsBegin + layout.pixels.size();
    return file;
}

// The stored file size is everything up to the profile's end, and offBits may be overridden to
// point anywhere.
void putFileHeader(ByteOut &out, const BmpOptions &options, const BmpFile &file)
{
    out.u8(static_cast<std::uint8_t>(options.magic[0]));
    out.u8(static_cast<std::uint8_t>(options.magic[1]));
    out.u32(static_cast<std::uint32_t>(file.profileBegin + options.profile.size()));
    out.u32(0);
    out.u32(options.offBits.value_or(static_cast<std::uint32_t>(file.pixelsBegin)));
}

// A top-down picture stores a negative height as its two's-complement bits: height 3 gives
// 0xFFFFFFFD, and a core header keeps 0xFFFD.
std::uint32_t storedHeight(const Picture &picture, const BmpOptions &options)
{
    return static_cast<std::uint32_t>(options.topDown ? -picture.height : picture.height);
}

// Width and height are cut to 16 bits here.
void putCoreHeader(ByteOut &out, const Picture &picture, const BmpOptions &options)
{
    out.u32(options.headerSize);
    out.u16(static_cast<std::uint32_t>(picture.width));
    out.u16(storedHeight(picture, options));
    out.u16(options.planes);
    out.u16(options.bitsPerPixel);
}

void putMasks(ByteOut &out, const Masks &masks, bool withAlpha)
{
    out.u32(masks.red);
    out.u32(masks.green);
    out.u32(masks.blue);
    if (withAlpha) out.u32(masks.alpha);
}

// The first 40 bytes, which Windows and OS/2 2.x headers share.
void putInfoFields(ByteOut &h, const Picture &picture, const BmpOptions &options, const Layout &layout)
{
    h.u32(options.headerSize);
    h.u32(static_cast<std::uint32_t>(picture.width));
    h.u32(storedHeight(picture, options));
    h.u16(options.planes);
    h.u16(options.bitsPerPixel);
    // Compression is stored as its enumerator's value, so Rle24 and BI_JPEG share one number.
    h.u32(static_cast<std::uint32_t>(options.compression));
    h.u32(static_cast<std::uint32_t>(layout.pixels.size()));
    h.u32(static_cast<std::uint32_t>(options.xPixelsPerMetre));
    h.u32(static_cast<std::uint32_t>(options.yPixelsPerMetre));
    h.u32(layout.clrUsed);
    // biClrImportant is always 0.
    h.u32(0);
}

// V2 to V5: masks, colour space and the profile's place, counted from the info header's start.
void putWindowsFields(ByteOut &h, const BmpOptions &options, const BmpFile &file)
{
    // All four masks are written; infoHeader's resize cuts them to what the header's size holds.
    putMasks(h, options.masks, true);
    h.u32(options.colourSpaceType);
    for (int i = 0; i < 9 + 3 + 1; ++i) // endpoints, gamma, intent
        h.u32(0);
    // The profile's offset is counted from the info header's start and is 0 when there is no
    // profile.
    const std::size_t profileFromHeader = options.profile.empty() ? 0 : file.profileBegin - kFileHeaderSize;
    h.u32(options.profileData.value_or(static_cast<std::uint32_t>(profileFromHeader)));
    h.u32(options.profileSize.value_or(static_cast<std::uint32_t>(options.profile.size())));
    h.u32(0);
}

void putOs2Fields(ByteOut &h)
{
    h.u16(0); // units: pixels per metre
    h.u16(0);
    h.u16(0); // recording: bottom-up
    h.u16(0);
    for (int i = 0; i < 4; ++i)
        h.u32(0);
}

// The full 124-byte layout (OS/2 2.x shares the first 40 bytes), cut to the header's size.
std::vector<std::uint8_t> infoHeader(const Picture &picture, const BmpOptions &options, const Layout &layout,
                                     const BmpFile &file)
{
    ByteOut h;
    putInfoFields(h, picture, options, layout);
    if (isWindowsHeader(options.headerSize))
        putWindowsFields(h, options, file);
    else
        putOs2Fields(h);
    // Cuts the layout to the declared size, keeping only its leading fields, or pads it with zeros
    // when the size is larger.
    h.bytes.resize(options.headerSize, 0);
    return h.bytes;
}

void putColourTable(ByteOut &out, const Layout &layout)
{
    for (std::uint32_t i = 0; i < layout.entriesWritten; ++i) {
        // Entries beyond the palette get junk colours that no pixel uses.
        const Bgr c =
            i < layout.palette.size() ? layout.palette[i] : Bgr{0x5A, static_cast<std::uint8_t>(i), 0xC3};
        out.u8(c.b), out.u8(c.g), out.u8(c.r);
        if (!layout.core) out.u8(0);
    }
}

} // namespace

// Writes the regions in the order regionsOf laid them out, so the offsets in the headers match the
// bytes.
BmpFile buildBmp(const Picture &picture, const BmpOptions &options)
{
    const Layout layout = layoutOf(picture, options);
    BmpFile file = regionsOf(options, layout);
    ByteOut out;
    putFileHeader(out, options, file);
    if (layout.core)
        putCoreHeader(out, picture, options);
    else
        out.append(infoHeader(picture, options, layout, file));
    if (layout.separateMasks > 0) putMasks(out, options.masks, layout.separateMasks == 16);
    putColourTable(out, layout);
    // The gap holds 0xEE filler bytes, which no pixel data contains here by design of the layout.
    for (std::uint32_t i = 0; i < options.gapBeforePixels; ++i)
        out.u8(0xEE);
    out.append(layout.pixels);
    out.append(options.profile);
    file.bytes = std::move(out.bytes);
    return file;
}

std::vector<std::uint8_t> bmpBytes(const Picture &picture, const BmpOptions &options)
{
    return buildBmp(picture, options).bytes;
}

void writeBmpFile(const std::string &path, const Picture &picture, const BmpOptions &options)
{
    writeBytes(path, bmpBytes(picture, options));
}

// Binary PPM: the header gives width, height and maxval 255, then the pixels with each blue,
// green, red triple reversed to red, green, blue.
std::vector<std::uint8_t> ppmBytes(const Picture &picture)
{
    const std::string header =
        "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    bytes.reserve(bytes.size() + picture.bgr.size());
    for (std::size_t i = 0; i + 2 < picture.bgr.size(); i += 3) {
        bytes.push_back(picture.bgr[i + 2]);
        bytes.push_back(picture.bgr[i + 1]);
        bytes.push_back(picture.bgr[i]);
    }
    return bytes;
}

void writePpmFile(const std::string &path, const Picture &picture)
{
    writeBytes(path, ppmBytes(picture));
}

// at() throws out_of_range when either byte lies outside the vector.
void putLe16(std::vector<std::uint8_t> &bytes, std::size_t offset, std::uint16_t value)
{
    bytes.at(offset) = static_cast<std::uint8_t>(value);
    bytes.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

void putLe32(std::vector<std::uint8_t> &bytes, std::size_t offset, std::uint32_t value)
{
    putLe16(bytes, offset, static_cast<std::uint16_t>(value));
    putLe16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// A 32-bit xorshift with a fixed seed adds noise from -32 to 32 to each byte, clamped to 0..255,
// so every run yields the same picture.
Picture texturedPicture(std::int32_t width, std::int32_t height)
{
    Picture picture = gradientPicture(width, height);
    std::uint32_t state = 2463534242u;
    for (std::uint8_t &byte : picture.bgr) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(std::clamp(int{byte} + static_cast<int>(state % 65) - 32, 0, 255));
    }
    return picture;
}
