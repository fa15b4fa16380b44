#pragma once

#include "utils/LoggingEnumerations.h"
#include "utils/LoggingSetup.h"

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/make_shared.hpp>

#include <sstream>
#include <string>

namespace KELMIRO::testing {

// Collects the log records that pass `filter` as "severity|message" lines
// while it lives; the logging core is switched on only for that time.
class LogCapture
{
public:
    explicit LogCapture(const boost::log::filter& filter)
    {
        namespace expr = boost::log::expressions;
        auto backend = boost::make_shared<boost::log::sinks::text_ostream_backend>();
        backend->add_stream(stream);
        sink = boost::make_shared<Sink>(backend);
        sink->set_filter(filter);
        sink->set_formatter(expr::stream << expr::attr<base::logging::ESeverity>("Severity") << '|' << expr::smessage);
        // The process-wide set-up switches the core off when it first runs:
        // run it now, so a logger made later does not silence this capture.
        KELMIRO::utils::loggingSetup();
        boost::log::core::get()->add_sink(sink);
        boost::log::core::get()->set_logging_enabled(true);
    }
    ~LogCapture()
    {
        boost::log::core::get()->remove_sink(sink);
        boost::log::core::get()->set_logging_enabled(false);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const
    {
        sink->flush();
        return stream->str();
    }

private:
    using Sink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;
    boost::shared_ptr<std::ostringstream> stream = boost::make_shared<std::ostringstream>();
    boost::shared_ptr<Sink> sink;
};

} // namespace KELMIRO::testing
