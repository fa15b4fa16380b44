/*
 * Assembles the list of steps that fits BRDF maps to an input by alternating between fits per
 * cluster of similar pixels and fits per pixel. createFittingSteps decides from the model and the
 * configuration which steps exist and appends them in running order: shape first, then colour,
 * then outlier handling. The init...Fitter methods are the callbacks through which a step obtains
 * its fitter, samples, metric and converter. Steps are linked by handles shared while the list is
 * built, such as appearance spaces, cluster providers and snapshots, and filled during the run, so
 * the order of the list matters. The callbacks also share the configuration, which some of them
 * change.
 */
#include "fitting/svbrdffitting/ClusterSvbrdfFitter.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>
#include <stdexcept>
#include <utility>

#include <boost/bind/bind.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include "brdf/LambertBasedBrdfModel.h"
#include "fitting/brdffitting/DumpSteps.h"
#include "fitting/svbrdffitting/BrdfFittingStep.h"
#include "fitting/svbrdffitting/ChromaFittingStep.h"
#include "fitting/svbrdffitting/ColorAdjustmentSteps.h"
#include "fitting/svbrdffitting/ColorOutlierHandlingStep.h"
#include "fitting/svbrdffitting/ConditionalSwitchStep.h"
#include "fitting/svbrdffitting/FittingDataSteps.h"
#include "fitting/svbrdffitting/ImageDumpStep.h"
#include "fitting/svbrdffitting/SpatiallyDistributedBrdfFittingStep.h"
#include "utils/Texture.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"

namespace KELMIRO::fitting::svbrdffitting {

// Named rather than anonymous, so that a unity build that merges this file
// with its neighbours keeps its helpers apart from theirs.
namespace cluster_fitter {

// A lobe parameter as a fraction of the model's roughness range, [0, 1].
template <class T> float normalizedRoughness(const brdf::LambertBasedBrdfModel<T>& model, T value)
{
    // The lobe parameter may fall as glossiness rises, so the values at the two glossiness limits
    // can come out in either order and are sorted before use. Only the limits at index 0 are read,
    // so both lobe channels of an anisotropic model are measured against the same range.
    T low = model.glossinessToLobeParameter(model.getMinimumGlossiness(0));
    T high = model.glossinessToLobeParameter(model.getMaximumGlossiness(0));
    if (low > high)
        std::swap(low, high);
    // Written as a negation so that NaN limits land here as well as equal ones, which keeps the
    // division below from running on a zero or undefined range. The result 0 counts as not rough,
    // so UniformlyRoughCondition then answers false.
    if (!(high > low))
        return 0.0f;
    // With limits 0.2 and 1.0, for example, a value of 0.88 gives 0.68 / 0.8 = 0.85. Values
    // outside the limits are clamped to 0 or 1.
    return static_cast<float>(std::clamp<T>((value - low) / (high - low), T(0), T(1)));
}

// Without a mask, or with an empty one, every pixel counts; otherwise just those with a positive
// mask value. The mask is read at the caller's coordinates, so a mask that is not empty has to
// cover the map being scanned.
bool pixelCounts(const vk::Image<float>* mask, std::uint64_t x, std::uint64_t y)
{
    return mask == nullptr || mask->isEmpty() || (*mask)(x, y, 0, 0) > 0.0f;
}

} // namespace cluster_fitter

template <class T, class Norm>
ClusterSvbrdfFitter<T, Norm>::ClusterSvbrdfFitter(const brdffitting::ColorConversionInfo& colorInfo,
                                                  const Config& config, const ClusterConfig& clusterConfig)
    : SvbrdfFitter<T, Norm>(colorInfo, config)
    , clusterConfig(clusterConfig)
{
    // This is only the starting value: createFittingSteps also sets the flag when colour is fitted
    // per cluster, and nothing here clears it again.
    this->separateColorFit = config.forceSeparateColorFit;
}

// Writes to the configuration shared by all fitters of this object and does not restore it, so the
// change also applies to fitters created afterwards. Each caller invokes it before it adds its
// colour step, so that the step is set up under the changed values.
template <class T, class Norm> void ClusterSvbrdfFitter<T, Norm>::switchToNonlinearColorFit()
{
    this->config.colorModeB = true;
    this->config.colorLlsAngle = 85.0f;
}

// Common start of all fitter callbacks. The fitter receives the metric as a raw pointer, so the
// caller has to keep the metric it gets back through the reference argument alive for as long as
// it uses the fitter. The last constructor argument becomes 1 only above debug level 2.
template <class T, class Norm>
void ClusterSvbrdfFitter<T, Norm>::startFitter(const Model* model, FitterPtr& fitter, SamplesPtr& samples,
                                               MetricPtr& metric, ConverterPtr& converter)
{
    this->createInputSamplesAndMetric(samples, metric, converter);
    fitter = std::make_shared<brdffitting::BrdfFitter<T>>(metric.get(), model, this->config.debugLevel > 2 ? 1 : 0);
}

template <class T, class Norm>
void ClusterSvbrdfFitter<T, Norm>::initRefinementFitter(ConfigBrdfRefinement c, const Model* model, FitterPtr& fitter,
                                                        SamplesPtr& samples, MetricPtr& metric,
                                                        ConverterPtr& converter)
{
    // A reference, so changes that switchToNonlinearColorFit makes further down are visible
    // through it as well.
    const Config& cfg = this->config;
    startFitter(model, fitter, samples, metric, converter);
    // Follows the step added last, so that the data dump at the end refers to the final result. It
    // stays null when neither a lobe nor a colour step is added.
    const brdffitting::FittingStep<T>* last = nullptr;
    // The sheen fit takes precedence: when both refinements are requested for a sheen model,
    // refineSpecular only widens the joint sheen fit by the core lobe and does not add a second
    // step. Each nonlinear fit is followed by an integral copy step before a colour step can run.
    if (model->hasSheenLobe() && c.refineSheen) {
        last = this->addNonlinSheenFitStep(fitter, metric.get(), true, c.refineSpecular, c.refineSpecular,
                                           c.fitAnisotropy, c.fitFresnel, {}, cfg.maxIterations, "sheen_refine",
                                           cfg.lobeStepOptionA, cfg.lobeStepOptionB)
                   .get();
        this->addIntegralCopyStep(fitter);
    } else if (c.refineSpecular) {
        last = this->addNonlinSpecularFitStep(fitter, metric.get(), c.fitAnisotropy, c.fitFresnel, {},
                                              cfg.maxIterations, "specular_refine", cfg.lobeStepOptionA)
                   .get();
        this->addIntegralCopyStep(fitter);
    }
    if (c.fitColor) {
        if (model->hasSheenLobe())
            switchToNonlinearColorFit();
        // The colour step can be null, in which case the dump keeps pointing to the lobe step.
        if (const auto step = this->addColorFitStep(fitter, metric.get(), converter, this->config.colorBuilderOptionA,
                                                    this->config.colorBuilderOptionB))
            last = step.get();
    }
    if (cfg.debugLevel > 2)
        fitter->addStep(std::make_shared<brdffitting::MatlabDataDumpStep<T>>(last), "");
    fitter->statistics().reset();
}

// Fits the sheen lobe, together with the core lobe unless clusterSheenFitOption is set. That
// option overrides the request in c: specular refinement, anisotropy and Fresnel are then all
// passed as false, whatever c asks for. A model without a sheen lobe is refused before any of the
// output arguments is touched.
template <class T, class Norm>
void ClusterSvbrdfFitter<T, Norm>::initSheenBrdfStep(ConfigBrdfRefinement c, const Model* model, FitterPtr& fitter,
                                                     SamplesPtr& samples, MetricPtr& metric, ConverterPtr& converter)
{
    if (!model->hasSheenLobe())
        throw std::runtime_error("initSheenBrdfStep() called with model that has no sheen lobe!");
    const Config& cfg = this->config;
    const bool sheenOnly = cfg.clusterSheenFitOption;
    startFitter(model, fitter, samples, metric, converter);
    const bool lobe = c.refineSpecular && !sheenOnly;
    this->addNonlinSheenFitStep(fitter, metric.get(), !cfg.fitSpecularOnlyAndEnforceNoDiffuse, lobe, lobe,
                                c.fitAnisotropy && !sheenOnly, c.fitFresnel && !sheenOnly, {}, cfg.maxIterations,
                                "sheen_fit", cfg.lobeStepOptionA, cfg.lobeStepOptionB);
    this->addIntegralCopyStep(fitter);
    if (c.fitColor) {
        // Precedes addColorFitStep without testing the model, since the check at the top has
        // already established that there is a sheen lobe.
        switchToNonlinearColorFit();
        const auto step = this->addColorFitStep(fitter, metric.get(), converter, false, false);
        if (this->config.debugLevel > 2 && step)
            fitter->addStep(std::make_shared<brdffitting::MatlabDataDumpStep<T>>(step.get()), "");
    }
    fitter->statistics().reset();
}

// Builds the fitter for colours per cluster; the two keep flags go straight to the colour step.
// When the specular and diffuse colours are fitted in two passes, the first passes false for both,
// and the diffuse pass sets keepSpecular.
template <class T, class Norm>
void ClusterSvbrdfFitter<T, Norm>::initClusterColorFitter(const Model* model, bool keepSpecular, bool keepDiffuse,
                                                          FitterPtr& fitter, SamplesPtr& samples, MetricPtr& metric,
                                                          ConverterPtr& converter)
{
    if (model->hasSheenLobe())
        switchToNonlinearColorFit();
    startFitter(model, fitter, samples, metric, converter);
    // Added ahead of the fit and with no step to refer to, so the dump runs on the data as they
    // are before this fitter changes them.
    if (this->config.debugLevel > 2)
        fitter->addStep(std::make_shared<brdffitting::MatlabDataDumpStep<T>>(nullptr), "");
    this->addColorFitStep(fitter, metric.get(), converter, keepSpecular, keepDiffuse);
    fitter->statistics().reset();
}

// The cluster half of the specular and normal iteration. Fresnel comes before anisotropy in this
// signature but after it in the call to addNonlinSpecularFitStep; since both are bools, a mix-up
// would compile without a word.
template <class T, class Norm>
void ClusterSvbrdfFitter<T, Norm>::initClusterSpecularFitter(bool fresnel, bool anisotropy, const Model* model,
                                                             FitterPtr& fitter, SamplesPtr& samples, MetricPtr& metric,
                                                             ConverterPtr& converter)
{
    startFitter(model, fitter, samples, metric, converter);
    if (this->config.debugLevel > 2)
        fitter->addStep(std::make_shared<brdffitting::MatlabDataDumpStep<T>>(nullptr), "");
    // One fifth of the configured iterations, but at least 10, because the fit is repeated in each
    // round: 100 gives 20, while 30 gives 6 and is raised to 10. A configured value below 10 is
    // thus exceeded.
    this->addNonlinSpecularFitStep(fitter, metric.get(), anisotropy, fresnel, {},
                                   std::max(10, this->config.maxIterations / 5), "specular_iter", false);
    this->addIntegralCopyStep(fitter);
    fitter->statistics().reset();
}

template <class T, class Norm>
void ClusterSvbrdfFitter<T, Norm>::initNormalRefinementFitter(const Model* model, FitterPtr& fitter,
                                                              SamplesPtr& samples, MetricPtr& metric,
                                                              ConverterPtr& converter)
{
    startFitter(model, fitter, samples, metric, converter);
    if (this->config.debugLevel > 2)
        fitter->addStep(std::make_shared<brdffitting::MatlabDataDumpStep<T>>(nullptr), "");
    // The normal is fitted with its own amplitudes, lobe and F0 free, and only
    // the normal is written back (the step's output channels): the cluster's
    // lobe and F0 were fitted at the tilted start normals and make up for
    // the tilt, so a normal fit holding them closed only half of it per round.
    // Sheen models keep the normal fit alone.
    const bool withLobe = !model->hasSheenLobe();
    // withLobe goes in three times, so the extra freedom is switched on or off as a whole. The
    // step may change more than the normal internally; what reaches the maps is limited by the
    // channel mask that createFittingSteps sets for this step.
    this->addNonlinNormalFitStep(fitter, metric.get(), !(model->hasSheenLobe() && this->config.clusterSheenFitOption),
                                 withLobe, withLobe, std::max(10, this->config.maxIterations / 5),
                                 "nonlinear_normal_fit", withLobe);
    this->addIntegralCopyStep(fitter);
    fitter->statistics().reset();
}

// Builds up to three sampling passes from the flags in c, each followed by an integral copy step
// so that the next pass starts from the copied result. With none of the passes requested, the
// fitter still computes the error.
template <class T, class Norm>
void ClusterSvbrdfFitter<T, Norm>::initSamplingFitter(ConfigSpecularInit c, const Model* model, FitterPtr& fitter,
                                                      SamplesPtr& samples, MetricPtr& metric, ConverterPtr& converter)
{
    startFitter(model, fitter, samples, metric, converter);
    // Sheen sampling needs both a sheen lobe in the model and a request in c. It is then done
    // either within the roughness pass or in a pass of its own, depending on
    // separateSheenSampling, but not in both.
    const bool s = model->hasSheenLobe() && c.sheenSampling;
    const bool d = !this->config.fitSpecularOnlyAndEnforceNoDiffuse;
    const bool h = model->hasSheenLobe();
    const bool g = c.samplingOptionB;
    // The parameter s hides the outer s inside the lambda. The outer flag is still the one used in
    // the initialiser lists at the calls below.
    const auto sampling = [&](const std::string& name, const typename SvbrdfFitter<T, Norm>::CoefficientSelection& s) {
        this->addLinearCoefficientsStep(fitter, name, s);
        this->addIntegralCopyStep(fitter);
    };
    if (c.roughnessSampling)
        sampling("roughness sampling",
                 {true, c.samplingOption, c.fresnelSampling, false, s && !c.separateSheenSampling, d, true, h, true, g});
    if (s && c.separateSheenSampling)
        sampling("sheen roughness sampling", {false, false, false, false, true, d, true, true, true, g});
    if (c.anisorotSampling)
        sampling("anisorot sampling", {false, false, false, true, false, d, true, h, true, g});
    this->addComputeErrorStep(fitter, metric, converter, 1.0);
    fitter->statistics().reset();
}

// Creates every step first, leaving the handle null where the model or the configuration rules a
// step out, and only then fills the main list. The callbacks are bound to this object and to the
// raw model pointer, so both have to stay alive for as long as the steps may call them.
template <class T, class Norm>
void ClusterSvbrdfFitter<T, Norm>::createFittingSteps(const SvbrdfInputData<T>& input, Model* model)
{
    using namespace cluster_fitter;
    using boost::placeholders::_1;
    using boost::placeholders::_2;
    using boost::placeholders::_3;
    using boost::placeholders::_4;
    using Factory = typename BrdfFittingStep<T>::FitterFactory;
    using StepPtr = boost::shared_ptr<FittingStep<T>>;

    const std::uint64_t pixels = input.getWidth() * input.getHeight();
    // Refused before anything is created, including the debug folder.
    if (pixels == 0)
        throw std::invalid_argument("the SVBRDF input has no pixels to cluster");

    Config& cfg = this->config;
    const ClusterConfig& cc = clusterConfig;
    const auto threads = static_cast<std::uint64_t>(cfg.threadCount);

    // Stays empty unless debugging is on and a folder is configured. The helpers below turn an
    // empty path into empty dump names, so this one variable switches off the dumps that are named
    // through them.
    boost::filesystem::path debugPath;
    if (cfg.debugLevel > 0) {
        debugPath = cfg.debugFolder;
        if (!debugPath.empty() && !boost::filesystem::exists(debugPath))
            boost::filesystem::create_directory(debugPath);
    }
    const auto prefix
        = [&](const char* word) { return debugPath.empty() ? boost::filesystem::path() : debugPath / word; };
    // The words end in an underscore and serve as the beginning of file names in the debug folder,
    // not as folders. The second argument lets a step ask for a higher debug level than 1.
    const auto dumpPath = [&](const char* word, bool when = true) {
        return debugPath.empty() || !when ? std::string() : (debugPath / word).string();
    };

    // Only the value 3 enables colour clustering and the chroma fit further down; the error
    // message there calls such input trichromatic. Monochrome takes precedence over dataMethod.
    const int colorType = this->fittingAssumption == SvbrdfFitter<T, Norm>::Monochrome ? 4
        : this->dataMethod == 1                                                          ? 3
                                                                                         : 2;
    // Has to be settled before the refinement and the per-pixel colour fit are set up, since both
    // read separateColorFit. Note that cc.clusteredColorFit and cfg.clusteredColorFit are
    // different flags: the first turns colour fitting per cluster on, the second splits it into a
    // specular and a diffuse pass.
    const bool colorStepsSeparate = cc.clusteredColorFit || cc.fitChromaPerCluster;
    if (colorStepsSeparate)
        this->separateColorFit = true;
    const bool colorClustering = colorType == 3 && (cc.outlierHandling >= 1 || colorStepsSeparate);
    const bool sheen = model->hasSheenLobe();
    const bool sheenOnly = cfg.clusterSheenFitOption;
    // False only for a sheen model whose core lobe is to be left alone. It decides below which
    // initial steps exist and which channels may be written.
    const bool coreLobe = !(sheen && sheenOnly);
    const bool anisotropic = model->isAnisotropic();
    const bool jointSheenSampling = sheen && cc.initialSheenSampling && !cfg.clusterSeparateSheenSampling;

    ConverterPtr converter;
    this->createColorConverter(converter);

    // One provider shared by all the per-pixel steps.
    const auto perPixel = boost::make_shared<PerPixelSampleIndexProvider<T>>(input.getWidth(), input.getHeight(), true);
    // Creates a step and attaches its callback and sample provider. A negative outputChannels
    // leaves the step's own channel setting in place; 0 or more replaces it, so passing 0 is not
    // the same as leaving the argument out.
    const auto fitStep = [&](bool distributed, const std::wstring& text, const std::string& dump,
                             boost::shared_ptr<SampleIndexProvider<T>> provider, const SamplingOptions& options,
                             Factory factory, int outputChannels = -1) {
        boost::shared_ptr<BrdfFittingStep<T>> step;
        if (distributed)
            step = boost::make_shared<SpatiallyDistributedBrdfFittingStep<T>>(threads, dump, text);
        else
            step = boost::make_shared<BrdfFittingStep<T>>(threads, dump, text);
        step->createFitters(factory);
        step->setSampleIndexProvider(std::move(provider), options);
        if (outputChannels >= 0)
            step->setOutputChannels(outputChannels);
        return step;
    };
    // Gives a colour step its own samples and metric. They arrive in std::shared_ptr while the
    // step holds boost::shared_ptr, so each is wrapped with a deleter that deletes nothing itself
    // but holds a copy of the std pointer. The object lives until that deleter is destroyed; a
    // plain boost pointer to the same address would delete it twice.
    const auto fillInputs = [&](ColorAdjustmentStep<T>& step) {
        SamplesPtr samples;
        MetricPtr metric;
        ConverterPtr conv;
        this->createInputSamplesAndMetric(samples, metric, conv);
        step.inputSamples = boost::shared_ptr<brdffitting::BrdfInputSamples>(samples.get(), [samples](auto*) {});
        step.metric = boost::shared_ptr<brdffitting::metrics::FitMetric<T>>(metric.get(), [metric](auto*) {});
        step.colorConverter = conv;
    };

    // Clustering steps.
    const auto integralSpace = boost::make_shared<AppearanceSpaceComputationStep<T>>(
        4, 2, true, "", "Computing integral appearance space", makeDebugSubfolder(debugPath.string(), "clustering-integral"));
    // Needed only when the initial fit per pixel is skipped, and then it runs inside the
    // initialisation. It reads the space computed by integralSpace, which therefore has to come
    // earlier in the main list.
    boost::shared_ptr<AppearanceClusteringStep<T>> initialClustering;
    if (cc.skipInitialNormalAndSpecularFit)
        initialClustering = boost::make_shared<AppearanceClusteringStep<T>>(
            makeInitialClusteringConfig(pixels), integralSpace->appearanceSpace, model, true, converter, "",
            "Initial clustering...", makeDebugSubfolder(debugPath.string(), "clustering-initial"), cfg.debugLevel);
    // Despite its name, cc.initialClustering configures this default clustering; the step called
    // initialClustering takes its settings from makeInitialClusteringConfig.
    const auto defaultClustering = boost::make_shared<AppearanceClusteringStep<T>>(
        cc.initialClustering, integralSpace->appearanceSpace, model, true, converter, "", "Default clustering",
        makeDebugSubfolder(debugPath.string(), "clustering-integral"), cfg.debugLevel);
    boost::shared_ptr<AppearanceSpaceComputationStep<T>> colorSpace;
    boost::shared_ptr<AppearanceClusteringStep<T>> colorClusteringStep;
    if (colorClustering) {
        colorSpace = boost::make_shared<AppearanceSpaceComputationStep<T>>(
            3, 2, true, "", "Computing color appearance space", makeDebugSubfolder(debugPath.string(), "clustering-color"));
        colorClusteringStep = boost::make_shared<AppearanceClusteringStep<T>>(
            cc.colorClustering, colorSpace->appearanceSpace, model, !cfg.clusteredColorFit, converter, "", "",
            colorSpace->debugFolder, cfg.debugLevel);
    }
    // Only handles are taken here; the clusters themselves are found when the clustering steps
    // run. Without colour clustering, the colour steps work on the default clusters.
    const boost::shared_ptr<SampleIndexProvider<T>> defaultProvider = defaultClustering->provider;
    const boost::shared_ptr<SampleIndexProvider<T>> colorProvider
        = colorClusteringStep ? colorClusteringStep->provider : defaultProvider;

    // Initialisation.
    StepPtr initialisation;
    if (!cc.skipInitialNormalAndSpecularFit) {
        // A positional list of flags, so its order has to follow the declaration of the struct; a
        // misplaced bool would compile unnoticed.
        typename SvbrdfFitter<T, Norm>::ConfigNormalAndSpecularInit init{
            false, true, sheen, true, cc.perClusterFresnel, true, sheen && cc.initialSheenSampling,
            cfg.clusterNonlinearNormalFit, false, cfg.clusterSeparateSheenSampling};
        initialisation = fitStep(
            false, L"Initial normal and specular fitting", dumpPath("init_"), perPixel, samplingOptions(4, 1, 2, 0),
            boost::bind(&SvbrdfFitter<T, Norm>::initNormalAndSpecularStep, this, init, model, _1, _2, _3, _4));
    } else {
        // The guess may write the lobe only, so normals and amplitudes keep their starting values.
        // It exists exactly when coreLobe holds, and later code tests the pointer itself instead
        // of repeating that condition.
        boost::shared_ptr<BrdfFittingStep<T>> guess;
        if (coreLobe)
            guess = fitStep(false, L"Guess specularity", "", initialClustering->provider, samplingOptions(4, 1, 2, 0),
                            boost::bind(&SvbrdfFitter<T, Norm>::initGuessSpecularityStep, this, model, _1, _2, _3, _4),
                            FittingData::LOBE);
        boost::shared_ptr<BrdfFittingStep<T>> normalInit;
        const char* normalWord = "init_normals_";
        if (coreLobe) {
            std::wstring text = L"Initial normal fitting (Photometric Stereo or Specular)";
            // A set of bits: 7 by default, 1 for photometric stereo and 2 for specular. Because
            // the guess always exists in this branch, 8 is added, which gives 15, 9 or 10. Only
            // the default contains bit 4, which changes the last sampling option from 0 to 1.
            unsigned mode = 7;
            if (cfg.initialNormalMode == 1) {
                text = L"Initial normal fitting (Photometric Stereo)";
                normalWord = "init_normals_photomstereo_";
                mode = 1;
            } else if (cfg.initialNormalMode == 2) {
                text = L"Initial normal fitting (Specular)";
                normalWord = "init_normals_specular_";
                mode = 2;
            }
            if (guess)
                mode |= 8u;
            normalInit = fitStep(false, text, "", perPixel, samplingOptions(4, 1, 2, (mode & 4u) ? 1 : 0),
                                 boost::bind(&SvbrdfFitter<T, Norm>::initNormalInitStep2, this, mode, model, _1, _2,
                                             _3, _4),
                                 55295);
        }
        // Exists only without the core lobe, whereas normalInit exists only with it, so at most
        // one of the two ends up in the list.
        boost::shared_ptr<BrdfFittingStep<T>> specularNormalInit;
        if (cfg.initialNormalMode == 0 && cfg.photometricStereoInit && !coreLobe)
            specularNormalInit = fitStep(false, L"Initial normal fitting (Specular)", "", perPixel, samplingOptions(4, 1, 2, 1),
                                         boost::bind(&SvbrdfFitter<T, Norm>::initNormalInitStep2, this, 6u, model, _1,
                                                     _2, _3, _4),
                                         55295);
        boost::shared_ptr<BrdfFittingStep<T>> anisorot;
        if (coreLobe && anisotropic)
            anisorot = fitStep(false, L"Anisorot Sampling (per pixel)", "", perPixel, samplingOptions(4, 1, 2, 0),
                               boost::bind(&ClusterSvbrdfFitter::initSamplingFitter, this,
                                           ConfigSpecularInit{false, false, true, false, false, bool(guess), false},
                                           model, _1, _2, _3, _4));
        // The only optional-looking step that is always built on this path. Without the core lobe,
        // its roughness flag is off and it is left with the joint sheen sampling, if that is
        // enabled.
        const auto roughness = fitStep(
            true, L"Roughness Sampling (per cluster)", "", initialClustering->provider, samplingOptions(4, 1, 2, 0),
            boost::bind(&ClusterSvbrdfFitter::initSamplingFitter, this,
                        ConfigSpecularInit{coreLobe, cc.perClusterFresnel, false, jointSheenSampling,
                                           coreLobe && anisotropic, bool(guess), false},
                        model, _1, _2, _3, _4));
        boost::shared_ptr<BrdfFittingStep<T>> sheenSampling;
        if (sheen && cfg.clusterSeparateSheenSampling)
            sheenSampling = fitStep(true, L"Separate Sheen Roughness Sampling (per cluster)", "",
                                    initialClustering->provider, samplingOptions(4, 1, 2, 0),
                                    boost::bind(&ClusterSvbrdfFitter::initSamplingFitter, this,
                                                ConfigSpecularInit{false, cc.perClusterFresnel, false, true,
                                                                   anisotropic, bool(guess), true},
                                                model, _1, _2, _3, _4));

        const auto list = boost::make_shared<MultiStep<T>>();
        // Appends an image dump right behind the step added before it, so the images show that
        // step's result. It adds nothing unless debugging is on and a folder is set.
        const auto dump = [&](const char* word) {
            if (cfg.debugLevel > 0 && !debugPath.empty()) {
                const double size[2] = {this->physicalSize[0], this->physicalSize[1]};
                list->addStep(boost::make_shared<ImageDumpStep<T>>(vk::widePath(debugPath / word), this->modelInfo,
                                                                   size, cfg.unpremultiplyDiffuse, cfg.clampAlpha,
                                                                   cfg.sampleQueryMode),
                              "", 0.0);
            }
        };
        // Comes first because the guess, the roughness sampling and the sheen sampling all take
        // their samples through this step's provider. The normals follow the guess, so they can
        // use the guessed lobe.
        list->addStep(initialClustering, "Clustering for specularity guess and roughness sampling", 0.5);
        if (guess) {
            list->addStep(guess, "Guess specularity (per initial cluster)", 0.1);
            dump("guess_specularity_");
        }
        if (normalInit) {
            list->addStep(normalInit, "Initial normal fitting (per pixel)", 10.0);
            dump(normalWord);
        }
        if (specularNormalInit) {
            list->addStep(specularNormalInit, "Initial specular normal fitting (per pixel)", 10.0);
            dump("init_normals_");
        }
        if (anisorot) {
            list->addStep(anisorot, "AnisoRot Sampling (per pixel)", 10.0);
            dump("sample_anisorot_");
        }
        list->addStep(roughness, "Roughness Sampling (per initial cluster)", 3.0);
        if (sheenSampling)
            list->addStep(sheenSampling, "Separate Sheen Roughness Sampling (per initial cluster)", 3.0);
        initialisation = list;
    }

    // Shape stage.
    StepPtr initReader;
    // When such a file is given, the reader takes the place of the initialisation in the main
    // list; the initialisation steps are still built but not added.
    if (!cfg.preFitDataFile.empty())
        initReader = boost::make_shared<ReadFittingDataFromYmfStep<T>>(cfg.preFitDataFile, cfg.unpremultiplyDiffuse);
    // Links two outlier steps of one round: stage 1 stores the parameters before the fits, and
    // stage 4 gets the same buffer after them.
    const auto buffer = boost::make_shared<ParameterSpaceBuffer<T>>();
    StepPtr specularNormalSwitch;
    if (!sheen && cfg.normalFitRounds >= 1) {
        // With F0 to be fitted, each cluster's lobe is fitted together with
        // F0: a lobe fitted under the start F0 absorbs the wrong F0 into its
        // width, and the later Fresnel stage holds the lobe.
        const bool clusterFresnel = model->hasFresnel() && cc.fresnelFit;
        const auto clusterFit = fitStep(true, L"Clustered BRDF fitting", dumpPath("clusterfit_", cfg.debugLevel >= 2),
                                        defaultProvider, samplingOptions(4, 1, 2, 0),
                                        boost::bind(&ClusterSvbrdfFitter::initClusterSpecularFitter, this,
                                                    clusterFresnel, false, model, _1, _2, _3, _4));
        // The mask removes diffuse, specular, lobe and Fresnel from the channels written, so what
        // the fit does to them is dropped and the cluster results stay as they are.
        const auto normalRefinement = fitStep(
            false, L"Per-pixel normal refinement", dumpPath("normalref_"), perPixel, samplingOptions(4, 1, 2, 0),
            boost::bind(&ClusterSvbrdfFitter::initNormalRefinementFitter, this, model, _1, _2, _3, _4),
            0xffff & ~(FittingData::DIFFUSE | FittingData::SPECULAR | FittingData::LOBE | FittingData::FRESNEL));
        // normalFitRounds is an upper limit; the loop breaker at the end of a round can stop
        // earlier, once the error has converged to the tolerance. The breaker has to stay last so
        // that it judges a complete round.
        const auto iteration = boost::make_shared<IteratingStep<T>>(cfg.normalFitRounds);
        addOutlierHandlingSteps(iteration.get(), input, model, 1, defaultProvider, buffer);
        this->addFittingStep(*iteration, clusterFit, "Cluster specular fitting", prefix("clusterfit_"), 1.0);
        this->addFittingStep(*iteration, normalRefinement, "Per-pixel normal refinement", prefix("normalref_"), 30.0);
        addOutlierHandlingSteps(iteration.get(), input, model, 4, defaultProvider, buffer);
        iteration->addStep(boost::make_shared<ErrorConvergenceLoopBreaker<T>>(static_cast<float>(cfg.tolerance)), "",
                           0.0);
        // The alternative to the iteration is a single cluster fit with no normal refinement. Both
        // lists hold the same clusterFit object, so a change to that step affects either path.
        const auto single = boost::make_shared<MultiStep<T>>();
        this->addFittingStep(*single, clusterFit, "Cluster specular fitting", prefix("clusterfit_"), 1.0);
        // The choice falls when the step runs and not here, because the condition looks at the
        // maps as they are after initialisation.
        specularNormalSwitch
            = boost::make_shared<ConditionalSwitchStep<T>>(UniformlyRoughCondition<T>(model), single, iteration);
    }
    StepPtr sheenFit;
    if (sheen) {
        // Collects the channels that the sheen fit may write. Each bit is added under the same
        // setting that lets the fit vary that part, so parts held fixed are not written back.
        // Since this branch implies sheen, coreLobe and !sheenOnly are equal here, and lobe and
        // specular are added together.
        int channels = 1792;
        if (cfg.fresnelStepWritesSheen)
            channels |= FittingData::FRESNEL;
        if (coreLobe)
            channels |= FittingData::LOBE;
        if (!sheenOnly)
            channels |= FittingData::SPECULAR;
        if (!cfg.fitSpecularOnlyAndEnforceNoDiffuse)
            channels |= FittingData::DIFFUSE;
        sheenFit = fitStep(false, L"Per-cluster sheen BRDF fit w/o color", dumpPath("refinement_"), defaultProvider,
                           samplingOptions(1, 1, 2, 0),
                           boost::bind(&ClusterSvbrdfFitter::initSheenBrdfStep, this,
                                       ConfigBrdfRefinement{cfg.fresnelStepWritesSheen, false, coreLobe, true, false},
                                       model, _1, _2, _3, _4),
                           channels);
    }
    StepPtr boundsStep;
    if (cfg.storeBounds)
        boundsStep = boost::make_shared<SetBoundsFromParamsStep<T>>();
    StepPtr fresnelFit;
    StepPtr coloredFresnelFit;
    if (model->hasFresnel() && cc.fresnelFit) {
        // A coloured Fresnel term is factorised near the end of the main list, after the colours
        // are known. Otherwise F0 is fitted during the shape stage, where an empty provider stands
        // for one uniform fit instead of one per cluster.
        if (model->hasColoredFresnel()) {
            const auto step = boost::make_shared<FactorizeFresnelStep<T>>();
            fillInputs(*step);
            coloredFresnelFit = step;
        } else {
            this->createFresnelFittingStep(fresnelFit, this->fresnelExtraParameters, 0, input, model,
                                           cc.perClusterFresnel ? defaultProvider
                                                                : boost::shared_ptr<SampleIndexProvider<T>>());
        }
    }
    StepPtr refinement;
    if (!sheen) {
        // Colour joins the refinement only if no separate colour step is planned. The per-pixel
        // colour fit further down uses the opposite test on separateColorFit, so colour is not
        // fitted per pixel in both places.
        const bool withColor = cc.perPixelColorFit && !this->separateColorFit;
        refinement = fitStep(
            false, withColor ? L"Per-pixel BRDF refinement and color-fit" : L"Per-pixel BRDF refinement w/o color",
            dumpPath("refinement_"), perPixel, samplingOptions(4, 1, 2, 0),
            boost::bind(&ClusterSvbrdfFitter::initRefinementFitter, this,
                        ConfigBrdfRefinement{false, true, cc.refineSpecular, false, withColor}, model, _1, _2, _3, _4));
    }
    StepPtr fresnelRefinement;
    if (model->hasFresnel() && cc.fresnelFit && cc.fresnelRefinement)
        this->createFresnelFittingStep(fresnelRefinement, this->fresnelExtraParameters, 0, input, model, perPixel);

    // Colour stage.
    StepPtr integralReader;
    // With this file the whole shape stage is replaced by reading its result, and the run
    // continues with the colour stage.
    if (!cfg.postFitDataFile.empty())
        integralReader
            = boost::make_shared<ReadFittingDataFromYmfStep<T>>(cfg.postFitDataFile, cfg.unpremultiplyDiffuse);
    StepPtr integralCorrection;
    if (cfg.applyIntegralCorrection) {
        const auto step = boost::make_shared<IntegralCorrectionStep<T>>(model);
        fillInputs(*step);
        integralCorrection = step;
    }
    StepPtr chromaFit;
    StepPtr specularColorFit;
    StepPtr diffuseColorFit;
    StepPtr jointColorFit;
    // The chroma fit wins over the clustered colour fit when both are requested. Input of another
    // colour type is refused here, while the list is being built, and not in the middle of a run.
    if (cc.fitChromaPerCluster) {
        if (colorType != 3)
            throw std::runtime_error(
                "Chroma fit (--fit-chroma-per-cluster) can only be used for trichromatic input data!");
        const auto step = boost::make_shared<ChromaFittingStep<T>>(threads, debugPath.string());
        // Binds only three arguments, because the chroma step is given samples, metric and
        // converter but no BRDF fitter.
        typename ChromaFittingStep<T>::Factory factory
            = boost::bind(&SvbrdfFitter<T, Norm>::createInputSamplesAndMetric, this, _1, _2, _3);
        step->init(factory);
        step->setSampleIndexProvider(colorProvider, samplingOptions(1, 1, 2, 0));
        chromaFit = step;
    } else if (cc.clusteredColorFit) {
        // The lambda captures by reference, but boost::bind stores copies of the pointers and
        // flags, so the returned factory stays usable after this function has ended.
        const auto colorFactory = [&](bool keepSpecular, bool keepDiffuse) -> Factory {
            return boost::bind(&ClusterSvbrdfFitter::initClusterColorFitter, this, model, keepSpecular, keepDiffuse,
                               _1, _2, _3, _4);
        };
        // Two passes or one joint fit. In two passes, each colour builder option drops the pass it
        // belongs to; in the joint fit, the same two options are passed on as the keep flags.
        if (cfg.clusteredColorFit) {
            if (!cfg.colorBuilderOptionA && cfg.fittingAssumption != 1)
                specularColorFit = fitStep(
                    true, L"Specular clustered color fit", dumpPath("specular_clcolorfit_"), colorProvider,
                    samplingOptions(1, 1, 6, 0, true, cfg.diffuseClusterColorOption), colorFactory(false, false), 1072);
            if (!cfg.colorBuilderOptionB)
                diffuseColorFit
                    = fitStep(true, L"Diffuse clustered color fit", dumpPath("diffuse_clcolorfit_"), colorProvider,
                              samplingOptions(1, 1, 5, 0, true, true), colorFactory(true, false), 1072);
        } else {
            jointColorFit = fitStep(true, L"Clustered color fit", dumpPath("clcolorfit_", cfg.debugLevel >= 2),
                                    colorProvider, samplingOptions(1, 1, 2, 0, true, true),
                                    colorFactory(cfg.colorBuilderOptionA, cfg.colorBuilderOptionB),
                                    1296 | (coreLobe ? FittingData::SPECULAR : 0));
        }
    }
    boost::shared_ptr<StoreFittingDataStep<T>> integralStore;
    boost::shared_ptr<StoreFittingDataStep<T>> colorStore;
    StepPtr scaleColor;
    // Snapshots are worthwhile only if a fit per cluster is followed by one per pixel.
    // storedData() is handed out now, but the data arrive when the store step runs, so each store
    // has to stay ahead of its readers in the main list.
    if (colorStepsSeparate && cc.perPixelColorFit && cc.keepColorFitSnapshots) {
        integralStore = boost::make_shared<StoreFittingDataStep<T>>();
        colorStore = boost::make_shared<StoreFittingDataStep<T>>();
        const auto step = boost::make_shared<ScaleColorByIntegralStep<T>>(integralStore->storedData());
        fillInputs(*step);
        scaleColor = step;
    }
    typename ColorOutlierHandlingStep<T>::Config outlierConfig;
    // Turns on the two specular hue corrections together. It takes a model without sheen, no split
    // into two colour passes, neither colour builder option and a fittingAssumption other than 1.
    const bool b = !sheen && !cfg.clusteredColorFit && !cfg.colorBuilderOptionA && !cfg.colorBuilderOptionB
        && cfg.fittingAssumption != 1;
    outlierConfig.desaturateDarkSpecular = b;
    outlierConfig.desaturateDarkDiffuse = false;
    outlierConfig.neutralizeOpposingSpecularHue = b;
    outlierConfig.conserveEnergy = true;
    outlierConfig.conserveEnergyCapSpecular = cfg.colorOptionD;
    outlierConfig.limitToIntegralResult = true;
    outlierConfig.matchClusterColors = !sheen;
    outlierConfig.diffuseColorThreshold = cfg.clusterColorValueA;
    outlierConfig.specularColorThreshold = cfg.clusterColorValueB;
    // A null pointer tells the step that there is no snapshot. The integral one is also withheld
    // for coloured Fresnel models, even if it was stored.
    const auto colorOutliers = boost::make_shared<ColorOutlierHandlingStep<T>>(
        integralStore && !model->hasColoredFresnel() ? integralStore->storedData() : nullptr,
        colorStore ? colorStore->storedData() : nullptr, cfg.threadCount, model->hasFresnel(), outlierConfig);
    fillInputs(*colorOutliers);
    StepPtr perPixelColorFit;
    if (cc.perPixelColorFit && this->separateColorFit)
        perPixelColorFit
            = fitStep(false, L"Per-pixel color fit", dumpPath("refinecolor_"), perPixel, samplingOptions(1, 1, 2, 0),
                      boost::bind(&ClusterSvbrdfFitter::initRefinementFitter, this,
                                  ConfigBrdfRefinement{false, false, false, false, true}, model, _1, _2, _3, _4),
                      1296 | (coreLobe ? FittingData::SPECULAR : 0));

    // The main list.
    MultiStep<T>& main = *this->steps;
    // Ignores null handles, which is why the calls below need no conditions of their own: a step
    // that was not created simply drops out, and the others keep their order. Without a word, no
    // dump path is passed on.
    const auto add = [&](StepPtr step, const std::string& name, double weight, const char* word = nullptr) {
        if (step)
            this->addFittingStep(main, std::move(step), name, word ? prefix(word) : boost::filesystem::path(), weight);
    };
    if (integralReader) {
        add(integralReader, "Read integral result from Ymf file", 0.01);
    } else {
        this->addFinalSteps(main, input, model, 0);
        // Ahead of the initialisation and the default clustering, since the clusterings in both
        // read this space.
        add(integralSpace, "Appearance space computation (integral)", 0.02);
        if (initReader)
            add(initReader, "Read init result from Ymf file", 0.01);
        else
            add(initialisation, "Per-pixel initialization", 3.0, "init_");
        addOutlierHandlingSteps(&main, input, model, 0, defaultProvider, buffer);
        // The cluster fits below take their samples through this step's provider and therefore
        // come after it. Of the two that follow, specularNormalSwitch exists only without a sheen
        // lobe and sheenFit only with one.
        add(defaultClustering, "Clustering", 0.5);
        add(specularNormalSwitch, "Specular-Normal-Iteration (conditional)", 10.0);
        add(boundsStep, "Set optimizer bounds based on params", 0.001);
        add(sheenFit, "Per-cluster Sheen+Core fit", 1.0, "sheenfit_");
        add(fresnelFit, cc.perClusterFresnel ? "Per-cluster Fresnel fit" : "Uniform Fresnel fit",
            cc.fresnelRefinement ? 0.5 : 0.2, "fresnelfit_");
        add(refinement,
            std::string("Per-pixel BRDF refinement (w/o Fresnel)") + (this->separateColorFit ? " (w/o color)" : ""),
            5.0, "refinement_");
        add(fresnelRefinement, "Per-pixel Fresnel refinement", 2.0, "fresnelrefinement_");
    }
    add(integralCorrection, "Apply integral correction", 0.001, "integralcorrection_");
    // Has to stay in front of all the colour fits, because the scaling and outlier steps below
    // need the integral result from before any colour was fitted.
    add(integralStore, "Store integral result", 0.001);
    add(colorSpace, "Appearance space computation (color)", 0.02);
    add(colorClusteringStep, "Color clustering", 0.5);
    add(chromaFit, "Per-cluster chroma fit", 0.1, "chromafit_");
    add(specularColorFit, "Fit specular color per cluster", 1.0, "specular_clcolorfit_");
    add(diffuseColorFit, "Fit diffuse color per cluster", 1.0, "diffuse_clcolorfit_");
    add(jointColorFit, "Fit color per cluster", 1.0, "clcolorfit_");
    // Taken after the cluster colours and before the fit per pixel, so the outlier step can
    // compare the pixel colours with those of their clusters.
    add(colorStore, "Store color per cluster result", 0.001);
    add(scaleColor, "Scale color by integral", 0.001, "scalecolor_");
    add(perPixelColorFit, "Per-pixel color fit", 1.0, "refinecolor_");
    add(colorOutliers, "Detect color outliers", 0.005, "coloroutliers_");
    add(coloredFresnelFit, "Colored Fresnel fit", 0.1, "coloredfresnelfit_");
    // Stage 6 runs after the last fit, so it sees the final parameters, including a factorised
    // Fresnel term.
    addOutlierHandlingSteps(&main, input, model, 6, defaultProvider, buffer);
    this->addFinalSteps(main, input, model, 6);
}

// Chooses cluster counts by size: one cluster per 100 pixels, at most 128, but at least 4 or one
// per pixel if there are fewer. 10,000 pixels give 100 clusters and 100 / 10 = 10 samples each;
// 51,200 give 128 clusters and 400 / 10 = 40; 200 give 4 clusters, and 50 / 10 = 5 is raised to
// 10. From 128,000 pixels on, the samples stay at 100. Zero pixels give k = 0, which is tested to
// avoid a division by zero.
ClusteringConfig makeInitialClusteringConfig(std::uint64_t pixels)
{
    ClusteringConfig config;
    config.algorithm = 0;
    const std::uint64_t k = std::max<std::uint64_t>(std::min<std::uint64_t>(pixels, 4),
                                                    std::min<std::uint64_t>(pixels / 100, 128));
    config.numClusters = k;
    config.maxIterations = 50;
    config.numTries = 1;
    config.pixelsPerCluster = k == 0 ? 10 : std::clamp<std::uint64_t>((pixels / k) / 10, 10, 100);
    return config;
}

// Adds the outlier steps that belong to one point of the run. Mode 0 adds none, mode 1 only the
// final stage 6, and mode 2 or higher also stage 0 after initialisation and stages 1 and 4 around
// the fits of each round. Other stage numbers add nothing. A null list means the main list.
template <class T, class Norm>
void ClusterSvbrdfFitter<T, Norm>::addOutlierHandlingSteps(MultiStep<T>* list, const SvbrdfInputData<T>&,
                                                           const Model* model, int stage,
                                                           boost::shared_ptr<SampleIndexProvider<T>> clusters,
                                                           boost::shared_ptr<ParameterSpaceBuffer<T>> buffer)
{
    const int mode = clusterConfig.outlierHandling;
    if (mode <= 0)
        return;
    MultiStep<T>& target = list != nullptr ? *list : *this->steps;
    const Config& cfg = this->config;
    // Looks at the folder alone and not at the debug level, unlike the helper of the same name in
    // createFittingSteps. The handler's own dumps additionally need level 2.
    const auto prefix = [&](const char* word) {
        return cfg.debugFolder.empty() ? boost::filesystem::path() : cfg.debugFolder / word;
    };
    const auto ownDump
        = [&](const boost::filesystem::path& p) { return cfg.debugLevel >= 2 ? p.string() : std::string(); };
    ParameterSpaceDatum<T> thresholds;
    const T pi = static_cast<T>(3.14159265358979323846);
    // Fourteen limits given by position, so their order has to match the fields of
    // ParameterSpaceDatum.
    thresholds.fields = {T(0.40142572), T(0.69813168), pi, pi / 2, T(1), T(1), T(1), T(1), T(1), 2 * pi, 2 * pi,
                         T(100), T(1), T(1)};
    thresholds.diffuseColor = {0.1, 0.1, 0.1};
    thresholds.specularColor = {0.1, 0.1, 0.1};
    // Lets the comparison cover parameters only if the model has them. With both present, the mask
    // of stage 4 becomes 193 + 8 + 256 = 457 and that of stage 0 becomes 192 + 8 + 256 = 456.
    const std::uint32_t extra = (model->isAnisotropic() ? 8u : 0u) | (model->hasFresnel() ? 256u : 0u);
    // Common setup of all handlers: each gets the clusters, a comparator limited to the given
    // mask, and the same thresholds.
    const auto handler = [&](int criterion, std::uint32_t mask, const std::string& name,
                             const boost::filesystem::path& dump) {
        auto step = boost::make_shared<ParameterSpaceHandleOutliersStep<T>>(criterion, cfg.threadCount, ownDump(dump),
                                                                             name);
        step->setClusterProvider(clusters);
        step->setChangeComparator(boost::make_shared<ParameterSpaceChangeComparator<T>>(mask));
        step->setChangeThresholds(thresholds);
        return step;
    };
    if (mode >= 2) {
        // Stage 1 only saves the parameters. It has to run before the fits of a round, so that
        // stage 4 has the earlier state at hand in the shared buffer.
        if (stage == 1) {
            const auto step = boost::make_shared<ParameterSpaceStoreStep<T>>();
            step->setParameterSpaceBuffer(buffer);
            const std::string name = "Outlier handling store parameters during iteration";
            this->addFittingStep(target, step, name, prefix("outlierhandling-B-store_"), 1.0);
        } else if (stage == 4) {
            const std::string name = "Outlier handling during iteration";
            const boost::filesystem::path dump = prefix("outlierhandling-B-iter_");
            // Criterion 0 goes with the stored parameters and is the only handler that receives
            // the buffer; the other two use criterion 1 and do without it.
            const auto step = handler(0, 193u | extra, name, dump);
            step->setParameterSpaceBuffer(buffer);
            this->addFittingStep(target, step, name, dump, 1.0);
        } else if (stage == 0) {
            const std::string name = "Outlier handling after initialization";
            const boost::filesystem::path dump = prefix("outlierhandling-A-init_");
            this->addFittingStep(target, handler(1, 192u | extra, name, dump), name, dump, 1.0);
        }
    }
    if (stage == 6) {
        const std::string name = "Outlier handling after final fitting step";
        const boost::filesystem::path dump = prefix("outlierhandling-C-final_");
        // The two masks differ by the Fresnel bit alone, as 240 + 256 = 496. The anisotropy bit
        // from extra is not used at this stage.
        this->addFittingStep(target, handler(1, model->hasFresnel() ? 496u : 240u, name, dump), name, dump, 1.0);
    }
}

template <class T, class Norm>
void ClusterSvbrdfFitter<T, Norm>::initOutputMaps(FittingData& data, brdf::svbrdf& output, SvbrdfInputData<T>& input,
                                                  Model* model)
{
    // Runs first, because the code below overwrites the Fresnel map that the base class leaves
    // behind and does nothing if there is none.
    SvbrdfFitter<T, Norm>::initOutputMaps(data, output, input, model);
    if (!model->hasFresnel() || !data.fresnel)
        return;
    const int n = model->getNumberOfFresnelParameters();
    // Keeps a negative count from turning into a huge size in the cast below.
    if (n <= 0)
        return;
    std::vector<T> fresnel(static_cast<std::size_t>(n), T(0));
    model->initFresnelParameters(fresnel.data(), 2);
    // Gives each texel the model's own starting parameters, converted from T to float for
    // fillTexels.
    KELMIRO::utils::fillTexels(*data.fresnel, std::vector<float>(fresnel.begin(), fresnel.end()));
}

// True when no counted pixel has a positive value in the first stats channel and each has a
// normalised roughness of at least 0.85. A single pixel that fails either test decides for false.
// If the mask excludes all pixels, the answer is true.
template <class T>
bool UniformlyRoughCondition<T>::operator()(const SvbrdfInputData<T>& input,
                                            const typename FittingStep<T>::FittingData& data) const
{
    // Without stats nothing can be shown about the surface, so the answer is the cautious false. A
    // null lobe map further down gives true instead, as the stats have passed by then.
    if (!data.stats)
        return false;
    const std::shared_ptr<const vk::Image<float>> mask = input.getMask();
    const KELMIRO::utils::Texture<T>& stats = *data.stats;
    for (std::uint64_t y = 0; y < stats.height(); ++y)
        for (std::uint64_t x = 0; x < stats.width(); ++x)
            if (cluster_fitter::pixelCounts(mask.get(), x, y) && stats(x, y, 0, 0) > 0)
                return false;
    if (!data.lobe)
        return true;
    // Two lobe channels for an anisotropic model, otherwise one. The loop is also bounded by the
    // channels the map really has, so a map with a single channel is not read beyond its end.
    const std::uint64_t n = model->isAnisotropic() ? 2 : 1;
    const KELMIRO::utils::Texture<T>& lobe = *data.lobe;
    for (std::uint64_t y = 0; y < lobe.height(); ++y)
        for (std::uint64_t x = 0; x < lobe.width(); ++x) {
            if (!cluster_fitter::pixelCounts(mask.get(), x, y))
                continue;
            for (std::uint64_t i = 0; i < n && i < lobe.channels(); ++i)
                if (cluster_fitter::normalizedRoughness(*model, lobe(x, y, 0, i)) < 0.85f)
                    return false;
        }
    return true;
}

// An empty folder gives an empty path, so steps created without debugging get no folder. Asking
// for the same name again is fine, as happens with "clustering-integral". Only the last level is
// created, so the parent folder has to exist; createFittingSteps sees to that before its first
// call.
boost::filesystem::path makeDebugSubfolder(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return {};
    const boost::filesystem::path path = boost::filesystem::path(folder) / name;
    if (!boost::filesystem::exists(path))
        boost::filesystem::create_directory(path);
    return path;
}

// The templates are defined in this source file, so only the instantiations listed here can be
// linked from elsewhere. Another value type or norm needs its own line.
template class ClusterSvbrdfFitter<float, minimizer::NormL<2>>;
template class UniformlyRoughCondition<float>;

} // namespace KELMIRO::fitting::svbrdffitting
