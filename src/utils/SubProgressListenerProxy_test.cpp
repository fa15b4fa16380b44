/*
 * Puts the proxy in front of a recording parent and inspects what arrives there. Tables of cases
 * cover the range mapping and the splitting of log text, each case with a fresh parent so that
 * records do not mix. The remaining tests check that prefixes leave a text translatable and that
 * the parent's state shows through.
 */
#include "utils/SubProgressListenerProxy.h"

#include "utils/testing/ProgressTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using KELMIRO::utils::SubProgressListenerProxy;
using KELMIRO::utils::ThreadingHint;
using KELMIRO::utils::testing::RecordingListener;

TEST(SubProgressListenerProxy, MapsClampedFractionOntoItsRange)
{
    // The reversed row works out as 0.75 + (0.25 - 0.75) * 1 = 0.25. The numbers used are exact in
    // binary, which allows a comparison without tolerance.
    const struct
    {
        double start, end, fraction, expected;
        const char* why;
    } cases[] = {
        {0.25, 0.75, 0.5, 0.5, "middle"},
        {0.25, 0.75, 2.0, 0.75, "above 1 becomes 1"},
        {0.25, 0.75, -1.0, 0.25, "below 0 becomes 0"},
        {0.5, 1.0, 0.0, 0.5, "start of second half"},
        {0.75, 0.25, 1.0, 0.25, "reversed range is kept"},
        {0.0, 2.0, 0.75, 1.5, "range beyond 1 is kept"},
    };
    for (const auto& c : cases) {
        RecordingListener parent;
        SubProgressListenerProxy proxy(&parent, c.start, c.end);
        proxy.setProgress(c.fraction);
        EXPECT_EQ(parent.progress, std::vector<double>{c.expected}) << c.why;
    }

    RecordingListener parent;
    SubProgressListenerProxy proxy(&parent, 0.0, 1.0);
    // NaN is neither above 1 nor below 0, so neither branch of the clamp takes it.
    proxy.setProgress(std::numeric_limits<double>::quiet_NaN());
    ASSERT_EQ(parent.progress.size(), 1u);
    EXPECT_TRUE(std::isnan(parent.progress[0])) << "NaN passes unclamped";
}

TEST(SubProgressListenerProxy, LogSendsEachLineWithPrefix)
{
    using Lines = std::vector<std::wstring>;
    // A line feed ends a line and does not open another: "one line\n" is one call, while the empty
    // line in "a\n\nb" still gets its prefix.
    const struct
    {
        const wchar_t* text;
        Lines expected;
    } cases[] = {
        {L"first\nsecond", {L"> first\n", L"> second"}},
        {L"one line\n", {L"> one line\n"}},
        {L"", {}},
        {L"a\n\nb", {L"> a\n", L"> \n", L"> b"}},
        {L"\n", {L"> \n"}},
        {L"no line feed", {L"> no line feed"}},
    };
    for (const auto& c : cases) {
        RecordingListener parent;
        // The two prefixes differ, so using the action prefix for log lines would fail.
        SubProgressListenerProxy proxy(&parent, 0.0, 1.0, L"action: ", L"> ");
        proxy.log(c.text);
        EXPECT_EQ(parent.logs, c.expected) << c.text;
    }
}

TEST(SubProgressListenerProxy, ActionTextsGetPrefix)
{
    RecordingListener parent;
    SubProgressListenerProxy proxy(&parent, 0.0, 1.0, L"Stage 1: ", L"> ");
    proxy.setActionText(L"Fitting");
    EXPECT_EQ(parent.actionTexts, std::vector<std::wstring>{L"Stage 1: Fitting"});

    proxy.setActionText(vk::LocalizableString("Saving %1%", std::string("Some::Step")) % L"a.ymf");
    ASSERT_EQ(parent.localizableTexts.size(), 1u);
    const auto& combined = parent.localizableTexts[0];
    EXPECT_EQ(combined.text(), L"%1%%2%");
    EXPECT_FALSE(combined.context().has_value());
    // Resolving the outer text also fills in the nested one, argument included.
    EXPECT_EQ(combined.untranslated(), L"Stage 1: Saving a.ymf");
    ASSERT_EQ(combined.arguments().size(), 2u);
    EXPECT_EQ(std::get<std::wstring>(combined.arguments()[0]), L"Stage 1: ") << "prefix is plain text";
    // The second argument must be the nested text object itself; a plain string here would have
    // lost its context.
    const auto& nested = std::get<std::shared_ptr<const vk::LocalizableString>>(combined.arguments()[1]);
    EXPECT_EQ(nested->context(), std::optional<std::string>("Some::Step")) << "the text stays translatable";
}

TEST(SubProgressListenerProxy, CancellationAndHintAreTheParents)
{
    RecordingListener parent;
    parent.hint = ThreadingHint(2, -1);
    SubProgressListenerProxy proxy(&parent, 0.0, 1.0);
    EXPECT_FALSE(proxy.isCanceled());
    // Changed after the proxy was built, so a value copied at construction would fail the next
    // check.
    parent.canceled = true;
    EXPECT_TRUE(proxy.isCanceled());
    EXPECT_EQ(proxy.threadingHint().threadCount(), 2);
    EXPECT_EQ(proxy.threadingHint().priority(), -1);
}

} // namespace
