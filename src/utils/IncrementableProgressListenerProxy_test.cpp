/*
 * Runs the proxy against a recording parent: first the running total, then the calls that are only
 * forwarded, then increments from several threads. The expected totals are sums of binary
 * fractions, which lets the tests compare doubles exactly.
 */
#include "utils/IncrementableProgressListenerProxy.h"

#include "utils/testing/ProgressTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

using KELMIRO::utils::IncrementableProgressListenerProxy;
using KELMIRO::utils::ThreadingHint;
using KELMIRO::utils::testing::RecordingListener;

TEST(IncrementableProgressListenerProxy, ReportsRunningTotalUnclamped)
{
    RecordingListener parent;
    IncrementableProgressListenerProxy proxy(&parent);
    // The total goes from 0 to 0.25, is replaced by 1.5, then falls by 1.0 to 0.5. The 1.5 must
    // arrive as it is, beyond the usual end of 1.
    proxy.incrementProgress(0.25);
    proxy.setProgress(1.5);
    proxy.incrementProgress(-1.0);
    EXPECT_EQ(parent.progress, (std::vector<double>{0.25, 1.5, 0.5}));
}

TEST(IncrementableProgressListenerProxy, PassesEverythingElseUnchanged)
{
    RecordingListener parent;
    parent.hint = ThreadingHint(4, 0);
    IncrementableProgressListenerProxy proxy(&parent);
    // The line break must stay inside one log entry, since this proxy does not split text.
    proxy.log(L"a\nb");
    proxy.setActionText(L"wide");
    proxy.setActionText(vk::LocalizableString("localizable"));
    EXPECT_EQ(parent.logs, std::vector<std::wstring>{L"a\nb"});
    EXPECT_EQ(parent.actionTexts, std::vector<std::wstring>{L"wide"});
    ASSERT_EQ(parent.localizableTexts.size(), 1u);
    EXPECT_EQ(parent.localizableTexts[0].text(), L"localizable");
    EXPECT_EQ(proxy.threadingHint().threadCount(), 4);
    parent.canceled = true;
    EXPECT_TRUE(proxy.isCanceled());
}

TEST(IncrementableProgressListenerProxy, IncrementsFromManyThreadsSumExactly)
{
    RecordingListener parent;
    IncrementableProgressListenerProxy proxy(&parent);
    constexpr int threadCount = 8;
    constexpr int incrementsPerThread = 1024;
    // A power of two, so every partial sum is exact and the total is 1.
    constexpr double delta = 1.0 / (threadCount * incrementsPerThread);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < incrementsPerThread; ++i)
                proxy.incrementProgress(delta);
        });
    }
    // All workers must be joined before the recorded values are read below.
    for (auto& thread : threads)
        thread.join();

    // One parent call per increment makes 8 * 1024 = 8192 entries. Their order is not fixed, so
    // the largest entry is checked instead of the last.
    ASSERT_EQ(parent.progress.size(), static_cast<std::size_t>(threadCount * incrementsPerThread));
    EXPECT_EQ(*std::max_element(parent.progress.begin(), parent.progress.end()), 1.0);
    EXPECT_GT(*std::min_element(parent.progress.begin(), parent.progress.end()), 0.0);
}

} // namespace
