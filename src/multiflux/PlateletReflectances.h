#pragma once

#include "multiflux/FluxMatrix.h"

#include <span>
#include <vector>

namespace KELMIRO::multiflux {

// Transport matrix of a layer whose scattering is an isotropic part plus
// platelet components: parameters = [backing albedo, absorption a,
// isotropic scattering s, s_1 .. s_K], positions = the K positions of the
// components in the table of platelet matrices (0 to 40, fractional values
// interpolate linearly, beyond 40 the last matrix). Every component counts
// in the extinction; only those with s_k > 0 add scattering. Absorption
// below 1e-9 counts as 1e-9. Negative positions are refused.
FluxMatrix<double> PlateletTransportMatrix(std::span<const double> parameters, std::span<const double> positions,
                                           int componentCount, const FluxMatrix<double>& mu,
                                           const FluxMatrix<double>& isotropic,
                                           const std::vector<FluxMatrix<double>>& platelets);

} // namespace KELMIRO::multiflux
