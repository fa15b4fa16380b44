/*
 * Checks the colour fit against synthetic samples made from known colours, so the fitted result
 * can be compared with the truth channel by channel. A fixture builds the model, the samples and a
 * set of start values in which the lobe and Fresnel parameters are already right and the colours
 * are wrong. Tests then either run a whole step through exec, or call prepareSamples first and
 * drive a single stage directly. What happened inside a step, such as whether the consensus ran or
 * was accepted, is read from its named timers, whose totals hold counts and ratios there.
 */
#include "fitting/brdffitting/ColorFittingStep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <limits>
#include <set>
#include <stdexcept>
#include <vector>

#include "brdf/BrdfModelInfo.h"
#include "fitting/brdffitting/ComputeFittingErrorStep.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "fitting/testing/FittingTesting.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using Norm = minimizer::NormL<2>;
using ColourStep = ColorFittingStep<float, Norm>;

// One row of three equal weights makes the luminance of a colour the mean of its channels: the
// specular colour 0.6, 0.5, 0.4 has luminance 0.5. Expected integrals and luminances further down
// rely on this.
const Eigen::MatrixXd equalWeights = Eigen::MatrixXd::Constant(1, 3, 1.0 / 3.0);

// GoogleTest builds a new fixture for each test, so tests may overwrite the truth, the tuples and
// the arrays freely. Changing the truth does not change tuples already made from it; they have to
// be generated again and handed to the samples.
class ColorFittingStepTest : public ::testing::Test
{
protected:
    ColorFittingStepTest()
    {
        truth.lobe = {0.25f};
        truth.fresnel = {0.05f};
        truth.diffuse = {0.2f, 0.4f, 0.1f};
        truth.specular = {0.6f, 0.5f, 0.4f};
        // This differs from the mean of the diffuse channels, 0.7 / 3 ≈ 0.233, while the specular
        // integral equals its colour's mean. Tests that bring the integrals into the fit therefore
        // replace the diffuse value first.
        truth.diffuseIntegral = 0.25f;
        truth.specularIntegral = 0.5f;
        // Thirty records with three channels give 90 equations for the 6 unknown colours, well
        // above the 18 that the default of 3 equations per unknown demands.
        tuples = testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(30));
        samples.setTuples(tuples);
        // Each start value differs from the true one in its channel, so a fit that writes nothing
        // cannot pass for a successful one.
        arrays.diffuse = {0.5f, 0.5f, 0.5f};
        arrays.specular = {0.3f, 0.3f, 0.3f};
        // The colour fit takes the geometry as given. With the true lobe and Fresnel values the
        // samples can be reproduced exactly, which is what justifies the tight tolerances below.
        arrays.lobe[0] = truth.lobe[0];
        arrays.fresnel[0] = truth.fresnel[0];
        arrays.data.diffuseIntegral = truth.diffuseIntegral;
        arrays.data.specularIntegral = truth.specularIntegral;
    }

    // The tolerance is absolute and applies to each channel by itself; `why` names the case in the
    // failure message.
    void expectTrueColours(float tolerance, const char* why)
    {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(arrays.diffuse[c], truth.diffuse[c], tolerance) << why << ", channel " << c;
            EXPECT_NEAR(arrays.specular[c], truth.specular[c], tolerance) << why << ", channel " << c;
        }
    }

    // Has to stay declared before `arrays`, whose initialiser dereferences it: members are
    // initialised in declaration order.
    std::unique_ptr<brdf::LambertBasedBrdfModel<float>> model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    testing::SyntheticBrdf truth;
    std::vector<BrdfInputTuples<float>::Tuple> tuples;
    BrdfInputTuples<float> samples{1e30f};
    testing::FitArrays arrays{3, *model};
};

TEST(ColorFittingRansacTest, IterationCountForThreeSamplesAndEightyPercentOutliers)
{
    // The expected values follow ln(1 − success) / ln(1 − inlierRatio^sampleSize) with the
    // fraction cut off. Here 0.2³ = 0.008 and ln 0.01 / ln 0.992 ≈ 573.3 gives 573; below, ln 0.01
    // / ln 0.5 ≈ 6.64 gives 6, so the result is not rounded up.
    EXPECT_EQ(ColourStep::ransacIterationCount(3, 0.8, 0.99), 573u);
    EXPECT_EQ(ColourStep::ransacIterationCount(1, 0.5, 0.99), 6u);
}

TEST_F(ColorFittingStepTest, EachMethodRecoversTheColours)
{
    struct Case
    {
        int method;
        unsigned metric;
        const char* why;
    };
    const Case cases[] = {
        {0, 0, "unconstrained linear, plain metric"},
        {1, 0, "non-negative linear, plain metric"},
        {0, 3, "unconstrained linear, linearised delta-E in XYZ,E"},
        {1, 1, "non-negative linear, relative metric"},
        {2, 0, "nonlinear, plain metric"},
        {2, 4, "nonlinear, delta-E in XYZ,E"},
    };
    for (const Case& c : cases) {
        // The arrays still hold the colours of the previous case. Without this reset a method that
        // did nothing would inherit a correct answer.
        arrays.diffuse = {0.5f, 0.5f, 0.5f};
        arrays.specular = {0.3f, 0.3f, 0.3f};
        arrays.data.error = 0.0f;
        const auto metric = metrics::makeFitMetric(c.metric);
        ColorFittingConfig config;
        config.method = c.method;
        ColourStep step(metric.get(), 1e-10f, model.get(), equalWeights, config);
        const float error = step.exec(samples, arrays.data);
        expectTrueColours(1e-4f, c.why);
        // The samples carry no noise, so the right colours leave almost no residual under each of
        // the metrics tried.
        EXPECT_LT(error, 1e-3f) << c.why;
        EXPECT_GE(step.getIterations(), 1u) << c.why;
    }
}

TEST_F(ColorFittingStepTest, RansacIgnoresThirtyPercentGrossOutliers)
{
    // Integrals that agree with the colours: weighting by that agreement
    // leaves the outliers a thousandth of their weight in the error, so a
    // fit of the clean records beats the least-squares fit of all.
    truth.diffuseIntegral = (0.2f + 0.4f + 0.1f) / 3.0f;
    // The tuples from the constructor were made with the old diffuse integral, so they are
    // generated again before the outliers go in. Records 0–2, 10–12 and 20–22 are then spoiled, a
    // channel of 0.2 becoming 0.8. Their integral value stays as it was, and this disagreement is
    // what the error weighting reacts to.
    tuples = testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(30));
    arrays.data.diffuseIntegral = truth.diffuseIntegral;
    for (std::size_t i = 0; i < tuples.size(); ++i)
        if (i % 10 < 3)
            for (float& v : tuples[i].channels)
                v = v * 2.5f + 0.3f;
    samples.setTuples(tuples);
    const auto metric = metrics::makeFitMetric(0);
    ColorFittingConfig config;
    config.method = 1;
    // A subset of k records yields 3k equations for 6 unknowns. The default factor of 3 would
    // refuse subsets below six records; with 1, two are enough.
    config.minEquationsPerUnknown = 1;
    config.integralErrorWeighting = true;
    // Both configurations share everything but the RANSAC switch, so the difference in error comes
    // from the consensus alone.
    ColorFittingConfig plainConfig = config;
    plainConfig.useRansac = false;
    config.useRansac = true;

    ColourStep plain(metric.get(), 1e-10f, model.get(), equalWeights, plainConfig);
    const float firstError = plain.exec(samples, arrays.data);
    EXPECT_GT(std::abs(arrays.specular[0] - truth.specular[0]), 1e-3f) << "the outliers pull a plain fit away";

    // Both steps must start from the same colours; the plain fit has just overwritten them.
    arrays.diffuse = {0.5f, 0.5f, 0.5f};
    arrays.specular = {0.3f, 0.3f, 0.3f};
    ColourStep step(metric.get(), 1e-10f, model.get(), equalWeights, config);
    EXPECT_LT(step.exec(samples, arrays.data), firstError);
    expectTrueColours(1e-4f, "RANSAC");
    const auto& timers = step.getTimers();
    // Asserted rather than expected, because the at() calls below would throw if RANSAC had not
    // recorded its results.
    ASSERT_EQ(timers.count("ransac-consensus"), 1u);
    EXPECT_EQ(timers.at("ransac-success").total, 1.0);
    EXPECT_EQ(timers.at("ransac-consensus").total, 21.0) << "the 21 clean records of 30";
    EXPECT_EQ(timers.at("ransac-valid-samples").total, 30.0);
    EXPECT_NEAR(timers.at("ransac-consensus-percent").total, 0.7, 1e-12);
}

// The noise factor is 1 + 0.15k with k from −2 to 2; record 0 gets 0.7, 1.15 and 0.85. The cast to
// int comes before the subtraction, since an unsigned 0 − 2 would wrap to a huge number.
TEST_F(ColorFittingStepTest, RansacThatDoesNotImproveRestoresTheColoursBitForBit)
{
    // Unit weights and the plain metric: the first fit's least squares
    // minimise the very error RANSAC compares, so its consensus fit cannot
    // beat it, and with noise of ±30 % any other colours are worse by far
    // more than rounding.
    for (std::size_t i = 0; i < tuples.size(); ++i)
        for (std::size_t c = 0; c < 3; ++c)
            tuples[i].channels[c] *= 1.0f + 0.15f * static_cast<float>(static_cast<int>((i * 7 + c * 3) % 5) - 2);
    samples.setTuples(tuples);
    const auto metric = metrics::makeFitMetric(0);
    ColorFittingConfig config;
    config.method = 0;
    config.minEquationsPerUnknown = 1;
    ColourStep first(metric.get(), 1e-10f, model.get(), equalWeights, config);
    config.useRansac = true;
    ColourStep step(metric.get(), 1e-10f, model.get(), equalWeights, config);
    testing::FitArrays other{3, *model};
    // The reference fit needs the same start colours and geometry as the RANSAC run, as the
    // results are later compared for exact equality.
    other.diffuse = arrays.diffuse;
    other.specular = arrays.specular;
    other.lobe = arrays.lobe;
    other.fresnel = arrays.fresnel;
    const float firstError = first.exec(samples, other.data);

    testing::FitArrays half{3, *model};
    half.diffuse = other.diffuse;
    half.specular = other.specular;
    half.lobe = other.lobe;
    half.fresnel = other.fresnel;
    // Takes 15 of the 30 records. If their fit gave the same colours as the full one, the
    // comparison below could not tell restored colours from those left behind by a subset fit.
    std::set<std::uint64_t> evenRecords;
    for (std::uint64_t k = 0; k < tuples.size(); k += 2)
        evenRecords.insert(k);
    EXPECT_GT(first.fitColors(samples, half.data, nullptr, evenRecords), 1.01f * firstError)
        << "a fit of other records is clearly worse";
    ASSERT_NE(half.diffuse, other.diffuse);

    // Exact equality is intended: a rejected refinement has to put back the stored colours and
    // error, and a recomputed approximation would not do.
    EXPECT_EQ(step.exec(samples, arrays.data), firstError);
    EXPECT_EQ(arrays.diffuse, other.diffuse);
    EXPECT_EQ(arrays.specular, other.specular);
    // A rejected attempt records a success of 0 and no consensus size, which sets it apart from a
    // skipped one, where the success timer is missing altogether.
    ASSERT_EQ(step.getTimers().count("ransac-success"), 1u);
    EXPECT_EQ(step.getTimers().at("ransac-success").total, 0.0);
    EXPECT_EQ(step.getTimers().count("ransac-consensus"), 0u);
}

TEST_F(ColorFittingStepTest, FewerThanFourFiniteResidualsSkipRansac)
{
    // Three records give at most three finite residuals, one short of what RANSAC needs. Their 9
    // equations still cover 6 unknowns at one per unknown, so the linear fit itself can run.
    tuples.resize(3);
    samples.setTuples(tuples);
    const auto metric = metrics::makeFitMetric(0);
    ColorFittingConfig config;
    config.method = 0;
    config.minEquationsPerUnknown = 1;
    config.useRansac = true;
    ColourStep step(metric.get(), 1e-10f, model.get(), equalWeights, config);
    step.exec(samples, arrays.data);
    EXPECT_EQ(step.getTimers().count("ransac-success"), 0u);
}

TEST_F(ColorFittingStepTest, ErrorStepTakesTheColourStepsWorkOnlyWhereItIsTheSame)
{
    // Delta-E: the metric with precompute records.
    const auto metric = metrics::makeFitMetric(4);
    ColorFittingConfig config;
    config.method = 1;
    const auto shared = std::make_shared<SharedColourRecordWork<float>>();
    ColourStep colour(metric.get(), 1e-6f, model.get(), equalWeights, config);
    ComputeFittingErrorStep<float, Norm> error(metric.get(), model.get(), equalWeights);
    colour.shareColourRecordWork(shared);
    error.shareColourRecordWork(shared);
    BrdfInputTuples<float> moved(1e30f);
    // Uses 31 directions instead of 30, so these records differ from those the colour step worked
    // on.
    moved.setTuples(testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(31)));
    struct Case
    {
        const char* why;
        std::function<void()> betweenSteps;
        const BrdfInputSamples* errorInput;
    };
    // The order matters: the last case repeats the first after two mismatches, showing that a
    // refused reuse does not spoil later ones.
    const Case cases[] = {
        {"same records and colours", [] {}, &samples},
        {"a colour changed in between", [&] { arrays.diffuse[0] *= 0.5f; }, &samples},
        {"other records", [] {}, &moved},
        {"same again", [] {}, &samples},
    };
    for (const Case& c : cases) {
        arrays.diffuse = {0.5f, 0.5f, 0.5f};
        arrays.specular = {0.3f, 0.3f, 0.3f};
        colour.exec(samples, arrays.data);
        c.betweenSteps();
        // Gets no shared work and is new for each case, so it computes everything itself and
        // serves as the reference.
        ComputeFittingErrorStep<float, Norm> alone(metric.get(), model.get(), equalWeights);
        const float expected = alone.exec(*c.errorInput, arrays.data);
        EXPECT_EQ(error.exec(*c.errorInput, arrays.data), expected) << c.why;
        EXPECT_EQ(error.getTimers().at("RMSE color samples").total, alone.getTimers().at("RMSE color samples").total)
            << c.why;
        // The integral records' precompute records are this step's own work.
        const std::uint64_t nC = c.errorInput->numSamples();
        for (std::uint64_t i = 0; i < c.errorInput->numIntegralSamples(); ++i)
            EXPECT_EQ(std::memcmp(error.precomputeRecordAt(nC + i), alone.precomputeRecordAt(nC + i),
                                  metric->precomputeSize()),
                      0)
                << c.why << ", integral record " << i;
    }
}

TEST_F(ColorFittingStepTest, KeepSpecularFitsTheDiffuseColoursOnly)
{
    // The kept specular part must be the true one, or its error would end up in the fitted diffuse
    // colours.
    arrays.specular = truth.specular;
    const auto metric = metrics::makeFitMetric(0);
    ColorFittingConfig config;
    config.method = 0;
    config.keepSpecular = true;
    config.keepDiffuse = false;
    ColourStep step(metric.get(), 1e-10f, model.get(), equalWeights, config);
    step.exec(samples, arrays.data);
    expectTrueColours(1e-4f, "diffuse-only system");
    EXPECT_EQ(step.getTimers().count("degenerated diffuse term"), 0u) << "no full system was built";
}

TEST_F(ColorFittingStepTest, KeepDiffuseWinsOverKeepSpecular)
{
    // Only the specular colours start out wrong here. If keepSpecular won, they would stay at 0.3
    // and the check would fail.
    arrays.diffuse = truth.diffuse;
    const auto metric = metrics::makeFitMetric(0);
    ColorFittingConfig config;
    config.method = 0;
    config.keepSpecular = true;
    config.keepDiffuse = true;
    ColourStep step(metric.get(), 1e-10f, model.get(), equalWeights, config);
    step.exec(samples, arrays.data);
    expectTrueColours(1e-4f, "specular-only system");
}

TEST_F(ColorFittingStepTest, TooFewEquationsLeaveTheColoursAndMarkTheError)
{
    const auto metric = metrics::makeFitMetric(0);
    ColorFittingConfig config;
    config.method = 0;
    config.minEquationsPerUnknown = 1;
    ColourStep step(metric.get(), 1e-10f, model.get(), equalWeights, config);
    // exec is bypassed here, so the samples have to be prepared by hand before the linear fit is
    // called.
    step.prepareSamples(samples, arrays.data);
    // Two records: 3 × 2 = 6 equations for 6 unknowns run with 1 per unknown ...
    EXPECT_TRUE(step.fitColorsLinear(samples, arrays.data, arrays.diffuse.data(), arrays.specular.data(), {0, 1}));

    // Two per unknown demands 12 equations, and the two records supply 6.
    config.minEquationsPerUnknown = 2;
    ColourStep strict(metric.get(), 1e-10f, model.get(), equalWeights, config);
    strict.prepareSamples(samples, arrays.data);
    const std::vector<float> before = arrays.diffuse;
    // ... and are refused with 2 per unknown.
    EXPECT_FALSE(strict.fitColorsLinear(samples, arrays.data, arrays.diffuse.data(), arrays.specular.data(), {0, 1}));
    EXPECT_EQ(arrays.diffuse, before);
    // A start value other than −1 proves that the marker is written by the refused fit.
    arrays.data.error = 0.5f;
    strict.fitColors(samples, arrays.data, nullptr, {0, 1});
    EXPECT_EQ(arrays.data.error, -1.0f);
}

TEST_F(ColorFittingStepTest, LinearFitRefusesModelsWithASheenLobe)
{
    const auto sheenModel = brdf::BrdfModelInfo::fromModelId(63).createModel();
    ASSERT_TRUE(sheenModel->hasSheenLobe());
    const auto metric = metrics::makeFitMetric(0);
    ColorFittingConfig config;
    config.method = 0;
    ColourStep step(metric.get(), 1e-10f, sheenModel.get(), equalWeights, config);
    // Caught by hand instead of with EXPECT_THROW so that the message can be compared too.
    try {
        step.fitColorsLinear(samples, arrays.data, arrays.diffuse.data(), arrays.specular.data(), {});
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "linear color fitting is not implemented for Brdfs with sheen lobe.");
    }
}

TEST_F(ColorFittingStepTest, AngularBinsAndIntegralRatios)
{
    const auto metric = metrics::makeFitMetric(0);
    ColorFittingConfig config;
    config.useIntegralSamples = true;
    ColourStep step(metric.get(), 1e-10f, model.get(), equalWeights, config);
    struct Case
    {
        float view, light;
        std::uint64_t bin;
    };
    // The bin is 3 × view bin + light bin, with view bounds 25 and 56.5 and light bounds 37.5 and
    // 56.5 degrees. An angle on a bound belongs to the upper bin: view 25 with light 10 gives 3 ×
    // 1 + 0 = 3, and 60 with 60 gives 3 × 2 + 2 = 8.
    for (const Case& c : {Case{10, 10, 0}, Case{25, 10, 3}, Case{24.9f, 37.6f, 1}, Case{60, 60, 8}}) {
        const auto v = testing::direction(c.view, 0);
        const auto l = testing::direction(c.light, 180);
        BrdfInputTuples<float> one(1e30f);
        one.setTuples({testing::tuple(v, l, 0.5f, {0.1f, 0.1f, 0.1f})});
        EXPECT_EQ(step.angularBin(*one.firstColorRecord()), c.bin) << c.view << "° " << c.light << "°";
    }
    // Colour luminance equal to the integral gives ratio 1 where there are
    // records; a tenth of it enters no bin and all stay 1.
    for (auto& t : tuples)
        t.value = (t.channels[0] + t.channels[1] + t.channels[2]) / 3.0f * 10.0f;
    samples.setTuples(tuples);
    step.prepareSamples(samples, arrays.data);
    step.computeAngularIntegralRatios(samples.firstColorRecord(), samples.numSamples());
    EXPECT_EQ(step.getIntegralRatios(), std::vector<double>(9, 1.0));
}

TEST_F(ColorFittingStepTest, ConsistentIntegralAndLuminanceEquationsKeepTheFitExact)
{
    const auto metric = metrics::makeFitMetric(0);
    ColorFittingConfig config;
    config.method = 0;
    config.useIntegralSamples = true;
    config.preserveSpecularLuminance = true;
    // Integrals that agree with the colours' luminance.
    truth.diffuseIntegral = (0.2f + 0.4f + 0.1f) / 3.0f;
    truth.specularIntegral = 0.5f;
    samples.setTuples(testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(30)));
    arrays.data.diffuseIntegral = truth.diffuseIntegral;
    // The luminance equation holds the fit to the luminance of the start colours, so they must
    // have the true mean of 0.5 though each channel may be off. The fixture's 0.3 would pull the
    // result away from the truth.
    arrays.specular = {0.4f, 0.6f, 0.5f};  // the true specular luminance
    ColourStep step(metric.get(), 1e-10f, model.get(), equalWeights, config);
    step.exec(samples, arrays.data);
    // The integral rows weigh about a thousand times the colour rows, which
    // costs single-precision solves some digits.
    expectTrueColours(1e-2f, "with integral and luminance equations");
    for (const double r : step.getIntegralRatios())
        EXPECT_NEAR(r, 1.0, 1e-5);
}

TEST_F(ColorFittingStepTest, ViewAngleThresholdAddsAStepWeightInRadians)
{
    const auto metric = metrics::makeFitMetric(0);
    // Zero and negative thresholds both mean no limit and add no weight; 60 degrees must arrive as
    // π/3 radians.
    for (const double degrees : {0.0, -5.0, 60.0}) {
        ColorFittingConfig config;
        config.viewAngleThreshold = degrees;
        ColourStep step(metric.get(), 1e-10f, model.get(), equalWeights, config);
        const auto& weights = step.getStepWeights().weights;
        if (degrees <= 0.0) {
            EXPECT_TRUE(weights.empty()) << degrees;
            continue;
        }
        ASSERT_EQ(weights.size(), 1u);
        const auto* w = dynamic_cast<const BrdfSampleWeightThresholdViewAngle*>(weights[0].get());
        ASSERT_NE(w, nullptr);
        EXPECT_FLOAT_EQ(w->maxViewAngle, 3.14159265f / 3.0f);
    }
}

TEST_F(ColorFittingStepTest, DebuggingStepExportsTheDiffuseFitInputs)
{
    const auto metric = metrics::makeFitMetric(0);
    ColorFittingConfig config;
    ColorDebbuggingStep<float, Norm> step(metric.get(), 1e-10f, model.get(), equalWeights, config);
    step.prepareSamples(samples, arrays.data);
    std::vector<std::pair<float, float>> terms;
    std::vector<std::vector<float>> values, weights;
    // Passing the true colours and parameters makes the specular part exact, so subtracting it
    // leaves the pure diffuse signal.
    step.computeDiffuseFitInputs(samples, arrays.data, 0.0f, truth.diffuse.data(), truth.specular.data(),
                                 truth.lobe.data(), truth.fresnel.data(), truth.diffuseIntegral,
                                 truth.specularIntegral, terms, values, weights);
    ASSERT_EQ(terms.size(), samples.numPointColorSamples());
    ASSERT_EQ(values.size(), terms.size());
    const SampleRecord* r = samples.firstColorRecord();
    // The outputs are indexed while the records form a linked list, so both advance together and
    // rely on the export keeping the list's order.
    for (std::size_t i = 0; i < terms.size(); ++i, r = r->next) {
        for (int c = 0; c < 3; ++c) {
            // What remains after the specular part is the diffuse part.
            EXPECT_NEAR(values[i][c], terms[i].first * truth.diffuse[c], 1e-5f);
            // Ratio of the specular to the diffuse part, with the divisor held at 0.01 or more so
            // that dark diffuse values cannot blow it up. Equal parts give a ratio of 1 and cap
            // the weight at exp(−0.5) ≈ 0.61 of the channel's own; it is an upper bound, so
            // further factors may lower the weight, though not to zero.
            const float ratio = terms[i].second * truth.specular[c] / std::max(terms[i].first * truth.diffuse[c], 0.01f);
            EXPECT_LE(weights[i][c], std::exp(-ratio * ratio / 2.0f) * r->channels()[c].weight + 1e-6f);
            EXPECT_GT(weights[i][c], 0.0f);
        }
    }
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
