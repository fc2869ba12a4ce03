// The conversion of each stored layout into 24-bit pixels, and the choice among them.
#include "bitmap/RowConverter.h"

#include "bitmap/ByteReader.h"
#include "bitmap/Pixel.h"

#include <bit>
#include <cstring>

Channel::Channel(std::uint32_t mask)
    : m_mask(mask), m_shift(static_cast<std::uint32_t>(std::countr_zero(mask))), m_max(mask >> m_shift)
{
    // A table for channels of up to 16 bits; wider ones (only possible in 32-bit pixels) compute.
    if (m_max <= 0xFFFF) {
        m_scale.resize(std::size_t{m_max} + 1);
        for (std::uint32_t k = 0; k <= m_max; ++k)
            m_scale[k] = scaled(k, m_max);
    }
}

namespace {

// Each takes n stored pixels at `in` and writes them to `out`, the first of `room` pixels left in the row.

void convertNothing(const PixelFormat &, const std::uint8_t *, std::size_t, std::size_t, std::uint8_t *) {}

void copyBgr24(const PixelFormat &, const std::uint8_t *in, std::size_t n, std::size_t, std::uint8_t *out)
{
    std::memcpy(out, in, n * 3);
}

void convertBgrx32(const PixelFormat &, const std::uint8_t *in, std::size_t n, std::size_t room,
                   std::uint8_t *out)
{
    for (std::size_t x = 0; x < n; ++x)
        putPixel(out, x, room, loadLe32(in + x * 4) & 0xFFFFFF);
}

void convertIndexed8(const PixelFormat &format, const std::uint8_t *in, std::size_t n, std::size_t room,
                     std::uint8_t *out)
{
    const std::uint32_t *colours = format.colours.data();
    for (std::size_t x = 0; x < n; ++x)
        putPixel(out, x, room, colours[in[x]]);
}

// Indices of 1, 2 or 4 bits, packed from the high bits of each byte down, through the colour table.
template <unsigned Depth>
void convertPackedIndices(const PixelFormat &format, const std::uint8_t *in, std::size_t n, std::size_t room,
                          std::uint8_t *out)
{
    constexpr unsigned perByte = 8 / Depth;
    constexpr unsigned mask = (1u << Depth) - 1;
    const std::uint32_t *colours = format.colours.data();
    std::size_t x = 0;
    for (; x + perByte <= n; x += perByte, ++in)
        for (unsigned k = 0; k < perByte; ++k)
            putPixel(out, x + k, room, colours[(*in >> (8 - Depth * (k + 1))) & mask]);
    for (unsigned k = 0; x < n; ++k, ++x)
        putPixel(out, x, room, colours[(*in >> (8 - Depth * (k + 1))) & mask]);
}

void convertFields16(const PixelFormat &format, const std::uint8_t *in, std::size_t n, std::size_t room,
                     std::uint8_t *out)
{
    const std::uint32_t *colours = format.colourOf16.data();
    for (std::size_t x = 0; x < n; ++x)
        putPixel(out, x, room, colours[loadLe16(in + x * 2)]);
}

// Whole bytes need no scaling and no shifting, only their place in the pixel.
void convertByteFields32(const PixelFormat &format, const std::uint8_t *in, std::size_t n, std::size_t room,
                         std::uint8_t *out)
{
    const std::size_t r = format.red.shift() / 8, g = format.green.shift() / 8, b = format.blue.shift() / 8;
    for (std::size_t x = 0; x < n; ++x) {
        const std::uint8_t *p = in + x * 4;
        putPixel(out, x, room, packed(p[b], p[g], p[r]));
    }
}

void convertFields32(const PixelFormat &format, const std::uint8_t *in, std::size_t n, std::size_t room,
                     std::uint8_t *out)
{
    const Channel::View r = format.red.view(), g = format.green.view(), b = format.blue.view();
    for (std::size_t x = 0; x < n; ++x) {
        const std::uint32_t v = loadLe32(in + x * 4);
        putPixel(out, x, room, packed(b(v), g(v), r(v)));
    }
}

RowConverter::Convert indexedConversion(std::uint16_t depth)
{
    switch (depth) {
    case 1:
        return convertPackedIndices<1>;
    case 2:
        return convertPackedIndices<2>;
    case 4:
        return convertPackedIndices<4>;
    default:
        return convertIndexed8;
    }
}

// Sets up the channels of checked masks; returns the conversion for their depth.
RowConverter::Convert fieldsConversion(const BitmapHeader &header, PixelFormat &format)
{
    format.red = Channel(header.masks[0]);
    format.green = Channel(header.masks[1]);
    format.blue = Channel(header.masks[2]);
    if (header.bitCount == 16) {
        format.colourOf16.resize(0x10000);
        for (std::uint32_t v = 0; v < 0x10000; ++v)
            format.colourOf16[v] = packed(format.blue(v), format.green(v), format.red(v));
        return convertFields16;
    }
    bool byteChannels = true;
    for (const Channel *c : {&format.red, &format.green, &format.blue})
        byteChannels = byteChannels && c->max() == 0xFF && c->shift() % 8 == 0;
    return byteChannels ? convertByteFields32 : convertFields32;
}

} // namespace

RowConverter::RowConverter(const BitmapHeader &header) : m_bitsPerPixel(header.bitCount)
{
    m_format.colours = header.palette;
    switch (header.layout) {
    case Layout::Empty:
        m_convert = convertNothing;
        m_bitsPerPixel = 1;
        break;
    case Layout::Bgr24:
    case Layout::Rle24:
        m_convert = copyBgr24;
        m_isCopy = true;
        break;
    case Layout::Bgrx32:
        m_convert = convertBgrx32;
        break;
    case Layout::Indexed:
    case Layout::Rle8:
    case Layout::Rle4:
        m_convert = indexedConversion(header.bitCount);
        break;
    case Layout::Fields:
        m_convert = fieldsConversion(header, m_format);
        break;
    }
}
