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

// The stream's bytes: into the target's temporary once it has one, in memory otherwise.
class EncodedSink final : public JpegSink {
public:
    EncodedSink(EncodedFile &file, StreamTarget *target) : m_file(file), m_target(target) {}
    void write(std::span<const std::uint8_t> bytes) override
    {
        if (m_target && !m_target->opened) {
            m_target->opened = true;
            m_target->open(m_file);
        }
        if (m_file.temporary)
            m_file.temporary->write(bytes);
        else
            m_file.stream.append(bytes);
    }

private:
    EncodedFile &m_file;
    StreamTarget *const m_target;
};

// The JPEG's temporary in the folder of the output path, with the refusals of ReplacingFile.
class FolderOfPath final : public StreamTarget {
public:
    void open(EncodedFile &file) override
    {
        file.temporaryFolder.fd = openFolderOf(file.outputPath);
        file.temporary = std::make_unique<ReplacingFile>(file.temporaryFolder.fd.get(), file.outputFileName,
                                                         file.outputPath);
    }
};

} // namespace

EncodedFile encodeFile(const std::string &sourcePath, const std::string &outputFolder,
                       std::int32_t resolvedQuality, const std::function<void()> &advance,
                       const std::atomic<int> *stopRequest, const OutputOptions &output, StreamTarget *target)
try {
    OpenedFile source = openRegularFile(sourcePath);
    EncodedFile encoded;
    encoded.sourceIdentity = source.identity;
    // The bitmap goes when encoding ends, so its file is not held open while the JPEG is renamed.
    const Bitmap bitmap =
        Bitmap::fromFile(std::move(source.fd), static_cast<std::size_t>(source.identity.size));
    encoded.outputFileName = outputName(sourcePath) + ".jpg";
    encoded.outputPath = outputPath(outputFolder, sourcePath);
    encoded.pixels = static_cast<std::uint64_t>(bitmap.width()) * static_cast<std::uint64_t>(bitmap.height());
    // The settings may point into the bitmap's bytes (its colour profile): it outlives the encoding.
    const BitmapEncoding encoding = encodingFor(bitmap, qualitySetting(resolvedQuality), output);
    encoded.note = encoding.note;
    if (advance) advance();
    EncodedSink sink(encoded, target);
    encoded.size = stopRequest ? encodeJpeg(StoppableRows(bitmap, *stopRequest), encoding.settings, sink)
                               : encodeJpeg(bitmap, encoding.settings, sink);
    encoded.stream.finishAppending();
    // Known only once every row is read: a file that shrinks meanwhile ends early.
    encoded.sourceComplete = bitmap.pixelDataComplete();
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
    FolderOfPath target;
    EncodedFile encoded =
        encodeFile(sourcePath, outputFolder, resolvedQuality, advance, nullptr, {}, &target);
    if (encoded.temporary)
        encoded.temporary->commit();
    else
        writeEncodedFile(encoded);
    return std::move(encoded.outputPath);
}
