// Reads a bitmap's bytes from memory or from its file, never past the size it had when it was opened.
#include "bitmap/Source.h"

#include "platform/Files.h"

#include <algorithm>
#include <cstring>

Source::Source(std::vector<std::uint8_t> bytes)
    : m_bytes(std::move(bytes)), m_size(m_bytes.size()), m_inMemory(true)
{
}

Source::Source(UniqueFd fd, std::size_t size, bool checksummed) : m_fd(std::move(fd)), m_size(size)
{
    // With `checksummed`, every read of the file goes through the PagedReads built on this
    // descriptor and size; otherwise reads go straight to the descriptor.
    if (checksummed) m_paged = std::make_unique<PagedReads>(m_fd.get(), size);
}

std::size_t Source::read(std::size_t offset, std::uint8_t *out, std::size_t n) const
{
    // Reads are bounded by the size at opening: for example, with size 100, offset 90 and n 20, n
    // becomes 10, and offset 100 returns 0.
    if (offset >= m_size) return 0;
    n = std::min(n, m_size - offset);
    if (m_inMemory) {
        std::memcpy(out, m_bytes.data() + offset, n);
        return n;
    }
    return m_paged ? m_paged->read(offset, out, n) : readAt(m_fd.get(), offset, out, n);
}

SourceStream::SourceStream(const Source &source, std::size_t offset)
    : m_source(source), m_offset(std::min(offset, source.size())), m_end(source.size())
{
}

void SourceStream::refill()
{
    constexpr std::size_t kWindowBytes = 64 * 1024;
    // The window holds at most 64 KiB and never reaches past m_end.
    const std::size_t wanted = std::min(kWindowBytes, m_end - m_offset);
    m_window.resize(wanted);
    const std::size_t got = m_source.read(m_offset, m_window.data(), wanted);
    m_window.resize(got);
    m_windowBegin = m_offset;
    // A short read means the file shrank, so m_end moves to where its bytes stop and later
    // available() calls report no more than are there.
    if (got < wanted) {
        m_end = m_offset + got;
        m_shortened = true;
    }
}
