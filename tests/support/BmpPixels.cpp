// The pixel data of a bitmap file: packed rows, bit fields and RLE codes.
#include "tests/support/BmpPixels.h"

#include "tests/support/ByteOut.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace {

// One colour field of a mask: shift is the position of its lowest set bit and max the largest
// value the field holds once shifted down; both stay 0 for an empty mask, so that channel encodes
// and decodes to 0.
struct Channel {
    std::uint32_t shift = 0;
    std::uint64_t max = 0;
};

// Example: 0x03E0 has five trailing zeros, so shift is 5 and max is 0x3E0 >> 5 = 31.
Channel channelOf(std::uint32_t mask)
{
    if (mask == 0) return {};
    const auto shift = static_cast<std::uint32_t>(std::countr_zero(mask));
    return {shift, static_cast<std::uint64_t>(mask) >> shift};
}

// Scales 0..255 to 0..max, rounded to nearest: value 200 with max 31 gives (12400 + 255) / 510 =
// 24, as 200 * 31 / 255 is about 24.3.
std::uint64_t encodeChannel(std::uint8_t value, const Channel &c)
{
    return (value * c.max * 2 + 255) / 510;
}

// The inverse scaling, also rounded: k 24 with max 31 gives (12240 + 31) / 62 = 197, so 200 stored
// in a 5-bit field reads back as 197.
std::uint8_t decodeChannel(std::uint64_t k, const Channel &c)
{
    if (c.max == 0) return 0;
    return static_cast<std::uint8_t>((k * 255 * 2 + c.max) / (2 * c.max));
}

// Looks up each pixel's colour by linear search and keeps the first matching position; a colour
// missing from the palette throws invalid_argument.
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

// Black pixels are the ones deltaForBlack leaves out of the codes, left to the decoder's skipped
// pixels.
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
void encodeRleSegment(ByteOut &out, const std::vector<std::uint32_t> &values, std::size_t from,
                      std::size_t to, RleKind kind, RleStyle style)
{
    // RLE4 runs repeat a pair of nibbles, so a run there may alternate two values where RLE8 and
    // RLE24 runs must repeat one.
    const bool rle4 = kind == RleKind::Rle4;
    // Length of the encoded run that starts at i: equal values (RLE8, RLE24), or two alternating values
    // (RLE4).
    const auto runAt = [&](std::size_t i) {
        // b equals a except in RLE4, so for RLE8 and RLE24 every pixel of the run must equal a;
        // for RLE4 values 1,2,1,2,3 give a run of 4. The count stops at 255, the most one byte
        // holds, and never passes to.
        std::size_t n = 1;
        const std::uint32_t a = values[i];
        const std::uint32_t b = (rle4 && i + 1 < to) ? values[i + 1] : a;
        while (i + n < to && n < 255 && values[i + n] == ((n % 2 == 0) ? a : b))
            ++n;
        return n;
    };
    // Unpacks a value made by rleValuesOfRow back into blue, green, red bytes, in that order.
    const auto colour = [&](std::uint32_t value) {
        out.u8(value & 0xFF), out.u8(value >> 8 & 0xFF), out.u8(value >> 16);
    };
    // Writes the count, then the colour (RLE24), the two alternating nibbles high first (RLE4, a
    // single pixel repeated in both), or the index (RLE8).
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
        // In the Runs style every pixel goes into encoded runs; otherwise only runs of three or
        // more do, and shorter ones are gathered for an absolute run.
        if (style == RleStyle::Runs || run >= 3) {
            emitRun(i, run);
            i += run;
            continue;
        }
        // Collects, up to 255 pixels, the stretch whose own runs are each shorter than 3.
        std::size_t end = i;
        while (end < to && end - i < 255 && runAt(end) < 3)
            ++end;
        const std::size_t n = end - i;
        // After a zero byte the counts 0, 1 and 2 are the escapes for end of line, end of bitmap
        // and delta, as moveTo's codes show, so an absolute run needs at least three pixels;
        // shorter stretches fall back to an encoded run.
        if (n < 3) {
            emitRun(i, run);
            i += run;
            continue;
        }
        out.u8(0);
        out.u8(static_cast<std::uint32_t>(n));
        // Marks where the pixel bytes start, so the padding below counts only them and not the
        // zero and count bytes.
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
        // The absolute run covered every gathered pixel, so the scan resumes after them.
        i = end;
    }
}

} // namespace

std::vector<std::uint8_t> bmpRleData(const Picture &picture, const BmpOptions &options,
                                     const std::vector<Bgr> &palette)
{
    // Any compression other than RLE8 and RLE4 is coded as RLE24.
    const RleKind kind = options.compression == Compression::Rle8   ? RleKind::Rle8
                         : options.compression == Compression::Rle4 ? RleKind::Rle4
                                                                    : RleKind::Rle24;
    ByteOut out;
    std::int64_t cx = 0, cy = 0; // the decoder's cursor, y counted in file order
    // Emits escapes that move the decoder's cursor to (x, y): a delta when the target lies in a
    // later row at or right of the cursor, an end of line when it lies left of it, which sends x
    // back to 0 one row down, and a same-row delta otherwise; each delta moves at most 255 each
    // way. Example: from (10, 0) to (3, 2) gives end of line to (0, 1), then delta 3, 1.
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
    // Rows go in file order; topDown decides which picture row each file row is.
    for (std::int32_t fileRow = 0; fileRow < picture.height; ++fileRow) {
        const std::int32_t y = options.topDown ? fileRow : picture.height - 1 - fileRow;
        const std::vector<std::uint32_t> values = rleValuesOfRow(picture, y, palette, kind);
        const auto w = static_cast<std::size_t>(picture.width);
        // Without deltaForBlack each row is one segment, ended by an end of line, except after the
        // last row unless endOfLineBeforeEnd asks for it.
        if (!options.deltaForBlack) {
            encodeRleSegment(out, values, 0, w, kind, options.rleStyle);
            if (fileRow + 1 < picture.height || options.endOfLineBeforeEnd) out.u8(0), out.u8(0);
            continue;
        }
        // With deltaForBlack rows get no end-of-line codes: every non-black stretch is reached by
        // moveTo, and black pixels at a row's end are never written at all.
        std::size_t x = 0;
        while (x < w) {
            if (isBlack(picture, static_cast<std::int32_t>(x), y)) {
                ++x;
                continue;
            }
            std::size_t end = x;
            while (end < w && !isBlack(picture, static_cast<std::int32_t>(end), y))
                ++end;
            // The cursor row is the file row, matching cy, which counts rows in file order.
            moveTo(static_cast<std::int64_t>(x), fileRow);
            encodeRleSegment(out, values, x, end, kind, options.rleStyle);
            // Coding the stretch advanced the decoder's cursor past it, so the next moveTo starts
            // from end.
            cx = static_cast<std::int64_t>(end);
            x = end;
        }
    }
    // The end-of-bitmap code is optional, so files without one can be built.
    if (options.endOfBitmap) out.u8(0), out.u8(1);
    return out.bytes;
}

std::vector<std::uint8_t> bmpRowData(const Picture &picture, const BmpOptions &options,
                                     const std::vector<Bgr> &palette)
{
    const std::uint16_t bpp = options.bitsPerPixel;
    // BI_RGB keeps its fixed layouts whatever masks a long header holds.
    const bool withFields =
        options.compression == Compression::Bitfields || options.compression == Compression::AlphaBitfields;
    Masks masks = withFields ? options.masks : Masks{};
    const bool fieldsGiven = masks.red != 0 || masks.green != 0 || masks.blue != 0;
    // With no masks given, 16 bits use 5-5-5 and 32 bits use 8-8-8 with no alpha.
    if (bpp == 16 && !fieldsGiven) masks = masks555();
    if (bpp == 32 && !fieldsGiven) masks = {0xFF0000, 0xFF00, 0xFF, 0};
    const Channel r = channelOf(masks.red), g = channelOf(masks.green), b = channelOf(masks.blue),
                  a = channelOf(masks.alpha);
    // Bits that no mask claims are set, so a reader that forgets to mask shows it.
    const std::uint32_t used = masks.red | masks.green | masks.blue | masks.alpha;

    ByteOut out;
    for (std::int32_t fileRow = 0; fileRow < picture.height; ++fileRow) {
        const std::int32_t y = options.topDown ? fileRow : picture.height - 1 - fileRow;
        const std::size_t rowBegin = out.bytes.size();
        // Indices are packed from the high bits down: at 4 bits, indices 1, 2, 3 give 0x12, then
        // 0x30 with the last byte filled out by zero bits.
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
                // 24-bit pixels are stored as raw blue, green, red bytes with no masks.
                if (bpp == 24) {
                    out.u8(p[0]), out.u8(p[1]), out.u8(p[2]);
                    continue;
                }
                // The alpha field, if any, always holds its largest value.
                std::uint64_t v = encodeChannel(p[2], r) << r.shift | encodeChannel(p[1], g) << g.shift |
                                  encodeChannel(p[0], b) << b.shift | (a.max << a.shift);
                // Only bits inside the pixel's width are set: with 5-5-5 masks, used is 0x7FFF, so
                // bit 15 is set and every pixel has 0x8000.
                v |= ~static_cast<std::uint64_t>(used) & (bpp == 16 ? 0xFFFFu : 0xFFFFFFFFu);
                if (bpp == 16)
                    out.u16(static_cast<std::uint32_t>(v));
                else
                    out.u32(static_cast<std::uint32_t>(v));
            }
        }
        // Pads from the row's own start: three 24-bit pixels take 9 bytes plus 3 of padding.
        out.pad4(rowBegin);
    }
    return out.bytes;
}

Masks masks555()
{
    return {0x7C00, 0x03E0, 0x001F, 0};
}

// Rounds every colour through its field's encoding, giving what a correct reader decodes from
// bmpRowData's output for those masks; a colour with an empty mask becomes 0.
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
