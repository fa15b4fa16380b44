/*
 * Estimates radiance by averaging traced camera paths, either over a quadrilateral region shared
 * among threads or over single image pixels. A positive sample count gives a fixed number of
 * paths; otherwise paths are added in equal batches until the spread between batch sums is small
 * enough or the capacity is used up. Threads keep separate accumulators, path streams and error
 * texts, which are combined after the parallel part. The last two methods answer scene queries
 * along a ray: the nearest object, and the transmittance from a vertex to a light point.
 */
#include "translucency/MonteCarloEngine.h"

#include "translucency/Material.h"
#include "translucency/SampleGenerator.h"
#include "translucency/SceneObject.h"
#include "utils/ParallelRegionErrors.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <omp.h>

namespace KELMIRO::translucency {

namespace {

// Distance below which a hit counts as lying on the surface just left, and a gap between two
// objects counts as contact. It is absolute, so it does not scale with the scene.
constexpr double mcSurfaceEpsilon = 0.00001;

// Returns a zero vector unchanged instead of dividing by zero.
Vec3 mcNormalised(const Vec3& v)
{
    const double n = v.norm();
    return n > 0.0 ? Vec3(v / n) : v;
}

// Skips threads that reported nothing: the texts "", "a" and "b" become "a, b".
std::string joinErrors(const std::vector<std::string>& texts)
{
    std::string joined;
    for (const std::string& text : texts) {
        if (text.empty())
            continue;
        if (!joined.empty())
            joined += ", ";
        joined += text;
    }
    return joined;
}

// The stretch of a shadow line that lies inside one object. Both distances are measured from the
// vertex along the line, not from the previous crossing.
struct ShadowSegment
{
    const SceneObject* object = nullptr;
    double entry = 0.0;
    double exit = 0.0;
};

// Shadow lines cross few objects; a fixed buffer keeps the query free of
// allocation.
constexpr std::size_t maxShadowSegments = 64;

} // namespace

// Sample and event counts add up and maxima stay maxima. meanError becomes a sum, so a reader who
// wants the mean must divide by the number of merged records.
void RenderStats::merge(const RenderStats& other)
{
    maxSamples = std::max(maxSamples, other.maxSamples);
    totalSamples += other.totalSamples;
    totalEvents += other.totalEvents;
    maxError = std::max(maxError, other.maxError);
    meanError += other.meanError;
}

// Raises a thread count of zero or less to one, so the per-thread vectors are never empty. The
// sample generator is kept as a plain pointer and must stay valid for as long as paths are traced.
MonteCarloEngine::MonteCarloEngine(const SpectralConfig& config, const RenderSettings& settings, int numThreads,
                                   const SimulatorScene& scene, SampleGenerator* sampleGenerator)
    : Engine(config, settings)
    , SimulatorScene(scene)
    , sampleGenerator(sampleGenerator)
    , numThreads(std::max(numThreads, 1))
{
    for (const SceneObject* object : objects)
        if (object != nullptr && !object->adjacentObjects.empty())
            touching = true;
}

// Zero or a negative sample count selects the adaptive way. `out` needs room for one float per
// channel; `stats` may be null.
void MonteCarloEngine::renderRegion(const RegionCorners& corners, float* out, RenderStats* stats)
{
    if (settings.numSamples > 0)
        renderRegionFixed(corners, out, stats);
    else
        renderRegionAdaptive(corners, out, stats);
}

// Passing n as the chunk limit leaves the chunk size to the thread count alone. Threads may take
// different numbers of paths, so the sums are added first and divided by n once; averaging
// per-thread means would weight them wrongly.
void MonteCarloEngine::renderRegionFixed(const RegionCorners& corners, float* out, RenderStats* stats) const
{
    const int n = settings.numSamples;
    const int channels = config.numChannels;
    std::vector<RenderSpectrumT<double>> accumulators(numThreads, RenderSpectrumT<double>(channels, 0.0));
    std::vector<ThreadRecord> records(numThreads);
    renderSamples(corners, n, n, PathShares::Balanced, accumulators, records);

    RenderSpectrumT<double> total(channels, 0.0);
    std::uint64_t events = 0;
    for (int t = 0; t < numThreads; ++t) {
        total += accumulators[t];
        events += records[t].events;
    }
    for (int k = 0; k < channels; ++k)
        out[k] = static_cast<float>(total[k] / n);
    if (stats != nullptr) {
        stats->maxSamples = stats->totalSamples = static_cast<std::uint64_t>(n);
        stats->totalEvents = events;
        // A fixed run has no batches to compare and therefore no error estimate.
        stats->maxError = stats->meanError = 0.0;
    }
}

// Estimates the relative error of each channel from the scatter of the batch sums. `total` must be
// the sum of exactly these batches, and count must be at least 2 because the variance divides by n
// - 1. For batches 9 and 11 the mean is 10, the squares add to 2 and s is 1.414; with weightCount
// 2 the error is about 0.1 times confidenceWidth.
bool MonteCarloEngine::evaluateBatches(const RenderSpectrumT<double>* batches, std::size_t count, double weightCount,
                                       const RenderSpectrumT<double>& total, double& maxError, double& meanError) const
{
    const int channels = config.numChannels;
    const double n = static_cast<double>(count);
    const RenderSpectrumT<double> mean = total / n;
    RenderSpectrumT<double> squares(channels, 0.0);
    for (std::size_t i = 0; i < count; ++i) {
        const RenderSpectrumT<double> d = batches[i] - mean;
        squares += d * d;
    }
    const double w = confidenceWidth / std::sqrt(weightCount);
    bool converged = true;
    maxError = 0.0;
    double sum = 0.0;
    for (int k = 0; k < channels; ++k) {
        const double s = std::sqrt(squares[k] / (n - 1.0));
        // The small constant keeps a black channel from dividing by zero; for such a channel the
        // test becomes nearly absolute.
        const double e = w * s / (std::abs(mean[k]) + 0.0001);
        maxError = std::max(maxError, e);
        sum += e;
        // Written as a negated comparison so that a NaN error counts as not converged.
        if (!(e <= settings.mcAccuracy))
            converged = false;
    }
    meanError = channels > 0 ? sum / channels : 0.0;
    return converged;
}

// Plans batches of at least 500 paths per thread. With 4 threads and 1,000,000 samples each
// thread's share is 250,000, so a batch has 5,000 paths, there are 1,000,000 / 20,000 + 1 = 51
// passes and the capacity is 1,020,000. The added pass keeps the count above zero even for a
// maximum of 0, and makes the capacity exceed the requested maximum.
MonteCarloEngine::RegionBatches MonteCarloEngine::regionBatches(int numThreads, int numSamplesMax)
{
    const std::uint64_t T = static_cast<std::uint64_t>(std::max(numThreads, 1));
    const std::uint64_t M = static_cast<std::uint64_t>(std::max(numSamplesMax, 0));
    const std::uint64_t f = M / T;
    RegionBatches plan;
    plan.batchSize = f / 50 > 500 ? f / 50 : 500;
    plan.passes = M / (T * plan.batchSize) + 1;
    plan.capacity = T * plan.batchSize * plan.passes;
    return plan;
}

// Works in passes in which every thread contributes one batch of g paths. Convergence is tested
// between passes, outside the parallel region, on the sums of the batches so far.
void MonteCarloEngine::renderRegionAdaptive(const RegionCorners& corners, float* out, RenderStats* stats) const
{
    const std::uint64_t T = static_cast<std::uint64_t>(numThreads);
    const RegionBatches plan = regionBatches(numThreads, settings.numSamplesMax);
    const std::uint64_t g = plan.batchSize;
    const std::uint64_t R = plan.passes;
    const std::uint64_t C = plan.capacity;
    const int channels = config.numChannels;

    // One slot per thread and pass. The path count c reaches C after R passes, so the index passes
    // * T + t stays in range.
    std::vector<RenderSpectrumT<double>> batches(R * T, RenderSpectrumT<double>(channels, 0.0));
    std::vector<ThreadRecord> records(T);
    std::vector<RenderSpectrumT<double>> pass(T);
    RenderSpectrumT<double> total(channels, 0.0);
    std::uint64_t passes = 0;

    const auto runPass = [&] {
        // renderSamples adds to what the accumulators hold, so they must be cleared or a batch
        // would include the one before it.
        for (auto& spectrum : pass)
            spectrum = RenderSpectrumT<double>(channels, 0.0);
        // With n = T * g and a limit of g the static chunk is exactly g, which gives each thread
        // of a full team one chunk. Equal batch sizes are what allow the batch sums to be compared
        // directly. The records are not cleared, so events add up over the passes.
        renderRegionSamplesParallel(corners, static_cast<int>(T * g), static_cast<int>(g), pass, records);
        for (std::uint64_t t = 0; t < T; ++t) {
            batches[passes * T + t] = pass[t];
            total += pass[t];
        }
        ++passes;
    };

    runPass();
    std::uint64_t c = T * g;
    // The second pass comes before the first test: with one thread a single pass yields one batch,
    // too few for a variance.
    if (c < C) {
        runPass();
        c += T * g;
    }
    double maxError = 0.0;
    double meanError = 0.0;
    // Tests before paying for another pass. When the capacity ends the loop, the reported errors
    // are those of the last test, made before the final pass; with a single-pass plan they stay 0.
    while (c < C) {
        const std::uint64_t n = c / g;
        if (evaluateBatches(batches.data(), n, static_cast<double>(n), total, maxError, meanError))
            break;
        runPass();
        c += T * g;
    }

    for (int k = 0; k < channels; ++k)
        out[k] = static_cast<float>(total[k] / static_cast<double>(c));
    if (stats != nullptr) {
        std::uint64_t events = 0;
        for (const ThreadRecord& record : records)
            events += record.events;
        stats->maxSamples = stats->totalSamples = c;
        stats->totalEvents = events;
        stats->maxError = maxError;
        stats->meanError = meanError;
    }
}

// Static shares tie paths to threads by loop index, which the equal batches of the adaptive way
// depend on.
void MonteCarloEngine::renderRegionSamplesParallel(const RegionCorners& corners, int n, int chunkLimit,
                                                   std::vector<RenderSpectrumT<double>>& accumulators,
                                                   std::vector<ThreadRecord>& records) const
{
    renderSamples(corners, n, chunkLimit, PathShares::Static, accumulators, records);
}

// Traces n paths through random points of the region and adds them to the accumulators, which are
// not reset here; n below 1 changes nothing. For n = 1000, four records and a limit of 1000, the
// chunk is 250 and the balanced chunk 250 / 16 = 15.
void MonteCarloEngine::renderSamples(const RegionCorners& corners, int n, int chunkLimit, PathShares shares,
                                     std::vector<RenderSpectrumT<double>>& accumulators,
                                     std::vector<ThreadRecord>& records) const
{
    if (n < 1)
        return;
    if (accumulators.size() < static_cast<std::size_t>(numThreads)
        || records.size() < static_cast<std::size_t>(numThreads))
        throw std::invalid_argument("Render Samples: fewer accumulators than threads");

    // Every thread needs a path stream: a thread the generator has none for
    // fails its paths (beginPath refuses it), and the region reports it.
    const int chunk = std::max(1, std::min(n / static_cast<int>(records.size()), chunkLimit));
    // Small enough that the last chunks even out the threads, large enough
    // that taking one costs nothing beside its paths.
    const int balancedChunk = std::clamp(chunk / 16, 1, 64);
    const bool balanced = shares == PathShares::Balanced;
    // An OpenMP loop cannot be left early. After the first failure this flag turns the remaining
    // iterations into quick returns.
    std::atomic<bool> renderError{false};
    utils::ParallelRegionErrors errors("Render Samples");
    const Vec3& c0 = corners[0];
    const Vec3& c1 = corners[1];
    const Vec3& c2 = corners[2];
    const Vec3& c3 = corners[3];

    // Each thread sums into its own spectrum and counter and publishes them
    // once: neighbouring accumulators share cache lines.
#pragma omp parallel num_threads(numThreads)
    {
        // The same index selects the accumulator, the record and the path stream, so no two
        // threads share one.
        const int t = omp_get_thread_num();
        RenderSpectrumT<double> sum = accumulators[t];
        std::uint64_t eventSum = 0;
        const auto renderPath = [&] {
            errors.run([&] {
                if (renderError.load(std::memory_order_relaxed))
                    return;
                // An exception must not leave the parallel region. Standard ones are turned into a
                // text in this thread's record; others pass on to errors.run.
                try {
                    PathSampleGenerator& sampler = sampleGenerator->beginPath(t);
                    double uv[2];
                    sampler.nextValues(2, uv);
                    // Closes the camera vertex's random values before tracePath draws its own.
                    sampler.nextVertex();
                    const double u = uv[0];
                    const double v = uv[1];
                    // Bilinear blend of the corners: (u, v) = (0, 0) gives c0, (1, 0) c1, (1, 1)
                    // c2 and (0, 1) c3. The corners must therefore run around the outline, not row
                    // by row.
                    const Vec3 p = (1.0 - v) * ((1.0 - u) * c0 + u * c1) + v * ((1.0 - u) * c3 + u * c2);
                    Ray ray;
                    ray.origin = camera.position;
                    ray.direction = mcNormalised(p - camera.position);
                    std::uint64_t events = 0;
                    sum += tracePath(ray, sampler, events);
                    eventSum += events;
                } catch (const std::exception& e) {
                    records[t].error = e.what();
                    renderError.store(true);
                }
            });
        };
        // Every thread takes the same branch, so all meet the same loop.
        if (balanced) {
#pragma omp for schedule(dynamic, balancedChunk)
            for (int i = 0; i < n; ++i)
                renderPath();
        } else {
#pragma omp for schedule(static, chunk)
            for (int i = 0; i < n; ++i)
                renderPath();
        }
        accumulators[t] = sum;
        records[t].events += eventSum;
    }

    // Reported only after the threads have joined. Errors held by the region object are thrown
    // ahead of the texts collected from the records.
    errors.throwIfFailed();
    if (renderError.load()) {
        std::vector<std::string> texts;
        for (const ThreadRecord& record : records)
            texts.push_back(record.error);
        throw std::runtime_error("Render error: " + joinErrors(texts));
    }
}

// Makes one workspace per thread, to be reused from pixel to pixel. A maximum of 20,000 gives
// batches of 1,000, a count of 21 and a capacity of 21,000; a maximum of 400 gives two batches of
// 500. In fixed mode B is 0 and the minimum of two batches remains.
std::vector<MonteCarloEngine::OneWorkspace> MonteCarloEngine::createWorkspaces() const
{
    const std::uint64_t B
        = settings.numSamples <= 0 ? static_cast<std::uint64_t>(std::max(settings.numSamplesMax, 0)) : 0;
    const std::uint64_t d = B / 20 > 500 ? B / 20 : 500;
    // renderPixel always fills the first two batches.
    const std::uint64_t count = std::max<std::uint64_t>(B / d + 1, 2);
    std::vector<OneWorkspace> workspaces(numThreads);
    for (int t = 0; t < numThreads; ++t) {
        OneWorkspace& w = workspaces[t];
        // Selects the path stream, so one workspace must not be used by two threads at once.
        w.threadIndex = t;
        w.batches.assign(count, RenderSpectrumT<double>(config.numChannels, 0.0));
        w.sampleCapacity = d * count;
        w.nextBatch = 0;
    }
    return workspaces;
}

// Renders one pixel on the calling thread. pixelStats describes this pixel alone, while
// accumulatedStats and pixelCount grow with each call on the same workspace.
void MonteCarloEngine::renderPixel(std::uint64_t x, std::uint64_t y, const double inverseSize[2], float* out,
                                   OneWorkspace& workspace) const
{
    const int channels = config.numChannels;
    RenderStats& pixel = workspace.pixelStats;
    pixel = RenderStats{};
    std::uint64_t events = 0;
    std::uint64_t samples = 0;
    RenderSpectrumT<double> total(channels, 0.0);

    if (settings.numSamples > 0) {
        samples = static_cast<std::uint64_t>(settings.numSamples);
        renderPixelSamples(x, y, inverseSize, total, samples, workspace.threadIndex, events);
    } else {
        auto& batches = workspace.batches;
        // Recovers the batch size exactly, since the capacity was set to batch size times batch
        // count.
        const std::uint64_t e = workspace.sampleCapacity / batches.size();
        for (int b = 0; b < 2; ++b) {
            batches[b] = RenderSpectrumT<double>(channels, 0.0);
            renderPixelSamples(x, y, inverseSize, batches[b], e, workspace.threadIndex, events);
            total += batches[b];
        }
        // Later slots may still hold sums from an earlier pixel. They are outside the tested range
        // and are cleared before they are filled.
        workspace.nextBatch = 2;
        samples = 2 * e;
        // Samples and nextBatch advance together, so the capacity is reached just when the last
        // slot is filled and the index cannot run past the end.
        while (samples < workspace.sampleCapacity) {
            const std::uint64_t n = workspace.nextBatch;
            if (evaluateBatches(batches.data(), n, static_cast<double>(n), total, pixel.maxError, pixel.meanError))
                break;
            RenderSpectrumT<double>& batch = batches[workspace.nextBatch++];
            batch = RenderSpectrumT<double>(channels, 0.0);
            renderPixelSamples(x, y, inverseSize, batch, e, workspace.threadIndex, events);
            total += batch;
            samples += e;
        }
    }

    for (int k = 0; k < channels; ++k)
        out[k] = static_cast<float>(total[k] / static_cast<double>(samples));
    pixel.maxSamples = pixel.totalSamples = samples;
    pixel.totalEvents = events;

    RenderStats& acc = workspace.accumulatedStats;
    acc.totalSamples += samples;
    acc.maxSamples = std::max(acc.maxSamples, samples);
    acc.totalEvents += events;
    acc.maxError = std::max(acc.maxError, pixel.maxError);
    // A running sum; pixelCount is the matching divisor.
    acc.meanError += pixel.meanError;
    ++workspace.pixelCount;
}

// Adds `count` jittered paths through pixel (x, y) to the accumulator and their events to
// `events`; neither is reset here.
void MonteCarloEngine::renderPixelSamples(std::uint64_t x, std::uint64_t y, const double inverseSize[2],
                                          RenderSpectrumT<double>& accumulator, std::uint64_t count, int threadIndex,
                                          std::uint64_t& events) const
{
    for (std::uint64_t i = 0; i < count; ++i) {
        PathSampleGenerator& sampler = sampleGenerator->beginPath(threadIndex);
        double uv[2];
        sampler.nextValues(2, uv);
        sampler.nextVertex();
        // Maps the jittered pixel position to an offset from the image centre. With inverseSize
        // 0.25, x = 3 and a jitter of 0.5 this is 3.5 * 0.25 - 0.5 = 0.375 of the plane width.
        const double a = ((static_cast<double>(x) + uv[0]) * inverseSize[0] - 0.5) * camera.imagePlaneWidth;
        const double b = ((static_cast<double>(y) + uv[1]) * inverseSize[1] - 0.5) * camera.imagePlaneHeight;
        Ray ray;
        ray.origin = camera.position;
        ray.direction = mcNormalised(camera.viewDirection + a * camera.right + b * camera.up);
        std::uint64_t pathEvents = 0;
        accumulator += tracePath(ray, sampler, pathEvents);
        events += pathEvents;
    }
}

// Returns the object entered first within tMax, or null, in which case `hit` is left as it was. On
// equal distances the object earlier in the list wins.
SceneObject* MonteCarloEngine::findNearestObject(const Ray& ray, SurfaceHit& hit, double tMax,
                                                 const SceneObject* skip) const
{
    SceneObject* best = nullptr;
    double bestT = tMax;
    for (SceneObject* object : objects) {
        SurfaceHit candidate;
        double t = 0.0;
        if (!object->geometry->intersectFromOutside(ray, candidate, tMax, &t))
            continue;
        // Ignores only the hit at the starting point: the skipped object can still be found
        // farther along the ray.
        if (object == skip && t < mcSurfaceEpsilon)
            continue;
        // The first candidate may lie exactly at tMax; later ones must be strictly nearer.
        if (best == nullptr ? t <= tMax : t < bestT) {
            best = object;
            bestT = t;
            hit = candidate;
        }
    }
    return best;
}

// Works in two stages: it gathers the stretches of the straight line that lie inside objects, then
// walks them in order and multiplies what each connection lets through. `result` holds the
// transmittance per channel and `factor` the product of the connection factors.
void MonteCarloEngine::computeTransmittance(RenderSpectrumT<double>& result, const SceneObject* holder,
                                            const SurfaceHit& vertex, const Vec3& lightPoint, Vec3& direction,
                                            double& factor, bool startsInside) const
{
    const int channels = config.numChannels;
    const Vec3 toLight = lightPoint - vertex.point;
    const double length = toLight.norm();
    factor = 1.0;
    if (!(length > 0.0) || !std::isfinite(length)) {
        // A light point at the vertex has no direction to arrive from.
        direction = Vec3::Zero();
        result = RenderSpectrumT<double>(channels, 0.0);
        return;
    }
    const Vec3 d = toLight / length;
    direction = -d;

    std::array<ShadowSegment, maxShadowSegments> segments;
    // Gathering stops at this many segments, for instance 12 with three objects. The cap of 64
    // matches the fixed buffer.
    const std::size_t limit = std::min(maxShadowSegments, 4 * objects.size());
    std::size_t count = 0;
    bool firstInside = false;
    // Used when an object was entered but no exit can be found; the line then carries no light.
    const auto blocked = [&] { result = RenderSpectrumT<double>(channels, 0.0); };

    for (const SceneObject* object : objects) {
        if (count >= limit)
            break;
        const Geometry& geometry = *object->geometry;
        Ray line{vertex.point, d};
        double offset = 0.0;
        if (startsInside && count == 0 && object == holder) {
            SurfaceHit exitHit;
            double exitT = 0.0;
            if (!geometry.intersectFromInside(line, exitHit, &exitT))
                return blocked();
            segments[count++] = {object, std::min(exitT, 0.0), exitT};
            line.origin = exitHit.point;
            offset = exitT;
            firstInside = true;
        }
        // Repeats entry and exit so that an object crossed more than once gives several segments.
        while (count < limit) {
            SurfaceHit entryHit;
            double entryT = 0.0;
            if (!geometry.intersectFromOutside(line, entryHit, std::numeric_limits<double>::infinity(), &entryT))
                break;
            if (object == holder && !startsInside && entryT < mcSurfaceEpsilon) {
                // The vertex's own surface: step off it.
                line.origin += mcSurfaceEpsilon * d;
                // Moves with the origin, so distances remain measured from the vertex.
                offset += mcSurfaceEpsilon;
                continue;
            }
            // With an offset of 2.0, an entry 0.5 further on and an exit 1.0 after that, the
            // segment is 2.5 to 3.5 and the search goes on from 3.5.
            const double entry = offset + entryT;
            line.origin = entryHit.point;
            SurfaceHit exitHit;
            double exitT = 0.0;
            if (!geometry.intersectFromInside(line, exitHit, &exitT))
                return blocked();
            const double exit = entry + exitT;
            line.origin = exitHit.point;
            offset = exit;
            segments[count++] = {object, entry, exit};
        }
    }

    result = RenderSpectrumT<double>(channels, 1.0);
    if (count == 0)
        return;
    // Segments were gathered object by object, but the walk below compares each with its neighbour
    // along the line.
    std::sort(segments.begin(), segments.begin() + count,
              [](const ShadowSegment& a, const ShadowSegment& b) { return a.entry < b.entry; });

    float previousIor = refractiveIndex;
    bool inside = firstInside;
    bool connected = false;
    for (std::size_t i = 0; i < count; ++i) {
        const ShadowSegment& segment = segments[i];
        bool nextAdjacent = false;
        float iorBehind = refractiveIndex;
        // Contact needs both a gap below the tolerance and objects that list each other as
        // touching: an exit at 3.0 and an entry at 3.000005 qualify. The light then passes
        // straight into the neighbour's index instead of the surrounding one.
        if (i + 1 < count && segments[i + 1].entry - segment.exit < mcSurfaceEpsilon
            && segment.object->touches(segments[i + 1].object)) {
            nextAdjacent = true;
            iorBehind = segments[i + 1].object->material->ior;
        }
        SurfaceHit entryHit;
        SurfaceHit exitHit;
        RenderSpectrum transmittance;
        double connectionFactor = 1.0;
        Vec3 connectionDirection = Vec3::Zero();
        // A vertex on the entry surface (a backing under a chip) connects
        // from just before it: the entry refraction needs a direction.
        const Vec3 start
            = !inside && segment.entry < mcSurfaceEpsilon ? Vec3(vertex.point - mcSurfaceEpsilon * d) : vertex.point;
        const bool ok = inside
            ? segment.object->connectFromInside(start, lightPoint, iorBehind, exitHit, transmittance, connectionFactor,
                                                nullptr)
            : segment.object->connectThrough(start, lightPoint, previousIor, iorBehind, entryHit, exitHit,
                                             transmittance, connectionDirection, connectionFactor, nullptr);
        if (!ok)
            continue;
        factor *= connectionFactor;
        const RenderSpectrumT<double> t(transmittance);
        if (!connected) {
            direction = inside ? mcNormalised(exitHit.point - vertex.point) : Vec3(-connectionDirection);
            result = t;
            connected = true;
        } else {
            // Channels multiply: 0.5 through one segment and 0.4 through the next leave 0.2.
            result *= t;
        }
        previousIor = iorBehind;
        // After contact the next segment is connected from inside, because the shared boundary was
        // already handled as this segment's exit.
        inside = nextAdjacent;
    }
    if (!connected)
        result = RenderSpectrumT<double>(channels, 1.0);
}

} // namespace KELMIRO::translucency
