#pragma once

#include "utils/Texture.h"

#include <array>
#include <cstdint>
#include <vector>

namespace KELMIRO::mview {

// Functions on the sphere as real spherical harmonics of a fixed number of
// bands n (l = 0 .. n-1, n² coefficients). Coefficient (l, m) has index
// l² + l + m: band-major, m ascending from -l to l. Single precision, except
// the quadrature sums of the rotation blocks.
class SphericalHarmonics
{
public:
    using Direction = std::array<float, 3>;

    // With a positive `resolution`, the band matrices of the rotations by +90°
    // and -90° about x are integrated on a resolution × resolution grid per
    // angle; otherwise both stay empty. Throws std::invalid_argument for fewer
    // than one band.
    SphericalHarmonics(int bands, int resolution);

    int bands() const noexcept { return bandCount; }
    int coefficientCount() const noexcept { return bandCount * bandCount; }
    static int index(int l, int m) noexcept { return l * l + l + m; }

    // sqrt((2l + 1) (l - m)! / ((l + m)! 4π)) for 0 <= m <= l and l + m <= 2n;
    // std::invalid_argument outside that.
    float normalization(int l, int m) const;
    // The associated Legendre function P_l^m(x) with the Condon-Shortley
    // phase; 0 when l < m.
    static float legendre(int l, int m, float x);
    // Y_l^m at polar angle theta and azimuth phi (radians).
    float basis(int l, int m, float theta, float phi) const;

    // For each band l = 1 .. n-1 a (2l + 1)² block, row-major (rows m1, columns
    // m2, both from -l to l): the midpoint-rule integral of
    // Y_l^m1(w) Y_l^m2(R w) over the sphere. `rotation` is 3 x 3, row-major.
    void computeRotationBlocks(std::vector<float>& out, const float rotation[9], int resolution) const;
    const std::vector<float>& rotationXPlus90() const noexcept { return plus90; }
    const std::vector<float>& rotationXMinus90() const noexcept { return minus90; }

    // Least-squares coefficients of `values` sampled at unit `directions`
    // (minimum norm where the directions do not determine them all). The
    // decomposition of the last direction list is kept, so fitting many value
    // sets over the same directions solves only once. Throws
    // std::invalid_argument when the two lists differ in length.
    void fit(std::vector<float>& coefficients, const std::vector<Direction>& directions,
             const std::vector<float>& values);

    // Writes the expansion into `channel` of every pixel of a latitude-longitude
    // image: row r at theta (r + 0.5)/height π, column s at phi
    // (s + 0.5)/width 2π. Other channels stay. Throws std::invalid_argument for
    // a coefficient count other than n² or a channel outside the image.
    utils::Texture<float>& evaluateToImage(const std::vector<float>& coefficients, utils::Texture<float>& image,
                                           int channel) const;

private:
    // Every basis function at one direction, in coefficient order.
    void evaluateBasis(float theta, float phi, float* out) const;

    int bandCount;
    // k! for k = 0 .. 2n.
    std::vector<float> factorials;
    std::vector<float> plus90;
    std::vector<float> minus90;

    // The last fitted directions and the pseudo-inverse of their basis matrix
    // (n² rows of directions.size() values).
    std::vector<Direction> solvedDirections;
    std::vector<float> pseudoInverse;
    bool solved = false;
};

} // namespace KELMIRO::mview
