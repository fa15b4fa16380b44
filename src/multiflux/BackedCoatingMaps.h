#pragma once

#include "multiflux/FluxMatrix.h"

#include <vector>

// Element-by-element layer solves over maps of parameters, on the boundary
// tables of a DiscretizedFluxModel: layer = [w, mu, R, P], geometry =
// [white reference, illumination channel, viewing channel, offset].
namespace KELMIRO::multiflux {

// Boundary operator of a layer over black: the top interface only, or, for
// flag 0 and a = 1, a smooth bottom interface only (no reflection at the
// top).
FluxMatrix<double> BlackBackingOperator(int flag, int a, const std::vector<FluxMatrix<double>>& layer);

// Four maps of p1's shape: the responses [0] to [3] of SolveTwoLayerResponses
// for two stacked layers of thickness t each (absorption p1, scattering p2
// above; absorption p3, scattering p4 below; absorptions floored at 1e-9)
// over black, with the geometry's offset added to map 0.
std::vector<FluxMatrix<double>> MapLayerSolveFour(const FluxMatrix<double>& p1, const FluxMatrix<double>& p2,
                                                  const FluxMatrix<double>& p3, const FluxMatrix<double>& p4,
                                                  double t, const std::vector<FluxMatrix<double>>& layer,
                                                  const std::vector<FluxMatrix<double>>& geometry);

// Four maps of p1's shape: the responses of SolveSlabResponses for one slab
// of thickness t (absorption p1 floored at 1e-9, scattering p2), the offset
// added to map 0.
std::vector<FluxMatrix<double>> MapLayerSolveTwo(const FluxMatrix<double>& p1, const FluxMatrix<double>& p2,
                                                 double t, const std::vector<FluxMatrix<double>>& layer,
                                                 const std::vector<FluxMatrix<double>>& geometry);

} // namespace KELMIRO::multiflux
