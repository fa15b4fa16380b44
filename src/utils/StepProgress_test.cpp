#include "utils/StepProgress.h"

#include "utils/ProgressTesting.h"

#include <gtest/gtest.h>

namespace {

using KELMIRO::utils::StepProgress;
using KELMIRO::utils::testing::RecordingListener;

TEST(StepProgress, ReportsStepsDoneAndStopsAtTotal)
{
    RecordingListener listener;
    StepProgress steps{&listener, 7};
    for (int i = 0; i < 8; ++i)
        steps.step();
    const std::vector<double> expected{1.0 / 7, 2.0 / 7, 3.0 / 7, 4.0 / 7, 5.0 / 7, 6.0 / 7, 1.0, 1.0};
    EXPECT_EQ(listener.progress, expected);
    EXPECT_EQ(steps.done, 7u);
}

TEST(StepProgress, CountsWithoutListenerAndCompletesWithNoSteps)
{
    StepProgress silent{nullptr, 3};
    silent.step();
    EXPECT_EQ(silent.done, 1u);

    RecordingListener listener;
    StepProgress none{&listener, 0};
    none.step();
    EXPECT_EQ(none.done, 0u);
    EXPECT_EQ(listener.progress, std::vector<double>{1.0});
}

} // namespace
