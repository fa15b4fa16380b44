#pragma once

#include "translucency/MonteCarloEngine.h"

#include <atomic>
#include <cstdint>

namespace KELMIRO::translucency {

class Material;
class SceneObject;
struct LightSample;

// Monte-Carlo path tracing of the scene: refraction and reflection at
// object surfaces, free flights and Henyey-Greenstein scattering inside
// media, next-event estimation toward the scene's light and, for area
// lights, emission found by escaping rays, the two weighted by the power
// heuristic; paths end by depth, density limits and Russian roulette.
class PathTracingEngine : public MonteCarloEngine
{
public:
    // The seed of the per-thread random streams of every new engine.
    using SeedSource = std::int32_t (*)();
    // The calendar time in seconds.
    static std::int32_t currentTimeSeed();
    // Tests fix the seed through this; null restores the calendar time.
    static void setSeedSource(SeedSource source);

    struct PathResult
    {
        RenderSpectrumT<double> radiance;
        std::uint64_t depthSum = 0;
        std::uint32_t contributions = 0;
    };

    struct PathState
    {
        int depth = 0;
        PathSampleGenerator* sampler = nullptr;
        RenderSpectrumT<double> throughput;
        PathResult* result = nullptr;
        double pathProbability = 1.0;
        double previousPdf = 0.0; // of the last non-specular vertex's sampled direction
        Vec3 previousPosition = Vec3::Zero();

        // The state one vertex further along the same path (same sampler and
        // result), with the given throughput and path probability.
        PathState following(const RenderSpectrumT<double>& nextThroughput, double nextProbability) const
        {
            PathState next;
            next.depth = depth + 1;
            next.sampler = sampler;
            next.result = result;
            next.throughput = nextThroughput;
            next.pathProbability = nextProbability;
            return next;
        }
    };

    // Initialises the sample generator for the engine's threads and the
    // scene's sample dimensions (new streams seeded from the seed source).
    PathTracingEngine(const SpectralConfig& config, const RenderSettings& settings, int numThreads,
                      const SimulatorScene& scene, SampleGenerator* sampleGenerator);

    RenderSpectrumT<double> tracePath(const Ray& ray, PathSampleGenerator& sampler,
                                      std::uint64_t& events) const override;

    // Re-initialises the sample generator for this engine's threads.
    void initSampleGenerator();
    int dimensionsPerVertex() const noexcept { return vertexDimensions; }

    // False when the path ends here; Russian roulette from minRRDepth on
    // divides the surviving throughput by its survival probability.
    bool continuePath(PathState& state) const;

private:
    void traceOutside(const SceneObject* current, float ior, const Ray& ray, PathState& state) const;
    void traceInside(const SceneObject* object, const Ray& ray, PathState& state) const;
    void sampleLightAtSurface(const SceneObject* object, const SurfaceHit& hit, float ior, const Vec3& view,
                              PathState& state) const;
    void sampleLightInMedium(const SceneObject* object, const Vec3& position, const Vec3& travel,
                             PathState& state) const;
    void addContribution(PathState& state, const RenderSpectrumT<double>& value) const;

    bool areaLight = false;
    bool nextEventEstimation = true;
    bool pointLightOnly = true;
    int vertexDimensions = 2;

    static std::atomic<SeedSource> seedSource;
};

} // namespace KELMIRO::translucency
