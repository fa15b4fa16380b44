/*
 * Checks how the SVBRDF fitter turns a configuration and the kinds of samples in an input into
 * fitting steps, worker fitters and start maps, without running a fit. Most tests call one builder
 * and then read the resulting chain by step name, by cast to the concrete step type and by the
 * step's settings. The order of calls matters: the data method, and for trichromatic input the
 * spectral response, must be set before samples, metric and converter are created, and a builder
 * that appends to a chain needs that chain and its metric first. The last group binds the fitting
 * data to an svbrdf and compares the start value of every texel.
 */
#include "fitting/svbrdffitting/SvbrdfFitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/bind/bind.hpp>

#include "brdf/BrdfModelInfo.h"
#include "brdf/LambertBasedBrdfModel.h"
#include "brdf/Svbrdf.h"
#include "brdf/testing/FakeModels.h"
#include "fitting/brdffitting/BrdfSampleWeight.h"
#include "fitting/brdffitting/DumpSteps.h"
#include "fitting/brdffitting/NormalFittingSteps.h"
#include "fitting/brdffitting/TrichromaticBrdfInputSamples.h"
#include "fitting/svbrdffitting/BrdfFittingStep.h"
#include "fitting/testing/InMemoryInputData.h"
#include "utils/ThreadingHint.h"
#include "ymf/resource/Resource.h"

namespace KELMIRO::fitting::svbrdffitting {
namespace {

using Fitter = SvbrdfFitter<float, minimizer::NormL<2>>;
using Config = Fitter::Config;
using testing::InMemoryInputData;
using namespace boost::placeholders;

// The run-side operations are not exercised here.
class TestFitter : public Fitter
{
public:
    using Fitter::addNonlinNormalFitStep;
    using Fitter::Fitter;

    // Supplies a default colour conversion, so that a test passes just the settings it cares
    // about, or nothing.
    explicit TestFitter(const Config& config = Config())
        : Fitter(brdffitting::ColorConversionInfo(), config)
    {
    }

    // Both overrides throw std::logic_error, which is not a std::runtime_error: the tests that
    // catch the fitter's own errors do not swallow it, so a builder that strays into the run side
    // makes its test fail.
    void addFinalSteps(MultiStep<float>&, const SvbrdfInputData<float>&, Model*, int) override
    {
        throw std::logic_error("no final steps in these tests");
    }
    void createFittingSteps(const SvbrdfInputData<float>&, Model*) override
    {
        throw std::logic_error("no step list in these tests");
    }
};

// Model 45 is isotropic and has no sheen lobe; several expected step lists depend on both. Tests
// that need rotation create model 46 themselves.
std::unique_ptr<brdf::LambertBasedBrdfModel<float>> ggx()
{
    return brdf::BrdfModelInfo::fromModelId(45).createModel();
}

// Unnamed steps are kept as empty strings, so index i here is the step at index i of getSteps().
std::vector<std::string> stepNames(const Fitter::FitterPtr& fitter)
{
    std::vector<std::string> names;
    for (const auto& step : fitter->getSteps())
        names.push_back(fitter->stepName(step));
    return names;
}

// Stops at the first step with the name. The result is null when no step has the name and also
// when that first one is of another type, so a single null check in the test covers both.
template <class Step> std::shared_ptr<Step> namedStep(const Fitter::FitterPtr& fitter, const std::string& name)
{
    for (const auto& step : fitter->getSteps())
        if (fitter->stepName(step) == name)
            return std::dynamic_pointer_cast<Step>(step);
    return nullptr;
}

TEST(SvbrdfFitterTest, ConstructionKeepsEveryDefaultOfTheConfiguration)
{
    const Config defaults;
    // One field is moved off its default, so that the comparison below would notice a fitter that
    // stored a fresh configuration instead of the one it was given.
    Config copy = defaults;
    copy.debugPixels = {{3, 4}};
    const TestFitter fitter(copy);
    EXPECT_EQ(fitter.config, copy);
    // Undoing that single change must lead back to the defaults, which shows that no other field
    // was altered on the way.
    Config back = fitter.config;
    back.debugPixels.clear();
    EXPECT_EQ(back, defaults);

    EXPECT_EQ(defaults.debugFolder, boost::filesystem::path("fit_dbg"));
    // The default is the float nearest to 0.00001, which lies about 2.5e-13 below the double
    // written the same way. The tolerance of 1e-18 tells the two apart, and the next check fails
    // if the double is used instead.
    EXPECT_NEAR(defaults.initialNormalTolerance, 9.99999974737875e-06, 1e-18);
    EXPECT_NE(defaults.initialNormalTolerance, 0.00001);
    EXPECT_EQ(defaults.clearCoatFallbackDiffuseLevel, 0.03183099f);
    EXPECT_EQ(defaults.glossyThreshold, 0.8375f);
    EXPECT_EQ(defaults.sampleQueryLimit, 1000u);
    EXPECT_FALSE(defaults.clearCoatVariant);

    // Nothing that depends on an input exists after construction. The spectral response, for
    // example, stays at size 0 until it is set or detectFittingAssumption() finds trichromatic
    // samples.
    EXPECT_TRUE(fitter.steps->steps.empty());
    EXPECT_EQ(fitter.physicalSize[0], 0.0);
    EXPECT_EQ(fitter.physicalSize[1], 0.0);
    EXPECT_EQ(fitter.spectralResponse.size(), 0);
    EXPECT_EQ(fitter.fresnelExtraParameters, 0);
    EXPECT_FALSE(fitter.separateColorFit);
}

TEST(SvbrdfFitterTest, PerPixelEntryUsesDeltaEForNonSpectralMeasurements)
{
    const Config spectral = Fitter::perPixelEntryConfig(true);
    const Config trichromatic = Fitter::perPixelEntryConfig(false);
    EXPECT_EQ(spectral.fitMetric, 0);
    EXPECT_EQ(trichromatic.fitMetric, 4);
    // Starting from the defaults and comparing whole configurations also catches a field that the
    // entry changes without being listed here.
    Config expected;
    expected.initialF0 = 0.04f;
    expected.colorLlsAngle = 0.0f;
    expected.fitMetric = 4;
    expected.clusterNonlinearNormalFit = false;
    expected.diffuseClusterColorOption = false;
    expected.forceSeparateColorFit = true;
    expected.colorModeB = true;
    // Taken from the machine at run time, as the entry's thread count differs from one computer to
    // the next.
    expected.threadCount = KELMIRO::utils::processorCount();
    EXPECT_EQ(trichromatic, expected);
}

// An input of one pixel with `count` samples of each listed colour type.
std::unique_ptr<InMemoryInputData> inputWith(std::vector<std::int32_t> colourTypes, std::uint64_t count,
                                             std::optional<std::vector<float>> wavelengths = std::nullopt)
{
    // One pixel with room for `count` point samples and no area samples. An empty type list leaves
    // that room unused, which gives an input without any samples.
    auto input = std::make_unique<InMemoryInputData>(1, 1, count, 0);
    for (const std::int32_t type : colourTypes)
        for (std::uint64_t s = 0; s < count; ++s) {
            // Samples of different types share the index s and differ only in their type. Each
            // holds a single value even when 36 wavelengths are set, so a channel count of 36 can
            // only come from the wavelengths.
            InMemoryInputData::Entry e;
            e.values = {0.5f};
            input->add({0, 0, s, 0, type, Point}, e);
        }
    input->wavelengths = std::move(wavelengths);
    return input;
}

TEST(SvbrdfFitterTest, FittingAssumptionFollowsTheSamples)
{
    // `requested` goes into the configuration; the fields after it are what the detection must
    // make of it together with the sample types.
    struct Case
    {
        const char* why;
        std::vector<std::int32_t> types;
        bool withWavelengths;
        std::int32_t requested;
        std::int32_t dataMethod;
        std::int32_t assumption;
        std::uint64_t channels;
        std::string lines;
    };
    const std::string tri = "  Found trichromatic samples: employing optimized input and metric\n";
    const std::string general = "  Found no trichromatic samples: employing general input and metric\n";
    // Trichromatic samples decide first: they give data method 1 and three channels even beside
    // spectral ones, which are then ignored and counted (one pixel times 5 samples). Otherwise the
    // method is 0 and the channels follow the wavelengths, or are 1 without them. A requested 1 or
    // 2 enforces an assumption, while 0 and 3 both end in auto-detection. Without colour samples
    // the fit is monochrome, even though dielectric was requested.
    const std::vector<Case> cases = {
        {"trichromatic and spectral",
         {Trichromatic, Spectral, Luminance},
         true,
         0,
         1,
         Fitter::AutoDetect,
         3,
         tri + "  WARNING: Ignoring 5 spectral samples\n  Auto-detecting fitting assumption\n"},
        {"trichromatic, dielectric asked for",
         {Trichromatic},
         false,
         1,
         1,
         Fitter::Dielectric,
         3,
         tri + "  Enforcing dielectric fitting assumption\n"},
        {"spectral, 36 wavelengths",
         {Spectral, Luminance},
         true,
         2,
         0,
         Fitter::Conductor,
         36,
         general + "  Enforcing conductor fitting assumption\n"},
        {"spectral without wavelengths",
         {Spectral},
         false,
         3,
         0,
         Fitter::AutoDetect,
         1,
         general + "  Auto-detecting fitting assumption\n"},
        {"integral samples only",
         {Luminance},
         true,
         1,
         0,
         Fitter::Monochrome,
         1,
         general + "  Found no color samples at all: employ monochrome fitting\n"},
    };
    for (const Case& c : cases) {
        Config config;
        config.fittingAssumption = c.requested;
        // A new fitter for each case, so that a response matrix or channel count from the case
        // before cannot satisfy the checks.
        TestFitter fitter(config);
        auto input = inputWith(c.types, 5,
                               c.withWavelengths ? std::optional<std::vector<float>>(std::vector<float>(36, 500.0f))
                                                 : std::nullopt);
        ::testing::internal::CaptureStdout();
        fitter.detectFittingAssumption(*input);
        // Reading the output also ends the capture, which has to happen before the next case
        // starts another one. The comparison is exact, so an extra or reordered message fails too.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.lines) << c.why;
        EXPECT_EQ(fitter.dataMethod, c.dataMethod) << c.why;
        EXPECT_EQ(fitter.fittingAssumption, c.assumption) << c.why;
        EXPECT_EQ(fitter.numChannels, c.channels) << c.why;
        // size() counts coefficients: three for the trichromatic method, and an untouched empty
        // matrix for the general one.
        EXPECT_EQ(fitter.spectralResponse.size(), c.dataMethod == 1 ? 3 : 0) << c.why;
    }

    // No samples at all is an error and must not fall through to the monochrome case, which still
    // needs integral samples.
    TestFitter fitter;
    auto empty = inputWith({}, 5);
    try {
        fitter.detectFittingAssumption(*empty);
        ADD_FAILURE() << "an input without samples was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no usable input samples available");
    }
}

TEST(SvbrdfFitterTest, SamplesMetricAndConverterFollowTheDataMethod)
{
    TestFitter fitter;
    Fitter::SamplesPtr samples;
    Fitter::MetricPtr metric;
    Fitter::ConverterPtr converter;
    // The data method is set by hand because no detection runs here. Method 0 works with the
    // spectral response still empty.
    fitter.dataMethod = 0;
    fitter.createInputSamplesAndMetric(samples, metric, converter);
    // The samples are held by a std::shared_ptr and the converter by a boost::shared_ptr, hence
    // the two kinds of cast.
    EXPECT_EQ(std::dynamic_pointer_cast<brdffitting::TrichromaticBrdfInputSamples>(samples), nullptr);
    EXPECT_EQ(boost::dynamic_pointer_cast<TrichromaticColorConverter<float>>(converter), nullptr);
    ASSERT_NE(metric, nullptr);

    // The same three pointers are passed again, so this also checks that a second call replaces
    // the general objects with trichromatic ones.
    fitter.dataMethod = 1;
    fitter.spectralResponse = Eigen::MatrixXd(3, 1);
    fitter.spectralResponse << 0.0, 1.0, 0.0;
    fitter.createInputSamplesAndMetric(samples, metric, converter);
    EXPECT_NE(std::dynamic_pointer_cast<brdffitting::TrichromaticBrdfInputSamples>(samples), nullptr);
    EXPECT_NE(boost::dynamic_pointer_cast<TrichromaticColorConverter<float>>(converter), nullptr);

    fitter.dataMethod = 2;
    try {
        fitter.createInputSamplesAndMetric(samples, metric, converter);
        ADD_FAILURE() << "data method 2 was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unsupported data method");
    }
}

// Holds the model and the owners of samples, metric and converter as members. Chains are built
// from raw pointers to the metric and the model, and as locals of the test bodies they are
// destroyed before these owners.
class SvbrdfFitterBuilderTest : public ::testing::Test
{
protected:
    // Refills the members before it builds the chain, so metric.get() is null until the first call
    // and afterwards belongs to the newest chain. Tests therefore call this before they hand
    // metric.get() to a builder. Data method and spectral response must already be set.
    Fitter::FitterPtr newFitter()
    {
        fitter.createInputSamplesAndMetric(samples, metric, converter);
        return std::make_shared<brdffitting::BrdfFitter<float>>(metric.get(), model.get(), 0);
    }

    std::unique_ptr<brdf::LambertBasedBrdfModel<float>> model = ggx();
    TestFitter fitter;
    Fitter::SamplesPtr samples;
    Fitter::MetricPtr metric;
    Fitter::ConverterPtr converter;
};

TEST_F(SvbrdfFitterBuilderTest, FresnelMaskMayNotContainTheFresnelBit)
{
    // 48 is 32 + 16 and leaves bit 128 clear, as 0 does, so both are accepted. The mask further
    // down is 128 + 16 = 144 and is refused.
    for (const int mask : {0, 48}) {
        for (const bool fresnelWeight : {true, false}) {
            fitter.config.useFresnelWeight = fresnelWeight;
            auto chain = newFitter();
            const auto step = fitter.addFresnelFitStep(chain, metric.get(), mask, 2, "Fresnel_fit");
            ASSERT_NE(step, nullptr);
            EXPECT_EQ(stepNames(chain), std::vector<std::string>{"Fresnel fitting"});
            const auto& weights = step->getStepWeights().weights;
            // The step carries exactly one sample weight, the Fresnel one, when the setting is on,
            // and none when it is off.
            ASSERT_EQ(weights.size(), fresnelWeight ? 1u : 0u);
            if (fresnelWeight) {
                EXPECT_NE(std::dynamic_pointer_cast<brdffitting::BrdfSampleWeightFresnel<float>>(weights[0]), nullptr);
            }
        }
    }
    auto chain = newFitter();
    try {
        fitter.addFresnelFitStep(chain, metric.get(), 128 | 16, 2, "Fresnel_fit");
        ADD_FAILURE() << "mask 144 was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid Fresnel fit configuration!");
    }
    // The mask is checked before anything is appended, so a refused call leaves the chain as it
    // was.
    EXPECT_TRUE(chain->getSteps().empty());
}

TEST_F(SvbrdfFitterBuilderTest, ColourStepFollowsTheFittingAssumption)
{
    struct Case
    {
        std::int32_t assumption;
        const char* name; // null: nothing appended
        std::int32_t specularMode;
    };
    // Auto-detection and the conductor assumption share the plain step, the dielectric one
    // switches the specular mode to 1, and monochrome fitting has no colours to refine: it returns
    // null and leaves the chain empty.
    for (const Case& c : {Case{Fitter::AutoDetect, "color refinement", 0},
                          Case{Fitter::Conductor, "color refinement", 0}, Case{Fitter::Monochrome, nullptr, 0},
                          Case{Fitter::Dielectric, "color refinement (enforcing white speculars)", 1}}) {
        fitter.fittingAssumption = c.assumption;
        auto chain = newFitter();
        // The two flags differ on purpose: if they were mixed up, the keepDiffuse and keepSpecular
        // checks below would fail.
        const auto step = fitter.addColorFitStep(chain, metric.get(), converter, false, true);
        if (c.name == nullptr) {
            EXPECT_EQ(step, nullptr);
            EXPECT_TRUE(chain->getSteps().empty());
            continue;
        }
        ASSERT_NE(step, nullptr) << c.name;
        EXPECT_EQ(stepNames(chain), std::vector<std::string>{c.name});
        EXPECT_EQ(step->getConfig().specularMode, c.specularMode);
        EXPECT_TRUE(step->getConfig().keepDiffuse);
        EXPECT_FALSE(step->getConfig().keepSpecular);
        EXPECT_EQ(step->getConfig().viewAngleThreshold, 60.0);
        EXPECT_EQ(step->getConfig().method, 1);
    }

    // The fitter is shared by the whole test and the last case left it on the dielectric
    // assumption.
    fitter.fittingAssumption = Fitter::AutoDetect;
    fitter.config.colorModeB = true; // wins over colorModeA
    auto chain = newFitter();
    EXPECT_EQ(fitter.addColorFitStep(chain, metric.get(), converter, false, false)->getConfig().method, 2);

    // Neither value is one of the four assumptions above. They must raise an error, not silently
    // give a chain without a colour step as monochrome does.
    for (const std::int32_t unknown : {4, -1}) {
        fitter.fittingAssumption = unknown;
        auto refused = newFitter();
        try {
            fitter.addColorFitStep(refused, metric.get(), converter, false, false);
            ADD_FAILURE() << unknown;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unsupported color fitting method");
        }
    }
}

TEST_F(SvbrdfFitterBuilderTest, SpecularInitialisationGetsAFifthOfTheIterationsAtLeastTen)
{
    // 200 / 5 = 40 is used as it is; 30 / 5 = 6 and 49 / 5 = 9 fall below the minimum and are
    // raised to 10.
    for (const auto& [iterations, expected] : std::vector<std::pair<int, int>>{{200, 40}, {30, 10}, {49, 10}}) {
        fitter.config.maxIterations = iterations;
        auto chain = newFitter();
        fitter.addSpecularInitStep(true, true, model.get(), chain, samples, metric);
        // The isotropic model takes no rotation tries.
        EXPECT_EQ(stepNames(chain), std::vector<std::string>{"specular lobe parameter fitting"});
        const auto step
            = namedStep<brdffitting::NonlinearSpecularLobeFitStep<float>>(chain, "specular lobe parameter fitting");
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->getMaxIterations(), expected) << iterations;
    }
}

TEST_F(SvbrdfFitterBuilderTest, AnisotropicModelsTryEveryRotation)
{
    const auto anisotropic = brdf::BrdfModelInfo::fromModelId(46).createModel();
    ASSERT_TRUE(anisotropic->isAnisotropic());
    // newFitter() would build the chain around the isotropic fixture model, so samples and metric
    // are created directly and each chain below is built on the anisotropic model.
    fitter.createInputSamplesAndMetric(samples, metric, converter);
    struct Case
    {
        bool anisotropy;
        std::vector<float> tries;
        const char* name;
    };
    // The multiple tries need both the anisotropy flag and at least one start rotation. If either
    // is missing, a plain lobe fit is appended under the shorter name.
    for (const Case& c : {Case{true, {0.0f, 0.5f}, "specular lobe parameter fitting (multiple tries anisoRot)"},
                          Case{true, {}, "specular lobe parameter fitting"},
                          Case{false, {0.0f, 0.5f}, "specular lobe parameter fitting"}}) {
        auto chain = std::make_shared<brdffitting::BrdfFitter<float>>(metric.get(), anisotropic.get(), 0);
        fitter.addNonlinSpecularFitStep(chain, metric.get(), c.anisotropy, true, c.tries, 20, "spec", false);
        EXPECT_EQ(stepNames(chain), std::vector<std::string>{c.name});
        const auto tries = std::dynamic_pointer_cast<brdffitting::MultiTryStep<float>>(chain->getSteps()[0]);
        EXPECT_EQ(tries != nullptr, c.name != std::string("specular lobe parameter fitting"));
        if (tries) {
            EXPECT_EQ(tries->startValues, c.tries);
        }
    }
}

TEST_F(SvbrdfFitterBuilderTest, IntegralCopyUsesThreeChannelsForTrichromaticInput)
{
    // The channel count is 3 for data method 1 and stays at -1 for the general method.
    for (const auto& [method, channels] : std::vector<std::pair<int, int>>{{0, -1}, {1, 3}}) {
        fitter.dataMethod = method;
        // Has to be in place before newFitter(), which creates the trichromatic samples and
        // converter when the method is 1.
        fitter.spectralResponse = Eigen::MatrixXd::Constant(3, 1, 1.0);
        auto chain = newFitter();
        fitter.addIntegralCopyStep(chain);
        ASSERT_EQ(chain->getSteps().size(), 1u);
        EXPECT_EQ(std::dynamic_pointer_cast<brdffitting::IntegralCopyStep<float>>(chain->getSteps()[0])->channelCount,
                  channels);
    }
}

TEST_F(SvbrdfFitterBuilderTest, SheenBuilderRefusesModelsWithoutSheen)
{
    auto chain = newFitter();
    try {
        fitter.addNonlinSheenFitStep(chain, metric.get(), false, true, true, false, true, {}, 10, "sheen", true, true);
        ADD_FAILURE() << "a model without sheen was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot call addNonlinSheenFitStep() for models without sheen lobe!");
    }
    // The refusal comes before the first append, so no half-built sheen part is left in the chain.
    EXPECT_TRUE(chain->getSteps().empty());
}

TEST_F(SvbrdfFitterBuilderTest, NormalRefinementIsSkippedOnlyForUnflaggedSharpLobes)
{
    auto chain = newFitter();
    fitter.addNonlinNormalFitStep(chain, metric.get(), false, false, false, 10, "normal");
    const auto conditional
        = namedStep<brdffitting::ConditionalSwitchStep<float>>(chain, "normal refinement (conditional)");
    ASSERT_NE(conditional, nullptr);
    // A true condition means "skip": there is no step on that side, and the refinement sits on the
    // false side.
    EXPECT_EQ(conditional->whenTrue, nullptr);
    ASSERT_NE(conditional->whenFalse, nullptr);

    // Both lobe values are derived through the model from a glossiness, so the test does not
    // depend on how the model scales its lobe parameter.
    const float sharp = model->glossinessToLobeParameter(1.0f);
    const float rough = model->glossinessToLobeParameter(0.2f);
    struct Case
    {
        float lobe;
        std::optional<float> stats;
        bool skipped;
    };
    // Skipping needs a sharp lobe together with a statistics value that is present and not
    // positive: 0 and -1 skip, 1 does not. Without statistics, or with a rough lobe, the normal is
    // always refined.
    for (const Case& c : {Case{sharp, 0.0f, true}, Case{sharp, -1.0f, true}, Case{sharp, 1.0f, false},
                          Case{sharp, std::nullopt, false}, Case{rough, 0.0f, false}}) {
        float lobe = c.lobe;
        float stats = c.stats.value_or(0.0f);
        // The fitting data only points at the two locals, so the condition has to be evaluated
        // within this iteration. A null extraParametersB is how missing statistics are expressed.
        brdffitting::data::FittingData<float> data;
        data.lobeParameters = &lobe;
        data.extraParametersB = c.stats ? &stats : nullptr;
        EXPECT_EQ(conditional->condition(*samples, data), c.skipped) << c.lobe << " " << c.stats.value_or(-99.0f);
    }
}

TEST_F(SvbrdfFitterBuilderTest, NonlinearNormalFitOfTheInitialisationGetsAFifthOfAFifth)
{
    fitter.dataMethod = 0;
    // The budget is divided by five twice and has a minimum of 10: 200 gives 40 and then 8, raised
    // to 10; 1000 gives 200 and then 40; 3000 gives 600 and then 120.
    for (const auto& [iterations, expected] : std::vector<std::pair<int, int>>{{200, 10}, {1000, 40}, {3000, 120}}) {
        fitter.config.maxIterations = iterations;
        Fitter::ConfigNormalAndSpecularInit settings;
        settings.nonlinearNormalFit = true;
        // Starts out null: the init functions create the chain as well as samples, metric and
        // converter, unlike the add functions, which append to a chain from newFitter().
        Fitter::FitterPtr chain;
        fitter.initNormalAndSpecularStep(settings, model.get(), chain, samples, metric, converter);
        const auto conditional
            = namedStep<brdffitting::ConditionalSwitchStep<float>>(chain, "normal refinement (conditional)");
        ASSERT_NE(conditional, nullptr);
        const auto refinement = std::dynamic_pointer_cast<brdffitting::MultiStep<float>>(conditional->whenFalse);
        ASSERT_NE(refinement, nullptr);
        ASSERT_EQ(refinement->getSteps().size(), 2u);
        // The refinement is a sequence of two steps, and the iteration limit belongs to the
        // second.
        const auto fit
            = std::dynamic_pointer_cast<brdffitting::NonlinearNormalFitStep<float>>(refinement->getSteps()[1]);
        ASSERT_NE(fit, nullptr);
        EXPECT_EQ(fit->getMaxIterations(), expected) << iterations;
    }
}

TEST_F(SvbrdfFitterBuilderTest, NormalAndSpecularInitialisationAddsTheRequestedSampling)
{
    fitter.dataMethod = 0;
    Fitter::ConfigNormalAndSpecularInit settings;
    settings.roughnessSampling = true;
    settings.anisorotSampling = true;
    settings.sheenSampling = true; // the model has no sheen: no sheen step
    settings.separateSheenSampling = true;
    Fitter::FitterPtr initial;
    // The combined initialisation begins with the same steps as the plain normal initialisation.
    // Counting them here lets the test look only at what comes after, without repeating their
    // names.
    fitter.initNormalInitStep(model.get(), initial, samples, metric, converter);
    const std::size_t before = initial->getSteps().size();
    Fitter::FitterPtr chain;
    fitter.initNormalAndSpecularStep(settings, model.get(), chain, samples, metric, converter);
    const std::vector<std::string> all = stepNames(chain);
    ASSERT_GT(all.size(), before);
    // Unnamed helper steps are left out, so only the order of the named ones is fixed: each
    // sampling is followed by an error computation, and the lobe fit comes last.
    std::vector<std::string> named;
    for (std::size_t i = before; i < all.size(); ++i)
        if (!all[i].empty())
            named.push_back(all[i]);
    EXPECT_EQ(named,
              (std::vector<std::string>{"roughness sampling", "compute BRDF fitting error", "anisorot sampling",
                                        "compute BRDF fitting error", "specular lobe parameter fitting"}));
}

TEST_F(SvbrdfFitterBuilderTest, SecondNormalInitialisationBuildsTheMaskedParts)
{
    fitter.dataMethod = 0;
    struct Case
    {
        unsigned mask;
        std::vector<std::string> names;
    };
    // Bit 1 asks for photometric stereo, bit 2 for the specular normal initialisation and bit 4
    // makes them conditional. So 3 = 1 + 2 gives two separate steps, while 7 = 1 + 2 + 4 merges
    // both into a single conditional one. The unnamed first and last steps are there for every
    // mask.
    for (const Case& c : {Case{1, {"", "photometric stereo", ""}},
                          Case{7, {"", "photometric stereo or specular normal init (conditional)", ""}},
                          Case{6, {"", "specular normal init (conditional)", ""}},
                          Case{5, {"", "photometric stereo (conditional)", ""}},
                          Case{3, {"", "photometric stereo", "specular normal init", ""}}}) {
        Fitter::FitterPtr chain;
        fitter.initNormalInitStep2(c.mask, model.get(), chain, samples, metric, converter);
        EXPECT_EQ(stepNames(chain), c.names) << c.mask;
    }
    Fitter::FitterPtr chain;
    fitter.initNormalInitStep2(6, model.get(), chain, samples, metric, converter);
    const auto conditional
        = namedStep<brdffitting::ConditionalSwitchStep<float>>(chain, "specular normal init (conditional)");
    ASSERT_NE(conditional, nullptr);
    // When the condition holds, the normal is left alone; the specular initialisation runs only in
    // the other case.
    EXPECT_EQ(conditional->whenTrue, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<brdffitting::SpecularNormalFitStep<float>>(conditional->whenFalse), nullptr);
}

TEST_F(SvbrdfFitterBuilderTest, BrdfFactoryLeavesColoursToTheSeparateStep)
{
    fitter.dataMethod = 0;
    for (const bool separate : {false, true}) {
        fitter.separateColorFit = separate;
        Fitter::FitterPtr chain;
        fitter.initBrdfStep(model.get(), chain, samples, metric, converter);
        const auto names = stepNames(chain);
        // With a separate colour fit the per-pixel chain must not contain a colour refinement as
        // well; without one it has exactly one.
        EXPECT_EQ(std::count(names.begin(), names.end(), "color refinement"), separate ? 0 : 1);
    }
    Fitter::FitterPtr chain;
    fitter.initComputeErrorStep(model.get(), chain, samples, metric, converter);
    EXPECT_EQ(stepNames(chain), std::vector<std::string>{"compute BRDF fitting error"});
}

TEST_F(SvbrdfFitterBuilderTest, EveryWorkerGetsItsOwnFitterFromABoundFactory)
{
    fitter.dataMethod = 0;
    BrdfFittingStep<float> step(3, "", L"Compute final fitting error");
    // The model is bound once and shared by all workers, while the four placeholders receive each
    // worker's own fitter, samples, metric and converter. The bound fitter is a plain pointer, so
    // it has to be alive when createFitters() calls the factory.
    BrdfFittingStep<float>::FitterFactory factory
        = boost::bind(&Fitter::initComputeErrorStep, &fitter, model.get(), _1, _2, _3, _4);
    step.createFitters(factory);
    // createFitters() takes the factory by reference and leaves it empty, so it cannot be used for
    // a second step.
    EXPECT_TRUE(factory.empty());
    ASSERT_EQ(step.threads.size(), 3u);
    for (std::size_t i = 0; i < step.threads.size(); ++i) {
        const auto& worker = *step.threads[i];
        ASSERT_NE(worker.fitter, nullptr);
        ASSERT_NE(worker.samples, nullptr);
        ASSERT_NE(worker.metric, nullptr);
        ASSERT_NE(worker.colorConverter, nullptr);
        EXPECT_EQ(stepNames(worker.fitter), std::vector<std::string>{"compute BRDF fitting error"});
        // Compares each worker with those before it, which covers every pair once: for three
        // workers (1,0), (2,0) and (2,1). A shared object would be used by several threads at a
        // time.
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_NE(worker.fitter, step.threads[j]->fitter);
            EXPECT_NE(worker.samples, step.threads[j]->samples);
            EXPECT_NE(worker.metric, step.threads[j]->metric);
            EXPECT_NE(worker.colorConverter, step.threads[j]->colorConverter);
        }
    }
}

// Keeps the input and the svbrdf as members because the maps returned by bind() are views into
// that svbrdf and are read after bind() has returned.
class SvbrdfFitterOutputMapsTest : public ::testing::Test
{
protected:
    static KELMIRO::utils::Texture<float> filledTexture(std::uint64_t w, std::uint64_t h, std::uint64_t c, float v)
    {
        KELMIRO::utils::Texture<float> t(w, h, 1, c);
        t.fill(v);
        return t;
    }
    // The fitter is gone when this returns, so the maps must be usable without it. The channel
    // count is set by hand, as no detection runs, and gives the diffuse and specular maps their
    // three channels.
    Fitter::FittingData bind(const Config& config, brdf::LambertBasedBrdfModel<float>& model)
    {
        TestFitter fitter(config);
        fitter.numChannels = 3;
        Fitter::FittingData data;
        fitter.initOutputMaps(data, output, input, &model);
        return data;
    }
    // The length of `value` is also the expected channel count. Channels are interleaved, so in a
    // three-channel map element 5 is compared with value[5 % 3], the third entry. A failing ASSERT
    // leaves only this helper; the calling test goes on.
    static void expectEveryTexel(const boost::shared_ptr<KELMIRO::utils::Texture<float>>& texture,
                                 const std::vector<float>& value, const char* what)
    {
        ASSERT_NE(texture, nullptr) << what;
        ASSERT_EQ(texture->width(), 4u) << what;
        ASSERT_EQ(texture->height(), 3u) << what;
        ASSERT_EQ(texture->channels(), value.size()) << what;
        for (std::uint64_t i = 0; i < texture->elementCount(); ++i)
            ASSERT_EQ(texture->data()[i], value[i % value.size()]) << what << " element " << i;
    }

    // Width and height differ, so swapped dimensions show up. No samples are added, since the
    // start maps need only the size.
    InMemoryInputData input{4, 3, 1, 0};
    brdf::svbrdf output;
};

TEST_F(SvbrdfFitterOutputMapsTest, MapsStartAtTheirInitialValues)
{
    auto model = ggx();
    Config config;
    config.debugPixels = {{1, 2}};
    const Fitter::FittingData data = bind(config, *model);
    expectEveryTexel(data.normal, {0.0f, 0.0f, 1.0f}, "normal");
    expectEveryTexel(data.diffuse, {0.0f, 0.0f, 0.0f}, "diffuse");
    expectEveryTexel(data.specular, {0.01f, 0.01f, 0.01f}, "specular");
    // The expected lobe comes from the model's own defaults, whatever number of parameters it has.
    std::vector<float> lobe(static_cast<std::size_t>(model->getNumberOfLobeParameters()));
    model->initDefaultLobeParameters(lobe.data());
    expectEveryTexel(data.lobe, lobe, "lobe");
    expectEveryTexel(data.stats, {1.0f}, "stats");
    expectEveryTexel(data.error, {std::numeric_limits<float>::infinity()}, "error");
    // Only its presence is checked here; the start value depends on the configured F0 and has its
    // own test.
    ASSERT_NE(data.fresnel, nullptr);
    // Maps that the isotropic model has no use for, or that the settings did not ask for, stay
    // null, so code using the fitting data has to check these pointers.
    EXPECT_EQ(data.anisorot, nullptr);
    EXPECT_EQ(data.sheen, nullptr);
    EXPECT_EQ(data.ccNormal, nullptr);
    EXPECT_EQ(data.ccIor, nullptr);
    EXPECT_EQ(data.bounds, nullptr);
    EXPECT_EQ(data.alpha, nullptr);
    EXPECT_EQ(data.debugPixels, config.debugPixels);
    // Maps, also in an svbrdf without a physical size.
    for (const int semantic : {0, 1, 2, 5, 6}) {
        ASSERT_NE(output.parameterResource(semantic), nullptr) << semantic;
        EXPECT_TRUE(output.parameterResource(semantic)->isSpatial()) << semantic;
    }
}

TEST_F(SvbrdfFitterOutputMapsTest, MapsAreViewsOfTheRepresentation)
{
    auto model = ggx();
    const Fitter::FittingData data = bind(Config(), *model);
    (*data.diffuse)(2, 1, 0, 1) = 0.75f;
    // A value written through the fitting data appears in the svbrdf at once: the fit works in
    // place and needs no copy back.
    EXPECT_EQ(output.textures.at("diffuse")->at(0)(2, 1, 0, 1), 0.75f);
    EXPECT_EQ(data.normal.get(), &output.textures.at("normal")->at(0));
}

TEST_F(SvbrdfFitterOutputMapsTest, InitialF0AppliesWithinZeroToOne)
{
    // A Schlick model that takes a user F0 (the GGX models' term ignores it).
    const auto ggx = [] { return std::make_unique<brdf::brdftest::FakeSchlickModel>(); };
    // The start value under a default configuration serves as the reference for settings that are
    // ignored.
    const float modelDefault = [&] {
        auto model = ggx();
        return (*bind(Config(), *model).fresnel)(0, 0, 0, 0);
    }();
    struct Case
    {
        float initialF0;
        float expected;
    };
    // The accepted range excludes 0 and includes 1: 0.5 and 1.0 are taken over, while -1, 0 and
    // 1.5 leave the model's own value.
    for (const Case& c : {Case{-1.0f, modelDefault}, Case{0.0f, modelDefault}, Case{0.5f, 0.5f}, Case{1.0f, 1.0f},
                          Case{1.5f, modelDefault}}) {
        auto model = ggx();
        Config config;
        config.initialF0 = c.initialF0;
        expectEveryTexel(bind(config, *model).fresnel, {c.expected}, "fresnel");
    }
    // If the model's default were 0.5 or 1, an ignored setting would look the same as an accepted
    // one and the cases above would prove nothing.
    EXPECT_NE(modelDefault, 0.5f);
    EXPECT_NE(modelDefault, 1.0f);
}

TEST_F(SvbrdfFitterOutputMapsTest, WorkingTexturesFollowTheSettings)
{
    // A configured IOR above 1 becomes the start value; 0 and 1 both start the map at 1.
    for (const auto& [ior, start] : std::vector<std::pair<float, float>>{{0.0f, 1.0f}, {1.0f, 1.0f}, {1.5f, 1.5f}}) {
        auto model = ggx();
        Config config;
        config.fitClearCoat = true;
        config.clearCoatIor = ior;
        config.storeBounds = true;
        const Fitter::FittingData data = bind(config, *model);
        expectEveryTexel(data.ccIor, {start}, "clear-coat IOR");
        expectEveryTexel(data.ccNormal, {0.0f, 0.0f, 1.0f}, "clear-coat normal");
        expectEveryTexel(data.bounds, {-1.0f}, "bounds");
    }
}

TEST_F(SvbrdfFitterOutputMapsTest, SpecularAmountIsAUniformOne)
{
    brdf::BrdfModelInfo info = brdf::BrdfModelInfo::fromModelId(45);
    // Has to be set before createModel(), since the model takes the property from this
    // description.
    info.energyCompensation = true;
    auto model = info.createModel();
    ASSERT_TRUE(model->hasEnergyCompensation());
    // The returned data is not needed: the amount is read from the svbrdf, where it is a single
    // value and not a 4 x 3 map.
    bind(Config(), *model);
    const auto& amount = output.parameterResource(3);
    ASSERT_NE(amount, nullptr);
    EXPECT_FALSE(amount->isSpatial());
    ASSERT_EQ(amount->getLayers().size(), 1u);
    const auto& image = amount->getLayers().front()->at(0);
    ASSERT_EQ(image.elementCount(), 1u);
    EXPECT_EQ(image.data()[0], 1.0f);
}

TEST_F(SvbrdfFitterOutputMapsTest, AlphaIsACopyOfTheRepresentationsAlpha)
{
    // The svbrdf gets its alpha map before bind() is called, with the same 4 x 3 size as the
    // input, because the fit's alpha starts from what is already there.
    auto& levels = output.setParameterResource(25, ymf::resource::ResourceType::Alpha, nullptr, 1, nullptr,
                                               ymf::TextureOrigin::BOTTOM_LEFT, "alpha", true);
    levels.at(0) = filledTexture(4, 3, 1, 0.25f);
    for (const bool fitAlpha : {false, true}) {
        auto model = ggx();
        Config config;
        config.fitAlpha = fitAlpha;
        const Fitter::FittingData data = bind(config, *model);
        // An alpha map in the svbrdf is not enough: without the setting the fitting data has none.
        if (!fitAlpha) {
            EXPECT_EQ(data.alpha, nullptr);
            continue;
        }
        expectEveryTexel(data.alpha, {0.25f}, "alpha");
        // Unlike the other maps this one is not a view, so changes made to it during a fit do not
        // reach the svbrdf's alpha by themselves.
        EXPECT_NE(data.alpha.get(), &output.textures.at("alpha")->at(0));
    }
}

} // namespace
} // namespace KELMIRO::fitting::svbrdffitting
