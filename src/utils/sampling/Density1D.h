#pragma once

#include <array>

namespace KELMIRO::utils {

// A piecewise-constant density on [0, 1) of at most Capacity bins, sampled
// by inverting its cumulative table. The capacity is fixed at compile time
// so that densities can live in flat arrays of the samplers.
template <int Capacity>
struct Density1D
{
    // Copies `count` values and builds the cumulative table. A density whose
    // integral is not above the float epsilon (also NaN) becomes degenerate:
    // one bin of value 0 that every sample gets with density 0. Throws
    // std::runtime_error "Static data assumption violated (Density1D)" for a
    // count above the capacity (or below zero).
    void build(const float* values, int count);

    // The position in [0, 1) for u in [0, 1), and the density there.
    float sampleContinuous(float u, float* density) const;

    // The density at q, q clamped to [0, 1].
    float densityAt(float q) const;

    // The bin values, not normalised.
    std::array<float, Capacity> func{};
    std::array<float, Capacity + 1> cdf{};
    int count = 1;
    // The integral: the mean of the bin values.
    float funcInt = 0.0f;
    // 1 / funcInt, 0 for a degenerate density.
    float invFuncInt = 0.0f;
};

extern template struct Density1D<8>;
extern template struct Density1D<128>;

} // namespace KELMIRO::utils
