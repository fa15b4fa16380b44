/*
 * Drives the step counter with a recording listener and compares the reported fractions with the
 * expected sequence. Counting is also checked without a listener and with a total of zero, and a
 * sub-progress is checked for its range and for leaving the count alone.
 */
#include "utils/StepProgress.h"

#include "utils/testing/ProgressTesting.h"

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
    // The eighth step reports 1.0 again. Exact comparison works because the expected values come
    // from the same double divisions.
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

TEST(StepProgress, AdvanceStopsAtTotalAndReportsOne)
{
    RecordingListener listener;
    StepProgress steps{&listener, 5};
    steps.advance(2);
    steps.advance(10);
    EXPECT_EQ(steps.done, 5u);
    // 2 / 5 = 0.4, then 12 is cut to 5. The outer parentheses keep the comma in the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(listener.progress, (std::vector<double>{0.4, 1.0}));
}

TEST(StepProgress, SubProgressMapsOntoTheNextStepsWithoutCountingThem)
{
    RecordingListener listener;
    StepProgress steps{&listener, 10, 3};
    {
        // Steps 3 to 5 of 10, so 0 and 1 arrive as 0.3 and 0.5.
        const auto sub = steps.subProgress(2, L"[part] ", L"");
        sub.setProgress(0.0);
        sub.setProgress(1.0);
        sub.setActionText(std::wstring(L"working"));
    }
    // The caller still has to advance the count itself.
    EXPECT_EQ(steps.done, 3u);
    ASSERT_EQ(listener.progress.size(), 2u);
    EXPECT_NEAR(listener.progress[0], 0.3, 1e-12);
    EXPECT_NEAR(listener.progress[1], 0.5, 1e-12);
    EXPECT_EQ(listener.actionTexts, std::vector<std::wstring>{L"[part] working"});

    StepProgress silent{nullptr, 10, 3};
    const auto quiet = silent.subProgress(2);
    quiet.setProgress(0.5); // nothing to report to, nothing to fail
    EXPECT_FALSE(quiet.isCanceled());
}

} // namespace
