/*
 * Checks the boundary and platelet tables against physical relations and fixed table entries. The
 * boundary tests cover a glass-like index, the exchange of the two channels and the two ways an
 * index can be refused; the platelet test covers shapes, selected entries and the normalisation.
 * Values that follow from geometry or optics are compared with a tolerance, while copied constants
 * and repeated computations are compared exactly.
 */
#include "multiflux/FluxTables.h"

#include "multiflux/EngineException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace KELMIRO::multiflux {
namespace {

using MatrixList = std::vector<FluxMatrix<double>>;

FluxMatrix<double> offsetOf(double value)
{
    FluxMatrix<double> offset(1, 1);
    offset[0] = value;
    return offset;
}

// Exact equality is right here because both matrices come from the same computation with the same
// index. A shape mismatch ends the helper before any element is read.
void expectSameMatrix(const FluxMatrix<double>& a, const FluxMatrix<double>& b)
{
    ASSERT_EQ(a.rows(), b.rows());
    ASSERT_EQ(a.cols(), b.cols());
    for (std::uint64_t k = 0; k < a.size(); ++k)
        EXPECT_EQ(a[k], b[k]) << "element " << k;
}

TEST(FluxTablesTest, BoundaryTablesAtGlassIndex)
{
    MatrixList layer, geometry;
    BuildBoundaryTables(1.5, offsetOf(-1), layer, geometry);
    ASSERT_EQ(layer.size(), 4u);
    ASSERT_EQ(geometry.size(), 4u);
    const auto& w = layer[0];
    const auto& mu = layer[1];
    const auto& R = layer[2];
    ASSERT_EQ(w.cols(), 26u);
    ASSERT_EQ(mu.cols(), 26u);
    ASSERT_EQ(R.cols(), 26u);
    EXPECT_EQ(layer[3].rows(), 26u);
    EXPECT_EQ(layer[3].cols(), 26u);

    // The last internal bin spans 82 to 90 degrees, the one before the
    // critical angle to 52 degrees.
    const double toRadians = std::numbers::pi / 180;
    // A bin's cosine is the mean of the cosines of its two edges; the added 0 is the cosine of 90
    // degrees.
    EXPECT_NEAR(mu[12], (std::cos(82 * toRadians) + 0) / 2, 1e-15);
    // 41.8103 degrees is arcsin(1 / 1.5) rounded to four decimals, so the tolerance is wider than
    // on the line above.
    EXPECT_NEAR(mu[8], (std::cos(41.8103 * toRadians) + std::cos(52 * toRadians)) / 2, 1e-6);
    // At normal incidence the reflectance is ((1.5 - 1) / (1.5 + 1))^2 = 0.04. The first bin has
    // some width, so its value is only close to that.
    EXPECT_NEAR(R[0], 0.04, 1e-3);
    // The first eight bins lie below the critical angle and reflect partially. Index 13 + k is the
    // same bin in the other hemisphere and must match exactly.
    for (int k = 0; k < 8; ++k) {
        EXPECT_LT(R[k], 1.0);
        EXPECT_EQ(R[13 + k], R[k]);
    }
    // Beyond the critical angle reflection is total, so the value is exactly 1.
    for (int k = 8; k < 13; ++k) {
        EXPECT_EQ(R[k], 1.0);
        EXPECT_EQ(R[13 + k], 1.0);
    }
    // Solid angles of the two hemispheres add up to 4 pi.
    double total = 0;
    for (std::uint64_t k = 0; k < 26; ++k)
        total += w[k];
    EXPECT_NEAR(total, 4 * std::numbers::pi, 1e-12);

    const auto& white = geometry[0];
    ASSERT_EQ(white.rows(), 8u);
    ASSERT_EQ(white.cols(), 8u);
    double whiteSum = 0;
    // Every row is constant, which makes all columns equal, so adding up column 0 checks the sum
    // of each column.
    for (std::uint64_t i = 0; i < 8; ++i) {
        for (std::uint64_t j = 1; j < 8; ++j)
            EXPECT_EQ(white(i, j), white(i, 0));
        whiteSum += white(i, 0);
    }
    EXPECT_NEAR(whiteSum, 1.0, 1e-12);
    EXPECT_EQ(geometry[1][0], 1.0);
    EXPECT_EQ(geometry[2][0], 4.0);
    EXPECT_EQ(geometry[3][0], -1.0);
}

TEST(FluxTablesTest, TypeOneTablesOnlyExchangeTheChannels)
{
    MatrixList layer, geometry, layer1, geometry1;
    BuildBoundaryTables(1.4, offsetOf(0.25), layer, geometry);
    BuildBoundaryTablesType1(1.4, offsetOf(0.25), layer1, geometry1);
    ASSERT_EQ(layer1.size(), 4u);
    // The four layer matrices do not depend on the channels, so they must be identical to the last
    // bit.
    for (int k = 0; k < 4; ++k)
        expectSameMatrix(layer1[k], layer[k]);
    expectSameMatrix(geometry1[0], geometry[0]);
    EXPECT_EQ(geometry1[1][0], 4.0);
    EXPECT_EQ(geometry1[2][0], 1.0);
    EXPECT_EQ(geometry1[3][0], 0.25);
}

TEST(FluxTablesTest, BoundaryTablesRefuseAnIndexThatRefractsNothing)
{
    // One list starts with a matrix and the other empty, so both clearing and partial filling of
    // the caller's lists would be noticed.
    MatrixList layer{FluxMatrix<double>(1, 1)}, geometry;
    // NaN passes through ordinary comparisons as false, so it is tested next to 1, where no
    // bending occurs.
    for (double n : {1.0, std::numeric_limits<double>::quiet_NaN()}) {
        try {
            BuildBoundaryTables(n, offsetOf(0), layer, geometry);
            ADD_FAILURE() << "index " << n << " accepted";
        } catch (const EngineException& e) {
            EXPECT_EQ(e.Code(), 2);
            EXPECT_STREQ(e.what(), "Number of internal angles must be equal %1 - BuildBoundaryTables");
            ASSERT_EQ(e.Arguments().size(), 1u);
            EXPECT_EQ(e.Arguments()[0], "14");
        }
        // The caller's lists are left as they were.
        EXPECT_EQ(layer.size(), 1u);
        EXPECT_TRUE(geometry.empty());
    }
}

TEST(FluxTablesTest, BoundaryTablesRefuseAnIndexWhoseCriticalAngleIsBeyondTheFixedEdge)
{
    // 1.269 sits just on the refused side: arcsin(1 / 1.269) is about 52.001 degrees, slightly
    // past the fixed edge at 52.
    for (double n : {1.05, 1.1, 1.2, 1.25, 1.269}) {
        MatrixList layer, geometry;
        try {
            BuildBoundaryTablesType1(n, offsetOf(0), layer, geometry);
            ADD_FAILURE() << "index " << n << " accepted";
        } catch (const EngineException& e) {
            EXPECT_EQ(e.Code(), 2);
            EXPECT_STREQ(e.what(),
                         "Refractive index %1 is too low: the flux tables need an index above 1.269 - BuildBoundaryTables");
            ASSERT_EQ(e.Arguments().size(), 1u);
            // The index travels as text, and parsing it must give back the same double.
            EXPECT_EQ(std::stod(e.Arguments()[0]), n);
        }
        EXPECT_TRUE(layer.empty());
    }
    MatrixList layer, geometry;
    // The nearest accepted neighbour: arcsin(1 / 1.27) is about 51.94 degrees, which leaves a
    // narrow but positive bin up to 52.
    BuildBoundaryTables(1.27, offsetOf(0), layer, geometry);
    ASSERT_EQ(layer.size(), 4u);
}

TEST(FluxTablesTest, PlateletTables)
{
    MatrixList layer, geometry, platelet, auxiliary;
    BuildPlateletTables(layer, geometry, platelet, auxiliary, 1.5);
    ASSERT_EQ(layer.size(), 5u);
    ASSERT_EQ(geometry.size(), 9u);
    ASSERT_EQ(platelet.size(), 41u);
    ASSERT_EQ(auxiliary.size(), 6u);

    // 15 refracted bins and five more to 90 degrees: 40 streams.
    const auto& internal = auxiliary[1];
    // Sixteen refracted edges, 0 to the critical angle, plus 50, 60, 70, 80 and 90.
    ASSERT_EQ(internal.cols(), 21u);
    EXPECT_NEAR(internal[15], 41.8103, 5e-5);
    EXPECT_EQ(internal[16], 50.0);
    EXPECT_EQ(internal[20], 90.0);
    for (const auto& m : layer)
        EXPECT_EQ(m.cols(), 40u);
    EXPECT_EQ(layer[4].rows(), 40u);
    // With 20 bins per hemisphere, index 34 = 20 + 14 is the counterpart of bin 14, the last one
    // below the critical angle. Bin 15 is the first with total reflection.
    EXPECT_EQ(layer[3][14], layer[3][34]);
    EXPECT_LT(layer[3][14], 1.0);
    EXPECT_EQ(layer[3][15], 1.0);

    EXPECT_EQ(geometry[0].rows(), 15u);
    EXPECT_EQ(geometry[1].cols(), 19u);
    EXPECT_EQ(geometry[3][0], 3.0);
    EXPECT_EQ(geometry[3][18], 8.0);
    EXPECT_EQ(geometry[4][1], 10.0);
    EXPECT_EQ(geometry[5][18], 19.0);
    EXPECT_EQ(geometry[6][3], 13.0);
    EXPECT_EQ(geometry[7][0], 0.0);
    EXPECT_EQ(geometry[8][18], 1.0);

    const auto& widths = auxiliary[2];
    ASSERT_EQ(widths.cols(), 41u);
    EXPECT_EQ(widths[0], 0.05);
    // The widths are built by repeated addition, so the last one may miss 0.25 by rounding.
    EXPECT_NEAR(widths[40], 0.25, 1e-12);
    EXPECT_EQ(auxiliary[0].cols(), 16u);
    // Cosines, sines and weights of the 15 external bins, each over both hemispheres.
    for (int k = 3; k < 6; ++k)
        EXPECT_EQ(auxiliary[k].cols(), 30u);

    const auto& mu = layer[1];
    // In a normalised matrix the absolute values of column j add up to 1 / |mu[j]|. Matrix 20
    // belongs to the width 0.05 + 20 * 0.005 = 0.15. The sampled columns are the first direction,
    // one beyond the critical angle and the last direction of the other hemisphere.
    for (std::uint64_t j : {0u, 17u, 39u}) {
        double sum = 0;
        for (std::uint64_t i = 0; i < 40; ++i)
            sum += std::fabs(platelet[20](i, j));
        EXPECT_NEAR(sum, 1 / std::fabs(mu[j]), 1e-9);
    }
}

} // namespace
} // namespace KELMIRO::multiflux
