// The pixel data of a bitmap file as the writer stores it: packed rows (any depth, bit fields) or RLE codes.
#pragma once

#include "tests/support/BmpWriter.h"

#include <cstdint>
#include <vector>

// The rows bottom-up (top-down with options.topDown), each padded to four bytes. Depths up to 8 store the
// index of each pixel's colour in `palette`.
std::vector<std::uint8_t> bmpRowData(const Picture &picture, const BmpOptions &options,
                                     const std::vector<Bgr> &palette);
// The rows as RLE8, RLE4 (indices into `palette`) or RLE24 codes, by options.compression, in options'
// RLE style.
std::vector<std::uint8_t> bmpRleData(const Picture &picture, const BmpOptions &options,
                                     const std::vector<Bgr> &palette);
