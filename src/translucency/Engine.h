#pragma once

#include "translucency/Geometry.h"
#include "translucency/SpectralConfig.h"

#include <array>
#include <cstdint>

namespace KELMIRO::translucency {

// How the simulator renders; copied by value into every engine.
struct RenderSettings
{
    int engineType = 2; // 0 or 2: path tracing; 1: discretized flux
    int numSamples = 32; // paths per region or pixel; <= 0: until mcAccuracy
    int numSamplesMax = 2000000; // budget of accuracy-driven sampling
    int maxRayDepth = 30;
    int minRRDepth = 15; // Russian roulette from this depth on
    double minVertexProb = 0.0; // a vertex density must be above this
    double minPathProb = 0.0; // a path whose density product falls below ends
    double mcAccuracy = 0.001; // relative 99 % confidence half-width, doubled
};

// Statistics of one region or pixel, or the merge of many.
struct RenderStats
{
    std::uint64_t maxSamples = 0;
    std::uint64_t totalSamples = 0;
    std::uint64_t totalEvents = 0; // sum of the per-path event counts
    double maxError = 0.0;
    double meanError = 0.0; // summed by merge; divide by the merged count

    void merge(const RenderStats& other);
};

using RegionCorners = std::array<Vec3, 4>;

// Renders the mean of every channel over a region of the scene.
class Engine
{
public:
    Engine(const SpectralConfig& config, const RenderSettings& settings)
        : settings(settings)
        , config(config)
    {
    }
    virtual ~Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // `out` receives the configuration's channel count of values; `stats`
    // may be null.
    virtual void renderRegion(const RegionCorners& corners, float* out, RenderStats* stats) = 0;

    const RenderSettings& getSettings() const noexcept { return settings; }
    int channelCount() const noexcept { return config.numChannels; }

protected:
    RenderSettings settings;
    SpectralConfig config;
};

} // namespace KELMIRO::translucency
