// The check of the bands against the single pass: with the libjpeg the tests run with, the bands are used;
// a check that finds a difference turns them off once for every caller, and its reason is told once.
#include "jpeg/LibraryCheck.h"
#include "jpeg/JpegLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Run under libjpeg-turbo 2 and 3 (scripts/test-turbo3.sh): a layout taken for the wrong generation calls
// a null method or gives other bytes, and the band tests would then only compare the single pass with
// itself.
TEST(LibraryCheck, FindsTheBandsEqualToTheSinglePassWithTheLibraryLoaded)
{
    EXPECT_NE(entropyLayout(), EntropyLayout::Unknown);
    EXPECT_EQ(bandsAgainstSinglePass(), "");
    EXPECT_TRUE(bandGate().bandsUsable());
}

struct GateCase {
    const char *name;
    std::string finding;
    bool usable;
};

class BandGateCases : public testing::TestWithParam<GateCase> {};

TEST_P(BandGateCases, ChecksOnceAndTellsARefusalOnce)
{
    const GateCase &c = GetParam();
    std::atomic<int> checks{0};
    BandGate gate([&] {
        ++checks;
        return c.finding;
    });
    EXPECT_EQ(gate.takeRefusal(), std::nullopt) << "told before any check";
    EXPECT_EQ(checks, 0) << "the question of the refusal ran the check";
    std::vector<std::thread> threads;
    std::atomic<int> usable{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { usable += gate.bandsUsable() ? 1 : 0; });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(usable, c.usable ? 8 : 0);
    if (c.usable) {
        EXPECT_EQ(gate.takeRefusal(), std::nullopt);
    } else {
        EXPECT_EQ(gate.takeRefusal(), c.finding);
        EXPECT_EQ(gate.takeRefusal(), std::nullopt) << "told twice";
    }
    EXPECT_EQ(gate.bandsUsable(), c.usable);
    EXPECT_EQ(checks, 1);
}

INSTANTIATE_TEST_SUITE_P(LibraryCheck, BandGateCases,
                         testing::Values(GateCase{"Equal", "", true},
                                         GateCase{"Differing", "other bytes", false}),
                         [](const auto &gateCase) { return std::string(gateCase.param.name); });

} // namespace
