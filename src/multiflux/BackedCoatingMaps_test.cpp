/*
 * Checks the black-backing operator and the two map solvers, mostly by comparing results with one
 * another instead of with stored numbers. Each test builds a model and hands its layer and
 * geometry matrices to the functions under test, with single-row maps as input. The solvers return
 * four response maps, and the model's offset may show in the first of them only.
 */
#include "multiflux/BackedCoatingMaps.h"

#include "multiflux/DiscretizedFluxModel.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using KELMIRO::multiflux::BlackBackingOperator;
using KELMIRO::multiflux::DiscretizedFluxModel;
using KELMIRO::multiflux::FluxMatrix;
using KELMIRO::multiflux::MapLayerSolveFour;
using KELMIRO::multiflux::MapLayerSolveTwo;

FluxMatrix<double> mapOf(std::initializer_list<double> values)
{
    FluxMatrix<double> map(1, values.size());
    // The counter advances inside the assignment, so value k of the list lands in column k of row
    // 0.
    std::uint64_t k = 0;
    for (const double v : values)
        map(0, k++) = v;
    return map;
}

TEST(BackedCoatingMaps, BlackBackingKeepsTheTopInterfaceOrOnlyTheBottomOne)
{
    const DiscretizedFluxModel model(DiscretizedFluxModel::kBackingInContactExchanged, 1.5, 0.0);
    const FluxMatrix<double>& r = model.layerMatrices()[2];
    // Each tuple holds flag, a and whether the lower half is expected. Flag 0 with a = 1 fills
    // rows 13 to 25 from columns 0 to 12; the other two combinations fill rows 0 to 12 from
    // columns 13 to 25.
    for (const auto& [flag, a, bottomOnly] : {std::tuple{0, 1, true}, std::tuple{0, 0, false}, std::tuple{1, 1, false}}) {
        const FluxMatrix<double> k = BlackBackingOperator(flag, a, model.layerMatrices());
        ASSERT_EQ(k.rows(), 26u);
        for (std::uint64_t i = 0; i < 26; ++i)
            for (std::uint64_t j = 0; j < 26; ++j) {
                // Everything off the one shifted diagonal must be exactly zero. Row 15 takes r(0,
                // 2) in column 2 in the bottom-only case; row 2 takes r(0, 15) in column 15
                // otherwise.
                double expected = 0.0;
                if (bottomOnly && i >= 13 && j == i - 13)
                    expected = r(0, j);
                if (!bottomOnly && i < 13 && j == i + 13)
                    expected = r(0, j);
                EXPECT_EQ(k(i, j), expected) << "flag " << flag << ", a " << a << " at " << i << ", " << j;
            }
    }
}

TEST(BackedCoatingMaps, TwoEqualLayersRespondAsOneSlabOfTwiceTheThickness)
{
    const DiscretizedFluxModel model(DiscretizedFluxModel::kBackingInContactExchanged, 1.5, 0.0);
    // The first element has zero absorption, which the floor check at the end of this test relies
    // on.
    const FluxMatrix<double> absorption = mapOf({0.0, 0.2, 1.5});
    const FluxMatrix<double> scattering = mapOf({0.5, 2.0, 4.0});
    // Two layers of thickness 0.5 with the same maps must equal one of 1.0, so a mistake in
    // joining the layers shows up as a difference.
    const std::vector<FluxMatrix<double>> stacked = MapLayerSolveFour(
        absorption, scattering, absorption, scattering, 0.5, model.layerMatrices(), model.geometryMatrices());
    const std::vector<FluxMatrix<double>> slab =
        MapLayerSolveTwo(absorption, scattering, 1.0, model.layerMatrices(), model.geometryMatrices());
    ASSERT_EQ(stacked.size(), 4u);
    ASSERT_EQ(slab.size(), 4u);
    for (std::size_t m = 0; m < 4; ++m)
        for (std::uint64_t k = 0; k < 3; ++k)
            EXPECT_NEAR(stacked[m](0, k), slab[m](0, k), 1e-9) << "response " << m << ", element " << k;

    // The black backing lets through what reaches the bottom.
    EXPECT_GT(slab[1](0, 0), 0.1);
    // A floored absorption: 0 solves as 1e-9.
    const std::vector<FluxMatrix<double>> floored =
        MapLayerSolveTwo(mapOf({1e-9}), mapOf({0.5}), 1.0, model.layerMatrices(), model.geometryMatrices());
    EXPECT_EQ(floored[0](0, 0), slab[0](0, 0));
}

TEST(BackedCoatingMaps, OffsetJoinsOnlyTheFirstMap)
{
    const DiscretizedFluxModel plain(DiscretizedFluxModel::kBackingInContactExchanged, 1.5, 0.0);
    const DiscretizedFluxModel offset(DiscretizedFluxModel::kBackingInContactExchanged, 1.5, 0.25);
    const FluxMatrix<double> a = mapOf({0.3}), s = mapOf({2.0});
    const auto four = [&](const DiscretizedFluxModel& m) {
        return MapLayerSolveFour(a, s, a, s, 1.0, m.layerMatrices(), m.geometryMatrices());
    };
    const auto two = [&](const DiscretizedFluxModel& m) {
        return MapLayerSolveTwo(a, s, 1.0, m.layerMatrices(), m.geometryMatrices());
    };
    for (const auto& [with, without] : {std::pair{four(offset), four(plain)}, std::pair{two(offset), two(plain)}}) {
        // The sum may differ by rounding, while the other three responses must match exactly
        // because the offset must not enter them.
        EXPECT_DOUBLE_EQ(with[0](0, 0), without[0](0, 0) + 0.25);
        for (std::size_t m = 1; m < 4; ++m)
            EXPECT_EQ(with[m](0, 0), without[m](0, 0));
    }
}

TEST(BackedCoatingMaps, RefusesMapsOfUnequalShapes)
{
    const DiscretizedFluxModel model(DiscretizedFluxModel::kBackingInContactExchanged, 1.5, 0.0);
    const FluxMatrix<double> one = mapOf({0.3}), two = mapOf({0.3, 0.4});
    EXPECT_THROW(MapLayerSolveTwo(one, two, 1.0, model.layerMatrices(), model.geometryMatrices()),
                 std::invalid_argument);
    // Only the fourth map has another shape, so a check limited to the first pair would not pass
    // here.
    EXPECT_THROW(MapLayerSolveFour(one, one, one, two, 1.0, model.layerMatrices(), model.geometryMatrices()),
                 std::invalid_argument);
}

} // namespace
