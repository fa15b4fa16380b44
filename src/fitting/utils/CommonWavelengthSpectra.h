#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <Eigen/Core>

namespace vk::measurement {
class Measurement;
}

namespace KELMIRO::fitting::utils {

// The uniform spectral samples of a measurement on one wavelength grid.
struct CommonWavelengthSpectra
{
    std::vector<float> wavelengths;
    // One row per collected sample, one column per grid wavelength.
    Eigen::MatrixXf spectra;
};

// Every uniform sample with wavelengths, in order, resampled onto the common
// grid of all their grids (the first grid when all agree). Empty when the
// measurement has no such sample.
std::optional<CommonWavelengthSpectra>
collectSpectraOnCommonWavelengths(const std::shared_ptr<const vk::measurement::Measurement>& measurement);

} // namespace KELMIRO::fitting::utils
