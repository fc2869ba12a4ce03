// Reads a Windows bitmap file: its headers once at load, its pixel rows one at a time on demand.
#include "platform/Bitmap.h"

#include "platform/ByteReader.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/JpegEncoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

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
constexpr std::size_t kFileHeaderSize = 14;
// The fields that this reader uses all lie in the first 124 bytes of any header; the rest is skipped.
constexpr std::size_t kKnownHeaderBytes = kV5HeaderSize;

// bV5CSType values that name a profile (bV5ProfileData and bV5ProfileSize say where it is).
constexpr std::uint32_t kProfileEmbedded = 0x4D424544; // 'MBED'
constexpr std::uint32_t kProfileLinked = 0x4C494E4B;   // 'LINK'

// biCompression. 3 and 4 mean Huffman 1D and RLE24 in an OS/2 2.x header, bit fields and JPEG otherwise.
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiJpegOrRle24 = 4;
constexpr std::uint32_t kBiPng = 5;
constexpr std::uint32_t kBiAlphaBitfields = 6;

enum class Layout {
    Empty,
    Bgr24,   // stored as the rows are handed out
    Bgrx32,  // 32-bit BI_RGB: blue, green, red and an unused byte
    Indexed, // 1, 2, 4 or 8 bits through the colour table
    Fields,  // 16 or 32 bits through three masks
    Rle8,
    Rle4,
    Rle24, // OS/2 2.x
};

using Reason = EInvalidGraphic::Reason;

// One colour channel of a bit-field pixel, scaled to 0..255 with rounding (a 5-bit 31 is 255, not 248).
class Channel {
public:
    Channel() = default;
    explicit Channel(std::uint32_t mask)
        : m_mask(mask), m_shift(static_cast<std::uint32_t>(std::countr_zero(mask))), m_max(mask >> m_shift)
    {
        // A table for channels of up to 16 bits; wider ones (only possible in 32-bit pixels) compute.
        if (m_max <= 0xFFFF) {
            m_scale.resize(std::size_t{m_max} + 1);
            for (std::uint32_t k = 0; k <= m_max; ++k)
                m_scale[k] = scaled(k, m_max);
        }
    }

    // A plain copy for the loops over a row: row bytes may alias any member, so members would be reloaded.
    struct View {
        const std::uint8_t *scale;
        std::uint32_t mask, shift, max;
        std::uint8_t operator()(std::uint32_t pixel) const
        {
            const std::uint32_t k = (pixel & mask) >> shift;
            return scale != nullptr ? scale[k] : scaled(k, max);
        }
    };
    std::uint32_t shift() const { return m_shift; }
    std::uint32_t max() const { return m_max; }
    View view() const { return {m_scale.empty() ? nullptr : m_scale.data(), m_mask, m_shift, m_max}; }
    std::uint8_t operator()(std::uint32_t pixel) const { return view()(pixel); }

private:
    static std::uint8_t scaled(std::uint32_t k, std::uint32_t max)
    {
        return static_cast<std::uint8_t>((std::uint64_t{k} * 510 + max) / (std::uint64_t{max} * 2));
    }

    std::uint32_t m_mask = 0;
    std::uint32_t m_shift = 0;
    std::uint32_t m_max = 1;
    std::vector<std::uint8_t> m_scale;
};

// A pixel as 0x00RRGGBB: its bytes in memory order are blue, green, red (and a zero) on little-endian hosts.
std::uint32_t packed(std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    return static_cast<std::uint32_t>(b) | static_cast<std::uint32_t>(g) << 8 |
           static_cast<std::uint32_t>(r) << 16;
}

// Stores pixel x of a row of `width` pixels. Where another pixel follows, one 4-byte store does it: its
// fourth byte lands on the next pixel, which is written after it (rows are filled from left to right).
inline void putPixel(std::uint8_t *out, std::size_t x, std::size_t width, std::uint32_t colour)
{
    std::uint8_t *p = out + x * 3;
    if constexpr (std::endian::native == std::endian::little) {
        if (x + 1 < width) {
            std::memcpy(p, &colour, 4);
            return;
        }
    }
    p[0] = static_cast<std::uint8_t>(colour);
    p[1] = static_cast<std::uint8_t>(colour >> 8);
    p[2] = static_cast<std::uint8_t>(colour >> 16);
}

// Indices of 1, 2 or 4 bits, packed from the high bits of each byte down, through the colour table.
template <unsigned Depth>
void unpackIndices(const std::uint8_t *in, std::size_t n, std::size_t width, const std::uint32_t *colours,
                   std::uint8_t *out)
{
    constexpr unsigned perByte = 8 / Depth;
    constexpr unsigned mask = (1u << Depth) - 1;
    std::size_t x = 0;
    for (; x + perByte <= n; x += perByte, ++in)
        for (unsigned k = 0; k < perByte; ++k)
            putPixel(out, x + k, width, colours[(*in >> (8 - Depth * (k + 1))) & mask]);
    for (unsigned k = 0; x < n; ++k, ++x)
        putPixel(out, x, width, colours[(*in >> (8 - Depth * (k + 1))) & mask]);
}

bool isContiguous(std::uint32_t mask)
{
    const std::uint32_t low = mask >> std::countr_zero(mask);
    return (low & (low + 1)) == 0;
}

// Where a bitmap's bytes come from: the bytes given to fromBytes, or a file read on demand. The size (for a
// file, the size it had when it was opened) bounds every read.
class Source {
public:
    explicit Source(std::vector<std::uint8_t> bytes)
        : m_bytes(std::move(bytes)), m_size(m_bytes.size()), m_inMemory(true)
    {
    }
    Source(UniqueFd fd, std::size_t size) : m_fd(std::move(fd)), m_size(size) {}

    std::size_t size() const { return m_size; }
    // All bytes, or nullptr for a file.
    const std::uint8_t *memory() const { return m_inMemory ? m_bytes.data() : nullptr; }
    // Copies up to n bytes at offset; returns how many there are: fewer where the size ends, and where a
    // file has shrunk since it was opened. EReadError when reading fails.
    std::size_t read(std::size_t offset, std::uint8_t *out, std::size_t n) const
    {
        if (offset >= m_size) return 0;
        n = std::min(n, m_size - offset);
        if (m_inMemory) {
            std::memcpy(out, m_bytes.data() + offset, n);
            return n;
        }
        return readAt(m_fd.get(), offset, out, n);
    }

private:
    std::vector<std::uint8_t> m_bytes;
    UniqueFd m_fd;
    std::size_t m_size;
    bool m_inMemory = false;
};

// Reads the headers, masks and colour table in order; a field that the source ends inside is a read error.
class HeaderReader {
public:
    explicit HeaderReader(const Source &source) : m_source(source) {}

    std::size_t offset() const { return m_offset; }

    // The next n bytes, which must all be there; of them only the first `kept` are read.
    std::span<const std::uint8_t> take(std::size_t n,
                                       std::size_t kept = std::numeric_limits<std::size_t>::max())
    {
        if (n > m_source.size() - m_offset) throw EReadError();
        kept = std::min(kept, n);
        m_buffer.resize(kept);
        if (m_source.read(m_offset, m_buffer.data(), kept) != kept) throw EReadError();
        m_offset += n;
        return m_buffer;
    }
    void skip(std::size_t n) { take(n, 0); }
    std::uint16_t u16() { return loadLe16(take(2).data()); }
    std::uint32_t u32() { return loadLe32(take(4).data()); }

private:
    const Source &m_source;
    std::size_t m_offset = 0;
    std::vector<std::uint8_t> m_buffer;
};

// Reads a stretch of the source from `offset` to its end through a bounded window: the bytes in memory, a
// file a block at a time. A file that has shrunk ends where its bytes do; `shortened()` then tells.
class StreamReader {
public:
    StreamReader(const Source &source, std::size_t offset)
        : m_source(source), m_offset(std::min(offset, source.size())), m_end(source.size())
    {
    }

    std::size_t offset() const { return m_offset; }
    bool shortened() const { return m_shortened; }

    // Whether n more bytes are there; n is at most kLargestTake.
    bool has(std::size_t n) { return available(n) == n; }
    // How many of the next n bytes are there.
    std::size_t available(std::size_t n)
    {
        n = std::min(n, m_end - m_offset);
        if (m_source.memory() == nullptr && m_offset + n > m_windowBegin + m_window.size()) refill();
        return std::min(n, m_end - m_offset);
    }
    // The next n bytes, which available() has found there.
    std::span<const std::uint8_t> take(std::size_t n)
    {
        const std::uint8_t *p = m_source.memory() != nullptr ? m_source.memory() + m_offset
                                                             : m_window.data() + (m_offset - m_windowBegin);
        m_offset += n;
        return {p, n};
    }
    std::uint8_t u8() { return take(1)[0]; }
    void skip(std::size_t n) { m_offset += n; }

    // The longest code: an absolute RLE24 run of 255 pixels.
    static constexpr std::size_t kLargestTake = 255 * 3 + 1;

private:
    void refill()
    {
        constexpr std::size_t kWindowBytes = 64 * 1024;
        const std::size_t wanted = std::min(kWindowBytes, m_end - m_offset);
        m_window.resize(wanted);
        const std::size_t got = m_source.read(m_offset, m_window.data(), wanted);
        m_window.resize(got);
        m_windowBegin = m_offset;
        if (got < wanted) {
            m_end = m_offset + got;
            m_shortened = true;
        }
    }

    const Source &m_source;
    std::size_t m_offset;
    std::size_t m_end;
    std::size_t m_windowBegin = 0;
    std::vector<std::uint8_t> m_window;
    bool m_shortened = false;
};

// Where decoding of one RLE row starts: the row (in file order), the stream offset and the x reached there.
struct RleRowStart {
    std::uint32_t fileRow;
    std::uint32_t x;
    std::size_t offset;
};

// One code of an RLE8, RLE4 or RLE24 stream. Codes are byte pairs: a first byte n > 0 is an encoded run of n
// pixels of one value; a first byte 0 is an escape, whose second byte is 0 (end of line), 1 (end of
// bitmap), 2 (a delta move, two more bytes) or n >= 3 (an absolute run of n stored pixels).
struct RleCode {
    enum class Kind { Run, Absolute, EndOfLine, EndOfBitmap, Delta, StreamEnd };
    Kind kind = Kind::StreamEnd;
    std::uint32_t pixels = 0; // Run, Absolute: how many pixels it claims
    // Run: the second byte, an index (RLE8) or two (RLE4, high nibble first), or the colour, packed (RLE24).
    std::uint32_t value = 0;
    std::span<const std::uint8_t> stored; // Absolute: the pixel bytes the stream holds, without the padding
    std::uint8_t dx = 0, dy = 0;          // Delta: right by dx, down by dy
};

// Reads the codes of an RLE stream one after another. A stream that ends inside a code ends there
// (StreamEnd); an absolute run cut short by the end holds the bytes that are there.
class RleReader {
public:
    RleReader(const Source &source, std::size_t offset, Layout layout)
        : m_in(source, offset), m_layout(layout)
    {
    }

    std::size_t offset() const { return m_in.offset(); }
    bool shortened() const { return m_in.shortened(); }

    // Every code takes at least two bytes, so a pass over the stream ends within its length.
    RleCode next()
    {
        RleCode c;
        if (!m_in.has(2)) return c;
        const std::uint8_t count = m_in.u8();
        const std::uint8_t second = m_in.u8();
        if (count != 0) {
            c.kind = RleCode::Kind::Run;
            c.pixels = count;
            c.value = second;
            if (m_layout == Layout::Rle24) {
                // An RLE24 run's colour is three bytes: blue (the second byte), green and red.
                if (!m_in.has(2)) return {};
                const std::uint8_t green = m_in.u8();
                c.value = packed(second, green, m_in.u8());
            }
            return c;
        }
        switch (second) {
        case 0:
            c.kind = RleCode::Kind::EndOfLine;
            return c;
        case 1:
            c.kind = RleCode::Kind::EndOfBitmap;
            return c;
        case 2:
            if (!m_in.has(2)) return c;
            c.kind = RleCode::Kind::Delta;
            c.dx = m_in.u8();
            c.dy = m_in.u8();
            return c;
        default: {
            c.kind = RleCode::Kind::Absolute;
            c.pixels = second;
            const std::size_t bytes = m_layout == Layout::Rle8   ? second
                                      : m_layout == Layout::Rle4 ? (second + 1u) / 2
                                                                 : second * 3u;
            const std::size_t there = m_in.available(bytes + bytes % 2);
            c.stored = m_in.take(std::min(bytes, there));
            // Absolute runs end on a 16-bit boundary: an odd byte count is followed by one byte of padding.
            m_in.skip(there - c.stored.size());
            return c;
        }
        }
    }

private:
    StreamReader m_in;
    Layout m_layout;
};

struct InfoHeader {
    std::uint32_t size = 0;
    bool core = false;
    bool os2 = false; // OS/2 2.x: 16..64 bytes, none of the Windows sizes
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t clrUsed = 0;
    std::array<std::uint32_t, 3> masks{}; // red, green, blue, as the header holds them
    bool masksInHeader = false;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t csType = 0;      // V5 and longer only
    std::uint32_t profileData = 0; // from the start of the info header
    std::uint32_t profileSize = 0;
};

InfoHeader readInfoHeader(HeaderReader &in)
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
    if (h.core) {
        h.width = fields.u16();
        h.height = fields.u16();
        h.planes = fields.u16();
        h.bitCount = fields.u16();
        return h;
    }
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
    return h;
}

} // namespace

struct Bitmap::Decoder {
    explicit Decoder(Source from) : source(std::move(from)) {}

    Source source;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bitCount = 0;
    InfoHeader header; // as read; the resolution and the profile are looked at only when asked for
    bool topDown = false;
    Layout layout = Layout::Empty;
    std::size_t pixelsBegin = 0;              // at most source.size()
    std::size_t stride = 0;                   // bytes per stored row, a multiple of 4
    std::array<std::uint32_t, 256> palette{}; // packed; entries the file lacks stay black
    std::uint32_t indexMask = 0;
    Channel red, green, blue;
    std::vector<std::uint32_t> colourOf16; // every 16-bit pixel value, packed
    bool byteChannels = false;             // 32-bit fields that are whole bytes
    // Filled on demand, so that a bitmap whose encoding is refused costs nothing for its pixels.
    mutable bool rleScanned = false;
    mutable std::vector<RleRowStart> rleRows; // ascending fileRow
    mutable bool complete = true;             // the file holds every pixel it claims
    // A block of stored rows read from a file: rows blockFirst.. of which blockBytes bytes are there.
    mutable std::vector<std::uint8_t> block;
    mutable std::size_t blockFirst = 0;
    mutable std::size_t blockRows = 0;
    mutable std::size_t blockBytes = 0;
    mutable std::vector<std::uint8_t> profileBytes; // read when asked for

    bool isRle() const { return layout == Layout::Rle8 || layout == Layout::Rle4 || layout == Layout::Rle24; }
    void parse();
    void readPalette(HeaderReader &in, const InfoHeader &h, std::uint32_t offBits);
    void setMasks(std::uint32_t r, std::uint32_t g, std::uint32_t b);
    void scanRle() const;

    std::span<const std::uint8_t> storedRow(std::uint32_t fileRow) const;
    void readBlock(std::uint32_t fileRow) const;
    std::size_t convertRow(std::span<const std::uint8_t> row, std::uint8_t *out) const;
    void decodeRleRow(std::uint32_t fileRow, std::uint8_t *out) const;
};

void Bitmap::Decoder::parse()
{
    // A file of zero bytes is an empty picture, not a failure.
    if (source.size() == 0) return;
    HeaderReader in(source);
    // The whole file header is there before any of its fields counts: a file of 1 to 13 bytes is a read
    // error.
    const auto fileHeaderBytes = in.take(kFileHeaderSize);
    std::array<std::uint8_t, kFileHeaderSize> fileHeaderCopy{};
    std::copy(fileHeaderBytes.begin(), fileHeaderBytes.end(), fileHeaderCopy.begin());
    ByteReader fileHeader(fileHeaderCopy);
    const auto magic = fileHeader.take(2);
    if (magic[0] != 'B' || magic[1] != 'M') throw EInvalidGraphic(Reason::NotABitmapFile);
    fileHeader.skip(8); // the file size and two reserved fields, which readers ignore
    const std::uint32_t offBits = fileHeader.u32();

    const InfoHeader h = readInfoHeader(in);
    if (h.planes != 1) throw EInvalidGraphic(Reason::Planes);
    if (h.width < 0) throw EInvalidGraphic(Reason::NegativeWidth);
    // A negative height marks a top-down bitmap; INT32_MIN has no positive twin.
    if (h.height == std::numeric_limits<std::int32_t>::min())
        throw EInvalidGraphic(Reason::HeightWithoutTwin);
    width = h.width;
    topDown = h.height < 0;
    height = topDown ? -h.height : h.height;
    bitCount = h.bitCount;
    header = h;

    const auto depthIsOneOf = [&](std::initializer_list<std::uint16_t> depths) {
        return std::find(depths.begin(), depths.end(), bitCount) != depths.end();
    };
    bool fields = false;
    switch (h.compression) {
    case kBiRgb:
        if (!depthIsOneOf({1, 2, 4, 8, 16, 24, 32})) throw EInvalidGraphic(Reason::Depth);
        layout = bitCount <= 8    ? Layout::Indexed
                 : bitCount == 24 ? Layout::Bgr24
                 : bitCount == 32 ? Layout::Bgrx32
                                  : Layout::Fields;
        break;
    case kBiRle8:
    case kBiRle4:
        // The format has no top-down RLE; lenient, such a file is read with its rows going down, like any
        // other top-down bitmap, since nothing in the codes depends on the direction.
        if (bitCount != (h.compression == kBiRle8 ? 8 : 4)) throw EInvalidGraphic(Reason::RleDepth);
        layout = h.compression == kBiRle8 ? Layout::Rle8 : Layout::Rle4;
        break;
    case kBiBitfields:
    case kBiAlphaBitfields:
        // In an OS/2 2.x header 3 is Huffman 1D, a fax coding that no Windows program writes; 6 is not
        // defined there at all.
        if (h.os2)
            throw EInvalidGraphic(h.compression == kBiBitfields ? Reason::Huffman1D
                                                                : Reason::UnknownCompression);
        if (!depthIsOneOf({16, 32})) throw EInvalidGraphic(Reason::BitfieldsDepth);
        layout = Layout::Fields;
        fields = true;
        break;
    case kBiJpegOrRle24:
        // BI_JPEG holds a whole JPEG file, not pixels; only OS/2 2.x means RLE24 by it.
        if (!h.os2) throw EInvalidGraphic(Reason::EmbeddedJpeg);
        if (bitCount != 24) throw EInvalidGraphic(Reason::Rle24Depth);
        layout = Layout::Rle24;
        break;
    case kBiPng:
        throw EInvalidGraphic(Reason::EmbeddedPng);
    default:
        throw EInvalidGraphic(Reason::UnknownCompression);
    }

    if (fields) {
        std::array<std::uint32_t, 3> masks = h.masks;
        if (!h.masksInHeader) {
            // BITMAPINFOHEADER keeps the masks behind itself: three, or four with alpha.
            masks = {in.u32(), in.u32(), in.u32()};
            if (h.compression == kBiAlphaBitfields) in.skip(4);
        }
        setMasks(masks[0], masks[1], masks[2]);
    } else if (layout == Layout::Fields) {
        setMasks(0x7C00, 0x03E0, 0x001F); // 16-bit BI_RGB is 5-5-5, the top bit unused
    }

    if (bitCount <= 8) {
        readPalette(in, h, offBits);
    } else {
        // A table beside true-colour pixels is only a display hint: skipped, never read. bfOffBits says
        // where the pixels begin; when it points into the headers (0 from careless writers), they follow the
        // headers and that table.
        const std::uint64_t table = h.core ? 0 : std::uint64_t{h.clrUsed} * 4;
        const std::uint64_t begin = offBits >= in.offset() ? offBits : in.offset() + table;
        pixelsBegin = static_cast<std::size_t>(std::min<std::uint64_t>(begin, source.size()));
    }

    // Rows hold a whole number of 32-bit words. At most 2^31 * 32 bits, so no overflow in 64 bits.
    stride =
        static_cast<std::size_t>((std::uint64_t{static_cast<std::uint32_t>(width)} * bitCount + 31) / 32 * 4);
    if (width == 0 || height == 0) return;
    if (isRle()) return; // scanned when its rows or its completeness are first asked for
    // The last row may lack its padding: some writers leave it out.
    const std::uint64_t lastRow = (std::uint64_t{static_cast<std::uint32_t>(width)} * bitCount + 7) / 8;
    const std::uint64_t available = source.size() - pixelsBegin;
    const auto rowsBefore = static_cast<std::uint64_t>(height) - 1;
    complete = rowsBefore <= available / stride && available - rowsBefore * stride >= lastRow;
}

void Bitmap::Decoder::readPalette(HeaderReader &in, const InfoHeader &h, std::uint32_t offBits)
{
    const std::uint32_t full = 1u << bitCount;
    indexMask = full - 1;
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
        palette[i] = packed(table[i * entrySize], table[i * entrySize + 1], table[i * entrySize + 2]);
    // When bfOffBits points into the headers (0 from careless writers), the pixels follow the whole
    // declared table, which may be longer than the part that was read.
    const std::uint64_t declaredEnd = tableBegin + std::uint64_t{declared} * entrySize;
    const std::uint64_t begin = offBits >= tableBegin ? offBits : declaredEnd;
    pixelsBegin = static_cast<std::size_t>(std::min<std::uint64_t>(begin, source.size()));
}

void Bitmap::Decoder::setMasks(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    // No picture can be made of a channel without bits, of bits that two channels share, of a mask with
    // holes (its channel has no defined value) or of bits the pixel does not have.
    const std::uint32_t pixelBits = bitCount == 16 ? 0xFFFFu : 0xFFFFFFFFu;
    for (const std::uint32_t m : {r, g, b}) {
        if (m == 0) throw EInvalidGraphic(Reason::EmptyMask);
        if (!isContiguous(m)) throw EInvalidGraphic(Reason::MaskWithGap);
        if ((m & ~pixelBits) != 0) throw EInvalidGraphic(Reason::MaskBeyondPixel);
    }
    if ((r & g) != 0 || (r & b) != 0 || (g & b) != 0) throw EInvalidGraphic(Reason::OverlappingMasks);
    red = Channel(r);
    green = Channel(g);
    blue = Channel(b);
    byteChannels = true;
    for (const Channel *c : {&red, &green, &blue})
        byteChannels = byteChannels && c->max() == 0xFF && c->shift() % 8 == 0;
    if (bitCount == 16) {
        colourOf16.resize(0x10000);
        for (std::uint32_t v = 0; v < 0x10000; ++v)
            colourOf16[v] = packed(blue(v), green(v), red(v));
    }
}

// One pass over the stream that notes where each row it reaches begins, so that a row decodes on its own
// and memory stays proportional to the rows, never to the pixels. Rows the stream never reaches stay black.
void Bitmap::Decoder::scanRle() const
{
    if (rleScanned) return;
    rleScanned = true;
    if (width == 0 || height == 0) return;
    RleReader in(source, pixelsBegin, layout);
    std::uint64_t row = 0;
    std::uint64_t x = 0;
    const auto rows = static_cast<std::uint64_t>(height);
    const auto w = static_cast<std::uint64_t>(width);
    rleRows.push_back({0, 0, in.offset()});
    // Only an end-of-bitmap code or the last row's end proves that the stream was not cut off.
    complete = false;
    const auto reachedTheEnd = [this] { complete = true; };
    for (;;) {
        const RleCode c = in.next();
        switch (c.kind) {
        case RleCode::Kind::Run:
        case RleCode::Kind::Absolute:
            x = std::min<std::uint64_t>(x + c.pixels, w);
            break;
        case RleCode::Kind::EndOfLine:
            ++row;
            x = 0;
            if (row >= rows) return reachedTheEnd();
            rleRows.push_back({static_cast<std::uint32_t>(row), 0, in.offset()});
            break;
        case RleCode::Kind::Delta:
            x = std::min<std::uint64_t>(x + c.dx, w);
            if (c.dy != 0) {
                row += c.dy;
                if (row >= rows) return reachedTheEnd();
                rleRows.push_back(
                    {static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(x), in.offset()});
            }
            break;
        case RleCode::Kind::EndOfBitmap:
            return reachedTheEnd();
        case RleCode::Kind::StreamEnd:
            return;
        }
    }
}

void Bitmap::Decoder::decodeRleRow(std::uint32_t fileRow, std::uint8_t *out) const
{
    const auto it = std::lower_bound(rleRows.begin(), rleRows.end(), fileRow,
                                     [](const RleRowStart &s, std::uint32_t r) { return s.fileRow < r; });
    if (it == rleRows.end() || it->fileRow != fileRow) return;
    RleReader in(source, it->offset, layout);
    // A file that shrinks after the scan ends early all the same.
    struct NoteShortened {
        const RleReader &in;
        bool &complete;
        ~NoteShortened()
        {
            if (in.shortened()) complete = false;
        }
    } note{in, complete};
    const auto w = static_cast<std::size_t>(width);
    std::size_t x = it->x;
    // Every write below stays inside the row: pixels past its end are dropped, the row does not wrap.
    const auto put = [&](std::uint32_t colour) { putPixel(out, x++, w, colour); };
    const auto room = [&] { return w > x ? w - x : 0; };

    for (;;) {
        const RleCode c = in.next();
        switch (c.kind) {
        case RleCode::Kind::Run: {
            const std::size_t n = std::min<std::size_t>(c.pixels, room());
            if (layout == Layout::Rle4) {
                // An encoded RLE4 run alternates the byte's two pixels, high nibble first.
                const std::uint32_t pair[2] = {palette[c.value >> 4], palette[c.value & 0x0F]};
                for (std::size_t k = 0; k < n; ++k)
                    put(pair[k % 2]);
            } else {
                const std::uint32_t colour = layout == Layout::Rle8 ? palette[c.value] : c.value;
                for (std::size_t k = 0; k < n; ++k)
                    put(colour);
            }
            x = std::min<std::size_t>(x + (c.pixels - n), w);
            break;
        }
        case RleCode::Kind::Absolute: {
            const std::uint8_t *p = c.stored.data();
            const std::size_t available = layout == Layout::Rle8   ? c.stored.size()
                                          : layout == Layout::Rle4 ? c.stored.size() * 2
                                                                   : c.stored.size() / 3;
            const std::size_t n = std::min<std::size_t>({c.pixels, available, room()});
            for (std::size_t k = 0; k < n; ++k) {
                if (layout == Layout::Rle8)
                    put(palette[p[k]]);
                else if (layout == Layout::Rle4)
                    put(palette[k % 2 == 0 ? p[k / 2] >> 4 : p[k / 2] & 0x0F]);
                else
                    put(packed(p[k * 3], p[k * 3 + 1], p[k * 3 + 2]));
            }
            x = std::min<std::size_t>(x + (c.pixels - n), w);
            break;
        }
        case RleCode::Kind::Delta:
            // A move down ends this row; the scan noted where the row it moves to begins.
            if (c.dy != 0) return;
            x = std::min<std::size_t>(x + c.dx, w);
            break;
        case RleCode::Kind::EndOfLine:
        case RleCode::Kind::EndOfBitmap:
        case RleCode::Kind::StreamEnd:
            return;
        }
    }
}

std::span<const std::uint8_t> Bitmap::Decoder::storedRow(std::uint32_t fileRow) const
{
    // Rows that the file does not hold, wholly or in part, are simply shorter; nothing is allocated for them.
    if (const std::uint8_t *bytes = source.memory()) {
        const std::size_t available = source.size() - pixelsBegin;
        const std::size_t whole = available / stride;
        const std::uint8_t *first = bytes + pixelsBegin;
        if (fileRow < whole) return {first + fileRow * stride, stride};
        if (fileRow == whole) return {first + fileRow * stride, available % stride};
        return {};
    }
    if (fileRow < blockFirst || fileRow >= blockFirst + blockRows) readBlock(fileRow);
    const std::size_t at = (fileRow - blockFirst) * stride;
    if (at >= blockBytes) return {};
    return {block.data() + at, std::min(stride, blockBytes - at)};
}

// Reads the block of rows that holds `fileRow`, in the direction the rows are asked for: a bottom-up file
// from its end towards its start. The block is bounded, whatever the picture's size.
void Bitmap::Decoder::readBlock(std::uint32_t fileRow) const
{
    constexpr std::size_t kBlockBytes = 1024 * 1024;
    const std::size_t rows =
        std::clamp<std::size_t>(kBlockBytes / stride, 1, static_cast<std::size_t>(height));
    if (topDown) {
        blockFirst = fileRow;
    } else {
        blockFirst = fileRow + 1 >= rows ? fileRow + 1 - rows : 0;
    }
    blockRows = std::min(rows, static_cast<std::size_t>(height) - blockFirst);
    if (block.size() < blockRows * stride) block.resize(blockRows * stride);
    const std::size_t offset = pixelsBegin + blockFirst * stride;
    const std::size_t wanted =
        offset < source.size() ? std::min(blockRows * stride, source.size() - offset) : 0;
    blockBytes = source.read(offset, block.data(), wanted);
    // Fewer bytes than the size at opening promised: the file shrank while it was read.
    if (blockBytes < wanted) complete = false;
}

// Converts the pixels that the stored row holds; returns how many.
std::size_t Bitmap::Decoder::convertRow(std::span<const std::uint8_t> row, std::uint8_t *out) const
{
    const auto w = static_cast<std::size_t>(width);
    if (row.empty()) return 0;
    const std::uint8_t *in = row.data();
    switch (layout) {
    case Layout::Bgr24: {
        const std::size_t n = std::min(w, row.size() / 3);
        std::memcpy(out, in, n * 3);
        return n;
    }
    case Layout::Bgrx32: {
        const std::size_t n = std::min(w, row.size() / 4);
        for (std::size_t x = 0; x < n; ++x)
            putPixel(out, x, w, loadLe32(in + x * 4) & 0xFFFFFF);
        return n;
    }
    case Layout::Indexed: {
        const std::size_t n = std::min(w, row.size() * 8 / bitCount);
        const std::uint32_t *colours = palette.data();
        if (bitCount == 8) {
            for (std::size_t x = 0; x < n; ++x)
                putPixel(out, x, w, colours[in[x]]);
            return n;
        }
        if (bitCount == 4)
            unpackIndices<4>(in, n, w, colours, out);
        else if (bitCount == 2)
            unpackIndices<2>(in, n, w, colours, out);
        else
            unpackIndices<1>(in, n, w, colours, out);
        return n;
    }
    case Layout::Fields: {
        if (bitCount == 16) {
            const std::size_t n = std::min(w, row.size() / 2);
            const std::uint32_t *colours = colourOf16.data();
            for (std::size_t x = 0; x < n; ++x)
                putPixel(out, x, w, colours[loadLe16(in + x * 2)]);
            return n;
        }
        const std::size_t n = std::min(w, row.size() / 4);
        if (byteChannels) {
            // Whole bytes need no scaling and no shifting, only their place in the pixel.
            const std::size_t r = red.shift() / 8, g = green.shift() / 8, b = blue.shift() / 8;
            for (std::size_t x = 0; x < n; ++x) {
                const std::uint8_t *p = in + x * 4;
                putPixel(out, x, w, packed(p[b], p[g], p[r]));
            }
            return n;
        }
        const Channel::View r = red.view(), g = green.view(), b = blue.view();
        for (std::size_t x = 0; x < n; ++x) {
            const std::uint32_t v = loadLe32(in + x * 4);
            putPixel(out, x, w, packed(b(v), g(v), r(v)));
        }
        return n;
    }
    case Layout::Empty:
    case Layout::Rle8:
    case Layout::Rle4:
    case Layout::Rle24:
        break;
    }
    return 0;
}

Bitmap::Bitmap(std::unique_ptr<Decoder> decoder) : m_decoder(std::move(decoder)) {}
Bitmap::Bitmap(Bitmap &&) noexcept = default;
Bitmap &Bitmap::operator=(Bitmap &&) noexcept = default;
Bitmap::~Bitmap() = default;

Bitmap Bitmap::load(const std::string &path)
{
    OpenedFile file = openRegularFile(path);
    return fromFile(std::move(file.fd), static_cast<std::size_t>(file.identity.size));
}

Bitmap Bitmap::fromFile(UniqueFd fd, std::size_t size)
try {
    auto decoder = std::make_unique<Decoder>(Source(std::move(fd), size));
    decoder->parse();
    return Bitmap(std::move(decoder));
} catch (const std::bad_alloc &) {
    throw EOutOfMemory();
}

Bitmap Bitmap::fromBytes(std::vector<std::uint8_t> bytes)
try {
    auto decoder = std::make_unique<Decoder>(Source(std::move(bytes)));
    decoder->parse();
    return Bitmap(std::move(decoder));
} catch (const std::bad_alloc &) {
    throw EOutOfMemory();
}

std::int32_t Bitmap::width() const
{
    return m_decoder->width;
}

std::int32_t Bitmap::height() const
{
    return m_decoder->height;
}

std::uint16_t Bitmap::bitsPerPixel() const
{
    return m_decoder->bitCount;
}

bool Bitmap::pixelDataComplete() const
{
    if (m_decoder->isRle()) m_decoder->scanRle();
    return m_decoder->complete;
}

std::int32_t Bitmap::xPixelsPerMetre() const
{
    return m_decoder->header.xPelsPerMeter;
}

std::int32_t Bitmap::yPixelsPerMetre() const
{
    return m_decoder->header.yPelsPerMeter;
}

BitmapProfile Bitmap::colourProfile() const
{
    const Decoder &d = *m_decoder;
    const InfoHeader &h = d.header;
    const std::size_t fileSize = d.source.size();
    BitmapProfile profile;
    if (h.csType != kProfileEmbedded && h.csType != kProfileLinked) return profile;
    const bool embedded = h.csType == kProfileEmbedded;
    const char *const what =
        embedded ? "the embedded colour profile" : "the name of the linked colour profile";

    // bV5ProfileData counts from the start of the info header. In 64 bits neither sum can overflow.
    const std::uint64_t begin = std::uint64_t{kFileHeaderSize} + h.profileData;
    const std::uint64_t end = begin + h.profileSize;
    const auto refuse = [&](std::string problem) {
        profile.kind = BitmapProfile::Kind::Refused;
        profile.problem = what + std::move(problem);
        return profile;
    };
    if (h.profileSize == 0) return refuse(" is empty");
    const std::string where = " (" + std::to_string(h.profileSize) + " bytes at offset " +
                              std::to_string(h.profileData) + " from the info header)";
    if (end > fileSize)
        return refuse(where + " lies outside the file of " + std::to_string(fileSize) + " bytes");
    // Lenient: a profile may overlap the colour table or the pixels (nothing forbids it), never the headers.
    if (begin < kFileHeaderSize + std::uint64_t{h.size}) return refuse(where + " lies inside the headers");

    profile.size = h.profileSize;
    std::span<const std::uint8_t> stored;
    if (const std::uint8_t *bytes = d.source.memory()) {
        stored = {bytes + begin, h.profileSize};
    } else if (h.profileSize <= kMaxIccProfileBytes || !embedded) {
        // A profile too large for any JPEG is never read; its size is enough to say so. Of a linked one only
        // what a file name can be is read. A file that has shrunk since it was opened holds only part of
        // the profile, which is no profile.
        constexpr std::size_t kLongestName = 64 * 1024;
        const std::size_t wanted =
            embedded ? h.profileSize : std::min<std::size_t>(h.profileSize, kLongestName);
        if (d.profileBytes.size() != wanted) {
            d.profileBytes.resize(wanted);
            if (d.source.read(begin, d.profileBytes.data(), wanted) != wanted) {
                d.profileBytes.clear();
                return refuse(where + " lies outside the file, which has shrunk since it was opened");
            }
        }
        stored = d.profileBytes;
    }
    if (embedded) {
        profile.kind = BitmapProfile::Kind::Embedded;
        profile.bytes = stored;
        return profile;
    }
    const auto nameEnd = std::find(stored.begin(), stored.end(), std::uint8_t{0});
    if (nameEnd == stored.begin()) return refuse(" is empty");
    profile.kind = BitmapProfile::Kind::Linked;
    profile.linkedName.assign(stored.begin(), nameEnd);
    return profile;
}

const std::uint8_t *Bitmap::rowBgr(std::int32_t y, std::uint8_t *scratch) const
{
    const Decoder &d = *m_decoder;
    // A row outside the picture is a read past its pixels, as a read past the end of the file's headers is.
    if (y < 0 || y >= d.height) throw EReadError();
    const std::size_t rowBytes = static_cast<std::size_t>(d.width) * 3;
    if (rowBytes == 0) return scratch;
    const auto fileRow = static_cast<std::uint32_t>(d.topDown ? y : d.height - 1 - y);
    std::size_t done = 0;
    if (d.isRle()) {
        std::memset(scratch, 0, rowBytes);
        d.scanRle();
        d.decodeRleRow(fileRow, scratch);
        return scratch;
    }
    const std::span<const std::uint8_t> row = d.storedRow(fileRow);
    if (d.layout == Layout::Bgr24 && row.size() >= rowBytes) return row.data();
    done = d.convertRow(row, scratch);
    // Pixels that the file ends before are black.
    std::memset(scratch + done * 3, 0, rowBytes - done * 3);
    return scratch;
}
