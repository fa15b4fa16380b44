/*
 * Checks the metrics, the accumulator and the curve functions with values small enough to work out
 * by hand. Small curves come from makeCurve, and messageOf turns a refusal into text that can be
 * compared. Most curve tests use the L1 metric, whose errors are plain differences, so that the
 * expected numbers show only the effect of weights, columns and accumulation type.
 */
#include "translucency/ErrorMetric.h"

#include "translucency/Curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

namespace KELMIRO::translucency {
namespace {

// Gives the text of a std::runtime_error, or "no error" if the call returns; other exceptions pass
// through and fail the test.
std::string messageOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

// Values fill the curve spot by spot, with all channels of one spot next to each other. The list
// may be shorter than spots times channels but not longer. Every spot gets the same weight.
Curve makeCurve(std::size_t spots, int channels, std::initializer_list<float> values, double weight = 1.0)
{
    std::vector<Spot> list(spots);
    for (Spot& spot : list) {
        spot.weight = weight;
    }
    Curve curve(list, channels);
    std::size_t i = 0;
    for (float value : values) {
        curve.values[i++] = value;
    }
    return curve;
}

TEST(ErrorMetric, CreatesByNameWithoutRegardToCase)
{
    EXPECT_NE(dynamic_cast<const DeltaLMetric*>(createMetric("DeltaL").get()), nullptr);
    EXPECT_NE(dynamic_cast<const RelativeErrorMetric*>(createMetric("REL").get()), nullptr);
    EXPECT_NE(dynamic_cast<const L1Metric*>(createMetric("l1").get()), nullptr);
    EXPECT_EQ(messageOf([] { createMetric("l2"); }), "Unsupported metric: l2");
}

TEST(ErrorMetric, ValuesAndThresholds)
{
    const RelativeErrorMetric rel;
    // 100 * 1 / 2.0001 is 49.9975; the constant in the denominator keeps it just below 50, which
    // the next line confirms.
    EXPECT_NEAR(rel.error(2.0, 1.0), 49.9975, 1e-4);
    EXPECT_LT(rel.error(2.0, 1.0), 50.0);
    EXPECT_EQ(rel.error(0.0, 0.0), 0.0);
    const float measured[2] = {2.0f, 4.0f};
    const float model[2] = {1.0f, 4.0f};
    // The second pair is equal and contributes 0, which halves the first pair's error.
    EXPECT_NEAR(rel.meanError(measured, model, 2), 49.9975 / 2, 1e-4);

    const L1Metric l1;
    EXPECT_DOUBLE_EQ(l1.meanError(measured, model, 2), 0.5);
    EXPECT_EQ(l1.retryThreshold(), 0.1);
    EXPECT_EQ(l1.maxError(), 5.0);

    DeltaLMetric deltaL;
    // Times π the values are 1.5708 and 1.2566, with cube roots of about 1.1625 and 1.0791; 116
    // times their difference is about 9.666.
    EXPECT_NEAR(deltaL.error(0.5, 0.4), 9.6659, 1e-4);
    EXPECT_EQ(deltaL.error(0.3, 0.3), 0.0);
    // Both below the knee of the lightness function: the linear branch.
    EXPECT_NEAR(deltaL.error(0.002, 0.001), 116.0 * 7.787 * std::numbers::pi * 0.001, 1e-9);
    EXPECT_EQ(deltaL.stopThreshold(), 0.05);
    EXPECT_EQ(deltaL.retryThreshold(), 1.5);
    deltaL.setStopThreshold(0.1);
    deltaL.setRetryThreshold(2.0);
    EXPECT_EQ(deltaL.stopThreshold(), 0.1);
    EXPECT_EQ(deltaL.retryThreshold(), 2.0);
    EXPECT_EQ(rel.stopThreshold(), 0.5);
    EXPECT_EQ(rel.retryThreshold(), 30.0);
}

TEST(ErrorMetric, AccumulatorTypes)
{
    struct Case {
        int type;
        double result;
        double empty;
    };
    // The empty result is NaN wherever the average takes part, because that is 0 / 0. Type 7
    // stands for a value outside the enumeration.
    for (const Case& c : {Case{0, 2.5, std::nan("")}, Case{1, 3.0, 0.0}, Case{2, 2.875, std::nan("")},
                          Case{7, 1e10, 1e10}}) {
        ErrorAccumulator accumulator(c.type);
        if (std::isnan(c.empty)) {
            EXPECT_TRUE(std::isnan(accumulator.result())) << c.type;
        } else {
            EXPECT_EQ(accumulator.result(), c.empty) << c.type;
        }
        // The average is (1 * 1 + 3 * 3) / 4 = 2.5 and the maximum 3, so the balanced type gives
        // 0.625 + 2.25 = 2.875.
        accumulator.add(1.0, 1.0);
        accumulator.add(3.0, 3.0);
        EXPECT_DOUBLE_EQ(accumulator.result(), c.result) << c.type;
    }
}

TEST(ErrorMetric, CurvesErrorWeightsSpots)
{
    const L1Metric l1;
    // Two spots of two channels: spot errors 1 (weight 1) and 3 (weight 1), then a second curve's spot at weight 2.
    const std::vector<Curve> measured{makeCurve(2, 2, {1, 1, 4, 4}), makeCurve(1, 2, {0, 0}, 2.0)};
    const std::vector<Curve> model{makeCurve(2, 2, {0, 2, 1, 1}), makeCurve(1, 2, {2, 2})};
    ErrorAccumulator average(ErrorAccumulationAverage);
    EXPECT_DOUBLE_EQ(computeCurvesError(measured, model, l1, average), (1.0 + 3.0 + 2.0 * 2.0) / 4.0);
    // The maximum ignores weights: the spot of weight 2 has error 2 and does not outrank the 3.
    EXPECT_DOUBLE_EQ(computeRelativeError(measured, model, l1, ErrorAccumulationMaximum), 3.0);
    ErrorAccumulator empty(ErrorAccumulationMaximum);
    // Two empty lists match in size, so this is no refusal, and the maximum stays at its start
    // value.
    EXPECT_EQ(computeCurvesError({}, {}, l1, empty), 0.0);
}

TEST(ErrorMetric, ChannelErrorReadsOneMeasuredColumn)
{
    const L1Metric l1;
    const std::vector<Curve> measured{makeCurve(2, 3, {0, 0, 0.5f, 0, 0, 0.25f})};
    const std::vector<Curve> model{makeCurve(2, 1, {0.25f, 0.5f})};
    ErrorAccumulator accumulator(ErrorAccumulationAverage);
    // Column 2 holds 0.5 and 0.25 against the model's 0.25 and 0.5, so both spots are off by 0.25.
    // Reading another measured column would give 0.375.
    EXPECT_DOUBLE_EQ(computeChannelError(measured, model, 2, l1, accumulator), 0.25);

    std::vector<Curve> infinite = model;
    // Index 1 is the second spot's only value, so the first spot has already been scored when the
    // call throws.
    infinite[0].values[1] = std::numeric_limits<float>::infinity();
    ErrorAccumulator second(ErrorAccumulationAverage);
    EXPECT_EQ(messageOf([&] { computeChannelError(measured, infinite, 2, l1, second); }),
              "Model value for channel 2 is not finite!");
    std::vector<Curve> nanMeasured = measured;
    // Index 2 is column 2 of the first spot. The model value is finite here, so the second check,
    // on the error, has to catch it.
    nanMeasured[0].values[2] = std::nanf("");
    ErrorAccumulator third(ErrorAccumulationAverage);
    EXPECT_EQ(messageOf([&] { computeChannelError(nanMeasured, model, 2, l1, third); }),
              "Error value for channel 2 is not finite!");
}

TEST(ErrorMetric, MismatchedCurvesAreRefused)
{
    const L1Metric l1;
    ErrorAccumulator accumulator(ErrorAccumulationAverage);
    const std::vector<Curve> five{makeCurve(5, 1, {})};
    const std::vector<Curve> six{makeCurve(6, 1, {})};
    const std::vector<Curve> threeChannels{makeCurve(1, 3, {})};
    const std::vector<Curve> oneChannel{makeCurve(1, 1, {})};
    // An empty list differs in the number of curves; the next two calls have one curve each and
    // differ in spots.
    EXPECT_EQ(messageOf([&] { computeCurvesError(five, {}, l1, accumulator); }), "Curve sizes do not match");
    EXPECT_EQ(messageOf([&] { computeCurvesError(five, six, l1, accumulator); }), "Curve sizes do not match");
    EXPECT_EQ(messageOf([&] { computeChannelError(five, six, 0, l1, accumulator); }), "Curve sizes do not match");
    EXPECT_EQ(messageOf([&] { computeCurvesError(threeChannels, oneChannel, l1, accumulator); }),
              "Curve sizes do not match");
    // The same pair that was just refused is accepted here, since the single-channel score does
    // not compare channel counts.
    EXPECT_EQ(messageOf([&] { computeChannelError(threeChannels, oneChannel, 1, l1, accumulator); }), "no error");
}

} // namespace
} // namespace KELMIRO::translucency
