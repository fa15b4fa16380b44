#pragma once

#include "multiflux/FluxMatrix.h"

#include <vector>

namespace KELMIRO::multiflux {

// Precomputed angular tables of a discretized-flux layer model for one
// refractive index n, over fixed measurement grids. On an exception the
// output lists are left as they were.

// Boundary-table model. layerMatrices: [w (1 x 26), mu (1 x 26), interface
// reflectance R (1 x 26), isotropic scattering matrix (26 x 26)] of 13
// internal bins (the 8 refracted external bins, then edges 52, 63, 73, 82
// and 90 degrees). geometryMatrices: [white reference (8 x 8), illumination
// channel, viewing channel, offset] (1 x 1 each; channels count from 1 over
// the external bins 0-5, 5-23.49, 23.49-40, 40-50, ... degrees). The
// standard tables illuminate in channel 1 and view in channel 4.
//
// An index that refracts nothing (1 or NaN) leaves no room for the fixed
// internal edges: EngineException code 2.
void BuildBoundaryTables(double n, const FluxMatrix<double>& offset, std::vector<FluxMatrix<double>>& layerMatrices,
                         std::vector<FluxMatrix<double>>& geometryMatrices);
// The same with illumination and viewing channels exchanged (4 and 1).
void BuildBoundaryTablesType1(double n, const FluxMatrix<double>& offset,
                              std::vector<FluxMatrix<double>>& layerMatrices,
                              std::vector<FluxMatrix<double>>& geometryMatrices);

// Platelet model, over 15 external bins and the internal grid on a
// 10-degree step. layer (5): w, mu, sines, interface reflectance R,
// isotropic scattering matrix. geometry (9): white reference (15 x 15),
// illumination channels of 19 geometries, a 1 x 4 row of ones, viewing
// channels of the 19 geometries, (6, 10, 4, 10), geometry numbers 1 to 19,
// (2, 3, 12, 13), a 1 x 1 zero, 19 ones. platelet (41): normalised platelet
// matrices for the widths 0.05, 0.055, ..., 0.25. auxiliary (6): external
// edges, internal edges, widths, and mu, sines and w of the external bins.
void BuildPlateletTables(std::vector<FluxMatrix<double>>& layerMatrices,
                         std::vector<FluxMatrix<double>>& geometryMatrices,
                         std::vector<FluxMatrix<double>>& plateletMatrices,
                         std::vector<FluxMatrix<double>>& auxiliaryMatrices, double n);

} // namespace KELMIRO::multiflux
