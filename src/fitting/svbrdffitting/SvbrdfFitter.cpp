/*
 * Assembles the building blocks of a spatially varying BRDF fit: it classifies the input data,
 * creates matching samples, metric and colour converter, chains fitting steps into per-pixel
 * fitters, and sets up the parameter maps they fill. detectFittingAssumption has to run first,
 * because the data method, channel count and colour assumption it stores steer the other methods.
 * The init methods each build a fresh fitter and return it with its samples, metric and converter;
 * the add methods append steps to it, and steps run in the order added. Fitters hold the metric by
 * bare pointer, so the caller keeps the returned objects together.
 */
#include "fitting/svbrdffitting/SvbrdfFitter.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>

#include <boost/make_shared.hpp>

#include "brdf/LambertBasedBrdfModel.h"
#include "brdf/Svbrdf.h"
#include "fitting/brdffitting/BaseBrdfFitter.h"
#include "fitting/brdffitting/BrdfSampleWeight.h"
#include "fitting/brdffitting/ComputeFittingErrorStep.h"
#include "fitting/brdffitting/DumpSteps.h"
#include "fitting/brdffitting/InitialNormalFitter.h"
#include "fitting/brdffitting/NormalFittingSteps.h"
#include "fitting/brdffitting/TrichromaticBrdfInputSamples.h"
#include "minimizer/NonlinearMinimizerFactory.h"
#include "utils/ThreadingHint.h"
#include "ymf/resource/Resource.h"

namespace KELMIRO::fitting::svbrdffitting {

namespace {

// Least squares, one residual per block, the automatic kind.
template <class T, class CostFunction>
std::shared_ptr<minimizer::NonlinearMinimizer<T>> makeFitterMinimizer(const std::shared_ptr<CostFunction>& cost)
{
    // The minimizer gets the cost function as a bare pointer and does not own it. The callers
    // therefore pass the same shared pointer to the step that uses the minimizer, which keeps both
    // alive together.
    return std::shared_ptr<minimizer::NonlinearMinimizer<T>>(
        minimizer::createNonlinearMinimizer<T>(2, cost.get(), cost->numParameters(), 1, nullptr, 0));
}

// Skips the nonlinear normal refinement of a pixel whose lobes are all very
// sharp, unless the pixel is flagged (statistics value above 0) or the
// samples carry their majority flag.
struct NormalRefinementSkipCondition
{
    const brdf::LambertBasedBrdfModel<float>* model;

    bool operator()(const brdffitting::BrdfInputSamples& samples,
                    const brdffitting::data::FittingData<float>& data) const
    {
        // False means that the refinement runs; flagged samples get it however sharp the lobes
        // are.
        if (samples.hasMajorityFlag())
            return false;
        // Without a statistics value nothing shows that the pixel may be skipped, so the
        // refinement runs then too.
        if (data.extraParametersB == nullptr || data.extraParametersB[0] > 0.0f)
            return false;
        const int count = model->getNumberOfLobeParameters();
        // One lobe below 0.85 is enough to run the refinement: glossiness 0.9 and 0.8 refine, 0.9
        // and 0.86 skip.
        for (int i = 0; i < count; ++i)
            if (model->lobeParameterToGlossiness(data.lobeParameters[i]) < 0.85f)
                return false;
        return true;
    }
};

// Photometric stereo (true) unless the pixel's first lobe is sharper than
// the limit; flagged samples always take photometric stereo.
struct GlossinessCondition
{
    const brdf::LambertBasedBrdfModel<float>* model;
    float limit;

    bool operator()(const brdffitting::BrdfInputSamples& samples,
                    const brdffitting::data::FittingData<float>& data) const
    {
        if (samples.hasMajorityFlag())
            return true;
        // The comparison is strict, so a glossiness equal to the limit already selects the other
        // branch.
        return model->lobeParameterToGlossiness(data.lobeParameters[0]) < limit;
    }
};

// Lets the free function blendNormalTowardsVertical run as a step of a fitter; it changes the
// normal in the fitting data in place. initNormalInitStep2 places it right after photometric
// stereo and passes the glossy threshold as the scale.
struct NormalTiltAction
{
    const brdf::LambertBasedBrdfModel<float>* model;
    float scale;

    void operator()(const brdffitting::BrdfInputSamples& samples, brdffitting::data::FittingData<float>& data) const
    {
        brdffitting::blendNormalTowardsVertical(samples, data, *model, scale);
    }
};

} // namespace

// A preset for fitting each pixel on its own. Fields not assigned here keep the defaults of
// Config, so a new default there reaches this preset as well.
template <class T, class Norm>
typename SvbrdfFitter<T, Norm>::Config SvbrdfFitter<T, Norm>::perPixelEntryConfig(bool spectralMeasurement)
{
    Config config;
    config.initialF0 = 0.04f;
    config.colorLlsAngle = 0.0f;
    // The number goes to makeFitMetric unchanged; trichromatic and spectral measurements use
    // different metrics.
    config.fitMetric = spectralMeasurement ? 0 : 4;
    config.clusterNonlinearNormalFit = false;
    config.diffuseClusterColorOption = false;
    config.forceSeparateColorFit = true;
    // addColorFitStep turns this into colour method 2, which takes precedence over colorModeA.
    config.colorModeB = true;
    config.threadCount = KELMIRO::utils::processorCount();
    return config;
}

// Stores the settings and starts with an empty step list. The input is not looked at here; that is
// left to detectFittingAssumption.
template <class T, class Norm>
SvbrdfFitter<T, Norm>::SvbrdfFitter(const brdffitting::ColorConversionInfo& colorInfo, const Config& config)
    : steps(new MultiStep<T>())
    , colorInfo(colorInfo)
    , config(config)
{
}

template <class T, class Norm> SvbrdfFitter<T, Norm>::~SvbrdfFitter() = default;

// Sets dataMethod (1 for trichromatic samples, else 0), the fitting assumption and numChannels
// from the kinds of samples present. Trichromatic samples win over spectral ones. With spectral
// samples at 31 wavelengths and no trichromatic ones, the result is method 0 with 31 channels;
// adding a single trichromatic sample changes it to method 1 with 3 channels.
template <class T, class Norm> void SvbrdfFitter<T, Norm>::detectFittingAssumption(SvbrdfInputData<T>& input)
{
    const std::uint64_t all = input.countSamples(Luminance, Any, true);
    const std::uint64_t tri = input.countSamples(Trichromatic, Any, true);
    std::uint64_t spec = input.countSamples(Spectral, Any, true);
    const std::optional<std::vector<float>> wavelengths = input.getWavelengths();
    const std::uint64_t w = wavelengths ? wavelengths->size() : 0;
    // The three counts are tested together, because luminance samples alone are still enough for a
    // monochrome fit.
    if (all == 0 && spec == 0 && tri == 0)
        throw std::runtime_error("no usable input samples available");

    bool colour = spec != 0;
    if (tri != 0) {
        std::cout << "  Found trichromatic samples: employing optimized input and metric" << std::endl;
        dataMethod = 1;
        if (spec != 0)
            std::cout << "  WARNING: Ignoring " << spec << " spectral samples" << std::endl;
        // Kept for createColorConverter, which refuses trichromatic data unless the response has
        // exactly three entries.
        input.getSpectralResponse(Trichromatic, spectralResponse);
        colour = true;
    } else {
        std::cout << "  Found no trichromatic samples: employing general input and metric" << std::endl;
        dataMethod = 0;
    }
    if (colour) {
        // A configured value of 1 or 2 forces the assumption, and other values mean detection. The
        // setting has no effect on input without colour, which takes the monochrome branch below.
        if (config.fittingAssumption == 1) {
            std::cout << "  Enforcing dielectric fitting assumption" << std::endl;
            fittingAssumption = Dielectric;
        } else if (config.fittingAssumption == 2) {
            std::cout << "  Enforcing conductor fitting assumption" << std::endl;
            fittingAssumption = Conductor;
        } else {
            std::cout << "  Auto-detecting fitting assumption" << std::endl;
            fittingAssumption = AutoDetect;
        }
    } else {
        std::cout << "  Found no color samples at all: employ monochrome fitting" << std::endl;
        fittingAssumption = Monochrome;
    }
    // The order matters: trichromatic data has 3 channels whatever the wavelength list says. For
    // spectral data the lower limit of 1 keeps the colour maps from having no channel when the
    // input reports no wavelengths.
    if (dataMethod == 1)
        numChannels = 3;
    else if (fittingAssumption == Monochrome)
        numChannels = 1;
    else
        numChannels = std::max<std::uint64_t>(w, 1);
}

template <class T, class Norm> void SvbrdfFitter<T, Norm>::createColorConverter(ConverterPtr& converter) const
{
    if (dataMethod == 0) {
        converter = boost::make_shared<ColorConverter<T>>();
    } else if (dataMethod == 1) {
        // The converter weighs the three channels by the input's luminance
        // response; without one it would read past the matrix.
        if (spectralResponse.size() != 3)
            throw std::runtime_error("no spectral response of the trichromatic samples");
        // The converter expects one row with a column per channel, so the three values are laid
        // out as a 1 x 3 matrix.
        const Eigen::MatrixXd weights = spectralResponse.reshaped(1, 3);
        converter = boost::make_shared<TrichromaticColorConverter<T>>(brdffitting::ColorConversionInfo(),
                                                                      colorInfo.workingSpace, weights);
    } else {
        throw std::runtime_error("Unsupported data method");
    }
}

// The common opening of the init methods. Samples and converter follow the same dataMethod and so
// agree on the channels; mixing the trichromatic kind of one with the general kind of the other
// would break that. A fresh set is made on each call, so fitters built by separate calls share
// none of these objects.
template <class T, class Norm>
void SvbrdfFitter<T, Norm>::createInputSamplesAndMetric(SamplesPtr& samples, MetricPtr& metric,
                                                        ConverterPtr& converter) const
{
    createColorConverter(converter);
    if (dataMethod == 0)
        samples = std::make_shared<brdffitting::BrdfInputSamples>(config.cutOffA, config.cutOffB, config.llsAngle);
    else if (dataMethod == 1)
        samples = std::make_shared<brdffitting::TrichromaticBrdfInputSamples>(
            config.cutOffA, config.cutOffB, config.llsAngle, brdffitting::ColorConversionInfo());
    else
        throw std::runtime_error("Unsupported data method");
    metric = brdffitting::metrics::makeFitMetric(static_cast<unsigned>(config.fitMetric));
}

template <class T, class Norm>
void SvbrdfFitter<T, Norm>::initNormalInitStep(const Model* model, FitterPtr& fitter, SamplesPtr& samples,
                                               MetricPtr& metric, ConverterPtr& converter) const
{
    createInputSamplesAndMetric(samples, metric, converter);
    // The configured modes 1 and 2 become 0 and 1 for the fitter, and any other setting becomes 2.
    const unsigned mode = config.initialNormalMode == 1 ? 0u : config.initialNormalMode == 2 ? 1u : 2u;
    fitter = std::make_shared<brdffitting::InitialNormalFitter<T, Norm>>(
        metric.get(), model, mode, config.glossyThreshold, config.initialNormalCount,
        static_cast<T>(config.initialNormalTolerance), config.debugLevel > 2);
    addIntegralCopyStep(fitter);
    // The reset comes after the last step is added, here and in the other init methods, so the
    // statistics start clean for the complete chain.
    fitter->statistics().reset();
}

// Builds the main fitter for the BRDF parameters. What the model supports, such as Fresnel or a
// sheen lobe, is asked from the model rather than from the configuration, so one method serves all
// model types.
template <class T, class Norm>
void SvbrdfFitter<T, Norm>::initBrdfStep(const Model* model, FitterPtr& fitter, SamplesPtr& samples, MetricPtr& metric,
                                         ConverterPtr& converter) const
{
    createInputSamplesAndMetric(samples, metric, converter);
    fitter = std::make_shared<brdffitting::BaseBrdfFitter<T, Norm>>(
        metric.get(), model, config.normalFitRounds, config.maxIterations, static_cast<T>(config.tolerance),
        config.debugLevel > 2, true, model->hasFresnel(), model->hasSheenLobe(), true, false, false, false, false,
        false);
    addIntegralCopyStep(fitter);
    // Colour is refined in this fitter unless it has a pass of its own, in which case the fitter
    // from initColorStep does the work; adding the step in both would solve for colour twice.
    if (!separateColorFit)
        addColorFitStep(fitter, metric.get(), converter, config.colorBuilderOptionA, config.colorBuilderOptionB);
    fitter->statistics().reset();
}

// Builds a fitter that leaves normal and lobes alone and refines colour. For monochrome input
// addColorFitStep adds no colour step, so the fitter then changes nothing.
template <class T, class Norm>
void SvbrdfFitter<T, Norm>::initColorStep(const Model* model, FitterPtr& fitter, SamplesPtr& samples, MetricPtr& metric,
                                          ConverterPtr& converter) const
{
    createInputSamplesAndMetric(samples, metric, converter);
    fitter = std::make_shared<brdffitting::BrdfFitter<T>>(metric.get(), model, config.debugLevel > 2 ? 1 : 0);
    // The dump stands before the colour step, so it shows the data as they enter the refinement.
    if (config.debugLevel > 2)
        fitter->addStep(std::make_shared<brdffitting::MatlabDataDumpStep<T>>(nullptr), "");
    addColorFitStep(fitter, metric.get(), converter, config.colorBuilderOptionA, config.colorBuilderOptionB);
    fitter->statistics().reset();
}

// Builds a fitter that measures the error of the current parameters without changing them.
// Integral samples count with weight 0.8 here, against 1.0 in the sampling stages of
// initNormalAndSpecularStep.
template <class T, class Norm>
void SvbrdfFitter<T, Norm>::initComputeErrorStep(const Model* model, FitterPtr& fitter, SamplesPtr& samples,
                                                 MetricPtr& metric, ConverterPtr& converter) const
{
    createInputSamplesAndMetric(samples, metric, converter);
    fitter = std::make_shared<brdffitting::BrdfFitter<T>>(metric.get(), model, 0);
    addComputeErrorStep(fitter, metric, converter, 0.8);
    fitter->statistics().reset();
}

// Builds a fitter for the Fresnel parameters alone. The strategy travels as an int and
// addFresnelFitStep casts it back, so the enum values have to survive that round trip.
template <class T, class Norm>
void SvbrdfFitter<T, Norm>::initFresnelStep(unsigned extraParameters, InitF0Strategy strategy, const Model* model,
                                            FitterPtr& fitter, SamplesPtr& samples, MetricPtr& metric,
                                            ConverterPtr& converter) const
{
    createInputSamplesAndMetric(samples, metric, converter);
    fitter = std::make_shared<brdffitting::BrdfFitter<T>>(metric.get(), model, config.debugLevel > 2 ? 1 : 0);
    if (config.debugLevel > 2)
        fitter->addStep(std::make_shared<brdffitting::MatlabDataDumpStep<T>>(nullptr), "");
    addFresnelFitStep(fitter, metric.get(), static_cast<int>(extraParameters), static_cast<int>(strategy),
                      "Fresnel_fit");
    addIntegralCopyStep(fitter);
    fitter->statistics().reset();
}

// Builds a fitter with a single estimating step and no minimizer, meant as a cheap starting point
// for the specular part.
template <class T, class Norm>
void SvbrdfFitter<T, Norm>::initGuessSpecularityStep(const Model* model, FitterPtr& fitter, SamplesPtr& samples,
                                                     MetricPtr& metric, ConverterPtr& converter) const
{
    createInputSamplesAndMetric(samples, metric, converter);
    fitter = std::make_shared<brdffitting::BrdfFitter<T>>(metric.get(), model, config.debugLevel > 2 ? 1 : 0);
    fitter->addStep(std::make_shared<brdffitting::GuessSpecularityStep<T>>(model), "guess specularity");
    addIntegralCopyStep(fitter);
    fitter->statistics().reset();
}

// Extends the fitter of initNormalInitStep into a full start-up chain: initial normal, coarse
// sampling of roughness, sheen and rotation as the configuration asks, a short nonlinear specular
// fit, and optionally a nonlinear normal fit. Each stage starts from the values the one before it
// left, so the stages cannot be swapped freely.
template <class T, class Norm>
void SvbrdfFitter<T, Norm>::initNormalAndSpecularStep(ConfigNormalAndSpecularInit cfg, const Model* model,
                                                      FitterPtr& fitter, SamplesPtr& samples, MetricPtr& metric,
                                                      ConverterPtr& converter) const
{
    // This creates the fitter and the other three objects; the calls below append to them and need
    // them to exist.
    initNormalInitStep(model, fitter, samples, metric, converter);
    const bool sheen = model->hasSheenLobe();
    const bool solveDiffuse = !config.fitSpecularOnlyAndEnforceNoDiffuse;
    // One sampling stage: solve the linear coefficients for the selected parameters, copy the
    // integral, then compute the error. The error step comes last so that it measures the values
    // just found.
    const auto sampling = [&](const std::string& name, const CoefficientSelection& selection) {
        addLinearCoefficientsStep(fitter, name, selection);
        addIntegralCopyStep(fitter);
        addComputeErrorStep(fitter, metric, converter, 1.0);
    };
    // Sheen roughness is sampled jointly with the specular roughness here unless a separate pass
    // is asked for. If roughness sampling is off and no separate pass is set, sheen is not
    // sampled.
    if (cfg.roughnessSampling)
        sampling("roughness sampling",
                 {true, false, cfg.fresnelSampling, false, sheen && cfg.sheenSampling && !cfg.separateSheenSampling,
                  solveDiffuse, true, sheen, true, cfg.samplingOptionB});
    if (sheen && cfg.sheenSampling && cfg.separateSheenSampling)
        sampling("sheen roughness sampling",
                 {false, false, cfg.fresnelSampling, false, true, solveDiffuse, true, true, true, cfg.samplingOptionB});
    // Rotation is sampled by itself, after the roughness stages have narrowed the lobe.
    if (cfg.anisorotSampling)
        sampling("anisorot sampling",
                 {false, false, false, true, false, solveDiffuse, true, sheen, true, cfg.samplingOptionB});
    addSpecularInitStep(cfg.fitFresnel, cfg.fitAnisotropy, model, fitter, samples, metric);
    addIntegralCopyStep(fitter);
    if (cfg.nonlinearNormalFit) {
        // Takes a fifth of the specular start's budget, with 10 as the lower limit at both levels.
        // For maxIterations = 100 this gives 20, then 4, raised to 10; for 500 it gives 100, then
        // 20. The integer divisions keep the result at 10 up to maxIterations = 274.
        const int iterations = std::max(10, std::max(10, config.maxIterations / 5) / 5);
        // Rotation, diffuse and specular stay fixed, so this stage moves the normal only.
        addNonlinNormalFitStep(fitter, metric.get(), false, false, false, iterations, "nonlinear_normal_fit");
        addIntegralCopyStep(fitter);
    }
    fitter->statistics().reset();
}

// Builds the normal start from a bit mask: 1 adds photometric stereo, 2 adds the specular normal
// fit, 4 picks between them per pixel by glossiness, and 8 and 16 are passed on to the specular
// fit. Mask 7 thus runs one of the two for each pixel, while mask 3 runs both in turn.
template <class T, class Norm>
void SvbrdfFitter<T, Norm>::initNormalInitStep2(unsigned mask, const Model* model, FitterPtr& fitter,
                                                SamplesPtr& samples, MetricPtr& metric, ConverterPtr& converter) const
{
    createInputSamplesAndMetric(samples, metric, converter);
    fitter = std::make_shared<brdffitting::BrdfFitter<T>>(metric.get(), model, config.debugLevel > 2 ? 1 : 0);
    // One cost function is shared by the initialising step and both normal methods, so what the
    // first step sets up in it is what the later ones work with.
    auto cost = std::make_shared<brdffitting::NormalFitCostFunction<T>>(model, metric.get(), false, true, false);
    fitter->addStep(std::make_shared<brdffitting::NormalFittingInitStep<T>>(cost), "");

    std::shared_ptr<brdffitting::FittingStep<T>> photometric;
    if (mask & 1u) {
        // The two steps are wrapped into one, so that the conditional switch below takes or skips
        // the tilt together with the photometric stereo it corrects.
        auto chain = std::make_shared<brdffitting::MultiStep<T>>();
        chain->addStep(
            std::make_shared<brdffitting::PhotometricStereoNormalFittingStep<T, Norm>>(metric.get(), cost, model));
        chain->addStep(
            std::make_shared<brdffitting::LambdaBasedFittingStep<T>>(NormalTiltAction{model, config.glossyThreshold}));
        photometric = chain;
    }
    std::shared_ptr<brdffitting::FittingStep<T>> specular;
    if (mask & 2u) {
        specular = std::make_shared<brdffitting::SpecularNormalFitStep<T>>(
            metric.get(), cost, makeFitterMinimizer<T>(cost), model, false, config.glossyThreshold,
            static_cast<T>(config.initialNormalTolerance), config.initialNormalCount, (mask & 8u) != 0,
            (mask & 16u) != 0, config.normalInitVariant, config.fitSpecularOnlyAndEnforceNoDiffuse);
    }
    if (mask & 4u) {
        // The first step is taken when the condition is true, that is, for pixels less glossy than
        // the threshold. With mask 5 or 6 one of the two branches is null.
        auto conditional = std::make_shared<brdffitting::ConditionalSwitchStep<T>>(
            photometric, specular, GlossinessCondition{model, config.glossyThreshold});
        const char* name = photometric && specular ? "photometric stereo or specular normal init (conditional)"
            : photometric                          ? "photometric stereo (conditional)"
                                                   : "specular normal init (conditional)";
        fitter->addStep(conditional, name);
    } else {
        // Without bit 4 the specular fit follows photometric stereo and so works on the normal
        // found there.
        if (photometric)
            fitter->addStep(photometric, "photometric stereo");
        if (specular)
            fitter->addStep(specular, "specular normal init");
    }
    addIntegralCopyStep(fitter);
    fitter->statistics().reset();
}

// Appends an error measurement that judges the parameters as they stand at this place in the
// chain. The channel weights come from the converter and need numChannels to be set already.
template <class T, class Norm>
void SvbrdfFitter<T, Norm>::addComputeErrorStep(FitterPtr& fitter, const MetricPtr& metric, ConverterPtr& converter,
                                                double integralWeight) const
{
    const Eigen::MatrixXd weights = converter->channelWeights(numChannels);
    auto step
        = std::make_shared<brdffitting::ComputeFittingErrorStep<T, Norm>>(metric.get(), fitter->getModel(), weights);
    // Set before the step joins the chain; the weight belongs to this one step, so several error
    // steps in one fitter can differ.
    step->setIntegralWeight(integralWeight);
    fitter->addStep(step, "compute BRDF fitting error");
}

// Appends a nonlinear fit of the Fresnel parameters and returns the step, so that the caller can
// adjust it further. The fitter's own model is used, which keeps the step and the fitter from
// working on different models.
template <class T, class Norm>
std::shared_ptr<brdffitting::FresnelFittingStep<T>>
SvbrdfFitter<T, Norm>::addFresnelFitStep(FitterPtr& fitter, brdffitting::metrics::FitMetric<T>* metric,
                                         int extraParameters, int strategy, const std::string& dumpName) const
{
    const Model* model = fitter->getModel();
    auto cost = std::make_shared<brdffitting::FresnelFitCostFunction<T>>(model, metric, extraParameters);
    // useFresnelWeight governs two places that belong together: weighting in the cost function
    // here and the sample weight added to the step below.
    if (!config.useFresnelWeight)
        cost->weightByLobe = false;
    // Always on for this fit, whereas the normal and specular lobe fits take the limit from
    // sharedCostOption.
    cost->setLimitSpecular(true);
    auto step = std::make_shared<brdffitting::FresnelFittingStep<T>>(
        cost, makeFitterMinimizer<T>(cost), static_cast<T>(config.tolerance), config.maxIterations,
        static_cast<InitF0Strategy>(strategy), 0);
    if (config.useFresnelWeight)
        step->getStepWeights().addWeight(std::make_shared<brdffitting::BrdfSampleWeightFresnel<T>>());
    fitter->addStep(step, "Fresnel fitting");
    // Dump steps follow the step they report on, so they show its result.
    if (config.debugLevel > 2)
        fitter->addStep(std::make_shared<brdffitting::StreamDumpIntegralStep<T>>(dumpName, model), "");
    return step;
}

// Appends the step that carries integral values over after a fit. Trichromatic input passes its
// three channels and other input passes -1; the builders put it directly after steps that change
// the parameters, before the error is measured.
template <class T, class Norm> void SvbrdfFitter<T, Norm>::addIntegralCopyStep(FitterPtr& fitter) const
{
    fitter->addStep(std::make_shared<brdffitting::IntegralCopyStep<T>>(dataMethod == 1 ? 3 : -1), "");
}

// Appends a linear solve for the coefficients the selection names. The name is the step's label in
// the fitter, which tells several such stages in one chain apart.
template <class T, class Norm>
void SvbrdfFitter<T, Norm>::addLinearCoefficientsStep(FitterPtr& fitter, const std::string& name,
                                                      const CoefficientSelection& selection) const
{
    fitter->addStep(std::make_shared<brdffitting::LinearCoefficientsFittingStep<T>>(fitter->getModel(), selection),
                    name);
}

// Appends the colour refinement that fits the detected assumption and returns it. For monochrome
// input there is nothing to refine: no step is added and the result is null, so callers have to
// check it before use.
template <class T, class Norm>
std::shared_ptr<brdffitting::ColorFittingStep<T, Norm>>
SvbrdfFitter<T, Norm>::addColorFitStep(FitterPtr& fitter, brdffitting::metrics::FitMetric<T>* metric,
                                       ConverterPtr& converter, bool optionA, bool optionB) const
{
    const Model* model = fitter->getModel();
    const Eigen::MatrixXd weights = converter->channelWeights(numChannels);
    brdffitting::ColorFittingConfig options;
    options.minRelativeTerm = static_cast<double>(config.colorThreshold);
    options.viewAngleThreshold = static_cast<double>(config.colorLlsAngle);
    options.useIntegralSamples = config.colorOptionA;
    options.integralErrorWeighting = config.colorOptionD;
    options.useRansac = config.colorRansac;
    options.keepSpecular = optionA;
    options.keepDiffuse = optionB;
    options.preserveSpecularLuminance = config.colorOptionB;
    options.minEquationsPerUnknown = 3;
    options.specularMode = 0;
    // colorModeB outranks colorModeA: with both set the method is 2, with A alone 1, with neither
    // 0.
    options.method = config.colorModeB ? 2 : config.colorModeA ? 1 : 0;

    std::shared_ptr<brdffitting::ColorFittingStep<T, Norm>> step;
    switch (fittingAssumption) {
    // Detection and the conductor assumption share one step, because both leave the specular
    // colour open.
    case AutoDetect:
    case Conductor:
        step = std::make_shared<brdffitting::ColorFittingStep<T, Norm>>(metric, static_cast<T>(config.tolerance), model,
                                                                        weights, options);
        fitter->addStep(step, "color refinement");
        break;
    case Monochrome:
        break;
    case Dielectric:
        // Has to be set before the step is built from the options; this is what separates the
        // dielectric case, with its white specular, from the one above.
        options.specularMode = 1;
        step = std::make_shared<brdffitting::ColorFittingStep<T, Norm>>(metric, static_cast<T>(config.tolerance), model,
                                                                        weights, options);
        fitter->addStep(step, "color refinement (enforcing white speculars)");
        break;
    default:
        throw std::runtime_error("Unsupported color fitting method");
    }
    if (config.debugLevel > 1)
        fitter->addStep(std::make_shared<brdffitting::StreamDumpStep<T>>("color_fit", model), "");
    return step;
}

// Appends a normal refinement that runs per pixel under NormalRefinementSkipCondition. The flags
// choose which other parameters move along with the normal; fitLobeAndFresnel switches lobe and
// Fresnel parameters on together.
template <class T, class Norm>
void SvbrdfFitter<T, Norm>::addNonlinNormalFitStep(FitterPtr& fitter, brdffitting::metrics::FitMetric<T>* metric,
                                                   bool fitRotation, bool fitDiffuse, bool fitSpecular,
                                                   int maxIterations, const std::string& dumpName,
                                                   bool fitLobeAndFresnel) const
{
    const Model* model = fitter->getModel();
    auto cost = std::make_shared<brdffitting::NormalFitCostFunction<T>>(
        model, metric, fitRotation, fitDiffuse, fitSpecular, fitLobeAndFresnel, fitLobeAndFresnel);
    auto minimizer = makeFitterMinimizer<T>(cost);
    cost->setLimitSpecular(config.sharedCostOption);
    // Initialisation and minimization form one unit, so a skipped pixel skips both and the
    // minimizer does not start from values set up for another pixel.
    auto refinement = std::make_shared<brdffitting::MultiStep<T>>();
    refinement->addStep(std::make_shared<brdffitting::NormalFittingInitStep<T>>(cost));
    refinement->addStep(std::make_shared<brdffitting::NonlinearNormalFitStep<T>>(
        cost, minimizer, static_cast<T>(config.tolerance), maxIterations, config.normalStepOption));
    // A true condition selects the first branch, which is null here and means that nothing is
    // done.
    fitter->addStep(std::make_shared<brdffitting::ConditionalSwitchStep<T>>(nullptr, refinement,
                                                                            NormalRefinementSkipCondition{model}),
                    "normal refinement (conditional)");
    if (config.debugLevel > 2)
        fitter->addStep(std::make_shared<brdffitting::StreamDumpIntegralStep<T>>(dumpName, model), "");
}

// Appends a joint fit of the specular and sheen lobes. Models without sheen and specular-only
// configurations are refused with an exception. Requests for Fresnel or anisotropy are dropped
// silently if the model lacks them, so callers may pass them for any model.
template <class T, class Norm>
std::shared_ptr<brdffitting::NonlinearSheenLobeFitStep<T>>
SvbrdfFitter<T, Norm>::addNonlinSheenFitStep(FitterPtr& fitter, brdffitting::metrics::FitMetric<T>* metric, bool,
                                             bool optionA, bool optionB, bool anisotropy, bool fresnel,
                                             const std::vector<T>& anisorotTries, int maxIterations,
                                             const std::string& dumpName, bool f, bool g) const
{
    const Model* model = fitter->getModel();
    if (!model->hasSheenLobe())
        throw std::runtime_error("cannot call addNonlinSheenFitStep() for models without sheen lobe!");
    if (config.fitSpecularOnlyAndEnforceNoDiffuse)
        throw std::runtime_error("fitSpecularOnlyAndEnforceNoDiffuse cannot be true for sheen fit!");
    const bool fresnelUsed = model->hasFresnel() && fresnel;
    const bool anisoUsed = model->isAnisotropic() && anisotropy;
    // sheenCostOption overrules both options: once it is set, a and b are false whatever the
    // caller asked for.
    const bool a = optionA && !config.sheenCostOption;
    const bool b = optionB && !config.sheenCostOption;
    auto cost = std::make_shared<brdffitting::SheenLobeFitCostFunction<T>>(model, metric, true, a, b, fresnelUsed,
                                                                           anisoUsed, config.sheenCostOption);
    auto step = std::make_shared<brdffitting::NonlinearSheenLobeFitStep<T>>(
        cost, makeFitterMinimizer<T>(cost), model->getNumberOfLobeParameters(), model->getNumberOfFresnelParameters(),
        model->getNumberOfSheenLobeParameters(), static_cast<T>(config.tolerance), maxIterations, false, f, g);
    // The two weights exclude each other. Uniform weighting wins, and the Fresnel weight applies
    // only if Fresnel parameters are really part of the fit.
    if (config.useUniformSheenWeight)
        step->getStepWeights().addWeight(std::make_shared<brdffitting::BrdfSampleWeightUniform<T>>());
    else if (fresnelUsed && config.useFresnelWeight)
        step->getStepWeights().addWeight(std::make_shared<brdffitting::BrdfSampleWeightFresnel<T>>());
    // Several starting rotations help only when the rotation is being fitted; an isotropic fit
    // would repeat the same work for each. The wrapper then goes into the fitter in place of the
    // bare step.
    if (anisoUsed && !anisorotTries.empty()) {
        auto tries = std::make_shared<brdffitting::MultiTryStep<T>>(model, 3, anisorotTries);
        tries->addStep(step);
        fitter->addStep(tries, "sheen & specular lobe parameter fitting (multiple tries anisoRot)");
    } else {
        fitter->addStep(step, "sheen & specular lobe parameter fitting");
    }
    if (config.debugLevel > 2)
        fitter->addStep(std::make_shared<brdffitting::StreamDumpIntegralStep<T>>(dumpName, model), "");
    // This is the inner step even when it was wrapped, so changes made by the caller affect each
    // of the tries.
    return step;
}

// The counterpart of addNonlinSheenFitStep for the specular lobe alone. It has the same handling
// of unsupported requests and the same starting rotations, but it accepts specular-only
// configurations and passes that setting to the cost function.
template <class T, class Norm>
std::shared_ptr<brdffitting::NonlinearSpecularLobeFitStep<T>>
SvbrdfFitter<T, Norm>::addNonlinSpecularFitStep(FitterPtr& fitter, brdffitting::metrics::FitMetric<T>* metric,
                                                bool anisotropy, bool fresnel, const std::vector<T>& anisorotTries,
                                                int maxIterations, const std::string& dumpName, bool g) const
{
    const Model* model = fitter->getModel();
    const bool fresnelUsed = model->hasFresnel() && fresnel;
    const bool anisoUsed = model->isAnisotropic() && anisotropy;
    // Held by the base type, so that the minimizer and the step below are built the same way for
    // both cost functions.
    std::shared_ptr<brdffitting::SpecularLobeFitCostFunction<T>> cost;
    if (anisoUsed)
        cost = std::make_shared<brdffitting::SpecularLobeAndAnisotropyFitCostFunction<T>>(
            model, metric, fresnelUsed, config.fitSpecularOnlyAndEnforceNoDiffuse);
    else
        cost = std::make_shared<brdffitting::SpecularLobeFitCostFunction<T>>(model, metric, fresnelUsed,
                                                                             config.fitSpecularOnlyAndEnforceNoDiffuse);
    cost->setLimitSpecular(config.sharedCostOption);
    auto step = std::make_shared<brdffitting::NonlinearSpecularLobeFitStep<T>>(
        cost, makeFitterMinimizer<T>(cost), model->getNumberOfLobeParameters(), model->getNumberOfFresnelParameters(),
        model->getNumberOfSheenLobeParameters(), static_cast<T>(config.tolerance), maxIterations, false, g);
    if (fresnel && config.useFresnelWeight)
        step->getStepWeights().addWeight(std::make_shared<brdffitting::BrdfSampleWeightFresnel<T>>());
    if (anisoUsed && !anisorotTries.empty()) {
        auto tries = std::make_shared<brdffitting::MultiTryStep<T>>(model, 3, anisorotTries);
        tries->addStep(step);
        fitter->addStep(tries, "specular lobe parameter fitting (multiple tries anisoRot)");
    } else {
        fitter->addStep(step, "specular lobe parameter fitting");
    }
    if (config.debugLevel > 2)
        fitter->addStep(std::make_shared<brdffitting::StreamDumpIntegralStep<T>>(dumpName, model), "");
    return step;
}

// Appends a short specular fit that gives later fits a good start. Its budget is a fifth of the
// full one but at least 10 iterations: maxIterations = 100 gives 20, and 30 gives 10.
template <class T, class Norm>
void SvbrdfFitter<T, Norm>::addSpecularInitStep(bool fresnel, bool anisotropy, const Model*, FitterPtr& fitter,
                                                SamplesPtr&, MetricPtr& metric) const
{
    const T pi = static_cast<T>(3.14159265358979323846);
    // Starting rotations in radians, equal to 0, 22.5, -22.5 and 45 degrees. A minimizer started
    // from one angle alone can settle in a poor local minimum. They are used only when anisotropy
    // is fitted.
    const std::vector<T> tries = {T(0), pi / 8, -pi / 8, pi / 4};
    addNonlinSpecularFitStep(fitter, metric.get(), anisotropy, fresnel, tries, std::max(10, config.maxIterations / 5),
                             "specular_init", false);
}

// Creates the maps the fit works on, each as large as the input. Maps that belong to the result
// are bound to the svbrdf, and the rest live in the fitting data alone. Maps for features the
// model lacks are not assigned here, so later code has to test them for null. It needs numChannels
// and changes the F0 settings of the model.
template <class T, class Norm>
void SvbrdfFitter<T, Norm>::initOutputMaps(FittingData& data, brdf::svbrdf& output, SvbrdfInputData<T>& input,
                                           Model* model)
{
    using ymf::resource::ResourceType;
    using Texture = KELMIRO::utils::Texture<T>;
    const std::uint64_t width = input.getWidth();
    const std::uint64_t height = input.getHeight();

    // A parameter map of the svbrdf, sized for the fit: the fit writes
    // straight into the svbrdf's image, and the pointer keeps the image's
    // level list alive.
    const auto bind
        = [&](int semantic, const ResourceType& type, const brdf::svbrdf::ColorSpecPtr& spec, const std::string& name,
              std::uint64_t channels, const std::vector<float>& start) -> boost::shared_ptr<Texture> {
        output.setParameterResource(semantic, type, spec, 1, nullptr, ymf::TextureOrigin::BOTTOM_LEFT, name, true);
        // The resource has to be registered first, because its image is looked up by name here; an
        // unknown name throws.
        std::shared_ptr<brdf::svbrdf::LevelList> levels = output.textures.at(name);
        Texture& image = levels->at(0);
        image.resize(width, height, 1, channels);
        // Clears the image before the start values go in. Diffuse and anisorot pass an empty list
        // and depend on this for their zeros.
        image.fill(0.0f);
        KELMIRO::utils::fillTexels(image, start);
        // The svbrdf judges a new resource by its still empty image (and,
        // without a physical size, calls it uniform); it holds a map.
        output.parameterResource(semantic)->setSpatial(width * height > 1);
        // The deleter does nothing, since the image is part of the level list and must not be
        // deleted by itself. The captured list is released with the last copy of the pointer.
        return boost::shared_ptr<Texture>(&image, [levels](Texture*) {});
    };

    const int numLobe = model->getNumberOfLobeParameters();
    const int numFresnel = model->getNumberOfFresnelParameters();
    const int numSheen = model->getNumberOfSheenLobeParameters();
    const auto colourSpec = colorInfo.workingSpace;

    data.normal = bind(1, ResourceType::Normal, nullptr, "normal", 3, {0.0f, 0.0f, 1.0f});
    data.diffuse = bind(0, ResourceType::Color, colourSpec, "diffuse", numChannels, {});

    // A negative parameter count is treated as zero, as the cast would otherwise ask for a huge
    // vector.
    std::vector<float> lobe(static_cast<std::size_t>(std::max(numLobe, 0)), 0.0f);
    model->initDefaultLobeParameters(lobe.data());
    data.lobe = bind(5, ResourceType::Lobe, nullptr, "lobe", lobe.size(), lobe);

    if (model->isAnisotropic())
        data.anisorot = bind(7, ResourceType::AnisoRotation, nullptr, "anisorot", 1, {});

    if (model->hasFresnel() && numFresnel != 0) {
        // The order counts: limit and start value are set first, because initFresnelParameters
        // fills the start values from the model afterwards. The start is cut to the limit, so
        // initialF0 = 0.04 with fresnelF0 = 0.03 starts at 0.03. Values of zero or less, or above
        // 1, leave the model's own start in place.
        model->setMaximumF0(config.fresnelF0);
        if (config.initialF0 > 0.0f && config.initialF0 <= 1.0f)
            model->setInitialUserF0(std::min(config.initialF0, config.fresnelF0));
        std::vector<float> fresnel(static_cast<std::size_t>(numFresnel), 0.0f);
        model->initFresnelParameters(fresnel.data(), 1);
        data.fresnel = bind(6, ResourceType::Fresnel, nullptr, "fresnel", fresnel.size(), fresnel);
    }

    // Starts slightly above zero in each channel, so the specular lobe contributes from the first
    // evaluation; with zero, changes of the lobe shape would have no effect on the error.
    data.specular
        = bind(2, ResourceType::Color, colourSpec, "specular", numChannels, std::vector<float>(numChannels, 0.01f));

    if (model->hasEnergyCompensation()) {
        // A uniform specular amount of 1 that no step changes.
        auto& levels = output.setParameterResource(3, ResourceType::SpecularAmount, nullptr, 1, nullptr,
                                                   ymf::TextureOrigin::BOTTOM_LEFT, "specular-amount", true);
        Texture& image = levels.at(0);
        // One texel is enough for a constant, and the resource is marked as not spatial below to
        // match.
        image.resize(1, 1, 1, 1);
        image.fill(1.0f);
        if (const auto& amount = output.parameterResources.at(3)) {
            amount->assignImage({1.0f});
            amount->setSpatial(false);
        }
    }

    if (model->hasSheenLobe()) {
        data.sheen
            = bind(10, ResourceType::Color, colourSpec, "sheen", numChannels, std::vector<float>(numChannels, 0.1f));
        std::vector<float> sheenLobe(static_cast<std::size_t>(std::max(numSheen, 0)), 0.0f);
        model->initSheenLobeParameters(sheenLobe.data());
        data.sheenLobe = bind(11, ResourceType::Lobe, nullptr, "sheenlobe", sheenLobe.size(), sheenLobe);
    }

    // Makes a map of the input's size that is not registered with the svbrdf, for values the fit
    // needs while it runs.
    const auto working = [&](std::uint64_t channels, const std::vector<float>& start) {
        auto texture = boost::make_shared<Texture>(width, height, 1, channels);
        KELMIRO::utils::fillTexels(*texture, start);
        return texture;
    };
    if (config.fitClearCoat) {
        data.ccNormal = working(3, {0.0f, 0.0f, 1.0f});
        // An index of refraction of 1 or less is replaced by 1, which is the value of a coat
        // without any reflection.
        data.ccIor = working(1, {config.clearCoatIor > 1.0f ? config.clearCoatIor : 1.0f});
    }
    if (config.storeBounds)
        data.bounds = working(1, {-1.0f});
    data.stats = working(1, {1.0f});
    if (output.hasAlpha() && config.fitAlpha) {
        // Alpha is taken from the svbrdf's existing resource, not created. Without an image there
        // is nothing to start from, so the setup stops with an exception.
        const auto& alpha = output.parameterResources.at(25);
        if (!alpha || alpha->getLayers().empty())
            throw std::out_of_range("the svbrdf's alpha resource has no image");
        data.alpha = boost::make_shared<Texture>(alpha->getLayers().front()->at(0));
    }
    // Infinity marks a pixel as not yet fitted, and any finite error compares as smaller.
    data.error = working(1, {std::numeric_limits<float>::infinity()});

    data.debugPixels = config.debugPixels;
}

// The templates are defined in this source file, so other files can link only against the
// combination instantiated here.
template class SvbrdfFitter<float, minimizer::NormL<2>>;

} // namespace KELMIRO::fitting::svbrdffitting
