// Finds a stored row in a bitmap's bytes, reading a file's rows a block at a time.
#include "bitmap/StoredRows.h"

#include <algorithm>

StoredRows::StoredRows(const Source &source, const BitmapHeader &header) : m_source(source), m_header(header)
{
    if (header.width == 0 || header.height == 0 || header.isRle()) return;
    // The last row may lack its padding: some writers leave it out.
    const std::uint64_t lastRow =
        (std::uint64_t{static_cast<std::uint32_t>(header.width)} * header.bitCount + 7) / 8;
    const std::uint64_t available = source.size() - header.pixelsBegin;
    const auto rowsBefore = static_cast<std::uint64_t>(header.height) - 1;
    m_complete = rowsBefore <= available / header.stride && available - rowsBefore * header.stride >= lastRow;
}

std::span<const std::uint8_t> StoredRows::Cursor::row(std::uint32_t fileRow)
{
    const Source &source = m_rows.m_source;
    const BitmapHeader &header = m_rows.m_header;
    const std::size_t stride = header.stride;
    // Rows that the file does not hold, wholly or in part, are simply shorter; nothing is allocated for them.
    if (const std::uint8_t *bytes = source.memory()) {
        const std::size_t available = source.size() - header.pixelsBegin;
        const std::size_t whole = available / stride;
        const std::uint8_t *first = bytes + header.pixelsBegin;
        if (fileRow < whole) return {first + fileRow * stride, stride};
        if (fileRow == whole) return {first + fileRow * stride, available % stride};
        return {};
    }
    if (m_block == nullptr || fileRow < m_blockFirst || fileRow >= m_blockFirst + m_blockRows)
        readBlock(fileRow);
    const std::size_t at = (fileRow - m_blockFirst) * stride;
    if (at >= m_blockBytes) return {};
    return {m_block + at, std::min(stride, m_blockBytes - at)};
}

// Reads the block of rows that holds `fileRow`, in the direction the rows are asked for: a bottom-up file
// from its end towards its start. The block is bounded, whatever the picture's size.
void StoredRows::Cursor::readBlock(std::uint32_t fileRow)
{
    constexpr std::size_t kBlockBytes = 1024 * 1024;
    const Source &source = m_rows.m_source;
    const BitmapHeader &header = m_rows.m_header;
    const std::size_t stride = header.stride;
    const auto height = static_cast<std::size_t>(header.height);
    const std::size_t rows =
        std::clamp<std::size_t>(std::min(kBlockBytes / stride, m_room.rowsAtMost()), 1, height);
    if (header.topDown) {
        m_blockFirst = fileRow;
    } else {
        m_blockFirst = fileRow + 1 >= rows ? fileRow + 1 - rows : 0;
    }
    m_blockRows = std::min(rows, height - m_blockFirst);
    std::uint8_t *block = m_room.bytes(rows * stride);
    m_block = block;
    const std::size_t offset = header.pixelsBegin + m_blockFirst * stride;
    const std::size_t wanted =
        offset < source.size() ? std::min(m_blockRows * stride, source.size() - offset) : 0;
    m_blockBytes = source.read(offset, block, wanted);
    // Fewer bytes than the size at opening promised: the file shrank while it was read.
    if (m_blockBytes < wanted) m_rows.m_complete.store(false, std::memory_order_relaxed);
}
