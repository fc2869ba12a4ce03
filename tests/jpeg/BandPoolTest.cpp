// The run's pool of band threads: pictures after pictures on the same threads, read by readers of their
// own, give the single pass's bytes; the threads a picture gets follow the processors left to it.
#include "jpeg/BandPool.h"
#include "jpeg/JpegEncoder.h"

#include "platform/Exceptions.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/EncodeJpeg.h"
#include "tests/support/Oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A picture in memory whose readers fill the scratch row, as a bitmap's readers of a converted depth do,
// and record every row they were asked for and the rows their rooms were bounded to; a reader fails at
// `failingRow`.
class PictureWithReaders final : public PixelRows {
public:
    explicit PictureWithReaders(const Picture &picture, std::int32_t failingRow = -1)
        : m_picture(picture), m_failingRow(failingRow)
    {
    }
    std::int32_t width() const override { return m_picture.width; }
    std::int32_t height() const override { return m_picture.height; }
    const std::uint8_t *rowBgr(std::int32_t, std::uint8_t *) const override
    {
        ADD_FAILURE() << "a row read through the picture, not a reader";
        throw EReadError();
    }
    bool hasReaders() const override { return true; }
    std::unique_ptr<RowReader> reader(RowRoom &room) const override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_roomRows.push_back(room.rowsAtMost());
        }
        return std::make_unique<Reader>(*this);
    }

    std::vector<std::int32_t> asked() const
    {
        const std::lock_guard lock(m_mutex);
        std::vector<std::int32_t> rows = m_asked;
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // Each reader's room's bound, in the order the readers were made.
    std::vector<std::size_t> roomRows() const
    {
        const std::lock_guard lock(m_mutex);
        return m_roomRows;
    }

private:
    class Reader final : public RowReader {
    public:
        explicit Reader(const PictureWithReaders &picture) : m_picture(picture) {}
        const std::uint8_t *rowBgr(std::int32_t y, std::uint8_t *scratch) override
        {
            {
                const std::lock_guard lock(m_picture.m_mutex);
                m_picture.m_asked.push_back(y);
            }
            if (y == m_picture.m_failingRow) throw EReadError();
            std::memcpy(scratch, m_picture.m_picture.row(y), static_cast<std::size_t>(m_picture.width()) * 3);
            return scratch;
        }

    private:
        const PictureWithReaders &m_picture;
    };

    const Picture &m_picture;
    const std::int32_t m_failingRow;
    mutable std::mutex m_mutex;
    mutable std::vector<std::int32_t> m_asked;
    mutable std::vector<std::size_t> m_roomRows;
};

struct Case {
    std::int32_t width, height;
    int quality;
    LumaSampling sampling;
    bool optimize;
};

TEST(BandPool, PicturesOneAfterAnotherOnTheSameThreadsGiveTheSinglePassBytes)
{
    // The same size twice, then a new size, quality, sampling and coding: each thread's compressor is kept
    // or made anew, and its buffers grow or stay.
    const Case cases[] = {
        {300, 200, 90, LumaSampling::TwoByTwo, false}, {300, 200, 90, LumaSampling::TwoByTwo, false},
        {300, 200, 50, LumaSampling::TwoByTwo, false}, {301, 199, 50, LumaSampling::TwoByOne, false},
        {40, 400, 100, LumaSampling::OneByOne, false}, {500, 90, 75, LumaSampling::TwoByTwo, true},
        {300, 200, 90, LumaSampling::TwoByTwo, false}, {17, 17, 90, LumaSampling::TwoByTwo, false},
    };
    BandPool pool(4, MachineLoad::Ignored);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                     std::to_string(c.quality));
        const Picture picture = texturedPicture(c.width, c.height);
        JpegSettings settings;
        settings.quality = static_cast<std::uint8_t>(c.quality);
        settings.sampling = c.sampling;
        settings.optimizeCoding = c.optimize;
        const std::vector<std::uint8_t> single = bytesOf(encodeJpeg(PictureWithReaders(picture), settings));
        for (const int bandMcuRows : {1, 3, 0}) {
            const PictureWithReaders rows(picture);
            EXPECT_EQ(bytesOf(encodeJpeg(rows, settings, JpegThreads{4, bandMcuRows, &pool})), single)
                << "bands of " << bandMcuRows << " MCU rows";
            // Tables made for the picture take a pass to count the symbols and one to code them.
            const int passes = c.optimize ? 2 : 1;
            std::vector<std::int32_t> everyRow;
            for (std::int32_t y = 0; y < c.height; ++y)
                everyRow.insert(everyRow.end(), static_cast<std::size_t>(passes), y);
            EXPECT_EQ(rows.asked(), everyRow) << "every row once a pass";
        }
    }
}

// A band's rows are read as its compressor takes them, so that a thread holds one MCU row of the file and
// of pixels, however tall its bands.
TEST(BandPool, EachThreadsReaderReadsTheFileOneMcuRowAtATime)
{
    const Picture picture = texturedPicture(300, 400);
    BandPool pool(4, MachineLoad::Ignored);
    for (const LumaSampling sampling :
         {LumaSampling::TwoByTwo, LumaSampling::TwoByOne, LumaSampling::OneByOne})
        for (const bool optimize : {false, true}) {
            SCOPED_TRACE("sampling " + std::to_string(static_cast<int>(sampling)) + ", optimized " +
                         std::to_string(optimize));
            JpegSettings settings;
            settings.sampling = sampling;
            settings.optimizeCoding = optimize;
            const PictureWithReaders rows(picture);
            encodeJpeg(rows, settings, JpegThreads{4, 3, &pool});
            const std::size_t mcuRow = sampling == LumaSampling::TwoByTwo ? 16 : 8;
            const std::vector<std::size_t> bounds = rows.roomRows();
            EXPECT_FALSE(bounds.empty());
            EXPECT_EQ(bounds, std::vector<std::size_t>(bounds.size(), mcuRow));
        }
}

TEST(BandPool, AReaderThatFailsEndsItsPictureAndTheNextIsWhole)
{
    const Picture picture = texturedPicture(64, 300);
    BandPool pool(3, MachineLoad::Ignored);
    for (const bool optimize : {false, true}) {
        JpegSettings settings;
        settings.optimizeCoding = optimize;
        for (const std::int32_t row : {0, 15, 16, 150, 299}) {
            SCOPED_TRACE("row " + std::to_string(row) + ", optimized " + std::to_string(optimize));
            EXPECT_THROW(encodeJpeg(PictureWithReaders(picture, row), settings, {3, 1, &pool}), EReadError);
            EXPECT_EQ(bytesOf(encodeJpeg(PictureWithReaders(picture), settings, {3, 1, &pool})),
                      bytesOf(encodeJpeg(PictureWithReaders(picture), settings)));
        }
    }
}

TEST(BandPool, APictureLeftOneThreadGoesOverBandsOnlyForTablesMadeForIt)
{
    // A pool that has given up its threads leaves every picture one, as a busy machine may.
    BandPool pool(4, MachineLoad::Ignored);
    pool.giveUpThreads();
    const Picture picture = texturedPicture(200, 150);
    for (const bool optimize : {false, true}) {
        SCOPED_TRACE(optimize ? "optimized" : "standard tables");
        JpegSettings settings;
        settings.optimizeCoding = optimize;
        const PictureWithReaders rows(picture);
        EXPECT_EQ(bytesOf(encodeJpeg(rows, settings, {4, 1, &pool})),
                  bytesOf(encodeJpeg(PictureWithReaders(picture), settings)));
        // libjpeg's own pass reads each row once and keeps every block for its tables; the bands count in
        // one pass over the rows and code in another, in a few megabytes.
        EXPECT_EQ(rows.asked().size(), std::size_t(optimize ? 300 : 150));
    }
}

TEST(BandPool, APoolThatStartsNoThreadLeavesEveryBandToTheCallerWithTheSameBytes)
{
    const auto threadsNow = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator());
    };
    const Picture picture = texturedPicture(64, 300);
    for (const bool optimize : {false, true}) {
        SCOPED_TRACE(optimize ? "optimized" : "standard tables");
        JpegSettings settings;
        settings.optimizeCoding = optimize;
        const auto before = threadsNow();
        BandPool pool(4, MachineLoad::Ignored, BandThreads::None);
        EXPECT_EQ(bytesOf(encodeJpeg(PictureWithReaders(picture), settings, {4, 1, &pool})),
                  bytesOf(encodeJpeg(PictureWithReaders(picture), settings)));
        EXPECT_EQ(threadsNow(), before);
    }
}

TEST(BandPool, OthersRunningTakeOnlyTheProcessorsTheRunWasNotLeft)
{
    struct Load {
        const char *what;
        int allowed, mine, machine, runnable, left;
    };
    for (const Load &c : {
             Load{"an idle machine", 8, 1, 8, 1, 7},
             Load{"every processor busy beside the caller", 8, 1, 8, 9, -1},
             Load{"two jobs beside four others on eight", 2, 1, 8, 5, 1},
             Load{"two jobs beside seven others on eight", 2, 1, 8, 8, 0},
             Load{"four jobs, three of them busy, beside five others", 4, 3, 8, 8, 0},
             Load{"our own running threads are not others", 4, 3, 8, 3, 1},
             Load{"the count unknown", 4, 1, 8, -1, 3},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(processorsLeft(c.allowed, c.mine, c.machine, c.runnable), c.left);
    }
}

TEST(BandPool, APictureGetsTheProcessorsThatTheRunsOtherEncodersLeave)
{
    BandPool pool(4, MachineLoad::Ignored);
    EXPECT_EQ(pool.threadsFor(8), 4);
    EXPECT_EQ(pool.threadsFor(3), 3);
    {
        const BandPool::Busy caller(&pool);
        const BandPool::Busy nested(&pool); // the same thread, counted once
        EXPECT_EQ(pool.threadsFor(8), 4);
        std::atomic<int> stage = 0;
        // Two other threads encode files of their own meanwhile.
        std::vector<std::thread> others;
        for (int i = 0; i < 2; ++i)
            others.emplace_back([&] {
                const BandPool::Busy busy(&pool);
                ++stage;
                while (stage.load() < 3)
                    std::this_thread::yield();
            });
        while (stage.load() < 2)
            std::this_thread::yield();
        EXPECT_EQ(pool.threadsFor(8), 2);
        stage = 3;
        for (std::thread &other : others)
            other.join();
        EXPECT_EQ(pool.threadsFor(8), 4);
    }
    pool.giveUpThreads();
    EXPECT_EQ(pool.threadsFor(8), 1);
    // Without threads of its own, the caller codes every band: the same bytes.
    const Picture picture = texturedPicture(64, 100);
    EXPECT_EQ(bytesOf(encodeJpeg(PictureWithReaders(picture), JpegSettings{}, {4, 1, &pool})),
              bytesOf(encodeJpeg(PictureWithReaders(picture), JpegSettings{})));
}

// Counts the helpers inside it at once.
class CountingJob final : public BandJob {
public:
    void help() override
    {
        const int now = ++m_inside;
        int most = m_most.load();
        while (now > most && !m_most.compare_exchange_weak(most, now)) {
        }
        while (!m_release.load())
            std::this_thread::yield();
        --m_inside;
        ++m_helped;
    }
    void release() { m_release = true; }
    int most() const { return m_most.load(); }
    int helped() const { return m_helped.load(); }

private:
    std::atomic<int> m_inside = 0;
    std::atomic<int> m_most = 0;
    std::atomic<int> m_helped = 0;
    std::atomic<bool> m_release = false;
};

TEST(BandPool, AnOfferTakesAtMostTheHelpersItWantsAndWithdrawWaitsForThem)
{
    BandPool pool(8, MachineLoad::Ignored);
    CountingJob job;
    pool.offer(job, 3);
    while (job.most() < 3)
        std::this_thread::yield();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        job.release();
    });
    pool.withdraw(job);
    EXPECT_EQ(job.helped(), 3);
    EXPECT_EQ(job.most(), 3);
    releaser.join();
    // The threads are kept: a second offer is taken by them.
    CountingJob again;
    again.release();
    pool.offer(again, 2);
    while (again.helped() < 1)
        std::this_thread::yield();
    pool.withdraw(again);
    EXPECT_GE(again.helped(), 1);
}

} // namespace
