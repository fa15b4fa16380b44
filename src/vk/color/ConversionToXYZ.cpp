#include "vk/color/ConversionToXYZ.h"

#include <Eigen/LU>

#include <stdexcept>

namespace vk {

namespace {

// XYZ of a chromaticity at Y = 1.
Eigen::Vector3d unitLuminanceXYZ(const Chromaticity& c)
{
    const double x = c.x();
    const double y = c.y();
    if (!(y != 0.0))
        throw std::invalid_argument("chromaticity with y = 0 has no XYZ");
    return {x / y, 1.0, (1.0 - x - y) / y};
}

// Some XYZ of a chromaticity, at X + Y + Z = 1. Primaries only give
// directions, so this also takes those without luminance, such as the X and
// Z primaries of CIE XYZ itself (y = 0).
Eigen::Vector3d directionXYZ(const Chromaticity& c)
{
    const double x = c.x();
    const double y = c.y();
    return {x, y, 1.0 - x - y};
}

Eigen::Matrix3d toXYZ(const Primaries& primaries, const Chromaticity& whitePoint)
{
    // Each primary's column is an XYZ of its chromaticity, scaled so that the
    // three columns add up to the white point's XYZ at Y = 1.
    Eigen::Matrix3d columns;
    for (int i = 0; i < 3; ++i)
        columns.col(i) = directionXYZ(primaries[static_cast<std::size_t>(i)]);
    const Eigen::FullPivLU<Eigen::Matrix3d> lu(columns);
    if (!lu.isInvertible())
        throw std::invalid_argument("primaries do not span a colour space");
    const Eigen::Vector3d scale = lu.solve(unitLuminanceXYZ(whitePoint));
    const Eigen::Matrix3d matrix = columns * scale.asDiagonal();
    if (!matrix.allFinite())
        throw std::invalid_argument("primaries do not span a colour space");
    return matrix;
}

} // namespace

MatrixT<float, 3, 3> conversion_to_XYZ(const Primaries& primaries, const Chromaticity& whitePoint)
{
    return toXYZ(primaries, whitePoint).cast<float>();
}

MatrixT<float, 3, 3> conversion_from_XYZ(const Primaries& primaries, const Chromaticity& whitePoint)
{
    // Inverted before rounding to float, so that both directions round the
    // same exact matrices.
    return toXYZ(primaries, whitePoint).inverse().cast<float>();
}

} // namespace vk
