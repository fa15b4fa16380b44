#pragma once

#include "multiflux/FluxMatrix.h"

#include <cstdint>

namespace KELMIRO::multiflux {

// Polar bin edges inside a layer of index n (outside index 1), in degrees,
// from a 1 x m row of outside edges: every edge refracted through the top
// interface, then edges beyond the critical angle up to 90. For n equal to
// 1 (or NaN) nothing refracts and the input row comes back unchanged.

// Appends edges on a fixed step from the decade above the last refracted
// edge; only a step that ends exactly at 90 (10) is accepted, else
// EngineException code 2 "AddAnglesForOneLayer not initialized properly".
FluxMatrix<double> AddAnglesForOneLayer(const FluxMatrix<double>& angles, double n, double step);

// Appends evenly spaced edges from the last refracted edge to 90 until the
// row has count entries. A count below the number of given edges, or no
// edges, throws EngineException code 2.
FluxMatrix<double> AddAnglesForOneLayerByCount(const FluxMatrix<double>& angles, double n, std::uint64_t count);

// count + 1 evenly spaced values from v to 90 into the 1 x (count + 1) row;
// EngineException code 2 when the row has another shape.
void Linspace(FluxMatrix<double>& values, double v, std::uint64_t count);

} // namespace KELMIRO::multiflux
