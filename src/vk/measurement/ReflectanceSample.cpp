/*
 * Builds reflectance samples from a spectrum on a spot geometry or from an image on an image
 * geometry. The values are stored as reflectance factors, so reading them back needs no
 * conversion.
 */
#include "vk/measurement/ReflectanceSample.h"

#include "vk/measurement/SpotGeometry.h"

#include <stdexcept>

namespace vk::measurement {

ReflectanceSample::~ReflectanceSample() = default;

std::shared_ptr<ReflectanceSample> ReflectanceSample::fromReflectanceFactor(
    const Spectrum& spectrum, std::shared_ptr<const SpotGeometry> geometry)
{
    // An empty geometry is refused further down, in the Sample constructor.
    return std::make_shared<ReflectanceSample>(spectrum, std::move(geometry));
}

std::shared_ptr<ReflectanceSample>
ReflectanceSample::fromReflectanceFactor(vk::Image<float> image, ColorSpecification colorSpecification,
                                         std::shared_ptr<const ImageGeometry> geometry)
{
    // Must come before the size check, which dereferences the geometry.
    if (!geometry)
        throw std::invalid_argument("image sample without geometry");
    // Each side is compared by itself, so a 2 x 3 image is refused for a 3 x 2 grid although both
    // have six pixels.
    if (image.width() != geometry->getWidthPixel() || image.height() != geometry->getHeightPixel())
        throw std::invalid_argument("image size does not match the geometry's pixel grid");
    return std::make_shared<ReflectanceSample>(GeometryPointer(std::move(geometry)), std::move(image),
                                               std::move(colorSpecification));
}

std::shared_ptr<Sample> ReflectanceSample::copy() const
{
    // The copy constructor is protected, so std::make_shared could not call it.
    return std::shared_ptr<ReflectanceSample>(new ReflectanceSample(*this));
}

Eigen::VectorXf ReflectanceSample::getValueAsReflectanceFactor(std::uint64_t x, std::uint64_t y) const
{
    return getValue(x, y);
}

vk::Image<float> ReflectanceSample::getValueAsReflectanceFactor() const
{
    return getValue();
}

} // namespace vk::measurement
