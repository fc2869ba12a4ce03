// Objects of each thread's own: one a thread, made on its first use, gone with the thread or on reset.
#include "platform/PerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_alive{0};

struct Counted {
    Counted() { ++g_alive; }
    ~Counted() { --g_alive; }
    Counted(const Counted &) = delete;
    Counted &operator=(const Counted &) = delete;
    int uses = 0;
};

} // namespace

TEST(PerThread, EachThreadHasItsOwnObjectUntilItEndsOrResets)
{
    PerThread<Counted> each;
    Counted &mine = each.get();
    ++mine.uses;
    EXPECT_EQ(&each.get(), &mine);
    std::vector<std::thread> threads;
    std::vector<const Counted *> theirs(4);
    for (std::size_t i = 0; i < theirs.size(); ++i)
        threads.emplace_back([&, i] {
            theirs[i] = &each.get();
            EXPECT_EQ(each.get().uses, 0);
        });
    for (std::thread &thread : threads)
        thread.join();
    for (const Counted *other : theirs)
        EXPECT_NE(other, &mine);
    // The four ended with their threads; this one's stays.
    EXPECT_EQ(g_alive.load(), 1);
    EXPECT_EQ(each.get().uses, 1);
    each.reset();
    EXPECT_EQ(g_alive.load(), 0);
    EXPECT_EQ(each.get().uses, 0);
    each.reset();
}
