/*
 * Gathers a measurement's uniform spectral samples into one matrix in two passes. The first picks
 * the samples and folds their wavelength grids into a common one; the second resamples each sample
 * onto it. Resampling has to wait for the first pass to end, since a later sample can still change
 * the grid.
 */
#include "fitting/utils/CommonWavelengthSpectra.h"

#include "vk/color/CommonWavelengths.h"
#include "vk/color/Resampling.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/Sample.h"

namespace KELMIRO::fitting::utils {

std::optional<CommonWavelengthSpectra>
collectSpectraOnCommonWavelengths(const std::shared_ptr<const vk::measurement::Measurement>& measurement)
{
    if (!measurement)
        return std::nullopt;
    std::vector<std::shared_ptr<const vk::measurement::Sample>> collected;
    Eigen::VectorXf grid;
    for (const auto& sample : measurement->getSamples()) {
        const Eigen::VectorXf wavelengths = sample->getWavelengths();
        if (wavelengths.size() == 0 || !sample->isUniform())
            continue;
        // Sizes are compared first because Eigen's != needs operands of equal size. A grid equal
        // to the current one skips the folding, so a shared grid comes through unchanged.
        if (collected.empty())
            grid = wavelengths;
        else if (grid.size() != wavelengths.size() || grid != wavelengths)
            grid = vk::getCommonWavelengths(grid, wavelengths);
        collected.push_back(sample);
    }
    if (collected.empty())
        return std::nullopt;

    CommonWavelengthSpectra result;
    result.wavelengths.assign(grid.data(), grid.data() + grid.size());
    result.spectra = Eigen::MatrixXf::Zero(static_cast<Eigen::Index>(collected.size()), grid.size());
    for (std::size_t i = 0; i < collected.size(); ++i) {
        const vk::Spectrum spectrum(collected[i]->getWavelengths(), collected[i]->getValue(0, 0));
        result.spectra.row(static_cast<Eigen::Index>(i)) = vk::resampled(spectrum, grid).getValues().transpose();
    }
    return result;
}

} // namespace KELMIRO::fitting::utils
