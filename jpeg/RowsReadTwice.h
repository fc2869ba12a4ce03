// The rows of a picture whose tables are made for it over bands: read once to count its symbols and once to
// code them. A row that reads otherwise the second time (its file changed in between) could need a code the
// tables lack, which libjpeg would write as nonsense; such a picture fails instead.
#pragma once

#include "jpeg/PixelRows.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Refers to `rows`, which outlive it. Each row's checksum is kept as it is read in the first pass; in the
// second, a row whose checksum differs throws EReadError. Readers may come from several threads at once.
class RowsReadTwice final : public PixelRows {
public:
    explicit RowsReadTwice(const PixelRows &rows);

    // The counting is done: from now on rows are compared with what it read.
    void secondPass() { m_second.store(true, std::memory_order_release); }

    std::int32_t width() const override { return m_rows.width(); }
    std::int32_t height() const override { return m_rows.height(); }
    const std::uint8_t *rowBgr(std::int32_t y, std::uint8_t *scratch) const override;
    bool hasReaders() const override { return m_rows.hasReaders(); }
    std::unique_ptr<RowReader> reader(RowRoom &room) const override;

    // Row y as `row` holds it, kept or compared.
    void noted(std::int32_t y, const std::uint8_t *row) const;

private:
    const PixelRows &m_rows;
    std::atomic<bool> m_second{false};
    std::unique_ptr<std::atomic<std::uint64_t>[]> m_sums;
};
