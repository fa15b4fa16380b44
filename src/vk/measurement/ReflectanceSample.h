#pragma once

#include "vk/measurement/Sample.h"

#include <memory>

namespace vk::measurement {

class ImageGeometry;

// A sample whose values are reflectance factors (1 for the perfect diffuse
// reflector).
class ReflectanceSample : public Sample
{
public:
    using Sample::Sample;
    ~ReflectanceSample() override;

    // A spot sample of the spectrum's reflectance factors.
    static std::shared_ptr<ReflectanceSample> fromReflectanceFactor(const Spectrum& spectrum,
                                                                    std::shared_ptr<const SpotGeometry> geometry);
    // An image sample of the reflectance factors, whose channels the colour
    // specification describes. Throws std::invalid_argument for an empty
    // geometry or an image whose size is not the geometry's pixel grid.
    static std::shared_ptr<ReflectanceSample> fromReflectanceFactor(vk::Image<float> image,
                                                                    ColorSpecification colorSpecification,
                                                                    std::shared_ptr<const ImageGeometry> geometry);

    std::shared_ptr<Sample> copy() const override;

    // The channels of pixel (x, y) as reflectance factors; throws
    // std::out_of_range outside the image.
    Eigen::VectorXf getValueAsReflectanceFactor(std::uint64_t x, std::uint64_t y) const;
    // The whole value as reflectance factors, one layer per layer of the value.
    vk::Image<float> getValueAsReflectanceFactor() const;

protected:
    ReflectanceSample(const ReflectanceSample&) = default;
};

} // namespace vk::measurement
