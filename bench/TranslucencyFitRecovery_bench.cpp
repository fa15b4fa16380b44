// The translucency refinement (the parameter optimizer as a settings file
// with 10 or 100 per-channel iterations configures it, refining with the
// discretized-flux engine) on slabs measured by that engine with 2 % noise,
// beside a direct least-squares fit of the same model to the same curves:
// Eigen's LevenbergMarquardt with forward differences on the plain curve
// residuals (measured minus simulated, no metric), over σa and σs of both
// channels from the same start values. Both sides time the whole fit and
// report the RMS of the plain residuals of their result as the counter "rms"
// (goal: the optimizer's rms at most 1.1 times, its time at most 2 times the
// direct fit's).

#include "translucency/ParameterOptimizer.h"
#include "translucency/testing/SlabRecovery.h"

#include <benchmark/benchmark.h>
#include <unsupported/Eigen/NonLinearOptimization>
#include <unsupported/Eigen/NumericalDiff>

#include <vector>

namespace {

using namespace KELMIRO::translucency;
using namespace KELMIRO::translucency::testing;

const SlabCase benchSlabs[] = {
    {"thin, high albedo", 0.5, 0.05f, 2.0f},
    {"thick, low albedo", 3.0, 0.3f, 0.15f},
};

struct Problem
{
    SpectralConfig config = spectralChannels(2);
    ParameterOptimizer::DataSetList sets;
    std::vector<float> startA, startS;
    const char* name;

    explicit Problem(const SlabCase& c)
        : sets(slabDataSets(c.thickness))
        , startA(sigmaAOf(c))
        , startS(sigmaSOf(c))
        , name(c.name)
    {
        measure(sets, config, slabMaterial(config, sigmaAOf(c), sigmaSOf(c)), 0.02, 11);
        for (auto& v : startA)
            v *= 1.25f;
        for (auto& v : startS)
            v *= 0.8f;
    }
};


void translucencyRefinement(benchmark::State& state)
{
    Problem problem(benchSlabs[state.range(0)]);
    TranslucentMaterial material;
    for (auto _ : state) {
        material = slabMaterial(problem.config, problem.startA, problem.startS);
        auto optimizer = configuredOptimizer(static_cast<int>(state.range(1)));
        optimizer->setDataSets(problem.sets, problem.config);
        optimizer->optimize(material, nullptr);
        benchmark::DoNotOptimize(material);
    }
    state.counters["rms"] = curveRms(problem.sets, problem.config, material);
    state.SetLabel(problem.name);
}

struct CurveResiduals
{
    using Scalar = double;
    enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
    using InputType = Eigen::VectorXd;
    using ValueType = Eigen::VectorXd;
    using JacobianType = Eigen::MatrixXd;

    const Problem* problem;
    std::vector<double> measured;

    explicit CurveResiduals(const Problem& p)
        : problem(&p)
    {
        for (const auto& set : p.sets)
            for (const Curve& curve : set->measuredCurves)
                for (std::size_t i = 0; i < curve.valueCount(); ++i)
                    measured.push_back(curve.values.get()[i]);
    }

    int inputs() const { return 4; }
    int values() const { return static_cast<int>(measured.size()); }

    // x: σa₀, σs₀, σa₁, σs₁
    TranslucentMaterial material(const Eigen::VectorXd& x) const
    {
        return slabMaterial(problem->config, {float(x(0)), float(x(2))}, {float(x(1)), float(x(3))});
    }

    int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& r) const
    {
        const auto model = curveValues(problem->sets, problem->config, material(x));
        for (std::size_t i = 0; i < measured.size(); ++i)
            r(static_cast<Eigen::Index>(i)) = measured[i] - model[i];
        return 0;
    }
};

void directLeastSquares(benchmark::State& state)
{
    Problem problem(benchSlabs[state.range(0)]);
    TranslucentMaterial material;
    for (auto _ : state) {
        CurveResiduals functor(problem);
        Eigen::VectorXd x(4);
        x << problem.startA[0], problem.startS[0], problem.startA[1], problem.startS[1];
        // Steps of about 1e-4 relative: the engine computes in single
        // precision.
        Eigen::NumericalDiff<CurveResiduals> numeric(functor, 1e-8);
        Eigen::LevenbergMarquardt<Eigen::NumericalDiff<CurveResiduals>> solver(numeric);
        solver.minimize(x);
        material = functor.material(x);
        benchmark::DoNotOptimize(material);
    }
    state.counters["rms"] = curveRms(problem.sets, problem.config, material);
    state.SetLabel(problem.name);
}

// Second argument: "refine.per-chan-iters", the settings file's default 10
// beside the 100 the recovery tests use.
BENCHMARK(translucencyRefinement)
    ->ArgsProduct({{0, 1}, {10, 100}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(directLeastSquares)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
