/*
 * Checks the quoted text for whole paths and last elements, and that names come out the same under
 * any locale, whether or not their bytes are valid UTF-8.
 */
#include "utils/QuotedPathForLog.h"

#include <gtest/gtest.h>

namespace {

using KELMIRO::utils::quotedPathForLog;

TEST(QuotedPathForLog, QuotesWholePathOrLastElement)
{
    const boost::filesystem::path path = "/data/jobs/sample.ymf";
    EXPECT_EQ(quotedPathForLog(path, true), L" \"/data/jobs/sample.ymf\"");
    EXPECT_EQ(quotedPathForLog(path, false), L" \"sample.ymf\"");
    // An empty path still gives the space and the quotes, which sets it apart from the empty text
    // returned on an error.
    EXPECT_EQ(quotedPathForLog(boost::filesystem::path(), true), L" \"\"");
}

// Registered under C.UTF-8, under "C" and under a locale name the machine
// lacks: Boost.Filesystem's own conversion would follow that locale.
TEST(QuotedPathForLogInAnyLocale, ShowsEveryNameWhateverItsBytes)
{
    struct Case
    {
        const char* bytes;
        const wchar_t* name;
        const char* why;
    };
    // In the last case the three-byte sequence breaks off after two bytes, so the whole name is
    // read as Latin-1 and those bytes become two characters.
    const Case cases[] = {
        {"/daten/M\xC3\xBCller Gr\xC3\xBCn.cxf", L"M\u00FCller Gr\u00FCn.cxf", "German"},
        {"/\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF/\xE5\xA1\x97\xE8\xA3\x85.cxf", L"\u5857\u88C5.cxf", "Japanese"},
        {"/daten/M\xFCller.cxf", L"M\u00FCller.cxf", "Latin-1 bytes, not UTF-8, read one character a byte"},
        {"/daten/\xE5\xA1.cxf", L"\u00E5\u00A1.cxf", "a cut UTF-8 sequence"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quotedPathForLog(boost::filesystem::path(c.bytes), false), L" \"" + std::wstring(c.name) + L"\"")
            << c.why;
    }
}

} // namespace
