// libjpeg alone, on the rows of a 24-bit bitmap already in memory: the yardstick for the encoder's overhead.
#pragma once

#include <cstdint>
#include <vector>

// Encodes the pixels of a bottom-up 24-bit BI_RGB bitmap file held in `file`, with the settings of the
// program (JCS_EXT_BGR, float DCT, baseline), straight through libjpeg's memory destination.
std::vector<std::uint8_t> libjpegEncodeBmp24(const std::vector<std::uint8_t> &file, int quality);
