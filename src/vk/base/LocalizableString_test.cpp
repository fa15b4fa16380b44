/*
 * Checks how localizable texts render untranslated and what they keep for a later translation. The
 * first test runs a table of patterns through the % operators and compares the rendered text. The
 * others look at the stored parts instead: the decoded pattern, the context and the argument list,
 * where a nested text must survive as an object and not as rendered text.
 */
#include "vk/base/LocalizableString.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using vk::LocalizableString;

TEST(LocalizableString, UntranslatedPutsArgumentsInTheirPlaces)
{
    const struct
    {
        // A function builds the text because each case chains a different set of arguments; it
        // runs only when the loop reaches the case.
        std::function<LocalizableString()> make;
        const wchar_t* expected;
        const char* why;
    } cases[] = {
        {[] { return LocalizableString("Copy file %1%") % L"\"a&&b.ymf\""; }, L"Copy file \"a&&b.ymf\"", "plain text"},
        {[] { return LocalizableString("%2% before %1%") % L"one" % L"two"; }, L"two before one", "order by number"},
        {[] { return LocalizableString("%1%%2%") % L"Stage: " % LocalizableString("Fit %1%", "Ctx") % 3; },
         L"Stage: Fit %1%", "a nested text keeps its own placeholders; the outer 3 is unused"},
        {[] { return LocalizableString("%1%%2%") % L"a " % (LocalizableString("b %1%") % L"c"); }, L"a b c",
         "nested text with its own argument"},
        {[] { return LocalizableString("for %1% s, %2% times") % 2.5 % 7; }, L"for 2.5 s, 7 times", "numbers"},
        {[] { return LocalizableString("100%% of %1%") % L"x"; }, L"100% of x", "doubled percent sign"},
        {[] { return LocalizableString("%1% and %3%") % L"x"; }, L"x and %3%", "placeholder without argument"},
        {[] { return LocalizableString("50% %x %1"); }, L"50% %x %1", "stray percent signs"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.make().untranslated(), c.expected) << c.why;
}

TEST(LocalizableString, SourceTextIsReadAsUtf8WithOptionalContext)
{
    // The literal is split before "e" because a hex escape takes every hex digit that follows, so
    // "\x9Fe" would be read as one escape. C3 BC and C3 9F are the UTF-8 forms of U+00FC and
    // U+00DF.
    const LocalizableString withContext("Gr\xC3\xBC\xC3\x9F" "e", std::string("Some::Step"));
    EXPECT_EQ(withContext.text(), L"Gr\u00FC\u00DFe");
    EXPECT_EQ(withContext.context(), std::optional<std::string>("Some::Step"));
    EXPECT_FALSE(LocalizableString("Save").context().has_value());
    EXPECT_FALSE(LocalizableString(std::wstring(L"Stored name")).context().has_value());
    // A percent sign at the very end has no next character to look at and must come out as it is.
    EXPECT_EQ(LocalizableString(std::wstring(L"50%")).untranslated(), L"50%");
}

TEST(LocalizableString, NestedArgumentStaysLocalizable)
{
    const LocalizableString inner("Save meta data", std::string("Ctx"));
    const LocalizableString outer = LocalizableString("%1%%2%") % L"pre" % inner;
    ASSERT_EQ(outer.arguments().size(), 2u);
    EXPECT_EQ(std::get<std::wstring>(outer.arguments()[0]), L"pre");
    // std::get throws if the argument is held as another alternative, so this line also proves
    // that the nested text was not flattened to a plain string.
    const auto& nested = std::get<std::shared_ptr<const LocalizableString>>(outer.arguments()[1]);
    EXPECT_EQ(nested->text(), L"Save meta data");
    EXPECT_EQ(nested->context(), std::optional<std::string>("Ctx"));
}

} // namespace
