// Fuzz target: arbitrary bytes as a bitmap file, and every picture that comes of them through the encoder.
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/JpegEncoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// Bigger pictures are still decoded, but rows and encoding would only slow every run down; the claim of a
// huge picture is what is fuzzed there, and the header checks answer it before any pixel.
constexpr std::int64_t kMaxEncodedPixels = 4 * 1024 * 1024;

// Touches every byte of every row, so a row that points past its bytes shows under the address sanitizer
// even when the encoder refuses the picture (a side above 65,500 pixels) before reading it.
void readAllRows(const Bitmap &bitmap)
{
    const auto rowBytes = static_cast<std::size_t>(bitmap.width()) * 3;
    const auto scratch = std::make_unique<std::uint8_t[]>(rowBytes);
    volatile std::uint8_t sink = 0;
    for (std::int32_t y = 0; y < bitmap.height(); ++y) {
        const std::uint8_t *row = bitmap.rowBgr(y, scratch.get());
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < rowBytes; ++i)
            sum = static_cast<std::uint8_t>(sum + row[i]);
        sink = static_cast<std::uint8_t>(sink ^ sum);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    try {
        const Bitmap bitmap = Bitmap::fromBytes(std::vector<std::uint8_t>(data, data + size));
        if (bitmap.isEmpty() || std::int64_t{bitmap.width()} * bitmap.height() > kMaxEncodedPixels) return 0;
        readAllRows(bitmap);
        // The last byte picks the quality, so the quality handling is fuzzed along (0..255 is its range).
        const std::uint8_t quality = size == 0 ? 75 : data[size - 1];
        const JpegStream stream = encodeJpeg(bitmap, quality);
        if (stream.empty()) __builtin_trap(); // a picture with pixels must give a stream
    } catch (const Exception &) {
        // The program's own failures are the expected answers to bad input; anything else escapes and
        // counts as a finding.
    }
    return 0;
}
