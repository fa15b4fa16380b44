/*
 * Turns a channel description into wavelengths, a colour spec, a coarser grid or a single channel.
 * The XYZ case is split off first where wavelengths would have no meaning. The spectral cases
 * share the grid spacing from step().
 */
#include "translucency/SpectralConfig.h"

#include "vk/color/Resampling.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"

#include <cmath>
#include <cstddef>

namespace KELMIRO::translucency {

float SpectralConfig::step() const
{
    if (numChannels <= 1) {
        return 0.0f;
    }
    // n samples span n - 1 intervals: 400 to 700 with 31 channels gives 10.
    return (lastWavelength - firstWavelength) / static_cast<float>(numChannels - 1);
}

std::vector<float> SpectralConfig::wavelengths() const
{
    if (numChannels == 1) {
        return {firstWavelength};
    }
    // A negative count becomes 0 before the cast, which would otherwise make it huge.
    const Eigen::VectorXf grid = vk::getRegularWavelengths(firstWavelength, lastWavelength,
                                                           static_cast<std::size_t>(numChannels < 0 ? 0 : numChannels));
    return {grid.data(), grid.data() + grid.size()};
}

boost::shared_ptr<const ymf::resource::ColorSpec> SpectralConfig::colorSpec() const
{
    if (isXYZ) {
        return ymf::resource::colorSpecXYZ_E();
    }
    return ymf::resource::makeSpectralColorSpec(wavelengths(), "spectral");
}

SpectralConfig SpectralConfig::reducedResolution(double factor) const
{
    if (isXYZ || factor <= 1.0) {
        return *this;
    }
    SpectralConfig reduced;
    reduced.isXYZ = false;
    // Rounds up: 31 / 2 gives 16 channels, and a positive count never drops to 0.
    reduced.numChannels = static_cast<std::int32_t>(std::ceil(static_cast<double>(numChannels) / factor));
    if (reduced.numChannels == 1) {
        // A lone channel sits at the middle of the range.
        reduced.firstWavelength = reduced.lastWavelength = (firstWavelength + lastWavelength) * 0.5f;
        return reduced;
    }
    // For factor 2 and spacing 10 the margin is 5, so 400 to 700 becomes 405 to 695.
    const double margin = (factor - 1.0) * 0.5 * static_cast<double>(step());
    reduced.firstWavelength = static_cast<float>(firstWavelength + margin);
    reduced.lastWavelength = static_cast<float>(lastWavelength - margin);
    return reduced;
}

SpectralConfig SpectralConfig::channelConfig(int channel) const
{
    if (isXYZ) {
        return {true, 1, static_cast<float>(channel), 0.0f};
    }
    // Channel 2 of 400 to 700 in steps of 10 is 420.
    const float w = static_cast<float>(channel) * step() + firstWavelength;
    return {false, 1, w, w};
}

} // namespace KELMIRO::translucency
