/*
 * Compares a progress handle without a listener, which must accept each report and answer with
 * defaults, with one whose recording listener keeps what it is sent. A last test checks that
 * increments are offered just for a listener that supports them.
 */
#include "utils/Progress.h"

#include "utils/testing/ProgressTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using KELMIRO::utils::IncrementableProgressBase;
using KELMIRO::utils::Progress;
using KELMIRO::utils::ThreadingHint;
using KELMIRO::utils::testing::RecordingIncrementableListener;
using KELMIRO::utils::testing::RecordingListener;

TEST(Progress, SilentHandleWithoutListener)
{
    // Default construction leaves the listener null, so the calls below must simply return.
    const Progress progress;
    EXPECT_FALSE(progress.isCanceled());
    progress.setProgress(0.5);
    progress.setActionText(L"text");
    progress.setActionText(vk::LocalizableString("text"));
    progress.log(L"line");
    const ThreadingHint hint = progress.threadingHint();
    EXPECT_EQ(hint.threadCount(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    EXPECT_EQ(hint.priority(), -5);
    EXPECT_EQ(IncrementableProgressBase().incrementableListener(), nullptr);
}

TEST(Progress, ForwardsEveryOperationToItsListener)
{
    RecordingListener listener;
    // A priority of -2 differs from the default -5, so the hint read back below must come from the
    // listener.
    listener.hint = ThreadingHint(3, -2);
    const Progress progress(&listener);

    progress.setProgress(0.25);
    progress.setActionText(L"wide");
    progress.setActionText(vk::LocalizableString("localizable"));
    progress.log(L"line\n");
    EXPECT_FALSE(progress.isCanceled());
    // Changed after the handle was made: the handle asks its listener anew at each call and keeps
    // no copy of the answer.
    listener.canceled = true;
    EXPECT_TRUE(progress.isCanceled());

    EXPECT_EQ(listener.progress, std::vector<double>{0.25});
    // The two action texts land in separate lists, which shows that each overload reached its own
    // counterpart.
    EXPECT_EQ(listener.actionTexts, std::vector<std::wstring>{L"wide"});
    ASSERT_EQ(listener.localizableTexts.size(), 1u);
    EXPECT_EQ(listener.localizableTexts[0].text(), L"localizable");
    EXPECT_EQ(listener.logs, std::vector<std::wstring>{L"line\n"});
    EXPECT_EQ(progress.threadingHint().threadCount(), 3);
    EXPECT_EQ(progress.threadingHint().priority(), -2);
}

TEST(IncrementableProgressBase, IncrementableListenerOnlyWhenTheListenerIsOne)
{
    RecordingListener plain;
    RecordingIncrementableListener incrementable;
    EXPECT_EQ(IncrementableProgressBase(&plain).incrementableListener(), nullptr);
    EXPECT_EQ(IncrementableProgressBase(&incrementable).incrementableListener(), &incrementable);
}

} // namespace
