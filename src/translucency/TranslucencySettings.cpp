/*
 * Turns the tuning values of a translucency fit into the objects that run it. The settings
 * description binds file keys to the fields of a record, and notifying the parsed values fills
 * them. After that, finalize() resolves the names into a metric, an accumulation type and a
 * parameter transformation, sorts the downsample factors and assembles two simulation records. The
 * builders then read these results to create the initializer and the optimizer with its list of
 * stages, so they must run after finalize().
 */
#include "translucency/TranslucencySettings.h"

#include "translucency/AllParameterRefiner.h"
#include "translucency/ParameterInitializerKubelkaMunk.h"
#include "translucency/ParameterOptimizer.h"
#include "translucency/ParameterTransformation.h"
#include "translucency/PerChannelFineAdjust.h"
#include "translucency/PerChannelParameterRefiner.h"
#include "utils/EqualsIgnoreCase.h"

#include <boost/program_options/value_semantic.hpp>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace po = boost::program_options;

namespace KELMIRO::translucency {

namespace {

// Uses the field twice: its address is the target of notify and its present value is the default.
// A default is written by notify too, so a change made to the field between this call and notify
// is lost. Vectors can't go through here, because default_value needs a type that can be printed
// as text.
template <class T>
po::typed_value<T>* withDefault(T& field)
{
    return po::value<T>(&field)->default_value(field);
}

} // namespace

void TranslucencySettings::finalize()
{
    // If the name is unknown, the exception leaves metric as it was, which is null in a fresh
    // record.
    metric = createMetric(metricName);
    // The thresholds exist as settings for the DeltaL metric alone. The metric is held as pointer
    // to const, so they are set on a copy that then takes its place. Other metrics keep the
    // thresholds they were created with.
    if (const auto* deltaL = dynamic_cast<const DeltaLMetric*>(metric.get())) {
        auto configured = std::make_shared<DeltaLMetric>(*deltaL);
        configured->setStopThreshold(deltaLStopThreshold);
        configured->setRetryThreshold(deltaLRetryThreshold);
        metric = std::move(configured);
    }

    // makeOptimizer adds its stages in this order, so the largest factor, the coarsest spectrum,
    // runs first. downsampledIterations is not reordered with it: its first entry goes to the
    // largest factor, wherever that factor stood in the file. Factors 2, 8, 4 become 8, 4, 2.
    std::sort(downsampleFactors.begin(), downsampleFactors.end(), std::greater<float>());

    // Filled by position, so the order here must follow the members of RenderSettings: engine
    // type, samples, maximum samples, ray depth, roulette depth, vertex probability, path
    // probability, accuracy. Swapping two numbers of the same type would still compile.
    refineSimulation = RenderSettings{2,           refineNumSamples, refineNumSamplesMax, maxRayDepth,
                                      minRRDepth,  mcMinVertexProb,  mcMinPathProb,       refineMcAccuracy};
    // Ray depth, roulette depth and vertex probability are shared with the refinement. Sample
    // counts, path probability and accuracy are the preview's own.
    previewSimulation = RenderSettings{2,          previewNumSamples, previewNumSamplesMax, maxRayDepth,
                                       minRRDepth, mcMinVertexProb,   previewMinPathProb,   previewMcAccuracy};

    // Case does not matter, so "MAX" from a file selects the maximum. The description accepts any
    // text for this key, which makes this the place where a misspelt name shows up.
    if (utils::equalsIgnoreCase(accumulationName, "max"))
        accumulationType = ErrorAccumulationMaximum;
    else if (utils::equalsIgnoreCase(accumulationName, "avg"))
        accumulationType = ErrorAccumulationAverage;
    else if (utils::equalsIgnoreCase(accumulationName, "balanced"))
        accumulationType = ErrorAccumulationBalanced;
    else
        throw std::runtime_error("Unsupported error accumulate type: " + accumulationName);

    // Comes last, so when this name is unknown the metric, the factors, both simulation records
    // and the accumulation type are already set.
    parameterTransformation = createParameterTransformation(parameterTransformationName);
}

// Passes on the metric and accumulation type that finalize() resolved. initializerName has no key
// in the settings file, so it keeps its default unless code changes the record.
std::shared_ptr<ParameterInitializer> TranslucencySettings::makeInitializer() const
{
    std::shared_ptr<ParameterInitializer> initializer = createParameterInitializer(initializerName, metric);
    initializer->setErrorAccumulation(accumulationType);
    // The slab count, tries and coefficient range are fields of the Kubelka-Munk class, not of the
    // base. An initializer of another kind gets the accumulation type and nothing more.
    if (auto* kubelkaMunk = dynamic_cast<ParameterInitializerKubelkaMunk*>(initializer.get())) {
        kubelkaMunk->depthSlabs = kmDepthSlabs;
        kubelkaMunk->triesReflectance = kmTriesReflectance;
        kubelkaMunk->triesTransmittance = kmTriesTransmittance;
        kubelkaMunk->minCoefficient = kmTryMinCoefficient;
        kubelkaMunk->maxCoefficient = kmTryMaxCoefficient;
    }
    return initializer;
}

std::shared_ptr<PerChannelParameterRefiner> TranslucencySettings::makePerChannelRefiner(std::int32_t maxIterations,
                                                                                        double downsampleFactor,
                                                                                        const std::string& suffix) const
{
    auto refiner = std::make_shared<PerChannelParameterRefiner>(metric, downsampleFactor, suffix);
    refiner->maxIterations = maxIterations;
    refiner->functionTolerance = functionTolerance;
    refiner->gradientStep = gradientStep;
    refiner->trustRegionStart = trustRegionStart;
    refiner->trustRegionMax = trustRegionMax;
    refiner->setErrorAccumulation(accumulationType);
    refiner->setParameterTransformation(parameterTransformation);
    refiner->setSelfSimilarThreshold(selfSimilarThreshold);
    // The setting is signed, but a negative count reads back from the refiner as 0, for example -2
    // as 0.
    refiner->setRetryCount(retryCount);
    refiner->setRetryParamChange(retryParameterChange);
    refiner->setLogEveryIteration(logEveryIteration);
    return refiner;
}

// Stages run in the order they are added, so the order of the blocks below is the order of the
// fit: coarse spectra, full spectrum, all parameters together, fine adjustment. The metric and the
// transformation are shared by the stages rather than created for each.
std::shared_ptr<ParameterOptimizer> TranslucencySettings::makeOptimizer() const
{
    auto optimizer = std::make_shared<ParameterOptimizer>(metric);
    optimizer->setRefineRenderSettings(refineSimulation);
    optimizer->setPreviewRenderSettings(previewSimulation);
    optimizer->setDebugImageWidth(previewImageWidth);

    for (std::size_t i = 0; i < downsampleFactors.size(); ++i) {
        const double factor = downsampleFactors[i];
        // Factors of 1 or less add no stage here, since full resolution has its own step after the
        // loop. They stand at the end of the descending list, so skipping them does not shift the
        // pairing of larger factors with their iteration counts.
        if (factor <= 1.0)
            continue;
        // Without a list of its own, a downsampled stage takes the per-channel count. With a list,
        // entry i belongs to factor i, and factors beyond its end fall back to the first entry,
        // not the last: factors 8, 4, 2 with iterations 20, 5 give 20, 5, 20.
        std::int32_t iterations = perChannelIterations;
        if (!downsampledIterations.empty())
            iterations = i < downsampledIterations.size() ? downsampledIterations[i] : downsampledIterations.front();
        optimizer->addStep(makePerChannelRefiner(iterations, factor, {}));
    }
    // A count of 0 drops the full-resolution stage. The same setting is also the fallback count
    // for the downsampled stages above.
    if (perChannelIterations > 0)
        optimizer->addStep(makePerChannelRefiner(perChannelIterations, 1.0, {}));
    // Uses the same tolerance, gradient step and trust region as the per-channel stages, but takes
    // no self-similarity or retry settings. Off by default, because globalIterations starts at 0.
    if (globalIterations > 0) {
        auto global = std::make_shared<AllParameterRefiner>(metric);
        global->maxIterations = globalIterations;
        global->functionTolerance = functionTolerance;
        global->gradientStep = gradientStep;
        global->trustRegionStart = trustRegionStart;
        global->trustRegionMax = trustRegionMax;
        global->setErrorAccumulation(accumulationType);
        global->setParameterTransformation(parameterTransformation);
        global->setLogEveryIteration(logEveryIteration);
        optimizer->addStep(global);
    }
    // One positive limit is enough to add the stage, and the other is then passed on as it is,
    // possibly 0. Both start at 0, so the stage is off unless the file asks for it.
    if (fineAdjustMaxAbsStep > 0.0 || fineAdjustMaxRelStep > 0.0) {
        auto fineAdjust = std::make_shared<PerChannelFineAdjust>(metric);
        fineAdjust->maxAbsStep = fineAdjustMaxAbsStep;
        fineAdjust->maxRelStep = fineAdjustMaxRelStep;
        fineAdjust->precision = fineAdjustPrecision;
        fineAdjust->shrinkFactor = fineAdjustShrinkFactor;
        fineAdjust->setErrorAccumulation(accumulationType);
        fineAdjust->setParameterTransformation(parameterTransformation);
        fineAdjust->noScatterMaxErrorIncrease = noScatterMaxErrorIncrease;
        fineAdjust->setLogEveryIteration(logEveryIteration);
        optimizer->addStep(fineAdjust);
    }
    return optimizer;
}

// Names such as the metric are taken as plain text and checked later by finalize(), whereas
// numbers are converted while the file is stored.
po::options_description makeSettingsFileOptions(TranslucencySettings& s)
{
    po::options_description description("Settings file options", po::options_description::m_default_line_length,
                                        po::options_description::m_default_line_length / 2);
    // The dot in a key is also the section separator of the file: "metric" under [refine] and
    // "refine.metric" outside a section are the same key. The two list keys are plain vector
    // values, so repeating them collects entries, while repeating a scalar key is an error. When a
    // list key is present, notify replaces the field's whole vector. The monte-carlo limits on
    // depth and vertex probability reach both simulations, but monte-carlo.min-path-prob goes to
    // the refinement alone, since the preview has its own key.
    description.add_options()
        ("init.km-depth-slabs", withDefault(s.kmDepthSlabs),
         "number of depth slabs for the discretized Kubelka-Munk equations")
        ("init.km-tries-refl", withDefault(s.kmTriesReflectance),
         "Number of randomized tries for Kubelka-Munk initializer if only reflectance data is present")
        ("init.km-tries-transm", withDefault(s.kmTriesTransmittance),
         "Number of randomized tries for Kubelka-Munk initializer if transmittance data is present")
        ("init.km-try-min-coeff", withDefault(s.kmTryMinCoefficient),
         "Minimum S or K to try in a randomized fitting try in the Kubelka-Munk initializer")
        ("init.km-try-max-coeff", withDefault(s.kmTryMaxCoefficient),
         "Maximum S or K to try in a randomized fitting try in the Kubelka-Munk initializer")
        ("refine.function-tol", withDefault(s.functionTolerance), "function tolerance in refine optimizations")
        ("refine.gradient-step", withDefault(s.gradientStep),
         "step of the numeric gradient in refine optimizations")
        ("refine.trust-region-start", withDefault(s.trustRegionStart),
         "start size of trust region in refine optimizations")
        ("refine.trust-region-max", withDefault(s.trustRegionMax), "max size of trust region in refine optimizations")
        ("refine.num-samples", withDefault(s.refineNumSamples),
         "number of Monte-Carlo samples per region for refinement")
        ("refine.mc-accuracy", withDefault(s.refineMcAccuracy),
         "relative accuracy of Monte-Carlo simulation in refine optimizations (only used if num-samples = zero)")
        ("refine.num-samples-max", withDefault(s.refineNumSamplesMax),
         "max. number of Monte-Carlo samples per region for refinement (only used if num-samples = zero)")
        ("refine.per-chan-iters", withDefault(s.perChannelIterations), "maximum refine iterations (per channel)")
        ("refine.metric", withDefault(s.metricName), "metric to use for optimization [rel, l1, deltal]")
        ("refine.metric-accum", withDefault(s.accumulationName),
         "accumulation technique for metric [avg, max, balanced]")
        ("refine.parameter-trafo", withDefault(s.parameterTransformationName),
         "parameter transformation to use for optimization [identity, albedo]")
        ("refine.downsample", po::value<std::vector<float>>(&s.downsampleFactors),
         "downsample factors (specify multiple times to create a hierarchy)")
        ("refine.downsampled-iters", po::value<std::vector<std::int32_t>>(&s.downsampledIterations),
         "maximum refine iterations (for downsampled spectrum)")
        ("refine.global-iters", withDefault(s.globalIterations), "maximum refine iterations (global)")
        ("refine.self-similar-thresh", withDefault(s.selfSimilarThreshold), "self-similarity threshold")
        ("refine.deltal-stop-thresh", withDefault(s.deltaLStopThreshold), "DeltaL stop threshold")
        ("refine.deltal-retry-thresh", withDefault(s.deltaLRetryThreshold), "DeltaL retry threshold")
        ("refine.retry-count", withDefault(s.retryCount), "number of retries in parameter refiner if error too high")
        ("refine.retry-param-change", withDefault(s.retryParameterChange),
         "max parameter change in retries in parameter refiner if error too high")
        ("refine.edge-blurr-sigma", withDefault(s.edgeBlurSigma),
         "Sigma [mm] for gaussian to model the device dependent blur of a perfect edge")
        ("refine.log-every-iter", withDefault(s.logEveryIteration), "Log only every n-th optimization iteration")
        ("fine-adjust.max-abs-step", withDefault(s.fineAdjustMaxAbsStep),
         "Maximum absolute step size for fine-adjustment (set to 0 to not do fine-adjustement)")
        ("fine-adjust.max-rel-step", withDefault(s.fineAdjustMaxRelStep),
         "Maximum relative step size for fine-adjustment (set to 0 to not do fine-adjustement)")
        ("fine-adjust.precision", withDefault(s.fineAdjustPrecision), "Target precision for fine-adjustment")
        ("fine-adjust.shrink-factor", withDefault(s.fineAdjustShrinkFactor), "Shrink factor for fine-adjustment")
        ("fine-adjust.no-scatter-max-error-increase", withDefault(s.noScatterMaxErrorIncrease),
         "Max. accepted error increase for no-scattering assumed material in fine-adjustment")
        ("preview.image-width", withDefault(s.previewImageWidth), "width of thumbnail image embedded into Ymf file")
        ("preview.num-samples", withDefault(s.previewNumSamples),
         "number of Monte-Carlo samples per pixel for preview images")
        ("preview.mc-accuracy", withDefault(s.previewMcAccuracy),
         "relative accuracy of Monte-Carlo simulation for preview images (only used if num-samples = zero)")
        ("preview.num-samples-max", withDefault(s.previewNumSamplesMax),
         "max. number of Monte-Carlo samples per pixel for preview images (only used if num-samples = zero)")
        ("preview.min-path-prob", withDefault(s.previewMinPathProb),
         "minimum probability of a whole path for preview images")
        ("monte-carlo.max-ray-depth", withDefault(s.maxRayDepth), "maximum ray depth")
        ("monte-carlo.min-rr-depth", withDefault(s.minRRDepth), "minimum ray depth for russian roulette termination")
        ("monte-carlo.min-vertex-prob", withDefault(s.mcMinVertexProb), "minimum probability of a single event")
        ("monte-carlo.min-path-prob", withDefault(s.mcMinPathProb), "minimum probability of a whole path");
    return description;
}

} // namespace KELMIRO::translucency
