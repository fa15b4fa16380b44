#pragma once

#include "multiflux/FluxMatrix.h"

#include <cstdint>
#include <vector>

// Slab, two-layer and geometry-list solves of the discretized-flux solver.
// Conventions as in LayerReflectance.h: N streams per layer (downward
// first), n = N / 2, channels from 1, T = 1 - R, W the white reference. The
// diffuse source puts |w_k mu_k| / pi into downward stream k.
namespace KELMIRO::multiflux {

// [Lambda, V, S1, S2] of a slab of thickness t; no eigenvalue clamp. A mode
// with t lambda > 0 is carried with its amplitude at the bottom (its top
// rows scaled by exp(-t lambda), its bottom rows by 1), so no exponential
// overflows however deep the slab.
std::vector<FluxMatrix<double>> BuildSlabSystem(double a, double s, double t, const FluxMatrix<double>& mu,
                                                const FluxMatrix<double>& p, const FluxMatrix<double>& k1,
                                                const FluxMatrix<double>& k2);

// 1 x 4: [0] directional reflectance factor for collimated light entering
// in the illumination channel (with the mirror term when the channels
// coincide), [1] the downward flux it leaves at the bottom, [2] and [3] the
// directional transmittance factor and the flux at the far side for a
// diffuse source; the collimated system uses k2, the diffuse one k1.
FluxMatrix<double> SolveSlabResponses(double a, double s, double t, const FluxMatrix<double>& w,
                                      const FluxMatrix<double>& mu, const FluxMatrix<double>& r,
                                      const FluxMatrix<double>& p, const FluxMatrix<double>& k1,
                                      const FluxMatrix<double>& k2, const FluxMatrix<double>& white,
                                      std::uint64_t illumination, std::uint64_t viewing);

// [Lambda12 (2N x 1), Vb (2N x 2N), S (2N x 2N)] of two stacked layers of
// thickness t each. Each mode is carried with its amplitude at the plane of
// its layer where it is largest (layer 1: top or interface, layer 2:
// interface or bottom), so every factor in S is at most 1.
std::vector<FluxMatrix<double>> BuildTwoLayerSystem(double a1, double s1, double a2, double s2, double t,
                                                    const FluxMatrix<double>& mu, const FluxMatrix<double>& p,
                                                    const FluxMatrix<double>& k);

// 1 x 4 responses of two stacked layers: [0] and [1] as SolveSlabResponses
// for light from above, [2] the directional transmittance factor to the top
// and [3] the flux returned to the bottom for a diffuse source below.
FluxMatrix<double> SolveTwoLayerResponses(double a1, double s1, double a2, double s2, double t,
                                          const FluxMatrix<double>& w, const FluxMatrix<double>& mu,
                                          const FluxMatrix<double>& r, const FluxMatrix<double>& p,
                                          const FluxMatrix<double>& k, const FluxMatrix<double>& white,
                                          std::uint64_t illumination, std::uint64_t viewing);

// [V, S, scale] for a ready transport matrix over unit thickness. Modes
// above 700 are carried with their amplitude at the bottom (their top rows
// scaled by exp(-lambda), scale = exp(-lambda)), so no exponential
// overflows.
std::vector<FluxMatrix<double>> BuildGeometrySystem(const FluxMatrix<double>& a, const FluxMatrix<double>& k);

// 1 x (G + 1): the directional reflectance factor of each of the G
// geometries (illumination and viewing channel rows), then the total
// reflectance for the last illumination solved. Channels above rows of W - 1
// are lowered to it in the caller's rows. One solve per change of
// illumination along the list; repeated pairs come from a cache.
FluxMatrix<double> SolveGeometryReflectances(const FluxMatrix<double>& r, const FluxMatrix<double>& a,
                                             const FluxMatrix<double>& k, const FluxMatrix<double>& white,
                                             FluxMatrix<double>& illuminations, FluxMatrix<double>& viewings);

// [Lambda12, Vb, S] of two stacked layers of thicknesses t1 and t2 given by
// their transport matrices; the first layer's eigenvalues are clamped to
// [-250, 250].
std::vector<FluxMatrix<double>> BuildTwoLayerGeometrySystem(double t1, double t2, const FluxMatrix<double>& a1,
                                                            const FluxMatrix<double>& a2,
                                                            const FluxMatrix<double>& k);

// 1 x G directional reflectance factors of two stacked layers, one solve
// per distinct illumination channel; channels lowered as in
// SolveGeometryReflectances.
FluxMatrix<double> SolveTwoLayerGeometryReflectances(double t1, double t2, const FluxMatrix<double>& r,
                                                     const FluxMatrix<double>& a1, const FluxMatrix<double>& a2,
                                                     const FluxMatrix<double>& k, const FluxMatrix<double>& white,
                                                     FluxMatrix<double>& illuminations,
                                                     FluxMatrix<double>& viewings);

} // namespace KELMIRO::multiflux
