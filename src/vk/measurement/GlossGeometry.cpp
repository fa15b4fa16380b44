/*
 * Builds and checks the geometry of a glossmeter, where light and view mirror each other about the
 * sample normal. The factories derive the view from the light, and the constructor tests the pair
 * again, so directions passed to it directly meet the same rule. The gloss angle is not stored but
 * computed from the light direction when asked for.
 */
#include "vk/measurement/GlossGeometry.h"

#include "vk/measurement/SampleSource.h"
#include "vk/measurement/detail/Angles.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace vk::measurement {
namespace {

// Half a turn about the normal: x and y change sign and z stays.
Eigen::Vector3d mirrored(const Eigen::Vector3d& light)
{
    return Eigen::Vector3d(-light.x(), -light.y(), light.z());
}

} // namespace

GlossGeometry::GlossGeometry(const Eigen::Vector3d& light, const Eigen::Vector3d& view, AperturePointer aperture,
                             std::wstring name, Illumination illumination)
    : SpotGeometry(std::move(aperture), std::move(name), std::move(illumination)), BidirectionalGeometry(light, view)
{
    // The mirror test alone would accept a light below the sample, whose mirror is below too. The
    // negated comparison also refuses NaN.
    if (!hasSpecularPickup(getViewDirection()) || !(getLightDirection().z() > 0.0))
        throw std::invalid_argument("gloss geometry needs a light above the sample and a specular view");
}

std::shared_ptr<GlossGeometry> GlossGeometry::fromGlossAngle(double angle, AperturePointer aperture,
                                                             std::wstring name, Illumination illumination)
{
    if (!std::isfinite(angle))
        throw std::invalid_argument("gloss angle must be finite");
    // The azimuth pi puts the light at negative x: 60 degrees gives about (-0.866, 0, 0.5), viewed
    // from (0.866, 0, 0.5).
    const Eigen::Vector3d light = detail::directionFromPolar(detail::toRadians(angle), detail::pi);
    return std::make_shared<GlossGeometry>(light, mirrored(light), std::move(aperture), std::move(name),
                                           std::move(illumination));
}

std::shared_ptr<GlossGeometry> GlossGeometry::fromCartesianCoordinates(const Eigen::Vector3d& light,
                                                                       AperturePointer aperture, std::wstring name,
                                                                       Illumination illumination)
{
    return std::make_shared<GlossGeometry>(light, mirrored(light), std::move(aperture), std::move(name),
                                           std::move(illumination));
}

double GlossGeometry::getGlossAngle() const noexcept
{
    // Rounding can leave z slightly above 1, for which acos would return NaN.
    return detail::toDegrees(std::acos(std::clamp(getLightDirection().z(), -1.0, 1.0)));
}

bool GlossGeometry::hasGlossAngle(double degrees) const noexcept
{
    return std::abs(getGlossAngle() - degrees) < 1e-3;
}

std::wstring GlossGeometry::getGlossAngleString() const
{
    // Two decimals at most; trailing zeros and a trailing point dropped.
    std::wstring text = std::to_wstring(std::round(getGlossAngle() * 100.0) / 100.0);
    // The text has six decimals: "22.500000" becomes "22.5", and "60.000000" becomes "60." and
    // then "60". Without a point, the zeros would belong to the number itself.
    if (text.find(L'.') != std::wstring::npos) {
        text.erase(text.find_last_not_of(L'0') + 1);
        if (text.back() == L'.')
            text.pop_back();
    }
    return text + L"\u00b0";
}

bool GlossGeometry::hasSpecularPickup(const Eigen::Vector3d& view) const noexcept
{
    const double length = view.norm();
    // The length is tested first, so a zero vector gives false and is never divided.
    return length > 0.0 && detail::sameDirection(view / length, mirrored(getLightDirection()));
}

std::shared_ptr<const geometry::SampleSource> GlossGeometry::getSampleSource() const
{
    return std::make_shared<const geometry::SingleDirection>(getLightDirection());
}

std::shared_ptr<const geometry::SampleSource> GlossGeometry::getDetectorSource() const
{
    return std::make_shared<const geometry::SingleDirection>(getViewDirection());
}

bool GlossGeometry::hasSameShape(const Geometry& other) const
{
    return hasSameDirections(dynamic_cast<const GlossGeometry&>(other));
}

} // namespace vk::measurement
