/*
 * Sets up the two basic kinds of geometry: a spot, which is a single pixel with the caller's
 * aperture, and an image, whose aperture is a rectangle made from its physical size.
 */
#include "vk/measurement/SpotGeometry.h"

#include "vk/measurement/Aperture.h"

#include <stdexcept>

namespace vk::measurement {
namespace {

Geometry::AperturePointer imageAperture(ImageSize pixels, const Eigen::Vector2d& sizeMM)
{
    if (pixels.width == 0 || pixels.height == 0)
        throw std::invalid_argument("image geometry needs at least one pixel");
    // Written as a negation of "greater than 0", so that a zero or negative side is refused; NaN
    // and infinity already fail allFinite().
    if (!sizeMM.allFinite() || !(sizeMM.minCoeff() > 0.0))
        throw std::invalid_argument("image geometry needs a positive physical size");
    return std::make_shared<const geometry::RectangularAperture>(sizeMM, Eigen::Vector2d::Zero());
}

} // namespace

SpotGeometry::SpotGeometry(AperturePointer aperture, std::wstring name, Illumination illumination)
    : Geometry(std::move(name), std::move(illumination), 1, 1, std::move(aperture))
{
}

ImageGeometry::ImageGeometry(ImageSize pixels, const Eigen::Vector2d& sizeMM, std::wstring name,
                             Illumination illumination)
    : Geometry(std::move(name), std::move(illumination), pixels.height, pixels.width, imageAperture(pixels, sizeMM))
{
}

const geometry::RectangularAperture& ImageGeometry::getImageAperture() const noexcept
{
    // The cast needs no check because the constructor always installs a RectangularAperture.
    return static_cast<const geometry::RectangularAperture&>(*getAperture());
}

double ImageGeometry::getWidthMM() const noexcept
{
    return getImageAperture().getWidthMM();
}

double ImageGeometry::getHeightMM() const noexcept
{
    return getImageAperture().getHeightMM();
}

} // namespace vk::measurement
