#pragma once

#include <Eigen/Core>

#include <cmath>

namespace vk::measurement::detail {

inline constexpr double pi = 3.141592653589793;

inline double toRadians(double degrees) noexcept
{
    return degrees * pi / 180.0;
}

inline double toDegrees(double radians) noexcept
{
    return radians * 180.0 / pi;
}

// The unit vector of a polar angle from the normal (z) and an azimuth from x.
inline Eigen::Vector3d directionFromPolar(double thetaRadians, double phiRadians) noexcept
{
    return {std::sin(thetaRadians) * std::cos(phiRadians), std::sin(thetaRadians) * std::sin(phiRadians),
            std::cos(thetaRadians)};
}

// Directions compare within a billionth per component.
inline bool sameDirection(const Eigen::Vector3d& a, const Eigen::Vector3d& b) noexcept
{
    return (a - b).cwiseAbs().maxCoeff() <= 1e-9;
}

inline bool sameAngle(double a, double b) noexcept
{
    return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(a));
}

} // namespace vk::measurement::detail
