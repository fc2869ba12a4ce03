// Encodes rows of 24-bit pixels as a baseline JFIF stream with libjpeg, collected in memory.
#pragma once

#include "platform/PixelRows.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// The encoded stream, in the pieces it was produced in (no copy to grow one buffer).
class JpegStream {
public:
    std::size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    std::span<const std::span<const std::uint8_t>> pieces() const noexcept { return m_views; }

    // Used by the destination manager.
    std::uint8_t *grow(std::size_t &room);      // a new piece; `room` receives its size
    void finish(std::size_t unusedInLastPiece); // trims the last piece

private:
    std::vector<std::unique_ptr<std::uint8_t[]>> m_buffers;
    std::vector<std::span<const std::uint8_t>> m_views;
    std::size_t m_size = 0;
};

// Encodes the picture at `quality` (the quality setting 0..255; libjpeg takes 0 as 1 and anything above
// 100 as 100). A picture without pixels gives an empty stream and libjpeg is not started. EJPEG with the
// library's message code when libjpeg fails (41 for a side above 65,500 pixels); EOutOfMemory.
JpegStream encodeJpeg(const PixelRows &picture, std::uint8_t quality);
