/*
 * Checks the cxfrt functions by their results alone: texts are parsed, values are written and read
 * back, and real files are read and replaced. Parsers and formatters are tested against each
 * other, so changing a form on one side only breaks a round trip here. The file tests each work in
 * their own temporary folder and compare error codes, what happens to the output argument, and the
 * exact failure text. No state passes between tests, so they can run in any order.
 */
#include "cxf/CxFRuntime.h"

#include "vk/base/testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(CxFRuntimeTest, ReadsDateTimesWithTheirZoneAsTheOffsetToUtc)
{
    struct Case
    {
        const wchar_t* text;
        cxfrt::DateTime expected;
    };
    // The offset has the opposite sign of the written zone because it is added to reach UTC. 19:10
    // at +02:00 minus 120 minutes, and 12:40 at -04:30 plus 270 minutes, both give the 17:10 of
    // the first case.
    const Case cases[] = {
        {L"2026-12-14T17:10:05Z", {2026, 12, 14, 17, 10, 5.0F, 0}},
        {L"2026-12-14T17:10:05.25Z", {2026, 12, 14, 17, 10, 5.25F, 0}},
        {L" 2026-12-14T19:10:05+02:00 ", {2026, 12, 14, 19, 10, 5.0F, -120}},
        {L"2026-12-14T12:40:05-04:30", {2026, 12, 14, 12, 40, 5.0F, 270}},
        // Without a zone the time is taken as UTC.
        {L"2024-02-29T00:00:00", {2024, 2, 29, 0, 0, 0.0F, 0}},
    };
    for (const Case& c : cases) {
        const auto value = cxfrt::parseDateTime(c.text);
        // The assertion has to stop the test here, since the next line dereferences the optional.
        ASSERT_TRUE(value.has_value()) << std::string(c.text, c.text + std::wcslen(c.text));
        EXPECT_EQ(*value, c.expected);
    }
}

TEST(CxFRuntimeTest, RefusesDateTimesOutsideTheCalendarOrOfAnotherForm)
{
    // Each text breaks a single rule, so a failure points at one check. 2023 is no leap year, a
    // zone may not exceed 14 hours, and a decimal point needs digits after it. Hour 24 is refused
    // as well, although XML Schema admits 24:00:00 as the end of a day.
    for (const wchar_t* text :
         {L"2026-13-01T00:00:00Z", L"2023-02-29T00:00:00Z", L"2026-12-14T24:00:00Z", L"2026-12-14T17:60:00Z",
          L"2026-12-14T17:10:60Z", L"2026-12-14T17:10:05+15:00", L"2026-12-14 17:10:05Z", L"2026-12-14T17:10:05.Z",
          L"2026-12-14T17:10:05ZZ", L"0000-01-01T00:00:00Z", L"", L"yesterday"})
        EXPECT_FALSE(cxfrt::parseDateTime(text).has_value()) << std::string(text, text + std::wcslen(text));
}

TEST(CxFRuntimeTest, WritesDateTimesThatReadBackUnchanged)
{
    const cxfrt::DateTime value{2026, 12, 14, 17, 10, 5.25F, 0};
    EXPECT_EQ(cxfrt::formatDateTime(value), L"2026-12-14T17:10:05.25Z");
    EXPECT_EQ(cxfrt::formatDateTime({2026, 12, 14, 19, 10, 5.0F, -120}), L"2026-12-14T19:10:05+02:00");
    // These seconds catch rounding in the formatter. 7.0000005F is the float next above 7, so six
    // decimals would read back as 7. 59.999F must not be rounded up to 60, which is refused as a
    // value.
    for (float seconds : {0.0F, 0.1F, 59.999F, 7.0000005F}) {
        const cxfrt::DateTime written{1999, 12, 31, 23, 59, seconds, 0};
        const auto text = cxfrt::formatDateTime(written);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(cxfrt::parseDateTime(*text), written) << seconds;
    }
    EXPECT_FALSE(cxfrt::formatDateTime({2026, 2, 30, 0, 0, 0.0F, 0}).has_value());
    EXPECT_FALSE(cxfrt::formatDateTime({2026, 1, 1, 0, 0, 60.0F, 0}).has_value());
}

TEST(CxFRuntimeTest, ReadsNumbersInTheirSchemaForms)
{
    // An empty optional never equals a number, so this one comparison checks both that the text
    // was accepted and what it gave.
    EXPECT_EQ(cxfrt::parseDouble(L" 0.25 "), 0.25);
    EXPECT_EQ(cxfrt::parseDouble(L"+1e3"), 1000.0);
    EXPECT_EQ(cxfrt::parseDouble(L"-INF"), -HUGE_VAL);
    EXPECT_TRUE(std::isnan(*cxfrt::parseDouble(L"NaN")));
    // The C library's strtod would accept "inf", "nan" and "0x10", and a locale with a decimal
    // comma would accept "1,5". The last text is a digit outside ASCII.
    for (const wchar_t* text : {L"", L"abc", L"1.5x", L"inf", L"nan", L"1,5", L"++1", L"0x10", L"\u0661"})
        EXPECT_FALSE(cxfrt::parseDouble(text).has_value()) << std::string(text, text + std::wcslen(text));
    for (double value : {0.1, -1e-300, 400.0, 0.123456789012345678})
        EXPECT_EQ(cxfrt::parseDouble(cxfrt::formatDouble(value)), value);
    // Widened to double, 0.3F is about 0.3000000119, so formatting it as a double would give a
    // longer text than "0.3".
    EXPECT_EQ(cxfrt::formatFloat(0.3F), L"0.3");
    EXPECT_EQ(static_cast<float>(*cxfrt::parseDouble(cxfrt::formatFloat(0.3F))), 0.3F);
    EXPECT_EQ(cxfrt::parseInteger(L"-42"), -42);
    EXPECT_FALSE(cxfrt::parseInteger(L"4.5").has_value());
    // Twenty nines exceed the 64-bit maximum of about 9.2e18; overflow must give none, not a
    // clamped value.
    EXPECT_FALSE(cxfrt::parseInteger(L"99999999999999999999").has_value());
}

TEST(CxFRuntimeTest, TellsTextsXmlCannotHold)
{
    EXPECT_TRUE(cxfrt::isXmlText(L"Name\twith tab, \u00e9 and \U0001F600"));
    EXPECT_FALSE(cxfrt::isXmlText(std::wstring(L"a\x01")));
    EXPECT_FALSE(cxfrt::isXmlText(std::wstring(1, wchar_t(0xD800))));
    EXPECT_FALSE(cxfrt::isXmlText(std::wstring(1, wchar_t(0xFFFF))));
}

TEST(CxFRuntimeTest, RefusesFilesOverTheLimitUnread)
{
    const vk::testing::StdTemporaryFolder folder;
    const fs::path big = folder.path() / "big.cxf";
    {
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before it is resized.
        std::ofstream(big) << "<x/>";
    }
    // Sparse: the size is there without the bytes.
    fs::resize_file(big, cxfrt::maxFileSize + 1);
    std::string bytes = "unchanged";
    EXPECT_EQ(cxfrt::readFile(big, bytes), cxfrt::FileTooLarge);
    EXPECT_EQ(bytes, "unchanged");

    // Four bytes is the length of "<x/>", so cutting the file back leaves the text first written.
    fs::resize_file(big, 4);
    EXPECT_EQ(cxfrt::readFile(big, bytes), cxfrt::Success);
    EXPECT_EQ(bytes, "<x/>");
    EXPECT_EQ(cxfrt::readFile(folder.path() / "missing.cxf", bytes), cxfrt::FileNotReadable);
    EXPECT_EQ(cxfrt::readFile(folder.path(), bytes), cxfrt::FileNotReadable);
}

TEST(CxFRuntimeTest, ReplacesFilesWholeAndLeavesNothingBehindOnFailure)
{
    const vk::testing::StdTemporaryFolder folder;
    const fs::path target = folder.path() / "out.cxf";
    {
        std::ofstream(target) << "old";
    }
    // A stale text shows that success clears the detail instead of leaving it alone.
    std::string detail = "stale";
    ASSERT_EQ(cxfrt::writeFileReplacing(target, "new content", detail), cxfrt::Success);
    EXPECT_EQ(detail, "");
    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "new content");

    // A folder in the target's place is refused before anything is written.
    const fs::path blocked = folder.path() / "blocked.cxf";
    fs::create_directories(blocked / "inside");
    EXPECT_EQ(cxfrt::writeFileReplacing(blocked, "data", detail), cxfrt::FileNotWritable);
    EXPECT_EQ(detail, "The file \"" + blocked.string() + "\" could not be written. Is a directory.");
    const fs::path missing = folder.path() / "missing" / "out.cxf";
    EXPECT_EQ(cxfrt::writeFileReplacing(missing, "data", detail), cxfrt::FileNotWritable);
    EXPECT_EQ(detail, "The file \"" + missing.string() + "\" could not be written. No such file or directory.");
    // Counts direct entries only, so a temporary file left beside a target, or a "missing" folder
    // created on the way, would raise the number above 2.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path()))
        ++entries;
    EXPECT_EQ(entries, 2U) << "only out.cxf and blocked.cxf";
}

TEST(CxFRuntimeTest, DescribesEveryCode)
{
    // Relies on the codes being consecutive; a code added after ContentTooLarge is covered only
    // once this bound is moved.
    for (int code = cxfrt::FileNotReadable; code <= cxfrt::ContentTooLarge; ++code)
        EXPECT_EQ(cxfrt::describeError(code).find("unknown"), std::string::npos) << code;
    EXPECT_EQ(cxfrt::describeError(99), "unknown error code 99");
}

} // namespace
