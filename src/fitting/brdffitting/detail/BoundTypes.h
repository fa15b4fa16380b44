#pragma once

namespace KELMIRO::fitting::brdffitting::detail {

// Bound types of the minimizers' parameter maps used by the cost functions:
// reflecting for amplitudes, periodic for the anisotropy rotation.
inline constexpr int reflectedBound = 2;
inline constexpr int periodicBound = 5;
inline constexpr float halfPi = 1.5707964f;

} // namespace KELMIRO::fitting::brdffitting::detail
