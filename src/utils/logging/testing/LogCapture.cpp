/*
 * Captures Boost.Log records as text for tests. A selection function decides from a record's
 * severity and channel whether it is kept; the sink's filter reads those two attributes and asks
 * it, and the formatter writes accepted records into a string stream that text() returns. The
 * constructor registers the sink with the global core and switches the core on, and the destructor
 * undoes both.
 */
#include "utils/logging/testing/LogCapture.h"

#include "utils/logging/LoggingSetup.h"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <sstream>
#include <utility>

namespace KELMIRO::testing {

LogRecordSelection allRecords()
{
    return [](const LogRecordAttributes&) { return true; };
}

LogRecordSelection recordsWithSeverity()
{
    return [](const LogRecordAttributes& record) { return record.severity.has_value(); };
}

LogRecordSelection recordsWithoutChannel()
{
    return [](const LogRecordAttributes& record) { return !record.channel.has_value(); };
}

LogRecordSelection recordsOfChannels(std::vector<base::logging::EChannel> channels)
{
    // The list moves into the returned function, which therefore does not depend on the caller's
    // vector. A record without a channel is refused, and an empty list accepts nothing.
    return [channels = std::move(channels)](const LogRecordAttributes& record) {
        return record.channel && std::find(channels.begin(), channels.end(), *record.channel) != channels.end();
    };
}

LogRecordSelection recordsOfSeverity(base::logging::ESeverity severity)
{
    // Matches this severity exactly; it is not a threshold, so more severe records are refused
    // too.
    return [severity](const LogRecordAttributes& record) { return record.severity && *record.severity == severity; };
}

struct LogCapture::Sink
{
    using Frontend = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;
    // Shared with the backend, which writes to it while text() reads from it.
    boost::shared_ptr<std::ostringstream> stream = boost::make_shared<std::ostringstream>();
    boost::shared_ptr<Frontend> frontend;
};

LogCapture::LogCapture(LogRecordSelection select)
    : sink(std::make_unique<Sink>())
{
    namespace expr = boost::log::expressions;
    auto backend = boost::make_shared<boost::log::sinks::text_ostream_backend>();
    backend->add_stream(sink->stream);
    sink->frontend = boost::make_shared<Sink::Frontend>(backend);
    sink->frontend->set_filter([select = std::move(select)](const boost::log::attribute_value_set& values) {
        LogRecordAttributes record;
        // The extraction gives an empty result when the record has no such attribute, and the
        // optional then stays empty.
        if (const auto severity = boost::log::extract<base::logging::ESeverity>("Severity", values))
            record.severity = *severity;
        if (const auto channel = boost::log::extract<base::logging::EChannel>("Channel", values))
            record.channel = *channel;
        return select(record);
    });
    sink->frontend->set_formatter(expr::stream << expr::attr<base::logging::ESeverity>("Severity") << '|'
                                               << expr::smessage);
    // The process-wide set-up switches the core off when it first runs:
    // run it now, so a logger made later does not silence this capture.
    KELMIRO::utils::loggingSetup();
    // Added only after filter and formatter are set, so no record passes through a half-prepared
    // sink.
    boost::log::core::get()->add_sink(sink->frontend);
    boost::log::core::get()->set_logging_enabled(true);
}

LogCapture::~LogCapture()
{
    boost::log::core::get()->remove_sink(sink->frontend);
    // The core goes off whatever its state was before the capture, so code that had switched it on
    // by hand must do so again.
    boost::log::core::get()->set_logging_enabled(false);
}

std::string LogCapture::text() const
{
    // Flushed first so that the string holds what was logged so far. Nothing is cleared: a later
    // call returns the earlier lines again.
    sink->frontend->flush();
    return sink->stream->str();
}

} // namespace KELMIRO::testing
