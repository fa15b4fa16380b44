/*
 * Checks the per-channel fit of absorption and scattering against closed formulas instead of real
 * simulations. A test fills a FakeOptimizer, whose measure helper turns known coefficients into
 * measured curves. The step under test then asks that optimizer for FakeSimulator objects and
 * scores their curves through TestMetric. Swapping the optimizer's model after measuring creates a
 * misfit that the fit cannot remove. The simulators share one evaluation counter with the
 * optimizer, which bounds the search effort in one test and drives drifting errors in another.
 */
#include "translucency/PerChannelFineAdjust.h"

#include "translucency/ErrorMetric.h"
#include "translucency/HomogeneousTranslucentMaterial.h"
#include "translucency/ParameterDataSetSimulator.h"
#include "translucency/TranslucentMaterial.h"
#include "utils/testing/ProgressTesting.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace per_channel_fine_adjust_test {

using namespace KELMIRO::translucency;
using KELMIRO::utils::testing::RecordingListener;

// A curve value as a closed form of one channel's coefficients and the
// spot's thickness, standing in for a simulation.
using Model = std::function<double(double sigmaA, double sigmaS, double thickness)>;

// Absorption and scattering weigh differently on thin and thick pieces, so
// two thicknesses tell them apart.
double layerModel(double a, double s, double h)
{
    // Absorption grows with h and scattering with its square. For a = 0.3 and s = 0.8 the values
    // are 1 / 2.1 = 0.476 at h = 1 and 1 / 4.8 = 0.208 at h = 2. Moving 0.1 from s to a leaves the
    // first value as it is but raises the second to 1 / 4.6 = 0.217.
    return 1.0 / (1.0 + a * h + s * h * h);
}

// Scales differences so that the two modes meet at a deviation of 0.01, where both give 1. A
// deviation of 0.005 gives 0.5 in absolute mode and 0.25 in squared mode. The thresholds are plain
// public fields, so a test can set them before it hands the metric to the step.
class TestMetric : public Metric
{
public:
    double error(double measured, double model) const override
    {
        const double d = measured - model;
        return squared ? 1e4 * d * d : 100.0 * std::abs(d);
    }
    double meanError(const float* measured, const float* model, int n) const override
    {
        // Summing in double keeps the float inputs from adding rounding error of their own. The
        // mean is unweighted, and n = 0 would give 0 / 0, which is NaN.
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += error(measured[i], model[i]);
        return sum / n;
    }
    double stopThreshold() const override { return stop; }
    double retryThreshold() const override { return 1.0; }
    double maxError() const override { return max; }

    double stop = 0.0;
    double max = 1000.0;
    // A smooth error surface, which the quadratic model of the last grid
    // fits.
    bool squared = false;
};

// Evaluates the model once per spot, using only the spot's height and channel 0 of the material.
// The counter is a raw pointer into the FakeOptimizer that created the simulator, so that
// optimizer has to outlive it.
class FakeSimulator : public ParameterDataSetSimulator
{
public:
    // The model is stored by value. Assigning a new model to the optimizer therefore affects only
    // simulators created afterwards, which is why tests choose the fitted model before they create
    // simulators or start the step.
    FakeSimulator(std::shared_ptr<FittingBase::DataSet> set, Model model, long* evaluations)
        : set(std::move(set))
        , model(std::move(model))
        , evaluations(evaluations)
    {
    }

    void renderImage(KELMIRO::utils::Texture<float>&, const HomogeneousTranslucentMaterial&,
                     KELMIRO::utils::ProgressListener*) override
    {
        // The interface demands this method, but the fit works on curves alone. Throwing makes an
        // unexpected image request fail loudly instead of passing with an untouched texture.
        throw std::logic_error("the fine adjustment renders no images");
    }
    std::vector<Curve> simulateCurves(const HomogeneousTranslucentMaterial& material,
                                      const std::vector<std::vector<Spot>>& spotLists) override
    {
        // One call counts once, however many curves or spots it covers. The increment comes before
        // the model runs, so a model that reads the counter sees 1 during the first simulation,
        // not 0.
        ++*evaluations;
        std::vector<Curve> curves;
        for (const auto& spots : spotLists) {
            // The curve takes over the spots as given, including their weights, and has a single
            // channel to match the one-channel material.
            Curve curve(spots, 1);
            for (std::size_t k = 0; k < spots.size(); ++k)
                curve.value(k, 0) = static_cast<float>(model(material.sigmaA[0], material.sigmaS[0], spots[k].height));
            curves.push_back(std::move(curve));
        }
        return curves;
    }
    std::shared_ptr<FittingBase::DataSet> dataSet() const override { return set; }

private:
    std::shared_ptr<FittingBase::DataSet> set;
    Model model;
    long* evaluations;
};

// Supplies the step with configuration, data and simulators from plain public members. Input and
// prepared data sets are the same list, so an edit to a measured curve is seen through either
// getter.
class FakeOptimizer : public ParameterOptimizerInterface
{
public:
    SimulatorList createSimulators(const DataSetList& sets, const SpectralConfig& single,
                                   const HomogeneousTranslucentMaterial& material) const override
    {
        // The simulators read index 0 of the material whatever channel is being fitted. A
        // configuration with more channels would silently fit the wrong coefficients, so the
        // request itself is checked here.
        EXPECT_EQ(single.numChannels, 1);
        SimulatorList simulators;
        for (const auto& set : sets)
            simulators.push_back(std::make_shared<FakeSimulator>(set, model, &evaluations));
        return simulators;
    }
    const SpectralConfig& getSpectralConfig() const override { return config; }
    const DataSetList& getInputDataSets() const override { return dataSets; }
    const DataSetList& getDataSets() const override { return dataSets; }
    bool usesMonteCarlo() const override { return false; }

    SpectralConfig config;
    DataSetList dataSets;
    Model model = layerModel;
    // Mutable because createSimulators is const yet hands out a pointer through which the
    // simulators increment the count.
    mutable long evaluations = 0;
};

Spot spotAt(double y, double height)
{
    // The corners run around a unit square from (0, y) to (1, y + 1). Spots at y = 0 and y = 1
    // thus share an edge without overlapping.
    Spot spot;
    spot.corners[0][0] = 0.0;
    spot.corners[0][1] = y;
    spot.corners[1][0] = 1.0;
    spot.corners[1][1] = y;
    spot.corners[2][0] = 1.0;
    spot.corners[2][1] = y + 1.0;
    spot.corners[3][0] = 0.0;
    spot.corners[3][1] = y + 1.0;
    spot.height = height;
    return spot;
}

SpectralConfig spectral(int channels)
{
    // Channels lie 100 nm apart from 450 nm on, so two channels end at 550 nm and a single one
    // starts and ends at 450 nm. The expected log lines and debug file names depend on this
    // spacing.
    return SpectralConfig{false, channels, 450.0f, 450.0f + 100.0f * static_cast<float>(channels - 1)};
}

// One data set with a spot on a piece of each thickness (mm) per curve,
// measured from the given true coefficients per channel.
void measure(FakeOptimizer& optimizer, const std::vector<std::pair<double, double>>& truth,
             const std::vector<double>& thicknesses = {1.0, 2.0})
{
    // The channel count comes from the number of coefficient pairs and has to agree with the
    // optimizer's configuration, which this helper does not touch.
    const auto channels = static_cast<std::int64_t>(truth.size());
    std::vector<Spot> spots;
    for (std::size_t k = 0; k < thicknesses.size(); ++k)
        spots.push_back(spotAt(static_cast<double>(k), thicknesses[k]));
    // The values come from whatever model the optimizer holds at this moment. A test that wants a
    // misfit sets one model, measures, and then sets another.
    Curve curve(spots, channels);
    for (std::size_t k = 0; k < curve.spots.size(); ++k)
        for (std::size_t c = 0; c < truth.size(); ++c)
            curve.value(k, c)
                = static_cast<float>(optimizer.model(truth[c].first, truth[c].second, curve.spots[k].height));
    auto set = std::make_shared<FittingBase::DataSet>();
    set->measuredCurves.push_back(curve);
    // Assignment replaces earlier data sets, so a repeated call starts afresh instead of adding
    // measurements.
    optimizer.dataSets = {set};
}

TranslucentMaterial startMaterial(const SpectralConfig& config, std::vector<float> sigmaA, std::vector<float> sigmaS)
{
    // Each vector needs one entry per channel of the configuration, since its colour specification
    // interprets them.
    TranslucentMaterial material;
    material.ior = 1.5;
    material.sigmaA = ymf::resource::UniformColor(sigmaA, config.colorSpec());
    material.sigmaS = ymf::resource::UniformColor(sigmaS, config.colorSpec());
    return material;
}

TEST(PerChannelFineAdjustTest, FindsTheCoefficientsOfEveryChannelAndWritesThemAtTheEnd)
{
    auto metric = std::make_shared<TestMetric>();
    // The small stop value makes the search go on until the coefficients themselves are close. A
    // loose one could end it on a point that fits the curves roughly but misses the tolerances
    // below.
    metric->stop = 0.001;
    PerChannelFineAdjust step(metric);
    step.shrinkFactor = 0.8;
    step.maxAbsStep = 0.02;
    FakeOptimizer optimizer;
    optimizer.config = spectral(2);
    // The second channel scatters sixteen times less than the first. Mixing up the channels or
    // carrying one result over to the next would miss these targets by far more than the
    // tolerances.
    measure(optimizer, {{0.30, 0.80}, {0.12, 0.05}});
    TranslucentMaterial material = startMaterial(optimizer.config, {0.25f, 0.15f}, {0.7f, 0.1f});

    RecordingListener listener;
    const auto errors = step.refineParameters(&optimizer, material, &listener);

    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NEAR(material.sigmaA[0], 0.30, 2e-3);
    EXPECT_NEAR(material.sigmaS[0], 0.80, 5e-3);
    EXPECT_NEAR(material.sigmaA[1], 0.12, 2e-3);
    EXPECT_NEAR(material.sigmaS[1], 0.05, 5e-3);
    // In absolute mode an error of 0.05 is a mean deviation of 0.0005 in the curve values.
    for (double e : errors)
        EXPECT_LT(e, 0.05);
    ASSERT_FALSE(listener.logs.empty());
    EXPECT_EQ(listener.logs.front(), L"Channel 450 nm\n");
    EXPECT_NE(std::find(listener.logs.begin(), listener.logs.end(), L"Channel 550 nm\n"), listener.logs.end());
    // Calling rfind with position 0 compares only the beginning of the string, so the error value
    // after the prefix stays open. The two leading spaces mark a line logged from within a
    // channel.
    EXPECT_EQ(listener.logs.back().rfind(L"  Finished fine-adjustment. Error ", 0), 0u);
    EXPECT_DOUBLE_EQ(listener.progress.back(), 1.0);
}

// The returned error is a simulated one, also where the quadratic model of
// the last grid proposes the point, so it is reproducible from the result.
TEST(PerChannelFineAdjustTest, ReturnsTheSimulatedErrorOfTheCoefficientsItKeeps)
{
    // The added term is 0.005 at thicknesses 1 and 3 and zero at 2. This bend lies on top of the
    // layer curve, so the best error stays above zero.
    const Model misfit
        = [](double a, double s, double h) { return layerModel(a, s, h) + 0.005 * (h - 2.0) * (h - 2.0); };
    // The slope grows without bound towards a = 0.21 and s = 0.6, which a quadratic cannot
    // reproduce. Each root is also symmetric: a = 0.02 gives the same value as the measured 0.4,
    // and s = 0.7 the same as 0.5, so several points fit exactly.
    const Model cusp = [](double a, double s, double h) {
        return 0.3 + std::sqrt(std::abs(a - 0.21)) + h * std::sqrt(std::abs(s - 0.6));
    };
    const struct
    {
        const char* why;
        Model measuredWith;
        Model fittedWith;
        bool squared;
    } cases[] = {
        {"met exactly", layerModel, layerModel, false},
        {"smooth bowl above zero", layerModel, misfit, true},
        {"absolute misfit", layerModel, misfit, false},
        {"cusp the quadratic model cannot follow", cusp, cusp, false},
    };
    for (const auto& c : cases) {
        auto metric = std::make_shared<TestMetric>();
        metric->squared = c.squared;
        PerChannelFineAdjust step(metric);
        // No error lies below a limit of minus infinity, so the result without scattering cannot
        // replace the one from the grid and its quadratic model, which this test is about.
        step.noScatterMaxErrorIncrease = -std::numeric_limits<double>::infinity();
        FakeOptimizer optimizer;
        optimizer.config = spectral(1);
        optimizer.model = c.measuredWith;
        measure(optimizer, {{0.4, 0.5}}, {1.0, 2.0, 3.0});
        // From here on the simulators differ from the measurement in the misfit cases, while the
        // measured curve keeps its values.
        optimizer.model = c.fittedWith;
        TranslucentMaterial material = startMaterial(optimizer.config, {0.42f}, {0.45f});

        const auto errors = step.refineParameters(&optimizer, material, nullptr);

        ASSERT_EQ(errors.size(), 1u) << c.why;
        // The check starts from the coefficients as stored in the material, already rounded to
        // float. An error taken from the unrounded search point, or predicted by the quadratic
        // model, would not match it this closely.
        HomogeneousTranslucentMaterial check(1);
        check.sigmaA[0] = material.sigmaA[0];
        check.sigmaS[0] = material.sigmaS[0];
        check.updateMaterial();
        const auto simulators
            = optimizer.createSimulators(optimizer.dataSets, optimizer.config.channelConfig(0), check);
        EXPECT_DOUBLE_EQ(errors[0], step.channelError(simulators, check, 0)) << c.why;
    }
}

// Without a floor on the step size the grid search would shrink its steps
// forever when the data cannot be met exactly; on the sigma_a = 0 border the
// clamped grid points also coincide with the centre.
TEST(PerChannelFineAdjustTest, EndsAtPrecisionZeroAndStaysPhysical)
{
    // Being linear, this model stays well defined for the negative true coefficients. With a =
    // -0.2 and s = 0.4 the measured values are 0.5, 0.9 and 1.3. At a = 0 the best mean absolute
    // error is about 3.3, reached for example at s = 0.35, where the deviations are 0.05, 0 and
    // 0.05.
    const Model linear = [](double a, double s, double h) { return 0.2 + 0.5 * a + s * h; };
    const struct
    {
        const char* why;
        std::pair<double, double> truth;
        Model measuredWith;
        Model fittedWith;
        double maxAbsStep;
    } cases[] = {
        {"inner optimum",
         {0.3, 0.8},
         layerModel,
         [](double a, double s, double h) { return layerModel(a, s, h) + 0.01 * h * h; },
         0.01},
        {"optimum beyond sigma_a = 0", {-0.2, 0.4}, linear, linear, 0.01},
        {"optimum beyond both zeros", {-0.1, -0.1}, linear, linear, 0.01},
        // Relative steps alone: a coefficient at 0 has no step at all.
        {"relative steps only", {-0.2, 0.4}, linear, linear, 0.0},
    };
    for (const auto& c : cases) {
        auto metric = std::make_shared<TestMetric>();
        metric->stop = 0.0;
        PerChannelFineAdjust step(metric);
        step.precision = 0.0;
        step.maxAbsStep = c.maxAbsStep;
        FakeOptimizer optimizer;
        optimizer.config = spectral(1);
        optimizer.model = c.measuredWith;
        // Three thicknesses: two coefficients cannot absorb every misfit.
        measure(optimizer, {c.truth}, {1.0, 2.0, 3.0});
        optimizer.model = c.fittedWith;
        // The start lies near zero, so in the cases with negative true coefficients the search
        // soon runs into the border and has to go on from there.
        TranslucentMaterial material = startMaterial(optimizer.config, {0.05f}, {0.3f});

        const auto errors = step.refineParameters(&optimizer, material, nullptr);

        ASSERT_EQ(errors.size(), 1u) << c.why;
        // An error of exactly zero would mean that the data could be met after all, and the case
        // would no longer exercise the end of the search by its step size.
        EXPECT_GT(errors[0], 0.0) << c.why;
        EXPECT_TRUE(std::isfinite(errors[0])) << c.why;
        EXPECT_GE(material.sigmaA[0], 0.0f) << c.why;
        EXPECT_GE(material.sigmaS[0], 0.0f) << c.why;
        // A step at 0 shrinks to the smallest float in about a thousand passes.
        EXPECT_LT(optimizer.evaluations, 200000) << c.why;
    }
}

TEST(PerChannelFineAdjustTest, NoScatterSearchKeepsSigmaAAtOrAboveZero)
{
    auto metric = std::make_shared<TestMetric>();
    PerChannelFineAdjust step(metric);
    // The huge allowance makes the search accept its own result although scattering is dropped, so
    // the test sees where that result ends up.
    step.noScatterMaxErrorIncrease = 1e9;
    FakeOptimizer optimizer;
    optimizer.config = spectral(1);
    // Without scattering the measurement asks for a negative absorption.
    optimizer.model = [](double a, double s, double h) { return 0.5 + a + s; };
    measure(optimizer, {{0.0, 0.0}});
    // The simulated curve lies 0.1 above the measured one even at a = s = 0. Meeting it would take
    // a = -0.1, so the nearest permitted point is zero and its error is 100 * 0.1 = 10.
    optimizer.model = [](double a, double s, double h) { return 0.6 + a + s; };
    HomogeneousTranslucentMaterial material(1);
    material.updateMaterial();
    const auto simulators = optimizer.createSimulators(optimizer.dataSets, optimizer.config, material);

    // The absorption starts so close to zero that a modest step down would cross it.
    PerChannelFineAdjust::Point point{0.0005, 0.3};
    std::ostringstream debug;
    const double error = step.noScatterSearch(point, 50.0, simulators, material, 0, debug);

    EXPECT_EQ(point.first, 0.0);
    EXPECT_EQ(point.second, 0.0);
    EXPECT_NEAR(error, 10.0, 1e-4);
    // Checking the final point alone would miss a negative absorption that was tried and then
    // dropped. The debug text records the tried values, so a minus sign after the tag would reveal
    // one.
    EXPECT_EQ(debug.str().find("NOSCATT -"), std::string::npos) << debug.str();
}

TEST(PerChannelFineAdjustTest, NoScatterResultReplacesThePointOnlyWhenStrictlyBetterAtZeroIncrease)
{
    const struct
    {
        const char* why;
        double givenError;
        bool replaced;
    } cases[] = {
        {"no-scatter error below the given one", 100.0, true},
        {"no-scatter error above the given one", 0.0, false},
    };
    for (const auto& c : cases) {
        auto metric = std::make_shared<TestMetric>();
        PerChannelFineAdjust step(metric);
        step.noScatterMaxErrorIncrease = 0.0;
        FakeOptimizer optimizer;
        optimizer.config = spectral(1);
        // The measurement has no scattering, so the search can reach the true absorption of 0.3
        // with s = 0. The given error of 100 is then easily beaten, while the given error of 0
        // cannot be undercut because TestMetric returns no negative values.
        measure(optimizer, {{0.3, 0.0}});
        HomogeneousTranslucentMaterial material(1);
        material.updateMaterial();
        const auto simulators = optimizer.createSimulators(optimizer.dataSets, optimizer.config, material);

        PerChannelFineAdjust::Point point{0.2, 0.4};
        std::ostringstream debug;
        const double error = step.noScatterSearch(point, c.givenError, simulators, material, 0, debug);

        if (c.replaced) {
            EXPECT_EQ(point.second, 0.0) << c.why;
            EXPECT_NEAR(point.first, 0.3, 1e-3) << c.why;
            EXPECT_LT(error, c.givenError) << c.why;
        } else {
            // Exact comparison is intended: a rejected search must leave the caller's point as it
            // was, without traces of the values it tried.
            EXPECT_EQ(point, (PerChannelFineAdjust::Point{0.2, 0.4})) << c.why;
            EXPECT_EQ(error, c.givenError) << c.why;
        }
    }
}

// Covers a failure before any fitting and one after the first channel has already succeeded. The
// second case shows that coefficients are held back until the last channel is accepted.
TEST(PerChannelFineAdjustTest, FailuresLeaveTheMaterialUnchanged)
{
    const struct
    {
        const char* why;
        double precision;
        double maxAbsStep;
        double maxError;
        const char* message;
    } cases[] = {
        {"precision above the largest step", 0.001, 0.0, 1000.0, "Per Channel fine adjustment incorrectly configured"},
        {"second channel above maxError", 0.0001, 0.01, 1.0, "Error too high after fine-adjustment: 1.10\n"},
    };
    for (const auto& c : cases) {
        auto metric = std::make_shared<TestMetric>();
        metric->max = c.maxError;
        PerChannelFineAdjust step(metric);
        step.precision = c.precision;
        step.maxAbsStep = c.maxAbsStep;
        FakeOptimizer optimizer;
        optimizer.config = spectral(2);
        // Every coefficient gives the same curve: the first channel meets it,
        // the second misses it by 1.1 whatever the search does.
        optimizer.model = [](double, double, double) { return 0.5; };
        measure(optimizer, {{0.3, 0.8}, {0.3, 0.8}});
        // This is a reference into the data set that the optimizer hands out, so the edits below
        // reach the fit. The first index is the spot and the second the channel.
        auto& curve = optimizer.dataSets.front()->measuredCurves.front();
        curve.value(0, 1) = 0.511f;
        curve.value(1, 1) = 0.511f;
        TranslucentMaterial material = startMaterial(optimizer.config, {0.2f, 0.2f}, {0.7f, 0.7f});

        try {
            step.refineParameters(&optimizer, material, nullptr);
            // Reached only when nothing was thrown. An exception of another type passes the
            // handler and fails the test as well.
            ADD_FAILURE() << c.why;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.why;
        }
        // Channel 0 is the one that fits exactly in the second case, so a premature write would
        // show up here.
        EXPECT_EQ(material.sigmaA[0], 0.2f) << c.why;
        EXPECT_EQ(material.sigmaS[0], 0.7f) << c.why;
    }
}

// Spots of weight 0 average to 0 / 0: such an error is no fit.
TEST(PerChannelFineAdjustTest, AnUndefinedErrorIsTooHigh)
{
    // The maximum error keeps its generous default of 1000. Comparisons with NaN are false, so a
    // plain test for an error above the maximum would let the undefined value through.
    auto metric = std::make_shared<TestMetric>();
    PerChannelFineAdjust step(metric);
    FakeOptimizer optimizer;
    optimizer.config = spectral(1);
    measure(optimizer, {{0.3, 0.8}});
    for (auto& spot : optimizer.dataSets.front()->measuredCurves.front().spots)
        spot.weight = 0.0;
    TranslucentMaterial material = startMaterial(optimizer.config, {0.2f}, {0.7f});

    try {
        step.refineParameters(&optimizer, material, nullptr);
        ADD_FAILURE() << "an undefined error was accepted";
    } catch (const std::runtime_error& e) {
        // Only the prefix is compared, since the text printed for NaN differs between platforms.
        EXPECT_EQ(std::string(e.what()).rfind("Error too high after fine-adjustment: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(material.sigmaA[0], 0.2f);
}

// Errors that drift down from run to run, as noisy simulations can, keep
// rewarding the extrapolation after every restart; the restarts are bounded.
TEST(PerChannelFineAdjustTest, RestartsAreBoundedWhenTheErrorsDrift)
{
    const vk::testing::TemporaryFolder scratch;
    const std::filesystem::path folder = std::filesystem::path(scratch.path().native()) / "debug";
    auto metric = std::make_shared<TestMetric>();
    // No error gets below this value, so reaching the target cannot end the search.
    metric->stop = -1e300;
    PerChannelFineAdjust step(metric);
    step.setDebugOutput(folder, 1);
    step.noScatterMaxErrorIncrease = -std::numeric_limits<double>::infinity();
    FakeOptimizer optimizer;
    optimizer.config = spectral(1);
    measure(optimizer, {{0.4, 0.5}}, {1.0, 2.0, 3.0});
    // The misfit factor falls with each simulation: 0.5 after 10 runs and 0.1 after 90. Repeating
    // the same point thus yields a lower error. The lambda holds a reference to the optimizer, so
    // the copies inside the simulators follow the same live counter.
    optimizer.model = [&optimizer](double a, double s, double h) {
        const double misfit = 1.0 / (1.0 + 0.1 * static_cast<double>(optimizer.evaluations));
        return layerModel(a, s, h) + 0.005 * (h - 2.0) * (h - 2.0) * misfit;
    };
    // The start already equals the true coefficients, so further improvement comes mainly from the
    // drift rather than from a better position.
    TranslucentMaterial material = startMaterial(optimizer.config, {0.4f}, {0.5f});

    const auto errors = step.refineParameters(&optimizer, material, nullptr);

    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(std::isfinite(errors[0]));
    std::ifstream debug(folder / "channel_00_450nm.txt");
    long extrapolations = 0;
    for (std::string line; std::getline(debug, line);)
        extrapolations += line.rfind("EXTRAP ", 0) == 0 ? 1 : 0;
    // 23 extrapolation candidates per pass; unbounded, this drift takes 102.
    EXPECT_LE(extrapolations / 23, 20);
}

TEST(PerChannelFineAdjustTest, XyzChannelsLogTheirNamesWithoutLineEnd)
{
    auto metric = std::make_shared<TestMetric>();
    metric->stop = 1e9; // one grid pass per channel
    PerChannelFineAdjust step(metric);
    FakeOptimizer optimizer;
    optimizer.config = SpectralConfig{true, 3, 0.0f, 0.0f};
    measure(optimizer, {{0.3, 0.8}, {0.3, 0.8}, {0.3, 0.8}});
    TranslucentMaterial material = startMaterial(optimizer.config, {0.3f, 0.3f, 0.3f}, {0.8f, 0.8f, 0.8f});
    RecordingListener listener;

    step.refineParameters(&optimizer, material, &listener);

    std::vector<std::wstring> names;
    // Lines from within a channel begin with two spaces, so this filter leaves just the channel
    // headings.
    for (const auto& line : listener.logs)
        if (line.rfind(L"  ", 0) != 0)
            names.push_back(line);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"X", L"Y", L"Z"}));
}

TEST(PerChannelFineAdjustTest, DebugOutputWritesOneFilePerChannel)
{
    const vk::testing::TemporaryFolder scratch;
    const std::filesystem::path folder = std::filesystem::path(scratch.path().native()) / "debug";
    auto metric = std::make_shared<TestMetric>();
    metric->stop = 0.01;
    PerChannelFineAdjust step(metric);
    step.setDebugOutput(folder, 1);
    FakeOptimizer optimizer;
    optimizer.config = spectral(2);
    measure(optimizer, {{0.3, 0.8}, {0.1, 0.2}});
    // The first channel starts at 0.25 and 0.75, which float represents exactly, so the debug line
    // shows them without rounding digits.
    TranslucentMaterial material = startMaterial(optimizer.config, {0.25f, 0.1f}, {0.75f, 0.25f});

    step.refineParameters(&optimizer, material, nullptr);

    std::ifstream first(folder / "channel_00_450nm.txt");
    std::string line;
    ASSERT_TRUE(std::getline(first, line));
    // The first grid entry has to be the start point itself, before any step is taken.
    EXPECT_EQ(line.rfind("GRID 0.25 0.75 ", 0), 0u) << line;
    EXPECT_TRUE(std::filesystem::exists(folder / "channel_01_550nm.txt"));
}

} // namespace per_channel_fine_adjust_test
