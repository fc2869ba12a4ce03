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

std::span<const std::uint8_t> StoredRows::row(std::uint32_t fileRow) const
{
    const std::size_t stride = m_header.stride;
    // Rows that the file does not hold, wholly or in part, are simply shorter; nothing is allocated for them.
    if (const std::uint8_t *bytes = m_source.memory()) {
        const std::size_t available = m_source.size() - m_header.pixelsBegin;
        const std::size_t whole = available / stride;
        const std::uint8_t *first = bytes + m_header.pixelsBegin;
        if (fileRow < whole) return {first + fileRow * stride, stride};
        if (fileRow == whole) return {first + fileRow * stride, available % stride};
        return {};
    }
    if (fileRow < m_blockFirst || fileRow >= m_blockFirst + m_blockRows) readBlock(fileRow);
    const std::size_t at = (fileRow - m_blockFirst) * stride;
    if (at >= m_blockBytes) return {};
    return {m_block.data() + at, std::min(stride, m_blockBytes - at)};
}

// Reads the block of rows that holds `fileRow`, in the direction the rows are asked for: a bottom-up file
// from its end towards its start. The block is bounded, whatever the picture's size.
void StoredRows::readBlock(std::uint32_t fileRow) const
{
    constexpr std::size_t kBlockBytes = 1024 * 1024;
    const std::size_t stride = m_header.stride;
    const auto height = static_cast<std::size_t>(m_header.height);
    const std::size_t rows = std::clamp<std::size_t>(kBlockBytes / stride, 1, height);
    if (m_header.topDown) {
        m_blockFirst = fileRow;
    } else {
        m_blockFirst = fileRow + 1 >= rows ? fileRow + 1 - rows : 0;
    }
    m_blockRows = std::min(rows, height - m_blockFirst);
    if (m_block.size() < m_blockRows * stride) m_block.resize(m_blockRows * stride);
    const std::size_t offset = m_header.pixelsBegin + m_blockFirst * stride;
    const std::size_t wanted =
        offset < m_source.size() ? std::min(m_blockRows * stride, m_source.size() - offset) : 0;
    m_blockBytes = m_source.read(offset, m_block.data(), wanted);
    // Fewer bytes than the size at opening promised: the file shrank while it was read.
    if (m_blockBytes < wanted) m_complete = false;
}
