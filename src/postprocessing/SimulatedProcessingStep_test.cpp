/*
 * Checks the waiting step and two derived variants, one that fails in execute() and one that also
 * refuses in checkPreconditions(). simulated() builds a step of the wanted class, execute() runs
 * it in real time, and a RecordingListener keeps progress values, texts and log lines for
 * comparison. The listener's canceled flag is how the cancellation test stops a run, once before
 * it starts and once from a second thread.
 */
#include "postprocessing/SimulatedProcessingStep.h"

#include "basics/InternalException.h"
#include "postprocessing/FailingSimulatedProcessingStep.h"
#include "postprocessing/UnmetPreconditionSimulatedProcessingStep.h"
#include "postprocessing/testing/StepTesting.h"
#include "utils/testing/ProgressTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

namespace Libraries::Devices::Postprocessing {
namespace {

using Basics::Exceptions::InternalException;
using KELMIRO::utils::Progress;
using KELMIRO::utils::testing::RecordingListener;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The two fields are public members of the base class, so one template serves the derived variants
// too.
template <class Step>
Step simulated(std::wstring name, double duration)
{
    Step step;
    step.displayName = std::move(name);
    step.duration = duration;
    return step;
}

std::vector<std::wstring> untranslated(const std::vector<vk::LocalizableString>& texts)
{
    std::vector<std::wstring> result;
    for (const auto& text : texts)
        result.push_back(text.untranslated());
    return result;
}

TEST(SimulatedProcessingStepTest, WeighsTheWholeSecondsOfItsDurationAtLeastOne)
{
    struct Case
    {
        double duration;
        std::uint64_t weight;
    };
    // The edges matter here: 1.999 is cut to 1 and not rounded, and 1.0 takes the early return
    // with the same result. NaN fails every ordered comparison and so weighs 1. 1e30 and infinity
    // lie beyond 2 to the power of 64 and give the largest integer.
    const Case cases[] = {
        {2.5, 2},
        {0.3, 1},
        {1.0, 1},
        {1.999, 1},
        {7.0, 7},
        {0.0, 1},
        {-4.0, 1},
        {std::numeric_limits<double>::quiet_NaN(), 1},
        {1e30, UINT64_MAX},
        {std::numeric_limits<double>::infinity(), UINT64_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(simulated<SimulatedProcessingStep>(L"s", c.duration).progressWeight(), c.weight) << c.duration;
}

TEST(SimulatedProcessingStepTest, NamesAndDescribesEachVariant)
{
    const auto plain = simulated<SimulatedProcessingStep>(L"Wait a bit", 1);
    const auto failing = simulated<FailingSimulatedProcessingStep>(L"Break", 1);
    const auto unmet = simulated<UnmetPreconditionSimulatedProcessingStep>(L"Refuse", 1);

    EXPECT_EQ(plain.name().untranslated(), L"Wait a bit");
    EXPECT_FALSE(plain.name().context());
    EXPECT_TRUE(plain.name().arguments().empty());
    EXPECT_EQ(unmet.name().untranslated(), L"Refuse");

    EXPECT_THAT(untranslated(plain.describeSettings()), ElementsAre(L"Wait"));
    // The failing variant lists the wait again under its own context. The variant with the unmet
    // precondition leaves the wait out, although its execute() waits as well.
    EXPECT_THAT(untranslated(failing.describeSettings()), ElementsAre(L"Wait", L"Fail during Processing"));
    EXPECT_THAT(untranslated(unmet.describeSettings()), ElementsAre(L"Fail on Precondition"));
    EXPECT_EQ(plain.describeSettings()[0].context(), "Libraries::Devices::Postprocessing::SimulatedProcessingStep");
    for (const auto& entry : failing.describeSettings())
        EXPECT_EQ(entry.context(), "Libraries::Devices::Postprocessing::FailingSimulatedProcessingStep");
    EXPECT_EQ(unmet.describeSettings()[0].context(),
              "Libraries::Devices::Postprocessing::UnmetPreconditionSimulatedProcessingStep");
}

TEST(SimulatedProcessingStepTest, LogsNameAndDurationWithSixDecimals)
{
    testing::RecordingLoggingHandler handler;
    simulated<SimulatedProcessingStep>(L"Wait", 5).logParameters(handler);
    simulated<FailingSimulatedProcessingStep>(L"Fail", 0.25).logParameters(handler);
    EXPECT_THAT(handler.lines, ElementsAre(L"simulate execution of step \"Wait\" for 5.000000 seconds",
                                           L"simulate execution of step \"Fail\" for 0.250000 seconds"));
}

TEST(SimulatedProcessingStepTest, WaitsWhileReportingProgressThenFinishes)
{
    RecordingListener listener;
    // Not a whole number of milliseconds, so no report can land on exactly 1.
    const auto step = simulated<SimulatedProcessingStep>(L"Wait", 0.3505);
    step.checkPreconditions();
    step.execute(Progress(&listener));

    ASSERT_EQ(listener.localizableTexts.size(), 1u);
    const vk::LocalizableString& action = listener.localizableTexts[0];
    EXPECT_EQ(action.text(), L"Simulate execution of step \"%1%\" for %2% seconds");
    EXPECT_EQ(action.context(), "Libraries::Devices::Postprocessing::SimulatedProcessingStep");
    ASSERT_EQ(action.arguments().size(), 2u);
    // The name is kept as a localizable text and the duration as a number; neither has been
    // formatted into the action text yet.
    EXPECT_EQ(std::get<std::shared_ptr<const vk::LocalizableString>>(action.arguments()[0])->untranslated(), L"Wait");
    EXPECT_EQ(std::get<double>(action.arguments()[1]), 0.3505);

    // Reports while waiting (about one per 100 ms), rising, then the final 1.
    ASSERT_GE(listener.progress.size(), 2u);
    EXPECT_TRUE(std::is_sorted(listener.progress.begin(), listener.progress.end()));
    // The last report but one comes from the wait itself. The assertion on the size above keeps
    // this index valid.
    EXPECT_LT(listener.progress[listener.progress.size() - 2], 1.0);
    EXPECT_EQ(listener.progress.back(), 1.0);
    EXPECT_THAT(listener.logs, ElementsAre(L"step finished"));
}

TEST(SimulatedProcessingStepTest, ShortOrUnusableDurationsFinishAfterAtMostOnePass)
{
    // Zero passes the loop once if the timer still reads exactly 0, and then reports 0 instead of
    // 0/0. Minus one and NaN fail the comparison with the elapsed time at once, so the final 1 is
    // their only report.
    for (const double duration : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        RecordingListener listener;
        simulated<SimulatedProcessingStep>(L"Quick", duration).execute(Progress(&listener));
        ASSERT_FALSE(listener.progress.empty()) << duration;
        for (const double value : listener.progress)
            EXPECT_FALSE(std::isnan(value)) << duration;
        EXPECT_EQ(listener.progress.back(), 1.0) << duration;
        EXPECT_THAT(listener.logs, ElementsAre(L"step finished")) << duration;
    }
}

TEST(SimulatedProcessingStepTest, CancellationEndsTheWaitWithoutAnError)
{
    RecordingListener canceledBefore;
    canceledBefore.canceled = true;
    // The flag is read before the first pass, so this returns at once with no progress report,
    // despite the 100 seconds.
    simulated<SimulatedProcessingStep>(L"Wait", 100).execute(Progress(&canceledBefore));
    EXPECT_THAT(canceledBefore.progress, IsEmpty());
    EXPECT_THAT(canceledBefore.logs, ElementsAre(L"step was canceled"));

    RecordingListener listener;
    auto canceling = std::async(std::launch::async, [&listener] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        listener.canceled = true;
    });
    // The failing variant is used because cancellation must return before simulateFailure(): an
    // exception here would fail the test.
    simulated<FailingSimulatedProcessingStep>(L"Wait", 100).execute(Progress(&listener));
    // Waits for the thread, which holds a reference to the listener.
    canceling.get();
    EXPECT_THAT(listener.logs, ElementsAre(L"step was canceled"));
    ASSERT_FALSE(listener.progress.empty());
    // Canceled after about 0.25 of 100 seconds, the last report should be near 0.002; a value of
    // 0.1 would mean ten seconds of waiting.
    EXPECT_LT(listener.progress.back(), 0.1);
}

TEST(SimulatedProcessingStepTest, FailingVariantsThrowAfterTheFullWait)
{
    RecordingListener listener;
    // As checkPreconditions() is not called, this variant gets as far as the wait. With 0.2505
    // seconds the reports are about 0, 0.4 and 0.8; then the exception comes, and neither the
    // final 1 nor a log line follows.
    const auto step = simulated<UnmetPreconditionSimulatedProcessingStep>(L"Fail", 0.2505);
    try {
        step.execute(Progress(&listener));
        FAIL() << "no exception";
    } catch (const InternalException& error) {
        EXPECT_EQ(error.message(), L"Internal error: Simulated processing step failed");
    }
    ASSERT_FALSE(listener.progress.empty());
    EXPECT_LT(listener.progress.back(), 1.0);
    EXPECT_THAT(listener.logs, IsEmpty());

    EXPECT_THROW(simulated<FailingSimulatedProcessingStep>(L"Fail", 0).execute(Progress()), InternalException);
    // Must not throw: this variant fails in execute() only.
    simulated<FailingSimulatedProcessingStep>(L"Fail", 0).checkPreconditions();
}

TEST(SimulatedProcessingStepTest, UnmetPreconditionStepRefusesToStart)
{
    try {
        simulated<UnmetPreconditionSimulatedProcessingStep>(L"Refuse", 1).checkPreconditions();
        FAIL() << "no exception";
    } catch (const InternalException& error) {
        EXPECT_EQ(error.message(), L"Internal error: Simulated precondition failed");
    }
}

TEST(SimulatedProcessingStepTest, ClonesKeepTheirClassAndMembers)
{
    const auto check = [](const SimulatedProcessingStep& step) {
        const auto clone = step.clone();
        // typeid of the object behind the pointer gives its dynamic type. A variant that merely
        // inherited clone() would be caught here, as its copy would come back as a plain
        // SimulatedProcessingStep.
        ASSERT_EQ(typeid(*clone), typeid(step));
        const auto& copy = dynamic_cast<const SimulatedProcessingStep&>(*clone);
        EXPECT_NE(&copy, &step);
        EXPECT_EQ(copy.displayName, step.displayName);
        EXPECT_EQ(copy.duration, step.duration);
    };
    check(simulated<SimulatedProcessingStep>(L"a", 1.5));
    check(simulated<FailingSimulatedProcessingStep>(L"b", 2.5));
    check(simulated<UnmetPreconditionSimulatedProcessingStep>(L"c", 3.5));
}

} // namespace
} // namespace Libraries::Devices::Postprocessing
