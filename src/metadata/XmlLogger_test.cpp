/*
 * Checks the global logging state once the XML logger has been obtained, and the text of one
 * record captured through a temporary sink.
 */
#include "metadata/XmlLogger.h"

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace KELMIRO {
namespace {

namespace expr = boost::log::expressions;

TEST(XmlLogger, FirstUseSwitchesLoggingOff)
{
    xmlLogger();
    EXPECT_FALSE(boost::log::core::get()->get_logging_enabled());
}

TEST(XmlLogger, WritesRecordsWithSeverityOnChannelXml)
{
    xmlLogger();
    // The set-up switched the core off; this test wants the records.
    boost::log::core::get()->set_logging_enabled(true);
    auto stream = boost::make_shared<std::ostringstream>();
    auto backend = boost::make_shared<boost::log::sinks::text_ostream_backend>();
    backend->add_stream(stream);
    // A synchronous sink writes in the logging thread, so the record has reached the stream before
    // the check, with no waiting.
    auto sink
        = boost::make_shared<boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>>(backend);
    sink->set_formatter(expr::stream << expr::attr<base::logging::EChannel>("Channel") << '|'
                                     << expr::attr<base::logging::ESeverity>("Severity") << '|' << expr::smessage);
    boost::log::core::get()->add_sink(sink);

    BOOST_LOG_SEV(xmlLogger(), base::logging::ESeverity::error) << "broken definition";

    // The logging core is shared by the whole process. A sink left behind, or logging left on,
    // would carry over into later tests.
    boost::log::core::get()->remove_sink(sink);
    boost::log::core::get()->set_logging_enabled(false);
    sink->flush();
    // The closing newline comes from the text backend, not from the formatter.
    EXPECT_EQ(stream->str(), "Xml|error|broken definition\n");
}

} // namespace
} // namespace KELMIRO
