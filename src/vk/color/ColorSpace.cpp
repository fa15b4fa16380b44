/*
 * Recovers primaries and white point from an RGB-to-XYZ matrix by projecting its columns and their
 * sum onto the xy plane, and compares two colour spaces coordinate by coordinate.
 */
#include "vk/color/ColorSpace.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace vk {

namespace {

Chromaticity chromaticityOfColumn(const Eigen::Vector3d& xyz)
{
    const double sum = xyz.sum();
    // NaN != 0.0 is true, so a NaN sum passes the first test and is caught by isfinite.
    if (!(sum != 0.0) || !std::isfinite(sum))
        throw std::invalid_argument("color matrix column has no chromaticity");
    return Chromaticity(static_cast<float>(xyz.x() / sum), static_cast<float>(xyz.y() / sum));
}

bool nearChromaticity(const Chromaticity& a, const Chromaticity& b, double tolerance)
{
    return std::abs(double(a.x()) - b.x()) <= tolerance && std::abs(double(a.y()) - b.y()) <= tolerance;
}

} // namespace

ColorSpace ColorSpace::fromMatrixToXYZ(const MatrixT<float, 3, 3>& toXYZ)
{
    const Eigen::Matrix3d m = toXYZ.cast<double>();
    ColorSpace space;
    for (int i = 0; i < 3; ++i)
        space.primaries[static_cast<std::size_t>(i)] = chromaticityOfColumn(m.col(i));
    // The column sum is the XYZ of RGB (1, 1, 1), hence the white.
    space.whitePoint = chromaticityOfColumn(m.rowwise().sum());
    return space;
}

bool fuzzy_equal(const ColorSpace& a, const ColorSpace& b, double tolerance)
{
    // A tolerance of 1000 allows about 0.00012.
    const double absolute = tolerance * std::numeric_limits<float>::epsilon();
    for (std::size_t i = 0; i < 3; ++i)
        if (!nearChromaticity(a.primaries[i], b.primaries[i], absolute))
            return false;
    return nearChromaticity(a.whitePoint, b.whitePoint, absolute);
}

} // namespace vk
