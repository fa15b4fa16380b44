/*
 * Runs toWindows1252 over a table of strict and lenient conversions, checking both the result and
 * the bytes left in the output, since a failure keeps what was written before it.
 */
#include "utils/Windows1252.h"

#include <gtest/gtest.h>

namespace {

using KELMIRO::utils::toWindows1252;

struct EncodingCase
{
    std::wstring text;
    bool strict;
    bool ok;
    std::string bytes; // also what is kept after a failure
    const char* why;
};

TEST(Windows1252, EncodesLatin1AndTheCodePageTable)
{
    // The literal "a\x80" "b" is split because a hex escape takes in as many hex digits as follow,
    // and b is one.
    const EncodingCase cases[] = {
        {L"", true, true, "", "empty"},
        {L"abc\u00A0\u00E9\u00FF", true, true, "abc\xA0\xE9\xFF", "ASCII and Latin-1 in strict mode"},
        {L"a\u20ACb", true, false, "a", "strict mode stops at the euro sign"},
        {L"a\u0085", true, false, "a", "C1 control fails in strict mode"},
        {L"a\u20ACb", false, true, "a\x80" "b", "euro sign is 0x80"},
        {L"\u201A\u0178\u017E\u2122", false, true, "\x82\x9F\x9E\x99", "table entries"},
        {L"\uFFFD", false, true, "\x81", "replacement character takes the first undefined position"},
        {L"x\u0085y", false, false, "x", "C1 control has no Windows-1252 code"},
        {L"x\u4E2D", false, false, "x", "CJK has no code"},
    };
    for (const auto& c : cases) {
        // Old content shows that the output is cleared even for empty text.
        std::string out = "stale";
        EXPECT_EQ(toWindows1252(c.text, out, c.strict), c.ok) << c.why;
        EXPECT_EQ(out, c.bytes) << c.why;
    }
}

} // namespace
