// The progress bar's rule, with the carry-over of Position from one run to the next.
#include "platform/Progress.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

// One change to the bar and the state it must leave. A run sets Max to its number of files, then advances
// Position by one for every file it reaches.
struct Step {
    enum class Op { SetMax, SetPosition, Advance } op;
    int value; // SetMax, SetPosition; unused for Advance
    int max, position;
};

using Op = Step::Op;
constexpr Step advanced(int max, int position)
{
    return {Op::Advance, 0, max, position};
}

struct Case {
    const char *name;
    std::vector<Step> steps; // from a new bar: Min 0, Max 100, Position 0
};

// A first run of three files that reaches all three, then the steps of the next run.
std::vector<Step> afterARunOfThree(std::initializer_list<Step> next)
{
    std::vector<Step> steps = {{Op::SetMax, 3, 3, 0}, advanced(3, 1), advanced(3, 2), advanced(3, 3)};
    steps.insert(steps.end(), next);
    return steps;
}

const Case kCases[] = {
    {"a new bar is empty out of a hundred", {}},
    {"holds a position within Min and Max",
     {{Op::SetMax, 3, 3, 0}, {Op::SetPosition, 5, 3, 3}, {Op::SetPosition, -1, 3, 0}}},
    {"lowering Max below Position brings Position down; raising it again leaves Position",
     {{Op::SetPosition, 40, 100, 40}, {Op::SetMax, 10, 10, 10}, {Op::SetMax, 50, 50, 10}}},
    {"takes a Max below Min as Min", {{Op::SetPosition, 7, 100, 7}, {Op::SetMax, -4, 0, 0}}},
    {"one file fills the bar from the first run", {{Op::SetMax, 1, 1, 0}, advanced(1, 1)}},
    {"a run of two after a run of three is full from the start",
     afterARunOfThree({{Op::SetMax, 2, 2, 2}, advanced(2, 2), advanced(2, 2)})},
    {"a run of five after a run of three starts at three and is full after its second file",
     afterARunOfThree({{Op::SetMax, 5, 5, 3}, advanced(5, 4), advanced(5, 5)})},
    {"a run after a failed run starts where the failed one stopped",
     {{Op::SetMax, 4, 4, 0}, advanced(4, 1), advanced(4, 2), {Op::SetMax, 4, 4, 2}, advanced(4, 3)}},
};

TEST(ProgressState, KeepsPositionWithinMinAndMaxAndCarriesItFromRunToRun)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        ProgressState bar;
        EXPECT_EQ(bar.min(), 0);
        EXPECT_EQ(bar.max(), 100);
        EXPECT_EQ(bar.position(), 0);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step &step = c.steps[i];
            switch (step.op) {
            case Op::SetMax:
                bar.setMax(step.value);
                break;
            case Op::SetPosition:
                bar.setPosition(step.value);
                break;
            case Op::Advance:
                bar.setPosition(bar.position() + 1);
                break;
            }
            EXPECT_EQ(bar.min(), 0) << "after step " << i + 1;
            EXPECT_EQ(bar.max(), step.max) << "after step " << i + 1;
            EXPECT_EQ(bar.position(), step.position) << "after step " << i + 1;
        }
    }
}

} // namespace
