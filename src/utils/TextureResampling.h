#pragma once

#include "utils/Texture.h"

#include <cstdint>
#include <optional>

namespace KELMIRO::utils {

// Shrinks by exact area overlap: each destination pixel is the overlap-
// weighted mean of the source pixels under its footprint, per layer. With
// weights (channel 0, covering the region) the mean is weighted by them and a
// footprint of zero weight gives 0. Without a region, footprint parts outside
// the source count as zero. destination may be the source itself.
// Throws std::invalid_argument "weight texture does not cover the region".
void downSampleArea(const Texture<float>& source, std::uint64_t width, std::uint64_t height,
                    Texture<float>& destination, const Texture<float>* weights = nullptr,
                    std::optional<ResampleRegion> region = std::nullopt);

// Samples layer 0 at the destination pixel centres with clamped borders;
// the destination has one layer. destination may be the source itself.
void resampleBilinear(const Texture<float>& source, std::uint64_t width, std::uint64_t height,
                      Texture<float>& destination);

// Brings the source to the requested size: a shrinking axis goes through area
// down-sampling, a growing one through bilinear sampling, shrinking first.
void resample(const Texture<float>& source, std::uint64_t width, std::uint64_t height, Texture<float>& destination);

} // namespace KELMIRO::utils
