/*
 * Computes a white-point adaptation matrix in double and returns it as float: both whites become
 * XYZ, then cone responses, whose ratios scale the axes.
 */
#include "vk/color/ChromaticAdaptation.h"

#include <Eigen/LU>

#include <cmath>
#include <stdexcept>
#include <string>

namespace vk {

namespace {

// Scales to Y = 1: (0.3127, 0.3290) gives about (0.9505, 1, 1.0891). NaN and infinite coordinates
// are refused as well.
Eigen::Vector3d whitePointXYZ(const Chromaticity& white)
{
    const double x = white.x();
    const double y = white.y();
    if (!(y != 0.0) || !std::isfinite(x) || !std::isfinite(y))
        throw std::invalid_argument("white point with y = 0 has no XYZ");
    return {x / y, 1.0, (1.0 - x - y) / y};
}

} // namespace

MatrixT<float, 3, 3> getChromaticAdaptationMatrix(const Chromaticity& from, const Chromaticity& to, int method)
{
    if (method != static_cast<int>(ChromaticAdaptation::Bradford))
        throw std::invalid_argument("unknown chromatic adaptation method " + std::to_string(method));
    // Bradford's cone-response matrix (Lam 1985).
    Eigen::Matrix3d cone;
    cone << 0.8951, 0.2664, -0.1614,
           -0.7502, 1.7135, 0.0367,
            0.0389, -0.0685, 1.0296;
    const Eigen::Vector3d source = cone * whitePointXYZ(from);
    const Eigen::Vector3d destination = cone * whitePointXYZ(to);
    // Read from the right: XYZ to cones, scaling, back to XYZ. Equal whites give ratios of 1 and
    // so the identity.
    const Eigen::Matrix3d adaptation =
        cone.inverse() * destination.cwiseQuotient(source).asDiagonal() * cone;
    return adaptation.cast<float>();
}

} // namespace vk
