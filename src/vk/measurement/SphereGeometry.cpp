/*
 * Describes measurements under diffuse light seen from one direction, either as a sphere's spot or
 * as an orthographic image. The constructors normalize the view direction and reject unusable
 * input, so the later methods can rely on a unit vector. Light and detector are handed out as
 * SampleSource objects built anew on each call: a diffuse hemisphere for the light, a single
 * direction for the detector.
 */
#include "vk/measurement/SphereGeometry.h"

#include "vk/measurement/SampleSource.h"
#include "vk/measurement/detail/Angles.h"

#include <cmath>
#include <stdexcept>

namespace vk::measurement {
namespace {

Eigen::Vector3d unitViewDirection(const Eigen::Vector3d& view)
{
    const double length = view.norm();
    // The negated comparison also catches NaN. The length is tested separately because finite
    // components can overflow when squared: (1e200, 0, 0) has an infinite norm, and dividing by it
    // would give a zero vector.
    if (!view.allFinite() || !(length > 0.0) || !std::isfinite(length))
        throw std::invalid_argument("view direction must be finite and not zero");
    return view / length;
}

} // namespace

// For transmission the given angle is dropped and 0 stored, so neither isSpecularIncluded() nor
// isSpecularExcluded() holds there. The base class is built first, then the view is checked, and
// the angle comes last.
SphereGeometry::SphereGeometry(const Eigen::Vector3d& view, bool forTransmission, double specularExcludedApexAngle,
                               AperturePointer aperture, std::wstring name, Illumination illumination)
    : SpotGeometry(std::move(aperture), std::move(name), std::move(illumination)), view(unitViewDirection(view)),
      forTransmission(forTransmission), apexAngle(forTransmission ? 0.0 : specularExcludedApexAngle)
{
    // Tests the stored member rather than the argument, so an angle passed along with transmission
    // cannot cause a throw. NaN fails the first comparison and infinity the second test.
    if (!(apexAngle >= 0.0) || !std::isfinite(apexAngle))
        throw std::invalid_argument("specular exclusion apex angle must be finite and not negative");
}

std::shared_ptr<SphereGeometry> SphereGeometry::createForTransmission(const Eigen::Vector3d& view,
                                                                     AperturePointer aperture, std::wstring name,
                                                                     Illumination illumination)
{
    return std::make_shared<SphereGeometry>(view, true, 0.0, std::move(aperture), std::move(name),
                                            std::move(illumination));
}

std::shared_ptr<SphereGeometry> SphereGeometry::createForReflectance(const Eigen::Vector3d& view,
                                                                    AperturePointer aperture, std::wstring name,
                                                                    double specularExcludedApexAngle,
                                                                    Illumination illumination)
{
    return std::make_shared<SphereGeometry>(view, false, specularExcludedApexAngle, std::move(aperture),
                                            std::move(name), std::move(illumination));
}

std::shared_ptr<const geometry::SampleSource> SphereGeometry::getSampleSource() const
{
    // In transmission the light enters from below the sample, so the sampled directions have
    // negative z; in reflectance they lie on the viewing side.
    return std::make_shared<const geometry::IdealDiffuseIllumination>(
        forTransmission ? geometry::IdealDiffuseIllumination::Hemisphere::Lower
                        : geometry::IdealDiffuseIllumination::Hemisphere::Upper);
}

std::shared_ptr<const geometry::SampleSource> SphereGeometry::getDetectorSource() const
{
    // The stored view is already a unit vector, as SingleDirection requires. A view at 8° gives
    // the detector a normalization of cos 8° / π, about 0.315.
    return std::make_shared<const geometry::SingleDirection>(getViewDirection());
}

bool SphereGeometry::hasSameShape(const Geometry& other) const
{
    // The cast to a reference throws std::bad_cast for another class, so callers must make sure of
    // the type first.
    const auto& sphere = dynamic_cast<const SphereGeometry&>(other);
    // The angle has to take part: D8Spex and D8Spin share view and mode and differ here by 10°
    // against 0°. Aperture, name and illumination are not looked at.
    return detail::sameDirection(view, sphere.view) && forTransmission == sphere.forTransmission
           && detail::sameAngle(apexAngle, sphere.apexAngle);
}

// ImageGeometry is constructed before the view is normalized, so a bad pixel count or size is
// reported ahead of a bad view direction.
DiffuseOrthoImageGeometry::DiffuseOrthoImageGeometry(ImageSize pixels, const Eigen::Vector2d& sizeMM,
                                                     const Eigen::Vector3d& view, std::wstring name,
                                                     Illumination illumination)
    : ImageGeometry(pixels, sizeMM, std::move(name), std::move(illumination)), view(unitViewDirection(view))
{
}

std::shared_ptr<DiffuseOrthoImageGeometry> DiffuseOrthoImageGeometry::fromCartesianCoordinates(
    ImageSize pixels, const Eigen::Vector2d& sizeMM, const Eigen::Vector3d& view, std::wstring name,
    Illumination illumination)
{
    return std::make_shared<DiffuseOrthoImageGeometry>(pixels, sizeMM, view, std::move(name),
                                                       std::move(illumination));
}

std::shared_ptr<const geometry::SampleSource> DiffuseOrthoImageGeometry::getSampleSource() const
{
    // This class has no transmission mode, so the light is on the viewing side in every case.
    return std::make_shared<const geometry::IdealDiffuseIllumination>(
        geometry::IdealDiffuseIllumination::Hemisphere::Upper);
}

std::shared_ptr<const geometry::SampleSource> DiffuseOrthoImageGeometry::getDetectorSource() const
{
    return std::make_shared<const geometry::SingleDirection>(getViewDirection());
}

bool DiffuseOrthoImageGeometry::hasSameShape(const Geometry& other) const
{
    // Compares the view alone; pixel count and physical size play no part here. As with
    // SphereGeometry, an object of another class makes the cast throw.
    return detail::sameDirection(view, dynamic_cast<const DiffuseOrthoImageGeometry&>(other).view);
}

} // namespace vk::measurement
