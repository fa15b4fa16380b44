#pragma once

#include "translucency/Engine.h"
#include "translucency/RenderSpectrum.h"
#include "translucency/SimulatorScene.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KELMIRO::translucency {

class PathSampleGenerator;
class SampleGenerator;
class SceneObject;

// The base of the Monte-Carlo engines: camera paths spread over the engine's
// threads (each with its own path stream), a fixed count per region or pixel
// or as many as a relative confidence interval needs; the radiance of one
// path comes from tracePath.
class MonteCarloEngine : public Engine, public SimulatorScene
{
public:
    // What one thread gathers while a region renders.
    struct ThreadRecord
    {
        std::string error;
        std::uint64_t events = 0;
    };

    // One thread's state across the pixels of an image.
    struct OneWorkspace
    {
        RenderStats pixelStats; // of the last pixel
        RenderStats accumulatedStats;
        std::uint64_t pixelCount = 0;
        int threadIndex = 0;
        std::vector<RenderSpectrumT<double>> batches;
        std::uint64_t sampleCapacity = 0; // batch size × number of batches
        std::uint64_t nextBatch = 0;
    };

    // How accuracy-driven region sampling spends numSamplesMax on T threads:
    // passes of T batches of batchSize paths, at most `passes` of them.
    struct RegionBatches
    {
        std::uint64_t batchSize = 0;
        std::uint64_t passes = 0;
        std::uint64_t capacity = 0; // T × batchSize × passes
    };
    static RegionBatches regionBatches(int numThreads, int numSamplesMax);

    // Twice the two-sided 99 % quantile of the normal distribution.
    static constexpr double confidenceWidth = 5.1516586070978;

    MonteCarloEngine(const SpectralConfig& config, const RenderSettings& settings, int numThreads,
                     const SimulatorScene& scene, SampleGenerator* sampleGenerator);

    void renderRegion(const RegionCorners& corners, float* out, RenderStats* stats) override;

    // One OpenMP region "Render Samples" of n paths on exactly the engine's
    // threads, in static chunks of min(n / threads, chunkLimit) (at least 1);
    // thread t adds its paths to accumulators[t] and records[t]. Throws
    // "Render Samples: …" for an exception that left a path's crash-safe
    // call, else "Render error: …" for errors the paths caught.
    void renderRegionSamplesParallel(const RegionCorners& corners, int n, int chunkLimit,
                                     std::vector<RenderSpectrumT<double>>& accumulators,
                                     std::vector<ThreadRecord>& records) const;

    // One per thread; pixel batches of B / 20 paths (at least 500) with
    // B = numSamplesMax in accuracy-driven mode, at least two batches.
    std::vector<OneWorkspace> createWorkspaces() const;
    // One pixel of the camera's image into `out` (the channel count).
    void renderPixel(std::uint64_t x, std::uint64_t y, const double inverseSize[2], float* out,
                     OneWorkspace& workspace) const;
    void renderPixelSamples(std::uint64_t x, std::uint64_t y, const double inverseSize[2],
                            RenderSpectrumT<double>& accumulator, std::uint64_t count, int threadIndex,
                            std::uint64_t& events) const;

    // Radiance arriving back along the camera ray; `events` is the path's
    // event count.
    virtual RenderSpectrumT<double> tracePath(const Ray& ray, PathSampleGenerator& sampler,
                                              std::uint64_t& events) const = 0;

    // The object whose surface the ray enters first within tMax; hits on
    // `skip` closer than 1e-5 do not count.
    SceneObject* findNearestObject(const Ray& ray, SurfaceHit& hit, double tMax, const SceneObject* skip) const;
    // Transmittance of the shadow connection from the vertex (on or, with
    // startsInside, inside `holder`) to a light point, refracted through the
    // objects in between; `direction` receives the direction light arrives
    // in at the vertex (for a vertex inside a medium: toward the exit point)
    // and `factor` the product of the connections' factors. An opaque
    // object in the way, or a light point at the vertex, blocks it (zeros).
    void computeTransmittance(RenderSpectrumT<double>& result, const SceneObject* holder, const SurfaceHit& vertex,
                              const Vec3& lightPoint, Vec3& direction, double& factor, bool startsInside) const;

    int getThreadCount() const noexcept { return numThreads; }
    bool hasTouchingObjects() const noexcept { return touching; }
    SampleGenerator* getSampleGenerator() const noexcept { return sampleGenerator; }

protected:
    SampleGenerator* sampleGenerator;
    int numThreads;
    bool touching = false;

private:
    // How the paths of a region are shared among the threads: in the fixed
    // static chunks of renderRegionSamplesParallel (each thread's spectrum a
    // batch of known size), or in small chunks taken as threads become free,
    // for callers that only use the sum (a thread slowed by other work on
    // its core then no longer holds up the region).
    enum class PathShares { Static, Balanced };
    void renderSamples(const RegionCorners& corners, int n, int chunkLimit, PathShares shares,
                       std::vector<RenderSpectrumT<double>>& accumulators, std::vector<ThreadRecord>& records) const;
    void renderRegionFixed(const RegionCorners& corners, float* out, RenderStats* stats) const;
    void renderRegionAdaptive(const RegionCorners& corners, float* out, RenderStats* stats) const;
    // Relative errors of the batch sums; true when all are within mcAccuracy.
    bool evaluateBatches(const RenderSpectrumT<double>* batches, std::size_t count, double weightCount,
                         const RenderSpectrumT<double>& total, double& maxError, double& meanError) const;
};

} // namespace KELMIRO::translucency
