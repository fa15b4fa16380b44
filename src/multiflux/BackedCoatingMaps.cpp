/*
 * Runs a layer solver once per map element and spreads each row of responses over four result
 * maps. Both solve functions first compare the map shapes, then prepare the boundary operators and
 * channels, which depend only on the layer and geometry tables and so are computed once, outside
 * the loops. The offset is added last, in a separate pass. Elements do not influence one another.
 */
#include "multiflux/BackedCoatingMaps.h"

#include "multiflux/DirectionBins.h"
#include "multiflux/FluxLayerSolves.h"
#include "multiflux/LayerReflectance.h"

#include <cstdint>
#include <stdexcept>

namespace KELMIRO::multiflux {

namespace coating_maps {

// The solve loops use the first map's indices on the other maps, so this must pass before any
// element is read.
void checkSameShape(const FluxMatrix<double>& reference, const FluxMatrix<double>& other)
{
    if (other.rows() != reference.rows() || other.cols() != reference.cols())
        throw std::invalid_argument("Parameter maps must have equal shapes");
}

// Zero and negative absorptions become 1e-9 as well. NaN fails the comparison and passes through
// unchanged.
double floorMapAbsorption(double a)
{
    return a < 1e-9 ? 1e-9 : a;
}

// Geometry entries are matrices of double, so a channel is read from element (0, 0) and its
// fraction dropped: 2.9 gives channel 2.
std::uint64_t geometryChannel(const FluxMatrix<double>& entry)
{
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<int>(entry(0, 0))));
}

std::vector<FluxMatrix<double>> emptyMaps(const FluxMatrix<double>& shape)
{
    return std::vector<FluxMatrix<double>>(4, FluxMatrix<double>(shape.rows(), shape.cols()));
}

} // namespace coating_maps

FluxMatrix<double> BlackBackingOperator(int flag, int a, const std::vector<FluxMatrix<double>>& layer)
{
    const FluxMatrix<double> black = BackingMatrix(0.0, a, layer[0], layer[1]);
    const std::uint64_t size = layer[2].cols();
    // The operand order selects the interface that reflects: layer[2] first for the top, second
    // for the bottom. Only flag 0 with a = 1 reaches the swapped form; any nonzero flag keeps the
    // first one, though a is still passed to BackingMatrix.
    if (flag != 0 || a != 1)
        return BuildBoundaryCouplingFromRows(size, layer[2], black);
    return BuildBoundaryCouplingFromRows(size, black, layer[2]);
}

std::vector<FluxMatrix<double>> MapLayerSolveFour(const FluxMatrix<double>& p1, const FluxMatrix<double>& p2,
                                                  const FluxMatrix<double>& p3, const FluxMatrix<double>& p4,
                                                  double t, const std::vector<FluxMatrix<double>>& layer,
                                                  const std::vector<FluxMatrix<double>>& geometry)
{
    coating_maps::checkSameShape(p1, p2);
    coating_maps::checkSameShape(p1, p3);
    coating_maps::checkSameShape(p1, p4);
    // This solver takes a single operator, the top-interface form; MapLayerSolveTwo needs the
    // bottom form too.
    const FluxMatrix<double> k0 = BlackBackingOperator(0, 0, layer);
    const std::uint64_t illumination = coating_maps::geometryChannel(geometry[1]);
    const std::uint64_t viewing = coating_maps::geometryChannel(geometry[2]);
    std::vector<FluxMatrix<double>> maps = coating_maps::emptyMaps(p1);
    for (std::uint64_t i = 0; i < p1.rows(); ++i) {
        for (std::uint64_t j = 0; j < p1.cols(); ++j) {
            // Only the absorptions p1 and p3 are floored; the scattering values p2 and p4 go in as
            // given. The same t serves both layers.
            const FluxMatrix<double> responses =
                SolveTwoLayerResponses(coating_maps::floorMapAbsorption(p1(i, j)), p2(i, j),
                                       coating_maps::floorMapAbsorption(p3(i, j)), p4(i, j), t, layer[0], layer[1],
                                       layer[2], layer[3], k0, geometry[0], illumination, viewing);
            for (std::size_t m = 0; m < 4; ++m)
                maps[m](i, j) = responses(0, m);
        }
    }
    // The flat index runs over the whole of map 0; maps 1 to 3 stay without the offset.
    for (std::uint64_t k = 0; k < maps[0].size(); ++k)
        maps[0][k] += geometry[3](0, 0);
    return maps;
}

std::vector<FluxMatrix<double>> MapLayerSolveTwo(const FluxMatrix<double>& p1, const FluxMatrix<double>& p2,
                                                 double t, const std::vector<FluxMatrix<double>>& layer,
                                                 const std::vector<FluxMatrix<double>>& geometry)
{
    coating_maps::checkSameShape(p1, p2);
    // k1 is the bottom-interface operator and k0 the top one. Both have the same type, so swapping
    // them in the call below would still compile.
    const FluxMatrix<double> k1 = BlackBackingOperator(0, 1, layer);
    const FluxMatrix<double> k0 = BlackBackingOperator(0, 0, layer);
    const std::uint64_t illumination = coating_maps::geometryChannel(geometry[1]);
    const std::uint64_t viewing = coating_maps::geometryChannel(geometry[2]);
    std::vector<FluxMatrix<double>> maps = coating_maps::emptyMaps(p1);
    for (std::uint64_t i = 0; i < p1.rows(); ++i) {
        for (std::uint64_t j = 0; j < p1.cols(); ++j) {
            const FluxMatrix<double> responses =
                SolveSlabResponses(coating_maps::floorMapAbsorption(p1(i, j)), p2(i, j), t, layer[0], layer[1],
                                   layer[2], layer[3], k1, k0, geometry[0], illumination, viewing);
            // Response m of the element goes to the same position (i, j) in map m, so each map
            // keeps the layout of p1.
            for (std::size_t m = 0; m < 4; ++m)
                maps[m](i, j) = responses(0, m);
        }
    }
    for (std::uint64_t k = 0; k < maps[0].size(); ++k)
        maps[0][k] += geometry[3](0, 0);
    return maps;
}

} // namespace KELMIRO::multiflux
