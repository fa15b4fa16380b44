/*
 * Builds the constant angular tables of the layer models from fixed lists of external angle edges
 * and a refractive index. The external edges are refracted into internal ones, these are binned
 * into directions with cosines and weights, and the interface reflectance and scattering matrices
 * are computed from those bins. The external bins give the white reference separately. Both
 * builders collect their results in local lists and swap them into the caller's lists at the very
 * end, so an exception on the way changes nothing for the caller.
 */
#include "multiflux/FluxTables.h"

#include "multiflux/AngleGrids.h"
#include "multiflux/DirectionBins.h"
#include "multiflux/EngineException.h"
#include "multiflux/PlateletPhaseFunction.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace KELMIRO::multiflux {

namespace {

// Builds a 1 x N row whose length follows from the list, so adding an angle or channel changes the
// table's shape too.
FluxMatrix<double> tableRow(std::initializer_list<double> values)
{
    FluxMatrix<double> row(1, values.size());
    std::uint64_t k = 0;
    for (double v : values)
        row[k++] = v;
    return row;
}

FluxMatrix<double> tableScalar(double value)
{
    FluxMatrix<double> scalar(1, 1);
    scalar[0] = value;
    return scalar;
}

// Internal edges of the boundary tables: the 9 refracted external edges,
// then fixed edges up to 90 degrees.
constexpr std::uint64_t BoundaryInternalEdges = 14;

// Shared by both public variants, which differ only in the two channel numbers. The offset is
// copied into the geometry list before the swap, so it may even refer to an element of the list
// being replaced.
void buildBoundaryTables(double n, const FluxMatrix<double>& offset, double illumination, double viewing,
                         std::vector<FluxMatrix<double>>& layerMatrices,
                         std::vector<FluxMatrix<double>>& geometryMatrices)
{
    // Nine edges bound eight external bins. They occupy internal[0] to internal[8] after
    // refraction, the last being the critical angle, about 41.81 degrees for n = 1.5.
    const auto external = tableRow({0, 5, 23.4895, 40, 50, 67.9406, 81.847, 86.4718, 90});
    auto internal = AddAnglesForOneLayerByCount(external, n, BoundaryInternalEdges);
    // Without refraction the row keeps only the given edges, and the fixed
    // edges below would land past its end.
    if (internal.cols() != BoundaryInternalEdges)
        throw EngineException(EngineException::ShapeMismatch,
                              "Number of internal angles must be equal %1 - BuildBoundaryTables",
                              std::to_string(BoundaryInternalEdges));
    // Below n of about 1.269 the critical angle passes the fixed 52 degree
    // edge: the bins would overlap with a negative width, and the layer
    // operator has no real spectrum.
    if (!(internal[8] < 52.0))
        throw EngineException(EngineException::ShapeMismatch,
                              "Refractive index %1 is too low: the flux tables need an index above 1.269 - "
                              "BuildBoundaryTables",
                              formatEngineNumber(n));
    // Indices 9 to 12 follow the refracted edges, and index 13 keeps the closing edge set by the
    // call above. The edges must keep rising for the bin widths to be positive, which the check on
    // internal[8] ensures. Fourteen edges make 13 bins and, over two hemispheres, 26 directions.
    internal[9] = 52;
    internal[10] = 63;
    internal[11] = 73;
    internal[12] = 82;

    auto directions = BinDirections(internal);
    // These are references into directions, and the cosines come first here while the layer list
    // stores the weights first. Both are moved from further down, so anything that reads them has
    // to run before that.
    auto& mu = directions[0];
    auto& w = directions[1];
    auto scattering = IsotropicScatteringMatrix(w, mu, 0.0);
    auto reflectance = SmoothInterfaceReflectance(n, internal, w, mu, external.cols());
    const auto externalDirections = BinDirections(external);
    // Uses the external bins, hence 8 x 8 instead of 26 x 26; index 1 holds the weights and index
    // 0 the cosines.
    auto white = BackingMatrix(1.0, 0.0, externalDirections[1], externalDirections[0]);

    std::vector<FluxMatrix<double>> layer;
    layer.push_back(std::move(w));
    layer.push_back(std::move(mu));
    layer.push_back(std::move(reflectance));
    layer.push_back(std::move(scattering));
    std::vector<FluxMatrix<double>> geometry;
    geometry.push_back(std::move(white));
    geometry.push_back(tableScalar(illumination));
    geometry.push_back(tableScalar(viewing));
    geometry.push_back(offset);
    // Swapping the vectors does not throw, so both lists change together. The caller's previous
    // matrices are released with the locals.
    layerMatrices.swap(layer);
    geometryMatrices.swap(geometry);
}

} // namespace

void BuildBoundaryTables(double n, const FluxMatrix<double>& offset, std::vector<FluxMatrix<double>>& layerMatrices,
                         std::vector<FluxMatrix<double>>& geometryMatrices)
{
    buildBoundaryTables(n, offset, 1, 4, layerMatrices, geometryMatrices);
}

void BuildBoundaryTablesType1(double n, const FluxMatrix<double>& offset,
                              std::vector<FluxMatrix<double>>& layerMatrices,
                              std::vector<FluxMatrix<double>>& geometryMatrices)
{
    buildBoundaryTables(n, offset, 4, 1, layerMatrices, geometryMatrices);
}

// Follows the same path as the boundary tables but needs the sines of the directions as well, for
// the platelet phase function. The list parameters come before n here.
void BuildPlateletTables(std::vector<FluxMatrix<double>>& layerMatrices,
                         std::vector<FluxMatrix<double>>& geometryMatrices,
                         std::vector<FluxMatrix<double>>& plateletMatrices,
                         std::vector<FluxMatrix<double>>& auxiliaryMatrices, double n)
{
    auto external = tableRow({0, 2.5, 7.5, 12.5, 17.5, 22.5, 27.5, 32.5, 37.5, 42.5, 47.5, 60, 72.5, 77.5, 82.5, 90});
    // Past the critical angle the grid continues on multiples of 10 degrees, so the number of
    // internal bins depends on n. For n = 1.5 the 16 refracted edges end at 41.81 and 50, 60, 70,
    // 80 and 90 follow: 21 edges, 20 bins, 40 directions.
    auto internal = AddAnglesForOneLayer(external, n, 10);
    // The order is cosines, sines, weights, so the weights sit at index 2, not 1 as with
    // BinDirections.
    auto directions = BinDirectionsWithSines(internal);
    auto& mu = directions[0];
    auto& s = directions[1];
    auto& w = directions[2];
    auto reflectance = SmoothInterfaceReflectance(n, internal, w, mu, external.cols());
    auto scattering = IsotropicScatteringMatrix(w, mu, 0.0);

    // Each width adds 0.005 to the one before, 0.05 + 40 * 0.005 = 0.25 at the end. Rounding
    // accumulates, so later entries should be compared with a tolerance.
    FluxMatrix<double> widths(1, 41);
    widths[0] = 0.05;
    for (std::uint64_t k = 1; k < widths.cols(); ++k)
        widths[k] = widths[k - 1] + 0.005;
    std::vector<FluxMatrix<double>> platelet;
    PhaseFunctionMatrices(platelet, w, mu, s, PlateletPhaseFunction, widths);

    auto externalDirections = BinDirectionsWithSines(external);
    auto white = BackingMatrix(1.0, 0.0, externalDirections[2], externalDirections[0]);

    FluxMatrix<double> ones19(1, 19);
    ones19.Fill(1.0);
    FluxMatrix<double> ones4(1, 4);
    ones4.Fill(1.0);
    FluxMatrix<double> geometryNumbers(1, 19);
    for (std::uint64_t k = 0; k < 19; ++k)
        geometryNumbers[k] = static_cast<double>(k + 1);

    std::vector<FluxMatrix<double>> layer;
    layer.push_back(std::move(w));
    layer.push_back(std::move(mu));
    layer.push_back(std::move(s));
    layer.push_back(std::move(reflectance));
    layer.push_back(std::move(scattering));

    std::vector<FluxMatrix<double>> geometry;
    geometry.push_back(std::move(white));
    // Copied, not moved, because the same row is needed again as the last entry of this list.
    geometry.push_back(ones19);
    geometry.push_back(ones4);
    // Entry k belongs to geometry number k + 1: geometry 1 uses channel 3 and geometry 19 channel
    // 8. The length must stay at 19 to match the rows of ones and numbers.
    geometry.push_back(tableRow({3, 6, 10, 11, 12, 1, 11, 11, 7, 7, 3, 4, 10, 11, 9, 10, 10, 8, 8}));
    geometry.push_back(tableRow({6, 10, 4, 10}));
    geometry.push_back(std::move(geometryNumbers));
    geometry.push_back(tableRow({2, 3, 12, 13}));
    geometry.push_back(FluxMatrix<double>(1, 1));
    geometry.push_back(std::move(ones19));

    std::vector<FluxMatrix<double>> auxiliary;
    // The edges, widths and external directions are given away only here, after the last
    // computation that reads them.
    auxiliary.push_back(std::move(external));
    auxiliary.push_back(std::move(internal));
    auxiliary.push_back(std::move(widths));
    auxiliary.push_back(std::move(externalDirections[0]));
    auxiliary.push_back(std::move(externalDirections[1]));
    auxiliary.push_back(std::move(externalDirections[2]));

    layerMatrices.swap(layer);
    geometryMatrices.swap(geometry);
    plateletMatrices.swap(platelet);
    auxiliaryMatrices.swap(auxiliary);
}

} // namespace KELMIRO::multiflux
