// What only the tests and benchmarks ask of the bitmap reader: a bitmap loaded by its path, its stored depth.
#pragma once

#include "bitmap/Bitmap.h"

#include <cstdint>
#include <string>
#include <vector>

// Opens the file (EFOpenError when it cannot be opened, as openRegularFile refuses) and decodes it with
// Bitmap::fromFile.
Bitmap loadBitmap(const std::string &path);

// biBitCount as the reader's header stage reads it from a bitmap file's bytes.
std::uint16_t storedBitsPerPixel(std::vector<std::uint8_t> bytes);
