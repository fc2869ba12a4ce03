// Reads little-endian fields from a run of bytes; reading past its end is a read error, never a silent zero.
#pragma once

#include "platform/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <span>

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
    std::uint16_t u16()
    {
        const auto b = take(2);
        return static_cast<std::uint16_t>(b[0] | b[1] << 8);
    }
    std::uint32_t u32()
    {
        const auto b = take(4);
        return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
               static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }

private:
    void require(std::size_t n) const
    {
        if (!has(n)) throw EReadError();
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_offset;
};
