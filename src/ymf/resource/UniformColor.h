#pragma once

#include "ymf/resource/Resource.h"

#include <Eigen/Core>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

namespace vk {
class Spectrum;
}

namespace ymf::resource {

class ColorSpec;

// One colour value: a value per channel and the colour spec that says what
// the channels mean. The checking constructors keep the number of values
// equal to the spec's channel count and throw std::runtime_error "Color spec
// and channel count do not match" otherwise.
class UniformColor
{
public:
    using ColorSpecPtr = boost::shared_ptr<const ColorSpec>;

    UniformColor(const Eigen::VectorXf& values, ColorSpecPtr spec);
    UniformColor(float a, float b, float c, ColorSpecPtr spec);
    UniformColor(const std::vector<float>& values, ColorSpecPtr spec);
    UniformColor(std::initializer_list<float> values, ColorSpecPtr spec);
    // channelCount values, all equal to value.
    UniformColor(ColorSpecPtr spec, float value);
    // A spectral spec named "spectral" over the spectrum's wavelengths.
    explicit UniformColor(const vk::Spectrum& spectrum);
    // The values of a uniform resource in its colour spec; throws
    // std::runtime_error for a resource without spec, with another channel
    // count than its spec, or spatial.
    explicit UniformColor(const Resource& resource);
    // No values yet, only the spec they will be in: the state of a colour
    // that has not been read.
    static UniformColor withoutValues(ColorSpecPtr spec);

    // The spec's count, not the vector's.
    std::size_t getChannelCount() const;
    bool isSpectral() const;
    float& operator[](std::size_t index) { return values[static_cast<Eigen::Index>(index)]; }
    float operator[](std::size_t index) const { return values[static_cast<Eigen::Index>(index)]; }
    const Eigen::VectorXf& getValues() const noexcept { return values; }
    const ColorSpecPtr& getColorSpec() const noexcept { return colorSpec; }

    // Empty for a non-spectral spec: no reconstruction is attempted.
    vk::Spectrum toSpectrum() const;
    std::vector<float> getWavelengths() const;
    // A new uniform "Color" resource of the values in this colour's spec.
    std::shared_ptr<Resource> toResource() const;

private:
    UniformColor() = default;
    void checkChannelCount(const char* message) const;

    Eigen::VectorXf values;
    ColorSpecPtr colorSpec;
};

// A uniform resource of the semantic's default value (channelCount
// channels, filled as fillDefaultTexture fills it with the operand flag).
// Colour data get the given spec, or "sRGB,E" when none is given; other
// data get none. Throws std::runtime_error "Mismatching number of color
// channels!" when a given empty spec meets more than one channel, or the
// spec's channel count differs from channelCount.
std::shared_ptr<Resource> makeDefaultResourceItem(int semantic, int operandFlag, std::uint64_t channelCount,
                                                  const std::optional<UniformColor::ColorSpecPtr>& spec);

} // namespace ymf::resource
