// The rows of an RLE8, RLE4 or RLE24 bitmap: where each row's codes begin, found in one pass when first
// needed, and one row decoded on its own from there.
#pragma once

#include "bitmap/Header.h"
#include "bitmap/RleCodes.h"
#include "bitmap/RowConverter.h"
#include "bitmap/Source.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// Memory stays proportional to the rows the stream reaches, never to the pixels. Refers to the source, the
// header and the converter of its bitmap, which outlive it.
class RleRows {
public:
    // `absolute` converts the stored pixels of absolute runs.
    RleRows(const Source &source, const BitmapHeader &header, const RowConverter &absolute)
        : m_source(source), m_header(header), m_absolute(absolute)
    {
    }
    RleRows(const RleRows &) = delete;
    RleRows &operator=(const RleRows &) = delete;

    // Whether the stream reaches its end (an end-of-bitmap code or the last row's end) and the file held
    // every code that was read.
    bool complete() const;
    // File row `fileRow` into `out` (width pixels); rows the stream never reaches, and pixels it skips, are
    // black. False where the file ends before the row does: the row is at or past the place the stream was
    // cut off, or the file shrank while the row was read. Rows decode on several threads at once.
    bool decodeRow(std::uint32_t fileRow, std::uint8_t *out) const;

private:
    // Where decoding of one row starts: the row (in file order), the stream offset and the x reached there.
    struct RowStart {
        std::uint32_t fileRow;
        std::uint32_t x;
        std::size_t offset;
    };

    void scan() const;
    void scanOnce() const;
    void decodeCodes(RleReader &in, std::size_t x, std::uint8_t *out) const;

    const Source &m_source;
    const BitmapHeader &m_header;
    const RowConverter &m_absolute;
    // Filled on demand, so that a bitmap whose encoding is refused costs nothing for its pixels.
    mutable std::once_flag m_scanned;
    mutable std::vector<RowStart> m_rows; // ascending fileRow
    mutable std::atomic<bool> m_complete = true;
    // The file row the stream was cut off in, when it was; set by the one scan, read after it.
    mutable std::uint64_t m_cutAt = UINT64_MAX;
};
