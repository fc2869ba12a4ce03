// A picture seen as rows of 24-bit pixels in the byte order blue, green, red, top row first.
#pragma once

#include <cstdint>

class PixelRows {
public:
    virtual ~PixelRows() = default;
    virtual std::int32_t width() const = 0;
    virtual std::int32_t height() const = 0;
    // Row y (0 = top) as width * 3 bytes. Returns either a pointer to bytes the picture holds already, or
    // `scratch` (room for width * 3 bytes) after filling it. Valid until the next call.
    virtual const std::uint8_t *rowBgr(std::int32_t y, std::uint8_t *scratch) const = 0;
};
