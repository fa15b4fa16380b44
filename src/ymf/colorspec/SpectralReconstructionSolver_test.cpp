/*
 * Checks the solver from the inside out: the pseudo-inverse and its condition number, the
 * reconstruction with its retry and argument checks, then the example spectra it draws on. Most
 * expectations are algebraic identities or are rebuilt from the solver's own building blocks, so
 * few numbers are written out. The tests share a constant wavelength grid and a set of synthetic
 * responses, and do not depend on each other's order.
 */
#include "ymf/colorspec/SpectralReconstructionSolver.h"

#include "vk/color/CIETables.h"
#include "vk/color/Resampling.h"

#include <Eigen/SVD>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

using namespace ymf::resource;

// 31 wavelengths, which is the column count the spectra in most tests must have.
const Eigen::VectorXf wavelengths = vk::getRegularWavelengths(400.0f, 700.0f, 10.0f);

// Three smooth, overlapping channel responses on `wavelengths`.
Eigen::MatrixXd threeResponses()
{
    // Gaussians with peaks 60 and 90 nm apart and a width parameter of 40 nm: they overlap, yet
    // stay independent enough for R to have full rank, which the identity checks below need.
    Eigen::MatrixXd r(3, wavelengths.size());
    const double centres[3] = {600.0, 540.0, 450.0};
    for (int k = 0; k < 3; ++k)
        for (Eigen::Index i = 0; i < wavelengths.size(); ++i)
            r(k, i) = std::exp(-std::pow((wavelengths[i] - centres[k]) / 40.0, 2.0));
    return r;
}

TEST(PseudoInverse, InvertsTheSingularValuesAboveTheThreshold)
{
    Eigen::MatrixXd a(2, 3);
    a << 1, 2, 3, 4, 5, 6;
    const ConditionedMatrix full = pseudoInverse(a, 1e-9);
    EXPECT_EQ(full.matrix.rows(), 3);
    // A A⁺ A = A is a defining property of the Moore-Penrose inverse and holds for non-square
    // matrices, where A⁺ A need not be the identity.
    EXPECT_TRUE((a * full.matrix * a).isApprox(a, 1e-12));
    const Eigen::VectorXd sigma = a.jacobiSvd().singularValues();
    EXPECT_NEAR(full.conditionNumber, sigma[0] / sigma[1], 1e-9);

    struct Case { Eigen::MatrixXd matrix; bool infinite; const char* why; };
    // The three ways to get a condition number that is not finite: 2 / 0 is +∞, 0 / 0 is NaN, and
    // the empty matrix returns NaN before any decomposition.
    const Case cases[] = {
        {Eigen::Vector2d(2.0, 0.0).asDiagonal().toDenseMatrix(), true, "zero singular value"},
        {Eigen::MatrixXd::Zero(2, 2), false, "zero matrix"},
        {Eigen::MatrixXd(0, 0), false, "empty matrix"},
    };
    for (const auto& c : cases) {
        const ConditionedMatrix result = pseudoInverse(c.matrix, 1e-9);
        EXPECT_EQ(result.matrix.rows(), c.matrix.cols()) << c.why;
        EXPECT_TRUE(result.matrix.allFinite()) << c.why;
        if (c.infinite)
            EXPECT_TRUE(std::isinf(result.conditionNumber)) << c.why;
        else
            EXPECT_TRUE(std::isnan(result.conditionNumber)) << c.why;
    }
    EXPECT_DOUBLE_EQ(pseudoInverse(cases[0].matrix, 1e-9).matrix(0, 0), 0.5);
}

TEST(SpectralReconstruction, WithoutExamplesAndModeZeroIsTheMinimumNormInverse)
{
    const Eigen::MatrixXd r = threeResponses();
    const Eigen::MatrixXd t = normalizedCIEXYZ1931(wavelengths);
    const Eigen::MatrixXd expected = (t * pseudoInverse(r, 1e-9).matrix).transpose();
    EXPECT_TRUE(solveSpectralReconstruction(wavelengths, r, Eigen::MatrixXd(), t, 0).isApprox(expected, 1e-12));
}

// Feeding each basis spectrum back through R has to return a 1 in its own channel and 0 in the
// others, whichever examples shaped it.
TEST(SpectralReconstruction, BasisSpectraReproduceTheirChannelsUnderEveryMode)
{
    const Eigen::MatrixXd r = threeResponses();
    for (int mode = 0; mode <= 5; ++mode) {
        const Eigen::MatrixXd s = spectralReconstructionMatrix(wavelengths, r, Eigen::MatrixXd(), mode);
        ASSERT_EQ(s.rows(), 3) << mode;
        ASSERT_EQ(s.cols(), wavelengths.size()) << mode;
        EXPECT_TRUE((r * s.transpose()).isApprox(Eigen::Matrix3d::Identity(), 1e-8)) << "mode " << mode << "\n"
                                                                                      << r * s.transpose();
    }
}

TEST(SpectralReconstruction, IllConditionedSolutionsAreRetriedOnceUnlessModeZero)
{
    const Eigen::MatrixXd r = threeResponses();
    // A single example leaves R K Rᵀ of rank 1.
    const Eigen::MatrixXd q = Eigen::MatrixXd::Ones(1, wavelengths.size());
    const Eigen::MatrixXd identity = Eigen::MatrixXd::Identity(wavelengths.size(), wavelengths.size());
    // Written as a negated comparison so that NaN would pass as well as a huge value or +∞, like
    // the test in the solver.
    ASSERT_FALSE(reconstructionMatrix(r, q, 1e-9).conditionNumber <= 1e6);

    const Eigen::MatrixXd once = reconstructionMatrix(r, q, 1e-9).matrix.transpose();
    // In mode 0 the badly conditioned first solution comes back unchanged.
    EXPECT_TRUE(solveSpectralReconstruction(wavelengths, r, q, identity, 0).isApprox(once, 1e-12));

    const Eigen::MatrixXd withIlluminants = appendScaledSpectra(q, threeIlluminantSpectra(wavelengths), 0.25);
    const Eigen::MatrixXd twice = reconstructionMatrix(r, withIlluminants, 1e-9).matrix.transpose();
    EXPECT_TRUE(solveSpectralReconstruction(wavelengths, r, q, identity, 2).isApprox(twice, 1e-12));

    // The second solve is kept even when it is no better.
    const Eigen::MatrixXd zeros = Eigen::MatrixXd::Zero(3, wavelengths.size());
    // Zero responses make R K Rᵀ zero both times, so the condition number is NaN, the retry runs,
    // and the result is B = 0 rather than an exception.
    const Eigen::MatrixXd kept = solveSpectralReconstruction(wavelengths, zeros, q, identity, 2);
    EXPECT_TRUE(kept.isZero()) << kept;
}

TEST(SpectralReconstruction, RefusesUnknownModesAndMismatchedSpectra)
{
    const Eigen::MatrixXd r = threeResponses();
    for (const int mode : {-1, 6})
        EXPECT_THROW(spectralReconstructionMatrix(wavelengths, r, Eigen::MatrixXd(), mode), std::invalid_argument);
    // 5 columns against 31 wavelengths.
    EXPECT_THROW(spectralReconstructionMatrix(wavelengths, r.leftCols(5), Eigen::MatrixXd(), 1), std::invalid_argument);
    // The examples are the mismatched part here, and the call has to throw although it resamples
    // its input to a common grid.
    EXPECT_THROW(reconstructedXYZMatrix(wavelengths, r, Eigen::MatrixXd::Ones(2, 5), 1), std::invalid_argument);
    // Called directly, exampleSpectra answers an unknown mode with an empty matrix; the throwing
    // is done by the solving functions.
    EXPECT_EQ(exampleSpectra(wavelengths, 6).size(), 0);
    EXPECT_EQ(exampleSpectra(wavelengths, 0).size(), 0);
}

TEST(SpectralReconstruction, XYZOfTheBasisOfTheObserverItselfIsTheIdentity)
{
    const Eigen::VectorXf grid = vk::getRegularWavelengths(380.0f, 730.0f, 2.0f);
    // Responses and target are both the normalised observer, so T B becomes R B, the identity. The
    // tolerance is wider than elsewhere because the spectra pass through float on the way.
    const Eigen::MatrixXd xyz = reconstructedXYZMatrix(grid, normalizedCIEXYZ1931(grid), Eigen::MatrixXd(), 1);
    EXPECT_TRUE(xyz.isApprox(Eigen::Matrix3d::Identity(), 1e-6)) << xyz;
}

TEST(ExampleSpectra, ScaledAppendingAndProducts)
{
    Eigen::MatrixXd a(2, 2);
    a << 1, 2, 3, 4;
    const Eigen::MatrixXd e = Eigen::MatrixXd::Ones(4, 2);
    const Eigen::MatrixXd appended = appendScaledSpectra(a, e, 0.25);
    ASSERT_EQ(appended.rows(), 6);
    EXPECT_EQ(appended.topRows(2), a);
    // 2.5 · 0.25 / 1 · 2 / 4, from the mean of a, the weight, the mean of e and the row counts.
    EXPECT_DOUBLE_EQ(appended(2, 0), 0.3125);
    EXPECT_DOUBLE_EQ(appended.bottomRows(4).sum(), 2.5);

    const Eigen::MatrixXd patches = tessaronSpectra(wavelengths);
    const Eigen::MatrixXd lights = threeIlluminantSpectra(wavelengths);
    const Eigen::MatrixXd lit = exampleSpectra(wavelengths, 4);
    ASSERT_EQ(lit.rows(), 15 * 3);
    // Row 4 is patch 1 under light 1, as 1 · 3 + 1 = 4: lights vary fastest.
    EXPECT_EQ(lit.row(4), patches.row(1).cwiseProduct(lights.row(1)));
    EXPECT_EQ(exampleSpectra(wavelengths, 5).rows(), 15 * 5);
    EXPECT_EQ(exampleSpectra(wavelengths, 1), patches);
    EXPECT_EQ(exampleSpectra(wavelengths, 3).topRows(3), lights);
    // D65, D50, A in this order: A is the reddest.
    EXPECT_GT(lights(2, lights.cols() - 1) / lights(2, 0), lights(0, lights.cols() - 1) / lights(0, 0));
}

TEST(ExampleSpectra, NormalisedObserverHasUnitLuminanceForConstantOne)
{
    // A range and step unlike the solver's own grid, since the sum is taken over whatever
    // wavelengths are passed.
    const Eigen::VectorXf w = vk::getRegularWavelengths(380.0f, 780.0f, 5.0f);
    const Eigen::MatrixXd cmf = normalizedCIEXYZ1931(w);
    ASSERT_EQ(cmf.rows(), 3);
    EXPECT_NEAR(cmf.row(1).sum(), 1.0, 1e-12);
}

} // namespace
