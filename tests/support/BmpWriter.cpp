// Writes bitmap files of any variant from a known picture.
#include "tests/support/BmpWriter.h"

#include "tests/support/TempDir.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

Picture::Picture(std::int32_t w, std::int32_t h)
    : width(w), height(h), bgr(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3)
{
}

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

void Picture::set(std::int32_t x, std::int32_t y, std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    std::uint8_t *p = pixel(x, y);
    p[0] = b;
    p[1] = g;
    p[2] = r;
}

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

std::vector<Bgr> distinctColours(std::size_t n)
{
    std::vector<Bgr> colours;
    for (std::size_t i = 0; i < n; ++i)
        colours.push_back({static_cast<std::uint8_t>(i * 97 + 3), static_cast<std::uint8_t>(i * 59 + 200),
                           static_cast<std::uint8_t>(255 - i)});
    return colours;
}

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

struct Channel {
    std::uint32_t shift = 0;
    std::uint64_t max = 0;
};

Channel channelOf(std::uint32_t mask)
{
    if (mask == 0) return {};
    const auto shift = static_cast<std::uint32_t>(std::countr_zero(mask));
    return {shift, static_cast<std::uint64_t>(mask) >> shift};
}

std::uint64_t encodeChannel(std::uint8_t value, const Channel &c)
{
    return (value * c.max * 2 + 255) / 510;
}

std::uint8_t decodeChannel(std::uint64_t k, const Channel &c)
{
    if (c.max == 0) return 0;
    return static_cast<std::uint8_t>((k * 255 * 2 + c.max) / (2 * c.max));
}

class Out {
public:
    std::vector<std::uint8_t> bytes;
    void u8(std::uint32_t v) { bytes.push_back(static_cast<std::uint8_t>(v)); }
    void u16(std::uint32_t v)
    {
        u8(v & 0xFF);
        u8(v >> 8 & 0xFF);
    }
    void u32(std::uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void pad4(std::size_t from)
    {
        while ((bytes.size() - from) % 4 != 0)
            u8(0);
    }
};

bool isWindowsHeader(std::uint32_t size)
{
    return size == kInfoHeader || size == kV2Header || size == kV3Header || size > kOs2FullHeader;
}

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

std::vector<std::uint8_t> indicesOfRow(const Picture &picture, std::int32_t y,
                                       const std::vector<Bgr> &palette)
{
    std::vector<std::uint8_t> indices;
    for (std::int32_t x = 0; x < picture.width; ++x) {
        const std::uint8_t *p = picture.pixel(x, y);
        const auto it = std::find(palette.begin(), palette.end(), Bgr{p[0], p[1], p[2]});
        if (it == palette.end()) throw std::invalid_argument("BmpWriter: a pixel is not in the palette");
        indices.push_back(static_cast<std::uint8_t>(it - palette.begin()));
    }
    return indices;
}

bool isBlack(const Picture &picture, std::int32_t x, std::int32_t y)
{
    const std::uint8_t *p = picture.pixel(x, y);
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

enum class RleKind { Rle8, Rle4, Rle24 };

// The values a row is coded from: palette indices (RLE8, RLE4) or colours as blue | green << 8 | red << 16
// (RLE24).
std::vector<std::uint32_t> rleValuesOfRow(const Picture &picture, std::int32_t y,
                                          const std::vector<Bgr> &palette, RleKind kind)
{
    std::vector<std::uint32_t> values;
    if (kind != RleKind::Rle24) {
        for (const std::uint8_t i : indicesOfRow(picture, y, palette))
            values.push_back(i);
        return values;
    }
    for (std::int32_t x = 0; x < picture.width; ++x) {
        const std::uint8_t *p = picture.pixel(x, y);
        values.push_back(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16);
    }
    return values;
}

// Encodes pixels [from, to) of one row of values.
void encodeRleSegment(Out &out, const std::vector<std::uint32_t> &values, std::size_t from, std::size_t to,
                      RleKind kind, RleStyle style)
{
    const bool rle4 = kind == RleKind::Rle4;
    // Length of the encoded run that starts at i: equal values (RLE8, RLE24), or two alternating values
    // (RLE4).
    const auto runAt = [&](std::size_t i) {
        std::size_t n = 1;
        const std::uint32_t a = values[i];
        const std::uint32_t b = (rle4 && i + 1 < to) ? values[i + 1] : a;
        while (i + n < to && n < 255 && values[i + n] == ((n % 2 == 0) ? a : b))
            ++n;
        return n;
    };
    const auto colour = [&](std::uint32_t value) {
        out.u8(value & 0xFF), out.u8(value >> 8 & 0xFF), out.u8(value >> 16);
    };
    const auto emitRun = [&](std::size_t i, std::size_t n) {
        out.u8(static_cast<std::uint32_t>(n));
        if (kind == RleKind::Rle24)
            colour(values[i]);
        else if (rle4)
            out.u8(values[i] << 4 | (n > 1 ? values[i + 1] : values[i]));
        else
            out.u8(values[i]);
    };
    std::size_t i = from;
    while (i < to) {
        const std::size_t run = runAt(i);
        if (style == RleStyle::Runs || run >= 3) {
            emitRun(i, run);
            i += run;
            continue;
        }
        std::size_t end = i;
        while (end < to && end - i < 255 && runAt(end) < 3)
            ++end;
        const std::size_t n = end - i;
        if (n < 3) {
            emitRun(i, run);
            i += run;
            continue;
        }
        out.u8(0);
        out.u8(static_cast<std::uint32_t>(n));
        const std::size_t begin = out.bytes.size();
        for (std::size_t k = 0; k < n; ++k) {
            if (kind == RleKind::Rle24)
                colour(values[i + k]);
            else if (!rle4)
                out.u8(values[i + k]);
            else if (k % 2 == 0)
                out.u8(values[i + k] << 4 | (k + 1 < n ? values[i + k + 1] : 0));
        }
        // Absolute runs end on a 16-bit boundary (an odd RLE24 run of 3 pixels takes 9 bytes and a pad).
        if ((out.bytes.size() - begin) % 2 != 0) out.u8(0);
        i = end;
    }
}

std::vector<std::uint8_t> encodeRle(const Picture &picture, const BmpOptions &options,
                                    const std::vector<Bgr> &palette)
{
    const RleKind kind = options.compression == Compression::Rle8   ? RleKind::Rle8
                         : options.compression == Compression::Rle4 ? RleKind::Rle4
                                                                    : RleKind::Rle24;
    Out out;
    std::int64_t cx = 0, cy = 0; // the decoder's cursor, y counted in file order
    const auto moveTo = [&](std::int64_t x, std::int64_t y) {
        while (cy != y || cx != x) {
            if (cy < y && x >= cx) {
                const auto dx = std::min<std::int64_t>(255, x - cx), dy = std::min<std::int64_t>(255, y - cy);
                out.u8(0), out.u8(2), out.u8(static_cast<std::uint32_t>(dx)),
                    out.u8(static_cast<std::uint32_t>(dy));
                cx += dx, cy += dy;
            } else if (cy < y) {
                out.u8(0), out.u8(0);
                cx = 0, ++cy;
            } else {
                const auto dx = std::min<std::int64_t>(255, x - cx);
                out.u8(0), out.u8(2), out.u8(static_cast<std::uint32_t>(dx)), out.u8(0);
                cx += dx;
            }
        }
    };
    for (std::int32_t fileRow = 0; fileRow < picture.height; ++fileRow) {
        const std::int32_t y = options.topDown ? fileRow : picture.height - 1 - fileRow;
        const std::vector<std::uint32_t> values = rleValuesOfRow(picture, y, palette, kind);
        const auto w = static_cast<std::size_t>(picture.width);
        if (!options.deltaForBlack) {
            encodeRleSegment(out, values, 0, w, kind, options.rleStyle);
            if (fileRow + 1 < picture.height || options.endOfLineBeforeEnd) out.u8(0), out.u8(0);
            continue;
        }
        std::size_t x = 0;
        while (x < w) {
            if (isBlack(picture, static_cast<std::int32_t>(x), y)) {
                ++x;
                continue;
            }
            std::size_t end = x;
            while (end < w && !isBlack(picture, static_cast<std::int32_t>(end), y))
                ++end;
            moveTo(static_cast<std::int64_t>(x), fileRow);
            encodeRleSegment(out, values, x, end, kind, options.rleStyle);
            cx = static_cast<std::int64_t>(end);
            x = end;
        }
    }
    if (options.endOfBitmap) out.u8(0), out.u8(1);
    return out.bytes;
}

std::vector<std::uint8_t> encodeRows(const Picture &picture, const BmpOptions &options,
                                     const std::vector<Bgr> &palette)
{
    const std::uint16_t bpp = options.bitsPerPixel;
    // BI_RGB keeps its fixed layouts whatever masks a long header holds.
    const bool withFields =
        options.compression == Compression::Bitfields || options.compression == Compression::AlphaBitfields;
    Masks masks = withFields ? options.masks : Masks{};
    const bool fieldsGiven = masks.red != 0 || masks.green != 0 || masks.blue != 0;
    if (bpp == 16 && !fieldsGiven) masks = masks555();
    if (bpp == 32 && !fieldsGiven) masks = {0xFF0000, 0xFF00, 0xFF, 0};
    const Channel r = channelOf(masks.red), g = channelOf(masks.green), b = channelOf(masks.blue),
                  a = channelOf(masks.alpha);
    // Bits that no mask claims are set, so a reader that forgets to mask shows it.
    const std::uint32_t used = masks.red | masks.green | masks.blue | masks.alpha;

    Out out;
    for (std::int32_t fileRow = 0; fileRow < picture.height; ++fileRow) {
        const std::int32_t y = options.topDown ? fileRow : picture.height - 1 - fileRow;
        const std::size_t rowBegin = out.bytes.size();
        if (bpp <= 8) {
            const std::vector<std::uint8_t> idx = indicesOfRow(picture, y, palette);
            std::uint32_t acc = 0;
            int filled = 0;
            for (const std::uint8_t i : idx) {
                acc = acc << bpp | i;
                filled += bpp;
                if (filled == 8) {
                    out.u8(acc);
                    acc = 0;
                    filled = 0;
                }
            }
            if (filled > 0) out.u8(acc << (8 - filled));
        } else {
            for (std::int32_t x = 0; x < picture.width; ++x) {
                const std::uint8_t *p = picture.pixel(x, y);
                if (bpp == 24) {
                    out.u8(p[0]), out.u8(p[1]), out.u8(p[2]);
                    continue;
                }
                std::uint64_t v = encodeChannel(p[2], r) << r.shift | encodeChannel(p[1], g) << g.shift |
                                  encodeChannel(p[0], b) << b.shift | (a.max << a.shift);
                v |= ~static_cast<std::uint64_t>(used) & (bpp == 16 ? 0xFFFFu : 0xFFFFFFFFu);
                if (bpp == 16)
                    out.u16(static_cast<std::uint32_t>(v));
                else
                    out.u32(static_cast<std::uint32_t>(v));
            }
        }
        out.pad4(rowBegin);
    }
    return out.bytes;
}

} // namespace

Masks masks555()
{
    return {0x7C00, 0x03E0, 0x001F, 0};
}

Picture snappedToMasks(const Picture &picture, const Masks &masks)
{
    const Channel r = channelOf(masks.red), g = channelOf(masks.green), b = channelOf(masks.blue);
    Picture snapped = picture;
    for (std::size_t i = 0; i + 2 < snapped.bgr.size(); i += 3) {
        snapped.bgr[i] = decodeChannel(encodeChannel(snapped.bgr[i], b), b);
        snapped.bgr[i + 1] = decodeChannel(encodeChannel(snapped.bgr[i + 1], g), g);
        snapped.bgr[i + 2] = decodeChannel(encodeChannel(snapped.bgr[i + 2], r), r);
    }
    return snapped;
}

BmpFile buildBmp(const Picture &picture, const BmpOptions &options)
{
    const std::uint32_t headerSize = options.headerSize;
    const std::uint16_t bpp = options.bitsPerPixel;
    const bool core = headerSize == kCoreHeader;
    const bool indexed = bpp <= 8;
    // Compression 4 is RLE24 only in an OS/2 2.x header; in a Windows one (BI_JPEG) the rows stay as they
    // are.
    const bool rle24 = options.compression == Compression::Rle24 && !core && !isWindowsHeader(headerSize);
    const bool rle =
        options.compression == Compression::Rle8 || options.compression == Compression::Rle4 || rle24;

    std::vector<Bgr> palette;
    if (indexed) {
        palette = paletteFor(picture, options);
        if (palette.size() > (std::size_t{1} << bpp))
            throw std::invalid_argument("BmpWriter: more colours than the depth holds");
    }
    const std::uint32_t fullTable = indexed ? 1u << bpp : 0u;
    const std::uint32_t written = options.paletteEntriesWritten.value_or(
        core && indexed ? fullTable : static_cast<std::uint32_t>(palette.size()));
    const std::uint32_t clrUsed = options.clrUsed.value_or(written == fullTable ? 0 : written);

    std::vector<std::uint8_t> pixels;
    if (options.pixelData)
        pixels = *options.pixelData;
    else if (rle)
        pixels = encodeRle(picture, options, palette);
    else
        pixels = encodeRows(picture, options, palette);

    const bool masksInHeader = isWindowsHeader(headerSize) && headerSize >= kV2Header;
    std::uint32_t separateMasks = 0;
    if (!core && !masksInHeader) {
        if (options.compression == Compression::Bitfields)
            separateMasks = 12;
        else if (options.compression == Compression::AlphaBitfields)
            separateMasks = 16;
    }
    const std::uint32_t entrySize = core ? 3 : 4;

    BmpFile file;
    file.masksBegin = kFileHeaderSize + headerSize;
    file.paletteBegin = file.masksBegin + separateMasks;
    file.pixelsBegin = file.paletteBegin + std::size_t{written} * entrySize + options.gapBeforePixels;
    file.profileBegin = file.pixelsBegin + pixels.size();

    Out out;
    out.u8(static_cast<std::uint8_t>(options.magic[0]));
    out.u8(static_cast<std::uint8_t>(options.magic[1]));
    out.u32(static_cast<std::uint32_t>(file.profileBegin + options.profile.size()));
    out.u32(0);
    out.u32(options.offBits.value_or(static_cast<std::uint32_t>(file.pixelsBegin)));

    const auto height = static_cast<std::uint32_t>(options.topDown ? -picture.height : picture.height);
    if (core) {
        out.u32(headerSize);
        out.u16(static_cast<std::uint32_t>(picture.width));
        out.u16(height);
        out.u16(options.planes);
        out.u16(bpp);
    } else {
        // The full 124-byte layout (OS/2 2.x shares the first 40 bytes), cut to the header's size.
        Out h;
        h.u32(headerSize);
        h.u32(static_cast<std::uint32_t>(picture.width));
        h.u32(height);
        h.u16(options.planes);
        h.u16(bpp);
        h.u32(static_cast<std::uint32_t>(options.compression));
        h.u32(static_cast<std::uint32_t>(pixels.size()));
        h.u32(static_cast<std::uint32_t>(options.xPixelsPerMetre));
        h.u32(static_cast<std::uint32_t>(options.yPixelsPerMetre));
        h.u32(clrUsed);
        h.u32(0);
        if (isWindowsHeader(headerSize)) {
            h.u32(options.masks.red);
            h.u32(options.masks.green);
            h.u32(options.masks.blue);
            h.u32(options.masks.alpha);
            h.u32(options.colourSpaceType);
            for (int i = 0; i < 9 + 3 + 1; ++i) // endpoints, gamma, intent
                h.u32(0);
            const std::size_t profileFromHeader =
                options.profile.empty() ? 0 : file.profileBegin - kFileHeaderSize;
            h.u32(options.profileData.value_or(static_cast<std::uint32_t>(profileFromHeader)));
            h.u32(options.profileSize.value_or(static_cast<std::uint32_t>(options.profile.size())));
            h.u32(0);
        } else {
            h.u16(0); // units: pixels per metre
            h.u16(0);
            h.u16(0); // recording: bottom-up
            h.u16(0);
            for (int i = 0; i < 4; ++i)
                h.u32(0);
        }
        h.bytes.resize(headerSize, 0);
        out.bytes.insert(out.bytes.end(), h.bytes.begin(), h.bytes.end());
    }
    if (separateMasks >= 12) {
        out.u32(options.masks.red);
        out.u32(options.masks.green);
        out.u32(options.masks.blue);
        if (separateMasks == 16) out.u32(options.masks.alpha);
    }
    for (std::uint32_t i = 0; i < written; ++i) {
        // Entries beyond the palette get junk colours that no pixel uses.
        const Bgr c = i < palette.size() ? palette[i] : Bgr{0x5A, static_cast<std::uint8_t>(i), 0xC3};
        out.u8(c.b), out.u8(c.g), out.u8(c.r);
        if (!core) out.u8(0);
    }
    for (std::uint32_t i = 0; i < options.gapBeforePixels; ++i)
        out.u8(0xEE);
    out.bytes.insert(out.bytes.end(), pixels.begin(), pixels.end());
    out.bytes.insert(out.bytes.end(), options.profile.begin(), options.profile.end());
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
