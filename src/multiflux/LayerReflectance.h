#pragma once

#include "multiflux/FluxMatrix.h"

#include <cstdint>
#include <vector>

// The reflectance and transmittance solves of one scattering layer of the
// discretized-flux solver. Streams are ordered downward first (positive
// direction cosine), then the mirrored upward streams; channels count
// from 1 over the external bins; T = 1 - R is the interface transmittance.
namespace KELMIRO::multiflux {

// Boundary operator of a layer, size x size: [[0, top], [bottom, 0]], so
// that the downward streams at the top are the reflected upward ones and
// the upward streams at the bottom the backing's reflection of the downward
// ones. A top given as a 1 x size row of interface reflectances becomes the
// diagonal of its upward half; a bottom without size / 2 columns counts as
// no reflection.
FluxMatrix<double> BuildBoundaryCoupling(std::uint64_t size, const FluxMatrix<double>& top,
                                         const FluxMatrix<double>& bottom);

// As BuildBoundaryCoupling, except that a bottom given as a row becomes the
// diagonal of its downward half (a smooth bottom interface).
FluxMatrix<double> BuildBoundaryCouplingFromRows(std::uint64_t size, const FluxMatrix<double>& top,
                                                 const FluxMatrix<double>& bottom);

// [Lambda, V, S] for absorption a and scattering s over the layer (optical
// depth 0 to 1): the modes of s * P - diag((a + s) / mu) with eigenvalues
// clamped to [-300, 300], and the boundary system S = V - K V whose bottom
// rows carry each mode's factor exp(lambda).
std::vector<FluxMatrix<double>> BuildReflectanceSystem(double a, double s, const FluxMatrix<double>& mu,
                                                       const FluxMatrix<double>& p, const FluxMatrix<double>& k);

// [Lambda, V, S1, S2]: as BuildReflectanceSystem with two boundary operators.
std::vector<FluxMatrix<double>> BuildReflectionTransmissionSystem(double a, double s, const FluxMatrix<double>& mu,
                                                                  const FluxMatrix<double>& p,
                                                                  const FluxMatrix<double>& k1,
                                                                  const FluxMatrix<double>& k2);

// Reflectance for unit flux entering in the illumination channel: with a
// negative offset the total reflectance, otherwise the directional
// reflectance factor of the viewing channel (relative to the white
// reference W) plus the offset. Absorption below 1e-9 counts as 1e-9;
// channels above rows of W - 1 are lowered to it.
double SolveReflectance(double a, double s, const FluxMatrix<double>& mu, const FluxMatrix<double>& r,
                        const FluxMatrix<double>& p, const FluxMatrix<double>& k, const FluxMatrix<double>& w,
                        std::uint64_t illumination, std::uint64_t viewing, double offset);

// [total reflectance, total transmittance] for unit flux entering in the
// illumination channel; k1 is the layer on its backing, k2 the same layer
// over black.
std::vector<double> SolveReflectionTransmission(double a, double s, const FluxMatrix<double>& mu,
                                                const FluxMatrix<double>& r, const FluxMatrix<double>& p,
                                                const FluxMatrix<double>& k1, const FluxMatrix<double>& k2,
                                                const FluxMatrix<double>& w, std::uint64_t illumination);

} // namespace KELMIRO::multiflux
