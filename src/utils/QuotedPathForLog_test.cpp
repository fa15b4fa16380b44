#include "utils/QuotedPathForLog.h"

#include "utils/testing/Utf8PathLocale.h"

#include <gtest/gtest.h>

#include <locale>

namespace {

using KELMIRO::utils::quotedPathForLog;

TEST(QuotedPathForLog, QuotesWholePathOrLastElement)
{
    const boost::filesystem::path path = "/data/jobs/sample.ymf";
    EXPECT_EQ(quotedPathForLog(path, true), L" \"/data/jobs/sample.ymf\"");
    EXPECT_EQ(quotedPathForLog(path, false), L" \"sample.ymf\"");
    EXPECT_EQ(quotedPathForLog(boost::filesystem::path(), true), L" \"\"");
}

TEST(QuotedPathForLog, ShowsEveryNameWhateverItsBytesAndTheLocale)
{
    struct Case
    {
        const char* bytes;
        const wchar_t* name;
        const char* why;
    };
    const Case cases[] = {
        {"/daten/M\xC3\xBCller Gr\xC3\xBCn.cxf", L"M\u00FCller Gr\u00FCn.cxf", "German"},
        {"/\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF/\xE5\xA1\x97\xE8\xA3\x85.cxf", L"\u5857\u88C5.cxf", "Japanese"},
        {"/daten/M\xFCller.cxf", L"M\u00FCller.cxf", "Latin-1 bytes, not UTF-8, read one character a byte"},
        {"/daten/\xE5\xA1.cxf", L"\u00E5\u00A1.cxf", "a cut UTF-8 sequence"},
    };
    const KELMIRO::testing::Utf8PathLocale utf8;
    for (const Case& c : cases) {
        EXPECT_EQ(quotedPathForLog(boost::filesystem::path(c.bytes), false), L" \"" + std::wstring(c.name) + L"\"")
            << c.why;
    }
    // Under the "C" locale Boost.Filesystem cannot encode any of these names.
    const std::locale previous = boost::filesystem::path::imbue(std::locale::classic());
    for (const Case& c : cases) {
        EXPECT_EQ(quotedPathForLog(boost::filesystem::path(c.bytes), false), L" \"" + std::wstring(c.name) + L"\"")
            << c.why << " under \"C\"";
    }
    boost::filesystem::path::imbue(previous);
}

} // namespace
