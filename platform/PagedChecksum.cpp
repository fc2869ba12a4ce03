// Page checksums over XXH3, joined in page order.
#include "platform/PagedChecksum.h"

#include "platform/ContentHash.h"
#include "platform/Files.h"
#include "platform/PerThread.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A thread's page for the part-wanted pages at a read's ends.
struct EdgePage {
    std::uint8_t bytes[kChecksumPage];
};

// Never 0, which stands for a page not read yet.
std::uint64_t pageChecksum(const std::uint8_t *bytes, std::size_t n)
{
    const std::uint64_t h = checksumOf({bytes, n});
    return h == 0 ? 1 : h;
}

std::uint64_t pageCount(std::uint64_t size)
{
    return (size + kChecksumPage - 1) / kChecksumPage;
}

// The pages' checksums joined in their order, little-endian whatever the machine.
class JoinedPages {
public:
    void add(std::uint64_t page)
    {
        std::uint8_t bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<std::uint8_t>(page >> (8 * i));
        m_hash.add(bytes);
    }
    std::uint64_t digest() const { return m_hash.digest(); }

private:
    StreamHash m_hash;
};

} // namespace

std::uint64_t pagedChecksumOf(int fd, std::uint64_t size)
{
    // Large enough that the system call costs nothing beside the hashing, small beside any picture.
    constexpr std::size_t kBlock = 16 * kChecksumPage;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min<std::uint64_t>(size, kBlock)));
    JoinedPages joined;
    for (std::uint64_t offset = 0; offset < size;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kBlock));
        const std::size_t got = readAt(fd, offset, block.data(), want);
        for (std::size_t at = 0; at < got; at += kChecksumPage)
            joined.add(pageChecksum(block.data() + at, std::min(kChecksumPage, got - at)));
        if (got < want) break; // it shrank: what is there is what it holds
        offset += got;
    }
    return joined.digest();
}

PagedReads::PagedReads(int fd, std::uint64_t size)
    : m_fd(fd), m_size(size),
      m_pages(std::make_unique<std::atomic<std::uint64_t>[]>(static_cast<std::size_t>(pageCount(size))))
{
}

void PagedReads::keep(std::uint64_t page, const std::uint8_t *bytes, std::size_t n)
{
    const std::uint64_t sum = pageChecksum(bytes, n);
    std::uint64_t expected = 0;
    if (!m_pages[page].compare_exchange_strong(expected, sum, std::memory_order_relaxed) && expected != sum)
        m_changed.store(true, std::memory_order_relaxed);
}

std::size_t PagedReads::readPages(std::uint64_t first, std::uint8_t *out, std::size_t bytes)
{
    const std::size_t got = readAt(m_fd, first * kChecksumPage, out, bytes);
    for (std::size_t at = 0; at < got; at += kChecksumPage)
        keep(first + at / kChecksumPage, out + at, std::min(kChecksumPage, got - at));
    return got;
}

std::size_t PagedReads::read(std::uint64_t offset, std::uint8_t *out, std::size_t n)
{
    if (offset >= m_size) return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, m_size - offset));
    const std::uint64_t end = offset + n;
    // The pages wholly inside the request go straight into `out`; the page at each end, of which only part
    // is wanted, through a page of its own.
    std::uint64_t page = offset / kChecksumPage;
    std::size_t copied = 0;
    static PerThread<EdgePage> edges;
    std::uint8_t *const edge = edges.get().bytes;
    const auto throughEdge = [&](std::uint64_t p) {
        const std::uint64_t begin = p * kChecksumPage;
        const auto pageBytes =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChecksumPage, m_size - begin));
        const std::size_t got = readPages(p, edge, pageBytes);
        const std::uint64_t from = std::max(begin, offset + copied);
        const std::uint64_t to = std::min({begin + got, end});
        if (to <= from) return false;
        std::memcpy(out + copied, edge + (from - begin), static_cast<std::size_t>(to - from));
        copied += static_cast<std::size_t>(to - from);
        return got == pageBytes;
    };
    if (offset % kChecksumPage != 0 || end < std::min((page + 1) * kChecksumPage, m_size)) {
        if (!throughEdge(page) || offset + copied == end) return copied;
        ++page;
    }
    const std::uint64_t wholeEnd = end == m_size ? end : end / kChecksumPage * kChecksumPage;
    if (wholeEnd > page * kChecksumPage) {
        const auto bytes = static_cast<std::size_t>(wholeEnd - page * kChecksumPage);
        const std::size_t got = readPages(page, out + copied, bytes);
        copied += got;
        if (got < bytes) return copied;
        page = wholeEnd / kChecksumPage;
    }
    if (offset + copied < end) throughEdge(page);
    return copied;
}

std::uint64_t PagedReads::finish()
{
    std::vector<std::uint8_t> page(kChecksumPage);
    JoinedPages joined;
    for (std::uint64_t p = 0; p < pageCount(m_size); ++p) {
        if (m_pages[p].load(std::memory_order_relaxed) == 0) {
            const std::uint64_t begin = p * kChecksumPage;
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kChecksumPage, m_size - begin));
            const std::size_t got = readPages(p, page.data(), want);
            if (got == 0) break; // it shrank: what is there is what it holds
        }
        joined.add(m_pages[p].load(std::memory_order_relaxed));
    }
    return joined.digest();
}
