// Fuzz target: arbitrary bytes as a bitmap file, and every picture that comes of them through the encoder.
#include "bitmap/Bitmap.h"
#include "jpeg/JpegEncoder.h"
#include "platform/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// Bigger pictures are decoded, but only a few of their rows are read and none is encoded: whole rows and
// encoding would slow every run down, and for them the header's claim is what is fuzzed.
constexpr std::int64_t kMaxEncodedPixels = 512 * 512;
// Wider than JPEG's widest, so the refusal of too wide a picture is reached too.
constexpr std::size_t kMaxRowBytes = 1024 * 1024;
constexpr std::int32_t kJpegMaxSide = 65500; // JPEG_MAX_DIMENSION

volatile std::uint8_t g_sink; // keeps the reads of touchRow from being optimised away

// Touches every byte of a row, so a row that points past its bytes shows under the address sanitizer.
void touchRow(const Bitmap &bitmap, std::int32_t y, std::uint8_t *scratch)
{
    const auto rowBytes = static_cast<std::size_t>(bitmap.width()) * 3;
    const std::uint8_t *row = bitmap.rowBgr(y, scratch);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < rowBytes; ++i)
        sum = static_cast<std::uint8_t>(sum + row[i]);
    g_sink = sum;
}

// Every row of a small picture (the encoder may stop before the rows); the first, the middle and the last
// of a big one, which reach the ends of the offset arithmetic.
void readRows(const Bitmap &bitmap, bool small)
{
    const auto rowBytes = static_cast<std::size_t>(bitmap.width()) * 3;
    if (rowBytes > kMaxRowBytes) return;
    const auto scratch = std::make_unique_for_overwrite<std::uint8_t[]>(rowBytes);
    if (small) {
        for (std::int32_t y = 0; y < bitmap.height(); ++y)
            touchRow(bitmap, y, scratch.get());
        return;
    }
    for (const std::int32_t y : {0, bitmap.height() / 2, bitmap.height() - 1})
        touchRow(bitmap, y, scratch.get());
}

// The stream of one encoder, or the failure it ended with.
struct Encoded {
    std::vector<std::uint8_t> bytes;
    std::string failure;
    bool operator==(const Encoded &) const = default;
};

// The stream as it comes, into one vector.
class BytesSink final : public JpegSink {
public:
    explicit BytesSink(std::vector<std::uint8_t> &bytes) : m_bytes(bytes) {}
    void write(std::span<const std::uint8_t> bytes) override
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }

private:
    std::vector<std::uint8_t> &m_bytes;
};

Encoded encoded(const Bitmap &bitmap, const JpegSettings &settings, JpegThreads threads)
{
    Encoded result;
    try {
        JpegCompressor compressor(bitmap, settings, threads);
        BytesSink sink(result.bytes);
        compressor.writeTo(sink);
    } catch (const Exception &error) {
        // What came before the failure is no answer to compare.
        result.bytes.clear();
        result.failure = error.message();
    }
    return result;
}

// The single pass and the bands of one MCU row on two threads must agree, byte for byte or failure for
// failure. The byte before the last picks the sampling and the coding, so both are fuzzed along.
void encodeBothWays(const Bitmap &bitmap, const std::uint8_t *data, std::size_t size)
{
    JpegSettings settings;
    settings.quality = data[size - 1];
    const std::uint8_t coding = size > 1 ? data[size - 2] : 0;
    constexpr LumaSampling kSamplings[] = {LumaSampling::TwoByTwo, LumaSampling::TwoByOne,
                                           LumaSampling::OneByOne};
    settings.sampling = kSamplings[coding % 3];
    settings.optimizeCoding = (coding & 0x80) != 0;
    const Encoded single = encoded(bitmap, settings, JpegThreads{});
    if (single.failure.empty() && single.bytes.empty())
        __builtin_trap(); // a picture with pixels must give a stream
    if (encoded(bitmap, settings, JpegThreads{2, 1}) != single) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    try {
        const Bitmap bitmap = Bitmap::fromBytes(std::vector<std::uint8_t>(data, data + size));
        // The colour profile is only looked at when asked for: its offset and size come from the file.
        const BitmapProfile profile = bitmap.colourProfile();
        std::uint8_t sum = 0;
        for (const std::uint8_t byte : profile.bytes)
            sum = static_cast<std::uint8_t>(sum + byte);
        g_sink = sum;
        if (bitmap.isEmpty()) return 0;
        // The last byte picks the quality, so the quality handling is fuzzed along (0..255 is its range).
        const std::uint8_t quality = data[size - 1];
        const bool small = std::int64_t{bitmap.width()} * bitmap.height() <= kMaxEncodedPixels;
        readRows(bitmap, small);
        if (!small) {
            // A side that JPEG cannot hold must be refused before any row or row buffer is made.
            if (bitmap.width() > kJpegMaxSide || bitmap.height() > kJpegMaxSide) {
                JpegSettings settings;
                settings.quality = quality;
                encoded(bitmap, settings, JpegThreads{});
            }
            return 0;
        }
        encodeBothWays(bitmap, data, size);
    } catch (const Exception &) {
        // The program's own failures are the expected answers to bad input; anything else escapes and
        // counts as a finding.
    }
    return 0;
}
