// The engines of the translucency simulator on a 1 mm chip in the measuring
// sphere.
// - Discretized flux: one region of 31 channels over a white backing beside
//   the 31 reflectance calls of a bare flux model of the same kind on the
//   same parameters (goal: at most 1.05 times).
// - Path tracing: one region of 200,000 paths, 31 channels, of a scattering
//   chip over a measured two-colour backing, on all threads beside one
//   (goal: a speed-up of at least 0.8 times the thread count). Wall time.
#include "multiflux/DiscretizedFluxModel.h"
#include "translucency/CookTorranceBackingBrdf.h"
#include "translucency/DiscretizedFluxEngine.h"
#include "translucency/PathTracingEngine.h"
#include "translucency/SampleGenerator.h"
#include "translucency/testing/SlabScene.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

using namespace KELMIRO::translucency;
using KELMIRO::translucency::testing::SlabScene;

constexpr int channels = 31;

RegionCorners centreRegion(double size, double height)
{
    const double h = size / 2.0;
    return {Vec3(-h, -h, height), Vec3(h, -h, height), Vec3(h, h, height), Vec3(-h, h, height)};
}

void DiscretizedFluxRegion(benchmark::State& state)
{
    SlabScene slab(channels, 0.3f, 2.0f, 1.5f);
    slab.addBacking(0.9f, 0.9f);
    slab.finish(true);
    DiscretizedFluxEngine engine(slab.config, RenderSettings{}, slab.scene);
    std::vector<float> out(channels);
    const RegionCorners region = centreRegion(4.0, 1.0);
    for (auto _ : state) {
        engine.renderRegion(region, out.data(), nullptr);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(DiscretizedFluxRegion)->Unit(benchmark::kMicrosecond);

// The flux model calls the engine makes for that region, without the scene.
void DiscretizedFluxBareModel(benchmark::State& state)
{
    SlabScene slab(channels, 0.3f, 2.0f, 1.5f);
    slab.addBacking(0.9f, 0.9f);
    slab.finish(true);
    KELMIRO::multiflux::DiscretizedFluxModel model(KELMIRO::multiflux::DiscretizedFluxModel::kBackingBehindInterface,
                                                   1.5, -1.0);
    const double thickness = slab.thickness;
    std::vector<double> out(channels);
    for (auto _ : state) {
        for (int k = 0; k < channels; ++k) {
            KELMIRO::multiflux::FluxLayerParameters p;
            p.backingAlbedo = static_cast<double>(0.9f);
            p.absorptionDepth = slab.material.sigmaA[k] * thickness;
            p.scatteringDepth = slab.material.sigmaS[k] * thickness;
            out[k] = model.computeReflectance(p, slab.material.ior);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(DiscretizedFluxBareModel)->Unit(benchmark::kMicrosecond);

CookTorranceBackingBrdf backingSurface(float diffuse)
{
    CookTorranceBackingBrdf surface;
    surface.diffuseColor = vk::Spectrum(std::vector<float>{400, 700}, std::vector<float>{diffuse, diffuse});
    surface.specularColor = vk::Spectrum(std::vector<float>{400, 700}, std::vector<float>{0.04f, 0.04f});
    surface.roughness = 0.2;
    surface.f0 = 0.04;
    return surface;
}

// Argument: the engine's thread count (0: all).
void PathTracedRegion(benchmark::State& state)
{
    const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0)) : omp_get_max_threads();
    SlabScene slab(channels, 0.05f, 2.0f, 1.5f);
    slab.material.phaseFunction = makePhaseFunction("HenyeyGreenstein", 0.5);
    slab.material.updateMaterial();
    MeasuredBRDFTwoColorBack backing(slab.config);
    backing.setSurfaceA(backingSurface(0.85f));
    backing.setSurfaceB(backingSurface(0.03f));
    SceneObject backingObject;
    initSceneObject(backingObject, &backing, &backing);
    slab.finish(true);
    slab.scene.addObject(&backingObject);

    HaltonSampleGenerator generator(true);
    RenderSettings settings;
    settings.numSamples = 200000;
    PathTracingEngine engine(slab.config, settings, threads, slab.scene, &generator);
    std::vector<float> out(channels);
    const RegionCorners region = centreRegion(4.0, 1.0);
    for (auto _ : state) {
        engine.renderRegion(region, out.data(), nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    if (!(out[0] > 0.0f) || !std::isfinite(out[0]))
        state.SkipWithError("no light reached the camera");
    state.counters["threads"] = threads;
    state.counters["paths/s"]
        = benchmark::Counter(static_cast<double>(settings.numSamples), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(PathTracedRegion)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
