// A 24-bit pixel held in 32 bits, and its store into a row of blue, green, red bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// A pixel as 0x00RRGGBB: its bytes in memory order are blue, green, red (and a zero) on little-endian hosts.
inline std::uint32_t packed(std::uint8_t b, std::uint8_t g, std::uint8_t r)
{
    return static_cast<std::uint32_t>(b) | static_cast<std::uint32_t>(g) << 8 |
           static_cast<std::uint32_t>(r) << 16;
}

// Stores pixel x of a row of `width` pixels. Where another pixel follows, one 4-byte store does it: its
// fourth byte (zero) lands on the next pixel, which is written after it (rows are filled from left to right)
// or stays black.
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
