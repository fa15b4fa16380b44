/*
 * Derives a camera's orthogonal axes, vertical angle and image plane size from its view direction,
 * up hint, resolution and horizontal angle.
 */
#include "translucency/SimulatorScene.h"

#include <cmath>

namespace KELMIRO::translucency {

namespace {

Vec3 cameraNormalised(const Vec3& v)
{
    const double n = v.norm();
    return n > 0.0 ? Vec3(v / n) : v;
}

} // namespace

Camera::Camera(const Vec3& position, const Vec3& viewDirection, const Vec3& upHint, std::uint64_t width,
               std::uint64_t height, double fovX)
    : position(position)
    , viewDirection(viewDirection)
    , fovX(fovX)
{
    right = cameraNormalised(viewDirection.cross(upHint));
    up = cameraNormalised(right.cross(viewDirection));
    resolution[0] = width;
    resolution[1] = height;
    // Scales the angle itself, not its tangent: 1 rad at 200 × 100 gives 0.5. Zero width avoids
    // the division.
    fovY = width > 0 ? fovX * static_cast<double>(height) / static_cast<double>(width) : 0.0;
    imagePlaneWidth = 2.0 * std::tan(fovX / 2.0);
    imagePlaneHeight = 2.0 * std::tan(fovY / 2.0);
    invImagePlaneWidth = 1.0 / imagePlaneWidth;
    invImagePlaneHeight = 1.0 / imagePlaneHeight;
}

} // namespace KELMIRO::translucency
