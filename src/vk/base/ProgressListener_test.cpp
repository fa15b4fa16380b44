/*
 * Checks that a listener overriding just the wide overload still receives localizable action text.
 */
#include "vk/base/ProgressListener.h"

#include "vk/base/LocalizableString.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Without the using-declaration, the wide override would hide the base's localizable overload.
struct WideOnlyListener : vk::ProgressListener
{
    using vk::ProgressListener::setActionText;
    void log(const std::wstring&) override {}
    bool isCanceled() const override { return false; }
    void setProgress(double) override {}
    void setActionText(const std::wstring& text) override { texts.push_back(text); }
    std::vector<std::wstring> texts;
};

TEST(ProgressListener, LocalizableActionTextReachesWideOverloadUntranslated)
{
    WideOnlyListener listener;
    vk::ProgressListener& base = listener;
    // The argument fills %1% before the call, so the wide overload gets a.ymf in quotes.
    base.setActionText(vk::LocalizableString("Saving meta data to \"%1%\"", std::string("Ctx")) % L"a.ymf");
    EXPECT_EQ(listener.texts, std::vector<std::wstring>{L"Saving meta data to \"a.ymf\""});
}

} // namespace
