#pragma once

#include "translucency/SpectralConfig.h"

#include <Eigen/Core>

#include <array>

namespace KELMIRO::translucency {

// CIE 1976 L*a*b* of X, Y, Z relative to the white (Xn, Yn, Zn), in single
// precision.
std::array<float, 3> xyzToLab(float x, float y, float z, const std::array<float, 3>& white);

// The CIE94 colour difference (kL = kC = kH = 1) of rows of channel values of
// one configuration, through the CIE 1931 observer at its wavelengths.
class ColorDifference
{
public:
    ColorDifference(const SpectralConfig& config, const std::array<float, 3>& white);

    // `count` = 3 takes both rows as X, Y, Z; any other count must equal the
    // channel count of the spectral configuration (std::invalid_argument
    // otherwise). The first row is the reference whose chroma weights the
    // difference.
    double deltaE(const float* first, const float* second, int count) const;

    // Rows X, Y, Z of the observer at the wavelengths, scaled so that the Y
    // row sums to 1; empty for an XYZ configuration.
    const Eigen::Matrix<float, 3, Eigen::Dynamic, Eigen::RowMajor>& matrix() const noexcept { return cmf; }

private:
    Eigen::Matrix<float, 3, Eigen::Dynamic, Eigen::RowMajor> cmf;
    std::array<float, 3> white;
};

} // namespace KELMIRO::translucency
