#pragma once

#include "utils/Texture.h"

namespace KELMIRO::utils {

// How a filter tap outside the image is resolved, per axis. When several bits
// of one axis are set, zero wins over clamp, clamp over mirror, mirror over
// wrap. Mirror reflects about the first pixel on the low side (-1 reads 1) and
// about the outer edge on the high side (n reads n - 1). A tap that no bit
// brings into the image throws std::runtime_error "cannot evaluate filter
// pixel: current filter mode leads to out-of-image pixel access.".
enum FilterBorderFlags : int {
    filterZeroX = 0x01,
    filterZeroY = 0x02,
    filterMirrorX = 0x04,
    filterMirrorY = 0x08,
    filterWrapX = 0x10,
    filterWrapY = 0x20,
    filterClampX = 0x40,
    filterClampY = 0x80,
};

// The kernel is channel 0 of a kw × kh texture; tap (kx, ky) around (cx, cy)
// reads (cx - kw / 2 + kx, cy - kh / 2 + ky), so an odd kernel is centred and
// an even one reaches one pixel further to the low side. All filters read and
// write layer 0 only.

// The next pyramid level of a size: max(1, floor(n / 2)) on each axis.
std::uint64_t pyramidLevelSize(std::uint64_t n) noexcept;

// destination(x, y) = plain kernel-weighted sum around source(2x, 2y). The
// destination must already be the next pyramid level of the source with the
// same channel count, else std::runtime_error "Wrong image dimensions in
// downSample" and nothing is written.
void downSample(const Texture<float>& source, Texture<float>& destination, const Texture<float>& kernel, int flags);

// Copies the coarse pixels to the even positions of the destination and
// fills the others with the kernel-weighted mean of the copied pixels under
// the kernel (taps on other positions drop out; zero-padded taps count with
// value 0). The source must be the next pyramid level of the destination
// with the same channel count, else std::runtime_error "Wrong image
// dimensions in upSample".
void upSample(const Texture<float>& source, Texture<float>& destination, const Texture<float>& kernel, int flags);

// Plain kernel-weighted sum around every pixel; width, height and channels of
// the source, depth 1.
Texture<float> convolve(const Texture<float>& source, const Texture<float>& kernel, int flags);

} // namespace KELMIRO::utils
