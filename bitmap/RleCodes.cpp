// Splits an RLE stream into its codes, through the source's bounded window.
#include "bitmap/RleCodes.h"

#include "bitmap/Pixel.h"

#include <algorithm>

RleCode RleReader::next()
{
    RleCode c;
    if (!m_in.has(2)) return c;
    const std::uint8_t count = m_in.u8();
    const std::uint8_t second = m_in.u8();
    if (count == 0) return escape(second);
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

RleCode RleReader::escape(std::uint8_t second)
{
    RleCode c;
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
