// kelvor-encode-threads BMP QUALITY THREADS OUTPUT [BAND_MCU_ROWS [optimize]]: one bitmap file encoded on
// THREADS threads, from its opening to its stream's last byte in OUTPUT, for bench/one-picture.sh; bands
// of BAND_MCU_ROWS rows of MCUs, or of the height the width gives (0); Huffman tables made for the
// picture with "optimize".
#include "bitmap/Bitmap.h"
#include "jpeg/JpegEncoder.h"
#include "platform/Exceptions.h"
#include "tests/support/BitmapFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Writes the stream as it comes, as the run writes into its temporary.
class FileSink final : public JpegSink {
public:
    explicit FileSink(std::FILE *file) : m_file(file) {}
    void write(std::span<const std::uint8_t> bytes) override
    {
        if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size()) throw EWriteError(errno);
    }

private:
    std::FILE *m_file;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5 || argc > 7 || (argc == 7 && std::strcmp(argv[6], "optimize") != 0)) {
        std::fprintf(stderr, "usage: %s BMP QUALITY THREADS OUTPUT [BAND_MCU_ROWS [optimize]]\n", argv[0]);
        return 2;
    }
    try {
        const Bitmap bitmap = loadBitmap(argv[1]);
        JpegSettings settings;
        settings.quality = static_cast<std::uint8_t>(std::atoi(argv[2]));
        settings.optimizeCoding = argc == 7;
        const std::unique_ptr<std::FILE, int (*)(std::FILE *)> out(std::fopen(argv[4], "wb"), std::fclose);
        if (!out) throw EFCreateError(argv[4], errno);
        FileSink sink(out.get());
        JpegCompressor compressor(bitmap, settings,
                                  JpegThreads{std::atoi(argv[3]), argc >= 6 ? std::atoi(argv[5]) : 0});
        compressor.writeTo(sink);
    } catch (const Exception &error) {
        std::fprintf(stderr, "%s\n", error.message().c_str());
        return 1;
    }
    return 0;
}
