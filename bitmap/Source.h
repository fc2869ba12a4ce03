// Where a bitmap's bytes come from (the bytes given to it, or its file read on demand), and a stretch of
// them read in order through a bounded window.
#pragma once

#include "platform/PagedChecksum.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// The size (for a file, the size it had when it was opened) bounds every read.
class Source {
public:
    explicit Source(std::vector<std::uint8_t> bytes);
    // `checksummed`: every read goes through whole pages, whose checksums give the file's (checksum()).
    Source(UniqueFd fd, std::size_t size, bool checksummed = false);

    std::size_t size() const { return m_size; }
    // All bytes, or nullptr for a file.
    const std::uint8_t *memory() const { return m_inMemory ? m_bytes.data() : nullptr; }
    // Copies up to n bytes at offset; returns how many there are: fewer where the size ends, and where a
    // file has shrunk since it was opened. EReadError when reading fails.
    std::size_t read(std::size_t offset, std::uint8_t *out, std::size_t n) const;
    // A checksummed file's page reads, or nullptr.
    PagedReads *pagedReads() const { return m_paged.get(); }

private:
    std::vector<std::uint8_t> m_bytes;
    UniqueFd m_fd;
    std::size_t m_size;
    bool m_inMemory = false;
    std::unique_ptr<PagedReads> m_paged;
};

// Reads the source from `offset` to its end: the bytes in memory, a file a block at a time. A file that has
// shrunk ends where its bytes do; `shortened()` then tells.
class SourceStream {
public:
    SourceStream(const Source &source, std::size_t offset);

    std::size_t offset() const { return m_offset; }
    bool shortened() const { return m_shortened; }

    // Whether n more bytes are there; n is at most kLargestTake.
    bool has(std::size_t n) { return available(n) == n; }
    // How many of the next n bytes are there.
    std::size_t available(std::size_t n)
    {
        n = std::min(n, m_end - m_offset);
        if (m_source.memory() == nullptr && m_offset + n > m_windowBegin + m_window.size()) refill();
        return std::min(n, m_end - m_offset);
    }
    // The next n bytes, which available() has found there.
    std::span<const std::uint8_t> take(std::size_t n)
    {
        const std::uint8_t *p = m_source.memory() != nullptr ? m_source.memory() + m_offset
                                                             : m_window.data() + (m_offset - m_windowBegin);
        m_offset += n;
        return {p, n};
    }
    std::uint8_t u8() { return take(1)[0]; }
    void skip(std::size_t n) { m_offset += n; }

    // The longest code of an RLE stream: an absolute RLE24 run of 255 pixels.
    static constexpr std::size_t kLargestTake = 255 * 3 + 1;

private:
    void refill();

    const Source &m_source;
    std::size_t m_offset;
    std::size_t m_end;
    std::size_t m_windowBegin = 0;
    std::vector<std::uint8_t> m_window;
    bool m_shortened = false;
};
