// The per-pixel SVBRDF fit (the whole fitSvbrdf call, one thread) on a
// 64 x 64 synthetic GGX input with 64 point-light geometries, clean and
// with 2 % multiplicative noise, beside a direct least-squares fit of the
// same model to the same samples: per pixel Eigen's LevenbergMarquardt with
// forward differences over normal, diffuse and specular colour, lobe and F0,
// from the start values the fitter's maps start at. Both are compared on
// the RMS of the plain sample residuals (fitted model minus sample, every
// geometry and channel, no metric, prior or penalty) and on the 99 %
// quantiles of the recovery errors. Goals: RMS at most 1.1 times the direct
// fit's, time at most 2 times. The direct fit is also run from the truth:
// on noisy samples it lands at the least-squares minimum nearest the truth,
// so its errors are the spread the noise allows. The per-pixel fit runs with
// the default two refinement rounds and with eight. "seconds" is the wall
// time of the one fit call; on a loaded machine the CPU time column is the
// steadier figure.
//
// Then the clustered pipeline, as the imaging entry runs it, on sixteen
// flat materials in 16 x 16 blocks, beside the same direct fits per pixel;
// with the entry's two specular-normal rounds, with four and with up to
// twelve (the rounds alternate the per-cluster lobe and F0 fit with the
// per-pixel normals and stop once the error no longer changes; the
// recovery rule holds after the first two).
#include "brdf/BrdfModelInfo.h"
#include "brdf/Svbrdf.h"
#include "fitting/svbrdffitting/ClusterSvbrdfFitter.h"
#include "fitting/svbrdffitting/SvbrdfFitter.h"
#include "fitting/testing/SyntheticSvbrdfInput.h"
#include "utils/Progress.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <unsupported/Eigen/NonLinearOptimization>
#include <unsupported/Eigen/NumericalDiff>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

namespace {

using namespace KELMIRO;
using namespace KELMIRO::fitting;
using Fitter = svbrdffitting::SvbrdfFitter<float, minimizer::NormL<2>>;
using ClusterFitter = svbrdffitting::ClusterSvbrdfFitter<float, minimizer::NormL<2>>;
using Texture = KELMIRO::utils::Texture<float>;
using Geometries = std::vector<std::pair<std::array<float, 3>, std::array<float, 3>>>;

constexpr std::uint64_t side = 64;
constexpr float pi = 3.14159265f;
constexpr float startF0 = 0.04f;

struct Scene
{
    Scene(testing::SyntheticMaps m, float noise)
        : maps(std::move(m)), geometries(testing::hemisphereGeometries(64)),
          input(testing::renderSyntheticInput(*model, maps, geometries, noise, 7))
    {
        // The samples as rendered, pixel by pixel: geometries, then channels.
        for (std::uint64_t y = 0; y < side; ++y)
            for (std::uint64_t x = 0; x < side; ++x)
                for (std::uint64_t s = 0; s < geometries.size(); ++s) {
                    std::vector<float> v;
                    input->getRadiance({x, y, s, 0, svbrdffitting::Trichromatic, svbrdffitting::Point}, v);
                    samples.insert(samples.end(), v.begin(), v.end());
                }
    }

    std::unique_ptr<brdf::LambertBasedBrdfModel<float>> model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    testing::SyntheticMaps maps;
    Geometries geometries;
    std::unique_ptr<testing::InMemoryInputData> input;
    std::vector<float> samples;
};

Scene& scene(bool noisy)
{
    static Scene clean(testing::smoothSyntheticMaps(side, side), 0.0f);
    static Scene withNoise(testing::smoothSyntheticMaps(side, side), 0.02f);
    return noisy ? withNoise : clean;
}

Scene& blockScene(bool noisy)
{
    static Scene clean(testing::sixteenFlatBlocks(side), 0.0f);
    static Scene withNoise(testing::sixteenFlatBlocks(side), 0.02f);
    return noisy ? withNoise : clean;
}

// One pixel's parameters in the model's own terms.
struct Pixel
{
    std::array<float, 3> normal{0.0f, 0.0f, 1.0f};
    std::array<float, 3> diffuse{}, specular{};
    float lobe = 0.0f, f0 = startF0;
};

void predict(const brdf::LambertBasedBrdfModel<float>& model, const Pixel& p, const Geometries& geometries,
             float* out)
{
    for (std::size_t s = 0; s < geometries.size(); ++s)
        model.evaluateSampleBatch(out + 3 * s, 3, p.normal.data(), 0.0f, p.diffuse.data(), p.specular.data(), &p.lobe,
                                  &p.f0, geometries[s].second.data(), geometries[s].first.data(), 1.0f, nullptr,
                                  nullptr);
}

struct Outcome
{
    std::vector<Pixel> pixels;
    double seconds = 0.0;
};

// RMS of the plain residuals and the recovery quantiles as counters.
void report(benchmark::State& state, const Scene& s, const Outcome& o)
{
    const std::size_t perPixel = 3 * s.geometries.size();
    std::vector<float> values(perPixel);
    double sum = 0.0;
    std::vector<float> normal, diffuse, specular, lobe;
    int onBound = 0;
    for (std::size_t i = 0; i < o.pixels.size(); ++i) {
        const Pixel& p = o.pixels[i];
        predict(*s.model, p, s.geometries, values.data());
        for (std::size_t k = 0; k < perPixel; ++k) {
            const double r = static_cast<double>(values[k]) - static_cast<double>(s.samples[i * perPixel + k]);
            sum += r * r;
        }
        const testing::SyntheticBrdf& t = s.maps.materialAt(i % side, i / side);
        const auto n = s.maps.normalAt(i % side, i / side);
        const float length = std::hypot(p.normal[0], p.normal[1], p.normal[2]);
        const float dot = (p.normal[0] * n[0] + p.normal[1] * n[1] + p.normal[2] * n[2]) / length;
        normal.push_back(std::acos(std::clamp(dot, -1.0f, 1.0f)) * 180.0f / pi);
        float d = 0.0f, sp = 0.0f;
        for (int c = 0; c < 3; ++c) {
            d = std::max(d, std::fabs(p.diffuse[c] - t.diffuse[c]) / t.diffuse[c]);
            sp = std::max(sp, std::fabs(p.specular[c] * p.f0 - t.specular[c] * t.fresnel[0]) /
                                  (t.specular[c] * t.fresnel[0]));
        }
        diffuse.push_back(d);
        specular.push_back(sp);
        lobe.push_back(std::fabs(p.lobe - t.lobe[0]) / t.lobe[0]);
        onBound += p.f0 < 0.0151f || p.f0 > 0.999f ? 1 : 0;
    }
    const auto q99 = [](std::vector<float> v) {
        std::sort(v.begin(), v.end());
        return static_cast<double>(v[static_cast<std::size_t>(0.99 * static_cast<double>(v.size() - 1))]);
    };
    state.counters["rms"] = std::sqrt(sum / static_cast<double>(s.samples.size()));
    state.counters["normal99_deg"] = q99(normal);
    state.counters["diffuse99"] = q99(diffuse);
    state.counters["specular99"] = q99(specular);
    state.counters["lobe99"] = q99(lobe);
    state.counters["f0_on_bound"] = onBound;
    state.counters["seconds"] = o.seconds;
}

Outcome fitSvbrdf(const Scene& s, int rounds, bool clustered)
{
    brdf::svbrdf output;
    output.modelInfo = brdf::BrdfModelInfo::fromModelId(45);
    output.physicalSize = {10.0, 10.0};
    Fitter::Config config = Fitter::perPixelEntryConfig(false);
    config.threadCount = 1;
    config.normalFitRounds = rounds;
    std::unique_ptr<Fitter> fitter;
    if (clustered) {
        // As the imaging entry runs it.
        ClusterFitter::ClusterConfig clusterConfig;
        clusterConfig.refineSpecular = false;
        clusterConfig.keepColorFitSnapshots = false;
        fitter = std::make_unique<ClusterFitter>(brdffitting::ColorConversionInfo(), config, clusterConfig);
    } else {
        fitter = std::make_unique<Fitter>(brdffitting::ColorConversionInfo(), config);
    }
    std::ostringstream silent;
    auto* old = std::cout.rdbuf(silent.rdbuf());
    fitter->fitSvbrdf(*s.input, output, KELMIRO::utils::Progress());
    std::cout.rdbuf(old);
    const Texture& normal = output.textures.at("normal")->at(0);
    const Texture& diffuse = output.textures.at("diffuse")->at(0);
    const Texture& specular = output.textures.at("specular")->at(0);
    const Texture& lobe = output.textures.at("lobe")->at(0);
    const Texture& fresnel = output.textures.at("fresnel")->at(0);
    Outcome o;
    for (std::uint64_t y = 0; y < side; ++y)
        for (std::uint64_t x = 0; x < side; ++x) {
            Pixel p;
            for (int c = 0; c < 3; ++c) {
                p.normal[c] = normal(x, y, 0, c);
                p.diffuse[c] = diffuse(x, y, 0, c);
                p.specular[c] = specular(x, y, 0, c);
            }
            p.lobe = lobe(x, y, 0, 0);
            p.f0 = fresnel(x, y, 0, 0);
            o.pixels.push_back(p);
        }
    return o;
}

// Parameters: normal x and y (z from the unit length), diffuse colour,
// specular reflectance at normal incidence (specular colour times F0: the
// product the samples determine), lobe and F0, all by magnitude, so that a
// step through zero stays a valid model.
struct PixelFunctor
{
    using Scalar = float;
    enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
    using InputType = Eigen::VectorXf;
    using ValueType = Eigen::VectorXf;
    using JacobianType = Eigen::MatrixXf;

    const Scene* s;
    const float* samples;
    mutable std::vector<float> scratch;

    int inputs() const { return 10; }
    int values_() const { return static_cast<int>(3 * s->geometries.size()); }
    int values() const { return values_(); }
    static Pixel decode(const Eigen::VectorXf& x)
    {
        Pixel p;
        const float z2 = 1.0f - x[0] * x[0] - x[1] * x[1];
        p.normal = {x[0], x[1], std::sqrt(std::max(z2, 0.0f))};
        p.lobe = std::fabs(x[8]);
        p.f0 = std::max(std::fabs(x[9]), 1e-6f);
        for (int c = 0; c < 3; ++c) {
            p.diffuse[c] = std::fabs(x[2 + c]);
            p.specular[c] = std::fabs(x[5 + c]) / p.f0;
        }
        return p;
    }
    int operator()(const Eigen::VectorXf& x, Eigen::VectorXf& r) const
    {
        scratch.resize(static_cast<std::size_t>(values_()));
        predict(*s->model, decode(x), s->geometries, scratch.data());
        for (int k = 0; k < values_(); ++k)
            r[k] = scratch[static_cast<std::size_t>(k)] - samples[k];
        return 0;
    }
};

Outcome fitDirect(const Scene& s, bool fromTruth)
{
    Outcome o;
    const std::size_t perPixel = 3 * s.geometries.size();
    // The fitter's maps start at normal +z, diffuse 0, specular 0.01 (in
    // the normalised Fresnel variant, the reflectance at normal incidence),
    // the default lobe and the initial F0.
    float defaultLobe = 0.0f;
    s.model->initDefaultLobeParameters(&defaultLobe);
    for (std::size_t i = 0; i < side * side; ++i) {
        Eigen::VectorXf x(10);
        x << 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.01f, 0.01f, 0.01f, defaultLobe, startF0;
        if (fromTruth) {
            const testing::SyntheticBrdf& t = s.maps.materialAt(i % side, i / side);
            x[0] = s.maps.normalAt(i % side, i / side)[0];
            x[1] = s.maps.normalAt(i % side, i / side)[1];
            for (int c = 0; c < 3; ++c) {
                x[2 + c] = t.diffuse[c];
                x[5 + c] = t.specular[c] * t.fresnel[0];
            }
            x[8] = t.lobe[0];
            x[9] = t.fresnel[0];
        }
        Eigen::NumericalDiff<PixelFunctor> functor(PixelFunctor{&s, s.samples.data() + i * perPixel, {}});
        Eigen::LevenbergMarquardt<Eigen::NumericalDiff<PixelFunctor>, float> solver(functor);
        solver.parameters.maxfev = 200 * 11;
        solver.parameters.ftol = 1e-6f;
        solver.parameters.xtol = 1e-6f;
        solver.minimize(x);
        o.pixels.push_back(PixelFunctor::decode(x));
    }
    return o;
}

template <class Fit>
void run(benchmark::State& state, const Scene& s, Fit fit)
{
    omp_set_num_threads(1);
    Outcome o;
    for (auto _ : state) {
        const double start = omp_get_wtime();
        o = fit(s);
        o.seconds = omp_get_wtime() - start;
        benchmark::DoNotOptimize(o.pixels.data());
    }
    report(state, s, o);
}

void BM_PerPixelSvbrdfFit(benchmark::State& state)
{
    const Scene& s = scene(state.range(0) != 0);
    const int rounds = static_cast<int>(state.range(1));
    run(state, s, [rounds](const Scene& sc) { return fitSvbrdf(sc, rounds, false); });
}

void BM_ClusteredSvbrdfFit(benchmark::State& state)
{
    const int rounds = static_cast<int>(state.range(1));
    run(state, blockScene(state.range(0) != 0), [rounds](const Scene& sc) { return fitSvbrdf(sc, rounds, true); });
}

void BM_ClusteredDirectLeastSquares(benchmark::State& state)
{
    run(state, blockScene(state.range(0) != 0), [](const Scene& sc) { return fitDirect(sc, false); });
}

void BM_ClusteredDirectLeastSquaresFromTruth(benchmark::State& state)
{
    run(state, blockScene(state.range(0) != 0), [](const Scene& sc) { return fitDirect(sc, true); });
}

void BM_DirectLeastSquares(benchmark::State& state)
{
    run(state, scene(state.range(0) != 0), [](const Scene& sc) { return fitDirect(sc, false); });
}

// The same fit started at the truth: where the least-squares minimum of
// the noisy samples lies, so its errors are the spread the noise allows.
void BM_DirectLeastSquaresFromTruth(benchmark::State& state)
{
    run(state, scene(state.range(0) != 0), [](const Scene& sc) { return fitDirect(sc, true); });
}

} // namespace

BENCHMARK(BM_PerPixelSvbrdfFit)
    ->ArgNames({"noisy", "rounds"})
    ->Args({0, 2})
    ->Args({0, 8})
    ->Args({1, 2})
    ->Args({1, 8})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_DirectLeastSquares)->ArgName("noisy")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_DirectLeastSquaresFromTruth)
    ->ArgName("noisy")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(BM_ClusteredSvbrdfFit)
    ->ArgNames({"noisy", "rounds"})
    ->Args({0, 2})
    ->Args({0, 4})
    ->Args({0, 12})
    ->Args({1, 2})
    ->Args({1, 4})
    ->Args({1, 12})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_ClusteredDirectLeastSquares)
    ->ArgName("noisy")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_ClusteredDirectLeastSquaresFromTruth)
    ->ArgName("noisy")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK_MAIN();
