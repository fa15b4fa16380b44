/*
 * Checks the text form of a duration and the bookkeeping of a stage report. Durations are compared
 * with exact strings, while a report is filled through set, entry and lap, has its stopwatches
 * stopped, and is then read back with get and print. Real elapsed time varies, so measured lines
 * are matched by regular expressions and only stages with fixed seconds are compared literally.
 */
#include "utils/TimingReport.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

namespace {

using KELMIRO::utils::formatDuration;
using KELMIRO::utils::stopStopwatches;
using KELMIRO::utils::TimingReport;

TEST(FormatDuration, WritesOnlyUnitsTheDurationExceeds)
{
    // A unit appears only when the duration is strictly greater than it. So 60.0 stays "60 s",
    // while 61.0 gives 1 m and leaves exactly one second, which is written as 1000.0 ms.
    const struct
    {
        double seconds;
        const char* expected;
    } cases[] = {
        {3725.25, "1 h, 2 m, 5 s, 250.0 ms"},
        {0.25, "250.0 ms"},
        {0.0, "0.0 ms"},
        {1.0, "1000.0 ms"},
        {1.5, "1 s, 500.0 ms"},
        {60.0, "60 s, 0.0 ms"},
        {61.0, "1 m, 1000.0 ms"},
        {3600.0, "60 m, 0.0 ms"},
        {7200.5, "2 h, 500.0 ms"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatDuration(c.seconds), c.expected) << c.seconds;
}

TEST(TimingReport, PrintsStagesInOrderOfFirstUseThenTotal)
{
    TimingReport report;
    report.set("load", 2.0);
    // The entry starts at 0, so the two additions leave 1.5. Setting "load" again afterwards
    // replaces its value but must not move it behind "fit".
    report.entry("fit") += 0.5;
    report.entry("fit") += 1.0;
    report.set("load", 3.0);
    // Longer than the 40 columns before the duration, so the expected line has a single space
    // there instead of padding.
    const std::string longName(45, 'x');
    report.set(longName, 0.25);
    // Has to precede both prints, or the second could show a later Total.
    stopStopwatches(report);

    EXPECT_EQ(report.get("load"), 3.0);
    EXPECT_EQ(report.get("fit"), 1.5);
    EXPECT_EQ(report.get("never"), -1.0);

    std::ostringstream first;
    report.print(first, "> ");
    const std::string text = first.str();
    const std::string expectedStages = "> load" + std::string(36, ' ') + "3 s, 0.0 ms\n"
                                     + "> fit" + std::string(37, ' ') + "1 s, 500.0 ms\n"
                                     + "> " + longName + " 250.0 ms\n";
    ASSERT_EQ(text.substr(0, expectedStages.size()), expectedStages);
    EXPECT_TRUE(std::regex_match(text.substr(expectedStages.size()), std::regex("> Total {35}[0-9., hms]+ ms\n")))
        << text;

    std::ostringstream second;
    report.print(second, "> ");
    EXPECT_EQ(second.str(), text) << "stopped watches keep the total fixed";
}

TEST(TimingReport, LapRecordsStageTimeAndRepeatedNameReplacesIt)
{
    TimingReport report;
    const double a = report.lap("a");
    const double b = report.lap("b");
    const double again = report.lap("a");
    EXPECT_GE(a, 0.0);
    EXPECT_GE(b, 0.0);
    EXPECT_EQ(report.get("a"), again);
    EXPECT_EQ(report.get("b"), b);
    EXPECT_GE(stopStopwatches(report), 0.0);

    std::ostringstream text;
    report.print(text, "");
    EXPECT_TRUE(std::regex_match(text.str(), std::regex("a {39}[^\n]+\nb {39}[^\n]+\nTotal {35}[^\n]+\n")))
        << text.str();
}

} // namespace
