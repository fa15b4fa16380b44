/*
 * Renders spot averages and camera images of a scene by handing the work to an engine. The setters
 * store their input and pass through updateEngine(), which builds an engine once its inputs are
 * present. renderRegions() uses that held engine, while renderImage() builds a path tracer of its
 * own for one call. Both path tracers share one sample generator, so renderImage() leaves
 * generatorReinitialised set and the next renderRegions() sets the generator up again before
 * tracing.
 */
#include "translucency/TranslucencySimulator.h"

#include "translucency/DiscretizedFluxEngine.h"
#include "translucency/PathTracingEngine.h"
#include "translucency/SimulatorScene.h"
#include "utils/ParallelRegionErrors.h"
#include "utils/Progress.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include <omp.h>

namespace KELMIRO::translucency {

TranslucencySimulator::TranslucencySimulator(const SpectralConfig& config)
    : config(config)
{
}

TranslucencySimulator::~TranslucencySimulator() = default;

void TranslucencySimulator::setSampleGenerator(SampleGenerator* generator)
{
    sampleGenerator = generator;
    updateEngine();
}

void TranslucencySimulator::setScene(const SimulatorScene* newScene)
{
    scene = newScene;
    updateEngine();
}

void TranslucencySimulator::setRenderSettings(const RenderSettings& newSettings)
{
    settings = newSettings;
    updateEngine();
}

void TranslucencySimulator::updateEngine()
{
    // Without a scene nothing is built and the engine type is not checked, so the setters may be
    // called in any order. An unsupported type then only throws once a scene arrives.
    if (scene == nullptr)
        return;
    switch (settings.engineType) {
    case 0:
    case 2:
        if (sampleGenerator == nullptr)
            return;
        engine = std::make_unique<PathTracingEngine>(config, settings, omp_get_max_threads(), *scene, sampleGenerator);
        // The new path tracer has just set the generator up for its own thread count, so a reset
        // left pending by renderImage() is no longer needed.
        generatorReinitialised = false;
        break;
    case 1:
        engine = std::make_unique<DiscretizedFluxEngine>(config, settings, *scene);
        break;
    default:
        throw std::runtime_error("Unsupported engine type");
    }
}

std::vector<Curve> TranslucencySimulator::renderRegions(const std::vector<std::vector<Spot>>& spotLists,
                                                        SimulatorStats* stats)
{
    if (!engine)
        throw std::runtime_error("Simulator not fully initialized");
    if (generatorReinitialised) {
        // Only a path tracer draws from the shared generator. With the other engine the cast gives
        // null and the flag is simply cleared.
        if (auto* pathTracer = dynamic_cast<PathTracingEngine*>(engine.get()))
            pathTracer->initSampleGenerator();
        generatorReinitialised = false;
    }

    std::vector<Curve> result;
    // Holds one record per spot across all the lists, so the statistics describe the whole call
    // and not a single curve.
    std::vector<RenderStats> spotStats;
    for (const std::vector<Spot>& spots : spotLists) {
        Curve curve(spots, config.numChannels);
        for (std::size_t j = 0; j < spots.size(); ++j) {
            RenderStats* record = nullptr;
            if (stats != nullptr) {
                spotStats.emplace_back();
                // The pointer is used only until the end of this pass, because the next
                // emplace_back() may move the records.
                record = &spotStats.back();
            }
            const Spot& spot = spots[j];
            RegionCorners corners;
            for (int k = 0; k < 4; ++k)
                corners[k] = Vec3(spot.corners[k][0], spot.corners[k][1], spot.height);
            engine->renderRegion(corners, curve.row(j), record);
        }
        result.push_back(std::move(curve));
    }

    if (stats != nullptr) {
        RenderStats merged;
        for (const RenderStats& record : spotStats)
            merged.merge(record);
        const std::uint64_t spotCount = spotStats.size();
        *stats = SimulatorStats{};
        // The guard avoids dividing by zero when the lists hold no spots. Otherwise the total is
        // shared out by integer division: three spots of 40 samples give 120 / 3 = 40.
        if (spotCount > 0) {
            merged.meanError /= static_cast<double>(spotCount);
            stats->samplesPerRegion = static_cast<int>(merged.totalSamples / spotCount);
        }
        stats->meanPathDepth = merged.totalSamples > 0
            ? static_cast<double>(merged.totalEvents) / static_cast<double>(merged.totalSamples)
            : 0.0;
        stats->maxRelativeError = merged.maxError;
        stats->meanRelativeError = merged.meanError;
    }
    return result;
}

void TranslucencySimulator::renderImage(utils::Texture<float>& texture, const utils::Progress& progress,
                                        SimulatorStats* stats)
{
    if (scene == nullptr || sampleGenerator == nullptr)
        throw std::runtime_error("Simulator not fully initialized");

    // The hint is capped by OpenMP's own limit and raised to at least one: a hint of 2 under a
    // limit of 8 gives 2, a hint of 0 gives 1.
    const int threads = std::max(1, std::min(progress.threadingHint().threadCount(), omp_get_max_threads()));
    PathTracingEngine pathTracer(config, settings, threads, *scene, sampleGenerator);
    // The engine the simulator holds needs its own thread count of streams
    // again before it renders regions.
    generatorReinitialised = true;

    const std::uint64_t width = scene->camera.resolution[0];
    const std::uint64_t height = scene->camera.resolution[1];
    const std::uint64_t channels = static_cast<std::uint64_t>(config.numChannels);
    texture.resize(width, height, 1, channels);
    // When rendering fails the texture is not cleared, so pixels that were not reached read as
    // zero.
    std::fill(texture.data(), texture.data() + width * height * channels, 0.0f);

    std::vector<MonteCarloEngine::OneWorkspace> workspaces = pathTracer.createWorkspaces();
    // One slot per thread lets the handlers store their text without a lock. A thread fills its
    // slot at most once, since its later rows return early after renderError is set.
    std::vector<std::string> renderErrors(threads);
    utils::ParallelRegionErrors exceptions("Render Image");
    std::atomic<bool> renderError{false};
    std::atomic<bool> cancelled{false};
    std::uint64_t finishedRows = 0;
    const double inverseSize[2] = {1.0 / static_cast<double>(width), 1.0 / static_cast<double>(height)};
    // Rows are dealt out in turn: with two threads one takes rows 0, 2, 4 and the other 1, 3, 5.
    const auto rows = static_cast<std::int64_t>(height);

#pragma omp parallel for num_threads(threads) schedule(static, 1)
    for (std::int64_t y = 0; y < rows; ++y) {
        // An exception must not leave an OpenMP region. The inner handler keeps the text of
        // standard exceptions; anything else is held by this wrapper until throwIfFailed().
        exceptions.run([&] {
            const int t = omp_get_thread_num();
            try {
                // An OpenMP loop cannot be left with break, so the remaining rows are skipped one
                // by one.
                if (renderError.load() || cancelled.load())
                    return;
                for (std::uint64_t x = 0; x < width && !renderError.load() && !cancelled.load(); ++x)
                    pathTracer.renderPixel(x, static_cast<std::uint64_t>(y), inverseSize,
                                           &texture(x, static_cast<std::uint64_t>(y), 0, 0), workspaces[t]);
                // Only a row that ran to its end is counted. The critical section guards the plain
                // counter and keeps the progress calls from overlapping; cancellation is polled
                // here, once per finished row.
                if (!renderError.load() && !cancelled.load()) {
#pragma omp critical(TranslucencySimulatorRenderImage)
                    {
                        ++finishedRows;
                        progress.setProgress(static_cast<float>(finishedRows) / static_cast<float>(height));
                        if (progress.isCanceled())
                            cancelled.store(true);
                    }
                }
            } catch (const std::exception& e) {
                renderErrors[t] = e.what();
                renderError.store(true);
            }
        });
    }

    // Rethrowing after the loop puts non-standard exceptions ahead of the collected render errors.
    exceptions.throwIfFailed();
    if (cancelled.load())
        texture.clear();
    if (renderError.load()) {
        std::string joined;
        for (const std::string& text : renderErrors) {
            if (text.empty())
                continue;
            if (!joined.empty())
                joined += ", ";
            joined += text;
        }
        throw std::runtime_error("Render error: " + joined);
    }

    if (stats != nullptr) {
        RenderStats merged;
        for (MonteCarloEngine::OneWorkspace& workspace : workspaces) {
            // Turns the workspace's summed pixel errors into a mean, in place, before merging. The
            // division after the loop then averages these means over the workspaces.
            if (workspace.pixelCount > 0)
                workspace.accumulatedStats.meanError /= static_cast<double>(workspace.pixelCount);
            merged.merge(workspace.accumulatedStats);
        }
        merged.meanError /= static_cast<double>(workspaces.size());
        const std::uint64_t pixels = width * height;
        *stats = SimulatorStats{};
        // Divides by the pixels of the full image, so a cancelled run reports fewer samples per
        // pixel than were set.
        stats->samplesPerRegion = pixels > 0 ? static_cast<int>(merged.totalSamples / pixels) : 0;
        stats->meanPathDepth = merged.totalSamples > 0
            ? static_cast<double>(merged.totalEvents) / static_cast<double>(merged.totalSamples)
            : 0.0;
        stats->maxRelativeError = merged.maxError;
        stats->meanRelativeError = merged.meanError;
    }
}

} // namespace KELMIRO::translucency
