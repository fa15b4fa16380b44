// The per-pixel BRDF fitting step of the SVBRDF fitter (the fitters of its
// BRDF-fit factory, one per thread slot, over a per-pixel provider) on a
// 128 x 128 synthetic GGX input with 48 point-light geometries, at 1, 2, 4
// and 8 threads, beside a hand-written OpenMP loop that gives every thread
// one fitter from the same factory and fits the same pixels from the same
// start values (and must give the same maps). Goals: the step at most 1.1
// times the loop's time at every thread count, and at least 6 times its
// one-thread rate at 8 threads on 8 otherwise idle cores. Counters: pixels per second per thread and the
// machine's core count.
#include "brdf/BrdfModelInfo.h"
#include "brdf/Svbrdf.h"
#include "fitting/svbrdffitting/BrdfFittingStep.h"
#include "fitting/svbrdffitting/SampleIndexProvider.h"
#include "fitting/svbrdffitting/SvbrdfFitter.h"
#include "fitting/testing/SyntheticSvbrdfInput.h"

#include <benchmark/benchmark.h>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace KELMIRO;
using namespace KELMIRO::fitting;
using namespace KELMIRO::fitting::svbrdffitting;
using Fitter = SvbrdfFitter<float, minimizer::NormL<2>>;
using Data = FittingStep<float>::FittingData;
using Texture = KELMIRO::utils::Texture<float>;

// 16,384 pixels. The scene divides by side - 1 = 127, so its gradients reach exactly 1 at the last
// column and row.
constexpr std::uint64_t side = 128;

// Holds the rendered input, the configured fitter and the start maps that both benchmarks use. The
// constructor works in a fixed order: render the input, set up the fitter, let it examine the
// input, then derive the start maps from it.
struct Scene
{
    Scene()
    {
        testing::SyntheticMaps maps;
        maps.width = side;
        maps.height = side;
        for (std::uint64_t y = 0; y < side; ++y)
            for (std::uint64_t x = 0; x < side; ++x) {
                const float u = static_cast<float>(x) / (side - 1);
                const float v = static_cast<float>(y) / (side - 1);
                // One material per pixel, stored row by row at index y * 128 + x. The first list
                // runs from {0.15, 0.20, 0.25} at the first pixel to {0.45, 0.40, 0.25} at the
                // last.
                maps.materials.push_back(testing::syntheticMaterial({0.15f + 0.3f * u, 0.2f + 0.2f * v, 0.25f},
                                                                    {0.5f + 0.3f * v, 0.6f, 0.7f - 0.2f * u},
                                                                    {0.15f + 0.1f * (u + v)}, {0.04f}));
                maps.materialOf.push_back(static_cast<int>(maps.materials.size() - 1));
                // Leans the normal along x by -0.15 at the left edge to 0.15 at the right.
                // Division by the length keeps it a unit vector: the left edge gets about (-0.148,
                // 0, 0.989).
                const float tilt = 0.3f * (u - 0.5f);
                const float length = std::sqrt(1.0f + tilt * tilt);
                maps.normals.push_back({tilt / length, 0.0f, 1.0f / length});
            }
        input = testing::renderSyntheticInput(*model, maps, testing::hemisphereGeometries(48));

        Fitter::Config config;
        config.initialF0 = 0.04f;
        config.colorLlsAngle = 0.0f;
        config.fitMetric = 4;
        config.forceSeparateColorFit = true;
        config.colorModeB = true;
        fitter = std::make_unique<Fitter>(brdffitting::ColorConversionInfo(), config);
        fitter->separateColorFit = true;
        // Keeps the detection's console output out of the benchmark report. The old buffer must be
        // back in place before the constructor ends, since the replacement is a local object that
        // is destroyed there.
        std::ostringstream silent;
        auto* old = std::cout.rdbuf(silent.rdbuf());
        fitter->detectFittingAssumption(*input);
        std::cout.rdbuf(old);
        output.modelInfo = fitModel;
        fitter->initOutputMaps(start, output, *input, model.get());
    }

    // The fit runs the normalised Fresnel variant, as the fitter's run does.
    brdf::BrdfModelInfo fitModel = brdf::BrdfModelInfo::fromModelId(47);
    // Must stay declared after fitModel: members are initialised in declaration order, and this
    // one is created from it.
    std::unique_ptr<brdf::LambertBasedBrdfModel<float>> model = fitModel.createModel();
    std::unique_ptr<testing::InMemoryInputData> input;
    std::unique_ptr<Fitter> fitter;
    brdf::svbrdf output;
    Data start;
};

// Built at the first call and shared by all runs at all thread counts. It lives until exit, which
// the factory relies on, because it keeps plain pointers to the fitter and the model.
Scene& scene()
{
    static Scene s;
    return s;
}

// A working copy of the start maps.
void copyStart(const Data& start, Data& data)
{
    start.copyTo(data, 0xffff, nullptr, 0.0f);
}

BrdfFittingStep<float>::FitterFactory brdfFactory(Scene& s)
{
    using namespace boost::placeholders;
    // The four placeholders are the objects a caller wants filled: fitter, samples, metric and
    // converter. Both the step and the hand-written loop get theirs through this call, so they fit
    // with equally configured parts.
    return boost::bind(&Fitter::initBrdfStep, s.fitter.get(), s.model.get(), _1, _2, _3, _4);
}

// The maps of the step's last run, which the loop must reproduce exactly
// for the comparison to be one of equal work.
Data& stepResult()
{
    // Has no maps until the step benchmark has run, which the loop detects by the missing lobe
    // map.
    static Data result;
    return result;
}

// Demands exact equality, without a tolerance, in four maps; the error map is not compared. Sizes
// are checked first so that the comparison cannot read past the shorter map. All four maps must
// exist on both sides, and a NaN counts as a difference even when both have it.
bool sameMaps(const Data& a, const Data& b)
{
    for (auto member : {&Data::normal, &Data::diffuse, &Data::specular, &Data::lobe}) {
        const Texture& x = *(a.*member);
        const Texture& y = *(b.*member);
        if (x.elementCount() != y.elementCount() || !std::equal(x.data(), x.data() + x.elementCount(), y.data()))
            return false;
    }
    return true;
}

// Call after the timed loop, when the iteration count is final. The rate counter divides by the
// elapsed time: 10 iterations in 2 s on 4 threads give 163,840 / 4 / 2 = 20,480 pixels per second
// per thread.
void report(benchmark::State& state, int threads)
{
    const double pixels = static_cast<double>(side * side) * static_cast<double>(state.iterations());
    state.counters["pixels/s/thread"] = benchmark::Counter(pixels / threads, benchmark::Counter::kIsRate);
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}

void BM_PerPixelFittingStep(benchmark::State& state)
{
    Scene& s = scene();
    const int threads = static_cast<int>(state.range(0));
    omp_set_num_threads(threads);
    BrdfFittingStep<float> step(static_cast<std::uint64_t>(threads), "", L"BRDF fitting");
    auto factory = brdfFactory(s);
    // The step needs its fitters and its sample provider before exec. Both are set up once here,
    // outside the timing.
    step.createFitters(factory);
    SamplingOptions options;
    step.setSampleIndexProvider(boost::make_shared<PerPixelSampleIndexProvider<float>>(side, side, true), options);
    Data data;
    for (auto _ : state) {
        state.PauseTiming();
        // Every iteration must begin from the same start values, as the previous one has left
        // fitted results in these maps. The copy is kept out of the measured time.
        copyStart(s.start, data);
        state.ResumeTiming();
        step.exec(*s.input, data, nullptr);
        benchmark::DoNotOptimize(data.lobe->data());
    }
    // Each thread count overwrites the result of the one before, so the loop is compared with the
    // last step run. That works only if the maps do not depend on the thread count.
    data.copyTo(stepResult(), 0xffff, nullptr, 0.0f);
    report(state, threads);
}

// Per thread: its fitter, samples, metric and converter, and the per-pixel
// values the fitter works on.
struct Worker
{
    std::shared_ptr<brdffitting::BrdfFitter<float>> fitter;
    std::shared_ptr<brdffitting::BrdfInputSamples> samples;
    std::shared_ptr<brdffitting::metrics::FitMetric<float>> metric;
    boost::shared_ptr<ColorConverter<float>> converter;
    // Refilled for each pixel. It belongs to the worker because threads sharing one list would
    // overwrite each other's samples.
    std::vector<SampleIndex> indices;
};

void BM_HandWrittenOpenMPLoop(benchmark::State& state)
{
    Scene& s = scene();
    const int threads = static_cast<int>(state.range(0));
    omp_set_num_threads(threads);
    std::vector<Worker> workers(static_cast<std::size_t>(threads));
    auto factory = brdfFactory(s);
    for (Worker& w : workers) {
        factory(w.fitter, w.samples, w.metric, w.converter);
        // The loop has no code to supply such parameters, so with a fitter that needs them the two
        // sides would no longer do equal work.
        if (w.fitter->needsInputParameters()) {
            state.SkipWithError("the fitter needs input parameters, which this loop does not set");
            return;
        }
    }
    const Data& start = s.start;
    const std::uint64_t channels = start.diffuse->channels();
    const std::uint64_t lobeCount = start.lobe->channels();
    // The Fresnel map is optional. Without it the count is zero, the buffer stays empty and the
    // fit receives a null pointer.
    const std::uint64_t fresnelCount = start.fresnel ? start.fresnel->channels() : 0;
    Data data;
    for (auto _ : state) {
        state.PauseTiming();
        copyStart(start, data);
        state.ResumeTiming();
        const auto n = static_cast<std::int64_t>(side * side);
#pragma omp parallel num_threads(threads)
        {
            // Thread numbers run from zero to below the requested count, so each thread finds its
            // own worker and shares no fitter state.
            Worker& w = workers[static_cast<std::size_t>(omp_get_thread_num())];
            // Private to each thread and allocated once per parallel region, not once per pixel.
            std::vector<float> diffuse(channels), specular(channels), lobe(lobeCount), fresnel(fresnelCount);
#pragma omp for schedule(dynamic, 16)
            // Pixels are handed out in 1,024 chunks of 16, so a thread that got quick fits takes
            // more. The order does not matter, since each pixel reads the unchanged start maps and
            // writes only its own texels.
            for (std::int64_t i = 0; i < n; ++i) {
                // Row by row: i = 300 is x = 44, y = 2.
                const auto x = static_cast<std::uint64_t>(i) % side;
                const auto y = static_cast<std::uint64_t>(i) / side;
                s.input->collectPixelSampleIndices(x, y, w.indices, false, Unspecific, Any);
                // The order matters: the samples are loaded from the indices just collected, the
                // metric is initialised from those samples, and the fit then uses both.
                w.samples->setSamples(*s.input, w.indices, false);
                w.metric->init(*w.samples);
                // The fit works in these buffers, so they are loaded afresh for each pixel.
                // Otherwise a pixel would start from the result of whichever one its thread fitted
                // before.
                std::copy_n(&(*start.diffuse)(x, y, 0, 0), channels, diffuse.data());
                std::copy_n(&(*start.specular)(x, y, 0, 0), channels, specular.data());
                std::copy_n(&(*start.lobe)(x, y, 0, 0), lobeCount, lobe.data());
                if (fresnelCount > 0)
                    std::copy_n(&(*start.fresnel)(x, y, 0, 0), fresnelCount, fresnel.data());
                // Starts upright for every pixel, not at the tilted normal the input was rendered
                // with.
                float normal[3] = {0.0f, 0.0f, 1.0f};
                float stats = (*start.stats)(x, y, 0, 0);
                float ccNormal[3] = {0.0f, 0.0f, 0.0f};
                float ccIor = 0.0f;
                float rotation = 0.0f;
                // Taken from the start colours, so it has to happen before the fit changes them.
                float diffuseLuminance = w.converter->toIntensity(diffuse);
                float specularLuminance = w.converter->toIntensity(specular);
                float sheenLuminance = 0.0f;
                const float error = w.fitter->fit(*w.samples, diffuseLuminance, specularLuminance, -1.0f, 1.0f, normal,
                                                  rotation, diffuse.data(), specular.data(), lobe.data(),
                                                  fresnelCount > 0 ? fresnel.data() : nullptr, nullptr, &stats,
                                                  ccNormal, ccIor, L"", sheenLuminance, nullptr, nullptr);
                // The fitted colours are converted in place before they are stored. The exact
                // comparison with the step's maps depends on this conversion.
                w.converter->toOutput(diffuse);
                w.converter->toOutput(specular);
                std::copy_n(normal, 3, &(*data.normal)(x, y, 0, 0));
                std::copy_n(diffuse.data(), channels, &(*data.diffuse)(x, y, 0, 0));
                std::copy_n(specular.data(), channels, &(*data.specular)(x, y, 0, 0));
                std::copy_n(lobe.data(), lobeCount, &(*data.lobe)(x, y, 0, 0));
                (*data.error)(x, y, 0, 0) = error;
            }
        }
        benchmark::DoNotOptimize(data.lobe->data());
    }
    // Checks the maps of the last iteration. If the step benchmark was filtered out there is
    // nothing to compare with, and the time is reported without the check.
    if (stepResult().lobe && !sameMaps(stepResult(), data)) {
        state.SkipWithError("the loop's maps differ from the step's");
        return;
    }
    report(state, threads);
}

} // namespace

// Registered before the loop, so that in the usual order its maps exist when the loop compares
// against them. Both report wall time, as the fits run on several threads.
BENCHMARK(BM_PerPixelFittingStep)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HandWrittenOpenMPLoop)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
