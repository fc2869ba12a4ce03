// The quality rule: resolved quality, its low byte, and the limits libjpeg applies.
#include "conversion/Quality.h"

#include "tests/support/Oracle.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Recommended gives 100 whatever the custom value is, even a negative one. NotRecommended passes
// the custom value through unchanged, even 300 or -206, so no limiting happens at this step.
TEST(Quality, RecommendedIs100AndCustomIsTakenUnchanged)
{
    EXPECT_EQ(resolvedQuality(Choice::Recommended, 7), 100);
    EXPECT_EQ(resolvedQuality(Choice::Recommended, -5), 100);
    EXPECT_EQ(resolvedQuality(Choice::NotRecommended, 7), 7);
    EXPECT_EQ(resolvedQuality(Choice::NotRecommended, 300), 300);
    EXPECT_EQ(resolvedQuality(Choice::NotRecommended, -206), -206);
}

struct QualityCase {
    std::int32_t resolved;
    std::uint8_t setting;
    int effective;
};

const QualityCase kQualities[] = {
    {100, 100, 100},
    {50, 50, 50},
    {1, 1, 1},
    {0, 0, 1},
    {300, 44, 44},
    {256, 0, 1},
    {101, 101, 100},
    {255, 255, 100},
    {-1, 255, 100},
    {-206, 50, 50},
    {-256, 0, 1},
    {std::numeric_limits<std::int32_t>::min(), 0, 1},
    {std::numeric_limits<std::int32_t>::max(), 255, 100},
};

// The setting is the low byte of the resolved value: 300 = 256 + 44 gives 44, -206 gives 256 - 206
// = 50, and -1 gives 255. The effective quality then raises 0 to 1 and lowers anything above 100
// to 100.
TEST(Quality, SettingIsTheLowByteAndLibjpegLimitsItTo1Through100)
{
    for (const QualityCase &c : kQualities) {
        EXPECT_EQ(qualitySetting(c.resolved), c.setting) << "resolved " << c.resolved;
        EXPECT_EQ(effectiveQuality(qualitySetting(c.resolved)), c.effective) << "resolved " << c.resolved;
    }
}

} // namespace
