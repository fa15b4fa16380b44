// The VudUrira2 BRDF fit (the encoder's first stage) on paints sampled at
// the DVT44's spot geometries with 2 % noise, beside a direct least-squares
// fit of the same model to the same samples: Eigen's LevenbergMarquardt
// with forward differences on the plain residuals (sample value minus
// model, no penalty), from the same random starts (drawStart with the same
// generator), over the same thread count, keeping the best run. Both sides
// time the whole fit and report the RMS of the plain sample residuals of
// their result as the counter "rms" (goal: the fit's rms at most 1.1 times,
// its time at most 2 times the direct fit's).

#include "fitting/carpaint/CarPaintBRDFFitter.h"
#include "fitting/carpaint/testing/PaintRecovery.h"
#include "utils/AsyncParallelFor.h"
#include "utils/ThreadingHint.h"

#include <benchmark/benchmark.h>
#include <unsupported/Eigen/NonLinearOptimization>
#include <unsupported/Eigen/NumericalDiff>

#include <limits>
#include <random>
#include <vector>

namespace {

using namespace KELMIRO::fitting::carpaint;
using KELMIRO::cpa2::CarPaintBRDFParameters;

constexpr std::size_t runCount = 200;

const testing::PaintCase benchPaints[] = {
    {"metallic, coated, narrow lobe", 0, 1.5f, 0.03f, {{0.60f, 0.08f, 0.5f}}, 0.5f},
    {"metallic, two lobes", 0, 1.5f, 0.05f, {{0.50f, 0.06f, 0.5f}, {0.35f, 0.25f, 0.5f}}, 0.5f},
    {"metallic, GGX two lobes", 1, 1.5f, 0.04f, {{0.40f, 0.08f, 0.5f}, {0.30f, 0.30f, 0.5f}}, 0.5f},
};

struct Problem
{
    testing::PaintCase paint;
    std::vector<v2::CarPaintBRDFFitSample> samples; // outside the coat
    v2::CarPaintBRDFFitter fitter;

    explicit Problem(const testing::PaintCase& c)
        : paint(c)
        , fitter(c.model)
    {
        const vk::measurement::DVT44DeviceDescription device;
        samples = testing::paintSamples(testing::paintOf(c), c.ior, testing::deviceGeometries(device), 0.02, 7);
        fitter.fixedF0 = c.fixedF0;
        fitter.setMaxLobes(static_cast<int>(c.lobes.size()));
        fitter.setResidualType(1);
        fitter.setSamples(c.ior, false, samples.data(), samples.size());
    }
};

void carPaintFitWithNorm(benchmark::State& state, int norm)
{
    Problem problem(benchPaints[state.range(0)]);
    CarPaintBRDFParameters result;
    for (auto _ : state) {
        std::mt19937 generator(1);
        problem.fitter.fit(runCount, generator, result, norm, nullptr);
        benchmark::DoNotOptimize(result);
    }
    state.counters["rms"] = testing::residualRms(result, problem.paint.ior, problem.samples);
    state.counters["meanAbsolute"] = testing::residualMeanAbsolute(result, problem.paint.ior, problem.samples);
    state.SetLabel(problem.paint.name);
}

void carPaintFit(benchmark::State& state)
{
    carPaintFitWithNorm(state, 2);
}

// Norm 1 minimises the mean absolute residual, not the RMS.
void carPaintFitNormOne(benchmark::State& state)
{
    carPaintFitWithNorm(state, 1);
}

// diffuse, then per lobe roughness and weight in the normalized form (F0
// given), against the in-coat samples the fitter holds.
struct PlainResiduals
{
    using Scalar = double;
    enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
    using InputType = Eigen::VectorXd;
    using ValueType = Eigen::VectorXd;
    using JacobianType = Eigen::MatrixXd;

    PlainResiduals(const v2::CarPaintBRDFFitter& fitter, int model, int lobes, float f0)
        : samples(&fitter.fitSamples())
        , f0(f0)
    {
        brdf.model = model;
        brdf.fresnelVariant = ymf::FresnelVariant(ymf::FresnelVariant::Schlick1994Normalized);
        brdf.numLobes = lobes;
    }

    CarPaintBRDFParameters unpack(const Eigen::VectorXd& p) const
    {
        CarPaintBRDFParameters r = brdf;
        r.diffuse = static_cast<float>(p(0));
        for (int i = 0; i < r.numLobes; ++i) {
            r.lobes[i].roughness = static_cast<float>(p(1 + 2 * i));
            r.lobes[i].coefficient = static_cast<float>(p(2 + 2 * i));
            r.lobes[i].f0 = f0;
        }
        return r;
    }

    int inputs() const { return 1 + 2 * brdf.numLobes; }
    int values() const { return static_cast<int>(samples->size()); }

    int operator()(const Eigen::VectorXd& p, Eigen::VectorXd& r) const
    {
        const CarPaintBRDFParameters b = unpack(p);
        for (std::size_t i = 0; i < samples->size(); ++i) {
            const auto& s = (*samples)[i];
            const KELMIRO::cpa2::Vector3 view(s.view[0], s.view[1], s.view[2]);
            const KELMIRO::cpa2::Vector3 light(s.light[0], s.light[1], s.light[2]);
            r(static_cast<Eigen::Index>(i)) = s.value - KELMIRO::cpa2::CarPaintBRDF::evaluateLobes(b, view, light);
        }
        return 0;
    }

    const std::vector<v2::CarPaintBRDFFitSample>* samples;
    CarPaintBRDFParameters brdf;
    float f0;
};

void directLeastSquares(benchmark::State& state)
{
    Problem problem(benchPaints[state.range(0)]);
    const int lobes = static_cast<int>(problem.paint.lobes.size());
    const KELMIRO::utils::ThreadingHint hint;
    CarPaintBRDFParameters result;
    for (auto _ : state) {
        std::mt19937 generator(1);
        std::vector<CarPaintBRDFParameters> starts(runCount);
        for (auto& start : starts) {
            start.model = problem.paint.model;
            problem.fitter.drawStart(lobes, generator, start);
        }
        std::vector<double> errors(runCount, std::numeric_limits<double>::infinity());
        std::vector<CarPaintBRDFParameters> fitted(runCount);
        KELMIRO::utils::asyncParallelFor(
            hint.threadCount(), runCount, 1, hint.priority(),
            [&](std::size_t k, int) {
                PlainResiduals functor(problem.fitter, problem.paint.model, lobes, problem.paint.fixedF0);
                Eigen::VectorXd x(1 + 2 * lobes);
                x(0) = starts[k].diffuse;
                for (int i = 0; i < lobes; ++i) {
                    x(1 + 2 * i) = starts[k].lobes[i].roughness;
                    // drawStart gives the Schlick1994 form: weight times F0.
                    x(2 + 2 * i) = starts[k].lobes[i].coefficient * starts[k].lobes[i].f0;
                }
                // Steps of about 1e-5 relative, as the model is evaluated in
                // single precision.
                Eigen::NumericalDiff<PlainResiduals> numeric(functor, 1e-10);
                Eigen::LevenbergMarquardt<Eigen::NumericalDiff<PlainResiduals>> solver(numeric);
                solver.minimize(x);
                Eigen::VectorXd r(functor.values());
                functor(x, r);
                if (r.allFinite()) {
                    errors[k] = r.norm();
                    fitted[k] = functor.unpack(x);
                }
            },
            "Direct fit");
        const auto best = std::min_element(errors.begin(), errors.end()) - errors.begin();
        result = fitted[static_cast<std::size_t>(best)];
        // Back to the Schlick1994 form the project's fit returns.
        result.fresnelVariant = ymf::FresnelVariant(ymf::FresnelVariant::Schlick1994);
        for (int i = 0; i < lobes; ++i)
            result.lobes[i].coefficient /= result.lobes[i].f0;
        benchmark::DoNotOptimize(result);
    }
    state.counters["rms"] = testing::residualRms(result, problem.paint.ior, problem.samples);
    state.SetLabel(problem.paint.name);
}

BENCHMARK(carPaintFit)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(carPaintFitNormOne)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(directLeastSquares)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
