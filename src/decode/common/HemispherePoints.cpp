/*
 * Converts hemisphere directions between the parabolic map and polar angles. The list conversion
 * computes map points itself and leaves the opposite direction to the single-point function.
 */
#include "decode/common/HemispherePoints.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace KELMIRO::decode {

std::pair<float, float> polarAnglesFromUnitSquare(float x, float y)
{
    // Tables and shaders compare azimuths against this single-precision 2 pi.
    constexpr float twoPi = 6.2831855f;
    const float a = 2.0f * (x - 0.5f);
    const float b = 2.0f * (y - 0.5f);
    const float s = a * a + b * b + 1.0f;
    // For x = 0.75 and y = 0.5, a is 0.5 and the cosine 0.75 / 1.25 = 0.6. The clamp keeps
    // rounding from leaving the domain of acos.
    const float cosTheta = std::clamp((1.0f - a * a - b * b) / s, -1.0f, 1.0f);
    float phi = std::atan2(2.0f * b / s, 2.0f * a / s);
    if (phi < 0.0f)
        phi += twoPi;
    return {std::acos(cosTheta), phi};
}

void convertHemispherePoints(int fromKind, const std::vector<HemispherePoint>& points, int toKind,
                             std::vector<HemispherePoint>& out)
{
    const auto known = [](int kind) { return kind == parabolicPoints || kind == polarAnglePoints; };
    if (!known(fromKind) || !known(toKind))
        throw std::invalid_argument("Invalid point representation");

    // The results are gathered apart from `out`, which may be the very list being read.
    std::vector<HemispherePoint> converted;
    converted.reserve(points.size());
    if (fromKind == toKind) {
        converted = points;
    } else if (fromKind == polarAnglePoints) {
        for (const auto& [theta, phi] : points) {
            // This is half the tangent of theta / 2: 0 at the normal, 0.5 at the horizon.
            const double r = 0.5 * std::sin(theta) / (1.0 + std::cos(theta));
            converted.emplace_back(static_cast<float>(r * std::cos(phi) + 0.5),
                                   static_cast<float>(r * std::sin(phi) + 0.5));
        }
    } else {
        for (const auto& [u, v] : points)
            converted.push_back(polarAnglesFromUnitSquare(u, v));
    }
    out = std::move(converted);
}

} // namespace KELMIRO::decode
