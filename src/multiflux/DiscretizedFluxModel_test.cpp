/*
 * Tests the flux model from its tables up to the solved reflectances. The first tests check table
 * layout, agreement with an independent adding-doubling solution, energy conservation and the
 * choice of backing. The last one runs a list of small cases, each placed right at a point where
 * the code switches path: rebuild or keep the tables, lower a channel, reuse a cached solve,
 * rescale or clamp a mode, interpolate between platelet matrices. The helpers before it call the
 * lower-level solver functions directly on a model's tables or on small hand-made matrices.
 */
#include "multiflux/DiscretizedFluxModel.h"

#include "multiflux/EngineException.h"
#include "multiflux/FluxLayerSolves.h"
#include "multiflux/LayerReflectance.h"
#include "multiflux/PlateletReflectances.h"
#include "multiflux/testing/AddingDoubling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using KELMIRO::multiflux::BuildBoundaryCoupling;
using KELMIRO::multiflux::BuildGeometrySystem;
using KELMIRO::multiflux::BuildTwoLayerGeometrySystem;
using KELMIRO::multiflux::DiscretizedFluxModel;
using KELMIRO::multiflux::EngineException;
using KELMIRO::multiflux::FluxLayerParameters;
using KELMIRO::multiflux::FluxMatrix;
using KELMIRO::multiflux::PlateletTransportMatrix;
using KELMIRO::multiflux::SolveGeometryReflectances;
using KELMIRO::multiflux::SolveReflectance;

// Entries 1, 2 and 3 of the geometry tables are 1 x 1 matrices holding the illumination channel,
// the viewing channel and the offset. Entry 0 is the white reference, for which this would return
// just one corner.
double channelOf(const DiscretizedFluxModel& model, int entry)
{
    return model.geometryMatrices()[static_cast<std::size_t>(entry)](0, 0);
}

TEST(DiscretizedFluxModel, BoundaryTablesFollowModelTypeAndOffset)
{
    struct Case
    {
        int modelType;
        double offset;
        double illumination;
        double viewing;
    };
    // Type 1 must show channels 1 and 4 exchanged against types 0 and 2. The three offsets differ
    // so that a dropped or fixed offset would be noticed.
    for (const Case& c : {Case{0, -1.0, 1, 4}, Case{1, 0.0, 4, 1}, Case{2, 0.25, 1, 4}}) {
        const DiscretizedFluxModel model(c.modelType, 1.5, c.offset);
        EXPECT_EQ(model.refractiveIndex(), 1.5);
        ASSERT_EQ(model.layerMatrices().size(), 4u);
        ASSERT_EQ(model.geometryMatrices().size(), 4u);
        // 26 channels are 13 bins for each hemisphere. The white reference has 8 rows, which makes
        // 7 the highest channel it can serve; the lowering cases further down rely on that.
        EXPECT_EQ(model.layerMatrices()[0].cols(), 26u);
        EXPECT_EQ(model.geometryMatrices()[0].rows(), 8u);
        EXPECT_EQ(channelOf(model, 1), c.illumination) << "model type " << c.modelType;
        EXPECT_EQ(channelOf(model, 2), c.viewing) << "model type " << c.modelType;
        EXPECT_EQ(channelOf(model, 3), c.offset);
        EXPECT_FALSE(model.isPlateletModel());
    }
}

TEST(DiscretizedFluxModel, SlabReflectanceAndTransmittanceMatchAddingDoubling)
{
    DiscretizedFluxModel model(DiscretizedFluxModel::kBackingBehindInterface, 1.5, -1.0);
    for (double albedo : {0.0, 0.5, 0.9, 0.99, 1.0}) {
        for (double tau : {0.1, 1.0, 2.18, 6.8, 22.3552, 25.0, 28.5, 100.0}) {
            FluxLayerParameters layer;
            // tau is the whole optical depth and albedo the scattered part of it: albedo 0.9 and
            // tau 6.8 give absorption 0.68 and scattering 6.12. The backing albedo stays at its
            // default 0, so light leaving the bottom counts as transmitted.
            layer.absorptionDepth = (1.0 - albedo) * tau;
            layer.scatteringDepth = albedo * tau;
            const std::vector<double> rt = model.computeReflectionTransmission(layer, 1.5);
            const auto reference = KELMIRO::multiflux::slabreference::addingDoublingSlab(albedo, tau, 1.5);
            EXPECT_NEAR(rt[0], reference.reflectance, 0.01) << "albedo " << albedo << " tau " << tau;
            EXPECT_NEAR(rt[1], reference.transmittance, 0.01) << "albedo " << albedo << " tau " << tau;
        }
    }
}

TEST(DiscretizedFluxModel, NonAbsorbingLayerConservesEnergy)
{
    DiscretizedFluxModel model(DiscretizedFluxModel::kBackingBehindInterface, 1.5, -1.0);
    for (const double scattering : {0.01, 0.5, 3.0, 20.0, 150.0}) {
        // The braces fill backing albedo, absorption and scattering in that order. Without
        // absorption, whatever is not reflected has to be transmitted, so the two parts add up to
        // 1 at any scattering depth.
        const std::vector<double> rt = model.computeReflectionTransmission({0.0, 0.0, scattering}, 1.5);
        ASSERT_EQ(rt.size(), 2u);
        EXPECT_GT(rt[1], 0.0);
        EXPECT_NEAR(rt[0] + rt[1], 1.0, 1e-6) << "scattering depth " << scattering;
        // Over a white backing nothing leaves but through the top.
        EXPECT_NEAR(model.computeReflectance({1.0, 0.0, scattering}, 1.5), 1.0, 1e-6) << scattering;
    }
    DiscretizedFluxModel contact(DiscretizedFluxModel::kBackingInContact, 1.5, -1.0);
    for (const double scattering : {0.01, 3.0, 150.0})
        EXPECT_NEAR(contact.computeReflectance({1.0, 0.0, scattering}, 1.5), 1.0, 1e-6) << scattering;

    // The counter-check: absorption 0.5 has to remove a clear part of the light, so a solver that
    // merely normalized its results to 1 would fail here.
    const std::vector<double> absorbing = model.computeReflectionTransmission({0.0, 0.5, 3.0}, 1.5);
    EXPECT_LT(absorbing[0] + absorbing[1], 0.9);
}

TEST(DiscretizedFluxModel, ModelTypeSelectsTheBackingOperator)
{
    // Over a black backing behind the interface the total reflectance is the
    // reflectance half of the reflection-transmission solve.
    DiscretizedFluxModel covered(DiscretizedFluxModel::kBackingBehindInterface, 1.5, -1.0);
    const FluxLayerParameters parameters{0.0, 0.3, 2.0};
    EXPECT_NEAR(covered.computeReflectance(parameters, 1.5),
                covered.computeReflectionTransmission(parameters, 1.5)[0], 1e-14);
    // In optical contact a black backing also absorbs what the bottom
    // interface would have reflected back: less is reflected.
    DiscretizedFluxModel contact(DiscretizedFluxModel::kBackingInContact, 1.5, -1.0);
    // The overload without an index solves on the stored tables. Both models were built for 1.5,
    // so they differ only in the backing matrix.
    EXPECT_LT(contact.computeReflectance(parameters), covered.computeReflectance(parameters));
    // Directional reflectance factors grow with the backing's albedo.
    DiscretizedFluxModel directional(DiscretizedFluxModel::kBackingInContact, 1.5, 0.0);
    EXPECT_LT(directional.computeReflectance({0.2, 0.3, 2.0}), directional.computeReflectance({0.8, 0.3, 2.0}));
}

// Returns a modifiable row on purpose, since the geometry solver writes lowered channels back into
// the rows it is given.
FluxMatrix<double> channelRowOf(std::initializer_list<double> channels)
{
    FluxMatrix<double> row(1, channels.size());
    std::uint64_t g = 0;
    for (const double c : channels)
        row(0, g++) = c;
    return row;
}

// Reflectances of a geometry list over the model's tables for a layer of
// absorption 0.3 and scattering 2 on a bare backing of albedo 0.5.
FluxMatrix<double> geometryListOnModel(const DiscretizedFluxModel& model, FluxMatrix<double>& illuminations,
                                       FluxMatrix<double>& viewings)
{
    const auto& l = model.layerMatrices();
    // Scattering 2 times the phase matrix, minus extinction 0.3 + 2 = 2.3 over the channel's
    // cosine on the diagonal. The cosine is negative in the second half, so the diagonal term
    // changes sign there.
    FluxMatrix<double> transport(26, 26);
    for (std::uint64_t i = 0; i < 26; ++i)
        for (std::uint64_t j = 0; j < 26; ++j)
            transport(i, j) = 2.0 * l[3](i, j) - (i == j ? 2.3 / l[1](0, i) : 0.0);
    const FluxMatrix<double> k = BuildBoundaryCoupling(26, l[2], KELMIRO::multiflux::BackingMatrix(0.5, 0.0, l[0], l[1]));
    // The result holds one reflectance for each geometry and then the total, so a list of three
    // geometries has its total in column 3.
    return SolveGeometryReflectances(l[2], transport, k, model.geometryMatrices()[0], illuminations, viewings);
}

// Scattering of one platelet component of depth 1 at a table position,
// over tables whose entry k is filled with k.
double plateletScatteringAt(double position)
{
    std::vector<FluxMatrix<double>> platelets;
    // Since matrix k is filled with k, the interpolated scattering reads directly as a table
    // position: 0.75 * 12 + 0.25 * 13 = 12.25.
    for (int k = 0; k <= 40; ++k)
        platelets.push_back(FluxMatrix<double>(2, 2).Fill(k));
    FluxMatrix<double> mu(1, 2);
    mu(0, 0) = 1.0;
    mu(0, 1) = -1.0;
    // Backing albedo 0, absorption 0.5, no isotropic scattering and one component of depth 1. The
    // depth of 1 and the cosines of +-1 leave the matrix value unscaled.
    const std::vector<double> parameters = {0.0, 0.5, 0.0, 1.0};
    const std::vector<double> positions = {position};
    // An off-diagonal entry is read because extinction belongs on the diagonal and would hide the
    // scattering value.
    return PlateletTransportMatrix(parameters, positions, 1, mu, FluxMatrix<double>(2, 2), platelets)(0, 1);
}

// One switching point: edge is the label printed on failure, and holds runs the check when the
// loop at the end of the test calls it.
struct PathCase
{
    const char* edge;
    std::function<testing::AssertionResult()> holds;
};

// Compares exactly, without tolerance, because the cases ask whether the same path was taken and
// the same path gives the same bits. With equal set to false it succeeds when the values differ,
// which includes a NaN on either side.
testing::AssertionResult equalOrNot(double a, double b, bool equal, const char* what)
{
    if ((a == b) == equal)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << what << ": " << a << (equal ? " != " : " == ") << b;
}

TEST(DiscretizedFluxModel, ChoosesSolvePathsAtTheirEdges)
{
    const FluxLayerParameters layer{0.5, 0.3, 2.0};
    // The lambdas capture by reference and run while the layer above is still in scope. Cases that
    // need a model build their own, because a rebuild changes it and would otherwise leak into the
    // next case.
    const std::vector<PathCase> cases = {
        {"a computation at the stored index keeps the type-1 tables",
         [&] {
             DiscretizedFluxModel model(DiscretizedFluxModel::kBackingInContactExchanged, 1.5, 0.0);
             // computeReflectance asks for the standard variant, but the index matches and the
             // refresh returns early, so illumination channel 4 of the type-1 tables survives.
             model.computeReflectance(layer, 1.5);
             return equalOrNot(channelOf(model, 1), 4.0, true, "illumination channel");
         }},
        {"a new index rebuilds with the standard variant, also for model type 1",
         [&] {
             DiscretizedFluxModel model(DiscretizedFluxModel::kBackingInContactExchanged, 1.5, 0.0);
             // Taken as a plain number before the call, since the rebuild replaces the matrix. The
             // interface reflectance depends on the index, so a changed entry proves that the
             // tables are new.
             const double before = model.layerMatrices()[2](0, 0);
             model.computeReflectance(layer, 1.6);
             if (model.refractiveIndex() != 1.6 || model.layerMatrices()[2](0, 0) == before)
                 return testing::AssertionFailure() << "tables not rebuilt for 1.6";
             // The standard builder puts the illumination at channel 1 although the model type is
             // still 1.
             return equalOrNot(channelOf(model, 1), 1.0, true, "illumination channel");
         }},
        {"a NaN index always attempts a rebuild, which refuses it and keeps the tables",
         [&] {
             DiscretizedFluxModel model(DiscretizedFluxModel::kBackingBehindInterface, 1.5, 0.0);
             // Uses the overload without an index, so this reference value comes from the tables
             // as constructed.
             const double before = model.computeReflectance(layer);
             try {
                 model.computeReflectionTransmission(layer, std::numeric_limits<double>::quiet_NaN());
                 return testing::AssertionFailure() << "NaN index accepted";
             } catch (const EngineException& e) {
                 // Another code would mean that something other than the expected refusal stopped
                 // the call.
                 if (e.Code() != 2)
                     return testing::AssertionFailure() << "code " << e.Code();
             }
             if (model.refractiveIndex() != 1.5)
                 return testing::AssertionFailure() << "index changed to " << model.refractiveIndex();
             // The index alone could be right over half-replaced tables. An identical reflectance
             // shows that the tables are still usable after the exception.
             return equalOrNot(model.computeReflectance(layer), before, true, "reflectance after the refusal");
         }},
        {"an illumination channel above rows of W - 1 is lowered to it",
         [&] {
             const DiscretizedFluxModel model(0, 1.5, 0.0);
             const auto& l = model.layerMatrices();
             const FluxMatrix<double> k = BuildBoundaryCoupling(26, l[2], KELMIRO::multiflux::BackingMatrix(0.5, 0.0, l[0], l[1]));
             // Only the illumination channel varies; viewing channel 4 and offset 0 stay fixed, so
             // any difference between the two solves comes from the lowering.
             const auto solve = [&](std::uint64_t i) {
                 return SolveReflectance(0.3, 2.0, l[1], l[2], l[3], k, model.geometryMatrices()[0], i, 4, 0.0);
             };
             return equalOrNot(solve(20), solve(7), true, "channel 20 against 7");
         }},
        {"geometry channels above rows of W - 1 are lowered in the caller's rows",
         [&] {
             const DiscretizedFluxModel model(0, 1.5, 0.0);
             FluxMatrix<double> illuminations = channelRowOf({1, 9});
             FluxMatrix<double> viewings = channelRowOf({12, 4});
             // The reflectances are dropped, as this case looks only at what the call did to the
             // two rows: 9 and 12 become 7, while 1 lies in range and stays.
             geometryListOnModel(model, illuminations, viewings);
             if (illuminations(0, 1) != 7.0 || viewings(0, 0) != 7.0 || illuminations(0, 0) != 1.0)
                 return testing::AssertionFailure() << "rows not lowered to 7";
             return testing::AssertionSuccess();
         }},
        {"a repeated geometry comes from the cache, so the total keeps the last solve",
         [&] {
             const DiscretizedFluxModel model(0, 1.5, 0.0);
             // The lists pair illumination and viewing by column: (1, 4), (3, 4) and again (1, 4).
             // The shorter lists stop after the second and the first pair, which gives the totals
             // to compare with.
             FluxMatrix<double> i3 = channelRowOf({1, 3, 1}), v3 = channelRowOf({4, 4, 4});
             FluxMatrix<double> i2 = channelRowOf({1, 3}), v2 = channelRowOf({4, 4});
             FluxMatrix<double> i1 = channelRowOf({1}), v1 = channelRowOf({4});
             const FluxMatrix<double> three = geometryListOnModel(model, i3, v3);
             const FluxMatrix<double> two = geometryListOnModel(model, i2, v2);
             const FluxMatrix<double> one = geometryListOnModel(model, i1, v1);
             auto result = equalOrNot(three(0, 2), three(0, 0), true, "cached value");
             if (!result)
                 return result;
             // The third geometry needs no new solve, so the total still belongs to illumination
             // 3, the last one solved, just as in the two-geometry list.
             result = equalOrNot(three(0, 3), two(0, 2), true, "total after the cached geometry");
             if (!result)
                 return result;
             // Had the repeat been solved again, the total would match illumination 1 alone. This
             // inequality also shows that the two totals can be told apart.
             return equalOrNot(three(0, 3), one(0, 1), false, "total of illumination 1 alone");
         }},
        {"a mode of exactly 700 is not rescaled, 700.5 is",
         [&] {
             // With a diagonal matrix the modes are the diagonal entries themselves, so each limit
             // can be hit exactly, once for a growing and once for a decaying mode.
             FluxMatrix<double> a(4, 4);
             a(0, 0) = 700.0;
             a(1, 1) = 700.5;
             a(2, 2) = -700.0;
             a(3, 3) = -700.5;
             const std::vector<FluxMatrix<double>> system = BuildGeometrySystem(a, FluxMatrix<double>(4, 4));
             const FluxMatrix<double>& s = system[1];
             const FluxMatrix<double>& scale = system[2];
             // e^700 is about 1e304 and still fits a double, whose range ends near e^709.8. The
             // mode therefore keeps scale 1 and the value 1 at the top.
             if (scale(0, 0) != 1.0 || s(0, 0) != 1.0 || s(2, 0) != 0.0)
                 return testing::AssertionFailure() << "700 rescaled";
             // The growing mode is multiplied by e^-700.5, about 6e-305, so it starts at that tiny
             // value at the top instead of reaching a huge one at the bottom.
             if (scale(1, 0) != std::exp(-700.5) || s(1, 1) != std::exp(-700.5) || s(3, 1) != 0.0)
                 return testing::AssertionFailure() << "700.5 not rescaled: " << scale(1, 0);
             // A decaying mode falls from 1 at the top to e^-700.5 at the bottom by itself, so its
             // bottom entry has to be exactly that small number.
             if (!std::isfinite(s(3, 3)) || s(3, 3) != std::exp(-700.5))
                 return testing::AssertionFailure() << "bottom row of -700.5: " << s(3, 3);
             return testing::AssertionSuccess();
         }},
        {"a two-layer list clamps the first layer's modes to +-250, not the second's",
         [&] {
             // Both layers have modes beyond 250, so a clamp applied to the second layer would
             // show up as 250 instead of 260.
             FluxMatrix<double> upper(2, 2), lower(2, 2);
             upper(0, 0) = 300.0;
             upper(1, 1) = -300.0;
             lower(0, 0) = 260.0;
             lower(1, 1) = -260.0;
             const FluxMatrix<double> lambda =
                 BuildTwoLayerGeometrySystem(0.5, 0.5, upper, lower, FluxMatrix<double>(2, 2))[0];
             // The upper layer's modes come first, then the lower's. They are listed per unit of
             // thickness: 260 stays 260 although the layer is only 0.5 thick.
             if (lambda(0, 0) != 250.0 || lambda(1, 0) != -250.0 || lambda(2, 0) != 260.0 || lambda(3, 0) != -260.0)
                 return testing::AssertionFailure()
                        << lambda(0, 0) << ", " << lambda(1, 0) << ", " << lambda(2, 0) << ", " << lambda(3, 0);
             return testing::AssertionSuccess();
         }},
        {"computeBackedReflectance rebuilds a new index with the type-1 variant",
         [&] {
             // Type 0 starts with illumination channel 1. Only a rebuild with the type-1 variant
             // can turn it into 4, so the channel tells which builder ran.
             DiscretizedFluxModel model(DiscretizedFluxModel::kBackingInContact, 1.5, 0.0);
             // The index equals the stored one, so the tables have to stay as they are. The call
             // below repeats the same coating and changes only the index.
             model.computeBackedReflectance(1.5, 0.5, 0.2, 1.0, 0.1, 2.0, 0.5, 0.0, 0.5);
             auto result = equalOrNot(channelOf(model, 1), 1.0, true, "channel after the stored index");
             if (!result)
                 return result;
             model.computeBackedReflectance(1.6, 0.5, 0.2, 1.0, 0.1, 2.0, 0.5, 0.0, 0.5);
             return equalOrNot(channelOf(model, 1), 4.0, true, "channel after a new index");
         }},
        {"a platelet at position 12.25 takes 0.75 of matrix 12 and 0.25 of matrix 13",
         [&] { return equalOrNot(plateletScatteringAt(12.25), 12.25, true, "scattering"); }},
        {"a platelet at position 12 takes matrix 12 alone",
         [&] { return equalOrNot(plateletScatteringAt(12.0), 12.0, true, "scattering"); }},
        {"a platelet at position 55 takes the last matrix, 40",
         [&] { return equalOrNot(plateletScatteringAt(55.0), 40.0, true, "scattering"); }},
    };
    // A failed case does not stop the loop, so one run reports each broken edge, with its label
    // after the detail from the case itself.
    for (const PathCase& c : cases)
        EXPECT_TRUE(c.holds()) << c.edge;
}

} // namespace
