// Reads little-endian fields from a run of bytes; reading past its end is a read error, never a silent zero.
#pragma once

#include "platform/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <span>

// A little-endian field at p, whose bytes the caller knows are there: the readers below and loops over pixel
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
    explicit ByteReader(std::span<const std::uint8_t> bytes, std::size_t offset = 0)
        : m_bytes(bytes), m_offset(offset <= bytes.size() ? offset : bytes.size())
    {
    }

    std::size_t offset() const { return m_offset; }
    std::size_t remaining() const { return m_bytes.size() - m_offset; }
    bool has(std::size_t n) const { return n <= remaining(); }

    // The next n bytes, which must all be there (EReadError otherwise).
    std::span<const std::uint8_t> take(std::size_t n)
    {
        require(n);
        const auto part = m_bytes.subspan(m_offset, n);
        m_offset += n;
        return part;
    }
    void skip(std::size_t n) { take(n); }

    std::uint8_t u8() { return take(1)[0]; }
    std::uint16_t u16() { return loadLe16(take(2).data()); }
    std::uint32_t u32() { return loadLe32(take(4).data()); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }

private:
    void require(std::size_t n) const
    {
        if (!has(n)) throw EReadError();
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_offset;
};
