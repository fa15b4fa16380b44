/*
 * Runs the step list, the loop and the two error steps on one-row error maps held in memory, and
 * checks what they report. ProbeStep takes the place of a real step: it records the iteration it
 * ran in and can change the shared data through its action. The list and the loop are judged by
 * these records, the listener's progress values and the statistics children. The error steps are
 * judged mainly by the text they print, which printed() captures around a single exec.
 */
#include "fitting/svbrdffitting/MultiStep.h"

#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "fitting/testing/InMemoryInputData.h"
#include "utils/testing/ProgressTesting.h"

namespace svbrdf_multi_step_test {

using namespace KELMIRO::fitting::svbrdffitting;
using KELMIRO::fitting::testing::InMemoryInputData;
using Data = FittingStep<float>::FittingData;
using Texture = KELMIRO::utils::Texture<float>;
using Listener = KELMIRO::utils::testing::BasicRecordingListener<KELMIRO::utils::ProgressListener>;

// Reports 0 and 1 on its listener and runs an action.
class ProbeStep : public FittingStep<float>
{
public:
    explicit ProbeStep(std::function<void(Data&)> action = {})
        : action(std::move(action))
    {
    }
    KELMIRO::fitting::utils::FittingStatistics& statistics() override { return stats; }

    std::vector<std::uint32_t> iterations;
    std::function<void(Data&)> action;
    KELMIRO::fitting::utils::FittingStatistics stats;

protected:
    void execInternal(SvbrdfInputData<float>&, Data& data, KELMIRO::utils::ProgressListener* progress) override
    {
        // Stored at the moment of the run, because the enclosing loop changes data.iteration
        // afterwards.
        iterations.push_back(data.iteration);
        if (progress != nullptr) {
            progress->setProgress(0.0);
            progress->setProgress(1.0);
        }
        if (action)
            action(data);
    }
};

boost::shared_ptr<Texture> errors(const std::vector<float>& values)
{
    // One row, one channel: the list {6, 8} becomes a map 2 pixels wide.
    auto map = boost::make_shared<Texture>(values.size(), 1, 1, 1);
    std::copy(values.begin(), values.end(), map->data());
    return map;
}

// What the step printed on standard output.
std::string printed(FittingStep<float>& step, Data& data)
{
    InMemoryInputData input(1, 1, 0, 0);
    // Google Test allows one stdout capture at a time, so this helper must not be called while
    // another capture is open.
    testing::internal::CaptureStdout();
    step.exec(input, data, nullptr);
    return testing::internal::GetCapturedStdout();
}

TEST(SvbrdfMultiStep, WeightsShareTheProgressRange)
{
    InMemoryInputData input(1, 1, 0, 0);
    MultiStep<float> list;
    auto probe = boost::make_shared<ProbeStep>();
    // The weights add up to 10, so "a" covers 0 to 0.1, the unnamed entry stays at 0.1, "b" runs
    // from 0.1 to 0.9 and "c" ends at 1. As the probe reports 0 and 1 per run, that makes eight
    // values.
    list.addStep(probe, "a", 1.0);
    list.addStep(probe, "", 0.0);
    list.addStep(probe, "b", 8.0);
    list.addStep(probe, "c", 1.0);
    Listener listener;
    Data data;
    list.exec(input, data, &listener);
    const std::vector<double> expected{0.0, 0.1, 0.1, 0.1, 0.1, 0.9, 0.9, 1.0};
    ASSERT_EQ(listener.progress.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(listener.progress[i], expected[i], 1e-12) << i;
    // The same probe was added four times; the entry of weight zero still runs.
    EXPECT_EQ(probe->iterations.size(), 4u);

    // Named entries leave a child with a wallclock timer, unnamed ones none.
    auto& stats = list.statistics();
    EXPECT_EQ(stats.children.size(), 3u);
    EXPECT_EQ(stats.child("b").timers.count("wallclock"), 1u);
    EXPECT_EQ(stats.timers.count("wallclock"), 1u);
}

TEST(SvbrdfMultiStep, IteratingStepCountsIterationsAndStopsOnABreak)
{
    InMemoryInputData input(1, 1, 0, 0);
    Data data;
    // An arbitrary start value, which shows that a loop of zero rounds leaves the iteration as it
    // was.
    data.iteration = 7;
    IteratingStep<float> none(0);
    none.addStep(boost::make_shared<ProbeStep>(), "x", 1.0);
    none.exec(input, data, nullptr);
    EXPECT_EQ(data.iteration, 7u);

    IteratingStep<float> loop(3);
    auto first = boost::make_shared<ProbeStep>();
    auto after = boost::make_shared<ProbeStep>();
    auto breaker = boost::make_shared<ErrorConvergenceLoopBreaker<float>>(0.01f);
    loop.addStep(first, "first", 1.0);
    loop.addStep(breaker, "breaker", 0.0);
    loop.addStep(after, "after", 1.0);
    // The error map holds still from the second iteration on.
    data.error = errors({1.0f, 2.0f});
    // Round 0 turns {1, 2} into {3, 2} before the breaker first sees the map. Round 1 shows it {3,
    // 2} again, a change of 0, so it asks to stop.
    first->action = [](Data& d) {
        if (d.iteration == 0)
            d.error->data()[0] = 3.0f;
    };
    testing::internal::CaptureStdout();
    loop.exec(input, data, nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(first->iterations, (std::vector<std::uint32_t>{0, 1}));
    // "after" follows the breaker in the list, so the round that breaks no longer reaches it.
    EXPECT_EQ(after->iterations, (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(data.iteration, 1u);
}

TEST(SvbrdfMultiStep, ConvergenceComparesTheRelativeSquaredChange)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        std::vector<float> first, second;
        bool converged;
        const char* why;
    };
    // sum(e^2) = 100 over the pixels valid in both; a change of 0.5^2 + 0.5^2
    // is 0.005 of it, one of 1^2 + 1^2 is 0.02.
    const std::vector<Case> cases{
        {{6.0f, 8.0f}, {6.0f, 8.0f}, true, "unchanged"},
        {{6.5f, 7.5f}, {6.0f, 8.0f}, true, "0.005 < 0.01"},
        {{7.0f, 7.0f}, {6.0f, 8.0f}, false, "0.02 >= 0.01"},
        {{7.0f, 7.0f, 5.0f}, {6.0f, 8.0f, inf}, false, "infinite pixel takes no part"},
        {{6.5f, 7.5f, -1.0f}, {6.0f, 8.0f, 100.0f}, true, "negative pixel takes no part"},
    };
    for (const Case& c : cases) {
        // A fresh breaker per case, since it carries the previous error map and the converged flag
        // from run to run.
        ErrorConvergenceLoopBreaker<float> breaker(0.01f);
        Data data;
        data.error = errors(c.first);
        const std::string first = printed(breaker, data);
        // The first run has no earlier map to compare with, so non-zero errors cannot count as
        // converged yet.
        EXPECT_FALSE(breaker.shouldBreak()) << c.why;
        EXPECT_EQ(first.find("relative difference"), std::string::npos);
        data.error = errors(c.second);
        const std::string second = printed(breaker, data);
        EXPECT_EQ(breaker.shouldBreak(), c.converged) << c.why << ": " << second;
        EXPECT_NE(second.find("  Current RMSE: "), std::string::npos);
    }

    ErrorConvergenceLoopBreaker<float> zero(0.01f);
    Data data;
    // The one valid error is zero, which ends the loop on the very first run without a comparison.
    data.error = errors({0.0f, inf});
    EXPECT_EQ(printed(zero, data), "  Current RMSE: ZERO!\n");
    EXPECT_TRUE(zero.shouldBreak());

    ErrorConvergenceLoopBreaker<float> invalid(0.01f);
    data.error = errors({inf, -1.0f});
    EXPECT_EQ(printed(invalid, data), "  Current RMSE: INVALID! No usable fitting results.\n");
    EXPECT_FALSE(invalid.shouldBreak());

    // The share counts pixels valid in both maps over the current map.
    ErrorConvergenceLoopBreaker<float> share(0.01f);
    data.error = errors({1.0f, 1.0f, 1.0f, inf});
    printed(share, data);
    // Pixels 0 and 2 are valid in both maps, 2 of 4 pixels, hence 50%. Dividing by the 3 valid
    // pixels of the current map would give 67%.
    data.error = errors({1.0f, inf, 1.0f, 1.0f});
    EXPECT_NE(printed(share, data).find(" --  50% valid samples"), std::string::npos);
}

TEST(SvbrdfMultiStep, PrintRmseShowsNotAvailableZeroOrTheValue)
{
    const float inf = std::numeric_limits<float>::infinity();
    PrintRMSEStep<float> step("Final RMSE: ");
    Data data;
    data.error = errors({inf, -1.0f});
    EXPECT_EQ(printed(step, data), "Final RMSE: N/A\n");
    data.error = errors({0.0f, 0.0f});
    EXPECT_EQ(printed(step, data), "Final RMSE: ZERO?!\n");
    // 0.125 and its square are exact in binary, so the printed text and the maximum can be
    // compared exactly.
    data.error = errors({0.125f, 0.125f, inf});
    EXPECT_EQ(printed(step, data), "Final RMSE: 0.125\n");
    // Three runs were made, but just the one with a non-zero RMSE is expected to count in the
    // statistics.
    EXPECT_EQ(step.statistics().runs, 1u);
    EXPECT_DOUBLE_EQ(step.statistics().maxError, 0.125);
}

} // namespace svbrdf_multi_step_test
