#pragma once

#include <utility>
#include <vector>

namespace KELMIRO::decode {

// How a list of 2-D points describes hemisphere directions.
enum HemispherePointKind : int {
    // (u, v) in the parabolic map: 0.5 * (x, y) / (1 + z) + 0.5.
    parabolicPoints = 1,
    // (theta, phi) in radians, theta from the normal.
    polarAnglePoints = 2,
};

using HemispherePoint = std::pair<float, float>;

// (theta, phi) of a point of the parabolic map, phi in [0, 2 pi). Points
// outside the disc give theta clamped to pi.
std::pair<float, float> polarAnglesFromUnitSquare(float x, float y);

// Converts between the point kinds; equal kinds copy. `out` may be `points`.
// Throws std::invalid_argument "Invalid point representation" for any other
// pair of kinds.
void convertHemispherePoints(int fromKind, const std::vector<HemispherePoint>& points, int toKind,
                             std::vector<HemispherePoint>& out);

} // namespace KELMIRO::decode
