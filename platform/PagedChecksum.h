// A file's checksum taken page by page, so that reads at any offsets and of any lengths, in any order, add
// up to the checksum one pass over the file gives: the reads that feed the encoder checksum the source, and
// one later pass tells whether its bytes are still those.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

inline constexpr std::size_t kChecksumPage = 64 * 1024;

// The checksum of the first `size` bytes of the open file, in one pass (its position is left alone); of
// fewer where it has shrunk. EReadError when reading fails.
std::uint64_t pagedChecksumOf(int fd, std::uint64_t size);

// Reads of one open file of `size` bytes through whole pages, keeping each page's checksum as it was first
// read. A page read again with other bytes marks the file as changed while it was read. Reads may come from
// several threads at once; the descriptor outlives this.
class PagedReads {
public:
    PagedReads(int fd, std::uint64_t size);

    // Copies up to n bytes at `offset` into `out`; returns how many there were (fewer where the file ends or
    // has shrunk). EReadError when reading fails.
    std::size_t read(std::uint64_t offset, std::uint8_t *out, std::size_t n);
    // Reads the pages no read has touched, then gives the checksum of the bytes as they were read, equal to
    // pagedChecksumOf's of a file that has not changed since. Once every other read has ended.
    std::uint64_t finish();
    bool changedWhileRead() const { return m_changed.load(std::memory_order_relaxed); }

private:
    // Reads the whole pages from `first` on, `bytes` of them from the page's start, into `out`.
    std::size_t readPages(std::uint64_t first, std::uint8_t *out, std::size_t bytes);
    void keep(std::uint64_t page, const std::uint8_t *bytes, std::size_t n);

    int m_fd;
    std::uint64_t m_size;
    std::unique_ptr<std::atomic<std::uint64_t>[]> m_pages; // 0: not read yet
    std::atomic<bool> m_changed{false};
};
