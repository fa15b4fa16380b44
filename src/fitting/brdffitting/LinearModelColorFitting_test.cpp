/*
 * Checks the colour solver, the consensus fit and the fitting step against spectra chosen in
 * advance. The free-function tests build rows by mixing two known spectra, with or without spoiled
 * rows, and expect the same two spectra back. The fixture further down does the same through whole
 * BRDF samples: it synthesises records from a known BRDF, hands the step the true lobe, Fresnel
 * value and integrals, and compares the colours written back. The remaining tests cover the
 * limits: a single channel, rows that no pair of spectra explains, and too few usable records.
 */
#include "fitting/brdffitting/LinearModelColorFitting.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "brdf/BrdfModelInfo.h"
#include "fitting/testing/FittingTesting.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

// Rows mixing two known spectra at spread diffuse fractions; every
// `outlierEvery`-th row (0: none) has one channel raised by 0.4.
struct MixedRows
{
    // The rows keep raw pointers into `spectra`, which is therefore given its full size here and
    // must not be resized afterwards. A copied object would still have rows pointing into the
    // source's buffer.
    MixedRows(std::vector<float> diffuse, std::vector<float> specular, int count, int outlierEvery)
        : channels(diffuse.size()), spectra(count * diffuse.size())
    {
        for (int r = 0; r < count; ++r) {
            // Since 7 shares no factor with the counts used here (12 and 40), `(r * 7) % count`
            // takes each value once. The fractions then cover 0.05 up to just below 0.95 in
            // shuffled order.
            const float f = 0.05f + 0.9f * static_cast<float>((r * 7) % count) / static_cast<float>(count);
            float* s = &spectra[r * channels];
            // With `outlierEvery` = 10 and 40 rows, rows 1, 11, 21 and 31 are spoiled, in channels
            // 1, 3, 1 and 3 of four.
            const bool outlier = outlierEvery > 0 && r % outlierEvery == 1;
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c) {
                s[c] = f * diffuse[c] + (1.0f - f) * specular[c] +
                       (outlier && c == static_cast<std::size_t>(r) % channels ? 0.4f : 0.0f);
                sum += s[c];
            }
            // Rows must sum to 1. Inputs that each sum to 1 leave a clean mixture unchanged here,
            // while a spoiled row is divided by 1.4, so all its channels move away from the
            // mixture.
            for (std::size_t c = 0; c < channels; ++c)
                s[c] /= sum;
            // The weights cycle through 0.5, 1.5 and 2.5, so the solver is run with unequal
            // weights; exact mixtures must give the same spectra regardless.
            rows.push_back({f, 1.0f - f, s, 0.5f + static_cast<float>(r % 3)});
        }
    }

    std::size_t channels;
    std::vector<float> spectra;
    std::vector<LinearColorModelRow> rows;
};

TEST(LinearModelColorFittingTest, SubsetSizeIsTwoThirdsButAtLeastTwo)
{
    const double fraction = static_cast<double>(0.666f);
    EXPECT_EQ(fraction, 0.6660000085830688);
    // 4 × 0.666 = 2.664 floors to 2, 5 × 0.666 = 3.33 to 3, and 6 × 0.666 = 3.996 still to 3. For
    // 3 rows the floor is 1, and the minimum lifts it to 2.
    const std::array<std::pair<std::uint64_t, std::uint64_t>, 5> cases = {
        {{3, 2}, {4, 2}, {5, 3}, {6, 3}, {100, 66}}};
    for (const auto& [rows, k] : cases)
        EXPECT_EQ(colorModelSubsetSize(rows, fraction), k) << rows << " rows";
}

TEST(LinearModelColorFittingTest, SolvesBothSpectraOfCleanRows)
{
    const std::vector<float> d = {0.2f, 0.3f, 0.5f};
    const std::vector<float> s = {0.4f, 0.35f, 0.25f};
    MixedRows data(d, s, 12, 0);
    ColorModelSolution solution;
    // Exact mixtures leave only rounding error, so the returned mean residual must be close to
    // zero as well as the spectra being right.
    EXPECT_LT(solveLinearColorModel(data.rows, 3, solution), 1e-5f);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(solution.diffuse[c], d[c], 1e-4f);
        EXPECT_NEAR(solution.specular[c], s[c], 1e-4f);
    }
}

TEST(LinearModelColorFittingTest, ConsensusRecoversBothSpectraWithoutTheOutlyingRows)
{
    const std::vector<float> d = {0.1f, 0.15f, 0.3f, 0.45f};
    const std::vector<float> s = {0.3f, 0.25f, 0.25f, 0.2f};
    // Four of the 40 rows are spoiled. Row 1, for example, ends up about 0.25 from its true
    // mixture, well beyond the inlier threshold of 0.1, so a correct consensus set leaves it out.
    MixedRows data(d, s, 40, 10);
    // The outputs start at -1, a value no spectrum here contains, so an output left unwritten
    // would fail the comparison.
    std::vector<float> diffuse(4, -1.0f), specular(4, -1.0f);
    fitColorModelRansac(data.rows, 4, {}, diffuse.data(), specular.data());
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(diffuse[c], d[c], 1e-4f);
        EXPECT_NEAR(specular[c], s[c], 1e-4f);
    }
    // The second run must match bit for bit, hence the exact comparison of vectors instead of a
    // tolerance.
    std::vector<float> again(4), againSpecular(4);
    fitColorModelRansac(data.rows, 4, {}, again.data(), againSpecular.data());
    EXPECT_EQ(again, diffuse) << "the seed comes from the data";
}

TEST(LinearModelColorFittingTest, OneChannelGivesUnitSpectra)
{
    const float one = 1.0f;
    // Three rows is the fewest the consensus fit accepts. With one channel every normalised
    // spectrum is 1, so both solved spectra must be 1 whatever the fractions and weights.
    std::vector<LinearColorModelRow> rows = {{0.3f, 0.7f, &one, 1.0f}, {0.6f, 0.4f, &one, 1.0f},
                                             {0.9f, 0.1f, &one, 2.0f}};
    float d = 0.0f, s = 0.0f;
    fitColorModelRansac(rows, 1, {}, &d, &s);
    EXPECT_FLOAT_EQ(d, 1.0f);
    EXPECT_FLOAT_EQ(s, 1.0f);
}

TEST(LinearModelColorFittingTest, RowsThatNoTwoSpectraExplainAreRefused)
{
    // Pure diffuse rows of three different primaries: no subset solution
    // leaves enough inliers.
    const std::array<std::array<float, 3>, 3> primaries = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    std::vector<LinearColorModelRow> rows;
    // Each primary occurs three times and a subset holds floor(9 × 0.666) = 5 rows, so every
    // subset mixes at least two primaries. With three of one and two of another the mean is (0.6,
    // 0.4, 0), already 0.57 from the nearer primary against a threshold of 0.1.
    for (int r = 0; r < 9; ++r)
        rows.push_back({1.0f, 0.0f, primaries[r % 3].data(), 1.0f});
    // The sevens are markers that show whether a failed fit wrote to its outputs.
    std::vector<float> d = {7, 7, 7}, s = {7, 7, 7};
    EXPECT_THROW(
        try { fitColorModelRansac(rows, 3, {}, d.data(), s.data()); } catch (const std::runtime_error& e) {
            // The message is checked inside the handler and the exception rethrown, so that the
            // surrounding macro can still check its type.
            EXPECT_STREQ(e.what(), "Could not find any valid color solution");
            throw;
        },
        std::runtime_error);
    EXPECT_EQ(d, (std::vector<float>{7, 7, 7}));
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting

namespace KELMIRO::fitting::brdffitting {
namespace {

class LinearModelColorFittingStepTest : public ::testing::Test
{
protected:
    LinearModelColorFittingStepTest()
    {
        // Equal sums, so that the mixing fractions of the terms are those of
        // the normalised spectra.
        truth.lobe = {0.25f};
        truth.fresnel = {0.05f};
        truth.diffuse = {0.2f, 0.4f, 0.1f};
        truth.specular = {0.3f, 0.25f, 0.15f};
        // With channel weights of 1/3 a colour summing to 0.7 has the weighted sum 0.7 / 3. Using
        // that as the integral makes the final scaling restore the true colour.
        truth.diffuseIntegral = 0.7f / 3.0f;
        truth.specularIntegral = 0.7f / 3.0f;
        // The colour step works on known geometry, so the true lobe and Fresnel values are put in
        // place before it runs.
        arrays.lobe[0] = truth.lobe[0];
        arrays.fresnel[0] = truth.fresnel[0];
        arrays.data.diffuseIntegral = truth.diffuseIntegral;
        arrays.data.specularIntegral = truth.specularIntegral;
    }

    // `model` has to stay declared before `arrays`, whose initialiser dereferences it.
    std::unique_ptr<brdf::LambertBasedBrdfModel<float>> model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    testing::SyntheticBrdf truth;
    testing::FitArrays arrays{3, *model};
};

TEST_F(LinearModelColorFittingStepTest, RecoversBothColoursScaledToTheIntegrals)
{
    BrdfInputTuples<float> samples(1e30f);
    samples.setTuples(testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(40)));
    LinearModelColorFittingStep<float> step(model.get(), Eigen::MatrixXd::Constant(1, 3, 1.0 / 3.0));
    step.exec(samples, arrays.data);
    // The solved diffuse spectrum is the true colour divided by 0.7; scaling it to 0.7 / 3
    // multiplies by 0.7 again, for example 0.2857 back to 0.2.
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(arrays.diffuse[c], truth.diffuse[c], 1e-4f) << c;
        EXPECT_NEAR(arrays.specular[c], truth.specular[c], 1e-4f) << c;
    }
}

TEST_F(LinearModelColorFittingStepTest, TwoUsableRecordsGiveGreyAtTheIntegrals)
{
    auto tuples = testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(4));
    // Values summing to exactly 1e-4 are not usable.
    tuples[0].channels = {0.5e-4f, 0.25e-4f, 0.25e-4f};
    // Together with the record above this leaves two usable records of four, the largest number
    // that still gives grey.
    tuples[1].channels = {0.0f, 0.0f, 0.0f};
    BrdfInputTuples<float> samples(1e30f);
    samples.setTuples(tuples);
    LinearModelColorFittingStep<float> step(model.get(), Eigen::MatrixXd::Constant(1, 3, 1.0 / 3.0));
    step.exec(samples, arrays.data);
    // The weights sum to 1, so a grey colour whose channels all equal the integral also has that
    // integral as its weighted sum.
    EXPECT_EQ(arrays.diffuse, std::vector<float>(3, truth.diffuseIntegral));
    EXPECT_EQ(arrays.specular, std::vector<float>(3, truth.specularIntegral));
}

TEST_F(LinearModelColorFittingStepTest, ScalingToAnIntegralDividesByTheWeightedSum)
{
    // Unequal weights make the test sensitive to them: 0.25 · 2 + 0.75 · 4 = 3.5 gives the factor
    // 0.5, whereas a plain sum of 6 would give about 0.29.
    LinearModelColorFittingStep<float> step(model.get(), (Eigen::MatrixXd(1, 2) << 0.25, 0.75).finished());
    float colour[2] = {2.0f, 4.0f};
    step.scaleColorToIntegral(colour, 2, 1.75f);  // weighted sum 3.5
    EXPECT_FLOAT_EQ(colour[0], 1.0f);
    EXPECT_FLOAT_EQ(colour[1], 2.0f);
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
