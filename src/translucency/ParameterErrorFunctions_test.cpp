/*
 * Tests both error functions without any rendering, by means of a fake simulator that answers with
 * a constant. As the measured curves are zeros, that constant is itself the L1 error of a data
 * set, which makes the expected sums easy to work out by hand. The tests follow the parameters
 * from the start material through the transformation into the render material and on to the
 * simulator, then check how errors combine, what comes out without simulators and which exceptions
 * get through.
 */
#include "translucency/ParameterErrorFunctions.h"

#include "translucency/ParameterDataSetSimulator.h"
#include "translucency/testing/DataSetScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace parameter_error_functions_test {

using namespace KELMIRO::translucency;
using namespace KELMIRO::translucency::testing;

// Answers every spot with one value in every channel of the material it is
// given, against a data set of one measured curve of zeros.
class FixedSimulator : public ParameterDataSetSimulator
{
public:
    // Three spots per curve let a test see that the spot list arrives complete.
    FixedSimulator(int measuredChannels, float value)
        : data(std::make_shared<FittingBase::DataSet>())
        , value(value)
    {
        data->measuredCurves.emplace_back(std::vector<Spot>(3), measuredChannels);
    }
    void renderImage(KELMIRO::utils::Texture<float>&, const HomogeneousTranslucentMaterial&,
                     KELMIRO::utils::ProgressListener*) override
    {
    }
    // The channel count comes from the material and not from the measured curve, so a test can
    // provoke curves that do not match.
    std::vector<Curve> simulateCurves(const HomogeneousTranslucentMaterial& material,
                                      const std::vector<std::vector<Spot>>& spotLists) override
    {
        seenSigmaA = material.sigmaA;
        // The cast is to a reference, so any other kind of phase function throws std::bad_cast
        // instead of passing unnoticed.
        seenG = dynamic_cast<const HenyeyGreenstein&>(*material.phaseFunction).getG();
        std::vector<Curve> curves;
        for (const auto& spots : spotLists) {
            curves.emplace_back(spots, material.sigmaA.numChannels);
            std::fill(curves.back().values.get(), curves.back().values.get() + curves.back().valueCount(), value);
        }
        return curves;
    }
    std::shared_ptr<FittingBase::DataSet> dataSet() const override { return data; }

    std::shared_ptr<FittingBase::DataSet> data;
    float value;
    RenderSpectrum seenSigmaA;
    // Lies outside the range of g, so a simulator that was never called cannot be taken for one
    // that saw a valid value.
    double seenG = -9.0;
};

// Makes one simulator per value, each with its own data set.
SimulatorList fixedSimulators(int measuredChannels, std::initializer_list<float> values)
{
    SimulatorList list;
    for (float v : values)
        list.push_back(std::make_shared<FixedSimulator>(measuredChannels, v));
    return list;
}

const SpectralConfig twoChannels = spectralChannels(2);
const std::shared_ptr<const Metric> l1 = createMetric("l1");

TEST(ParameterErrorFunctions, AllParametersStartFromTheMaterialAndClampG)
{
    const auto material = translucentMaterial(twoChannels, {0.125f, 0.25f}, {5.0f, 6.0f}, 1.5, 0.3);
    // No simulators are needed, since nothing here calls evaluate.
    AllParametersErrorFn errorFn(twoChannels, {}, l1, std::make_shared<IdentityParameterTransformation>(), 0, material);
    // One g and two coefficients for each of two channels: 1 + 2 * 2 = 5.
    ASSERT_EQ(errorFn.numParameters(), 5);
    double x[5] = {};
    errorFn.getParameters(x);
    EXPECT_DOUBLE_EQ(x[0], 0.3);
    EXPECT_EQ(x[1], 0.125);
    EXPECT_EQ(x[2], 5.0);
    EXPECT_EQ(x[3], 0.25);
    EXPECT_EQ(x[4], 6.0);

    // Fetches the phase function anew each time, because setParameters installs a new object
    // instead of changing the old one.
    const auto gOf = [&] {
        return dynamic_cast<const HenyeyGreenstein&>(*errorFn.getRenderMaterial().phaseFunction).getG();
    };
    const double high[5] = {1.7, 0.1, 0.2, 0.3, 0.4};
    errorFn.setParameters(high);
    EXPECT_EQ(gOf(), 1.0);
    // With the identity transformation the entries arrive unchanged: channel 1 takes 0.3 and 0.4
    // from positions 3 and 4.
    EXPECT_EQ(errorFn.getRenderMaterial().sigmaA[1], 0.3f);
    EXPECT_EQ(errorFn.getRenderMaterial().sigmaS[1], 0.4f);
    // The sum of both coefficients in channel 0, 0.1 + 0.2, shows that derived values were
    // refreshed too.
    EXPECT_FLOAT_EQ(errorFn.getRenderMaterial().getSigmaT()[0], 0.3f);
    const double low[5] = {-3.0, 0.1, 0.2, 0.3, 0.4};
    errorFn.setParameters(low);
    EXPECT_EQ(gOf(), -1.0);
    // setParameters leaves the start values alone; resetMaterial replaces them.
    errorFn.getParameters(x);
    EXPECT_DOUBLE_EQ(x[0], 0.3);
    errorFn.resetMaterial(translucentMaterial(twoChannels, {1.0f, 2.0f}, {3.0f, 4.0f}, 1.5, -0.5));
    errorFn.getParameters(x);
    EXPECT_EQ(x[0], -0.5);
    // Position 3 is sigma_a of channel 1, the second value of the new material's first list.
    EXPECT_EQ(x[3], 2.0);
}

TEST(ParameterErrorFunctions, CoefficientsPassThroughTheTransformation)
{
    const auto material = translucentMaterial(twoChannels, {0.5f, 1.0f}, {1.5f, 3.0f});
    const auto albedo = std::make_shared<AlbedoParameterTransformation>();
    AllParametersErrorFn all(twoChannels, {}, l1, albedo, 0, material);
    double x[5] = {};
    all.getParameters(x);
    // Feeding the start parameters straight back must restore the coefficients, as both directions
    // use the same transformation. The comparison allows for float rounding on the way.
    all.setParameters(x);
    EXPECT_FLOAT_EQ(all.getRenderMaterial().sigmaA[1], 1.0f);
    EXPECT_FLOAT_EQ(all.getRenderMaterial().sigmaS[1], 3.0f);

    // The start values differ from the material's 1.0 and 3.0 in channel 1, so the checks below
    // show that getParameters takes them and not the material's.
    MyChannelErrorFn one(twoChannels.channelConfig(1), 1, {}, l1, albedo, 0, 0.25, 0.75, material);
    ASSERT_EQ(one.numParameters(), 2);
    double p[2] = {};
    one.getParameters(p);
    one.setParameters(p);
    // The render material has a single channel although the material passed in has two, and its
    // values sit at index 0.
    ASSERT_EQ(one.getRenderMaterial().sigmaA.numChannels, 1);
    EXPECT_FLOAT_EQ(one.getRenderMaterial().sigmaA[0], 0.25f);
    EXPECT_FLOAT_EQ(one.getRenderMaterial().sigmaS[0], 0.75f);
}

TEST(ParameterErrorFunctions, DataSetErrorsCombineByFunctionAndAccumulationType)
{
    // Data-set errors 2 and 4 (L1 against zeros): the global function takes
    // their plain mean, the channel function accumulates them.
    const auto material = translucentMaterial(twoChannels, {0.5f, 0.5f}, {1.0f, 1.0f});
    const auto identity = std::make_shared<IdentityParameterTransformation>();
    struct Case
    {
        int type;
        double channel;
    };
    // The second number is the expected result of the channel function; the global one must give
    // (2 + 4) / 2 = 3 for every type.
    for (const Case c : {Case{0, 3.0}, Case{1, 4.0}, Case{2, 3.75}}) {
        AllParametersErrorFn all(twoChannels, fixedSimulators(2, {2.0f, 4.0f}), l1, identity, c.type, material);
        EXPECT_DOUBLE_EQ(all.evaluate(), 3.0) << c.type;
        MyChannelErrorFn one(twoChannels.channelConfig(1), 1, fixedSimulators(2, {2.0f, 4.0f}), l1, identity, c.type,
                             0.5, 1.0, material);
        EXPECT_DOUBLE_EQ(one.evaluate(), c.channel) << c.type;
    }
}

TEST(ParameterErrorFunctions, WithoutSimulatorsTheEmptyResultsStand)
{
    const auto material = translucentMaterial(twoChannels, {0.5f, 0.5f}, {1.0f, 1.0f});
    const auto identity = std::make_shared<IdentityParameterTransformation>();
    // The global function divides by the number of simulators itself, so it yields NaN even for
    // type 1, where the channel function below gives 0.
    EXPECT_TRUE(std::isnan(AllParametersErrorFn(twoChannels, {}, l1, identity, 1, material).evaluate()));
    EXPECT_TRUE(
        std::isnan(MyChannelErrorFn(twoChannels.channelConfig(0), 0, {}, l1, identity, 0, 0.5, 1.0, material).evaluate()));
    // An accumulator that was given nothing returns 0 for type 1 but NaN for type 0, as the check
    // before shows.
    EXPECT_EQ(MyChannelErrorFn(twoChannels.channelConfig(0), 0, {}, l1, identity, 1, 0.5, 1.0, material).evaluate(), 0.0);
}

TEST(ParameterErrorFunctions, SimulatorsRenderTheCurrentParameters)
{
    const auto material = translucentMaterial(twoChannels, {0.5f, 0.5f}, {1.0f, 1.0f});
    auto simulators = fixedSimulators(2, {1.0f});
    // The error function gets a copy of the list but shares the simulators in it, so this
    // reference sees what its call records.
    auto& simulator = static_cast<FixedSimulator&>(*simulators[0]);
    AllParametersErrorFn errorFn(twoChannels, simulators, l1, std::make_shared<IdentityParameterTransformation>(), 0,
                                 material);
    // The vector holds g first, then sigma_a and sigma_s per channel, so channel 1 has sigma_a =
    // 0.2 at position 3.
    const double x[5] = {0.25, 0.1, 1.0, 0.2, 1.0};
    errorFn.setParameters(x);
    std::vector<Curve> model;
    errorFn.simulateDataSet(model, 0);
    ASSERT_EQ(model.size(), 1u);
    // The spots come from the data set's measured curve, which the error function passes on.
    EXPECT_EQ(model[0].spots.size(), 3u);
    EXPECT_EQ(simulator.seenSigmaA[1], 0.2f);
    EXPECT_EQ(simulator.seenG, 0.25);
}

TEST(ParameterErrorFunctions, CurveMismatchesAndNonFiniteModelsPassThrough)
{
    const auto material = translucentMaterial(twoChannels, {0.5f, 0.5f}, {1.0f, 1.0f});
    const auto identity = std::make_shared<IdentityParameterTransformation>();
    // The global function compares all channels: one-channel model curves do
    // not fit two-channel measurements.
    AllParametersErrorFn all(twoChannels.channelConfig(0), fixedSimulators(2, {1.0f}), l1, identity, 0,
                             translucentMaterial(twoChannels.channelConfig(0), {0.5f}, {1.0f}));
    try {
        // The configuration has one channel, so the simulator returns one-channel curves, while
        // the measured curve of its data set has two.
        all.evaluate();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Curve sizes do not match");
    }
    MyChannelErrorFn one(twoChannels.channelConfig(1), 1, fixedSimulators(2, {INFINITY}), l1, identity, 0, 0.5, 1.0,
                         material);
    try {
        one.evaluate();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // The message names channel 1, the index in the measured curves, though the same values
        // lie at index 0 of the one-channel model.
        EXPECT_STREQ(e.what(), "Model value for channel 1 is not finite!");
    }
    // Three configured channels against two values per coefficient already fail in the
    // constructor, before any parameters are read.
    EXPECT_THROW(AllParametersErrorFn(spectralChannels(3), {}, l1, identity, 0, material), std::runtime_error);
}

} // namespace parameter_error_functions_test
