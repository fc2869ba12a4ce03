// Time of converting a 12-megapixel photo, beside libjpeg alone and beside cjpeg on the same file.
#include "bench/BenchPhotos.h"
#include "bench/LibjpegReference.h"
#include "bitmap/Bitmap.h"
#include "platform/Files.h"
#include "tests/conversion/ConvertOne.h"
#include "tests/support/BitmapFiles.h"
#include "tests/support/EncodeJpeg.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>

namespace {

const BenchPhotos &photos()
{
    static const BenchPhotos made = benchPhotos(benchDataFolder());
    return made;
}

const std::string &photoOf(std::int64_t bits)
{
    return bits == 24 ? photos().truecolour : photos().indexed;
}

void setUp(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"bits", "quality"});
    for (const int bits : {24, 8})
        for (const int quality : {100, 85})
            b->Args({bits, quality});
    b->Unit(benchmark::kMillisecond);
}

// The whole per-file conversion: read, decode, encode, write.
void ConvertFile(benchmark::State &state)
{
    const std::string &source = photoOf(state.range(0));
    TempDir out;
    std::size_t written = 0;
    for (auto _ : state) {
        const std::string path =
            convertFile(source, out.path(), static_cast<std::int32_t>(state.range(1)), [] {});
        benchmark::ClobberMemory();
        written = readBytes(path).size();
    }
    state.counters["jpeg_bytes"] = static_cast<double>(written);
}
BENCHMARK(ConvertFile)->Apply(setUp);

// The encoder over the decoded bitmap, without reading or writing files.
void EncodeBitmap(benchmark::State &state)
{
    const Bitmap bitmap = loadBitmap(photoOf(state.range(0)));
    for (auto _ : state) {
        JpegStream stream = encodeJpeg(bitmap, static_cast<std::uint8_t>(state.range(1)));
        benchmark::DoNotOptimize(stream.size());
    }
}
BENCHMARK(EncodeBitmap)->Apply(setUp);

// libjpeg alone on the 24-bit rows in memory: what the encoder cannot go below.
void LibjpegFromMemory(benchmark::State &state)
{
    const std::vector<std::uint8_t> file = readBytes(photos().truecolour);
    for (auto _ : state) {
        const LibjpegStream stream = libjpegEncodeBmp24(file, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(stream.size);
    }
}
BENCHMARK(LibjpegFromMemory)->ArgName("quality")->Arg(100)->Arg(85)->Unit(benchmark::kMillisecond);

// cjpeg reading the same bitmap file, as a process.
void Cjpeg(benchmark::State &state)
{
    const std::string &source = photoOf(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(cjpegOfFile(source, static_cast<int>(state.range(1))).size());
}
BENCHMARK(Cjpeg)->Apply(setUp);

} // namespace

BENCHMARK_MAIN();
