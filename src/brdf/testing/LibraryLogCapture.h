#pragma once

#include "utils/LoggingEnumerations.h"
#include "utils/Logger.h"

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/make_shared.hpp>

#include <sstream>
#include <string>

namespace KELMIRO::brdf::testing {

// Collects the records of the channel-less library logger as
// "severity|message" lines while it lives; the logging core is switched on
// only for that time.
class LibraryLogCapture
{
public:
    LibraryLogCapture()
    {
        KELMIRO::logger();
        boost::log::core::get()->set_logging_enabled(true);
        namespace expr = boost::log::expressions;
        auto backend = boost::make_shared<boost::log::sinks::text_ostream_backend>();
        backend->add_stream(stream);
        sink = boost::make_shared<Sink>(backend);
        sink->set_formatter(expr::stream << expr::attr<base::logging::ESeverity>("Severity") << '|' << expr::smessage);
        sink->set_filter(!expr::has_attr("Channel"));
        boost::log::core::get()->add_sink(sink);
    }
    ~LibraryLogCapture()
    {
        boost::log::core::get()->remove_sink(sink);
        boost::log::core::get()->set_logging_enabled(false);
    }
    LibraryLogCapture(const LibraryLogCapture&) = delete;
    LibraryLogCapture& operator=(const LibraryLogCapture&) = delete;

    std::string text()
    {
        sink->flush();
        return stream->str();
    }

private:
    using Sink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;
    boost::shared_ptr<std::ostringstream> stream = boost::make_shared<std::ostringstream>();
    boost::shared_ptr<Sink> sink;
};

} // namespace KELMIRO::brdf::testing
