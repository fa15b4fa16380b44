/*
 * Checks the direction bins and the boundary matrices built from them against values worked out by
 * hand. Each test turns a row of polar-angle edges in degrees into bin cosines mu and solid angles
 * w, then passes these to the reflectance, scattering or backing functions. N edges give N - 1
 * bins per hemisphere, stored as the positive cosines followed by their negatives, so entry k and
 * entry k + N - 1 are mirror images.
 */
#include "multiflux/DirectionBins.h"

#include "multiflux/EngineException.h"
#include "multiflux/FluxIntegration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace KELMIRO::multiflux {
namespace {

constexpr double BinPi = std::numbers::pi;

FluxMatrix<double> binRow(const std::vector<double>& values)
{
    FluxMatrix<double> row(1, values.size());
    for (std::size_t k = 0; k < values.size(); ++k)
        row[k] = values[k];
    return row;
}

// The shape checks are fatal because the loop below would otherwise index past the end of a
// shorter row. A tolerance of 0 demands exact equality.
void expectBinRow(const FluxMatrix<double>& actual, const std::vector<double>& expected, double tolerance = 1e-12)
{
    ASSERT_EQ(actual.rows(), 1u);
    ASSERT_EQ(actual.cols(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(actual[k], expected[k], tolerance) << "entry " << k;
}

TEST(DirectionBinsTest, DirectionSetsOfSimpleEdges)
{
    // A bin's cosine is the mean of its edge cosines and its weight is 2 pi times their
    // difference: for 0 to 90 degrees, (1 + 0) / 2 = 0.5 and 2 pi. The middle row is the sine,
    // sqrt(1 - 0.25).
    const auto one = BinDirectionsWithSines(binRow({0, 90}));
    ASSERT_EQ(one.size(), 3u);
    expectBinRow(one[0], {0.5, -0.5});
    expectBinRow(one[1], {std::sqrt(0.75), std::sqrt(0.75)});
    expectBinRow(one[2], {2 * BinPi, 2 * BinPi});

    const auto two = BinDirections(binRow({0, 60, 90}));
    ASSERT_EQ(two.size(), 2u);
    expectBinRow(two[0], {0.75, 0.25, -0.75, -0.25});
    expectBinRow(two[1], {BinPi, BinPi, BinPi, BinPi});
}

TEST(DirectionBinsTest, InterfaceReflectanceAveragesBelowCriticalAngle)
{
    // The critical angle for index 1.5 is asin(1 / 1.5), about 41.81 degrees, so an edge lies
    // there and no bin mixes partial with total reflection.
    const auto edges = binRow({0, 20, 41.81, 60, 90});
    const auto set = BinDirections(edges);
    const auto& mu = set[0];
    const auto& w = set[1];

    expectBinRow(SmoothInterfaceReflectance(1.0, edges, w, mu, 3), std::vector<double>(8, 0.0), 0);

    const auto R = SmoothInterfaceReflectance(1.5, edges, w, mu, 3);
    ASSERT_EQ(R.cols(), 8u);
    // Near normal incidence Fresnel gives ((1.5 - 1) / (1.5 + 1))^2 = 0.04.
    EXPECT_NEAR(R[0], 0.04, 2e-3);
    // The mean over the bin: the Fresnel integral over the projected solid angle.
    const IntegrandParameters glassToAir{1.5, 1.0};
    const double bin1 = 2 * BinPi
        * NumericalIntegration(20 * BinPi / 180, 41.81 * BinPi / 180, 50, glassToAir, FresnelIntegrand)
        / std::fabs(w[1] * mu[1]);
    EXPECT_NEAR(R[1], bin1, 1e-15);
    EXPECT_GT(R[1], R[0]);
    EXPECT_EQ(R[2], 1.0);
    EXPECT_EQ(R[3], 1.0);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(R[4 + k], R[k]);
}

TEST(DirectionBinsTest, InterfaceReflectanceRefusesMoreBinsThanGiven)
{
    const auto edges = binRow({0, 20, 41.81, 60, 90});
    const auto set = BinDirections(edges);
    // Four bins come from five edges, so a count of 6 exceeds both. Below, three edges cannot
    // serve a count of 4, although w and mu still hold four bins per hemisphere.
    EXPECT_THROW(SmoothInterfaceReflectance(1.5, edges, set[1], set[0], 6), EngineException);
    const auto fewerEdges = binRow({0, 20, 41.81});
    EXPECT_THROW(SmoothInterfaceReflectance(1.5, fewerEdges, set[1], set[0], 4), EngineException);
}

TEST(DirectionBinsTest, IsotropicScatteringHasTwoHemisphereBlockForm)
{
    const auto set = BinDirections(binRow({0, 30, 60, 90}));
    const auto& mu = set[0];
    const auto& w = set[1];
    const auto P = IsotropicScatteringMatrix(w, mu, 0.0);
    ASSERT_EQ(P.rows(), 6u);
    ASSERT_EQ(P.cols(), 6u);
    for (std::uint64_t l = 0; l < 6; ++l) {
        double columnSum = 0;
        for (std::uint64_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(P(k, l), w[k] / (4 * BinPi * std::fabs(mu[l])), 1e-15);
            EXPECT_EQ(P(3 + k, l), -P(k, l));
        }
        for (std::uint64_t k = 0; k < 6; ++k)
            columnSum += std::fabs(P(k, l));
        // The weights of both hemispheres add up to 4 pi, which cancels the denominator and leaves
        // 1 / |mu|.
        EXPECT_NEAR(columnSum, 1 / std::fabs(mu[l]), 1e-12);
    }
    const auto anisotropic = IsotropicScatteringMatrix(w, mu, 0.5);
    // Bin 4 mirrors bin 1, so the cosine product is negative: with mu about 0.683 the factor is 1
    // - 0.5 * 0.466, about 0.767.
    EXPECT_NEAR(anisotropic(1, 4), w[1] * (1 + 0.5 * mu[1] * mu[4]) / (4 * BinPi * std::fabs(mu[4])), 1e-15);
}

TEST(DirectionBinsTest, BackingMatrices)
{
    const auto set = BinDirections(binRow({0, 5, 23.4895, 40, 50, 67.9406, 81.847, 86.4718, 90}));
    const auto& mu = set[0];
    const auto& w = set[1];

    const auto diffuse = BackingMatrix(1.0, 0.0, w, mu);
    ASSERT_EQ(diffuse.rows(), 8u);
    double total = 0;
    for (std::uint64_t i = 0; i < 8; ++i) {
        for (std::uint64_t j = 0; j < 8; ++j)
            EXPECT_EQ(diffuse(i, j), std::fabs(mu[i] * w[i]) / BinPi);
        // One column is enough, since the entries checked above do not depend on j. The terms |mu
        // w| / pi are differences of squared edge cosines and telescope to 1.
        total += diffuse(i, 0);
    }
    EXPECT_NEAR(total, 1.0, 1e-12);

    const auto mirror = BackingMatrix(0.7, 1.0, w, mu);
    for (std::uint64_t i = 0; i < 8; ++i)
        for (std::uint64_t j = 0; j < 8; ++j)
            EXPECT_EQ(mirror(i, j), i == j ? 0.7 : 0.0);
}

TEST(DirectionBinsTest, CoveredBackingMatrix)
{
    const auto edges = binRow({0, 20, 41.81, 60, 90});
    const auto set = BinDirections(edges);
    const auto& mu = set[0];
    const auto& w = set[1];
    const auto R = SmoothInterfaceReflectance(1.5, edges, w, mu, 3);

    const auto black = CoveredBackingMatrix(0.0, 0.0, w, mu, R);
    for (std::uint64_t i = 0; i < 4; ++i)
        for (std::uint64_t j = 0; j < 4; ++j)
            EXPECT_EQ(black(i, j), i == j ? R[i] : 0.0);

    // Diffuse white backing: S covers the two bins below the critical angle.
    const double g = 0.8;
    const auto white = CoveredBackingMatrix(g, 0.0, w, mu, R);
    std::vector<double> q(4), u(4);
    for (int k = 0; k < 4; ++k)
        q[k] = std::fabs(w[k] * mu[k]) / BinPi;
    // S equals sin^2 of the critical angle, about 0.444.
    const double S = q[0] + q[1];
    double v = 1;
    for (int k = 0; k < 4; ++k) {
        u[k] = (1 - R[k]) * q[k] / S;
        v -= u[k];
    }
    // Light diffused by the backing leaves through bin k with share u[k], and v is the share
    // thrown back. Summing the repeated bounces gives the factor 1 / (1 - g v).
    const double A = 1 - g * v;
    EXPECT_NEAR(white(1, 0), g * u[1] * (1 - R[0]) / A, 1e-15);
    EXPECT_NEAR(white(0, 0), g * u[0] * (1 - R[0]) / A + R[0], 1e-15);
    EXPECT_EQ(white(3, 2), 0.0); // nothing leaves or enters beyond the critical angle
    EXPECT_EQ(white(2, 2), 1.0);

    // With every bin below 1, S is the sum of all q.
    auto partial = R;
    for (std::uint64_t k = 0; k < 8; ++k)
        partial[k] = 0.5;
    const auto allBins = CoveredBackingMatrix(1.0, 0.0, w, mu, partial);
    const double sAll = q[0] + q[1] + q[2] + q[3];
    // v = 1 - sum(0.5 q / S) = 0.5, A = 0.5
    EXPECT_NEAR(allBins(2, 1), 0.5 * q[2] / sAll * 0.5 / 0.5, 1e-15);

    // A specular backing behind the interface keeps the bin.
    const auto specular = CoveredBackingMatrix(0.6, 1.0, w, mu, R);
    // Light crosses the interface twice, with bounces between: for R[0] near 0.04 this is about
    // 0.04 + 0.553 / 0.976 = 0.607.
    EXPECT_NEAR(specular(0, 0), R[0] + 0.6 * (1 - R[0]) * (1 - R[0]) / (1 - 0.6 * R[0]), 1e-15);
    EXPECT_EQ(specular(1, 0), 0.0);
}

} // namespace
} // namespace KELMIRO::multiflux
