#pragma once

#include "multiflux/FluxMatrix.h"

#include <cstdint>
#include <vector>

namespace KELMIRO::multiflux {

// Scattering by randomly tilted flat platelets whose normals follow a
// Gaussian slope distribution of width sigma: each pair of direction bins
// couples through the platelet normal that mirrors one into the other,
// integrated over the azimuth.

// Phase-function types; platelets are the only one.
enum : int { PlateletPhaseFunction = 0 };

// N x N coupling matrix (N = W.cols()) of the bins with cosines mu and
// sines s, each receiving row weighted by W(0, i). Pairs with equal cosines
// have no mirroring normal and are 0 unless flag >= 2. The mirrored rows
// repeat the first hemisphere's, negated and block-exchanged:
// [[D, C], [-C, -D]].
FluxMatrix<double> PlateletScatteringMatrix(const FluxMatrix<double>& W, const FluxMatrix<double>& mu,
                                            const FluxMatrix<double>& s, std::uint64_t flag, double sigma);

// One platelet matrix per width, each column j normalised to an absolute
// sum of 1 / |mu_j|. A type other than 0 throws EngineException code 0
// "PhasefunctionType unknown" after the list has been sized.
void PhaseFunctionMatrices(std::vector<FluxMatrix<double>>& matrices, const FluxMatrix<double>& W,
                           const FluxMatrix<double>& mu, const FluxMatrix<double>& s, int type,
                           const FluxMatrix<double>& widths);

} // namespace KELMIRO::multiflux
