// Row checksums over XXH3, kept by the first pass and compared by the second.
#include "jpeg/RowsReadTwice.h"

#include "platform/ContentHash.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cstddef>
#include <span>

namespace {

// Wraps the inner picture's reader so that rows read on other threads are kept or compared just as
// rowBgr's are; the row it returns is the inner reader's, unchanged.
class ComparingReader final : public RowReader {
public:
    ComparingReader(const RowsReadTwice &rows, std::unique_ptr<RowReader> reader)
        : m_rows(rows), m_reader(std::move(reader))
    {
    }
    const std::uint8_t *rowBgr(std::int32_t y, std::uint8_t *scratch) override
    {
        const std::uint8_t *row = m_reader->rowBgr(y, scratch);
        m_rows.noted(y, row);
        return row;
    }

private:
    const RowsReadTwice &m_rows;
    std::unique_ptr<RowReader> m_reader;
};

} // namespace

// One checksum slot per row, indexed by y; a negative height leaves none.
RowsReadTwice::RowsReadTwice(const PixelRows &rows)
    : m_rows(rows), m_sums(std::make_unique<std::atomic<std::uint64_t>[]>(
                        static_cast<std::size_t>(std::max(rows.height(), 0))))
{
}

void RowsReadTwice::noted(std::int32_t y, const std::uint8_t *row) const
{
    // The sum covers the row's width * 3 bytes wherever they lie, so a row returned from the
    // picture's own bytes and one copied into scratch sum alike.
    const std::uint64_t sum = checksumOf({row, static_cast<std::size_t>(width()) * 3});
    std::atomic<std::uint64_t> &kept = m_sums[static_cast<std::size_t>(y)];
    // The acquire pairs with the release in secondPass; until it is seen, each read overwrites the
    // row's sum.
    if (!m_second.load(std::memory_order_acquire)) {
        kept.store(sum, std::memory_order_relaxed);
        return;
    }
    if (kept.load(std::memory_order_relaxed) != sum) throw EReadError();
}

const std::uint8_t *RowsReadTwice::rowBgr(std::int32_t y, std::uint8_t *scratch) const
{
    const std::uint8_t *row = m_rows.rowBgr(y, scratch);
    noted(y, row);
    return row;
}

std::unique_ptr<RowReader> RowsReadTwice::reader(RowRoom &room) const
{
    std::unique_ptr<RowReader> inner = m_rows.reader(room);
    // Without an inner reader there is none here either, matching hasReaders, which passes on the
    // inner picture's answer.
    if (!inner) return nullptr;
    return std::make_unique<ComparingReader>(*this, std::move(inner));
}
