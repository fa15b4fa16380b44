#pragma once

#include "measurement/CxFLogger.h"

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/make_shared.hpp>

#include <sstream>
#include <string>

namespace KELMIRO::cxf::testing {

// Collects the records of the "CxF" channel as "severity|message" lines
// while it lives; the logging core is switched on only for that time.
class CxFLogCapture
{
public:
    CxFLogCapture()
    {
        KELMIRO::cxfLogger();
        boost::log::core::get()->set_logging_enabled(true);
        namespace expr = boost::log::expressions;
        auto backend = boost::make_shared<boost::log::sinks::text_ostream_backend>();
        backend->add_stream(stream);
        sink = boost::make_shared<Sink>(backend);
        sink->set_formatter(expr::stream << expr::attr<base::logging::ESeverity>("Severity") << '|' << expr::smessage);
        sink->set_filter(expr::attr<base::logging::EChannel>("Channel") == base::logging::EChannel(L"CxF"));
        boost::log::core::get()->add_sink(sink);
    }
    ~CxFLogCapture()
    {
        boost::log::core::get()->remove_sink(sink);
        boost::log::core::get()->set_logging_enabled(false);
    }
    CxFLogCapture(const CxFLogCapture&) = delete;
    CxFLogCapture& operator=(const CxFLogCapture&) = delete;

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

} // namespace KELMIRO::cxf::testing
