/*
 * Pins how the wide message, the narrow what() text and the details relate. Setting a message
 * refreshes the narrow copy, while setting details leaves it alone. The cases also follow the
 * texts through copying and through a catch by the wide interface.
 */
#include "basics/Exception.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Libraries::Basics::Exceptions::Exception;

TEST(Exception, StartsWithEmptyTexts)
{
    const Exception e;
    EXPECT_EQ(e.message(), L"");
    EXPECT_EQ(e.details(), L"");
    EXPECT_STREQ(e.what(), "");
}

TEST(Exception, NarrowTextKeepsLatin1AndMarksEverythingElse)
{
    struct Case
    {
        std::wstring message;
        std::string narrow;
        const char* why;
    };
    const Case cases[] = {
        {L"File missing.", "File missing.", "ASCII"},
        {L"caf\u00E9 \u00FF", "caf\xE9 \xFF", "Latin-1 characters keep their byte"},
        {L"5 \u20AC", "5 ?", "the euro sign is above U+00FF"},
        {std::wstring(1, wchar_t(0x1F600)) + L"!", "?!", "a character above U+FFFF is one '?'"},
    };
    for (const Case& c : cases) {
        Exception e;
        e.setMessage(c.message);
        EXPECT_EQ(std::string(e.what()), c.narrow) << c.why;
        // One byte per wide character, so both lengths agree; this works because no case contains
        // a null character, which would end what() early.
        EXPECT_EQ(std::string(e.what()).size(), e.message().size()) << c.why;
        EXPECT_EQ(e.message(), c.message) << c.why;
    }
}

TEST(Exception, ReportersThatAskForTheWideTextGetTheWholeMessage)
{
    Exception e;
    e.setMessage(L"The file \"/data/\u6e2c\u5b9a.ymf\" was not found.");
    try {
        // Throws a copy and catches it by its second base class, where the two characters above
        // U+00FF are still intact.
        throw e;
    } catch (const vk::WideMessage& reported) {
        EXPECT_EQ(reported.message(), L"The file \"/data/\u6e2c\u5b9a.ymf\" was not found.");
    }
}

TEST(Exception, SettingTheMessageAgainReplacesTheNarrowText)
{
    Exception e;
    e.setMessage(L"a much longer first message");
    // The second text is shorter, so leftovers of the first would show.
    e.setMessage(L"short");
    EXPECT_STREQ(e.what(), "short");
}

TEST(Exception, DetailsAreReadAsUtf8WithALatin1Fallback)
{
    Exception e;
    // The literal is split because 'e' is a hex digit and would otherwise be taken into the \x9F
    // escape.
    e.setDetails(std::string("Gr\xC3\xBC\xC3\x9F" "e"));
    EXPECT_EQ(e.details(), L"Gr\u00FC\u00DFe");
    // FC and DF do not form valid UTF-8 here, so each byte becomes the character with the same
    // value.
    e.setDetails(std::string("Gr\xFC\xDF" "e"));
    EXPECT_EQ(e.details(), L"Gr\u00FC\u00DFe");
    e.setDetails(std::wstring(L"wide \u20AC"));
    EXPECT_EQ(e.details(), L"wide \u20AC");
    EXPECT_STREQ(e.what(), "") << "details do not reach what()";
}

TEST(Exception, CopiesCarryAllThreeTexts)
{
    Exception original;
    original.setMessage(L"message \u00E9");
    original.setDetails(std::wstring(L"details"));
    const Exception copy = original;
    EXPECT_EQ(copy.message(), original.message());
    EXPECT_EQ(copy.details(), L"details");
    EXPECT_STREQ(copy.what(), "message \xE9");
}

} // namespace
