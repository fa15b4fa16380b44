/*
 * Checks the fit metrics against hand-worked numbers: which type and record size a metric number
 * yields, residuals, linear rows, and the texts of thrown errors. The plain, relative and root
 * kinds are evaluated from one (value, weight) pair with a null record. The delta-E tests mostly
 * follow a fixed sequence instead: precompute fills the record from the measured pairs,
 * updatePrecompute adds the reconstructed Y, and after that the X and Z residuals can be taken.
 * Comparisons are exact where the float result has to match bit for bit, and use a tolerance
 * elsewhere.
 */
#include "fitting/brdffitting/metrics/FitMetric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "fitting/brdffitting/TrichromaticBrdfInputSamples.h"
#include "fitting/testing/FittingTesting.h"
#include "ymf/colorspec/ColorSpecFactories.h"

namespace KELMIRO::fitting::brdffitting::metrics {
namespace {

// Turns a throw into a comparable string, so a missing exception shows up as a mismatch against
// "no error". Exceptions not derived from std::runtime_error pass through and fail the test.
std::string messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(FitMetricTest, PlainResidualTargetAndCoefficient)
{
    const auto metric = makeFitMetric(0);
    const float pair[2] = {2.0f, 4.0f};
    // The residual is (3 - 2) · 4 = 4. The linear row weighs by √4 = 2, giving target 2 · 2 = 4
    // and coefficient 2. A perfect square as weight keeps the exact comparisons valid.
    EXPECT_EQ(metric->residual(pair, 3.0f, 0, 1, nullptr), 4.0f);
    EXPECT_EQ(metric->linearTarget(pair, 0, 1, nullptr), 4.0f);
    EXPECT_EQ(metric->linearCoefficient(pair, 0, 1, nullptr), 2.0f);
    // Valid channels run from 0 to numChannels - 1, so with one channel index 1 is the first to be
    // rejected.
    EXPECT_EQ(messageOf([&] { metric->residual(pair, 3.0f, 1, 1, nullptr); }), "invalid channel index");

    const float pairs[4] = {2.0f, 4.0f, 1.0f, 9.0f};
    // Left uninitialised, so the zeros expected off the diagonal must be written by the metric.
    // The diagonal holds √4 = 2 and √9 = 3.
    float matrix[4];
    metric->linearCoefficientMatrix(pairs, 2, matrix, nullptr);
    EXPECT_EQ(std::vector<float>(matrix, matrix + 4), (std::vector<float>{2, 0, 0, 3}));
}

TEST(FitMetricTest, MetricsByNumber)
{
    struct Case
    {
        unsigned number;
        const std::type_info& type;
        std::uint64_t precomputeSize;
    };
    const Case cases[] = {
        {0, typeid(FitMetric<float>), 0},
        {1, typeid(RelativeErrorMetric<float>), 0},
        {2, typeid(SemiRelativeErrorMetric<float>), 0},
        {3, typeid(DeltaELinearApproximationMetric<float>), 32},
        {4, typeid(DeltaEMetric<float>), 36},
        {5, typeid(SimpleDeltaECombinationColorMetric<float>), 32},
        {6, typeid(SqrtDeltaECombinationMetric<float>), 32},
        {7, typeid(Sqrt3DeltaECombinationMetric<float>), 32},
    };
    for (const Case& c : cases) {
        const auto metric = makeFitMetric(c.number);
        // Dereferencing gives the dynamic type, and typeid equality demands exactly that type.
        // This matters because kinds 4 to 7 derive from kind 3, and a cast to the base would
        // accept them too.
        EXPECT_EQ(typeid(*metric), c.type) << c.number;
        EXPECT_EQ(metric->precomputeSize(), c.precomputeSize) << c.number;
    }
    EXPECT_EQ(dynamic_cast<SemiRelativeErrorMetric<float>&>(*makeFitMetric(2)).exponent, 0.6666667f);
    EXPECT_EQ(messageOf([] { makeFitMetric(8); }), "unknown metric");
}

TEST(FitMetricTest, RelativeAndRootResidualsStayFinite)
{
    struct Case
    {
        unsigned number;
        float value, weight, reconstruction, expected;
    };
    // Worked rows: for kind 2 with v = -1 the power term is 0, so (0 + 1) / 0.01 = 100. For v = 8
    // the divisor is about 4 + 0.01. For kind 6 with v = -4 the root is -2, so 1 - (-2) = 3.
    const Case cases[] = {
        {1, 0.0f, 1.0f, 0.5f, 50.0f},            // divisor 0.01
        {1, 1.0f, 2.0f, 1.5f, 2.0f * 0.5f / 1.01f},
        {1, -0.01f, 1.0f, 0.0f, 1.0f},           // max(v, 0): divisor 0.01, not 0
        {2, -1.0f, 1.0f, 0.0f, 100.0f},          // divisor max(v, 0)^p + 0.01
        {2, 8.0f, 1.0f, 9.0f, 1.0f / (std::pow(8.0f, 0.6666667f) + 0.01f)},
        {6, 4.0f, 2.0f, 9.0f, 2.0f},
        {6, -4.0f, 1.0f, 1.0f, 3.0f},            // signed root of the measurement
        {7, -8.0f, 1.0f, 27.0f, 5.0f},
    };
    for (const Case& c : cases) {
        const float pair[2] = {c.value, c.weight};
        // Kinds 6 and 7 report a record size of 32, yet their residual needs no record, so null is
        // passed here for them as well.
        const float r = makeFitMetric(c.number)->residual(pair, c.reconstruction, 0, 1, nullptr);
        // The tolerance scales with the expected value, so a new row expecting 0 would demand an
        // exact match.
        EXPECT_NEAR(r, c.expected, 1e-4f * std::fabs(c.expected)) << c.number << " " << c.value;
    }
}

TEST(FitMetricTest, DeltaEMetricsNeedXyzSamples)
{
    const auto metric = makeFitMetric(3);
    // The sample type decides, not the number of samples: this set is refused, while the equally
    // empty trichromatic one below is accepted.
    BrdfInputSamples plain(0, 0, -1);
    EXPECT_EQ(messageOf([&] { metric->init(plain); }),
              "The delta-E metric expects trichromatic BRDF samples to be given, but input samples are not of type "
              "TrichromaticBrdfInputSamples!");
    TrichromaticBrdfInputSamples empty(0, 0, -1, ColorConversionInfo(ymf::resource::colorSpecSRGB_E()));
    EXPECT_NO_THROW(metric->init(empty));

    auto xyz = testing::tupleSamples({testing::tuple({0, 0, 1}, {0, 0, 1}, 0.5f, {0.3f, 0.5f, 0.2f})});
    metric->init(xyz);
    // Y (channel 1) comes first because the X and Z residuals depend on its reconstruction.
    EXPECT_EQ(metric->getChannelOrder(), (std::vector<std::uint64_t>{1, 0, 2}));
}

TEST(FitMetricTest, LightnessSwitchesToTheLinearBranchAtTheThreshold)
{
    DeltaELinearApproximationMetric<float> metric;
    const float pair[2] = {0.008856f, 1.0f};
    // Without precompute data the Y residual is w · (s(v) · x - L(v)).
    EXPECT_FLOAT_EQ(metric.residual(pair, 1.0f, 1, 3, nullptr), 903.292f - 903.292f * 0.008856f);
}

// The expected root is computed in double and rounded once to float, then compared exactly. For v
// = 8 the root is 2, the lightness 116 · 2 - 16 = 216 and the slope 216 / 8 = 27.
TEST(FitMetricTest, LightnessAndSlopeTakeTheCorrectlyRoundedCubeRoot)
{
    // Exact cubes, values where a float cube root is easily misrounded, the
    // smallest above the threshold, and large ones.
    const float values[] = {0.008857f, 0.0123f, 0.125f, 0.3f, 1.0f / 3.0f, 0.7f, 1.0f, 2.0f, 8.0f, 27.0f, 1e3f, 3e7f};
    DeltaEMetric<float> metric;
    for (const float v : values) {
        const float root = static_cast<float>(std::cbrt(static_cast<double>(v)));
        const float lightness = 116.0f * root - 16.0f;
        const float pairs[6] = {v, 1.0f, v, 1.0f, v, 1.0f};
        DeltaEPrecomputeData data{};
        metric.precompute(pairs, 3, &data);
        EXPECT_EQ(data.lightnessY, lightness) << v;
        EXPECT_EQ(data.lightnessX, lightness) << v;
        EXPECT_EQ(data.slopeZ, lightness / v) << v;
        // The reconstructed lightness of Y goes the same way.
        metric.updatePrecompute(pairs + 2, 1, 3, v, &data);
        EXPECT_EQ(data.lightnessYReconstructed, lightness) << v;
    }
}

TEST(FitMetricTest, LinearisedRowsMatchTheResiduals)
{
    DeltaELinearApproximationMetric<float> metric;
    // With unit weights w and √w coincide, which lets residuals (weighted by w) be compared
    // directly with linear rows (weighted by √w).
    const float pairs[6] = {0.3f, 1.0f, 0.4f, 1.0f, 0.2f, 1.0f};
    const float x[3] = {0.33f, 0.38f, 0.25f};
    DeltaEPrecomputeData data;
    metric.precompute(pairs, 3, &data);
    // After precompute alone offsetX is still NaN, which is how the metric notices that Y has not
    // been supplied. A null record gets a different message.
    EXPECT_EQ(messageOf([&] { metric.residual(pairs, x[0], 0, 3, &data); }),
              "DeltaELinearApproximationMetric: must supply reconstruction of Y channel first!");
    EXPECT_EQ(messageOf([&] { metric.residual(pairs, x[0], 0, 3, nullptr); }),
              "DeltaELinearApproximationMetric: must supply precompute data for X channel!");
    // pairs + 2 is the Y pair, since a channel's pair starts at index 2 · channel. From here on
    // the channels may be visited in index order.
    metric.updatePrecompute(pairs + 2, 1, 3, x[1], &data);

    float residuals[3];
    for (unsigned c = 0; c < 3; ++c)
        residuals[c] = metric.residual(pairs + 2 * c, x[c], c, 3, &data);
    float matrix[9], targets[3];
    metric.linearCoefficientMatrix(pairs, 3, matrix, &data);
    metric.linearTargets(pairs, 3, targets, &data);
    // Rows a, L, b against the residuals of channels 0, 1, 2.
    for (int r = 0; r < 3; ++r) {
        const float row = matrix[3 * r] * x[0] + matrix[3 * r + 1] * x[1] + matrix[3 * r + 2] * x[2] - targets[r];
        EXPECT_NEAR(row, residuals[r], 1e-3f) << r;
    }

    // The lightness is replaced by its secant through the origin: exact at
    // the measured colour, and with the sign of the exact difference around it.
    DeltaEMetric<float> exact;
    DeltaEPrecomputeData exactData;
    for (const float step : {0.0f, 0.01f, -0.01f}) {
        // X and Y move together and Z moves against them, so the Y and Z changes add up in b
        // instead of cancelling, and the sign check below has a clear difference to look at.
        const float near[3] = {0.3f + step, 0.4f + step, 0.2f - step};
        // Both records are refilled for each step, which discards the Y reconstruction left from
        // the previous one.
        exact.precompute(pairs, 3, &exactData);
        metric.precompute(pairs, 3, &data);
        exact.updatePrecompute(pairs + 2, 1, 3, near[1], &exactData);
        metric.updatePrecompute(pairs + 2, 1, 3, near[1], &data);
        for (unsigned c : {1u, 0u, 2u}) {
            const float linear = metric.residual(pairs + 2 * c, near[c], c, 3, &data);
            const float lab = exact.residual(pairs + 2 * c, near[c], c, 3, &exactData);
            if (step == 0.0f) {
                EXPECT_NEAR(linear, 0.0f, 1e-4f) << c;
                EXPECT_NEAR(lab, 0.0f, 1e-4f) << c;
            } else {
                // A positive product means both residuals are non-zero and share a sign. Their
                // sizes may differ, as the secant is only an approximation away from the measured
                // colour.
                EXPECT_GT(linear * lab, 0.0f) << c << " " << step;
            }
        }
    }
}

TEST(FitMetricTest, NaNYReconstructionIsCaughtByTheLinearisedKindOnly)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float pairs[6] = {0.3f, 1.0f, 0.4f, 1.0f, 0.2f, 1.0f};
    DeltaEPrecomputeData data;
    DeltaELinearApproximationMetric<float> linearised;
    // One record serves both kinds in turn: the struct's nine floats cover the 36 bytes of the
    // exact kind and the 32 of the linearised one.
    linearised.precompute(pairs, 3, &data);
    EXPECT_EQ(messageOf([&] { linearised.residual(pairs + 2, nan, 1, 3, &data); }),
              "reconstruction of Y channel was not successful (NaN value)!");
    DeltaEMetric<float> exact;
    exact.precompute(pairs, 3, &data);
    // The exact kind does not throw here; the NaN travels into the residual, so its callers have
    // to cope with it.
    EXPECT_TRUE(std::isnan(exact.residual(pairs + 2, nan, 1, 3, &data)));
}

TEST(FitMetricTest, ExactDeltaEResidualsInLabOrder)
{
    DeltaEMetric<float> metric;
    const float pairs[6] = {0.3f, 1.0f, 0.4f, 2.0f, 0.2f, 3.0f};
    float out[3];
    const float same[3] = {0.3f, 0.4f, 0.2f};
    metric.computeResiduals(out, pairs, same, 3, nullptr);
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{0, 0, 0}));

    // Only X differs: L* stays, a* moves, b* stays; residuals weighted by
    // the weights of channels 0, 1, 2 in the order L*, a*, b*.
    const float moreX[3] = {0.4f, 0.4f, 0.2f};
    metric.computeResiduals(out, pairs, moreX, 3, nullptr);
    EXPECT_EQ(out[0], 0.0f);
    // The expected a* takes cube roots of three times X: 3 · 0.3 = 0.9 before and 3 · 0.4 = 1.2
    // after. The factor 2 is the weight of channel 1, because a* is second in the output, although
    // X is channel 0.
    EXPECT_NEAR(out[1], 2.0f * 500.0f * (std::cbrt(1.2f) - std::cbrt(0.9f)), 1e-3f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(messageOf([&] { metric.computeResiduals(out, pairs, same, 2, nullptr); }),
              "Invalid number of channels!");
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting::metrics
