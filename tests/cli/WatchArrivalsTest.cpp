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
    Cut,      // its bytes and times change and its close is told, its pixel data ending early
    Fill,     // its bytes and times change, untold, and its pixel data are all there
    Due,      // due() gives it now, whole
    DueCut,   // due() gives it now, its pixel data ending early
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
constexpr auto kQuiet = std::chrono::seconds(10);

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
    {"a file whose pixel data end early is held for the quiet time from its last change",
     {{0, Act::Cut}, {2, Act::NotDue}, {9.9, Act::NotDue}, {10, Act::DueCut}, {12, Act::NotDue}}},
    {"a close of a held file starts its settle time again, and whole it is due",
     {{0, Act::Cut}, {2, Act::NotDue}, {5, Act::Write}, {6.9, Act::NotDue}, {7, Act::Due}}},
    {"a close of a held file that leaves it short holds it again",
     {{0, Act::Cut},
      {2, Act::NotDue},
      {5, Act::Cut},
      {7, Act::NotDue},
      {14.9, Act::NotDue},
      {15, Act::DueCut}}},
    // An untold change is seen at the next look, here 0.1 s after it.
    {"an untold change of a held file starts its quiet time again",
     {{0, Act::Cut},
      {2, Act::NotDue},
      {5, Act::Change},
      {5.1, Act::NotDue},
      {15, Act::NotDue},
      {15.1, Act::DueCut}}},
    {"a held file that became whole untold is due whole at the end of its quiet time",
     {{0, Act::Cut},
      {2, Act::NotDue},
      {5, Act::Fill},
      {5.1, Act::NotDue},
      {15, Act::NotDue},
      {15.1, Act::Due}}},
    {"a file found short by a scan is held as a closed one",
     {{0, Act::Find},
      {0, Act::Fill},
      {0.5, Act::NotDue},
      {0.5, Act::Cut},
      {2.5, Act::NotDue},
      {10.5, Act::DueCut}}},
};

// The file and the arrivals of one case, played step by step.
class Scene {
public:
    Scene()
        : m_arrivals(
              kSettle, kQuiet,
              [this](const std::string &asked) { return asked == kPath ? m_file : std::nullopt; },
              [this](const std::string &) { return m_whole; })
    {
    }

    void play(const Step &step)
    {
        const auto now = m_start + std::chrono::duration_cast<Arrivals::Clock::duration>(
                                       std::chrono::duration<double>(step.at));
        switch (step.act) {
        case Act::Write:
        case Act::Cut:
            rewrite(true);
            m_whole = step.act == Act::Write;
            return m_arrivals.sighted({kPath, "out"}, Arrivals::Seen::Written, now);
        case Act::Fill:
            m_whole = true;
            return rewrite(true);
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
        case Act::DueCut:
        case Act::NotDue:
            break;
        }
        const std::vector<Settled> due = m_arrivals.due(now);
        ASSERT_EQ(due.size(), step.act == Act::NotDue ? 0U : 1U);
        if (!due.empty()) {
            EXPECT_EQ(due[0].file.outputFolder, "out");
            EXPECT_EQ(due[0].endedEarly, step.act == Act::DueCut);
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
    bool m_whole = true;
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
