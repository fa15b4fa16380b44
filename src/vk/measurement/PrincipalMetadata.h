#pragma once

#include "vk/serialization/ObjectArchiving.h"

#include <chrono>
#include <cstdint>
#include <ratio>
#include <string>

namespace vk::measurement {

// A point in time as measurements keep it: 100-nanosecond ticks of the
// system clock since 1970-01-01 00:00 UTC.
using DateTime =
    std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>;

} // namespace vk::measurement

namespace vk::measurement::metadata {

// The measuring library's classification of a measurement. Values the
// program does not name are kept as they come.
enum class MeasurementKind : std::int32_t
{
    Unspecified = 0,
};

// The principal facts about a measurement: its identifying name, when it was
// taken and its kind.
struct PrincipalMetadata
{
    std::wstring name;
    DateTime dateTime{};
    MeasurementKind kind = MeasurementKind::Unspecified;

    friend bool operator==(const PrincipalMetadata&, const PrincipalMetadata&) = default;

    // Version 1: name; the date and time; the kind as an enumeration.
    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    // A date and time alone: a versioned object of version 0 holding the
    // tick count as int64.
    static void writeDateTime(vk::serialization::Archiver& archiver, DateTime dateTime);
    static DateTime readDateTime(vk::serialization::Unarchiver& unarchiver);
};

} // namespace vk::measurement::metadata
