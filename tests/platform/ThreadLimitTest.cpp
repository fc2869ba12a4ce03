// threadsFree: the task limit less the threads the process has, whatever it has started already.
#include "platform/OpenFileLimit.h"
#include "tests/support/Child.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kNotSet = 254;

// The threads a process has, as /proc counts them. A sanitizer's runtime may have started some of its own.
int threadsOfThisProcess()
{
    int count = 0;
    for ([[maybe_unused]] const auto &task : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// In a child, so that the limit and the threads are its own: `threads` threads besides its own wait while
// threadsFree is asked under a soft limit of `limit`; the child's status is the answer, or 255 for
// INT_MAX. The answer is given as if the child had no threads but its own and those: a thread that a
// sanitizer's runtime started takes its share of the limit, which is given back.
int threadsFreeInChild(rlim_t limit, int threads)
{
    return exitStatusOfChild([&] {
        rlimit current{};
        ::getrlimit(RLIMIT_NPROC, &current);
        current.rlim_cur = limit;
        // Raising the hard limit (to none) needs root.
        if (limit == RLIM_INFINITY) current.rlim_max = limit;
        if (::setrlimit(RLIMIT_NPROC, &current) != 0) return kNotSet;
        std::mutex mutex;
        std::condition_variable asked;
        bool done = false;
        std::vector<std::thread> waiting;
        for (int i = 0; i < threads; ++i)
            waiting.emplace_back([&] {
                std::unique_lock lock(mutex);
                asked.wait(lock, [&] { return done; });
            });
        const int free = threadsFree();
        const int others = threadsOfThisProcess() - 1 - threads;
        {
            const std::lock_guard lock(mutex);
            done = true;
        }
        asked.notify_all();
        for (std::thread &thread : waiting)
            thread.join();
        if (free == INT_MAX) return 255;
        // The others take their share of the limit; beyond that the answer is the one the child would have
        // alone, and anything else is a wrong count (given as 200 and the answer).
        const int alone = std::max(0, static_cast<int>(limit) - 1 - threads);
        return free == std::max(0, alone - others) ? alone : 200 + free;
    });
}

} // namespace

TEST(ThreadLimit, IsTheTaskLimitLessTheThreadsTheProcessHas)
{
    struct Case {
        rlim_t limit;
        int threads; // besides the child's own
        int free;
    };
    // size: table
    const Case cases[] = {
        {RLIM_INFINITY, 0, 255}, {RLIM_INFINITY, 3, 255}, {8, 0, 7}, {8, 3, 4}, {4, 3, 0}, {1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + ", " + std::to_string(c.threads) + " threads");
        const int free = threadsFreeInChild(c.limit, c.threads);
        if (free == kNotSet) continue;
        EXPECT_EQ(free, c.free);
    }
}
