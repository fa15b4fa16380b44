/*
 * Builds chains of progress handles over recording listeners and checks what arrives at the root.
 * Reports made on a child travel up through its parents, which remap the value or add a prefix,
 * while cancellation and the threading hint are read from the root down. A Stage covers a fixed
 * part of its parent's range, whereas an Item adds its share to a total, so it needs a parent that
 * takes increments.
 */
#include "utils/ProxyProgress.h"

#include "utils/IncrementableProgressListenerProxy.h"
#include "utils/IncrementingSubProgressListenerProxy.h"
#include "utils/SubProgressListenerProxy.h"
#include "utils/testing/ProgressTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

using namespace KELMIRO::utils;
using KELMIRO::utils::testing::RecordingIncrementableListener;
using KELMIRO::utils::testing::RecordingListener;

using Stage = ProxyProgress<SubProgressListenerProxy, Progress>;
using Loop = ProxyProgress<IncrementableProgressListenerProxy, IncrementableProgressBase>;
using Item = ProxyProgress<IncrementingSubProgressListenerProxy, IncrementableProgressBase>;

TEST(ProxyProgress, NestedStagesMapIntoTheCallersRangeAndStackPrefixes)
{
    RecordingListener root;
    const Progress progress(&root);
    const Stage outer(progress, 0.0, 0.5, L"A: ", L"[a] ");
    const Stage inner(outer, 0.5, 1.0, L"B: ", L"[b] ");

    inner.setProgress(0.5);
    inner.setActionText(L"fit");
    inner.log(L"one\ntwo");

    // Inner maps 0.5 to 0.5 + 0.5 × 0.5 = 0.75 of outer, and outer maps that to 0.75 × 0.5 =
    // 0.375.
    EXPECT_EQ(root.progress, std::vector<double>{0.375});
    EXPECT_EQ(root.actionTexts, std::vector<std::wstring>{L"A: B: fit"});
    // The text is split after the newline so that each line gets the full prefix, outermost first.
    EXPECT_EQ(root.logs, (std::vector<std::wstring>{L"[a] [b] one\n", L"[a] [b] two"}));
}

TEST(ProxyProgress, CancellationAndHintAtTheRootReachEveryLevel)
{
    RecordingIncrementableListener root;
    root.hint = ThreadingHint(3, -2);
    const IncrementableProgressBase progress(&root);
    const Stage stage(progress, 0.0, 1.0);
    const Loop loop(progress);
    const Item item(loop, 0.25);

    for (const Progress* handle : {static_cast<const Progress*>(&stage), static_cast<const Progress*>(&loop),
                                   static_cast<const Progress*>(&item)}) {
        EXPECT_FALSE(handle->isCanceled());
        EXPECT_EQ(handle->threadingHint().threadCount(), 3);
        EXPECT_EQ(handle->threadingHint().priority(), -2);
    }
    // Set after the handles were built, so they must ask the root at each call and not keep an
    // answer from construction.
    root.canceled = true;
    EXPECT_TRUE(stage.isCanceled());
    EXPECT_TRUE(loop.isCanceled());
    EXPECT_TRUE(item.isCanceled());
}

TEST(ProxyProgress, SilentParentGivesSilentHandlesAllTheWayDown)
{
    const Progress silent;
    const Stage stage(silent, 0.25, 0.75, L"A: ");
    const Stage inner(stage, 0.0, 1.0);
    const Loop loop(silent);
    const Item item(loop, 0.5);

    for (const Progress* handle : {static_cast<const Progress*>(&stage), static_cast<const Progress*>(&inner),
                                   static_cast<const Progress*>(&loop), static_cast<const Progress*>(&item)}) {
        EXPECT_FALSE(handle->isCanceled());
        handle->setProgress(0.5);
        handle->setActionText(L"text");
        handle->log(L"line");
        // With no listener to ask, the hint falls back to priority -5.
        EXPECT_EQ(handle->threadingHint().priority(), -5);
    }
    EXPECT_EQ(loop.incrementableListener(), nullptr);
    EXPECT_EQ(item.incrementableListener(), nullptr);
}

TEST(ProxyProgress, ItemOverNonIncrementableListenerIsSilent)
{
    // This listener takes no increments, so the item has nowhere to add its share and drops its
    // log lines as well.
    RecordingListener plain;
    const IncrementableProgressBase progress(&plain);
    const Item item(progress, 0.5);
    item.setProgress(1.0);
    item.log(L"line");
    EXPECT_TRUE(plain.progress.empty());
    EXPECT_TRUE(plain.logs.empty());
}

TEST(ProxyProgress, ParallelLoopItemsFillTheCallersRangeExactly)
{
    RecordingListener root;
    const Progress progress(&root);
    const Stage stage(progress, 0.5, 1.0);
    const Loop loop(stage);
    constexpr int itemCount = 8;
    constexpr int reportsPerItem = 16;
    std::vector<std::thread> workers;
    for (int i = 0; i < itemCount; ++i) {
        workers.emplace_back([&] {
            // A report adds 1/16 of this item's 1/8, and the stage halves that, so one report
            // moves the root by 1/256.
            const Item item(loop, 1.0 / itemCount);
            for (int k = 1; k <= reportsPerItem; ++k)
                item.setProgress(static_cast<double>(k) / reportsPerItem);
        });
    }
    for (auto& worker : workers)
        worker.join();

    // Powers of two throughout, so the sums are exact.
    ASSERT_EQ(root.progress.size(), static_cast<std::size_t>(itemCount * reportsPerItem));
    // The threads report in no fixed order, so the maximum is checked instead of the last entry.
    // The lowest value possible is 0.5 + 1/256.
    EXPECT_EQ(*std::max_element(root.progress.begin(), root.progress.end()), 1.0);
    EXPECT_GT(*std::min_element(root.progress.begin(), root.progress.end()), 0.5);
}

} // namespace
