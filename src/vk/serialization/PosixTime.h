#pragma once

#include "vk/serialization/Values.h"

#include <boost/date_time/posix_time/ptime.hpp>

namespace vk::serialization {

// Versioned object, version 0: int64 milliseconds since 1400-01-01 00:00:00,
// truncated towards zero. Not-a-date-time is 0, and 0 reads back as
// not-a-date-time (so does the epoch itself).
template <>
struct ValueArchiving<boost::posix_time::ptime>
{
    static constexpr std::uint64_t minSize = 16;
    static void write(Archiver& archiver, const boost::posix_time::ptime& value);
    // A count outside the range of ptime throws std::out_of_range.
    static void read(Unarchiver& unarchiver, boost::posix_time::ptime& value);
};

} // namespace vk::serialization
