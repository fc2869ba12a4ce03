// One source on its way into a JPEG stream: loaded, handed to the encoder, then encoded into a sink.
#pragma once

#include "bitmap/Bitmap.h"
#include "conversion/OutputOptions.h"
#include "conversion/RunRequest.h"
#include "jpeg/JpegEncoder.h"
#include "platform/Files.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// What the write, the reports and the deletion need to know of an encoded source.
struct EncodingFacts {
    std::uint64_t size = 0;      // the stream's
    std::uint64_t pixels = 0;    // the picture's width times height
    FileIdentity sourceIdentity; // the source as it was when it was opened
    bool sourceComplete = true;  // false when its pixel data ended early
    // With SourceCheck::Content: the checksum of the source's bytes as the encoder read them, and whether
    // nothing was seen to change while they were read (a part read twice, its times and size).
    std::optional<std::uint64_t> sourceHash;
    bool sourceSteady = true;
    std::string note; // what of the output options could not be kept, for the file's report
    // Where the pixel data ended early: the rows it lacked, black wholly or in part.
    std::int32_t rowsMissing = 0;
    // With OutputOptions::keepDates: the source's times when it was opened, for its JPEG.
    std::optional<FileTimes> sourceTimes;
};

// Whether the source's bytes are checksummed around the encoding, for a run that will delete it.
enum class SourceCheck { Identity, Content };
// A run that deletes its sources checks them by their content.
inline SourceCheck sourceCheckFor(const RunRequest &request)
{
    return removesSources(request.sources) ? SourceCheck::Content : SourceCheck::Identity;
}

// The steps of one file, in this order: load the bitmap (the constructor), hand the picture with its
// settings to the encoder (start), encode (encodeInto). The caller advances its progress between the load
// and start, and decides where the stream goes between start and encodeInto. Nothing here writes a file;
// the source is held open until the object goes.
class EntryEncoding {
public:
    // EFOpenError when the source cannot be opened (only a regular file is), EReadError, EInvalidGraphic,
    // EOutOfMemory.
    EntryEncoding(const RunEntry &entry, std::int32_t resolvedQuality, const OutputOptions &output,
                  const std::atomic<int> *stopRequest, SourceCheck check = SourceCheck::Identity);
    EntryEncoding(const EntryEncoding &) = delete;
    EntryEncoding &operator=(const EntryEncoding &) = delete;

    // libjpeg accepts the picture or refuses it (EJPEG, EOutOfMemory) before any byte is produced. On
    // `threads` threads the picture is encoded in bands, with the same bytes, on those of `pool` if given.
    void start(int threads = 1, BandPool *pool = nullptr);
    // The whole stream into `sink`; what the sink throws, EReadError, and EStopped once `stopRequest` turns
    // non-zero between two rows.
    void encodeInto(JpegSink &sink);

    const EncodingFacts &facts() const { return m_facts; }

private:
    class StoppableRows final : public PixelRows {
    public:
        StoppableRows(const PixelRows &rows, const std::atomic<int> &stopRequest)
            : m_rows(rows), m_stopRequest(stopRequest)
        {
        }
        std::int32_t width() const override { return m_rows.width(); }
        std::int32_t height() const override { return m_rows.height(); }
        const std::uint8_t *rowBgr(std::int32_t y, std::uint8_t *scratch) const override;
        bool hasReaders() const override { return m_rows.hasReaders(); }
        std::unique_ptr<RowReader> reader(RowRoom &room) const override;

    private:
        const PixelRows &m_rows;
        const std::atomic<int> &m_stopRequest;
    };

    EncodingFacts m_facts;
    UniqueFd m_checked; // the source again, examined after encoding (SourceCheck::Content)
    Bitmap m_bitmap;
    BitmapEncoding m_encoding; // may point into the bitmap's bytes (its colour profile)
    std::optional<StoppableRows> m_stoppable;
    std::optional<JpegCompressor> m_compressor;
};
