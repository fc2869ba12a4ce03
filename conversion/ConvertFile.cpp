// The per-file conversion: load, name, hand-over, advance, encode, then write.
#include "conversion/ConvertFile.h"

#include "conversion/OutputName.h"
#include "conversion/Quality.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"

#include <new>

namespace {

// The picture's rows, given up between two rows once a stop is requested: a long encode ends promptly.
class StoppableRows final : public PixelRows {
public:
    StoppableRows(const PixelRows &rows, const std::atomic<int> &stopRequest)
        : m_rows(rows), m_stopRequest(stopRequest)
    {
    }
    std::int32_t width() const override { return m_rows.width(); }
    std::int32_t height() const override { return m_rows.height(); }
    const std::uint8_t *rowBgr(std::int32_t y, std::uint8_t *scratch) const override
    {
        if (m_stopRequest.load(std::memory_order_relaxed) != 0) throw EStopped();
        return m_rows.rowBgr(y, scratch);
    }

private:
    const PixelRows &m_rows;
    const std::atomic<int> &m_stopRequest;
};

} // namespace

EncodedFile encodeFile(const std::string &sourcePath, const std::string &outputFolder,
                       std::int32_t resolvedQuality, const std::function<void()> &advance,
                       const std::atomic<int> *stopRequest, const OutputOptions &output)
try {
    FileSnapshot source = readSnapshot(sourcePath);
    EncodedFile encoded;
    encoded.sourceIdentity = source.identity;
    // The bitmap goes when encoding ends, so it is not held while the file is written.
    const Bitmap bitmap = Bitmap::fromBytes(std::move(source.bytes));
    encoded.sourceComplete = bitmap.pixelDataComplete();
    encoded.outputFileName = outputName(sourcePath) + ".jpg";
    encoded.outputPath = outputPath(outputFolder, sourcePath);
    encoded.pixels = static_cast<std::uint64_t>(bitmap.width()) * static_cast<std::uint64_t>(bitmap.height());
    // The settings may point into the bitmap's bytes (its colour profile): it outlives the encoding.
    const BitmapEncoding encoding = encodingFor(bitmap, qualitySetting(resolvedQuality), output);
    encoded.note = encoding.note;
    if (advance) advance();
    encoded.stream = stopRequest ? encodeJpeg(StoppableRows(bitmap, *stopRequest), encoding.settings)
                                 : encodeJpeg(bitmap, encoding.settings);
    return encoded;
} catch (const std::bad_alloc &) {
    throw EOutOfMemory();
}

void writeEncodedFile(const EncodedFile &file)
{
    writeWholeFile(file.outputPath, file.stream.pieces());
}

std::string convertFile(const std::string &sourcePath, const std::string &outputFolder,
                        std::int32_t resolvedQuality, const std::function<void()> &advance)
{
    EncodedFile encoded = encodeFile(sourcePath, outputFolder, resolvedQuality, advance);
    writeEncodedFile(encoded);
    return std::move(encoded.outputPath);
}
