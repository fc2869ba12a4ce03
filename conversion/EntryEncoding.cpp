// The per-file conversion's steps before the write: load, hand-over, encode.
#include "conversion/EntryEncoding.h"

#include "conversion/Quality.h"
#include "platform/Descriptors.h"
#include "platform/Exceptions.h"

#include <new>

namespace {

Bitmap loadBitmap(const RunEntry &entry, EncodingFacts &facts, SourceCheck check, UniqueFd &checked,
                  const OutputOptions &output)
try {
    OpenedFile source = openSourceOf(entry);
    facts.sourceIdentity = source.identity;
    if (output.keepDates) facts.sourceTimes = source.times;
    const bool content = check == SourceCheck::Content;
    if (content) {
        checked = duplicate(source.fd.get()).fd;
        if (!checked) throw EOutOfResources();
    }
    // The reads that feed the encoder checksum the file as they go: it is read once.
    return Bitmap::fromFile(std::move(source.fd), static_cast<std::size_t>(source.identity.size), content);
} catch (const std::bad_alloc &) {
    throw EOutOfMemory();
}

} // namespace

const std::uint8_t *EntryEncoding::StoppableRows::rowBgr(std::int32_t y, std::uint8_t *scratch) const
{
    // Given up between two rows: a long encode ends promptly.
    if (m_stopRequest.load(std::memory_order_relaxed) != 0) throw EStopped();
    return m_rows.rowBgr(y, scratch);
}

namespace {

// A reader of the rows that looks at the stop request between two rows, as the rows themselves do.
class StoppableReader final : public RowReader {
public:
    StoppableReader(std::unique_ptr<RowReader> rows, const std::atomic<int> &stopRequest)
        : m_rows(std::move(rows)), m_stopRequest(stopRequest)
    {
    }
    const std::uint8_t *rowBgr(std::int32_t y, std::uint8_t *scratch) override
    {
        if (m_stopRequest.load(std::memory_order_relaxed) != 0) throw EStopped();
        return m_rows->rowBgr(y, scratch);
    }

private:
    std::unique_ptr<RowReader> m_rows;
    const std::atomic<int> &m_stopRequest;
};

} // namespace

std::unique_ptr<RowReader> EntryEncoding::StoppableRows::reader(RowRoom &room) const
{
    return std::make_unique<StoppableReader>(m_rows.reader(room), m_stopRequest);
}

EntryEncoding::EntryEncoding(const RunEntry &entry, std::int32_t resolvedQuality, const OutputOptions &output,
                             const std::atomic<int> *stopRequest, SourceCheck check)
    : m_bitmap(loadBitmap(entry, m_facts, check, m_checked, output)),
      m_encoding(encodingFor(m_bitmap, qualitySetting(resolvedQuality), output))
{
    m_facts.pixels =
        static_cast<std::uint64_t>(m_bitmap.width()) * static_cast<std::uint64_t>(m_bitmap.height());
    m_facts.note = m_encoding.note;
    if (stopRequest) m_stoppable.emplace(m_bitmap, *stopRequest);
}

void EntryEncoding::start(int threads, BandPool *pool)
try {
    const PixelRows &rows = m_stoppable ? static_cast<const PixelRows &>(*m_stoppable) : m_bitmap;
    m_compressor.emplace(rows, m_encoding.settings, JpegThreads{threads, 0, pool});
} catch (const std::bad_alloc &) {
    throw EOutOfMemory();
}

void EntryEncoding::encodeInto(JpegSink &sink)
try {
    m_facts.size = m_compressor->writeTo(sink);
    // Known only once every row is read: a file that shrinks meanwhile ends early.
    m_facts.sourceComplete = m_bitmap.pixelDataComplete();
    m_facts.rowsMissing = m_bitmap.rowsMissing();
    if (const std::optional<Bitmap::ReadChecksum> read = m_bitmap.readChecksum()) {
        m_facts.sourceHash = read->checksum;
        // A part read twice that differed, or a write seen in its times or size: the JPEG may hold a mix.
        const Examination now = examine(m_checked.get());
        m_facts.sourceSteady =
            !read->changedWhileRead && now.error == 0 && now.identity.untouchedSince(m_facts.sourceIdentity);
    }
} catch (const std::bad_alloc &) {
    throw EOutOfMemory();
}
