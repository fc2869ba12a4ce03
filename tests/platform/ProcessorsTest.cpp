// The processors a run may use and the machine's runnable threads, as the system shows them.
#include "platform/Processors.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(Processors, TheUsableOnesAreThoseOfTheAffinityMaskAtMost)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    const int usable = usableProcessors();
    EXPECT_GE(usable, 1);
    EXPECT_LE(usable, CPU_COUNT(&set));
}

TEST(Processors, RunnableThreadsCountTheCallerAndThreadsThatSpin)
{
    const int alone = runnableThreads();
    ASSERT_GE(alone, 1) << "the caller runs while it asks";
    // Spinning threads are runnable: the count grows by some of them, whatever else the machine runs.
    constexpr int kSpinning = 4;
    std::atomic<bool> stop = false;
    std::vector<std::thread> spinning;
    for (int i = 0; i < kSpinning; ++i)
        spinning.emplace_back([&] {
            while (!stop.load())
                ;
        });
    int most = 0;
    for (int i = 0; i < 50; ++i)
        most = std::max(most, runnableThreads());
    stop = true;
    for (std::thread &thread : spinning)
        thread.join();
    EXPECT_GE(most, 1 + 1);
}

} // namespace
