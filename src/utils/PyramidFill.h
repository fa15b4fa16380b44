#pragma once

#include "utils/Texture.h"

namespace KELMIRO::utils {

// Fills the holes of a map by push-pull: the known values are blended with
// the current estimate by their confidence (0 to 1, channel 0 of a w × h
// texture), pushed down `levels` pyramid levels with the normalised kernel
// and pulled back up by normalised interpolation, with 1, 2, ... fewer
// levels in later cycles, each cycle repeated until the largest change is at
// most `tolerance`, grows, or maxIterations is reached; a last stage smooths
// at full resolution in the same way. The estimate starts at 1.0, and a
// tolerance that adding 1 does not change (NaN, infinite, 2^24 or more)
// leaves it so. Known pixels come out smoothed too: a caller that wants them
// unchanged blends the values back in by the confidence.
//
// output becomes w × h × 1 × channels of values (layer 0 only is read). The
// filter errors of downSample, upSample and convolve propagate and leave
// output as it was; a confidence texture of another width or height than
// values throws std::invalid_argument "confidence texture does not match the
// values".
void pyramidFill(const Texture<float>& values, Texture<float>& output, const Texture<float>& confidence,
                 const Texture<float>& kernel, int levels, float tolerance, int flags, int maxIterations);

} // namespace KELMIRO::utils
