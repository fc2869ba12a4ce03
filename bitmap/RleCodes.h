// Reads the codes of an RLE8, RLE4 or RLE24 stream one after another.
#pragma once

#include "bitmap/Header.h"
#include "bitmap/Source.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Codes are byte pairs: a first byte n > 0 is an encoded run of n pixels of one value; a first byte 0 is an
// escape, whose second byte is 0 (end of line), 1 (end of bitmap), 2 (a delta move, two more bytes) or n >= 3
// (an absolute run of n stored pixels).
struct RleCode {
    enum class Kind { Run, Absolute, EndOfLine, EndOfBitmap, Delta, StreamEnd };
    Kind kind = Kind::StreamEnd;
    std::uint32_t pixels = 0; // Run, Absolute: how many pixels it claims
    // Run: the second byte, an index (RLE8) or two (RLE4, high nibble first), or the colour, packed (RLE24).
    std::uint32_t value = 0;
    std::span<const std::uint8_t> stored; // Absolute: the pixel bytes the stream holds, without the padding
    std::uint8_t dx = 0, dy = 0;          // Delta: right by dx, down by dy
};

// A stream that ends inside a code ends there (StreamEnd); an absolute run cut short by the end holds the
// bytes that are there.
class RleReader {
public:
    RleReader(const Source &source, std::size_t offset, Layout layout)
        : m_in(source, offset), m_layout(layout)
    {
    }

    std::size_t offset() const { return m_in.offset(); }
    bool shortened() const { return m_in.shortened(); }

    // Every code takes at least two bytes, so a pass over the stream ends within its length.
    RleCode next();

private:
    RleCode escape(std::uint8_t second);

    SourceStream m_in;
    Layout m_layout;
};
