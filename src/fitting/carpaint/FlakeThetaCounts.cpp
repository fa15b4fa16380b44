/*
 * Turns an angular resolution into two bin counts, deriving the incident count from the flake
 * count.
 */
#include "fitting/carpaint/FlakeThetaCounts.h"

#include <algorithm>

namespace KELMIRO::fitting::carpaint::v2 {

std::pair<std::uint64_t, std::uint64_t> flakeThetaCounts(float angularResolution, float thetaIncidentCompression,
                                                         bool coarse, float ior)
{
    const float f = coarse || ior == 1.0f ? 1.5f : 1.0f;
    const float d = std::clamp(f * angularResolution, 2.0f, 90.0f);
    // Bins are half of d wide and a partial bin is dropped: 7.5 degrees gives 90 / 3.75 = 24.
    const auto numThetaF = static_cast<std::uint64_t>(90.0f / (d / 2.0f));
    const auto numThetaI =
        static_cast<std::uint64_t>(static_cast<float>(numThetaF) * std::clamp(thetaIncidentCompression, 0.1f, 1.0f));
    return {numThetaF, numThetaI};
}

} // namespace KELMIRO::fitting::carpaint::v2
