// Work in a child process: what it returns, what it throws, a crash and another signal, each told apart,
// and nothing of it left in the caller.
#include "platform/Apart.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace {

struct ApartCase {
    const char *name;
    int (*work)();
    ApartOutcome::Kind kind;
    int status;
};

class Apart : public testing::TestWithParam<ApartCase> {};

TEST_P(Apart, TellsHowTheWorkEnded)
{
    const ApartCase &c = GetParam();
    const ApartOutcome outcome = runApart(c.work);
    EXPECT_EQ(outcome.kind, c.kind);
    EXPECT_EQ(outcome.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, Apart,
    testing::Values(ApartCase{"Returns", [] { return 7; }, ApartOutcome::Kind::Exited, 7},
                    ApartCase{"Throws", []() -> int { throw std::runtime_error("x"); },
                              ApartOutcome::Kind::Exited, 125},
                    ApartCase{"Aborts", []() -> int { std::abort(); }, ApartOutcome::Kind::Crashed, SIGABRT},
                    ApartCase{"IsKilled",
                              []() -> int {
                                  std::raise(SIGKILL);
                                  return 0;
                              },
                              ApartOutcome::Kind::NotRun, 0}),
    [](const auto &apartCase) { return std::string(apartCase.param.name); });

TEST(ApartWork, ChangesNothingInTheCaller)
{
    static int seen = 1;
    EXPECT_EQ(runApart([] { return ++seen; }).status, 2);
    EXPECT_EQ(seen, 1);
}

} // namespace
