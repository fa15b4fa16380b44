#include "utils/logging/Logger.h"

#include "utils/logging/testing/LogCapture.h"

#include <boost/log/core.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <gtest/gtest.h>

namespace {

TEST(LibraryLogger, WritesRecordsWithSeverityAndNoChannel)
{
    auto& first = KELMIRO::logger();
    EXPECT_EQ(&first, &KELMIRO::logger());
    EXPECT_FALSE(boost::log::core::get()->get_logging_enabled()) << "the first use runs the logging set-up";

    // Records of the channel loggers must not reach this capture.
    KELMIRO::testing::LogCapture log(KELMIRO::testing::recordsWithoutChannel());

    BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning) << "mismatching variants";

    EXPECT_EQ(log.text(), "warning|mismatching variants\n");
}

} // namespace

namespace {

// Registered under C.UTF-8 and under C: wide text goes into a narrow record as
// UTF-8, whatever the locale, and never throws out of the statement.
TEST(LibraryLoggerInAnyLocale, WritesWideNamesAsUtf8)
{
    KELMIRO::logger();
    KELMIRO::testing::LogCapture log(KELMIRO::testing::recordsWithoutChannel());

    const std::wstring stem = L"Sitzbezug Alcantara \u00dc 2024_Height \u8a66\u6599";
    EXPECT_NO_THROW(BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::info) << L"Loaded map " << stem);

    EXPECT_EQ(log.text(), "info|Loaded map Sitzbezug Alcantara \xc3\x9c 2024_Height \xe8\xa9\xa6\xe6\x96\x99\n");
}

} // namespace
