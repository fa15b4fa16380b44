/*
 * Pins down the sign pattern, row weighting and column scaling of the platelet matrices on a
 * coarse grid of six directions. PlateletBins turns bin edges into the cosines, sines and weights
 * that both functions under test take. The raw coupling matrix is examined first, then the
 * normalised list built for several widths, and last the state that a refused type leaves behind.
 * Index 3 + i is the mirror direction of bin i throughout.
 */
#include "multiflux/PlateletPhaseFunction.h"

#include "multiflux/DirectionBins.h"
#include "multiflux/EngineException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace KELMIRO::multiflux {
namespace {

// Three bins per hemisphere, small enough to integrate quickly.
struct PlateletBins
{
    FluxMatrix<double> mu, s, w;
    PlateletBins()
    {
        // Four edges bound three bins per hemisphere, and BinDirectionsWithSines returns both
        // hemispheres, hence six columns in the results.
        FluxMatrix<double> edges(1, 4);
        edges[1] = 25;
        edges[2] = 50;
        edges[3] = 90;
        auto set = BinDirectionsWithSines(edges);
        mu = set[0];
        s = set[1];
        w = set[2];
    }
};

TEST(PlateletPhaseFunctionTest, MatrixHasMirroredBlocksAndNoSelfCoupling)
{
    const PlateletBins bins;
    const auto P = PlateletScatteringMatrix(bins.w, bins.mu, bins.s, 0, 0.2);
    ASSERT_EQ(P.rows(), 6u);
    ASSERT_EQ(P.cols(), 6u);
    for (std::uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(P(i, i), 0.0);
        for (std::uint64_t j = 0; j < 3; ++j) {
            // Compared without a tolerance: the lower rows must be exact negated copies, not a
            // second integration that could differ by rounding.
            EXPECT_EQ(P(3 + i, j), -P(i, j + 3));
            EXPECT_EQ(P(3 + i, 3 + j), -P(i, j));
        }
    }
    // Off the diagonal every pair couples, weighted by the receiving bin.
    EXPECT_GT(P(0, 1), 0.0);
    EXPECT_GT(P(0, 3), 0.0);
    const auto unweighted = [&] {
        FluxMatrix<double> ones(1, 6);
        ones.Fill(1.0);
        return PlateletScatteringMatrix(ones, bins.mu, bins.s, 0, 0.2);
    }();
    // An off-diagonal entry tells the receiving weight from the sending one: P(1, 0) must carry
    // w[1], not w[0]. The tolerance is relative, a few units of double rounding.
    EXPECT_NEAR(P(1, 0), unweighted(1, 0) * bins.w[1], 1e-15 * P(1, 0));

    // Flag 2 integrates equal cosines too, where the slope density is 0 / 0.
    const auto all = PlateletScatteringMatrix(bins.w, bins.mu, bins.s, 2, 0.2);
    EXPECT_TRUE(std::isnan(all(0, 0)));
    // The flag may change only the equal-cosine pairs, so an unequal pair has to come out bit for
    // bit the same.
    EXPECT_EQ(all(0, 1), P(0, 1));
}

TEST(PlateletPhaseFunctionTest, NormalisedColumnsSumToInverseCosine)
{
    const PlateletBins bins;
    FluxMatrix<double> widths(1, 2);
    widths[0] = 0.1;
    widths[1] = 0.25;
    std::vector<FluxMatrix<double>> matrices;
    PhaseFunctionMatrices(matrices, bins.w, bins.mu, bins.s, PlateletPhaseFunction, widths);
    ASSERT_EQ(matrices.size(), 2u);
    for (const auto& m : matrices)
        for (std::uint64_t j = 0; j < 6; ++j) {
            // Absolute values are needed because the mirrored rows are negative; a signed sum
            // would let the two hemispheres cancel.
            double sum = 0;
            for (std::uint64_t i = 0; i < 6; ++i)
                sum += std::fabs(m(i, j));
            EXPECT_NEAR(sum, 1 / std::fabs(bins.mu[j]), 1e-12);
        }
    // Flat platelets mirror bin 3 (the mirror of bin 0) back into bin 0; a
    // wider slope distribution sends more of it into bin 1.
    EXPECT_GT(matrices[0](0, 3), matrices[0](1, 3));
    // Both ratios stay within column 3, so the column's normalising factor cancels and only the
    // shape of the distribution is compared.
    EXPECT_LT(matrices[0](1, 3) / matrices[0](0, 3), matrices[1](1, 3) / matrices[1](0, 3));

    // The vector still holds two matrices from the call above, so this shows that the list is
    // resized to the number of widths, down to zero, and not appended to.
    PhaseFunctionMatrices(matrices, bins.w, bins.mu, bins.s, PlateletPhaseFunction, FluxMatrix<double>(1, 0));
    EXPECT_TRUE(matrices.empty());
}

TEST(PlateletPhaseFunctionTest, UnknownTypeIsRefusedAfterSizingTheList)
{
    const PlateletBins bins;
    FluxMatrix<double> widths(1, 3);
    std::vector<FluxMatrix<double>> matrices;
    try {
        // The width entries are left unset because the refusal must not depend on them; only their
        // count, three, shows in the list afterwards.
        PhaseFunctionMatrices(matrices, bins.w, bins.mu, bins.s, 1, widths);
        FAIL() << "type 1 accepted";
    } catch (const EngineException& e) {
        EXPECT_EQ(e.Code(), 0);
        EXPECT_STREQ(e.what(), "PhasefunctionType unknown");
    }
    ASSERT_EQ(matrices.size(), 3u);
    EXPECT_EQ(matrices[2].rows(), 6u);
}

} // namespace
} // namespace KELMIRO::multiflux
