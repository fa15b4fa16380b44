#include "utils/XyzToLab.h"

#include <cmath>

namespace KELMIRO::utils {
namespace {

// The linear segment's slope is applied in double and its offset added in
// float, which keeps callers' thresholds on L*a*b* differences stable.
float labF(float t)
{
    if (t > 0.008856452f)
        return std::cbrt(t);
    return static_cast<float>(t * 7.787037037037) + 0.13793103f;
}

} // namespace

float xyzToLab(const std::array<float, 3>& xyz, std::array<float, 3>& lab)
{
    const float fx = labF(xyz[0] / 0.9505f);
    const float fy = labF(xyz[1]);
    const float fz = labF(xyz[2] / 1.089f);
    lab[0] = 116.0f * fy - 16.0f;
    lab[1] = 500.0f * (fx - fy);
    lab[2] = 200.0f * (fy - fz);
    return lab[0];
}

} // namespace KELMIRO::utils
