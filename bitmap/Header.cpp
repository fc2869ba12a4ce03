// Reads a bitmap's headers in the order the file holds them: the file header, the info header of its
// version, the masks and the colour table, refusing with its reason what no picture can be made of.
#include "bitmap/Header.h"

#include "bitmap/ByteReader.h"
#include "bitmap/Pixel.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <limits>

namespace {

// Header sizes of the format: BITMAPCOREHEADER (also OS/2 1.x), BITMAPINFOHEADER and its V2 and V3 growths.
// V4 (108) and V5 (124) are longer than any OS/2 2.x header, which has 16 to 64 bytes.
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kV2HeaderSize = 52;
constexpr std::uint32_t kV3HeaderSize = 56;
constexpr std::uint32_t kV5HeaderSize = 124;
constexpr std::uint32_t kOs2MinHeaderSize = 16;
constexpr std::uint32_t kOs2MaxHeaderSize = 64;
// The fields that this reader uses all lie in the first 124 bytes of any header; the rest is skipped.
constexpr std::size_t kKnownHeaderBytes = kV5HeaderSize;

// biCompression. 3 and 4 mean Huffman 1D and RLE24 in an OS/2 2.x header, bit fields and JPEG otherwise.
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiJpegOrRle24 = 4;
constexpr std::uint32_t kBiPng = 5;
constexpr std::uint32_t kBiAlphaBitfields = 6;

using Reason = EInvalidGraphic::Reason;

// Returns bfOffBits, where the pixels begin.
std::uint32_t readFileHeader(ByteReader &in)
{
    // The whole file header is there before any of its fields counts: a file of 1 to 13 bytes is a read
    // error.
    const auto bytes = in.take(kFileHeaderSize);
    std::array<std::uint8_t, kFileHeaderSize> copy{};
    std::copy(bytes.begin(), bytes.end(), copy.begin());
    ByteReader fields(copy);
    const auto magic = fields.take(2);
    if (magic[0] != 'B' || magic[1] != 'M') throw EInvalidGraphic(Reason::NotABitmapFile);
    fields.skip(8); // the file size and two reserved fields, which readers ignore
    return fields.u32();
}

// The fields of an info header (40 bytes and its growths) or of an OS/2 2.x one, from its width on.
void readInfoFields(ByteReader &fields, InfoHeader &h)
{
    h.os2 = h.size <= kOs2MaxHeaderSize && h.size != kInfoHeaderSize && h.size != kV2HeaderSize &&
            h.size != kV3HeaderSize;
    h.width = fields.i32();
    h.height = fields.i32();
    h.planes = fields.u16();
    h.bitCount = fields.u16();
    h.compression = fields.u32();
    fields.skip(4); // the image size, which the pixel data's own length makes unneeded
    // OS/2 2.x keeps its resolution in the same place; its only unit is pixels per metre.
    h.xPelsPerMeter = fields.i32();
    h.yPelsPerMeter = fields.i32();
    h.clrUsed = fields.u32();
    fields.skip(4); // the count of important colours
    // V2 and later carry the masks in the header itself; the alpha mask (V3 and later) is not needed here.
    h.masksInHeader = !h.os2 && h.size >= kV2HeaderSize;
    const std::uint32_t red = fields.u32();
    const std::uint32_t green = fields.u32();
    h.masks = {red, green, fields.u32()};
    if (h.size >= kV5HeaderSize) {
        fields.skip(4); // the alpha mask
        h.csType = fields.u32();
        fields.skip(52); // the colour space's end points and gammas, and the rendering intent
        h.profileData = fields.u32();
        h.profileSize = fields.u32();
    }
}

InfoHeader readInfoHeader(ByteReader &in)
{
    InfoHeader h;
    h.size = in.u32();
    // Sizes the format does not have: below the core header, or between it and the shortest OS/2 2.x header.
    if (h.size < kCoreHeaderSize || (h.size > kCoreHeaderSize && h.size < kOs2MinHeaderSize))
        throw EInvalidGraphic(Reason::HeaderSize);
    // The header is read in its stated size; a file that ends inside it is a read error.
    const auto rest = in.take(h.size - 4, kKnownHeaderBytes - 4);
    // Fields beyond a short header's end read as zero (OS/2 2.x headers may stop after any field).
    std::array<std::uint8_t, kKnownHeaderBytes> f{};
    std::copy_n(rest.begin(), std::min(rest.size(), f.size() - 4), f.begin() + 4);
    ByteReader fields(f, 4);

    h.core = h.size == kCoreHeaderSize;
    if (!h.core) {
        readInfoFields(fields, h);
        return h;
    }
    h.width = fields.u16();
    h.height = fields.u16();
    h.planes = fields.u16();
    h.bitCount = fields.u16();
    return h;
}

// The picture's size and row order.
void readGeometry(const InfoHeader &h, BitmapHeader &b)
{
    if (h.planes != 1) throw EInvalidGraphic(Reason::Planes);
    if (h.width < 0) throw EInvalidGraphic(Reason::NegativeWidth);
    // A negative height marks a top-down bitmap; INT32_MIN has no positive twin.
    if (h.height == std::numeric_limits<std::int32_t>::min())
        throw EInvalidGraphic(Reason::HeightWithoutTwin);
    b.width = h.width;
    b.topDown = h.height < 0;
    b.height = b.topDown ? -h.height : h.height;
    b.bitCount = h.bitCount;
}

// How the pixels are stored, by the compression and the depth.
Layout layoutOf(const InfoHeader &h)
{
    const std::uint16_t depth = h.bitCount;
    const auto depthIsOneOf = [&](std::initializer_list<std::uint16_t> depths) {
        return std::find(depths.begin(), depths.end(), depth) != depths.end();
    };
    switch (h.compression) {
    case kBiRgb:
        if (!depthIsOneOf({1, 2, 4, 8, 16, 24, 32})) throw EInvalidGraphic(Reason::Depth);
        return depth <= 8    ? Layout::Indexed
               : depth == 24 ? Layout::Bgr24
               : depth == 32 ? Layout::Bgrx32
                             : Layout::Fields;
    case kBiRle8:
    case kBiRle4:
        // The format has no top-down RLE; lenient, such a file is read with its rows going down, like any
        // other top-down bitmap, since nothing in the codes depends on the direction.
        if (depth != (h.compression == kBiRle8 ? 8 : 4)) throw EInvalidGraphic(Reason::RleDepth);
        return h.compression == kBiRle8 ? Layout::Rle8 : Layout::Rle4;
    case kBiBitfields:
    case kBiAlphaBitfields:
        // In an OS/2 2.x header 3 is Huffman 1D, a fax coding that no Windows program writes; 6 is not
        // defined there at all.
        if (h.os2)
            throw EInvalidGraphic(h.compression == kBiBitfields ? Reason::Huffman1D
                                                                : Reason::UnknownCompression);
        if (!depthIsOneOf({16, 32})) throw EInvalidGraphic(Reason::BitfieldsDepth);
        return Layout::Fields;
    case kBiJpegOrRle24:
        // BI_JPEG holds a whole JPEG file, not pixels; only OS/2 2.x means RLE24 by it.
        if (!h.os2) throw EInvalidGraphic(Reason::EmbeddedJpeg);
        if (depth != 24) throw EInvalidGraphic(Reason::Rle24Depth);
        return Layout::Rle24;
    case kBiPng:
        throw EInvalidGraphic(Reason::EmbeddedPng);
    default:
        throw EInvalidGraphic(Reason::UnknownCompression);
    }
}

bool isContiguous(std::uint32_t mask)
{
    const std::uint32_t low = mask >> std::countr_zero(mask);
    return (low & (low + 1)) == 0;
}

// The masks of a Fields layout: 5-5-5 for 16-bit BI_RGB, else from the header or behind it.
std::array<std::uint32_t, 3> readMasks(ByteReader &in, const InfoHeader &h)
{
    std::array<std::uint32_t, 3> masks = h.masks;
    if (h.compression == kBiRgb) {
        masks = {0x7C00, 0x03E0, 0x001F}; // the top bit unused
    } else if (!h.masksInHeader) {
        // BITMAPINFOHEADER keeps the masks behind itself: three, or four with alpha.
        masks = {in.u32(), in.u32(), in.u32()};
        if (h.compression == kBiAlphaBitfields) in.skip(4);
    }
    // No picture can be made of a channel without bits, of bits that two channels share, of a mask with
    // holes (its channel has no defined value) or of bits the pixel does not have.
    const std::uint32_t pixelBits = h.bitCount == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    for (const std::uint32_t m : masks) {
        if (m == 0) throw EInvalidGraphic(Reason::EmptyMask);
        if (!isContiguous(m)) throw EInvalidGraphic(Reason::MaskWithGap);
        if ((m & ~pixelBits) != 0) throw EInvalidGraphic(Reason::MaskBeyondPixel);
    }
    const auto [r, g, b] = masks;
    if ((r & g) != 0 || (r & b) != 0 || (g & b) != 0) throw EInvalidGraphic(Reason::OverlappingMasks);
    return masks;
}

std::size_t clampedToSource(std::uint64_t offset, const Source &source)
{
    return static_cast<std::size_t>(std::min<std::uint64_t>(offset, source.size()));
}

// The colour table of 1 to 8 bits, and where the pixels begin behind it.
void readColourTable(ByteReader &in, const InfoHeader &h, std::uint32_t offBits, const Source &source,
                     BitmapHeader &b)
{
    const std::uint32_t full = 1u << h.bitCount;
    // biClrUsed = 0 means "all 2^bpp colours"; some writers store more than the depth can index. Clamp.
    // A core header has no such field: its table has 2^bpp entries of 3 bytes.
    const std::uint32_t declared = h.core || h.clrUsed == 0 ? full : h.clrUsed;
    const std::size_t entrySize = h.core ? 3 : 4;
    const std::size_t tableBegin = in.offset();
    std::size_t entries = std::min(declared, full);
    // Lenient: when bfOffBits points into the table, the writer stored a shorter table than it declared (a
    // habit of core-header writers) and the pixels begin at bfOffBits. The missing colours are black.
    if (offBits >= tableBegin && offBits < tableBegin + entries * entrySize)
        entries = (offBits - tableBegin) / entrySize;
    const auto table = in.take(entries * entrySize);
    for (std::size_t i = 0; i < entries; ++i)
        b.palette[i] = packed(table[i * entrySize], table[i * entrySize + 1], table[i * entrySize + 2]);
    // When bfOffBits points into the headers (0 from careless writers), the pixels follow the whole
    // declared table, which may be longer than the part that was read.
    const std::uint64_t declaredEnd = tableBegin + std::uint64_t{declared} * entrySize;
    b.pixelsBegin = clampedToSource(offBits >= tableBegin ? offBits : declaredEnd, source);
}

// Where the pixels of more than 8 bits begin. A table beside true-colour pixels is only a display hint:
// skipped, never read. When bfOffBits points into the headers (0 from careless writers), they follow the
// headers and that table.
std::size_t trueColourPixelsBegin(const ByteReader &in, const InfoHeader &h, std::uint32_t offBits,
                                  const Source &source)
{
    const std::uint64_t table = h.core ? 0 : std::uint64_t{h.clrUsed} * 4;
    return clampedToSource(offBits >= in.offset() ? offBits : in.offset() + table, source);
}

} // namespace

BitmapHeader readHeader(const Source &source)
{
    BitmapHeader b;
    // A file of zero bytes is an empty picture, not a failure.
    if (source.size() == 0) return b;
    ByteReader in(source);
    const std::uint32_t offBits = readFileHeader(in);
    b.info = readInfoHeader(in);
    const InfoHeader &h = b.info;
    readGeometry(h, b);
    b.layout = layoutOf(h);
    if (b.layout == Layout::Fields) b.masks = readMasks(in, h);
    if (b.bitCount <= 8)
        readColourTable(in, h, offBits, source, b);
    else
        b.pixelsBegin = trueColourPixelsBegin(in, h, offBits, source);
    // Rows hold a whole number of 32-bit words. At most 2^31 * 32 bits, so no overflow in 64 bits.
    b.stride = static_cast<std::size_t>(
        (std::uint64_t{static_cast<std::uint32_t>(b.width)} * b.bitCount + 31) / 32 * 4);
    return b;
}
