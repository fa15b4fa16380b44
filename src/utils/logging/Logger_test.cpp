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
