// Reads at any offsets, in any order and from several threads, give the checksum of one pass over the file,
// hand out the file's own bytes, and tell a part that changed between two reads of it.
#include "platform/PagedChecksum.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace {

// Bytes come from a fixed seed, so each case's content repeats from run to run; seeding with the
// file size makes cases of different sizes differ.
std::vector<std::uint8_t> noise(std::size_t n, unsigned variant)
{
    std::mt19937 random(variant);
    std::vector<std::uint8_t> bytes(n);
    for (std::uint8_t &b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

struct OpenFile {
    // Opened for reading and writing so the change test can pwrite through the same descriptor the
    // readers use.
    explicit OpenFile(const std::string &path) : fd(::open(path.c_str(), O_RDWR)) {}
    ~OpenFile() { ::close(fd); }
    int fd;
};

} // namespace

TEST(PagedChecksum, ReadsInAnyPatternGiveTheOnePassChecksumAndTheFilesBytes)
{
    constexpr std::size_t P = kChecksumPage;
    struct Case {
        const char *what;
        std::size_t size;
        std::vector<std::pair<std::size_t, std::size_t>> reads; // offset, length
    };
    const Case cases[] = {
        {"nothing read: every page read at the end", 3 * P + 17, {}},
        {"one read of the whole file", 3 * P + 17, {{0, 3 * P + 17}}},
        {"inside one page", 2 * P, {{10, 20}}},
        {"across two pages' edge", 2 * P, {{P - 5, 10}}},
        {"unaligned, many pages, overlapping", 5 * P + 3, {{7, 3 * P}, {2 * P + 1, 2 * P}, {0, 1}}},
        {"backwards in blocks, as a bottom-up bitmap's rows",
         8 * P + 100,
         {{6 * P + 50, 2 * P + 50}, {4 * P + 50, 2 * P}, {2 * P + 50, 2 * P}, {0, 2 * P + 50}}},
        {"past the end", P + 1, {{P, 100}, {5 * P, 10}}},
        {"an empty file", 0, {{0, 10}}},
        {"a file of less than a page", 100, {{3, 50}}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::vector<std::uint8_t> bytes = noise(c.size, static_cast<unsigned>(c.size));
        writeBytes(dir.file("f"), bytes);
        OpenFile file(dir.file("f"));
        PagedReads reads(file.fd, c.size);
        for (const auto &[offset, length] : c.reads) {
            std::vector<std::uint8_t> out(length, 0xEE);
            const std::size_t got = reads.read(offset, out.data(), length);
            // The expected count is clipped at the file's end: with size P + 1, a read of 100 at P
            // gives 1 byte and a read at 5P gives 0.
            const std::size_t there = offset < c.size ? std::min(length, c.size - offset) : 0;
            ASSERT_EQ(got, there) << c.what;
            // When got is 0 the compared range is empty, and min(offset, c.size) keeps the start
            // iterator inside bytes.
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(std::min(offset, c.size))))
                << c.what;
        }
        // finish() must take in every page not read yet, so even with no reads at all it has to
        // equal pagedChecksumOf's single pass over the whole file.
        EXPECT_EQ(reads.finish(), pagedChecksumOf(file.fd, c.size)) << c.what;
        EXPECT_FALSE(reads.changedWhileRead()) << c.what;
    }
}

TEST(PagedChecksum, ReadsFromSeveralThreadsAddUpToTheSameChecksum)
{
    const std::size_t size = 40 * kChecksumPage + 999;
    TempDir dir;
    writeBytes(dir.file("f"), noise(size, 7));
    OpenFile file(dir.file("f"));
    PagedReads reads(file.fd, size);
    std::vector<std::thread> threads;
    // Four threads share one PagedReads, each making 200 reads at random offsets with lengths up
    // to one less than three pages, so reads overlap and meet on the same pages.
    for (unsigned t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 random(t);
            std::vector<std::uint8_t> out(3 * kChecksumPage);
            for (int i = 0; i < 200; ++i)
                reads.read(random() % size, out.data(), random() % out.size());
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(reads.finish(), pagedChecksumOf(file.fd, size));
    EXPECT_FALSE(reads.changedWhileRead());
}

TEST(PagedChecksum, TellsAChangeBetweenReadsAndGivesTheBytesAsTheyWereRead)
{
    const std::size_t size = 4 * kChecksumPage;
    TempDir dir;
    const std::vector<std::uint8_t> before = noise(size, 3);
    writeBytes(dir.file("f"), before);
    OpenFile file(dir.file("f"));
    PagedReads reads(file.fd, size);
    std::vector<std::uint8_t> out(size);
    reads.read(0, out.data(), 100); // the first page is read, then rewritten in place at the same size
    // Flipping the low bit of page 0's last byte is sure to give a different value; the write
    // lands after page 0 was read and before it is read again.
    const std::uint8_t other = static_cast<std::uint8_t>(before[kChecksumPage - 1] ^ 1);
    ASSERT_EQ(::pwrite(file.fd, &other, 1, kChecksumPage - 1), 1);
    const std::uint64_t now = pagedChecksumOf(file.fd, size);
    // Reading across the edge of pages 0 and 1 meets the changed page a second time, which is what
    // changedWhileRead reports.
    reads.read(kChecksumPage - 10, out.data(), 20); // the changed page again
    EXPECT_TRUE(reads.changedWhileRead());
    EXPECT_NE(reads.finish(), now) << "the checksum is of the bytes first read, not of the file now";

    // A change to a page not read yet is read as it is: no mix, nothing to tell.
    PagedReads fresh(file.fd, size);
    fresh.read(0, out.data(), 100);
    // Page 3 changes before this reader touches it, so it is read as it now is and the checksum
    // equals the current file's.
    ASSERT_EQ(::pwrite(file.fd, &other, 1, 3 * kChecksumPage), 1);
    EXPECT_EQ(fresh.finish(), pagedChecksumOf(file.fd, size));
    EXPECT_FALSE(fresh.changedWhileRead());
}
