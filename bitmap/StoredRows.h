// The stored (uncompressed) rows of a bitmap as they lie in its bytes: in memory where they are, from a file
// a bounded block of rows at a time, each reader its own block.
#pragma once

#include "bitmap/Header.h"
#include "bitmap/Source.h"
#include "jpeg/PixelRows.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

// Refers to the source and the header of its bitmap, which outlive it.
class StoredRows {
public:
    StoredRows(const Source &source, const BitmapHeader &header);
    StoredRows(const StoredRows &) = delete;
    StoredRows &operator=(const StoredRows &) = delete;

    // A reader's place in the rows: the block of them it read last, in room it was lent. Readers of one
    // bitmap read on several threads at once.
    class Cursor {
    public:
        Cursor(const StoredRows &rows, RowRoom &room) : m_rows(rows), m_room(room) {}
        // The bytes of file row `fileRow` that the source holds: a whole stride, part of one (the last row
        // the file holds), or none. Valid until the next call.
        std::span<const std::uint8_t> row(std::uint32_t fileRow);

    private:
        void readBlock(std::uint32_t fileRow);

        const StoredRows &m_rows;
        RowRoom &m_room;
        // Rows m_blockFirst.. of which m_blockBytes bytes are there.
        const std::uint8_t *m_block = nullptr;
        std::size_t m_blockFirst = 0;
        std::size_t m_blockRows = 0;
        std::size_t m_blockBytes = 0;
    };

    // False when the pixel data end before the picture does: at once by the size the file had when it was
    // opened, later when a read finds that it has shrunk.
    bool complete() const { return m_complete.load(std::memory_order_relaxed); }
    // As Cursor::row, through the bitmap's own cursor; one thread at a time.
    std::span<const std::uint8_t> row(std::uint32_t fileRow) const { return m_own.row(fileRow); }

private:
    const Source &m_source;
    const BitmapHeader &m_header;
    mutable std::atomic<bool> m_complete = true;
    mutable RowRoom m_ownRoom;
    mutable Cursor m_own{*this, m_ownRoom};
};
