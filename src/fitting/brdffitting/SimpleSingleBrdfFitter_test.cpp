/*
 * Checks how a fitter turns a model id and an option bit set into an ordered list of fitting
 * steps, and how the energy conservation helper rescales colours. The chain tests build a fitter
 * from a Chain, then compare its steps one by one by dynamic type. The dump test also runs a whole
 * fit on synthetic samples and reads back the steps file it writes. The last two tests feed small
 * colour triples to the two overloads of enforceEnergyConservation and compare the values it
 * changed in place.
 */
#include "fitting/brdffitting/SimpleSingleBrdfFitter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <typeinfo>

#include "brdf/Svbrdf.h"
#include "fitting/brdffitting/ColorFittingStep.h"
#include "fitting/brdffitting/ComputeFittingErrorStep.h"
#include "fitting/brdffitting/DumpSteps.h"
#include "fitting/brdffitting/FresnelFitting.h"
#include "fitting/brdffitting/LinearCoefficientsFittingStep.h"
#include "fitting/brdffitting/SpecularLobeFitting.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "fitting/svbrdffitting/ColorConverter.h"
#include "fitting/testing/FittingTesting.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"

namespace KELMIRO::fitting::brdffitting {
namespace {

using Fitter = SimpleSingleBrdfFitter<float, minimizer::NormL<2>>;
using StepPointer = std::shared_ptr<FittingStep<float>>;

// Owns what a fitter is built from. The fitter gets the metric and the model as raw pointers, so a
// Chain is declared before its fitter and outlives it.
struct Chain
{
    // The model has to be created here, because model() only hands out a pointer that holder owns.
    explicit Chain(int modelId) { holder.createBrdfModel(brdf::BrdfModelInfo::fromModelId(modelId), 0); }
    const brdf::LambertBasedBrdfModel<float>* model() const { return holder.brdfModel.get(); }

    brdf::svbrdf holder;
    std::shared_ptr<metrics::FitMetric<float>> metric = metrics::makeFitMetric(0);
    Eigen::MatrixXd weights = svbrdffitting::ColorConverter<float>().channelWeights(3);
};

template <class S> bool is(const StepPointer& step)
{
    // The cast also succeeds for types derived from S and gives null for a null step, so a match
    // means "is an S" and not "is exactly S".
    return std::dynamic_pointer_cast<S>(step) != nullptr;
}

using Error = ComputeFittingErrorStep<float, minimizer::NormL<2>>;
using Color = ColorFittingStep<float, minimizer::NormL<2>>;
using Linear = LinearCoefficientsFittingStep<float>;
using Adjust = AdjustColorByIntegralStep<float>;
using Lobe = NonlinearSpecularLobeFitStep<float>;
using Fresnel = FresnelFittingStep<float>;
using Energy = LambdaBasedFittingStep<float>;
using Dump = StreamDumpStep<float>;

// The lobe fit started from two roughness samplings (F0 held, F0 sampled),
// private to the fitter.
bool isLobeFitFromTwoSamplings(const StepPointer& step)
{
    // The class cannot be named from here, so its identifier is searched for inside the type name.
    // That name is implementation-defined and may carry extra characters, hence a substring search
    // and no equality test. Renaming the class breaks this check at run time, not at compile time.
    return std::string(typeid(*step).name()).find("LobeFitFromTwoSamplings") != std::string::npos;
}

bool isAnisotropicLobeFitFromSampling(const StepPointer& step)
{
    // This identifier is no substring of the two-sampling one, nor the reverse, so the two checks
    // cannot both match through one shared piece of text.
    return std::string(typeid(*step).name()).find("AnisotropicLobeFitFromSampling") != std::string::npos;
}

// The F0 sampling that also tries the F0 the lobe stage fitted.
bool isFresnelSamplingWithTheFittedF0(const StepPointer& step)
{
    return std::string(typeid(*step).name()).find("FresnelSamplingWithTheFittedF0") != std::string::npos;
}

// Each case fixes the exact order and number of steps, so adding, removing or moving a stage in
// the fitter must be matched by a change in this table.
TEST(SimpleSingleBrdfFitter, OptionsChooseTheChain)
{
    using Check = bool (*)(const StepPointer&);
    struct Case
    {
        const char* why;
        int modelId;
        unsigned options;
        // One predicate per expected step, in running order.
        std::vector<Check> chain;
        std::vector<bool> named; // color, fresnel, roughness sampling, lobe
    };
    // Neighbouring cases differ by few bits, which shows what a bit changes. Going from 0x250 to
    // 0x254 on model 45 drops the Fresnel steps from the chain. 0x202 is 0x2 with 0x200 added and
    // expects the same three steps, since skipping the lobe wins. 0x33 is 0x32 with 0x1 added and
    // puts an error step and a dump in front of the final error step.
    const Case cases[] = {
        {"spectro multi-angle fit",
         45,
         0x250,
         // with F0 free, lobe and F0 are fitted together from two roughness
         // samplings, the F0 sampling keeps their F0 when it explains the
         // samples better than its grid, and both are refined together after
         // the F0 stage
         {isLobeFitFromTwoSamplings, is<Adjust>, isFresnelSamplingWithTheFittedF0, is<Adjust>, is<Fresnel>, is<Lobe>,
          is<Adjust>, is<Color>, is<Error>},
         {true, true, true, true}},
        {"with a given F0",
         45,
         0x254,
         {is<Linear>, is<Lobe>, is<Adjust>, is<Color>, is<Error>},
         {true, false, true, true}},
        {"with a given F0, anisotropic: the lobe is sampled again with its orientation when the fit cannot leave "
         "the isotropic start",
         46,
         0x254,
         {isAnisotropicLobeFitFromSampling, is<Adjust>, is<Color>, is<Error>},
         {true, false, true, true}},
        {"colour only", 45, 0x2, {is<Color>, is<Energy>, is<Error>}, {true, false, false, false}},
        {"SkipLobeFit wins over RoughnessSampling",
         45,
         0x202,
         {is<Color>, is<Energy>, is<Error>},
         {true, false, false, false}},
        {"no Fresnel term: no Fresnel stage",
         8,
         0x10,
         {is<Lobe>, is<Adjust>, is<Color>, is<Error>},
         {true, false, false, true}},
        {"DV6x fit", 12, 0x14, {is<Lobe>, is<Adjust>, is<Color>, is<Error>}, {true, false, false, true}},
        {"nothing but the error", 45, 0x32, {is<Error>}, {false, false, false, false}},
        {"debug around nothing", 45, 0x33, {is<Error>, is<Dump>, is<Error>}, {false, false, false, false}},
        {"adjust after the colour fit", 45, 0x96, {is<Color>, is<Adjust>, is<Error>}, {true, false, false, false}},
    };
    for (const auto& c : cases) {
        // A new Chain per case keeps the model of one case from reaching the next.
        Chain chain(c.modelId);
        const Fitter fitter(chain.metric.get(), chain.model(), chain.weights, 100, 1e-6f, c.options);
        const auto& steps = fitter.getSteps();
        // Must be an assertion that stops the test: the loop below indexes c.chain with the
        // fitter's step count and would read past its end if the fitter had more steps.
        ASSERT_EQ(steps.size(), c.chain.size()) << c.why;
        for (std::size_t i = 0; i < steps.size(); ++i)
            EXPECT_TRUE(c.chain[i](steps[i])) << c.why << ": step " << i << " is " << typeid(*steps[i]).name();
        // Comparing the shared pointers compares identity, so two separate error steps of the same
        // type would fail here.
        if (c.options & Fitter::Debug) {
            EXPECT_EQ(steps.front(), steps.back()) << c.why << ": the error step is one shared instance";
        }
        const auto& named = fitter.getNamedSteps();
        ASSERT_EQ(named.size(), 4u);
        std::vector<bool> present;
        // The slots are compared by position, so the iteration order of the named steps is part of
        // what is tested. A slot without a step is present with a null pointer.
        for (const auto& [name, step] : named)
            present.push_back(step != nullptr);
        EXPECT_EQ(present, c.named) << c.why;
    }
}

// Tests the order twice: first on the step list alone, then on the names that a real fit writes.
TEST(SimpleSingleBrdfFitter, DebugDumpsFollowTheStagesInOrder)
{
    Chain chain(45);
    const Fitter fitter(chain.metric.get(), chain.model(), chain.weights, 100, 1e-6f, 0x81);
    std::vector<std::string> names;
    // Starts as false so that a dump at the very front of the list fails too.
    bool previousWasError = false;
    for (const auto& step : fitter.getSteps()) {
        if (is<Dump>(step)) {
            EXPECT_TRUE(previousWasError) << "every dump follows the error step";
        }
        // Updated after the check, so the flag describes the step directly before the current one.
        previousWasError = is<Error>(step);
    }
    // The dump names, from a fit that writes the steps file.
    auto model = chain.model();
    // Known parameters from which the samples are computed. Only the dump names and one run count
    // are checked afterwards, not how well the fit recovers these values.
    testing::SyntheticBrdf brdf;
    brdf.lobe = {0.2f};
    brdf.fresnel = {0.04f};
    brdf.diffuse = {0.3f, 0.3f, 0.3f};
    brdf.specular = {1.0f, 1.0f, 1.0f};
    brdf.diffuseIntegral = 0.3f;
    brdf.specularIntegral = 1.0f;
    const auto samples
        = testing::tupleSamples(testing::syntheticTuples(*model, brdf, testing::hemisphereGeometries(30)));
    // The metric is initialised with the same samples that are passed to fit() below.
    chain.metric->init(samples);
    Fitter debugFitter(chain.metric.get(), model, chain.weights, 50, 1e-6f, 0x81);
    // The folder object has to stay alive until the steps file has been read.
    const vk::testing::StdTemporaryFolder folder;
    const std::filesystem::path& dir = folder.path();
    // Buffers the fit receives by pointer or reference. They begin away from the synthetic values,
    // for example 0.1 against a lobe of 0.2.
    std::vector<float> d(3, 0.1f), s(3, 0.1f), lobe{0.1f}, fresnel{0.1f};
    float normal[3] = {0, 0, 1}, secondary[3] = {0, 0, 1}, rotation = 0, value = 1.5f;
    float diffuseIntegral = 0.1f, specularIntegral = 0.1f, sheenIntegral = 0.0f;
    debugFitter.fit(samples, diffuseIntegral, specularIntegral, 0.0f, 1.0f, normal, rotation, d.data(), s.data(),
                    lobe.data(), fresnel.data(), nullptr, nullptr, secondary, value, vk::widePath(dir / "fit"),
                    sheenIntegral, nullptr, nullptr);
    std::ifstream file(dir / "fit.steps.txt");
    // The first tab-separated field of each line is the dump name. A line without a tab is taken
    // whole, because find() then returns npos.
    for (std::string line; std::getline(file, line);)
        names.push_back(line.substr(0, line.find('\t')));
    EXPECT_EQ(names, (std::vector<std::string>{"init", "lobe", "f0sampling", "f0fit", "color", "adjust", "enercon"}));
    // The fit may enter the lobe stage once only; a repeated stage would raise this count even if
    // the names still matched.
    EXPECT_EQ(debugFitter.statistics().child("specular lobe fitting").runs, 1u);
}

TEST(SimpleSingleBrdfFitter, EnergyConservationExamples)
{
    Chain normalized(49);
    Chain plain(45);
    // The first case needs a Fresnel-normalised model and the others a plain one, so a wrong model
    // id stops the test here instead of giving puzzling colour differences.
    ASSERT_TRUE(normalized.model()->isFresnelNormalized());
    ASSERT_FALSE(plain.model()->isFresnelNormalized());
    struct Case
    {
        const char* why;
        const brdf::LambertBasedBrdfModel<float>* model;
        float fresnel;
        std::array<float, 3> s, d, expectedS, expectedD;
    };
    // In the first case the largest specular channel, 0.5, comes down to F0 = 0.04, a factor of
    // 0.08 that also takes 0.2 to 0.016. In the second, channel 0 holds 0.8 + 0.5 = 1.3, so its
    // specular may be 0.2 at most; the factor 0.4 applies to all three channels, which keeps the
    // hue. In the third, dividing by 1.25 brings the diffuse peak to 1, which leaves no room for
    // specular.
    const Case cases[] = {
        {"specular bounded by F0",
         normalized.model(),
         0.04f,
         {0.5f, 0.2f, 0.1f},
         {0.9f, 0.9f, 0.9f},
         {0.04f, 0.016f, 0.008f},
         {0.9f, 0.9f, 0.9f}},
        {"one channel over budget",
         plain.model(),
         1.0f,
         {0.5f, 0.5f, 0.5f},
         {0.8f, 0.2f, 0.2f},
         {0.2f, 0.2f, 0.2f},
         {0.8f, 0.2f, 0.2f}},
        {"diffuse above 1 divides the whole diffuse colour",
         plain.model(),
         1.0f,
         {0.5f, 0.0f, 0.0f},
         {1.25f, 0.5f, 0.25f},
         {0.0f, 0.0f, 0.0f},
         {1.0f, 0.4f, 0.2f}},
    };
    for (const auto& c : cases) {
        // Working copies, because the table is const and the call writes through the pointers set
        // below.
        std::array<float, 3> s = c.s, d = c.d;
        float fresnel = c.fresnel;
        data::FittingData<float> data;
        data.specularColor = s.data();
        data.diffuseColor = d.data();
        // A model without a Fresnel term gets a null pointer instead of a value it has no use for.
        data.fresnelParameters = c.model->hasFresnel() ? &fresnel : nullptr;
        enforceEnergyConservation(data, *c.model);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(s[i], c.expectedS[i], 1e-6f) << c.why << " specular " << i;
            EXPECT_NEAR(d[i], c.expectedD[i], 1e-6f) << c.why << " diffuse " << i;
        }
    }
}

TEST(SimpleSingleBrdfFitter, EnergyConservationWithDiffuseWeightAndOptionalCap)
{
    struct Case
    {
        const char* why;
        float fresnel, alpha;
        bool capSpecular;
        std::array<float, 3> d, s, expectedD, expectedS;
        // The expected return value: whether the call altered either colour.
        bool changed;
    };
    // The budget per channel is alpha * d + fresnel * s <= 1. In the first case channel 0 gives
    // 0.4 + 0.75 = 1.15, so s may be 0.6 / 0.5 = 1.2, and the factor 0.8 scales the other channels
    // too. With the cap, 1.5 goes to 1 and 0.4 + 0.5 fits. In the third, 2 * 0.8 = 1.6 divides the
    // diffuse colour. In the last, 0.4 + 0.5 = 0.9 fits only because of the weight; unweighted it
    // would be 1.3.
    const Case cases[] = {
        {"no cap: the violating channel's specular share shrinks",
         0.5f, 0.5f, false,
         {0.8f, 0.2f, 0.2f}, {1.5f, 0.3f, 0.1f},
         {0.8f, 0.2f, 0.2f}, {1.2f, 0.24f, 0.08f}, true},
        {"cap to 1 leaves the budget kept",
         0.5f, 0.5f, true,
         {0.8f, 0.2f, 0.2f}, {1.5f, 0.3f, 0.1f},
         {0.8f, 0.2f, 0.2f}, {1.0f, 0.2f, 0.1f / 1.5f}, true},
        {"the diffuse weight divides the diffuse colour",
         1.0f, 2.0f, false,
         {0.8f, 0.2f, 0.2f}, {0.0f, 0.0f, 0.0f},
         {0.5f, 0.125f, 0.125f}, {0.0f, 0.0f, 0.0f}, true},
        {"within budget",
         1.0f, 0.5f, false,
         {0.8f, 0.8f, 0.8f}, {0.5f, 0.5f, 0.5f},
         {0.8f, 0.8f, 0.8f}, {0.5f, 0.5f, 0.5f}, false},
    };
    for (const auto& c : cases) {
        std::array<float, 3> d = c.d, s = c.s;
        EXPECT_EQ(enforceEnergyConservation(d.data(), s.data(), c.fresnel, false, c.alpha, c.capSpecular), c.changed)
            << c.why;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(d[i], c.expectedD[i], 1e-6f) << c.why << " diffuse " << i;
            EXPECT_NEAR(s[i], c.expectedS[i], 1e-6f) << c.why << " specular " << i;
        }
    }
}

} // namespace
} // namespace KELMIRO::fitting::brdffitting
