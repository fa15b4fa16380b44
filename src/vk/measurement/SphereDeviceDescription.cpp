/*
 * Supplies the standard geometries of an integrating-sphere instrument and looks up its apertures
 * by name. The static create functions need no instrument: they fix the view direction, the name
 * and the handling of the specular component, and pass the caller's aperture and illumination on.
 * The lookup instead depends on the geometries the instrument already holds.
 */
#include "vk/measurement/SphereDeviceDescription.h"

#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/SphereGeometry.h"
#include "vk/measurement/detail/Angles.h"

#include <cwctype>

namespace vk::measurement {
namespace {

Eigen::Vector3d d8ViewDirection()
{
    return detail::directionFromPolar(detail::toRadians(8.0), 0.0);
}

// Compares one character at a time after towupper, so "d8" equals "D8", and the result for
// non-ASCII letters depends on the C locale. The length check comes first because the loop indexes
// b by the length of a.
bool sameTextIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(static_cast<wint_t>(a[i])) != std::towupper(static_cast<wint_t>(b[i])))
            return false;
    }
    return true;
}

} // namespace

SphereDeviceDescription::SphereDeviceDescription(std::wstring manufacturer, std::wstring model,
                                                 std::wstring serialNumber)
    : FixedGeometryDeviceDescription(std::move(manufacturer), std::move(model), std::move(serialNumber))
{
}

SphereDeviceDescription::~SphereDeviceDescription() = default;

std::shared_ptr<const geometry::Aperture> SphereDeviceDescription::createDefaultAperture(
    const std::wstring& name) const
{
    // The first match in the order of getGeometries() wins. The aperture returned is the one the
    // geometry holds, not a copy, and geometries without an aperture are passed over.
    for (const auto& geometry : getGeometries()) {
        const auto& aperture = geometry->getAperture();
        if (aperture && sameTextIgnoringCase(aperture->getName(), name))
            return aperture;
    }
    return nullptr;
}

std::shared_ptr<SphereGeometry> SphereDeviceDescription::createD8Spex(Geometry::AperturePointer aperture,
                                                                     Illumination illumination)
{
    // The apex angle of 10° is above 0, which makes isSpecularExcluded() true.
    return SphereGeometry::createForReflectance(d8ViewDirection(), std::move(aperture), L"D8Spex",
                                                specularExclusionApexAngle, std::move(illumination));
}

std::shared_ptr<SphereGeometry> SphereDeviceDescription::createD8Spin(Geometry::AperturePointer aperture,
                                                                     Illumination illumination)
{
    // An angle of 0 means no gloss trap, so isSpecularIncluded() is true; otherwise this matches
    // D8Spex except for the name.
    return SphereGeometry::createForReflectance(d8ViewDirection(), std::move(aperture), L"D8Spin", 0.0,
                                                std::move(illumination));
}

std::shared_ptr<SphereGeometry> SphereDeviceDescription::createT0(Geometry::AperturePointer aperture,
                                                                 Illumination illumination)
{
    // The view lies on the upper side along the normal, while the transmission mode puts the
    // diffuse light on the lower side.
    return SphereGeometry::createForTransmission(Eigen::Vector3d::UnitZ(), std::move(aperture), L"T0",
                                                 std::move(illumination));
}

std::shared_ptr<BidirectionalSpotGeometry> SphereDeviceDescription::createDirectTransmissionGeometry(
    Geometry::AperturePointer aperture, Illumination illumination)
{
    // The two directions are exactly opposite, so the beam runs along the normal without a bend.
    return BidirectionalSpotGeometry::fromCartesianCoordinates(-Eigen::Vector3d::UnitZ(), Eigen::Vector3d::UnitZ(),
                                                               std::move(aperture), L"DirectTransmission",
                                                               std::move(illumination));
}

} // namespace vk::measurement
