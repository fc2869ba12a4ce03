// Little-endian bytes, as every field of a bitmap file is stored; shared by the writer's headers and pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ByteOut {
public:
    std::vector<std::uint8_t> bytes;
    void u8(std::uint32_t v) { bytes.push_back(static_cast<std::uint8_t>(v)); }
    void u16(std::uint32_t v)
    {
        u8(v & 0xFF);
        u8(v >> 8 & 0xFF);
    }
    void u32(std::uint32_t v)
    {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void append(const std::vector<std::uint8_t> &more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    // Rows are padded to four bytes from their first byte.
    void pad4(std::size_t from)
    {
        while ((bytes.size() - from) % 4 != 0)
            u8(0);
    }
};
