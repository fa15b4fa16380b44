/*
 * Compares the one-layer, two-layer and geometry-list solves with fluxes from referenceFluxes,
 * feeding the same layer data to both sides. SolveReference turns channel numbers into sources and
 * boundary terms for the reference, then turns the returned fluxes into the factors and sums that
 * the solvers report. Channels count from 1 in the solver calls and become zero-based indices
 * inside the helpers. The later tests need no reference: they pin down singular systems, very
 * thick layers and refused channel numbers.
 */
#include "multiflux/FluxLayerSolves.h"

#include "multiflux/DirectionBins.h"
#include "multiflux/LayerReflectance.h"
#include "multiflux/testing/FluxLayerTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace {

using KELMIRO::multiflux::BuildBoundaryCoupling;
using KELMIRO::multiflux::BuildBoundaryCouplingFromRows;
using KELMIRO::multiflux::FluxMatrix;
using KELMIRO::multiflux::SolveGeometryReflectances;
using KELMIRO::multiflux::SolveSlabResponses;
using KELMIRO::multiflux::SolveTwoLayerGeometryReflectances;
using KELMIRO::multiflux::SolveTwoLayerResponses;
using KELMIRO::multiflux::fluxtesting::FluxTestLayer;
using KELMIRO::multiflux::fluxtesting::fromEigen;
using KELMIRO::multiflux::fluxtesting::ReferenceFluxes;
using KELMIRO::multiflux::fluxtesting::referenceFluxes;
using KELMIRO::multiflux::fluxtesting::ReferenceLayer;
using KELMIRO::multiflux::fluxtesting::toEigen;

// Reference sources and read-outs over the test layer.
struct SolveReference
{
    FluxTestLayer layer;

    // The complement of r for the zero-based direction k: an entry of 0.04 gives 0.96. Sources
    // entering and fluxes leaving through the interface are both scaled by it.
    double t(int k) const { return 1.0 - layer.r(0, k); }

    // Light enters through one channel. The number counts from 1, so channel 3 fills element 2 and
    // the other five elements stay zero.
    Eigen::VectorXd collimatedSource(int channel) const
    {
        Eigen::VectorXd source = Eigen::VectorXd::Zero(6);
        source(channel - 1) = t(channel - 1);
        return source;
    }

    // Spreads the source over six directions in proportion to |w * mu| / pi; the absolute value
    // keeps the elements non-negative whatever the sign of the product.
    Eigen::VectorXd diffuseSource() const
    {
        Eigen::VectorXd source(6);
        for (int k = 0; k < 6; ++k)
            source(k) = std::abs(layer.w(0, k) * layer.mu(0, k)) / std::numbers::pi;
        return source;
    }

    // first picks six consecutive entries of r: 0 takes entries 0 to 5, and 6 takes entries 6 to
    // 11. The tests use the half from 6 for the boundary above a stack and the half from 0 for a
    // smooth boundary below it.
    Eigen::VectorXd interfaceHalf(int first) const
    {
        Eigen::VectorXd half(6);
        for (int k = 0; k < 6; ++k)
            half(k) = layer.r(0, first + k);
        return half;
    }

    // Reflectance factor of viewing channel v for light from channel i.
    double factor(const Eigen::VectorXd& up, int i, int v, bool mirror) const
    {
        double value = up(v - 1) * t(v - 1);
        // The mirror term counts only when viewing and illumination coincide: (2, 2) adds r(0, 1),
        // (1, 3) adds nothing. It joins before the division, so it is scaled by the white
        // reference too.
        if (mirror && v == i)
            value += layer.r(0, i - 1);
        return value / layer.white(v - 1, i - 1);
    }

    // Adds the transmitted part of the first four of the six upward fluxes to r(0, 0). With no
    // upward flux the total is r(0, 0) alone, which is what the empty geometry list expects.
    double total(const Eigen::VectorXd& up) const
    {
        double value = layer.r(0, 0);
        for (int k = 0; k < 4; ++k)
            value += up(k) * t(k);
        return value;
    }
};

// Channel numbers travel as doubles in a 1 x n matrix with one geometry per column; the tests cast
// them back to int to index the reference.
FluxMatrix<double> channelRow(const std::vector<double>& channels)
{
    FluxMatrix<double> row(1, channels.size());
    for (std::size_t g = 0; g < channels.size(); ++g)
        row(0, g) = channels[g];
    return row;
}

TEST(FluxLayerSolves, SlabResponsesMatchReference)
{
    const SolveReference ref;
    const FluxTestLayer& layer = ref.layer;
    // A newly sized matrix is zero-filled, so this one stands for a boundary that returns no
    // light.
    const FluxMatrix<double> none(6, 6);
    // k2: the interface above, black below; k1: no interface above, a smooth
    // interface below.
    const FluxMatrix<double> k1 = BuildBoundaryCouplingFromRows(12, none, layer.r);
    const FluxMatrix<double> k2 = BuildBoundaryCouplingFromRows(12, layer.r, none);
    const double a = 0.3, s = 2.5, thickness = 0.7;
    const std::vector<ReferenceLayer> stack = {{layer.transport(a, s), thickness}};
    // The referenceFluxes arguments run: stack, boundary above, boundary below, source from above,
    // source from below. zero therefore serves both as a missing interface and as a missing
    // source.
    const Eigen::VectorXd zero = Eigen::VectorXd::Zero(6);
    const Eigen::MatrixXd black = Eigen::MatrixXd::Zero(6, 6);
    const Eigen::MatrixXd smoothBelow = ref.interfaceHalf(0).asDiagonal();

    // The second pair has equal channels and so brings in the mirror term of factor(); the first
    // leaves it out.
    for (const auto& [i, v] : {std::pair{1, 3}, std::pair{2, 2}}) {
        const FluxMatrix<double> result =
            SolveSlabResponses(a, s, thickness, layer.w, layer.mu, layer.r, layer.p, k1, k2, layer.white, i, v);
        ASSERT_EQ(result.cols(), 4u);
        const ReferenceFluxes lit = referenceFluxes(stack, ref.interfaceHalf(6), black, ref.collimatedSource(i), zero);
        // Columns 2 and 3 are checked on the slab turned over: diffuse light enters at the
        // reference's top, where there is no interface, and the smooth interface lies at its
        // bottom. downAtBottom is then the light leaving towards the viewer, and upAtTop the light
        // returned to the diffuse side.
        const ReferenceFluxes diffuse = referenceFluxes(stack, zero, smoothBelow, ref.diffuseSource(), zero);
        EXPECT_NEAR(result(0, 0), ref.factor(lit.upAtTop, i, v, true), 1e-10);
        EXPECT_NEAR(result(0, 1), lit.downAtBottom.sum(), 1e-10);
        // The same scaling as factor() without the mirror term, written out because the
        // turned-over reference delivers the viewed light in its downward flux.
        EXPECT_NEAR(result(0, 2), diffuse.downAtBottom(v - 1) * ref.t(v - 1) / layer.white(v - 1, i - 1), 1e-10);
        EXPECT_NEAR(result(0, 3), diffuse.upAtTop.sum(), 1e-10);
    }
}

TEST(FluxLayerSolves, TwoLayerResponsesMatchReference)
{
    const SolveReference ref;
    const FluxTestLayer& layer = ref.layer;
    // One coupling serves both sources below, since the interface above and the backing underneath
    // do not depend on where the light enters.
    const FluxMatrix<double> k = BuildBoundaryCoupling(12, layer.r, layer.backing(0.7));
    const double a1 = 0.2, s1 = 1.5, a2 = 1.0, s2 = 4.0, thickness = 0.6;
    // The upper layer comes first. The layers share their thickness but not their coefficients, so
    // exchanging them would describe a different stack.
    const std::vector<ReferenceLayer> stack = {{layer.transport(a1, s1), thickness},
                                               {layer.transport(a2, s2), thickness}};
    const Eigen::VectorXd zero = Eigen::VectorXd::Zero(6);
    const Eigen::MatrixXd backing = toEigen(layer.backing(0.7));

    for (const auto& [i, v] : {std::pair{1, 3}, std::pair{3, 3}}) {
        const FluxMatrix<double> result = SolveTwoLayerResponses(a1, s1, a2, s2, thickness, layer.w, layer.mu,
                                                                 layer.r, layer.p, k, layer.white, i, v);
        const ReferenceFluxes lit =
            referenceFluxes(stack, ref.interfaceHalf(6), backing, ref.collimatedSource(i), zero);
        // Light from below: the top source is zero and the diffuse source is the last argument.
        // The stack is not turned over here, so the viewed light is read at the top.
        const ReferenceFluxes below = referenceFluxes(stack, ref.interfaceHalf(6), backing, zero, ref.diffuseSource());
        EXPECT_NEAR(result(0, 0), ref.factor(lit.upAtTop, i, v, true), 1e-10);
        EXPECT_NEAR(result(0, 1), lit.downAtBottom.sum(), 1e-10);
        // No mirror term even for the pair (3, 3), because no light arrives from above that the
        // interface could reflect directly.
        EXPECT_NEAR(result(0, 2), ref.factor(below.upAtTop, i, v, false), 1e-10);
        EXPECT_NEAR(result(0, 3), below.downAtBottom.sum(), 1e-10);
    }
}

TEST(FluxLayerSolves, GeometryListMatchesReferenceAndTotalFollowsLastSolve)
{
    const SolveReference ref;
    const FluxTestLayer& layer = ref.layer;
    const FluxMatrix<double> k = BuildBoundaryCoupling(12, layer.r, layer.backing(0.5));
    const Eigen::MatrixXd transport = layer.transport(0.4, 3.0);
    const Eigen::VectorXd zero = Eigen::VectorXd::Zero(6);
    // One reference run per illumination is enough; the viewing channel enters only later, when
    // factor() reads the flux.
    const auto upAtTop = [&](int i) {
        return referenceFluxes({{transport, 1.0}}, ref.interfaceHalf(6), toEigen(layer.backing(0.5)),
                               ref.collimatedSource(i), zero)
            .upAtTop;
    };

    // The fourth pair repeats the first and comes from the cache, so the
    // last solve is the third geometry's illumination 1.
    FluxMatrix<double> illuminations = channelRow({1, 2, 1, 1});
    FluxMatrix<double> viewings = channelRow({3, 3, 2, 3});
    const FluxMatrix<double> result =
        SolveGeometryReflectances(layer.r, fromEigen(transport), k, layer.white, illuminations, viewings);
    ASSERT_EQ(result.cols(), 5u);
    // Stops at 4 although the result has 5 columns: the last one holds the total, not a geometry.
    for (int g = 0; g < 4; ++g) {
        const int i = static_cast<int>(illuminations(0, g));
        const int v = static_cast<int>(viewings(0, g));
        EXPECT_NEAR(result(0, g), ref.factor(upAtTop(i), i, v, false), 1e-10) << "geometry " << g;
    }
    // Exact equality, not a tolerance: the reused solve must give the same number for the same
    // pair of channels.
    EXPECT_EQ(result(0, 3), result(0, 0));
    EXPECT_NEAR(result(0, 4), ref.total(upAtTop(1)), 1e-10);

    // With no geometries the result keeps just its total column, and without any solve that total
    // is r(0, 0).
    FluxMatrix<double> none(1, 0);
    FluxMatrix<double> noViewings(1, 0);
    const FluxMatrix<double> empty =
        SolveGeometryReflectances(layer.r, fromEigen(transport), k, layer.white, none, noViewings);
    ASSERT_EQ(empty.cols(), 1u);
    EXPECT_EQ(empty(0, 0), layer.r(0, 0));
}

TEST(FluxLayerSolves, TwoLayerGeometryListSolvesEachIllumination)
{
    const SolveReference ref;
    const FluxTestLayer& layer = ref.layer;
    const FluxMatrix<double> k = BuildBoundaryCoupling(12, layer.r, layer.backing(0.9));
    const Eigen::MatrixXd upper = layer.transport(0.1, 2.0);
    const Eigen::MatrixXd lower = layer.transport(0.8, 5.0);
    // The transport matrices stay unscaled; the thicknesses are handed over separately, to the
    // solver and to the reference alike.
    const double t1 = 0.4, t2 = 0.9;
    const Eigen::VectorXd zero = Eigen::VectorXd::Zero(6);

    // Illumination 1 returns after 3, so the third column would show it if the solve for 3 were
    // read in its place.
    FluxMatrix<double> illuminations = channelRow({1, 3, 1});
    FluxMatrix<double> viewings = channelRow({3, 3, 2});
    const FluxMatrix<double> result = SolveTwoLayerGeometryReflectances(
        t1, t2, layer.r, fromEigen(upper), fromEigen(lower), k, layer.white, illuminations, viewings);
    // One column per geometry; unlike the one-layer list, no total follows.
    ASSERT_EQ(result.cols(), 3u);
    for (int g = 0; g < 3; ++g) {
        const int i = static_cast<int>(illuminations(0, g));
        const int v = static_cast<int>(viewings(0, g));
        const ReferenceFluxes flux = referenceFluxes({{upper, t1}, {lower, t2}}, ref.interfaceHalf(6),
                                                     toEigen(layer.backing(0.9)), ref.collimatedSource(i), zero);
        // The second pair is (3, 3), yet mirror is false: the list solve leaves the interface's
        // direct reflection out.
        EXPECT_NEAR(result(0, g), ref.factor(flux.upAtTop, i, v, false), 1e-10) << "geometry " << g;
    }
}

TEST(FluxLayerSolves, SingularBoundarySystemPrintsItsLineAndYieldsNaN)
{
    // A clear layer between a totally reflecting top and a mirror below:
    // no mode is fixed by the boundaries.
    FluxTestLayer layer;
    layer.r.Fill(1.0);
    const FluxMatrix<double> k =
        BuildBoundaryCoupling(12, layer.r, KELMIRO::multiflux::BackingMatrix(1.0, 1.0, layer.w, layer.mu));
    FluxMatrix<double> illuminations = channelRow({1, 2});
    FluxMatrix<double> viewings = channelRow({3, 3});
    ::testing::internal::CaptureStdout();
    // The zero-filled 12 x 12 transport matrix is the clear layer. The two different illuminations
    // need two solves, hence two printed lines.
    const FluxMatrix<double> result =
        SolveGeometryReflectances(layer.r, FluxMatrix<double>(12, 12), k, layer.white, illuminations, viewings);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "*****Singular matrix in simeqsolver*****\n*****Singular matrix in simeqsolver*****\n");
    // Runs over the total column as well, which must be NaN like the geometries.
    for (std::uint64_t g = 0; g < result.cols(); ++g)
        EXPECT_TRUE(std::isnan(result(0, g))) << g;
}

TEST(FluxLayerSolves, GeometryListStaysFiniteForModesBeyond700)
{
    const FluxTestLayer layer;
    const FluxMatrix<double> k = BuildBoundaryCoupling(12, layer.r, layer.backing(0.5));
    // Both optically infinite; the thicker one has modes far beyond 700.
    const auto reflectances = [&](double thickness) {
        // Thickness multiplies the transport matrix itself. e^x leaves the range of a double just
        // above x = 709, so plain growing exponentials would overflow for the thicker layer.
        FluxMatrix<double> illuminations = channelRow({1, 2});
        FluxMatrix<double> viewings = channelRow({3, 3});
        return SolveGeometryReflectances(layer.r, fromEigen(layer.transport(0.4, 3.0) * thickness), k, layer.white,
                                         illuminations, viewings);
    };
    const FluxMatrix<double> thick = reflectances(40.0);
    const FluxMatrix<double> thicker = reflectances(4000.0);
    for (std::uint64_t g = 0; g < thick.cols(); ++g) {
        EXPECT_TRUE(std::isfinite(thicker(0, g))) << g;
        EXPECT_NEAR(thicker(0, g), thick(0, g), 1e-9) << g;
    }
}

TEST(FluxLayerSolves, SlabAndTwoLayerSolvesStayFiniteAtLargeScatteringDepths)
{
    const FluxTestLayer layer;
    const FluxMatrix<double> none(6, 6);
    const FluxMatrix<double> k1 = BuildBoundaryCouplingFromRows(12, none, layer.r);
    const FluxMatrix<double> k2 = BuildBoundaryCouplingFromRows(12, layer.r, none);
    const FluxMatrix<double> k = BuildBoundaryCoupling(12, layer.r, layer.backing(0.7));
    // Optically infinite already at 30; at 100 and beyond e^(t lambda)
    // exceeds the doubles.
    const auto slab = [&](double s) {
        // Absorption is tied to scattering at a ratio of 0.05, so a larger s only deepens the slab
        // optically and the reflection of an endless slab stays the same.
        return SolveSlabResponses(0.05 * s, s, 1.0, layer.w, layer.mu, layer.r, layer.p, k1, k2, layer.white, 1, 3);
    };
    const auto twoLayers = [&](double s) {
        return SolveTwoLayerResponses(0.05 * s, s, 0.1 * s, s, 1.0, layer.w, layer.mu, layer.r, layer.p, k,
                                      layer.white, 1, 3);
    };
    // Depth 30 is the yardstick for the deeper solves that follow.
    const FluxMatrix<double> slabThick = slab(30.0), twoThick = twoLayers(30.0);
    for (double s : {100.0, 150.0, 1000.0}) {
        const FluxMatrix<double> slabDeep = slab(s), twoDeep = twoLayers(s);
        // Checks all four columns, including slab column 2 and two-layer column 3, which have no
        // expected value below.
        for (std::uint64_t m = 0; m < 4; ++m) {
            ASSERT_TRUE(std::isfinite(slabDeep(0, m))) << s << " " << m;
            ASSERT_TRUE(std::isfinite(twoDeep(0, m))) << s << " " << m;
        }
        // Reflection of the semi-infinite medium; nothing gets through.
        EXPECT_NEAR(slabDeep(0, 0), slabThick(0, 0), 1e-9) << s;
        EXPECT_NEAR(slabDeep(0, 3), slabThick(0, 3), 1e-9) << s;
        EXPECT_NEAR(slabDeep(0, 1), 0.0, 1e-12) << s;
        EXPECT_NEAR(twoDeep(0, 0), twoThick(0, 0), 1e-9) << s;
        EXPECT_NEAR(twoDeep(0, 2), twoThick(0, 2), 1e-9) << s;
        EXPECT_NEAR(twoDeep(0, 1), 0.0, 1e-12) << s;
    }
    // Keeps the comparisons above meaningful: if the slab reflected almost nothing, they would
    // pass with values near zero.
    EXPECT_GT(slabThick(0, 0), 0.01);
}

TEST(FluxLayerSolves, SolvesRefuseChannelsOutsideTheExternalOnes)
{
    const FluxTestLayer layer;
    const FluxMatrix<double> k = BuildBoundaryCoupling(12, layer.r, layer.backing(0.5));
    const FluxMatrix<double> transport = fromEigen(layer.transport(0.4, 3.0));
    // The first geometry is valid and the second has illumination 0, so one bad entry must refuse
    // the whole list.
    FluxMatrix<double> illuminations = channelRow({1, 0});
    FluxMatrix<double> viewings = channelRow({3, 3});
    EXPECT_THROW(SolveGeometryReflectances(layer.r, transport, k, layer.white, illuminations, viewings),
                 std::out_of_range);
    EXPECT_THROW(SolveTwoLayerGeometryReflectances(0.5, 0.5, layer.r, transport, transport, k, layer.white,
                                                   illuminations, viewings),
                 std::out_of_range);
    // The response solves take their channels as given: none beyond the
    // white reference's four.
    const FluxMatrix<double> none(6, 6);
    const FluxMatrix<double> top = BuildBoundaryCouplingFromRows(12, layer.r, none);
    // Illumination 5 lies one past the last channel; the two-layer call below tries viewing 0, one
    // before the first.
    EXPECT_THROW(SolveSlabResponses(0.1, 1.0, 1.0, layer.w, layer.mu, layer.r, layer.p, top, top, layer.white, 5, 1),
                 std::out_of_range);
    EXPECT_THROW(SolveTwoLayerResponses(0.1, 1.0, 0.1, 1.0, 1.0, layer.w, layer.mu, layer.r, layer.p, top,
                                        layer.white, 1, 0),
                 std::out_of_range);
}

} // namespace
