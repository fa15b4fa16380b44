/*
 * Implements geometries lit from a ring and viewed from one direction, once for a measured spot
 * and once for an image. Both variants take their angles from the shared AnnularGeometry base,
 * which checks them on construction and compares them. The light side is described to callers as
 * an annular source and the detector side as a single direction, each built anew on request.
 */
#include "vk/measurement/AnnularGeometry.h"

#include "vk/measurement/SampleSource.h"
#include "vk/measurement/detail/Angles.h"

#include <cmath>
#include <stdexcept>

namespace vk::measurement {

AnnularGeometry::AnnularGeometry(double lightAngle, double viewAngle) : lightAngle(lightAngle), viewAngle(viewAngle)
{
    // Rejects NaN and infinities only; the angles are not limited to a range.
    if (!std::isfinite(lightAngle) || !std::isfinite(viewAngle))
        throw std::invalid_argument("annular geometry angles must be finite");
}

AnnularGeometry::~AnnularGeometry() = default;

Eigen::Vector3d AnnularGeometry::getViewDirection() const noexcept
{
    // The second argument is the azimuth: zero keeps the view in the x-z plane, and a view angle
    // of 0 gives the normal.
    return detail::directionFromPolar(detail::toRadians(viewAngle), 0.0);
}

bool AnnularGeometry::hasSameAngles(const AnnularGeometry& other) const noexcept
{
    return detail::sameAngle(lightAngle, other.lightAngle) && detail::sameAngle(viewAngle, other.viewAngle);
}

// The spot part is constructed first, so the angles are checked after the aperture, name and
// illumination have been moved in.
AnnularSpotGeometry::AnnularSpotGeometry(double lightAngle, double viewAngle, AperturePointer aperture,
                                         std::wstring name, Illumination illumination)
    : SpotGeometry(std::move(aperture), std::move(name), std::move(illumination)),
      AnnularGeometry(lightAngle, viewAngle)
{
}

std::shared_ptr<AnnularSpotGeometry> AnnularSpotGeometry::fromAngles(double lightAngle, double viewAngle,
                                                                     AperturePointer aperture, std::wstring name,
                                                                     Illumination illumination)
{
    return std::make_shared<AnnularSpotGeometry>(lightAngle, viewAngle, std::move(aperture), std::move(name),
                                                 std::move(illumination));
}

std::shared_ptr<const geometry::SampleSource> AnnularSpotGeometry::getSampleSource() const
{
    // The ring covers every azimuth, so the inclination alone describes it.
    return std::make_shared<const geometry::AnnularIllumination>(getLightAngle());
}

std::shared_ptr<const geometry::SampleSource> AnnularSpotGeometry::getDetectorSource() const
{
    return std::make_shared<const geometry::SingleDirection>(getViewDirection());
}

// Compares the angles only. The cast to a reference throws std::bad_cast for another kind of
// geometry, so the caller must have made sure that both are of this type.
bool AnnularSpotGeometry::hasSameShape(const Geometry& other) const
{
    return hasSameAngles(dynamic_cast<const AnnularSpotGeometry&>(other));
}

AnnularImageGeometry::AnnularImageGeometry(ImageSize pixels, const Eigen::Vector2d& sizeMM, double lightAngle,
                                           double viewAngle, std::wstring name, Illumination illumination)
    : ImageGeometry(pixels, sizeMM, std::move(name), std::move(illumination)), AnnularGeometry(lightAngle, viewAngle)
{
}

std::shared_ptr<AnnularImageGeometry> AnnularImageGeometry::fromAngles(ImageSize pixels,
                                                                       const Eigen::Vector2d& sizeMM,
                                                                       double lightAngle, double viewAngle,
                                                                       std::wstring name, Illumination illumination)
{
    return std::make_shared<AnnularImageGeometry>(pixels, sizeMM, lightAngle, viewAngle, std::move(name),
                                                  std::move(illumination));
}

std::shared_ptr<const geometry::SampleSource> AnnularImageGeometry::getSampleSource() const
{
    // Depends on the light angle alone; pixel count and image size play no part.
    return std::make_shared<const geometry::AnnularIllumination>(getLightAngle());
}

std::shared_ptr<const geometry::SampleSource> AnnularImageGeometry::getDetectorSource() const
{
    return std::make_shared<const geometry::SingleDirection>(getViewDirection());
}

// Has the same precondition as the spot version: other must be an AnnularImageGeometry. Pixel
// count and size are not compared here.
bool AnnularImageGeometry::hasSameShape(const Geometry& other) const
{
    return hasSameAngles(dynamic_cast<const AnnularImageGeometry&>(other));
}

} // namespace vk::measurement
