// Turns stored pixels of one layout into 24-bit pixels; the conversion is chosen once per picture, from its
// layout, depth, masks and colour table.
#pragma once

#include "bitmap/Header.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// One colour channel of a bit-field pixel, scaled to 0..255 with rounding (a 5-bit 31 is 255, not 248).
class Channel {
public:
    Channel() = default;
    explicit Channel(std::uint32_t mask);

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

// What the conversions read besides the pixels.
struct PixelFormat {
    std::array<std::uint32_t, 256> colours{}; // packed, by index
    std::vector<std::uint32_t> colourOf16;    // 16-bit fields: every pixel value, packed
    Channel red, green, blue;                 // 32-bit fields
};

class RowConverter {
public:
    // Stored rows of the header's layout; for RLE the stored pixels of its absolute runs (RLE8 as 8-bit and
    // RLE4 as 4-bit indices, RLE24 as 24-bit pixels); nothing for an empty picture.
    explicit RowConverter(const BitmapHeader &header);

    // How many whole pixels `bytes` stored bytes hold.
    std::size_t pixelsIn(std::size_t bytes) const { return bytes * 8 / m_bitsPerPixel; }
    // Converts the n stored pixels at `in` into `out`, the first of `room` pixels left in the row (n <=
    // room).
    void convert(const std::uint8_t *in, std::size_t n, std::size_t room, std::uint8_t *out) const
    {
        m_convert(m_format, in, n, room, out);
    }
    // Whether stored pixels are the 24-bit pixels themselves, so a whole stored row is handed out as it is.
    bool isCopy() const { return m_isCopy; }

    using Convert = void (*)(const PixelFormat &, const std::uint8_t *, std::size_t, std::size_t,
                             std::uint8_t *);

private:
    Convert m_convert = nullptr;
    unsigned m_bitsPerPixel = 1;
    bool m_isCopy = false;
    PixelFormat m_format;
};
