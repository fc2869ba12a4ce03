// The parts of a long list worked through on threads at once.
#include "platform/Spread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(Spread, WorksThroughEveryIndexOnceWhateverTheCountAndTheThreads)
{
    struct Case {
        std::size_t count;
        int threads;
    };
    // The cases include nothing to do, zero threads and far more threads than there are useful
    // parts.
    const Case cases[] = {{0, 4},    {1, 4},      {5, 0},      {2047, 8},
                          {4096, 2}, {10'000, 8}, {10'001, 3}, {50'000, 300}};
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " on " << c.threads);
        // One counter per index plus a spare; ranges are checked against count separately and the
        // loop stops at count, so a bad range is reported rather than written past the array.
        const auto seen = std::make_unique<std::atomic<int>[]>(c.count + 1);
        std::atomic<int> outOfRange{0};
        spreadOver(c.count, c.threads, [&](std::size_t begin, std::size_t end) {
            if (begin > end || end > c.count) ++outOfRange;
            for (std::size_t i = begin; i < end && i < c.count; ++i)
                ++seen[i];
        });
        EXPECT_EQ(outOfRange.load(), 0);
        for (std::size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(seen[i].load(), 1) << i;
    }
}

TEST(Spread, ALongListGoesOverSeveralThreadsAndAShortOneStaysOnTheCallers)
{
    for (const std::size_t count : {std::size_t{100}, std::size_t{100'000}}) {
        std::mutex mutex;
        std::set<std::thread::id> threads;
        spreadOver(count, 4, [&](std::size_t, std::size_t) {
            const std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        });
        // 100 indices are expected to run wholly on the calling thread, while 100000 over 4 should
        // reach four distinct threads.
        if (count == 100)
            EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
        else
            EXPECT_EQ(threads.size(), 4u);
    }
}

TEST(Spread, AFailureOfOnePartIsThrownOnceEveryPartHasEnded)
{
    std::atomic<int> ended{0};
    // Only the part starting at 0 throws, and the others sleep before counting, so ended equals 3
    // only if the exception waits for all of them and there are exactly four parts.
    EXPECT_THROW(spreadOver(100'000, 4,
                            [&](std::size_t begin, std::size_t) {
                                if (begin == 0) throw std::runtime_error("first part");
                                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                ++ended;
                            }),
                 std::runtime_error);
    EXPECT_EQ(ended.load(), 3);
}
