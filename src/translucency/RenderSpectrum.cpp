/*
 * Converts between the fixed-size render spectra of the simulator and the library's spectra and
 * colours, and resamples render spectra from one channel layout to another. The SpectralConfig
 * passed along decides the route: XYZ configurations go through a colour transform, spectral ones
 * through resampling onto their wavelengths. A render spectrum stores only values and a count, so
 * callers must pass the configuration it was made with; a mismatch is noticed only when the counts
 * differ.
 */
#include "translucency/RenderSpectrum.h"

#include "vk/color/ColorTransform.h"
#include "vk/color/Resampling.h"
#include "vk/color/Spectrum.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/ColorSpecTransforms.h"
#include "ymf/resource/UniformColor.h"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string>

namespace KELMIRO::translucency {

namespace {

// Returning by value copies the mapped data, so the result stays valid when the argument is a
// temporary such as config.wavelengths().
Eigen::VectorXf asEigen(const std::vector<float>& values)
{
    return Eigen::Map<const Eigen::VectorXf>(values.data(), static_cast<Eigen::Index>(values.size()));
}

// X, Y, Z into the spectrum: all three, or the one a one-channel
// configuration selects.
void storeXYZ(RenderSpectrum& result, const float* xyz, const SpectralConfig& config)
{
    // With one channel, firstWavelength is not a wavelength but the index of the component: 0 for
    // X, 1 for Y, 2 for Z. The cast drops any fraction, so 1.7 selects Y.
    if (config.numChannels == 1) {
        const int index = static_cast<int>(config.firstWavelength);
        if (index < 0 || index > 2) {
            throw std::runtime_error("XYZ channel index " + std::to_string(index) + " out of range");
        }
        result.values[0] = xyz[index];
    } else {
        std::copy(xyz, xyz + 3, result.values.begin());
    }
}

} // namespace

void checkRenderChannelCount(std::int64_t count)
{
    if (count < 0 || count > maxRenderChannels) {
        throw std::runtime_error("A render spectrum holds at most 36 channels, not " + std::to_string(count));
    }
}

template <>
RenderSpectrumT<float>::RenderSpectrumT(const vk::Spectrum& spectrum, const SpectralConfig& config)
    : values{}
{
    // Must come before the copies below, which write numChannels values into an array with room
    // for 36.
    checkRenderChannelCount(config.numChannels);
    if (config.isXYZ) {
        std::vector<float> xyz;
        // If the projection fails, no exception is thrown: the values stay 0 and the count is
        // still set. makeRenderSpectrum throws in the comparable case.
        if (ymf::resource::spectrumToColor(spectrum, *ymf::resource::colorSpecXYZ_E(), xyz, 1) && xyz.size() == 3) {
            storeXYZ(*this, xyz.data(), config);
        }
    } else {
        const vk::Spectrum resampled = vk::resampled(spectrum, asEigen(config.wavelengths()));
        std::copy_n(resampled.getValues().data(), config.numChannels, values.begin());
    }
    numChannels = config.numChannels;
}

RenderSpectrum makeRenderSpectrum(const ymf::resource::UniformColor& color, const SpectralConfig& config)
{
    checkRenderChannelCount(config.numChannels);
    const Eigen::VectorXf& source = color.getValues();
    RenderSpectrum result;
    if (config.isXYZ) {
        // The transform must exist, accept exactly as many channels as the colour has and deliver
        // three, because apply works on spans of just those sizes.
        const auto transform = color.getColorSpec()->transformTo(*ymf::resource::colorSpecXYZ_E(), 1, 1);
        if (!transform || transform->inputChannels() != static_cast<std::size_t>(source.size())
            || transform->outputChannels() != 3) {
            throw std::runtime_error("Cannot convert colour of spec \"" + color.getColorSpec()->getName()
                                     + "\" to XYZ,E");
        }
        float xyz[3];
        transform->apply(std::span<const float>(source.data(), static_cast<std::size_t>(source.size())),
                         std::span<float>(xyz, 3));
        storeXYZ(result, xyz, config);
    } else {
        // Only a spectral colour can supply the wavelengths that resampling needs as its source
        // grid.
        if (!color.isSpectral()) {
            throw std::runtime_error("Currently, conversion color -> spectrum in translucency lib unsupported");
        }
        const vk::Spectrum spectrum(asEigen(color.getWavelengths()), source);
        const vk::Spectrum resampled = vk::resampled(spectrum, asEigen(config.wavelengths()));
        std::copy_n(resampled.getValues().data(), config.numChannels, result.values.begin());
    }
    result.numChannels = config.numChannels;
    return result;
}

template <> ymf::resource::UniformColor RenderSpectrumT<float>::toUniformColor(const SpectralConfig& config) const
{
    // Equal counts are needed to pair each value with a channel of the configuration.
    if (numChannels != config.numChannels) {
        throw std::runtime_error("Spectral config does not match spectrum");
    }
    return ymf::resource::UniformColor(std::vector<float>(values.begin(), values.begin() + numChannels),
                                       config.colorSpec());
}

template <> vk::Spectrum RenderSpectrumT<float>::toSpectrum(const SpectralConfig& config) const
{
    if (numChannels != config.numChannels) {
        throw std::runtime_error("Spectral config does not match spectrum");
    }
    if (config.isXYZ) {
        throw std::runtime_error("Currently, conversion XYZ -> spectrum unsupported");
    }
    return vk::Spectrum(config.wavelengths(), std::vector<float>(values.begin(), values.begin() + numChannels));
}

RenderSpectrum resampleSpectrum(const RenderSpectrum& spectrum, const SpectralConfig& source,
                                const SpectralConfig& target)
{
    if (source.isXYZ || target.isXYZ) {
        throw std::runtime_error("Spectral resampling not allowed for XYZ values");
    }
    if (spectrum.numChannels != source.numChannels) {
        throw std::runtime_error("Source config does not match in resampling");
    }
    checkRenderChannelCount(target.numChannels);
    const int m = source.numChannels;
    const int k = target.numChannels;
    RenderSpectrum result;
    result.numChannels = k;
    // Tested before the single-target case, so going from one channel to one copies the value even
    // when the two wavelengths differ.
    if (m == 1) {
        for (int i = 0; i < k; ++i) {
            result.values[i] = spectrum.values[0];
        }
        return result;
    }
    if (k == 1) {
        const vk::Spectrum resampled = vk::resampled(spectrum.toSpectrum(source), asEigen(target.wavelengths()));
        result.values[0] = resampled.getValues()[0];
        return result;
    }
    const double ds = source.step();
    const double dt = target.step();
    // Each channel stands for a band one step wide around its wavelength, and a target value is
    // the mean of the source values weighted by overlap. With source channels 400, 500, 600 and
    // targets 400, 600, the first target band is 300 to 500. It overlaps the source bands by 100,
    // 50 and 0, giving (100 * v0 + 50 * v1) / 150.
    for (int i = 0; i < k; ++i) {
        const double g = target.firstWavelength + (i - 0.5) * dt;
        const double h = target.firstWavelength + (i + 0.5) * dt;
        double weighted = 0.0;
        double weights = 0.0;
        for (int j = 0; j < m; ++j) {
            const double a = source.firstWavelength + (j - 0.5) * ds;
            const double b = source.firstWavelength + (j + 0.5) * ds;
            // Disjoint bands give a negative difference, which must count as no overlap.
            const double w = std::max(0.0, std::min(b, h) - std::max(a, g));
            weighted += w * spectrum.values[j];
            weights += w;
        }
        // A target band wholly outside the source range has no weight; it becomes 0 and avoids 0 /
        // 0.
        result.values[i] = weights == 0.0 ? 0.0f : static_cast<float>(weighted / weights);
    }
    return result;
}

} // namespace KELMIRO::translucency
