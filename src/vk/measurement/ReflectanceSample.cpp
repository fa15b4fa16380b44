#include "vk/measurement/ReflectanceSample.h"

#include "vk/measurement/SpotGeometry.h"

namespace vk::measurement {

ReflectanceSample::~ReflectanceSample() = default;

std::shared_ptr<ReflectanceSample> ReflectanceSample::fromReflectanceFactor(
    const Spectrum& spectrum, std::shared_ptr<const SpotGeometry> geometry)
{
    return std::make_shared<ReflectanceSample>(spectrum, std::move(geometry));
}

std::shared_ptr<Sample> ReflectanceSample::copy() const
{
    return std::shared_ptr<ReflectanceSample>(new ReflectanceSample(*this));
}

Eigen::VectorXf ReflectanceSample::getValueAsReflectanceFactor(std::uint64_t x, std::uint64_t y) const
{
    return getValue(x, y);
}

} // namespace vk::measurement
