/*
 * Builds a colour from raw values, a spectrum or a resource and converts it back. The constructors
 * that take values store values and spec first and compare their counts last, so a mismatch throws
 * out of the constructor and leaves no object behind. The fill constructor takes its count from
 * the spec, and withoutValues skips the check, so its vector may be shorter than the spec says.
 * makeDefaultResourceItem stands apart: it fills a one-pixel image, wraps it as a uniform resource
 * and settles its spec.
 */
#include "ymf/resource/UniformColor.h"

#include "vk/color/Spectrum.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/resource/YmfResourceItem.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace ymf::resource {

namespace {

const char* const countMismatch = "Color spec and channel count do not match";

Eigen::VectorXf toVector(const std::vector<float>& values)
{
    // The map only views the vector's memory; the return type forces a copy, so the result
    // outlives the argument.
    return Eigen::Map<const Eigen::VectorXf>(values.data(), static_cast<Eigen::Index>(values.size()));
}

// A null spec counts as zero channels: no values with a null spec pass checkChannelCount, one
// value with a null spec throws.
std::size_t channelCountOf(const UniformColor::ColorSpecPtr& spec)
{
    return spec ? spec->channelCount() : 0;
}

} // namespace

UniformColor::UniformColor(const Eigen::VectorXf& values, ColorSpecPtr spec)
    : values(values)
    , colorSpec(std::move(spec))
{
    checkChannelCount(countMismatch);
}

UniformColor::UniformColor(float a, float b, float c, ColorSpecPtr spec)
    : values(3)
    , colorSpec(std::move(spec))
{
    values << a, b, c;
    checkChannelCount(countMismatch);
}

UniformColor::UniformColor(const std::vector<float>& values, ColorSpecPtr spec)
    : values(toVector(values))
    , colorSpec(std::move(spec))
{
    checkChannelCount(countMismatch);
}

UniformColor::UniformColor(std::initializer_list<float> values, ColorSpecPtr spec)
    : UniformColor(std::vector<float>(values), std::move(spec))
{
}

// values is declared before colorSpec and so initialised first, which lets channelCountOf read
// spec before std::move empties it. A three-channel spec with 0.5 gives {0.5, 0.5, 0.5}; a null
// spec gives no values.
UniformColor::UniformColor(ColorSpecPtr spec, float value)
    : values(Eigen::VectorXf::Constant(static_cast<Eigen::Index>(channelCountOf(spec)), value))
    , colorSpec(std::move(spec))
{
}

UniformColor::UniformColor(const vk::Spectrum& spectrum)
    : values(spectrum.getValues())
    , colorSpec(makeSpectralColorSpec(spectrum.getWavelengths(), "spectral"))
{
}

UniformColor::UniformColor(const Resource& resource)
    : colorSpec(resource.getColorSpec())
{
    if (!colorSpec)
        throw std::runtime_error("Resource without color spec cannot be loaded into UniformColor object");
    const std::uint64_t n = resource.getShape(0).channels;
    if (n != colorSpec->channelCount())
        throw std::runtime_error("Color spec and channel count do not match in resource");
    // The vector must have its n elements before getValuesAt writes through the raw pointer.
    values.resize(static_cast<Eigen::Index>(n));
    if (n > 0) {
        if (resource.isSpatial())
            throw std::runtime_error("Non uniform resource cannot be loaded into UniformColor object");
        resource.getValuesAt(values.data(), n, 0.0f, 0.0f, TextureOrigin(TextureOrigin::TOP_LEFT), 0, false, true, 0);
    }
    checkChannelCount(countMismatch);
}

std::size_t UniformColor::getChannelCount() const
{
    return channelCountOf(colorSpec);
}

bool UniformColor::isSpectral() const
{
    return colorSpec && colorSpec->isSpectral();
}

vk::Spectrum UniformColor::toSpectrum() const
{
    const auto* spectral = dynamic_cast<const SpectralColorSpec*>(colorSpec.get());
    // The cast also yields null for a null spec, so a colour without spec takes this path too.
    if (!spectral)
        return {};
    return vk::Spectrum(spectral->getWavelengths(), values);
}

std::vector<float> UniformColor::getWavelengths() const
{
    const auto* spectral = dynamic_cast<const SpectralColorSpec*>(colorSpec.get());
    return spectral ? spectral->wavelengthVector() : std::vector<float>();
}

std::shared_ptr<Resource> UniformColor::toResource() const
{
    auto resource = std::make_shared<Resource>(0, ResourceType(ResourceType::Color), Resource::PhysicalSize{0.0, 0.0},
                                               TextureOrigin(), false);
    // After withoutValues the spec may say 3 while the vector holds 0; the smaller count keeps the
    // copy inside the vector.
    const std::size_t n = std::min<std::size_t>(getChannelCount(), static_cast<std::size_t>(values.size()));
    resource->assignImage(std::vector<float>(values.data(), values.data() + n));
    resource->setColorSpec(colorSpec);
    return resource;
}

UniformColor UniformColor::withoutValues(ColorSpecPtr spec)
{
    UniformColor color;
    color.colorSpec = std::move(spec);
    return color;
}

void UniformColor::checkChannelCount(const char* message) const
{
    if (static_cast<std::size_t>(values.size()) != channelCountOf(colorSpec))
        throw std::runtime_error(message);
}

std::shared_ptr<Resource> makeDefaultResourceItem(int semantic, int operandFlag, std::uint64_t channelCount,
                                                  const std::optional<UniformColor::ColorSpecPtr>& spec)
{
    // A null spec that is given explicitly is accepted for exactly one channel, unlike nullopt,
    // which leaves the choice to setDefaultColorSpec.
    if (spec && !*spec && channelCount != 1)
        throw std::runtime_error("Mismatching number of color channels!");
    vk::Image<float> image;
    fillDefaultTexture(semantic, operandFlag, image, 1, 1, 1, channelCount);
    const std::vector<float> values(image.data(), image.data() + image.elementCount());
    auto resource = makeUniformResourceOfType(values, resourceTypeForSemantic(semantic));
    resource->setDefaultColorSpec(spec);
    // Checked only now because setDefaultColorSpec may have chosen the spec itself: a diffuse
    // colour with 5 channels and nullopt gets the three-channel sRGB spec and throws, while a
    // normal has no spec and passes.
    if (resource->getColorSpec() && resource->getColorSpec()->channelCount() != channelCount)
        throw std::runtime_error("Mismatching number of color channels!");
    return resource;
}

} // namespace ymf::resource
