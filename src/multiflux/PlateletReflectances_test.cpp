#include "multiflux/PlateletReflectances.h"

#include "multiflux/DirectionBins.h"
#include "multiflux/DiscretizedFluxModel.h"
#include "multiflux/LayerReflectance.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using KELMIRO::multiflux::BackingMatrix;
using KELMIRO::multiflux::BuildBoundaryCoupling;
using KELMIRO::multiflux::DiscretizedFluxModel;
using KELMIRO::multiflux::FluxLayerParameters;
using KELMIRO::multiflux::FluxMatrix;
using KELMIRO::multiflux::PlateletTransportMatrix;
using KELMIRO::multiflux::SolveReflectance;

// Building the 41 platelet matrices takes a while; the tests share one model.
DiscretizedFluxModel& sharedPlateletModel()
{
    static DiscretizedFluxModel model(0, 1.5);
    return model;
}

TEST(PlateletReflectances, WithoutPlateletsTheGeometryListMatchesTheSingleSolve)
{
    DiscretizedFluxModel& model = sharedPlateletModel();
    ASSERT_TRUE(model.isPlateletModel());
    const std::vector<double> parameters = {0.4, 0.3, 2.0, 0.0};
    const std::vector<double> positions = {10.0};
    const FluxMatrix<double> result = model.computePlateletReflectances(parameters, positions, 1);
    const std::uint64_t geometries = model.geometryMatrices()[1].cols();
    ASSERT_EQ(result.cols(), geometries + 1);

    const auto& l = model.layerMatrices();
    const FluxMatrix<double>& white = model.geometryMatrices()[0];
    const FluxMatrix<double> k = BuildBoundaryCoupling(l[3].cols(), l[3], BackingMatrix(0.4, 0.0, l[0], l[1]));
    for (std::uint64_t g = 0; g < geometries; ++g) {
        const auto i = static_cast<std::uint64_t>(model.geometryMatrices()[1](0, g));
        const auto v = static_cast<std::uint64_t>(model.geometryMatrices()[3](0, g));
        if (i == v)
            continue; // the geometry list adds no mirror term
        EXPECT_NEAR(result(0, g), SolveReflectance(0.3, 2.0, l[1], l[3], l[4], k, white, i, v, 0.0), 1e-10) << g;
    }
    EXPECT_NEAR(result(0, geometries), SolveReflectance(0.3, 2.0, l[1], l[3], l[4], k, white, 1, 1, -1.0), 1e-10);
}

TEST(PlateletReflectances, PlateletScatteringConservesEnergy)
{
    DiscretizedFluxModel& model = sharedPlateletModel();
    // A white backing and no absorption: everything comes back out.
    const std::vector<double> parameters = {1.0, 0.0, 0.5, 2.0, 1.0};
    const std::vector<double> positions = {12.25, 30.0};
    const FluxMatrix<double> result = model.computePlateletReflectances(parameters, positions, 2);
    EXPECT_NEAR(result(0, result.cols() - 1), 1.0, 1e-6);

    const std::vector<double> absorbing = {1.0, 0.5, 0.5, 2.0, 1.0};
    const FluxMatrix<double> less = model.computePlateletReflectances(absorbing, positions, 2);
    EXPECT_LT(less(0, less.cols() - 1), 0.9);
}

TEST(PlateletReflectances, TwoHalvesOfOneLayerReflectLikeTheWholeLayer)
{
    DiscretizedFluxModel& model = sharedPlateletModel();
    const std::vector<double> parameters = {0.6, 0.2, 1.0, 1.5};
    const std::vector<double> positions = {20.5};
    const FluxMatrix<double> whole = model.computePlateletReflectances(parameters, positions, 1);
    const FluxMatrix<double> halves =
        model.computeTwoLayerPlateletReflectances(0.5, 0.5, parameters, parameters, positions, positions, 1, 1);
    ASSERT_EQ(halves.cols() + 1, whole.cols());
    for (std::uint64_t g = 0; g < halves.cols(); ++g)
        EXPECT_NEAR(halves(0, g), whole(0, g), 1e-9) << "geometry " << g;
}

TEST(PlateletReflectances, TransportMatrixCountsComponentsByTheirDepth)
{
    // Tables whose entry k is filled with k make the interpolation visible.
    std::vector<FluxMatrix<double>> platelets;
    for (int k = 0; k <= 40; ++k) {
        FluxMatrix<double> m(2, 2);
        m.Fill(k);
        platelets.push_back(m);
    }
    FluxMatrix<double> mu(1, 2);
    mu(0, 0) = 1.0;
    mu(0, 1) = -1.0;
    const FluxMatrix<double> isotropic(2, 2);
    const auto transport = [&](std::vector<double> parameters, std::vector<double> positions) {
        return PlateletTransportMatrix(parameters, positions, static_cast<int>(positions.size()), mu, isotropic,
                                       platelets);
    };

    // A zero depth neither scatters nor extinguishes; a negative one lowers
    // the extinction and adds no scattering.
    const FluxMatrix<double> zero = transport({0, 0.5, 0, 0.0}, {12});
    EXPECT_EQ(zero(0, 0), -0.5);
    EXPECT_EQ(zero(0, 1), 0.0);
    const FluxMatrix<double> negative = transport({0, 0.5, 0, -0.2}, {12});
    EXPECT_DOUBLE_EQ(negative(0, 0), -0.3);
    EXPECT_EQ(negative(0, 1), 0.0);
    // Absorption below 1e-9 counts as 1e-9.
    EXPECT_EQ(transport({0, -4.0, 0, 0.0}, {12})(0, 0), -1e-9);
    EXPECT_THROW(transport({0, 0.5, 0, 1.0}, {-0.5}), std::invalid_argument);
    EXPECT_THROW(transport({0, 0.5, 0}, {3}), std::invalid_argument);
}

TEST(PlateletReflectances, BackedCoatingWithoutCoverIsTheSlabOnItsBacking)
{
    // Over the uncovered area the one-layer responses and the multiple
    // reflections with the backing make the layer on a diffuse backing in
    // contact, as the type-1 tables see it.
    DiscretizedFluxModel coating(DiscretizedFluxModel::kBackingInContact, 1.5, 0.0);
    const DiscretizedFluxModel slab(DiscretizedFluxModel::kBackingInContactExchanged, 1.5, 0.0);
    for (const double b : {0.0, 0.4, 0.9}) {
        const double expected = slab.computeReflectance({b, 0.3, 2.0});
        EXPECT_NEAR(coating.computeBackedReflectance(1.5, b, 5.0, 1.0, 0.3, 2.0, 0.4, 0.1, 0.0), expected, 1e-9) << b;
    }
    // Fully covered, with both layers of the same material: twice the depth.
    for (const double b : {0.0, 0.7})
        EXPECT_NEAR(coating.computeBackedReflectance(1.5, b, 0.3, 2.0, 0.3, 2.0, 0.0, 0.0, 1.0),
                    slab.computeReflectance({b, 0.6, 4.0}), 1e-9)
            << b;
}

TEST(PlateletReflectances, BackedCoatingSpreadAveragesTheUpperLayer)
{
    DiscretizedFluxModel coating(DiscretizedFluxModel::kBackingInContact, 1.5, 0.0);
    // With g = 0 the upper layer holds all of component 1, so a spread of
    // 0.1 is the mean of the coatings with component 1 at 1.1 and 0.9.
    const double spread = coating.computeBackedReflectance(1.5, 0.0, 0.4, 3.0, 0.2, 1.0, 0.0, 0.1, 1.0);
    const double denser = coating.computeBackedReflectance(1.5, 0.0, 0.44, 3.3, 0.2, 1.0, 0.0, 0.0, 1.0);
    const double thinner = coating.computeBackedReflectance(1.5, 0.0, 0.36, 2.7, 0.2, 1.0, 0.0, 0.0, 1.0);
    EXPECT_NEAR(spread, (denser + thinner) * 0.5, 1e-12);
    EXPECT_NE(denser, thinner);
}

TEST(PlateletReflectances, ComputationsRefuseTheOtherModelKind)
{
    DiscretizedFluxModel boundary(DiscretizedFluxModel::kBackingInContact, 1.5, 0.0);
    const std::vector<double> parameters = {0.5, 0.1, 1.0};
    EXPECT_THROW(boundary.computePlateletReflectances(parameters, {}, 0), std::logic_error);
    EXPECT_THROW(sharedPlateletModel().computeBackedReflectance(1.5, 0.5, 0.1, 1, 0.1, 1, 0.5, 0, 0.5),
                 std::logic_error);
    EXPECT_THROW(sharedPlateletModel().computeReflectance(FluxLayerParameters{0.5, 0.1, 1.0}, 1.5), std::logic_error);
}

} // namespace
