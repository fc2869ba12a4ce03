// The settle rule on its own, on a clock and a file of the test's: when an arrived file is due, when it
// starts its settle time again, and which files are not taken again.
#include "cli/WatchArrivals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

enum class Act {
    Write,    // its bytes and times change, and its close is told
    Change,   // its bytes and times change, untold
    Touch,    // only its change time moves, untold (a rewrite that put its size and times back)
    Find,     // a scan meets it
    Remove,   // it is no longer there, untold
    Gone,     // its name is told to be free
    Remember, // a batch dealt with it as it is now
    Retake,   // a batch could not finish with it
    Due,      // due() gives it now
    NotDue,   // due() gives nothing now
};

struct Step {
    double at; // seconds
    Act act;
};

struct Case {
    const char *what;
    std::vector<Step> steps;
};

constexpr auto kSettle = std::chrono::seconds(2);

// size: table
const Case kCases[] = {
    {"a closed file is due once its settle time has passed",
     {{0, Act::Write}, {1.9, Act::NotDue}, {2, Act::Due}, {5, Act::NotDue}}},
    {"a change seen while it settles starts its settle time again",
     {{0, Act::Write}, {1, Act::Change}, {1.5, Act::NotDue}, {3.4, Act::NotDue}, {3.5, Act::Due}}},
    {"a close while it settles starts its settle time again",
     {{0, Act::Write}, {1, Act::Write}, {2.5, Act::NotDue}, {3, Act::Due}}},
    {"a scan of a settling file does not start it again",
     {{0, Act::Write}, {1, Act::Find}, {1.5, Act::Find}, {2, Act::Due}}},
    {"a file found by a scan settles like a closed one", {{0, Act::Find}, {1, Act::NotDue}, {2, Act::Due}}},
    {"a file dealt with is not taken again while it stays as it was",
     {{0, Act::Write}, {2, Act::Due}, {2, Act::Remember}, {3, Act::Find}, {6, Act::NotDue}}},
    {"a file dealt with and written again is taken again",
     {{0, Act::Write}, {2, Act::Due}, {2, Act::Remember}, {3, Act::Write}, {5, Act::Due}}},
    {"a file dealt with whose change time moved is taken again",
     {{0, Act::Write}, {2, Act::Due}, {2, Act::Remember}, {3, Act::Touch}, {3, Act::Find}, {5, Act::Due}}},
    {"a file that is no longer there is dropped, and comes back only when seen",
     {{0, Act::Write}, {1, Act::Remove}, {3, Act::NotDue}, {4, Act::Change}, {7, Act::NotDue}}},
    {"a name told free forgets what was dealt with there",
     {{0, Act::Write}, {2, Act::Due}, {2, Act::Remember}, {3, Act::Gone}, {3, Act::Find}, {5, Act::Due}}},
    {"a file taken again is due at once",
     {{0, Act::Write}, {2, Act::Due}, {2, Act::Retake}, {2.1, Act::Due}}},
    {"a file taken again that changed meanwhile settles again",
     {{0, Act::Write},
      {2, Act::Due},
      {2, Act::Retake},
      {2, Act::Change},
      {2.5, Act::NotDue},
      {4.4, Act::NotDue},
      {4.5, Act::Due}}},
};

// The file and the arrivals of one case, played step by step.
class Scene {
public:
    Scene()
        : m_arrivals(kSettle,
                     [this](const std::string &asked) { return asked == kPath ? m_file : std::nullopt; })
    {
    }

    void play(const Step &step)
    {
        const auto now = m_start + std::chrono::duration_cast<Arrivals::Clock::duration>(
                                       std::chrono::duration<double>(step.at));
        switch (step.act) {
        case Act::Write:
            rewrite(true);
            return m_arrivals.sighted({kPath, "out"}, Arrivals::Seen::Written, now);
        case Act::Change:
            return rewrite(true);
        case Act::Touch:
            return rewrite(false);
        case Act::Find:
            if (!m_file) rewrite(true);
            return m_arrivals.sighted({kPath, "out"}, Arrivals::Seen::Found, now);
        case Act::Remove:
            return m_file.reset();
        case Act::Gone:
            return m_arrivals.gone(kPath);
        case Act::Remember:
            return m_arrivals.remember(kPath, *m_file);
        case Act::Retake:
            return m_arrivals.retake({{kPath, "out"}, *m_file});
        case Act::Due:
        case Act::NotDue:
            break;
        }
        const std::vector<Settled> due = m_arrivals.due(now);
        ASSERT_EQ(due.size(), step.act == Act::Due ? 1U : 0U);
        if (!due.empty()) {
            EXPECT_EQ(due[0].file.outputFolder, "out");
        }
    }

private:
    static constexpr const char *kPath = "in/a.bmp";

    // A new state of the file; without `sizeAndTimes` only its change time moves.
    void rewrite(bool sizeAndTimes)
    {
        if (!m_file) m_file = FileIdentity{1, 7, 0, 0, 0};
        if (sizeAndTimes) {
            m_file->size += 10;
            m_file->modified += 1'000'000'000;
        }
        ++m_file->changed;
    }

    std::optional<FileIdentity> m_file;
    Arrivals m_arrivals;
    const Arrivals::Clock::time_point m_start = Arrivals::Clock::time_point() + std::chrono::hours(1);
};

TEST(Arrivals, TakesAFileOnceItsSizeAndTimesStayedTheSameForTheSettleTime)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        for (const Step &step : c.steps) {
            SCOPED_TRACE("at " + std::to_string(step.at) + " s");
            scene.play(step);
        }
    }
}

} // namespace
