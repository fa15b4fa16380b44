#pragma once

#include "multiflux/FluxMatrix.h"

#include <cstdint>
#include <vector>

namespace KELMIRO::multiflux {

// Direction bins of a layer from a 1 x (m + 1) row of polar bin edges in
// degrees: bin k < m spans edges k and k + 1 of one hemisphere, bin m + k
// is its mirror. mu is the mean of the edge cosines (negated for the
// mirror), sin = sqrt(1 - mu^2), w the solid angle of the ring. All rows
// are 1 x 2m.
//
// Matrices between bins are indexed (receiving bin, sending bin).

// [mu, w]
std::vector<FluxMatrix<double>> BinDirections(const FluxMatrix<double>& boundaries);
// [mu, sin, w]
std::vector<FluxMatrix<double>> BinDirectionsWithSines(const FluxMatrix<double>& boundaries);

// Flux-weighted mean reflectance per bin (1 x 2m, m = w.cols() / 2) of a
// smooth interface seen from inside a medium of index n towards index 1.
// The first count - 1 bins (between the first count edges) are integrated;
// the rest lie beyond the critical angle and reflect totally. n = 1 gives
// zeros. A count that does not fit the edges or the bins throws
// EngineException code 2.
FluxMatrix<double> SmoothInterfaceReflectance(double n, const FluxMatrix<double>& boundaries,
                                              const FluxMatrix<double>& w, const FluxMatrix<double>& mu,
                                              std::uint64_t count);

// N x N scattering matrix of an isotropic phase function with the linear
// anisotropy term g: element (k, l) = +-x_k (1 + g y_k y_l) / (4 pi |y_l|),
// negative in the rows of the mirrored hemisphere (k >= N / 2).
FluxMatrix<double> IsotropicScatteringMatrix(const FluxMatrix<double>& x, const FluxMatrix<double>& y, double g);

// m x m reflection of a bare backing of albedo b whose fraction a reflects
// specularly, the rest diffusely (m = y.cols() / 2; x weights, y cosines).
FluxMatrix<double> BackingMatrix(double b, double a, const FluxMatrix<double>& x, const FluxMatrix<double>& y);

// m x m reflection of a backing of albedo g with specular fraction f seen
// through a smooth interface of per-bin reflectance R (m = R.cols() / 2),
// with the diffuse inter-reflections between backing and interface.
FluxMatrix<double> CoveredBackingMatrix(double g, double f, const FluxMatrix<double>& x, const FluxMatrix<double>& y,
                                        const FluxMatrix<double>& R);

} // namespace KELMIRO::multiflux
