/*
 * Sends one record through the shared library logger into a temporary sink and compares the text
 * written. Logging is switched on only for that record, because the logging core is shared by the
 * whole process.
 */
#include "utils/Logger.h"

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace {

namespace logexpr = boost::log::expressions;

TEST(LibraryLogger, WritesRecordsWithSeverityAndNoChannel)
{
    auto& first = KELMIRO::logger();
    EXPECT_EQ(&first, &KELMIRO::logger());
    // This check must follow the logger() calls above and come before logging is enabled below.
    EXPECT_FALSE(boost::log::core::get()->get_logging_enabled()) << "the first use runs the logging set-up";

    boost::log::core::get()->set_logging_enabled(true);
    auto stream = boost::make_shared<std::ostringstream>();
    auto backend = boost::make_shared<boost::log::sinks::text_ostream_backend>();
    backend->add_stream(stream);
    auto sink =
        boost::make_shared<boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>>(backend);
    sink->set_formatter(logexpr::stream << logexpr::attr<base::logging::ESeverity>("Severity") << '|'
                                        << logexpr::smessage);
    // Records of the channel loggers must not reach this sink.
    sink->set_filter(!logexpr::has_attr("Channel"));
    boost::log::core::get()->add_sink(sink);

    BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning) << "mismatching variants";

    // Without the removal, the core would keep the sink and later records could still reach it.
    boost::log::core::get()->remove_sink(sink);
    boost::log::core::get()->set_logging_enabled(false);
    sink->flush();
    // The formatter adds no line end; the text backend supplies the newline.
    EXPECT_EQ(stream->str(), "warning|mismatching variants\n");
}

} // namespace
