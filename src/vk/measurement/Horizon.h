#pragma once

namespace vk::measurement {

// Whether a unit view or light direction of this height (z) lies at or below
// the horizon; a sample seen or lit there carries no reflectance. The
// tolerance takes the rounding residue (6e-17) of directions computed for
// 90 degrees.
constexpr bool atOrBelowHorizon(double height)
{
    return height <= 1e-6;
}

} // namespace vk::measurement
