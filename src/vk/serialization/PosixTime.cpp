/*
 * Converts between ptime and a count of milliseconds since 1400, wrapped in a versioned object.
 * Both directions share epoch(), so a count means the same moment when written and read.
 */
#include "vk/serialization/PosixTime.h"

#include <boost/date_time/posix_time/posix_time_duration.hpp>

#include <stdexcept>
#include <string>

namespace vk::serialization {
namespace {

const boost::posix_time::ptime& epoch()
{
    static const boost::posix_time::ptime value(boost::gregorian::date(1400, 1, 1));
    return value;
}

std::int64_t latestMilliseconds()
{
    // Computed once, from the last moment ptime can hold.
    static const std::int64_t value =
        (boost::posix_time::ptime(boost::posix_time::max_date_time) - epoch()).total_milliseconds();
    return value;
}

} // namespace

void ValueArchiving<boost::posix_time::ptime>::write(Archiver& archiver, const boost::posix_time::ptime& value)
{
    // Integer division drops the rest: 1999 microseconds after the epoch become 1 millisecond.
    // Not-a-date-time is tested first because its difference has no usable count.
    const std::int64_t milliseconds =
        value.is_not_a_date_time() ? 0 : (value - epoch()).total_microseconds() / 1000;
    const std::uint64_t start = archiver.writeVersion(0);
    archiver.writeInt64(milliseconds);
    archiver.endObject(start);
}

void ValueArchiving<boost::posix_time::ptime>::read(Unarchiver& unarchiver, boost::posix_time::ptime& value)
{
    unarchiver.readVersion(0);
    const std::uint64_t start = unarchiver.byteCount();
    const std::int64_t milliseconds = unarchiver.readInt64();
    unarchiver.endObject(start);
    // Must come before the range check, which 0 would pass and turn into the epoch.
    if (milliseconds == 0) {
        value = boost::posix_time::ptime(boost::posix_time::not_a_date_time);
        return;
    }
    // Checked before the tick arithmetic, which would overflow on a forged count.
    if (milliseconds < 0 || milliseconds > latestMilliseconds())
        throw std::out_of_range("Time stamp out of range: " + std::to_string(milliseconds) + " ms since 1400-01-01.");
    value = epoch() + boost::posix_time::milliseconds(milliseconds);
}

} // namespace vk::serialization
