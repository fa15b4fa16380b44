/*
 * Tests the sampler on a synthetic glossy table and on small hand-made factors. The fixture builds
 * one sampler for its tests, which look up a view, then integrate the pdf numerically or compare
 * it with the frequencies of drawn directions. The remaining tests build their own samplers to
 * check repeatability, the limit on terms, the blending at the last azimuth column and the refusal
 * of sizes that do not fit.
 */
#include "utils/sampling/FactorizedBRDFSampler.h"

#include "utils/testing/ProgressTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using KELMIRO::utils::FactorizedBRDFSampler;
using Matrix = FactorizedBRDFSampler::Matrix;

constexpr double pi = std::numbers::pi;

// Gives a table of 64 × 8 = 512 half-vector rows and 4 × 4 = 16 view columns, fine in the polar
// angle where the lobe is narrow.
struct Grid
{
    int numThetaO = 4;
    int numPhiO = 4;
    int numThetaH = 64;
    int numPhiH = 8;
};

// A glossy lobe around the normal in half-vector space, a little anisotropic
// in the relative azimuth and brighter for steep views.
Matrix makeTable(const Grid& grid)
{
    Matrix table(grid.numThetaH * grid.numPhiH, grid.numThetaO * grid.numPhiO);
    for (int th = 0; th < grid.numThetaH; ++th) {
        for (int ph = 0; ph < grid.numPhiH; ++ph) {
            // Values are taken at bin centres. The lobe falls to 1/e at z = 0.98, so most of its
            // mass lies in the last few of the 64 polar bins.
            const double z = (th + 0.5) / grid.numThetaH;
            const double relativeAzimuth = 2.0 * pi * (ph + 0.5) / grid.numPhiH;
            const double lobe = std::exp(-(1.0 - z) / 0.02) * (1.0 + 0.3 * std::cos(relativeAzimuth));
            for (int to = 0; to < grid.numThetaO; ++to) {
                for (int po = 0; po < grid.numPhiO; ++po) {
                    const double thetaO = (to + 0.5) / grid.numThetaO * pi / 2.0;
                    // Follows the layout build expects: polar index fastest in the rows, azimuth
                    // fastest in the columns. th = 3, ph = 2 is row 131, and to = 1, po = 2 is
                    // column 6. The small constant keeps every entry clearly positive.
                    table(ph * grid.numThetaH + th, to * grid.numPhiO + po) =
                        static_cast<float>(lobe * (1.0 + 0.5 * std::cos(thetaO)) + 1e-4);
                }
            }
        }
    }
    return table;
}

// Unit vector for a polar angle from the normal and an azimuth, both in radians.
Eigen::Vector3f direction(double theta, double phi)
{
    return Eigen::Vector3f(static_cast<float>(std::sin(theta) * std::cos(phi)),
                           static_cast<float>(std::sin(theta) * std::sin(phi)), static_cast<float>(std::cos(theta)));
}

// Shares one sampler between the tests, so the factorisation runs once per suite. The tests only
// call its const methods and therefore do not influence each other.
class FactorizedBRDFSamplerTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sampler = new FactorizedBRDFSampler();
        // First rank 2 and second rank 1 give two terms.
        sampler->build(grid.numThetaO, grid.numPhiO, grid.numThetaH, grid.numPhiH, 2, 1, makeTable(grid));
    }
    static void TearDownTestSuite()
    {
        delete sampler;
        sampler = nullptr;
    }

    // Midpoint rule over cos θ and φ of the light direction (dω = dcosθ dφ).
    static double integratePdf(const FactorizedBRDFSampler::TermDensity& terms, const Eigen::Vector3f& view,
                               double cosLo, double cosHi, double phiLo, double phiHi, int steps)
    {
        // Equal steps in cos θ and φ cover equal solid angles, so no sine factor is needed in the
        // sum.
        double sum = 0.0;
        const double dCos = (cosHi - cosLo) / steps;
        const double dPhi = (phiHi - phiLo) / steps;
        for (int i = 0; i < steps; ++i) {
            const double cosTheta = cosLo + (i + 0.5) * dCos;
            for (int j = 0; j < steps; ++j) {
                const double phi = phiLo + (j + 0.5) * dPhi;
                sum += sampler->pdf(terms, view, direction(std::acos(cosTheta), phi)) * dCos * dPhi;
            }
        }
        return sum;
    }

    static inline Grid grid;
    static inline FactorizedBRDFSampler* sampler = nullptr;
};

TEST_F(FactorizedBRDFSamplerTest, PdfIntegratesToAboutOneOverTheHemisphere)
{
    for (double thetaV : {0.2, 0.5, 0.8}) {
        const Eigen::Vector3f view = direction(thetaV, 0.7);
        FactorizedBRDFSampler::TermDensity terms;
        sampler->lookupDirection(view, terms);
        // The whole upper hemisphere, with 400 × 400 points so that the narrow lobe is resolved.
        const double integral = integratePdf(terms, view, 0.0, 1.0, 0.0, 2.0 * pi, 400);
        // The mass that sample would send below the horizon is missing.
        EXPECT_GT(integral, 0.97) << "view at " << thetaV;
        // The room above 1 is for the error of the midpoint rule.
        EXPECT_LT(integral, 1.01) << "view at " << thetaV;
    }
}

TEST_F(FactorizedBRDFSamplerTest, SampledDirectionsFollowThePdf)
{
    const Eigen::Vector3f view = direction(0.5, 2.0);
    FactorizedBRDFSampler::TermDensity terms;
    sampler->lookupDirection(view, terms);

    constexpr int cosBins = 6;
    constexpr int phiBins = 8;
    constexpr int draws = 100000;
    std::vector<double> observed(cosBins * phiBins, 0.0);
    // A fixed seed keeps the random numbers the same from run to run.
    std::mt19937 generator(12345);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    int mismatchedPdf = 0;
    for (int i = 0; i < draws; ++i) {
        Eigen::Vector3f light;
        const float pdf = sampler->sample(terms, view, uniform(generator), uniform(generator), uniform(generator),
                                          light);
        // Skipped draws still count in the total number of draws. The histogram thus lacks the
        // same mass below the horizon that the integrated pdf lacks.
        if (pdf <= 0.0f)
            continue;
        // Compared relative to the value. pdf works the half vector out again, and rounding can
        // move a direction near a bin edge into the neighbouring bin, so a few mismatches are
        // tolerated.
        if (std::abs(pdf - sampler->pdf(terms, view, light)) > 1e-3f * pdf)
            ++mismatchedPdf;
        // Bins over cos θ in [0.5, 1] and the full azimuth; the lobe lies
        // well inside.
        const double cosTheta = light.z();
        double phi = std::atan2(light.y(), light.x());
        if (phi < 0)
            phi += 2.0 * pi;
        if (cosTheta < 0.5)
            continue;
        // cos θ = 0.8 gives 0.3 / 0.5 × 6 = 3.6 and so bin 3; cos θ = 1 would give 6 and is
        // limited to 5.
        const int ci = std::min(static_cast<int>((cosTheta - 0.5) / 0.5 * cosBins), cosBins - 1);
        const int pj = std::min(static_cast<int>(phi / (2.0 * pi) * phiBins), phiBins - 1);
        // Adds a share of all draws, so a bin holds a probability that can be compared with an
        // integral of the pdf.
        observed[ci * phiBins + pj] += 1.0 / draws;
    }
    EXPECT_LT(mismatchedPdf, draws / 1000) << "sample's pdf agrees with pdf() of its direction";

    double totalVariation = 0.0;
    double expectedMass = 0.0;
    for (int ci = 0; ci < cosBins; ++ci) {
        for (int pj = 0; pj < phiBins; ++pj) {
            // Integrates the pdf over exactly the bin the draws were counted in.
            const double expected = integratePdf(terms, view, 0.5 + 0.5 * ci / cosBins, 0.5 + 0.5 * (ci + 1) / cosBins,
                                                 2.0 * pi * pj / phiBins, 2.0 * pi * (pj + 1) / phiBins, 60);
            expectedMass += expected;
            totalVariation += std::abs(observed[ci * phiBins + pj] - expected);
        }
    }
    // Without this check, two nearly empty histograms would also agree.
    EXPECT_GT(expectedMass, 0.9) << "the bins cover the lobe";
    // Half the sum of absolute differences is the total variation distance, the share of
    // probability that lies in the wrong bins.
    EXPECT_LT(0.5 * totalVariation, 0.02);
}

TEST_F(FactorizedBRDFSamplerTest, SampleDrawsNothingForADegenerateTermDensity)
{
    // A default-constructed term density has one bin of value 0. sample stops at the choice of the
    // term, before it writes light, and in pdf the zero factor cancels each term of the sum.
    const FactorizedBRDFSampler::TermDensity none;
    Eigen::Vector3f light(7, 7, 7);
    EXPECT_EQ(sampler->sample(none, direction(0.3, 0.0), 0.5f, 0.5f, 0.5f, light), 0.0f);
    EXPECT_EQ(light, Eigen::Vector3f(7, 7, 7));
    EXPECT_EQ(sampler->pdf(none, direction(0.3, 0.0), direction(0.3, pi)), 0.0f);
}

TEST_F(FactorizedBRDFSamplerTest, PdfIsZeroBelowTheHorizon)
{
    FactorizedBRDFSampler::TermDensity terms;
    const Eigen::Vector3f view = direction(0.3, 0.0);
    sampler->lookupDirection(view, terms);
    EXPECT_EQ(sampler->pdf(terms, view, direction(pi / 2 + 0.1, pi)), 0.0f);
    // The mirror direction of the view has the normal as half vector, where the lobe peaks. It
    // shows that the zero above comes from the horizon and not from the terms.
    EXPECT_GT(sampler->pdf(terms, view, direction(0.3, pi)), 0.0f);
}

TEST(FactorizedBRDFSampler, BuildsRepeatablyWithFactorsAndProgress)
{
    const Grid grid;
    const Matrix table = makeTable(grid);
    FactorizedBRDFSampler first;
    FactorizedBRDFSampler second;
    Matrix W;
    Matrix H;
    KELMIRO::utils::testing::RecordingListener listener;
    // Only the first build asks for the factors and progress, which must not alter the tables
    // compared below.
    first.build(grid.numThetaO, grid.numPhiO, grid.numThetaH, grid.numPhiH, 2, 1, table, &W, &H, &listener);
    second.build(grid.numThetaO, grid.numPhiO, grid.numThetaH, grid.numPhiH, 2, 1, table);

    ASSERT_EQ(first.termCount(), 2u);
    ASSERT_EQ(W.rows(), table.rows());
    ASSERT_EQ(W.cols(), 2);
    ASSERT_EQ(H.cols(), table.cols());
    for (std::size_t k = 0; k < first.termCount(); ++k) {
        // Exact equality is meant: both builds start from the same seed and do the same
        // arithmetic.
        EXPECT_EQ(first.weightTables()[k], second.weightTables()[k]);
        EXPECT_EQ(first.thetaDensities()[k].func, second.thetaDensities()[k].func);
        EXPECT_EQ(first.phiDensities()[k].cdf, second.phiDensities()[k].cdf);
    }

    // Stored factors give the same tables without a new first factorisation.
    FactorizedBRDFSampler fromFactors;
    // The second rank is passed as 1 again; the factors do not contain it, and another value would
    // give other terms.
    fromFactors.buildDensityTables(grid.numThetaO, grid.numPhiO, grid.numThetaH, grid.numPhiH, 1, W, H);
    for (std::size_t k = 0; k < first.termCount(); ++k)
        EXPECT_EQ(first.weightTables()[k], fromFactors.weightTables()[k]);

    ASSERT_GE(listener.progress.size(), 2u);
    EXPECT_DOUBLE_EQ(listener.progress.front(), 1.0 / 3002.0);
    EXPECT_EQ(listener.progress.back(), 1.0);
}

TEST(FactorizedBRDFSampler, AllowsAtMostEightTermsAtLookup)
{
    const Grid grid;
    const Matrix table = makeTable(grid);
    FactorizedBRDFSampler sampler;
    FactorizedBRDFSampler::TermDensity terms;

    // 4 × 2 = 8 terms just fill the term density.
    sampler.build(grid.numThetaO, grid.numPhiO, grid.numThetaH, grid.numPhiH, 4, 2, table);
    EXPECT_EQ(sampler.termCount(), 8u);
    sampler.lookupDirection(direction(0.4, 1.0), terms);
    EXPECT_EQ(terms.count, 8);

    // 3 × 3 = 9 terms can still be built and counted; only the lookup refuses them.
    sampler.build(grid.numThetaO, grid.numPhiO, grid.numThetaH, grid.numPhiH, 3, 3, table);
    EXPECT_EQ(sampler.termCount(), 9u);
    EXPECT_THAT([&] { sampler.lookupDirection(direction(0.4, 1.0), terms); },
                testing::ThrowsMessage<std::runtime_error>(
                    testing::StrEq("Static data assumption violated (Density1D)")));
}

TEST(FactorizedBRDFSampler, LookupUsesTheLastAzimuthColumnWithoutWrapping)
{
    // One term whose weight table holds distinct values per view bin.
    const int numThetaO = 2;
    const int numPhiO = 4;
    // A constant column for a 4 × 4 half-vector grid, so the single term differs between views
    // only through H.
    const Matrix W = Matrix::Constant(4 * 4, 1, 0.5f);
    Matrix H(1, numThetaO * numPhiO);
    // Row 0 of the weight table becomes 1 to 4 and row 1 becomes 5 to 8, times a common scale.
    H << 1, 2, 3, 4, 5, 6, 7, 8;
    FactorizedBRDFSampler sampler;
    sampler.buildDensityTables(numThetaO, numPhiO, 4, 4, 1, W, H);
    const Matrix& table = sampler.weightTables()[0];
    // A positive weight keeps the relative tolerance below meaningful.
    ASSERT_GT(table(0, 3), 0.0f);

    struct Case { double theta; double phi; const char* why; };
    const Case cases[] = {
        {0.2, 2.0 * pi - 1e-4, "azimuth just below 2π"},
        {0.2, 1.5 * pi + 0.3, "inside the last azimuth bin"},
    };
    for (const auto& c : cases) {
        FactorizedBRDFSampler::TermDensity terms;
        sampler.lookupDirection(direction(c.theta, c.phi), terms);
        const float a = static_cast<float>(numThetaO * c.theta / (pi / 2));
        // For θ = 0.2, a is about 0.255, so the blend of 4 and 8 gives about 5.02 times the scale.
        // Wrapping would pull the first case towards the blend of 1 and 5, about 2.02.
        const float expected = (1.0f - a) * table(0, 3) + a * table(1, 3);
        // func holds the values before normalisation, so it can be compared with the blended
        // weight itself.
        EXPECT_NEAR(terms.func[0], expected, 1e-4f * expected) << c.why;
    }
}

TEST(FactorizedBRDFSampler, RefusesGridsAndFactorsThatDoNotFit)
{
    const Grid grid;
    const Matrix table = makeTable(grid);
    FactorizedBRDFSampler sampler;
    // The table matches the grid here, so the 129 polar bins alone cause the error.
    EXPECT_THAT([&] { sampler.build(4, 4, 129, 1, 1, 1, Matrix::Ones(129, 16)); },
                testing::ThrowsMessage<std::runtime_error>(
                    testing::StrEq("Static data assumption violated (Density1D)")));
    // The grid asks for 16 × 4 = 64 rows, while the table has 512.
    EXPECT_THROW(sampler.build(4, 4, 16, 4, 1, 1, table), std::invalid_argument) << "table has 8 azimuth bins";

    const Matrix W = Matrix::Ones(16 * 8, 2);
    // One view column short of 4 × 4 = 16. The next two cases break the shared rank (3 against 2)
    // and the half-vector rows (16 × 7 = 112 against 128).
    EXPECT_THROW(sampler.buildDensityTables(4, 4, 16, 8, 1, W, Matrix::Ones(2, 15)), std::invalid_argument);
    EXPECT_THROW(sampler.buildDensityTables(4, 4, 16, 8, 1, W, Matrix::Ones(3, 16)), std::invalid_argument);
    EXPECT_THROW(sampler.buildDensityTables(4, 4, 16, 7, 1, W, Matrix::Ones(2, 16)), std::invalid_argument);
    // The factor sizes agree with a grid of no view bins, so only the check for positive sizes can
    // refuse this call.
    EXPECT_THROW(sampler.buildDensityTables(0, 4, 16, 8, 1, W, Matrix::Ones(2, 0)), std::invalid_argument);
    EXPECT_EQ(sampler.termCount(), 0u) << "nothing was built";
}

} // namespace
