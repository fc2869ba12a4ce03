// A bitmap's headers, masks and colour table, read in stages and checked once: what its pixel rows are read
// and converted with, or the reason why no picture can be made of the file.
#pragma once

#include "bitmap/Source.h"

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::size_t kFileHeaderSize = 14;

// How the pixel rows are stored.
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

// The info header's fields as stored.
struct InfoHeader {
    std::uint32_t size = 0;
    bool core = false;
    bool os2 = false; // OS/2 2.x: 16..64 bytes, none of the Windows sizes
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t clrUsed = 0;
    std::array<std::uint32_t, 3> masks{}; // red, green, blue, as the header holds them
    bool masksInHeader = false;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t csType = 0;      // V5 and longer only
    std::uint32_t profileData = 0; // from the start of the info header
    std::uint32_t profileSize = 0;
};

struct BitmapHeader {
    InfoHeader info; // as read; the resolution and the profile are looked at only when asked for
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool topDown = false;
    std::uint16_t bitCount = 0;
    Layout layout = Layout::Empty;
    std::array<std::uint32_t, 3> masks{};     // Fields: red, green, blue, each contiguous, none shared
    std::array<std::uint32_t, 256> palette{}; // Indexed and RLE: packed; entries the file lacks stay black
    std::size_t pixelsBegin = 0;              // at most the source's size
    std::size_t stride = 0;                   // bytes per stored row, a multiple of 4

    bool isRle() const { return layout == Layout::Rle8 || layout == Layout::Rle4 || layout == Layout::Rle24; }
};

// Zero bytes give an empty picture. EReadError when the source ends inside the file header, the info header,
// the masks or the colour table; EInvalidGraphic, with the reason, for what no picture can be made of.
BitmapHeader readHeader(const Source &source);
