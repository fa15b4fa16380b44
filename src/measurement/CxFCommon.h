#pragma once

#include "cxf/CxFRuntime.h"
#include "vk/base/StringConversions.h"
#include "vk/measurement/Geometry.h"
#include "vk/measurement/PrincipalMetadata.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vk::measurement {
class DeviceDescription;
class UnsupportedMeasurement;
namespace geometry {
class DiscAperture;
} // namespace geometry
} // namespace vk::measurement

// What the CxF 2 and CxF 3 adaptors share.
namespace KELMIRO::cxf {

// Throws std::runtime_error "CxF error: <the binding's description>" for a
// non-zero result of a binding operation.
void checkCxFResult(int code);
// The same for a binding's writeFile: "CxF error: <detail>" when the binding
// says why (the file and the system's reason).
void checkCxFWrite(int code, const std::string& detail);

// The instrument a file's model text (and, where the format has no model
// text, its number of samples) names; empty when it is not recognised.
// Recognised: an empty or "N/A" model with 19 samples (DV61) or 22 or 44
// (DV61 with unofficial geometries), the DV6x family, models containing
// Kr4x or Kr4 and a digit, the Vistrel family, and the sphere instruments
// Kr3x and SF600 with their apertures and d:8 and transmission geometries.
std::shared_ptr<vk::measurement::DeviceDescription> identifyInstrument(const std::wstring& model,
                                                                        const std::wstring& serialNumber,
                                                                        std::optional<std::size_t> sampleCount);

// The binding's date-time as 100 ns ticks since 1970 UTC. Throws
// std::runtime_error for fields outside the calendar (month 1 to 12, the
// month's days, hours 0 to 23, minutes 0 to 59, seconds 0 to below 61) or a
// time whose ticks do not fit 64 bits.
vk::measurement::DateTime fromCxFDateTime(const cxfrt::DateTime& dateTime);
// UTC fields with offset 0; the seconds keep the ticks below one second. A
// time outside the years 1 to 9999 gives the binding's default date-time.
cxfrt::DateTime toCxFDateTime(vk::measurement::DateTime dateTime);

// A disc aperture of `radius` mm without a name.
std::shared_ptr<const vk::measurement::geometry::DiscAperture> createDiscAperture(double radius);

std::shared_ptr<vk::measurement::UnsupportedMeasurement> createUnsupportedMeasurement(std::wstring name,
                                                                                       std::exception_ptr reason);

// The geometry as a shared T, sharing ownership with the geometry's owner;
// empty when it is no T. Throws std::runtime_error "trying to cast
// non-shared geometry <name>" for a geometry no shared pointer owns.
template <class T>
std::shared_ptr<const T> sharedGeometryCast(const vk::measurement::Geometry& geometry)
{
    const std::shared_ptr<const vk::measurement::Geometry> owner = geometry.weak_from_this().lock();
    if (!owner)
        throw std::runtime_error("trying to cast non-shared geometry "
                                 + vk::wstring_to_latin1_strict(geometry.getName()));
    return std::dynamic_pointer_cast<const T>(owner);
}

} // namespace KELMIRO::cxf
