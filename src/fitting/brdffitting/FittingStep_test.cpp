/*
 * Exercises the step classes with float data: how errors reach the data, how times add up, where
 * step weights apply, how loops, tries and switches choose what to run or keep, and what the
 * closed-form steps write. Scripted and lambda steps replace real fits, so that expected values
 * follow from simple arithmetic. FitArrays owns the arrays that its data points into, which lets a
 * test preset values and read results there. Most tests go through exec, since it resets the error
 * before fit and passes a positive one on afterwards.
 */
#include "fitting/brdffitting/FittingStep.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

#include "brdf/BrdfModelInfo.h"
#include "fitting/testing/FittingTesting.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using testing::FitArrays;

// A step that reports a fixed error and counts its runs; it can ask a loop
// to stop.
class ScriptedStep : public FittingStep<float>, public IteratingStep<float>::ConditionalIterationBreak
{
public:
    explicit ScriptedStep(float reported, bool breaks = false) : reported(reported), breaks(breaks) {}
    void fit(const BrdfInputSamples&, data::FittingData<float>& data) override
    {
        error = reported;
        // Adds 1 per run, so the data shows how many scripted steps have worked on it.
        data.diffuseIntegral += 1.0f;
    }
    bool shouldBreak() override { return breaks; }

    float reported;
    bool breaks;
};

BrdfInputTuples<float> someSamples()
{
    return testing::tupleSamples({testing::tuple({0, 0, 1}, {0, 0, 1}, 0.5f, {0.5f, 0.5f, 0.5f})});
}

TEST(FittingStepTest, SequenceKeepsTheLastPositiveChildErrorOnly)
{
    const auto samples = someSamples();
    FitArrays arrays(3, 1, 0, 0);
    arrays.data.error = 7.0f;

    MultiStep<float> empty;
    EXPECT_EQ(empty.exec(samples, arrays.data), 0.0f);
    EXPECT_EQ(arrays.data.error, 7.0f);
    EXPECT_EQ(arrays.data.diffuseIntegral, 0.0f);

    MultiStep<float> chain;
    chain.addStep(std::make_shared<ScriptedStep>(0.5f));
    chain.addStep(std::make_shared<ScriptedStep>(0.0f));
    chain.addStep(std::make_shared<ScriptedStep>(-1.0f));
    // The first child sets 0.5; the 0 and the -1 that follow are not positive and leave it there.
    // Each of the three adds 1 to diffuseIntegral.
    EXPECT_EQ(chain.exec(samples, arrays.data), 0.5f);
    EXPECT_EQ(arrays.data.error, 0.5f);
    EXPECT_EQ(arrays.data.diffuseIntegral, 3.0f);
    EXPECT_EQ(chain.getRuns(), 1u);
}

TEST(FittingStepTest, ChildrenOfASequenceShareTheClockReadsBetweenThem)
{
    // Each read ends one child and starts the next, and the chain's first and
    // last reads are its children's: their times add up to the chain's.
    const auto samples = someSamples();
    FitArrays arrays(3, 1, 0, 0);
    MultiStep<float> chain;
    std::vector<std::shared_ptr<ScriptedStep>> children;
    for (int i = 0; i < 3; ++i) {
        children.push_back(std::make_shared<ScriptedStep>(0.5f));
        chain.addStep(children.back());
    }
    // The second run shows that no tick value of the first one is carried over.
    for (int run = 0; run < 2; ++run) {
        chain.exec(samples, arrays.data);
        double sum = 0.0;
        for (const auto& child : children) {
            EXPECT_GE(child->getElapsed(), 0.0);
            sum += child->getElapsed();
        }
        // With reads t0 to t3 the children take t1 - t0, t2 - t1 and t3 - t2, which add up to t3 -
        // t0. The tolerance covers only rounding in the conversion to seconds; separate reads per
        // child would leave gaps.
        EXPECT_NEAR(sum, chain.getElapsed(), 1e-12) << "run " << run;
    }
}

TEST(FittingStepTest, StepWeightsApplyToAPrivateCopyOnly)
{
    // 10 and 60 degrees are about 0.17 and 1.05 rad, on either side of the 0.5 threshold set
    // below.
    const auto samples = testing::tupleSamples({testing::tuple(testing::direction(10, 0), {0, 0, 1}, 0.5f, {0.5f}),
                                                testing::tuple(testing::direction(60, 0), {0, 0, 1}, 0.5f, {0.5f})});
    FitArrays arrays(1, 1, 0, 0);
    std::vector<float> seen;
    const BrdfInputSamples* seenSamples = nullptr;
    LambdaBasedFittingStep<float> step([&](const BrdfInputSamples& s, data::FittingData<float>&) {
        seenSamples = &s;
        const SampleRecord* r = s.firstColorRecord();
        for (std::uint64_t i = 0; i < s.numSamples(); ++i, r = r->next)
            seen.push_back(r->channels()[0].weight);
    });
    step.exec(samples, arrays.data);
    EXPECT_EQ(seenSamples, &samples);  // no step weights: the input itself

    seen.clear();
    step.getStepWeights().addWeight(std::make_shared<BrdfSampleWeightThresholdViewAngle>(0.5f, true));
    step.exec(samples, arrays.data);
    EXPECT_NE(seenSamples, &samples);
    ASSERT_EQ(seen.size(), 2u);
    // Different weights whose product is 0 mean that exactly one of them is 0, whichever side the
    // flag rejects.
    EXPECT_NE(seen[0], seen[1]);  // one side of 0.5 rad is rejected
    EXPECT_EQ(seen[0] * seen[1], 0.0f);
    // The input keeps its weights of 1, as the scheme was set on the copy.
    EXPECT_EQ(samples.firstColorRecord()->channels()[0].weight, 1.0f);
    EXPECT_EQ(samples.firstColorRecord()->next->channels()[0].weight, 1.0f);
}

TEST(FittingStepTest, LoopStopsAfterTheBreakingChildOfTheSecondPass)
{
    const auto samples = someSamples();
    FitArrays arrays(3, 1, 0, 0);

    IteratingStep<float> loop(5);
    auto breaking = std::make_shared<ScriptedStep>(0.25f, true);
    auto after = std::make_shared<ScriptedStep>(0.5f);
    loop.addStep(breaking);
    loop.addStep(after);
    // Pass 0 runs both children without asking. In pass 1 the first child runs and asks to stop,
    // so it has 2 runs and the second child 1.
    loop.exec(samples, arrays.data);
    EXPECT_EQ(loop.getIterations(), 2u);
    EXPECT_EQ(breaking->getRuns(), 2u);
    EXPECT_EQ(after->getRuns(), 1u);  // skipped in the breaking pass
    EXPECT_EQ(arrays.data.iteration, 1u);

    IteratingStep<float> none(0);
    none.addStep(std::make_shared<ScriptedStep>(1.0f));
    none.exec(samples, arrays.data);
    EXPECT_EQ(none.getIterations(), 0u);

    // This child is a ConditionalIterationBreak too but answers false, so the limit ends the loop.
    IteratingStep<float> full(3);
    full.addStep(std::make_shared<ScriptedStep>(1.0f));
    full.exec(samples, arrays.data);
    EXPECT_EQ(full.getIterations(), 3u);
}

TEST(FittingStepTest, MultiTryKeepsTheEarliestBestTry)
{
    const auto samples = someSamples();
    const auto model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    FitArrays arrays(3, *model);
    // Not among the start values, so a result of 0.2 can only come from a try.
    arrays.data.rotation = 0.125f;
    arrays.lobe[0] = 0.3f;

    // The error depends on the start rotation: minimal (and equal) at 0.2
    // and 0.4; the children also write a lobe value that must come back.
    MultiTryStep<float> tries(model.get(), MultiTryStep<float>::Rotation, {0.1f, 0.2f, 0.4f, 0.9f});
    tries.addStep(std::make_shared<LambdaBasedFittingStep<float>>(
        [](const BrdfInputSamples&, data::FittingData<float>& data) {
            data.lobeParameters[0] = data.rotation * 10.0f;
        }));
    tries.addStep(std::make_shared<LambdaBasedFittingStep<float>>(
        [](const BrdfInputSamples&, data::FittingData<float>& data) { data.diffuseIntegral = data.rotation; }));
    // Score alone reports a positive error. Comparing floats with == works because the start
    // values are copied in unchanged and come from the same literals.
    struct Score : FittingStep<float>
    {
        void fit(const BrdfInputSamples&, data::FittingData<float>& data) override
        {
            error = data.rotation == 0.2f || data.rotation == 0.4f ? 0.01f : 0.5f;
        }
    };
    tries.addStep(std::make_shared<Score>());
    tries.exec(samples, arrays.data);
    // 0.4 scores the same but comes later, and only a strictly lower error replaces the best.
    EXPECT_FLOAT_EQ(arrays.data.rotation, 0.2f);
    // The lobe value of the winning try, 0.2 * 10, and not the 9 that the last try wrote.
    EXPECT_FLOAT_EQ(arrays.lobe[0], 2.0f);
    EXPECT_FLOAT_EQ(arrays.data.diffuseIntegral, 0.2f);
    EXPECT_EQ(tries.getIterations(), 4u);
    EXPECT_FLOAT_EQ(tries.getError(), 0.01f);

    // No start values: the input comes back unchanged with the largest float.
    FitArrays untouched(3, *model);
    untouched.lobe[0] = 0.3f;
    MultiTryStep<float> noTries(model.get(), MultiTryStep<float>::Rotation, {});
    noTries.addStep(std::make_shared<Score>());
    EXPECT_EQ(noTries.exec(samples, untouched.data), FLT_MAX);
    EXPECT_EQ(noTries.getIterations(), 0u);
    EXPECT_EQ(untouched.lobe[0], 0.3f);
}

TEST(FittingStepTest, SwitchRunsTheChosenBranchAndTakesItsFigures)
{
    const auto samples = someSamples();
    FitArrays arrays(3, 1, 0, 0);
    auto yes = std::make_shared<ScriptedStep>(0.5f);
    auto no = std::make_shared<ScriptedStep>(0.75f);
    std::vector<bool> decisions;
    ConditionalSwitchStep<float> choose(
        yes, no, [](const BrdfInputSamples&, const data::FittingData<float>& d) { return d.diffuseIntegral < 1.0f; },
        [&](bool d) { decisions.push_back(d); });
    // diffuseIntegral starts at 0, which is below 1, so the first branch runs and raises it to 1;
    // the second call then finds 1 < 1 false and runs the other branch.
    EXPECT_EQ(choose.exec(samples, arrays.data), 0.5f);
    EXPECT_EQ(choose.exec(samples, arrays.data), 0.75f);
    EXPECT_EQ(decisions, (std::vector<bool>{true, false}));
    EXPECT_EQ(yes->getRuns(), 1u);
    EXPECT_EQ(no->getRuns(), 1u);

    // An empty branch runs nothing and leaves the data; the callback still
    // hears the decision.
    decisions.clear();
    const float integral = arrays.data.diffuseIntegral;
    ConditionalSwitchStep<float> skip(
        nullptr, no, [](const BrdfInputSamples&, const data::FittingData<float>&) { return true; },
        [&](bool d) { decisions.push_back(d); });
    // 0 is the value execAfter sets before fit, as there is no branch to take an error from.
    EXPECT_EQ(skip.exec(samples, arrays.data), 0.0f);
    EXPECT_EQ(no->getRuns(), 1u);
    EXPECT_EQ(arrays.data.diffuseIntegral, integral);
    EXPECT_EQ(decisions, std::vector<bool>{true});

    // Calling an empty std::function throws, and exec lets the exception through to the caller.
    ConditionalSwitchStep<float> empty(yes, no, {});
    EXPECT_THROW(empty.exec(samples, arrays.data), std::bad_function_call);
    LambdaBasedFittingStep<float> noBody(nullptr);
    EXPECT_THROW(noBody.exec(samples, arrays.data), std::bad_function_call);
}

TEST(FittingStepTest, ColoursFollowTheirIntegrals)
{
    const double weights[3] = {0.25, 0.5, 0.25};
    const auto samples = someSamples();
    FitArrays arrays(3, 1, 0, 1);
    arrays.diffuse = {0.2f, 0.4f, 0.6f};     // weighted sum 0.4
    arrays.specular = {0.0f, 1e-6f, 0.0f};   // weighted sum at most 1e-6
    arrays.sheenColor = {1.0f, 1.0f, 1.0f};
    arrays.data.diffuseIntegral = 0.8f;
    arrays.data.specularIntegral = 0.3f;
    arrays.data.sheenIntegral = 0.5f;
    AdjustColorByIntegralStep<float> adjust(weights);
    // Diffuse: 0.8 / 0.4 = 2, so 0.2, 0.4, 0.6 become 0.4, 0.8, 1.2. Specular: 0.5 * 1e-6 is below
    // the limit of 1e-6, so all channels become 0.3. Sheen: the sum is 1 and the factor 0.5.
    adjust.exec(samples, arrays.data);
    EXPECT_FLOAT_EQ(arrays.diffuse[0], 0.4f);
    EXPECT_FLOAT_EQ(arrays.diffuse[2], 1.2f);
    EXPECT_EQ(arrays.specular, (std::vector<float>{0.3f, 0.3f, 0.3f}));
    EXPECT_FLOAT_EQ(arrays.sheenColor[1], 0.5f);

    // Only the first two channels are written; the third keeps the 1.2 of the scaling before.
    IntegralCopyStep<float> copy(2);
    arrays.data.diffuseIntegral = 0.1f;
    copy.exec(samples, arrays.data);
    EXPECT_EQ(arrays.diffuse, (std::vector<float>{0.1f, 0.1f, 1.2f}));
}

TEST(FittingStepTest, GuessWithoutAreaLightsUsesTheFallbackWidth)
{
    const auto samples = someSamples();
    const auto model = brdf::BrdfModelInfo::fromModelId(46).createModel();  // anisotropic GGX
    FitArrays arrays(3, *model);
    arrays.data.error = 3.0f;
    GuessSpecularityStep<float> guess(model.get());
    EXPECT_EQ(guess.exec(samples, arrays.data), -1.0f);
    EXPECT_EQ(arrays.data.error, 3.0f);
    // The same upper clamp as in the step, with flag 0 for samples without the majority flag. Both
    // widths are the fallback here, so both parameters must be equal.
    const float expected = std::min(model->lobeParameterFromWidth(0.5f),
                                    model->glossinessToLobeParameter(model->getMinimumGlossiness(0)));
    EXPECT_FLOAT_EQ(arrays.lobe[0], expected);
    EXPECT_FLOAT_EQ(arrays.lobe[1], expected);
}

TEST(FittingStepTest, GuessGivesTheFirstOfSeveralLobesAllTheWeight)
{
    const auto samples = someSamples();
    auto info = brdf::BrdfModelInfo::fromModelId(45);
    info.numLobes = 2;
    const auto model = info.createModel();
    ASSERT_EQ(model->getNumberOfLobes(), 2);
    ASSERT_EQ(model->getNumberOfLobeParameters(), 4);
    FitArrays arrays(3, *model);
    // Width and weight alternate. The equal weights of 0.5 must turn into 1 and 0, and the second
    // width of 0.1 must survive.
    arrays.lobe = {0.0f, 0.5f, 0.1f, 0.5f};
    GuessSpecularityStep<float> guess(model.get());
    guess.exec(samples, arrays.data);
    EXPECT_GT(arrays.lobe[0], 0.0f);
    EXPECT_EQ(arrays.lobe[1], 1.0f);
    EXPECT_EQ(arrays.lobe[2], 0.1f);
    EXPECT_EQ(arrays.lobe[3], 0.0f);
}

TEST(FittingStepTest, SnapshotRestoresValuesIntoTheTargetArrays)
{
    FitArrays arrays(2, 2, 1, 0);
    arrays.diffuse = {0.1f, 0.2f};
    arrays.lobe = {0.3f, 0.4f};
    arrays.fresnel = {0.05f};
    arrays.data.normal[0] = 0.6f;
    arrays.data.specularIntegral = 0.7f;
    // Lobe count, Fresnel count and channel count come in this order here, while FitArrays takes
    // the channels first.
    const data::FittingDataSnapshot<float> snapshot(arrays.data, 2, 1, 2, 0, 0, 0);
    EXPECT_NE(snapshot.data.diffuseColor, arrays.data.diffuseColor);
    EXPECT_EQ(snapshot.data.sheenColor, nullptr);

    float* const diffusePointer = arrays.data.diffuseColor;
    arrays.diffuse = {9.0f, 9.0f};
    arrays.lobe = {9.0f, 9.0f};
    arrays.fresnel = {9.0f};
    arrays.data.normal[0] = 9.0f;
    arrays.data.specularIntegral = 9.0f;
    snapshot.restoreTo(arrays.data);
    // restoreTo writes the values into the caller's arrays; pointers into the snapshot would
    // dangle once it is gone.
    EXPECT_EQ(arrays.data.diffuseColor, diffusePointer);
    EXPECT_EQ(arrays.diffuse, (std::vector<float>{0.1f, 0.2f}));
    EXPECT_EQ(arrays.lobe, (std::vector<float>{0.3f, 0.4f}));
    EXPECT_EQ(arrays.fresnel[0], 0.05f);
    EXPECT_EQ(arrays.data.normal[0], 0.6f);
    EXPECT_EQ(arrays.data.specularIntegral, 0.7f);
}

TEST(FittingStepTest, NormalBlendsHalfwayAtMostTowardsTheVertical)
{
    const auto samples = someSamples();  // no area lights: width 0.5 rad
    const auto model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    const float s = model->lobeParameterToGlossiness(model->lobeParameterFromWidth(0.5f));
    // 4 * s is exactly where t reaches its cap of 0.5, and 16 * s gives 0.125.
    for (const float threshold : {1e-3f, 4.0f * s, 16.0f * s}) {
        FitArrays arrays(3, *model);
        arrays.data.normal[0] = 1.0f;
        arrays.data.normal[2] = 0.0f;
        blendNormalTowardsVertical(samples, arrays.data, *model, threshold);
        const double t = 0.5 * std::min(1.0, 4.0 * s / threshold);
        // (1, 0, 0) mixed with the vertical is (1 - t, 0, t), so for t = 0.125 the components are
        // 0.875 / 0.884 = 0.990 and 0.125 / 0.884 = 0.141.
        const double length = std::hypot(1.0 - t, t);
        EXPECT_NEAR(arrays.data.normal[0], (1.0 - t) / length, 1e-6) << threshold;
        EXPECT_NEAR(arrays.data.normal[2], t / length, 1e-6) << threshold;
    }
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
