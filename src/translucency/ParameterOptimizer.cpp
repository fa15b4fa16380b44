/*
 * Refines a material by running a list of steps against reduced copies of the measured data, and
 * renders it to score the outcome. setDataSets fills the prepared list from which the scores and
 * debug images are made, so it has to come before evaluateInitialError and optimize. Each step
 * changes the material in place and starts from what the step before it left. With debug output
 * enabled, curves, parameters and images are also written to the debug folder.
 */
#include "translucency/ParameterOptimizer.h"

#include "translucency/CurveBands.h"
#include "translucency/ErrorMetric.h"
#include "translucency/HomogeneousTranslucentMaterial.h"
#include "translucency/ParameterDataSetSimulator.h"
#include "translucency/TranslucentMaterial.h"
#include "translucency/detail/RefinementText.h"
#include "utils/ProxyProgress.h"
#include "utils/SubProgressListenerProxy.h"
#include "vk/base/Utf8.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace KELMIRO::translucency {

namespace {

using StageProgress = utils::ProxyProgress<utils::SubProgressListenerProxy, utils::Progress>;

// The refinement simulators frame the chip in a wide image; only the spot
// regions are rendered from it.
constexpr std::uint64_t simulatorImageWidth = 800;
constexpr double simulatorFieldOfViewFactor = 1.15;
constexpr int parameterPrecision = 20;

// In force until setRefineRenderSettings replaces them. Scores and the steps' simulators share
// these settings; with engineType 2, usesMonteCarlo returns true.
RenderSettings initialRefineSettings()
{
    RenderSettings s;
    s.engineType = 2;
    s.numSamples = 0;
    s.numSamplesMax = 10000;
    s.maxRayDepth = 100;
    s.minRRDepth = 10;
    s.minVertexProb = 0.0;
    s.minPathProb = 0.0;
    s.mcAccuracy = 0.005;
    return s;
}

// Read only by renderDebugImage, so changes here affect no score.
RenderSettings initialPreviewSettings()
{
    RenderSettings s;
    s.engineType = 2;
    s.numSamples = 32;
    s.numSamplesMax = 2000000;
    s.maxRayDepth = 100;
    s.minRRDepth = 10;
    s.minVertexProb = 0.0;
    s.minPathProb = 0.0;
    s.mcAccuracy = 0.01;
    return s;
}

} // namespace

// The metric supplies just the error limit in optimize, where it is dereferenced for each error a
// step returns.
ParameterOptimizer::ParameterOptimizer(std::shared_ptr<const Metric> metric)
    : refineSettings(initialRefineSettings())
    , previewSettings(initialPreviewSettings())
    , metric(std::move(metric))
{
}

void ParameterOptimizer::addStep(const std::shared_ptr<ParameterOptimizerStep>& step)
{
    steps.push_back(step);
    // setDebugOutput reaches only steps already in the list; forwarding here as well makes the
    // order of the two calls irrelevant.
    forwardDebugOutput(*step, step->name());
}

void ParameterOptimizer::setDebugOutput(const std::filesystem::path& folder, int level)
{
    // The base goes first: forwardDebugOutput is given no folder or level and has to work from the
    // stored ones.
    ProcessingBase::setDebugOutput(folder, level);
    for (const auto& step : steps)
        forwardDebugOutput(*step, step->name());
}

void ParameterOptimizer::setDataSets(const DataSetList& sets, const SpectralConfig& config)
{
    // Copy first: the caller may pass our own list back.
    DataSetList copy = sets;
    inputDataSets = std::move(copy);
    spectralConfig = config;
    // windowWidth is read only during this preparation, so a later change needs another call of
    // prepareDataSets.
    prepareDataSets();
}

void ParameterOptimizer::prepareDataSets()
{
    // Rebuilt from the inputs, so a repeated call never reduces curves that are already reduced.
    dataSets.clear();
    for (const auto& input : inputDataSets) {
        // Skipping shifts the indices: the number in a debug file name counts prepared data sets,
        // not input ones.
        if (input->measuredCurves.empty())
            continue;
        // Copying the data set lets measuredCurves be replaced below without changing the caller's
        // data.
        auto prepared = std::make_shared<DataSet>(*input);
        // The first curve alone decides whether to reduce, and its extent places the bands for all
        // curves of the set.
        const auto& firstSpots = input->measuredCurves.front().spots;
        if (firstSpots.size() > 2) {
            const auto [lo, hi] = spotsYRange(firstSpots);
            const double span = hi - lo;
            // With windowWidth 0.5, half is 0.125: an extent from 0 to 8 gives the bands 1 to 3
            // and 5 to 7. Above 1 the two bands would overlap.
            const double half = 0.25 * windowWidth;
            const BandList bands{{lo + (0.25 - half) * span, lo + (0.25 + half) * span},
                                 {lo + (0.75 - half) * span, lo + (0.75 + half) * span}};
            prepared->measuredCurves = resampleCurvesToBands(input->measuredCurves, bands);
        }
        dataSets.push_back(std::move(prepared));
    }
}

// Works on the sets and config passed in, not on the stored ones, and returns one simulator per
// set in the same order.
ParameterOptimizer::SimulatorList
ParameterOptimizer::createSimulators(const DataSetList& sets, const SpectralConfig& config,
                                     const HomogeneousTranslucentMaterial& material) const
{
    SimulatorList simulators;
    simulators.reserve(sets.size());
    for (const auto& set : sets)
        simulators.push_back(std::make_shared<ParameterDataSetSimulatorImpl>(
            set, config, material, refineSettings, simulatorImageWidth, simulatorFieldOfViewFactor));
    return simulators;
}

// Simulates every prepared set anew, so each call is costly. Every set weighs the same in the
// mean, however many curves it has.
ParameterOptimizer::Score ParameterOptimizer::score(const TranslucentMaterial& material) const
{
    const HomogeneousTranslucentMaterial renderMaterial(material, spectralConfig);
    const RelativeErrorMetric relative;
    Score result;
    double relativeSum = 0.0;
    double deltaESum = 0.0;
    for (const auto& set : dataSets) {
        ParameterDataSetSimulatorImpl simulator(set, spectralConfig, renderMaterial, refineSettings,
                                                simulatorImageWidth, simulatorFieldOfViewFactor);
        // Simulating at the measured spots makes the model curves match the measured ones, as both
        // error functions need.
        auto model = simulator.simulateCurves(renderMaterial, collectSpotLists(set->measuredCurves));
        relativeSum += computeRelativeError(set->measuredCurves, model, relative, ErrorAccumulationAverage);
        deltaESum += computeDeltaE(set->measuredCurves, model, spectralConfig);
        // Moved only now, since both error calls above still read the model.
        result.modelCurves.push_back(std::move(model));
    }
    // 0 / 0 without data sets: the logs then show NaN.
    const auto count = static_cast<double>(dataSets.size());
    result.meanRelativeError = relativeSum / count;
    result.meanDeltaE = deltaESum / count;
    return result;
}

// Leaves the check of debugEnabled to its callers.
void ParameterOptimizer::writeModelCurves(const Score& score, const std::string& prefix) const
{
    for (std::size_t i = 0; i < score.modelCurves.size(); ++i)
        writeCurves(score.modelCurves[i], debugFolder / (prefix + detail::dataSetSuffix(i) + ".txt"));
}

void ParameterOptimizer::writeParameters(const TranslucentMaterial& material, const std::string& fileName) const
{
    writeMaterialParameters(material, debugFolder / fileName, parameterPrecision);
}

void ParameterOptimizer::writeDebugRender(const TranslucentMaterial& material, utils::ProgressListener* listener,
                                          double start, const std::string& fileName) const
{
    if (listener != nullptr)
        listener->setActionText(std::wstring(L"Rendering debug image"));
    // Takes over the progress from start, which has to be where the caller's own range ends.
    StageProgress progress(listener, start, 1.0);
    utils::Texture<float> image;
    renderDebugImage(material, debugImageWidth, simulatorFieldOfViewFactor, image, progress.getListener());
    // Nothing rendered (no data sets, or cancelled): there is no image to
    // write, and the writer would fail on the empty one.
    if (!image.isEmpty())
        writeDebugImage(image, fileName);
}

void ParameterOptimizer::evaluateInitialError(const TranslucentMaterial& material, utils::ProgressListener* listener)
{
    // With an image, scoring gets the first half of the progress and the render the rest; the 0.5
    // here and in the writeDebugRender call below belong together.
    const bool withImage = debugEnabled && debugImageWidth > 0;
    const StageProgress progress(listener, 0.0, withImage ? 0.5 : 1.0);

    const Score initial = score(material);
    if (debugEnabled) {
        // These are the reduced curves, so a data file and the initial file with the same suffix
        // cover the same spots.
        for (std::size_t i = 0; i < dataSets.size(); ++i)
            writeCurves(dataSets[i]->measuredCurves, debugFolder / ("data" + detail::dataSetSuffix(i) + ".txt"));
        writeModelCurves(initial, "initial");
    }
    progress.setProgress(1.0);
    progress.log((detail::classicWformat(L"initial error: %.2f %%\n") % initial.meanRelativeError).str());
    progress.log((detail::classicWformat(L"initial DeltaE: %.1f\n") % initial.meanDeltaE).str());

    if (debugEnabled) {
        writeParameters(material, "initial_params.txt");
        if (withImage)
            writeDebugRender(material, listener, 0.5, "initial.exr");
    }
}

void ParameterOptimizer::optimize(TranslucentMaterial& material, utils::ProgressListener* listener)
{
    // Without steps nothing is scored, logged or written, not even the final files.
    if (steps.empty())
        return;

    // The last 0.05 is left for the final debug image, which starts at 0.95.
    const StageProgress progress(listener, 0.0, 0.95);
    const std::size_t n = steps.size();
    std::size_t v = 0;
    for (const auto& step : steps) {
        if (listener != nullptr)
            listener->setActionText(step->description());
        const double count = static_cast<double>(n);
        // Steps share the range equally, whatever they cost: the second of four covers 0.25 to 0.5
        // of it.
        const StageProgress stepProgress(progress, static_cast<double>(v) / count, static_cast<double>(v + 1) / count,
                                         std::wstring(L"  "), std::wstring(L"  "));
        const auto result = step->refineParameters(this, material, stepProgress.getListener());
        // Written before the errors are checked, so the parameters of a failing step are on disk
        // when the exception leaves. The material keeps that step's values too.
        if (debugEnabled)
            writeParameters(material, step->name() + ".txt");
        for (const double error : result) {
            // Written so that a NaN error fails too.
            if (!(error <= metric->maxError())) {
                auto text = detail::classicFormat("Error too high in step %s: %.2f\n");
                // The exception text is narrow, so the wide description is converted to UTF-8
                // first.
                throw std::runtime_error((text % vk::toUtf8Replacing(step->description()) % error).str());
            }
        }
        v = std::min(n, v + 1);
        progress.setProgress(static_cast<double>(v) / count);
    }

    // Scoring means another full simulation, so it is skipped without a listener; the final model
    // curves are then not written, even with debug output on.
    if (listener != nullptr) {
        const Score final = score(material);
        if (debugEnabled)
            writeModelCurves(final, "final");
        listener->log(std::wstring(L"Final error:\n"));
        listener->log((detail::classicWformat(L"DeltaE: %.2f\n") % final.meanDeltaE).str());
        listener->log((detail::classicWformat(L"Relative error: %.1f %%\n") % final.meanRelativeError).str());
    }
    if (debugEnabled) {
        if (debugImageWidth > 0)
            writeDebugRender(material, listener, 0.95, "final.exr");
        // Unlike the final curves, this needs no listener.
        writeParameters(material, "final_params.txt");
    }
}

void ParameterOptimizer::renderDebugImage(const TranslucentMaterial& material, int width, double factor,
                                          utils::Texture<float>& image, utils::ProgressListener* listener) const
{
    // The image stays untouched, which writeDebugRender detects by its being empty.
    if (dataSets.empty())
        return;
    std::shared_ptr<DataSet> chosen = dataSets.front();
    // No break, so a later set with a backing replaces an earlier one: with backings on sets 0 and
    // 2, set 2 is rendered.
    for (const auto& set : dataSets)
        if (set->backingDefinition)
            chosen = set;
    const HomogeneousTranslucentMaterial renderMaterial(material, spectralConfig);
    // The clamp comes before the cast, because a negative width would turn into a huge unsigned
    // one.
    ParameterDataSetSimulatorImpl simulator(chosen, spectralConfig, renderMaterial, previewSettings,
                                            static_cast<std::uint64_t>(std::max(width, 0)), factor);
    simulator.renderImage(image, renderMaterial, listener);
}

} // namespace KELMIRO::translucency
