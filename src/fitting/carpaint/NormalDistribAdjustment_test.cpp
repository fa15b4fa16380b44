/*
 * Exercises the normal-distribution histogram adjustment from end to end: a Gaussian is fitted to
 * a histogram, pixel values are moved from one curve to another, several curves are blended into
 * one, and a curve is drawn and written as text. Models for the later steps are built by hand, so
 * those tests don't depend on the fit. Expected numbers are small enough to check on paper, and
 * where a failure has a defined message the text is compared as well as the type.
 */
#include "fitting/carpaint/NormalDistribAdjustment.h"

#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace KELMIRO::fitting::carpaint::texsynth;
using KELMIRO::utils::Histogram;

// The model stores the reciprocal of sigma as a field of its own, so it has to be set along with
// sigma; sigma must not be zero.
std::shared_ptr<NormalDistribHistogramModel> gaussian(float mean, float sigma, double amplitude, float lo, float hi)
{
    auto model = std::make_shared<NormalDistribHistogramModel>();
    model->mean = mean;
    model->sigma = sigma;
    model->invSigma = 1.0f / sigma;
    model->amplitude = amplitude;
    model->lo = lo;
    model->hi = hi;
    return model;
}

const NormalDistribHistogramModel& asNormal(const HistogramModelPtr& model)
{
    // The cast yields null for a model of another type and for an empty pointer, so both end in
    // the exception, which GoogleTest reports as a failure of the running test.
    const auto* normal = dynamic_cast<const NormalDistribHistogramModel*>(model.get());
    if (!normal)
        throw std::logic_error("not a normal-distribution model");
    return *normal;
}

TEST(NormalDistribAdjustment, FitFindsThePeakOfABackgroundWithABrightTail)
{
    // The 4 is the reach of an adjustment in source sigmas, as the cases for adjustValues show;
    // the expectations of the fit don't refer to it.
    const NormalDistribAdjustmentMethod method(4.0f);
    EXPECT_EQ(method.binCount(), 1000u);

    // A background around 0.3 and a sparse tail of flakes up to 1.
    std::mt19937 engine(7);
    // The seed fixes the engine's numbers, but how the distributions turn them into values is left
    // to the standard library, so the checks below need tolerances.
    std::normal_distribution<float> background(0.3f, 0.04f);
    std::uniform_real_distribution<float> flakes(0.5f, 1.0f);
    std::vector<float> values;
    for (int i = 0; i < 200000; ++i)
        values.push_back(background(engine));
    // The tail starts five sigma above the background and is about 2.4 % of the values. That is
    // enough to pull a plain average to (60000 + 3750) / 205000 = 0.311, outside the tolerance of
    // 0.005, so the mean check passes only if the fit follows the peak.
    for (int i = 0; i < 5000; ++i)
        values.push_back(flakes(engine));
    Histogram histogram;
    histogram.reset(method.binCount(), 0.0f, 1.0f);
    histogram.add(values.data(), values.size(), 1);

    const auto& model = asNormal(method.fitModel(histogram));
    EXPECT_NEAR(model.mean, 0.3f, 0.005f);
    // The standard deviation over background and flakes together would be about 0.08, far beyond
    // this tolerance.
    EXPECT_NEAR(model.sigma, 0.04f, 0.008f);
    EXPECT_FLOAT_EQ(model.invSigma, 1.0f / model.sigma);
    // 200000 values at bin width 0.001: peak near 200000 · 0.001 / (σ √(2π)).
    EXPECT_NEAR(model.amplitude, 200.0 / (0.04 * std::sqrt(2.0 * 3.14159265)), 300.0);
    // The limits come from the range given to the histogram, not from the smallest and largest
    // value: the background ends well above 0.
    EXPECT_EQ(model.lo, 0.0f);
    EXPECT_EQ(model.hi, 1.0f);
}

TEST(NormalDistribAdjustment, FitOfASingleBinIsANarrowCurveAtItsCentreAndEmptyHistogramsFail)
{
    const NormalDistribAdjustmentMethod method(4.0f);
    Histogram histogram;
    histogram.reset(1000, 0.0f, 1.0f);
    // Bins are 0.001 wide, so the 500 values fall into bin 420, which covers 0.420 to 0.421 and
    // has its centre at 0.4205.
    const std::vector<float> same(500, 0.4205f);
    histogram.add(same.data(), same.size(), 1);
    const auto& model = asNormal(method.fitModel(histogram));
    EXPECT_NEAR(model.mean, 0.4205f, 0.001f);
    // One occupied bin says nothing about a width, yet sigma has to stay above zero because the
    // model also holds its reciprocal. The upper limit is two bin widths.
    EXPECT_GE(model.sigma, 1e-4f);
    EXPECT_LT(model.sigma, 0.002f);

    Histogram empty;
    empty.reset(1000, 0.0f, 1.0f);
    // A try block is used in place of EXPECT_THROW because the message is compared too; FAIL
    // leaves the test if nothing was thrown.
    try {
        method.fitModel(empty);
        FAIL() << "a histogram without counts was fitted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Histogram without counts");
    }
    EXPECT_THROW(method.fitModel(Histogram()), std::runtime_error) << "no bins at all";
}

TEST(NormalDistribAdjustment, CostAddsAPenaltyForAMeanOutsideTheRange)
{
    const std::vector<double> x = {0.25, 0.75};
    const std::vector<double> y = {2.0, 0.0};
    // The parameters are, in order, the natural logarithm of sigma, the mean and the amplitude.
    // The last two arguments here are the range in which the mean costs nothing extra. The error
    // object keeps the parameters last set, so each evaluation has to follow its own
    // setParameters.
    GaussFitErrorFn error(x, y, 0.0, 1.0);
    double cost = 0.0;
    // The curve peaks with 2.0 exactly on the first point, and the second lies 50 sigma away where
    // the curve is practically zero, so both points are met and no cost remains.
    const double inside[3] = {std::log(0.01), 0.25, 2.0};
    error.setParameters(inside);
    error.evaluate(&cost);
    EXPECT_NEAR(cost, 0.0, 1e-12);
    // The points are 100 and 50 sigma from this mean, so the curve is practically zero at both.
    // Missing the value 2.0 contributes 2 and the mean beyond the upper limit 1.0 contributes
    // 1000.
    const double outside[3] = {std::log(0.01), 1.25, -2.0};
    error.setParameters(outside);
    error.evaluate(&cost);
    EXPECT_NEAR(cost, 1002.0, 1e-9) << "|amplitude| is used, the first bin is missed";
    // Sigma 1e-6 is below the limit and is mirrored there: 2 · 2e-6 - 1e-6 = 3e-6. This keeps the
    // sigma in use away from zero.
    const double tiny[3] = {std::log(1e-6), 0.5, 2.0};
    error.setParameters(tiny);
    EXPECT_NEAR(error.curveSigma(), 3e-6, 1e-12) << "reflected at 2e-6";
}

TEST(NormalDistribAdjustment, AdjustValuesPullsThePeakAndLeavesTheTail)
{
    // The weight of the moved value reaches zero at 4 sigma from the source mean. The numbers
    // below fit w = 1 - d² with d = |z| / 4: at one sigma 1 - 0.0625 = 0.9375, so 0.35 becomes
    // 0.5625 + 0.021875 = 0.584375.
    const NormalDistribAdjustmentMethod method(4.0f);
    const auto source = gaussian(0.3f, 0.05f, 100.0, 0.0f, 1.0f);
    const auto target = gaussian(0.5f, 0.1f, 50.0, 0.0f, 1.0f);

    // value, expected after moving from source to target, why
    struct Case
    {
        float value;
        float expected;
        const char* why;
    };
    // At 0.35 (one sigma): d = 0.25, w = 0.9375; the target value 0.6.
    const Case cases[] = {
        {0.3f, 0.5f, "the source mean maps to the target mean"},
        {0.35f, 0.6f * 0.9375f + 0.0625f * 0.35f, "one sigma: weighted towards the same standard score"},
        {0.5f, 0.5f, "4 sigma: left alone"},
        {0.9f, 0.9f, "flake tail: left alone"},
        {0.0f, 0.0f, "6 sigma below: left alone"},
    };
    std::vector<float> values;
    for (const Case& c : cases) {
        values.push_back(c.value);
        values.push_back(-7.0f); // every second value is skipped by the stride
    }
    // The count is the number of values to visit, 5, not the length of the array, 10; the stride
    // of 2 steps over the fillers.
    method.adjustValues(*source, *target, values.data(), std::size(cases), 2);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_NEAR(values[2 * i], cases[i].expected, 1e-6f) << cases[i].why;
        EXPECT_EQ(values[2 * i + 1], -7.0f);
    }

    std::vector<float> unchanged = {0.1f, 0.28f, 0.3f, 0.33f, 0.7f};
    const std::vector<float> before = unchanged;
    // With equal models the moved value equals the old one, so blending the two changes nothing at
    // whatever weight: near the peak, at 4 sigma (0.1) and far outside (0.7).
    method.adjustValues(*source, *source, unchanged.data(), unchanged.size(), 1);
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_NEAR(unchanged[i], before[i], 1e-6f);

    // A complete model of a different type, so the call can fail on nothing but the type of the
    // source.
    struct OtherModel : HistogramModel
    {
        void write(const std::wstring&) const override { }
        Histogram toHistogram(std::size_t) const override { return {}; }
    } other;
    try {
        method.adjustValues(other, *target, values.data(), 1, 1);
        FAIL() << "an unknown model was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported models");
    }

    // Two pixels with two channels. The same value 0.3 is placed in channel 0 of one and channel 1
    // of the other, which shows that a channel is moved by the pair of models at its own index.
    vk::Image<float> image(2, 1, 1, 2);
    image(0, 0, 0, 0) = 0.3f;
    image(1, 0, 0, 1) = 0.3f;
    method.adjustImage({source, target}, {target, target}, image);
    EXPECT_NEAR(image(0, 0, 0, 0), 0.5f, 1e-6f);
    EXPECT_NEAR(image(1, 0, 0, 1), 0.3f, 1e-6f) << "channel 1 moves from target to target";
    try {
        // One source model for two channels has to be refused, although the target list has the
        // right length.
        method.adjustImage({source}, {target, target}, image);
        FAIL() << "a missing model was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Image channel count does not match models");
    }
}

TEST(NormalDistribAdjustment, InterpolationWeighsParametersAndSpansBothRanges)
{
    const NormalDistribAdjustmentMethod method(4.0f);
    const auto a = gaussian(0.3f, 0.05f, 100.0, 0.0f, 1.0f);
    const auto b = gaussian(0.5f, 0.15f, 60.0, -0.5f, 2.0f);
    // Weight 0 removes the influence of b on sigma, mean and amplitude but not on the range, which
    // still runs from the smaller lo to the larger hi.
    const auto& first = asNormal(method.interpolateModels({{a, 1.0f}, {b, 0.0f}}));
    EXPECT_FLOAT_EQ(first.sigma, 0.05f);
    EXPECT_FLOAT_EQ(first.mean, 0.3f);
    EXPECT_DOUBLE_EQ(first.amplitude, 100.0);
    EXPECT_EQ(first.lo, -0.5f);
    EXPECT_EQ(first.hi, 2.0f);

    // Sigma is 0.0375 + 0.0375, the mean 0.225 + 0.125 and the amplitude 75 + 15.
    const auto& mixed = asNormal(method.interpolateModels({{a, 0.75f}, {b, 0.25f}}));
    EXPECT_FLOAT_EQ(mixed.sigma, 0.075f);
    EXPECT_FLOAT_EQ(mixed.mean, 0.35f);
    EXPECT_DOUBLE_EQ(mixed.amplitude, 90.0);
    // The reciprocal is taken from the blended sigma, about 13.3; blending the two reciprocals
    // would give about 16.7.
    EXPECT_FLOAT_EQ(mixed.invSigma, 1.0f / 0.075f);
}

TEST(NormalDistribAdjustment, ModelDrawsItsCurveAndWritesItsParameters)
{
    const auto model = gaussian(0.5f, 0.1f, 1000.0, 0.0f, 1.0f);
    const Histogram histogram = model->toHistogram(10);
    ASSERT_EQ(histogram.bins().size(), 10u);
    // Bin 4 centre 0.45: z = -0.5, 1000 · e^-0.125 = 882.5; bin 0 centre 0.05:
    // z = -4.5, 0.04.
    EXPECT_EQ(histogram.bins()[4], 882u);
    // Bin 5 has its centre at 0.55, as far above the mean as bin 4 is below it, so symmetry gives
    // the same count.
    EXPECT_EQ(histogram.bins()[5], 882u);
    EXPECT_EQ(histogram.bins()[0], 0u);

    vk::testing::TemporaryFolder folder;
    const auto path = folder.path() / "model.txt";
    model->write(vk::widePath(path));
    std::ifstream in(path.string());
    std::stringstream text;
    text << in.rdbuf();
    // The order in the file is sigma, mean, amplitude, separated by blanks and ended by a newline;
    // the range is not written.
    EXPECT_EQ(text.str(), "0.1 0.5 1000\n");
}

} // namespace
