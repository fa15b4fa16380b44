#pragma once

#include <cstdint>
#include <utility>

namespace KELMIRO::fitting::carpaint::v2 {

// Polar sample counts (flake, incident) of the flake textures for an angular
// resolution in degrees: a coarse encoding or a paint without clear coat
// (ior exactly 1, so nothing compresses the angles) uses 1.5 times the
// resolution, clamped to [2, 90] degrees. The incident count is the flake
// count times the compression, clamped to [0.1, 1].
std::pair<std::uint64_t, std::uint64_t> flakeThetaCounts(float angularResolution, float thetaIncidentCompression,
                                                         bool coarse, float ior);

} // namespace KELMIRO::fitting::carpaint::v2
