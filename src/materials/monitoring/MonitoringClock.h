#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <chrono>
#include <memory>

namespace Libraries::Monitoring {

// The monitor's time source and its waits, replaceable so that a test can
// decide when reports become due.
class MonitoringClock
{
public:
    virtual ~MonitoringClock() = default;

    // Local time with microsecond resolution.
    virtual boost::posix_time::ptime now() const;
    virtual void sleepFor(std::chrono::milliseconds period) const;

    static std::shared_ptr<const MonitoringClock> system();
};

// The periods of the monitor: the idle wait of the tree and of one worker
// pass, how long a report is held for coalescing, and the pause after a
// failed pass.
struct MonitoringPeriods
{
    std::chrono::milliseconds idleWait{100};
    std::chrono::milliseconds passWait{100};
    std::chrono::milliseconds reportDelay{200};
    std::chrono::milliseconds failurePause{1000};
};

} // namespace Libraries::Monitoring
