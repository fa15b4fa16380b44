#pragma once

#include <Eigen/Core>

#include <optional>

namespace vk {

// How two wavelength grids (nm, increasing) relate, and the grid on which
// spectra of both can be compared. Wavelengths within a thousandth of a
// nanometre count as the same.
class CommonWavelengths
{
public:
    // With a step, the common grid is the regular grid of that step over the
    // range both grids cover. Without one it is the grid that is a subset of
    // the other (the first when both are), else the regular grid over the
    // range both cover whose step is the larger of the two grids' mean
    // spacings. No overlap gives an empty grid.
    CommonWavelengths(const Eigen::VectorXf& first, const Eigen::VectorXf& second,
                      std::optional<float> step = std::nullopt);

    // Every wavelength of the first grid is one of the second (an empty grid
    // is a subset of any).
    bool firstIsSubsetOfSecond() const noexcept { return firstInSecond; }
    bool secondIsSubsetOfFirst() const noexcept { return secondInFirst; }
    const Eigen::VectorXf& wavelengths() const noexcept { return common; }

private:
    bool firstInSecond;
    bool secondInFirst;
    Eigen::VectorXf common;
};

// CommonWavelengths(first, second, step).wavelengths().
Eigen::VectorXf getCommonWavelengths(const Eigen::VectorXf& first, const Eigen::VectorXf& second,
                                     std::optional<float> step = std::nullopt);

} // namespace vk
