// What only the tests and benchmarks ask of the bitmap reader.
#include "tests/support/BitmapFiles.h"

#include "bitmap/Header.h"
#include "bitmap/Source.h"
#include "platform/Files.h"

#include <utility>

Bitmap loadBitmap(const std::string &path)
{
    OpenedFile file = openRegularFile(path);
    return Bitmap::fromFile(std::move(file.fd), static_cast<std::size_t>(file.identity.size));
}

std::uint16_t storedBitsPerPixel(std::vector<std::uint8_t> bytes)
{
    return readHeader(Source(std::move(bytes))).bitCount;
}
