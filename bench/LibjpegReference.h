// libjpeg alone, on the rows of a 24-bit bitmap already in memory: the yardstick for the encoder's overhead.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

struct LibjpegStream {
    std::unique_ptr<std::uint8_t, decltype(&std::free)> buffer{nullptr, &std::free};
    std::size_t size = 0;
    std::span<const std::uint8_t> bytes() const { return {buffer.get(), size}; }
};

// Encodes the pixels of a bottom-up 24-bit BI_RGB bitmap file held in `file`, with the settings of the
// program (JCS_EXT_BGR, float DCT, baseline), through libjpeg's memory destination into a buffer as large as
// the file, so the library never grows and copies it: the least a conversion can cost.
LibjpegStream libjpegEncodeBmp24(const std::vector<std::uint8_t> &file, int quality);
