#include "metadata/xml/XmlLogger.h"

#include "utils/logging/testing/LogCapture.h"

#include <boost/log/core.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <gtest/gtest.h>

namespace KELMIRO {
namespace {

TEST(XmlLogger, FirstUseSwitchesLoggingOff)
{
    xmlLogger();
    EXPECT_FALSE(boost::log::core::get()->get_logging_enabled());
}

TEST(XmlLogger, WritesRecordsWithSeverityOnChannelXml)
{
    xmlLogger();
    KELMIRO::testing::LogCapture xml(KELMIRO::testing::recordsOfChannels({base::logging::EChannel(L"Xml")}));

    BOOST_LOG_SEV(xmlLogger(), base::logging::ESeverity::error) << "broken definition";

    EXPECT_EQ(xml.text(), "error|broken definition\n");
}

} // namespace
} // namespace KELMIRO
