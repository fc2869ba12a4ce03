// The per-file conversion: load, name, hand-over, advance, encode, then write.
#include "conversion/ConvertFile.h"

#include "conversion/OutputName.h"
#include "conversion/Quality.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"

#include <new>

EncodedFile encodeFile(const std::string &sourcePath, const std::string &outputFolder,
                       std::int32_t resolvedQuality, const std::function<void()> &advance)
try {
    // The bitmap goes when encoding ends, so it is not held while the file is written.
    const Bitmap bitmap = Bitmap::load(sourcePath);
    EncodedFile encoded{outputPath(outputFolder, sourcePath),
                        {},
                        static_cast<std::uint64_t>(bitmap.width()) *
                            static_cast<std::uint64_t>(bitmap.height())};
    const std::uint8_t quality = qualitySetting(resolvedQuality);
    if (advance) advance();
    encoded.stream = encodeJpeg(bitmap, quality);
    return encoded;
} catch (const std::bad_alloc &) {
    throw EOutOfMemory();
}

void writeEncodedFile(const EncodedFile &file, Durability durability)
{
    writeWholeFile(file.outputPath, file.stream.pieces(), durability);
}

std::string convertFile(const std::string &sourcePath, const std::string &outputFolder,
                        std::int32_t resolvedQuality, const std::function<void()> &advance,
                        Durability durability)
{
    EncodedFile encoded = encodeFile(sourcePath, outputFolder, resolvedQuality, advance);
    writeEncodedFile(encoded, durability);
    return std::move(encoded.outputPath);
}
