/*
 * Implements instruments that keep a list of geometries and find them by name. emplaceGeometry is
 * where both the list and the name index are filled, so they stay in step. The single-angle and
 * multi-angle classes add no behaviour here; their types tell the kinds apart when devices are
 * compared.
 */
#include "vk/measurement/FixedGeometryDeviceDescription.h"

#include "vk/measurement/Geometry.h"

#include <stdexcept>

namespace vk::measurement {
namespace {

// Puts the blank only between two non-empty parts: an empty maker with "Model" gives "Model".
std::wstring instrumentName(const std::wstring& manufacturer, const std::wstring& model)
{
    if (manufacturer.empty() || model.empty())
        return manufacturer + model;
    return manufacturer + L" " + model;
}

} // namespace

FixedGeometryDeviceDescription::FixedGeometryDeviceDescription(std::wstring manufacturer, std::wstring model,
                                                               std::wstring serialNumber)
    : DeviceDescription(instrumentName(manufacturer, model))
{
    // The texts may be moved only now, as the base initialiser has already read them to build the
    // name.
    setManufacturer(std::move(manufacturer));
    setModel(std::move(model));
    setSerialNumber(std::move(serialNumber));
}

FixedGeometryDeviceDescription::~FixedGeometryDeviceDescription() = default;

std::shared_ptr<const Geometry> FixedGeometryDeviceDescription::getGeometry(const std::wstring& name)
{
    const auto found = geometriesByName.find(name);
    return found == geometriesByName.end() ? nullptr : found->second;
}

std::shared_ptr<const Geometry> FixedGeometryDeviceDescription::emplaceGeometry(
    std::shared_ptr<const Geometry> geometry)
{
    if (!geometry)
        throw std::invalid_argument("cannot add an empty geometry to an instrument");
    // Equality is decided by isSameGeometry and not by name, so an equal geometry under another
    // name returns the one already kept.
    for (const auto& kept : geometries) {
        if (kept->isSameGeometry(*geometry))
            return kept;
    }
    geometries.push_back(geometry);
    // emplace leaves an existing entry alone: of two different geometries with one name, both are
    // in the list but the lookup finds the first.
    geometriesByName.emplace(geometry->getName(), geometry);
    return geometry;
}

SingleAngleDeviceDescription::SingleAngleDeviceDescription(std::wstring manufacturer, std::wstring model,
                                                           std::wstring serialNumber)
    : FixedGeometryDeviceDescription(std::move(manufacturer), std::move(model), std::move(serialNumber))
{
}

SingleAngleDeviceDescription::~SingleAngleDeviceDescription() = default;

MultiAngleDeviceDescription::MultiAngleDeviceDescription(std::wstring manufacturer, std::wstring model,
                                                         std::wstring serialNumber)
    : FixedGeometryDeviceDescription(std::move(manufacturer), std::move(model), std::move(serialNumber))
{
}

MultiAngleDeviceDescription::~MultiAngleDeviceDescription() = default;

} // namespace vk::measurement
