/*
 * Describes multi-angle instruments that build geometries from names on demand. Both getGeometry
 * overrides pass the instrument itself to one shared helper, so a geometry made for a name is kept
 * by that instrument and found again later. guessInstrumentType turns free model text into the
 * type that the DV6x constructor takes.
 */
#include "vk/measurement/DV6xDeviceDescription.h"

#include "vk/measurement/detail/DeviceGeometryTable.h"

#include <regex>

namespace vk::measurement {

DV61DeviceDescription::DV61DeviceDescription(std::wstring serialNumber)
    : MultiAngleDeviceDescription(L"Vemko", L"DV61", std::move(serialNumber))
{
}

DV61DeviceDescription::~DV61DeviceDescription() = default;

std::shared_ptr<const Geometry> DV61DeviceDescription::getGeometry(const std::wstring& name)
{
    return detail::multiAngleGeometryByName(*this, name);
}

DV61UnofficialGeometriesDeviceDescription::DV61UnofficialGeometriesDeviceDescription(std::wstring serialNumber)
    : DV61DeviceDescription(std::move(serialNumber))
{
    // Only the display name changes; isSameDevice ignores it, so this instrument still equals a
    // plain DV61 with the same serial number.
    setName(getName() + L" (unofficial geometries)");
}

DV61UnofficialGeometriesDeviceDescription::~DV61UnofficialGeometriesDeviceDescription() = default;

// The base is initialised first and must get a copy of type, since the member moves from the
// parameter afterwards.
DV6xDeviceDescription::DV6xDeviceDescription(InstrumentType type, std::wstring serialNumber)
    : MultiAngleDeviceDescription(L"Vemko", type, std::move(serialNumber)), type(std::move(type))
{
}

DV6xDeviceDescription::~DV6xDeviceDescription() = default;

std::shared_ptr<const Geometry> DV6xDeviceDescription::getGeometry(const std::wstring& name)
{
    return detail::multiAngleGeometryByName(*this, name);
}

std::optional<DV6xDeviceDescription::InstrumentType> DV6xDeviceDescription::guessInstrumentType(
    const std::wstring& model)
{
    // The outer groups demand a non-alphanumeric neighbour or the text's end, so "DV610" and
    // "XDV61" fail.
    static const std::wregex pattern(L"(?:^|[^A-Za-z0-9])DV[ -]?6([0-9])(?:$|[^A-Za-z0-9])",
                                     std::regex_constants::ECMAScript | std::regex_constants::icase);
    std::wsmatch match;
    if (!std::regex_search(model, match, pattern))
        return std::nullopt;
    // Rebuilding from the digit normalises the spelling: "dv-62 plus" gives "DV62".
    return L"DV6" + match[1].str();
}

} // namespace vk::measurement
