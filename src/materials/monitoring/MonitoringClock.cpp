/*
 * Supplies the monitor's real time source: Boost's microsecond local clock for timestamps, the
 * standard thread sleep for waits, and one shared instance, built on the first request.
 */
#include "materials/monitoring/MonitoringClock.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <thread>

namespace Libraries::Monitoring {

boost::posix_time::ptime MonitoringClock::now() const
{
    return boost::posix_time::microsec_clock::local_time();
}

void MonitoringClock::sleepFor(std::chrono::milliseconds period) const
{
    std::this_thread::sleep_for(period);
}

std::shared_ptr<const MonitoringClock> MonitoringClock::system()
{
    static const auto clock = std::make_shared<const MonitoringClock>();
    return clock;
}

} // namespace Libraries::Monitoring
