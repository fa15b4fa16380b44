#pragma once

#include "vk/serialization/ObjectArchiving.h"

#include <cstdint>
#include <string>

namespace vk::measurement {

// What a measurement reader hands out: a measurement, or the name of one
// that could not be read together with the reason.
class AnyMeasurement
{
public:
    virtual ~AnyMeasurement();

    virtual const std::wstring& getName() const = 0;

    // Version 1, an empty payload.
    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

protected:
    AnyMeasurement() = default;
    AnyMeasurement(const AnyMeasurement&) = default;
    AnyMeasurement& operator=(const AnyMeasurement&) = default;
};

} // namespace vk::measurement
