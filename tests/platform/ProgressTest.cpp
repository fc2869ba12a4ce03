// The progress bar's rule, with the carry-over of Position from one run to the next.
#include "platform/Progress.h"

#include <gtest/gtest.h>

namespace {

// What a run does to the bar: Max set to the number of files, then one step per file that is reached.
void runOver(ProgressState &bar, int files, int reached)
{
    bar.setMax(files);
    for (int i = 0; i < reached; ++i)
        bar.setPosition(bar.position() + 1);
}

} // namespace

TEST(ProgressState, StartsEmptyOutOfAHundred)
{
    const ProgressState bar;
    EXPECT_EQ(bar.min(), 0);
    EXPECT_EQ(bar.max(), 100);
    EXPECT_EQ(bar.position(), 0);
}

TEST(ProgressState, HoldsAPositionWithinMinAndMax)
{
    ProgressState bar;
    bar.setMax(3);
    bar.setPosition(5);
    EXPECT_EQ(bar.position(), 3);
    bar.setPosition(-1);
    EXPECT_EQ(bar.position(), 0);
}

TEST(ProgressState, LoweringMaxBelowPositionBringsPositionDown)
{
    ProgressState bar;
    bar.setPosition(40);
    bar.setMax(10);
    EXPECT_EQ(bar.position(), 10);
    bar.setMax(50);
    EXPECT_EQ(bar.position(), 10); // raising Max again leaves Position where it is
}

TEST(ProgressState, TakesAMaxBelowMinAsMin)
{
    ProgressState bar;
    bar.setPosition(7);
    bar.setMax(-4);
    EXPECT_EQ(bar.max(), 0);
    EXPECT_EQ(bar.position(), 0);
}

TEST(ProgressState, OneFileFillsTheBarFromTheFirstRun)
{
    ProgressState bar;
    runOver(bar, 1, 1);
    EXPECT_EQ(bar.max(), 1);
    EXPECT_EQ(bar.position(), 1);
}

TEST(ProgressState, RunOfTwoAfterRunOfThreeIsFullFromTheStart)
{
    ProgressState bar;
    runOver(bar, 3, 3);
    EXPECT_EQ(bar.position(), 3);
    bar.setMax(2);
    EXPECT_EQ(bar.position(), 2);
    bar.setPosition(bar.position() + 1);
    EXPECT_EQ(bar.position(), 2);
    bar.setPosition(bar.position() + 1);
    EXPECT_EQ(bar.position(), 2);
}

TEST(ProgressState, RunOfFiveAfterRunOfThreeStartsAtThreeAndIsFullAfterItsSecondFile)
{
    ProgressState bar;
    runOver(bar, 3, 3);
    bar.setMax(5);
    EXPECT_EQ(bar.position(), 3);
    bar.setPosition(bar.position() + 1);
    EXPECT_EQ(bar.position(), 4);
    bar.setPosition(bar.position() + 1);
    EXPECT_EQ(bar.position(), 5);
}

TEST(ProgressState, RunAfterAFailedRunStartsWhereTheFailedOneStopped)
{
    ProgressState bar;
    runOver(bar, 4, 2); // the second file failed after its advance
    EXPECT_EQ(bar.position(), 2);
    runOver(bar, 4, 1);
    EXPECT_EQ(bar.position(), 3);
}
