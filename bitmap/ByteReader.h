// Reads little-endian fields from a bitmap's headers or from bytes in hand; reading past their end is a read
// error, never a silent zero.
#pragma once

#include "bitmap/Source.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

// A little-endian field at p, whose bytes the caller knows are there: the reader below and loops over pixel
// rows, whose bounds the row's length already fixes, decode fields alike.
inline std::uint16_t loadLe16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t loadLe32(const std::uint8_t *p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

class ByteReader {
public:
    // Bytes in hand, from `offset` on.
    explicit ByteReader(std::span<const std::uint8_t> bytes, std::size_t offset = 0);
    // A source from its start: bytes in memory are handed out where they are, a file's are read as they are
    // taken, so a header is read only as far as it is needed.
    explicit ByteReader(const Source &source);

    std::size_t offset() const { return m_offset; }

    // The next n bytes, which must all be there (EReadError otherwise); of them only the first `kept` are
    // read. Valid until the next take.
    std::span<const std::uint8_t> take(std::size_t n,
                                       std::size_t kept = std::numeric_limits<std::size_t>::max());
    void skip(std::size_t n) { take(n, 0); }

    std::uint8_t u8() { return take(1)[0]; }
    std::uint16_t u16() { return loadLe16(take(2).data()); }
    std::uint32_t u32() { return loadLe32(take(4).data()); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }

private:
    std::span<const std::uint8_t> m_bytes; // in memory
    const Source *m_file = nullptr;        // or read on demand into m_buffer
    std::size_t m_size;
    std::size_t m_offset;
    std::vector<std::uint8_t> m_buffer;
};
