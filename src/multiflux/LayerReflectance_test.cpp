/*
 * Checks the layer solves against fluxes from referenceFluxes and against properties that follow
 * from the solver's own rules, such as the absorption floor, the eigenvalue clamp and the channel
 * limits. These tests use a FluxTestLayer with 12 streams, 6 per hemisphere, build the boundary
 * operator first and hand it to the solver with the layer's matrices. The last test covers the
 * boundary operator alone, entry by entry.
 */
#include "multiflux/LayerReflectance.h"

#include "multiflux/testing/FluxLayerTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using KELMIRO::multiflux::BuildBoundaryCoupling;
using KELMIRO::multiflux::BuildBoundaryCouplingFromRows;
using KELMIRO::multiflux::FluxMatrix;
using KELMIRO::multiflux::SolveReflectance;
using KELMIRO::multiflux::SolveReflectionTransmission;
using KELMIRO::multiflux::fluxtesting::FluxTestLayer;
using KELMIRO::multiflux::fluxtesting::referenceFluxes;
using KELMIRO::multiflux::fluxtesting::toEigen;

struct LayerCase
{
    double absorption;
    double scattering;
    double albedo;
};

// The cases range from strong absorption with little scattering to weak absorption with much, over
// backing albedos from 0 to 1.
const std::vector<LayerCase> kLayerCases = {
    {0.1, 1.0, 0.0}, {0.5, 3.0, 0.8}, {2.0, 0.5, 0.3}, {0.01, 6.0, 1.0}, {0.3, 40.0, 0.9},
};

// The solver's source in the form the reference takes: all 6 downward streams are zero except the
// chosen one, channel 2 being entry 1, which gets what the interface lets through.
Eigen::VectorXd collimated(const FluxTestLayer& layer, int channel)
{
    Eigen::VectorXd source = Eigen::VectorXd::Zero(6);
    source(channel - 1) = 1.0 - layer.r(0, channel - 1);
    return source;
}

// Columns 6 .. 11 of r belong to the upward streams, the same half that BuildBoundaryCoupling puts
// on its diagonal.
Eigen::VectorXd upwardReflectances(const FluxTestLayer& layer)
{
    Eigen::VectorXd top(6);
    for (int k = 0; k < 6; ++k)
        top(k) = layer.r(0, 6 + k);
    return top;
}

TEST(LayerReflectance, ReflectanceMatchesMatrixExponentialReference)
{
    const FluxTestLayer layer;
    for (const LayerCase& c : kLayerCases) {
        const FluxMatrix<double> k = BuildBoundaryCoupling(12, layer.r, layer.backing(c.albedo));
        // Illumination 2 together with viewing 2 below reaches the branch that adds the surface
        // reflection.
        for (const int illumination : {1, 2}) {
            const auto flux = referenceFluxes({{layer.transport(c.absorption, c.scattering), 1.0}}, upwardReflectances(layer), toEigen(layer.backing(c.albedo)),
                                              collimated(layer, illumination), Eigen::VectorXd::Zero(6));
            // The reference gives fluxes inside the layer, so the interface transmittance and the
            // surface reflection are applied here, as the solver does.
            double total = layer.r(0, 0);
            for (int ch = 0; ch < 4; ++ch)
                total += (1 - layer.r(0, ch)) * flux.upAtTop(ch);
            EXPECT_NEAR(SolveReflectance(c.absorption, c.scattering, layer.mu, layer.r, layer.p, k, layer.white,
                                         illumination, 3, -1.0),
                        total, 1e-10)
                << c.absorption << " " << c.scattering << " " << c.albedo;

            for (const int viewing : {2, 3}) {
                double directional = flux.upAtTop(viewing - 1) * (1 - layer.r(0, viewing - 1));
                if (viewing == illumination)
                    directional += layer.r(0, illumination - 1);
                directional /= layer.white(viewing - 1, illumination - 1);
                EXPECT_NEAR(SolveReflectance(c.absorption, c.scattering, layer.mu, layer.r, layer.p, k, layer.white,
                                             illumination, viewing, 0.0),
                            directional, 1e-9)
                    << "illumination " << illumination << ", viewing " << viewing;
            }
        }
    }
}

TEST(LayerReflectance, ReflectionTransmissionMatchesReferenceAndConservesEnergyWithoutAbsorption)
{
    const FluxTestLayer layer;
    // The bottom interface is entered twice, as the solver's block and as the reference's Eigen
    // matrix, so both see the same reflection.
    FluxMatrix<double> smoothBottom(6, 6);
    Eigen::MatrixXd bottom = Eigen::MatrixXd::Zero(6, 6);
    for (int k = 0; k < 6; ++k)
        bottom(k, k) = smoothBottom(k, k) = layer.r(0, k);
    const FluxMatrix<double> overBlack = BuildBoundaryCoupling(12, layer.r, smoothBottom);

    for (const double scattering : {0.2, 2.0, 8.0, 60.0}) {
        const auto flux = referenceFluxes({{layer.transport(0.05, scattering), 1.0}}, upwardReflectances(layer),
                                          bottom, collimated(layer, 1), Eigen::VectorXd::Zero(6));
        double reflected = layer.r(0, 0);
        double transmitted = 0.0;
        for (int ch = 0; ch < 4; ++ch) {
            reflected += (1 - layer.r(0, ch)) * flux.upAtTop(ch);
            transmitted += (1 - layer.r(0, ch)) * flux.downAtBottom(ch);
        }
        // The same operator serves as k1 and k2, so reflectance and transmittance describe one
        // configuration and may be added for the energy balance below.
        const std::vector<double> rt = SolveReflectionTransmission(0.05, scattering, layer.mu, layer.r, layer.p,
                                                                   overBlack, overBlack, layer.white, 1);
        // Stops here on a wrong size, before rt[0] and rt[1] are read.
        ASSERT_EQ(rt.size(), 2u);
        EXPECT_NEAR(rt[0], reflected, 1e-10) << "scattering " << scattering;
        EXPECT_NEAR(rt[1], transmitted, 1e-10) << "scattering " << scattering;

        // Without absorption (floored at 1e-9) all light leaves the layer;
        // the nearly double zero eigenvalue costs precision, not energy.
        const std::vector<double> clear = SolveReflectionTransmission(0.0, scattering, layer.mu, layer.r, layer.p,
                                                                      overBlack, overBlack, layer.white, 1);
        EXPECT_NEAR(clear[0] + clear[1], 1.0, 1e-6) << "scattering " << scattering;
    }
}

TEST(LayerReflectance, AbsorptionBelowFloorCountsAsFloor)
{
    const FluxTestLayer layer;
    const FluxMatrix<double> k = BuildBoundaryCoupling(12, layer.r, layer.backing(0.5));
    const double floor = SolveReflectance(1e-9, 2.0, layer.mu, layer.r, layer.p, k, layer.white, 1, 3, 0.0);
    // Exact equality holds because the floor replaces the absorption before anything is computed
    // from it.
    for (const double a : {0.0, -3.0, 1e-12})
        EXPECT_EQ(SolveReflectance(a, 2.0, layer.mu, layer.r, layer.p, k, layer.white, 1, 3, 0.0), floor) << a;
    // Absorption above the floor does change the result, so the equalities above are not trivial.
    EXPECT_NE(SolveReflectance(1e-3, 2.0, layer.mu, layer.r, layer.p, k, layer.white, 1, 3, 0.0), floor);
}

TEST(LayerReflectance, ThickLayerStaysFiniteWithClampedModes)
{
    const FluxTestLayer layer;
    const FluxMatrix<double> k = BuildBoundaryCoupling(12, layer.r, layer.backing(0.5));
    // Same absorption-to-scattering ratio: identical modes, every eigenvalue
    // beyond the clamp in both, so the systems coincide.
    const double thick = SolveReflectance(30.0, 3000.0, layer.mu, layer.r, layer.p, k, layer.white, 1, 3, -1.0);
    // Doubling both coefficients doubles every eigenvalue and leaves the eigenvectors as they are;
    // the clamp then removes the doubling.
    const double thicker = SolveReflectance(60.0, 6000.0, layer.mu, layer.r, layer.p, k, layer.white, 1, 3, -1.0);
    EXPECT_TRUE(std::isfinite(thick));
    EXPECT_EQ(thick, thicker);
    // A layer already optically infinite reflects the same.
    const double infinite = SolveReflectance(1.0, 100.0, layer.mu, layer.r, layer.p, k, layer.white, 1, 3, -1.0);
    EXPECT_NEAR(thick, infinite, 1e-6);
}

TEST(LayerReflectance, OffsetSelectsTotalOrDirectionalReflectance)
{
    const FluxTestLayer layer;
    const FluxMatrix<double> k = BuildBoundaryCoupling(12, layer.r, layer.backing(0.4));
    const auto solve = [&](std::uint64_t i, std::uint64_t v, double offset) {
        return SolveReflectance(0.2, 1.5, layer.mu, layer.r, layer.p, k, layer.white, i, v, offset);
    };
    // Exact, because the offset is the last term added.
    EXPECT_EQ(solve(1, 3, 0.25), solve(1, 3, 0.0) + 0.25);
    // Negative offsets all mean total reflectance, whatever the viewing channel.
    EXPECT_EQ(solve(2, 3, -1.0), solve(2, 1, -0.5));
    // Channels beyond rows of W - 1 are lowered to it.
    EXPECT_EQ(solve(20, 3, 0.0), solve(3, 3, 0.0));
    EXPECT_EQ(solve(1, 9, 0.0), solve(1, 3, 0.0));
    // Channel 0 lies below the first channel and is rejected, not raised to 1.
    EXPECT_THROW(solve(0, 3, 0.0), std::out_of_range);
}

TEST(LayerReflectance, BoundaryCouplingPlacesInterfaceAndBackingBlocks)
{
    FluxMatrix<double> row(1, 26);
    // Each column gets its own value, so a misplaced entry shows: column 13, the first upward
    // stream, holds 0.14.
    for (std::uint64_t c = 0; c < 26; ++c)
        row(0, c) = 0.01 * (c + 1);
    FluxMatrix<double> backing(13, 13);
    backing.Fill(0.5);

    const FluxMatrix<double> k = BuildBoundaryCoupling(26, row, backing);
    ASSERT_EQ(k.rows(), 26u);
    ASSERT_EQ(k.cols(), 26u);
    for (std::uint64_t r = 0; r < 26; ++r)
        for (std::uint64_t c = 0; c < 26; ++c) {
            // The upper right holds only a diagonal, so k(0, 13) is 0.14; the lower left holds the
            // whole backing, and the rest stays zero.
            double expected = 0.0;
            if (r < 13 && c >= 13 && c - 13 == r)
                expected = row(0, c);
            else if (r >= 13 && c < 13)
                expected = 0.5;
            EXPECT_EQ(k(r, c), expected) << r << ", " << c;
        }

    // From rows, a row at the bottom is a smooth interface: its downward half.
    FluxMatrix<double> zero(13, 13);
    // A 13-column top is taken as a block, here all zero, so only the bottom's entries may appear:
    // (13, 0) is 0.01 and (25, 12) is 0.13.
    const FluxMatrix<double> fromRows = BuildBoundaryCouplingFromRows(26, zero, row);
    for (std::uint64_t r = 0; r < 26; ++r)
        for (std::uint64_t c = 0; c < 26; ++c)
            EXPECT_EQ(fromRows(r, c), r >= 13 && c == r - 13 ? row(0, c) : 0.0) << r << ", " << c;
}

} // namespace
