// The bounded reader of a bitmap's headers, over bytes in memory or a file.
#include "bitmap/ByteReader.h"

#include "platform/Exceptions.h"

#include <algorithm>

ByteReader::ByteReader(std::span<const std::uint8_t> bytes, std::size_t offset)
    : m_bytes(bytes), m_size(bytes.size()), m_offset(std::min(offset, bytes.size()))
{
}

ByteReader::ByteReader(const Source &source) : m_size(source.size()), m_offset(0)
{
    if (const std::uint8_t *bytes = source.memory())
        m_bytes = {bytes, source.size()};
    else
        m_file = &source;
}

std::span<const std::uint8_t> ByteReader::take(std::size_t n, std::size_t kept)
{
    if (n > m_size - m_offset) throw EReadError();
    kept = std::min(kept, n);
    std::span<const std::uint8_t> part;
    if (m_file == nullptr) {
        part = m_bytes.subspan(m_offset, kept);
    } else {
        m_buffer.resize(kept);
        // A file that has shrunk since it was opened ends inside what its size promised.
        if (m_file->read(m_offset, m_buffer.data(), kept) != kept) throw EReadError();
        part = m_buffer;
    }
    m_offset += n;
    return part;
}
