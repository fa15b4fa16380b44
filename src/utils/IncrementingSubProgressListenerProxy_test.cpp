/*
 * Checks how a worker's fractions reach the parent, first as single increments, then summed up by
 * a real loop proxy, and last through each of the two base interfaces. Weights and fractions are
 * binary fractions, so the products can be compared exactly.
 */
#include "utils/IncrementingSubProgressListenerProxy.h"

#include "utils/IncrementableProgressListenerProxy.h"
#include "utils/testing/ProgressTesting.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using KELMIRO::utils::IncrementableProgressListener;
using KELMIRO::utils::IncrementableProgressListenerProxy;
using KELMIRO::utils::IncrementingSubProgressListenerProxy;
using KELMIRO::utils::SubProgressListenerProxy;
using KELMIRO::utils::ThreadingHint;
using KELMIRO::utils::testing::RecordingIncrementableListener;
using KELMIRO::utils::testing::RecordingListener;

TEST(IncrementingSubProgressListenerProxy, FractionChangesBecomeWeightedIncrements)
{
    RecordingIncrementableListener parent;
    IncrementingSubProgressListenerProxy proxy(&parent, 0.5);
    // With weight 0.5, the changes +0.5, -0.25, +0.75 and -1 are halved to 0.25, -0.125, 0.375 and
    // -0.5. The direct increment of 0.5 adds 0.25.
    proxy.setProgress(0.5);
    proxy.setProgress(0.25); // going back
    proxy.setProgress(3.0);  // clamped to 1
    proxy.setProgress(-2.0); // clamped to 0
    proxy.incrementProgress(0.5);
    EXPECT_EQ(parent.increments, (std::vector<double>{0.25, -0.125, 0.375, -0.5, 0.25}));
    EXPECT_TRUE(parent.progress.empty()) << "only increments reach the parent";
}

TEST(IncrementingSubProgressListenerProxy, FourWorkersOfQuarterWeightFillTheRoot)
{
    RecordingListener root;
    IncrementableProgressListenerProxy loop(&root);
    std::vector<std::unique_ptr<IncrementingSubProgressListenerProxy>> workers;
    for (int i = 0; i < 4; ++i)
        workers.push_back(std::make_unique<IncrementingSubProgressListenerProxy>(&loop, 0.25));

    // The root records totals, not increments: 0.25 * 0.5 = 0.125 after the first half, then 0.25.
    workers[0]->setProgress(0.5);
    workers[0]->setProgress(1.0);
    EXPECT_EQ(root.progress, (std::vector<double>{0.125, 0.25})) << "0.125 added twice";
    for (int i = 1; i < 4; ++i)
        workers[i]->setProgress(1.0);
    EXPECT_EQ(root.progress.back(), 1.0);
}

TEST(IncrementingSubProgressListenerProxy, BothListenerFacetsBehaveAlike)
{
    RecordingIncrementableListener parent;
    parent.hint = ThreadingHint(6, -5);
    IncrementingSubProgressListenerProxy proxy(&parent, 0.5, L"item: ", L"> ");
    // Both references name the same object, so a call through either one must use the same stored
    // fraction.
    SubProgressListenerProxy& asSub = proxy;
    IncrementableProgressListener& asIncrementable = proxy;

    // Each call moves the fraction by 0.5 and sends 0.25. With a separate fraction per base, the
    // second call would send 0.5.
    asSub.setProgress(0.5);
    asIncrementable.setProgress(1.0);
    asSub.log(L"x\ny");
    asIncrementable.log(L"z");
    asSub.setActionText(L"a");
    asIncrementable.setActionText(L"b");
    asIncrementable.setActionText(vk::LocalizableString("c"));

    EXPECT_EQ(parent.increments, (std::vector<double>{0.25, 0.25}));
    // Text with a line break arrives as two entries, each with the prefix, and the first keeps its
    // newline.
    EXPECT_EQ(parent.logs, (std::vector<std::wstring>{L"> x\n", L"> y", L"> z"}));
    EXPECT_EQ(parent.actionTexts, (std::vector<std::wstring>{L"item: a", L"item: b"}));
    ASSERT_EQ(parent.localizableTexts.size(), 1u);
    EXPECT_EQ(parent.localizableTexts[0].untranslated(), L"item: c");
    EXPECT_EQ(asSub.threadingHint().threadCount(), 6);
    EXPECT_EQ(asIncrementable.threadingHint().threadCount(), 6);
    parent.canceled = true;
    EXPECT_TRUE(asSub.isCanceled());
    EXPECT_TRUE(asIncrementable.isCanceled());
}

} // namespace
