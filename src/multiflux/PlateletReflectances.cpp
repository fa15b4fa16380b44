/*
 * Computes reflectances of layers containing platelets, and of a partly covered layer over a
 * diffuse backing. For platelet models, the parameter list becomes a transport matrix, the backing
 * albedo becomes a boundary coupling, and a geometry solver combines the two with the model's
 * stored tables. The backed coating instead solves its layers without a backing and adds the
 * multiple reflections in closed form. The two routes need different kinds of model, so the public
 * methods start with a guard that throws on the wrong one.
 */
#include "multiflux/PlateletReflectances.h"

#include "multiflux/BackedCoatingMaps.h"
#include "multiflux/DirectionBins.h"
#include "multiflux/DiscretizedFluxModel.h"
#include "multiflux/FluxLayerSolves.h"
#include "multiflux/LayerReflectance.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace KELMIRO::multiflux {

namespace platelet_reflectances {

// Positions are clamped to this index, so a table used up to the clamp needs 41 matrices, 0 to 40.
constexpr double kLastPlateletPosition = 40.0;

// Testing for a negative count first keeps the casts to size_t meaningful. Two components need at
// least five parameters and two positions; longer lists pass and their surplus is ignored.
void checkComponents(std::span<const double> parameters, std::span<const double> positions, int componentCount)
{
    if (componentCount < 0 || parameters.size() < 3 + static_cast<std::size_t>(componentCount)
        || positions.size() < static_cast<std::size_t>(componentCount))
        throw std::invalid_argument("Platelet parameters need backing, absorption, scattering and one depth and one "
                                    "table position per component");
}

} // namespace platelet_reflectances

FluxMatrix<double> PlateletTransportMatrix(std::span<const double> parameters, std::span<const double> positions,
                                           int componentCount, const FluxMatrix<double>& mu,
                                           const FluxMatrix<double>& isotropic,
                                           const std::vector<FluxMatrix<double>>& platelets)
{
    platelet_reflectances::checkComponents(parameters, positions, componentCount);
    for (int k = 0; k < componentCount; ++k)
        if (!(positions[static_cast<std::size_t>(k)] >= 0.0))
            throw std::invalid_argument("Platelet table positions must not be negative");

    const double absorption = std::max(parameters[1], 1e-9);
    const double scattering = parameters[2];
    double extinction = scattering;
    // Negative depths count here too and lower the extinction, although the loop below gives them
    // no scattering.
    for (int k = 0; k < componentCount; ++k)
        extinction += parameters[3 + static_cast<std::size_t>(k)];

    FluxMatrix<double> diagonal(1, mu.cols());
    // Dividing by the signed cosine gives the two hemispheres opposite signs: with absorption 0.5
    // and extinction 3, mu = 0.5 yields -7 and mu = -0.5 yields +7.
    for (std::uint64_t j = 0; j < mu.cols(); ++j)
        diagonal(0, j) = (-absorption - extinction) / mu(0, j);
    FluxMatrix<double> a(mu.cols(), mu.cols());
    Diag(a, diagonal);
    for (std::uint64_t k = 0; k < a.size(); ++k)
        a[k] += scattering * isotropic[k];

    for (int component = 0; component < componentCount; ++component) {
        const double depth = parameters[3 + static_cast<std::size_t>(component)];
        if (!(depth > 0.0))
            continue;
        const double m = std::min(positions[static_cast<std::size_t>(component)],
                                  platelet_reflectances::kLastPlateletPosition);
        const double lo = std::floor(m);
        const double hi = std::ceil(m);
        // At a whole position floor and ceil coincide and both differences would be 0, dropping
        // the component, so the lower matrix then takes the full weight. Position 12.25 blends
        // 0.75 of matrix 12 with 0.25 of matrix 13.
        const double weightHi = lo >= hi ? 0.0 : m - lo;
        const double weightLo = lo >= hi ? 1.0 : hi - m;
        // The checked access throws std::out_of_range if the table is shorter than the position
        // requires.
        const FluxMatrix<double>& low = platelets.at(static_cast<std::size_t>(lo));
        const FluxMatrix<double>& high = platelets.at(static_cast<std::size_t>(hi));
        for (std::uint64_t k = 0; k < a.size(); ++k)
            a[k] += depth * (weightHi * high[k] + weightLo * low[k]);
    }
    return a;
}

void DiscretizedFluxModel::requirePlateletTables(const char* operation) const
{
    if (!isPlateletModel())
        throw std::logic_error(std::string(operation) + " needs a platelet model");
}

FluxMatrix<double> DiscretizedFluxModel::computePlateletReflectances(std::span<const double> parameters,
                                                                     std::span<const double> positions,
                                                                     int componentCount)
{
    requirePlateletTables("computePlateletReflectances");
    // PlateletTransportMatrix repeats this check, but parameters[0] is read before that call and
    // needs a non-empty list.
    platelet_reflectances::checkComponents(parameters, positions, componentCount);
    const FluxMatrix<double>& w = layerMatrices_[0];
    const FluxMatrix<double>& mu = layerMatrices_[1];
    const FluxMatrix<double>& r = layerMatrices_[3];
    const FluxMatrix<double> k = BuildBoundaryCoupling(r.cols(), r, BackingMatrix(parameters[0], 0.0, w, mu));
    const FluxMatrix<double> a =
        PlateletTransportMatrix(parameters, positions, componentCount, mu, layerMatrices_[4], plateletMatrices_);
    return SolveGeometryReflectances(r, a, k, geometryMatrices_[0], geometryMatrices_[1], geometryMatrices_[3]);
}

FluxMatrix<double> DiscretizedFluxModel::computeTwoLayerPlateletReflectances(
    double t1, double t2, std::span<const double> parameters1, std::span<const double> parameters2,
    std::span<const double> positions1, std::span<const double> positions2, int componentCount1,
    int componentCount2)
{
    requirePlateletTables("computeTwoLayerPlateletReflectances");
    // Only the first list is checked here, because its entry 0 supplies the backing for the whole
    // stack. The second list is checked while its transport matrix is built, and its entry 0 is
    // never read.
    platelet_reflectances::checkComponents(parameters1, positions1, componentCount1);
    const FluxMatrix<double>& w = layerMatrices_[0];
    const FluxMatrix<double>& mu = layerMatrices_[1];
    const FluxMatrix<double>& r = layerMatrices_[3];
    const FluxMatrix<double> k = BuildBoundaryCoupling(r.cols(), r, BackingMatrix(parameters1[0], 0.0, w, mu));
    const FluxMatrix<double> a1 =
        PlateletTransportMatrix(parameters1, positions1, componentCount1, mu, layerMatrices_[4], plateletMatrices_);
    const FluxMatrix<double> a2 =
        PlateletTransportMatrix(parameters2, positions2, componentCount2, mu, layerMatrices_[4], plateletMatrices_);
    return SolveTwoLayerGeometryReflectances(t1, t2, r, a1, a2, k, geometryMatrices_[0], geometryMatrices_[1],
                                             geometryMatrices_[3]);
}

double DiscretizedFluxModel::computeBackedReflectance(double n, double b, double c, double d, double e, double f,
                                                      double g, double h, double l)
{
    requireBoundaryTables("computeBackedReflectance");
    // Has to come before the solves, which read the layer and geometry tables for this n.
    refreshTables(n, TableVariant::Type1);

    const auto single = [](double value) {
        FluxMatrix<double> m(1, 1);
        m(0, 0) = value;
        return m;
    };
    // The share g of the upper material moves into the lower layer and the totals are kept: c = 5,
    // e = 0.3 and g = 0.4 give absorptions of 3 above and 2.3 below, together still 5.3.
    const double a1 = (1 - g) * c;
    const double s1 = (1 - g) * d;
    const FluxMatrix<double> a2 = single(c * g + e);
    const FluxMatrix<double> s2 = single(d * g + f);

    double twoLayer[4];
    // A spread h averages the responses of two coatings, not their inputs; h = 0.1 scales the
    // upper layer by 1.1 and 0.9 and leaves the lower one alone. At h = 0 both runs would be
    // identical, so one suffices.
    if (h != 0.0) {
        const std::vector<FluxMatrix<double>> denser = MapLayerSolveFour(
            single((1 + h) * a1), single((1 + h) * s1), a2, s2, 1.0, layerMatrices_, geometryMatrices_);
        const std::vector<FluxMatrix<double>> thinner = MapLayerSolveFour(
            single((1 - h) * a1), single((1 - h) * s1), a2, s2, 1.0, layerMatrices_, geometryMatrices_);
        for (std::size_t m = 0; m < 4; ++m)
            twoLayer[m] = (denser[m](0, 0) + thinner[m](0, 0)) * 0.5;
    } else {
        const std::vector<FluxMatrix<double>> run =
            MapLayerSolveFour(single(a1), single(s1), a2, s2, 1.0, layerMatrices_, geometryMatrices_);
        for (std::size_t m = 0; m < 4; ++m)
            twoLayer[m] = run[m](0, 0);
    }
    const double bigF = twoLayer[0], bigE = twoLayer[1], bigD = twoLayer[2], bigC = twoLayer[3];

    const std::vector<FluxMatrix<double>> slab =
        MapLayerSolveTwo(single(e), single(f), 1.0, layerMatrices_, geometryMatrices_);
    // The four slots must be read in the same order as those of the two-layer solve, since they
    // are mixed pairwise below.
    const double g0 = slab[0](0, 0), h0 = slab[1](0, 0), i0 = slab[2](0, 0), j0 = slab[3](0, 0);

    const double u = 1 - l;
    // Sums the geometric series of reflections between layer and backing. Responses are mixed by
    // area before the division, so light may enter through the covered part and leave through the
    // uncovered one. Mixed passages of 0.5 each, b = 0.5, an inner reflectance of 0.6 and a direct
    // part of 0.1 give 0.125 / 0.7 + 0.1, about 0.279. The inner reflectance times b must stay
    // below 1.
    return (u * h0 + l * bigE) * b * (u * i0 + l * bigD) / (1 - (u * j0 + l * bigC) * b) + (u * g0 + l * bigF);
}

} // namespace KELMIRO::multiflux
