#include "utils/XyzToLab.h"

#include "utils/CieLab.h"

namespace KELMIRO::utils {
namespace {

// The linear segment's slope is applied in double and its offset added in
// float, which keeps callers' thresholds on L*a*b* differences stable.
constexpr auto labF = cielab::f<cielab::Variant::FloatSlopeInDouble>;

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
