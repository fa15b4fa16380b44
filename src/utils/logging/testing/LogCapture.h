#pragma once

#include "utils/logging/LoggingEnumerations.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace KELMIRO::testing {

// The attributes of a log record that a capture selects by; empty where the
// record has no such attribute.
struct LogRecordAttributes
{
    std::optional<base::logging::ESeverity> severity;
    std::optional<base::logging::EChannel> channel;
};

// Whether a record goes into a capture.
using LogRecordSelection = std::function<bool(const LogRecordAttributes&)>;

LogRecordSelection allRecords();
LogRecordSelection recordsWithSeverity();
LogRecordSelection recordsWithoutChannel();
LogRecordSelection recordsOfChannels(std::vector<base::logging::EChannel> channels);
LogRecordSelection recordsOfSeverity(base::logging::ESeverity severity);

// Collects the log records that `select` accepts as "severity|message" lines
// while it lives; the logging core is switched on only for that time. The
// sink is Boost.Log's, kept out of this header because parsing its
// expression templates costs every test that captures a log several seconds.
class LogCapture
{
public:
    explicit LogCapture(LogRecordSelection select);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const;

private:
    struct Sink;
    std::unique_ptr<Sink> sink;
};

} // namespace KELMIRO::testing
