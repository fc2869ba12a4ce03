// The stored (uncompressed) rows of a bitmap as they lie in its bytes: in memory where they are, from a file
// a bounded block of rows at a time.
#pragma once

#include "bitmap/Header.h"
#include "bitmap/Source.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Refers to the source and the header of its bitmap, which outlive it.
class StoredRows {
public:
    StoredRows(const Source &source, const BitmapHeader &header);
    StoredRows(const StoredRows &) = delete;
    StoredRows &operator=(const StoredRows &) = delete;

    // False when the pixel data end before the picture does: at once by the size the file had when it was
    // opened, later when a read finds that it has shrunk.
    bool complete() const { return m_complete; }
    // The bytes of file row `fileRow` that the source holds: a whole stride, part of one (the last row the
    // file holds), or none. Valid until the next call.
    std::span<const std::uint8_t> row(std::uint32_t fileRow) const;

private:
    void readBlock(std::uint32_t fileRow) const;

    const Source &m_source;
    const BitmapHeader &m_header;
    mutable bool m_complete = true;
    // A block of rows read from a file: rows m_blockFirst.. of which m_blockBytes bytes are there.
    mutable std::vector<std::uint8_t> m_block;
    mutable std::size_t m_blockFirst = 0;
    mutable std::size_t m_blockRows = 0;
    mutable std::size_t m_blockBytes = 0;
};
