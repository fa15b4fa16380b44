/*
 * Brings two volume coefficient colours onto one wavelength grid so that they can be combined
 * sample by sample. The pairing step looks at which of the two is spectral and picks the grid from
 * that; spectral data is resampled, while tri-chromatic data goes through its colour spec's
 * reconstruction. Failures in that reconstruction surface as exceptions from the pairing too.
 */
#include "brdf/VolumetricSpectra.h"

#include "utils/logging/Logger.h"
#include "vk/color/ColorTransform.h"
#include "vk/color/CommonWavelengths.h"
#include "vk/color/Resampling.h"
#include "ymf/colorspec/ColorSpec.h"

#include <boost/log/sources/record_ostream.hpp>

#include <span>
#include <stdexcept>

namespace KELMIRO::translucency {

namespace {

// A colour without a spec counts as not spectral, so it is sent to spectralizeCoefficients, which
// throws for it.
bool isSpectral(const ymf::resource::UniformColor& color)
{
    return color.getColorSpec() && color.getColorSpec()->isSpectral();
}

} // namespace

std::pair<vk::Spectrum, vk::Spectrum> toCommonSpectra(const ymf::resource::UniformColor& a,
                                                      const ymf::resource::UniformColor& b)
{
    // Both conversions run before the kinds are known; for a tri-chromatic colour the result is a
    // placeholder that a branch below overwrites.
    vk::Spectrum sa = a.toSpectrum();
    vk::Spectrum sb = b.toSpectrum();
    const bool aSpectral = isSpectral(a);
    const bool bSpectral = isSpectral(b);
    if (aSpectral && bSpectral) {
        const vk::CommonWavelengths common(sa.getWavelengths(), sb.getWavelengths());
        // Only the colour with the extra wavelengths is resampled, so the other keeps its samples
        // untouched. With 400 to 700 nm in steps of 10 against steps of 5, the second is reduced
        // to the first's 31 wavelengths.
        if (common.firstIsSubsetOfSecond()) {
            vk::resample(sb, sa.getWavelengths());
        } else if (common.secondIsSubsetOfFirst()) {
            vk::resample(sa, sb.getWavelengths());
        } else {
            vk::resample(sa, common.wavelengths());
            vk::resample(sb, common.wavelengths());
        }
    } else if (bSpectral) {
        sa = spectralizeCoefficients(a, sb.getWavelengths());
    } else if (aSpectral) {
        sb = spectralizeCoefficients(b, sa.getWavelengths());
    } else {
        const Eigen::VectorXf wavelengths = vk::getRegularWavelengths(400.0f, 700.0f, 10.0f);
        sb = spectralizeCoefficients(b, wavelengths);
        sa = spectralizeCoefficients(a, wavelengths);
    }
    return {std::move(sa), std::move(sb)};
}

vk::Spectrum spectralizeCoefficients(const ymf::resource::UniformColor& color, const Eigen::VectorXf& wavelengths)
{
    // Fewer than three channels pass here and are left to the comparison with the transform's
    // input count below.
    if (color.getChannelCount() > 3)
        throw std::runtime_error("Volumetric coefficients must either be spectral or tri-chromatic");
    ymf::resource::UniformColor::ColorSpecPtr spec = color.getColorSpec();
    if (spec && !spec->hasSpectralReconstruction(false)) {
        BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning)
            << "Encountered incomplete colorspec in spectralization of volumetric coefficients, completing with "
               "default training set";
        // Replaces only the local pointer; the colour keeps its own spec.
        spec = spec->withDefaultSpectralReconstruction(1);
    }
    const std::shared_ptr<const vk::ColorTransform> transform = spec ? spec->toSpectral(wavelengths) : nullptr;
    const Eigen::VectorXf& channels = color.getValues();
    // A colour not yet read has a spec but no values to transform.
    if (!transform || static_cast<std::size_t>(channels.size()) != transform->inputChannels())
        throw std::runtime_error("Failed to spectralize tri-chromatic volumetric coefficients");

    // Sized before the call because the transform writes through a span, which cannot grow the
    // vector.
    Eigen::VectorXf values = Eigen::VectorXf::Zero(wavelengths.size());
    transform->apply(std::span<const float>(channels.data(), static_cast<std::size_t>(channels.size())),
                     std::span<float>(values.data(), static_cast<std::size_t>(values.size())));
    return vk::Spectrum(wavelengths, std::move(values));
}

} // namespace KELMIRO::translucency
