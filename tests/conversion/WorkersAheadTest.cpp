// How far the workers encode ahead of the run's writes, and where they hold what they encoded meanwhile.
#include "conversion/ConversionRun.h"

#include "tests/conversion/RunBatch.h"
#include "tests/conversion/RunRecorder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// The soft limit of open files lowered to leave `spare` more than are open now, for a scope.
class FewDescriptors {
public:
    explicit FewDescriptors(int spare)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_before);
        const auto open = std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator());
        rlimit lowered = m_before;
        lowered.rlim_cur = static_cast<rlim_t>(open + spare);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~FewDescriptors() { ::setrlimit(RLIMIT_NOFILE, &m_before); }
    FewDescriptors(const FewDescriptors &) = delete;
    FewDescriptors &operator=(const FewDescriptors &) = delete;

private:
    rlimit m_before{};
};

} // namespace

TEST(RunOptions, WorkersEncodeOnlyAFewEntriesAheadOfTheWrites)
{
    // While the run is held at its first entry, the workers may run ahead with pictures too large to be held
    // in memory only as far as their window: each entry ahead holds a temporary until its turn.
    const std::vector<std::string> kinds(24, "large");
    for (const int jobs : {2, 3}) {
        SCOPED_TRACE(jobs);
        Batch batch(kinds);
        RunRecorder controls = batch.controls();
        int temporariesAhead = -1;
        holdAtTheFirstEntry(controls, batch, temporariesAhead);

        EXPECT_EQ(runConversion(controls, {.jobs = jobs}).converted, 24);

        EXPECT_GE(temporariesAhead, 1);
        EXPECT_LE(temporariesAhead, jobs + 2);
    }
}

TEST(RunOptions, SmallFilesGoAheadInChunksAndALargeOneBeyondTheWindowWaitsForIt)
{
    // Quick entries go in chunks beyond the window of temporaries; a picture too large to be held in memory
    // waits until the window (entries 1 to 4 while the first is held) reaches it.
    std::vector<std::string> kinds(40, "good");
    for (const std::size_t large : {5u, 14u, 15u, 30u})
        kinds[large] = "large";
    Batch batch(kinds);
    RunRecorder controls = batch.controls();
    int temporariesAhead = -1;
    std::vector<std::string> ahead;
    holdAtTheFirstEntry(controls, batch, temporariesAhead, &ahead);
    EXPECT_EQ(runConversion(controls, {.jobs = 2}).converted, 40);
    EXPECT_GE(temporariesAhead, 1);
    for (const char *large : {"f5.jpg", "f14.jpg", "f15.jpg", "f30.jpg"})
        EXPECT_EQ(std::count(ahead.begin(), ahead.end(), large), 0) << large;
    // What one job tells, in the same order (but for the launch, whose folder differs), and writes.
    const Batch alone(kinds);
    RunRecorder sequential = alone.controls();
    EXPECT_EQ(runConversion(sequential, {.jobs = 1}).converted, 40);
    controls.calls.pop_back();
    sequential.calls.pop_back();
    EXPECT_EQ(sequential.calls, controls.calls);
    for (auto a = alone.outputs(), b = batch.outputs(); const auto &[path, bytes] : a)
        EXPECT_EQ(bytes, b[batch.out + path.substr(alone.out.size())]) << path;
}

TEST(RunOptions, SmallFilesBeyondTheWindowHaveTemporariesOfTheirOwnOnlyWhileDescriptorsAreToSpare)
{
    // Held at its first entry, a run of two jobs over small pictures: beyond the window of four, each has a
    // temporary of its own where the descriptors allow, so that the run's thread only renames it; where
    // they are few, the window's are all there are, and the rest wait in memory.
    struct Case {
        const char *what;
        int spareDescriptors; // 0: the limit as it is
        bool beyondTheWindow;
    };
    const Case cases[] = {{"as many descriptors as the process has", 0, true},
                          {"twenty descriptors to spare", 20, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Batch batch(std::vector<std::string>(24, "good"));
        RunRecorder controls = batch.controls();
        int temporariesAhead = -1;
        holdAtTheFirstEntry(controls, batch, temporariesAhead);
        std::optional<FewDescriptors> few;
        if (c.spareDescriptors > 0) few.emplace(c.spareDescriptors);
        const RunSummary summary = runConversion(controls, {.jobs = 2});
        few.reset();
        EXPECT_EQ(summary.converted, 24);
        EXPECT_GE(temporariesAhead, 1);
        EXPECT_EQ(temporariesAhead > 2 + 2, c.beyondTheWindow) << temporariesAhead;
        EXPECT_EQ(batch.outputs().size(), 24u);
    }
}
