// The base BRDF fitter on one texel (model 45, 64 point-light records, no
// refinement loop: one Levenberg-Marquardt lobe fit) beside a direct run of
// Eigen's LevenbergMarquardt with forward differences on the same cost
// function's residuals, from the same start with the same tolerances. The
// set-up checks that both sides evaluate the residuals equally often; the
// goal is at most 1.15 times Eigen's time.
//
// Then the two per-texel fitters of the SVBRDF pipelines (initial normal
// fitter, then the base fitter with its normal/lobe refinement loop) over
// 4096 synthetic texels, one pair of fitters per OpenMP thread, at 1, 2 and
// 8 threads. The goal is at least 6 times the one-thread rate at 8 threads
// on 8 otherwise idle cores.
#include "brdf/BrdfModelInfo.h"
#include "fitting/brdffitting/BaseBrdfFitter.h"
#include "fitting/brdffitting/InitialNormalFitter.h"
#include "fitting/brdffitting/SpecularLobeFitting.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "fitting/testing/FittingTesting.h"

#include <benchmark/benchmark.h>

#include <unsupported/Eigen/NonLinearOptimization>
#include <unsupported/Eigen/NumericalDiff>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace KELMIRO;
using namespace KELMIRO::fitting;
using Norm = minimizer::NormL<2>;

constexpr int texelCount = 4096;
constexpr int recordsPerTexel = 64;

struct Texels
{
    Texels()
    {
        const auto geometries = testing::hemisphereGeometries(recordsPerTexel);
        samples.reserve(texelCount);
        for (int i = 0; i < texelCount; ++i) {
            const float fi = static_cast<float>(i);
            testing::SyntheticBrdf truth;
            const float tilt = 0.2f * std::sin(0.37f * fi);
            const float turn = 0.41f * fi;
            const float length = std::sqrt(1.0f + tilt * tilt);
            truth.normal = {tilt * std::cos(turn) / length, tilt * std::sin(turn) / length, 1.0f / length};
            truth.lobe = {0.12f + 0.004f * static_cast<float>(i % 50)};
            truth.fresnel = {0.05f};
            truth.diffuse = {0.3f};
            truth.specular = {0.5f};
            truth.diffuseIntegral = 0.3f;
            truth.specularIntegral = 0.5f;
            samples.emplace_back(1e30f);
            samples.back().setTuples(testing::syntheticTuples(*model, truth, geometries));
        }
    }

    std::unique_ptr<brdf::LambertBasedBrdfModel<float>> model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    std::vector<brdffitting::BrdfInputTuples<float>> samples;
};

const Texels& texels()
{
    static const Texels t;
    return t;
}

constexpr int maxIterations = 100;
constexpr float tolerance = 1e-6f;
constexpr float startDiffuse = 0.2f;
constexpr float startSpecular = 0.2f;

// The texel's true normal, which the fitter without a loop keeps.
const float texelNormal[3] = {0.0f, 0.0f, 1.0f};

// The fitter's start: default lobe, F0 0.05, both integrals 0.2.
void startArrays(const Texels& t, testing::FitArrays& arrays)
{
    t.model->initDefaultLobeParameters(arrays.lobe.data());
    arrays.fresnel[0] = 0.05f;
}

// The base fitter without a loop on texel 0; returns its residual
// evaluation count.
std::uint64_t runFitter(const Texels& t, brdffitting::BaseBrdfFitter<float, Norm>& fitter, testing::FitArrays& arrays)
{
    startArrays(t, arrays);
    float normal[3] = {texelNormal[0], texelNormal[1], texelNormal[2]};
    float rotation = 0.0f;
    float secondary[3] = {0.0f, 0.0f, 0.0f};
    float secondaryValue = 0.0f;
    float diffuse = startDiffuse, specular = startSpecular, sheen = 0.0f;
    fitter.fit(t.samples[0], diffuse, specular, 0.0f, 1.0f, normal, rotation, arrays.data.diffuseColor,
               arrays.data.specularColor, arrays.data.lobeParameters, arrays.data.fresnelParameters, nullptr, nullptr,
               secondary, secondaryValue, L"", sheen, nullptr, nullptr);
    return fitter.statistics().child("specular lobe fitting").totalIterations;
}

// The cost function's residuals as a plain Eigen functor.
struct LobeFunctor
{
    using Scalar = float;
    enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
    using InputType = Eigen::VectorXf;
    using ValueType = Eigen::VectorXf;
    using JacobianType = Eigen::MatrixXf;

    explicit LobeFunctor(brdffitting::SpecularLobeFitCostFunction<float>* cost) : cost(cost) {}
    int inputs() const { return cost->numParameters(); }
    int values() const { return static_cast<int>(cost->getNumBlocks()); }
    int operator()(const Eigen::VectorXf& x, Eigen::VectorXf& r) const
    {
        cost->setParameters(x.data());
        cost->getAllResiduals(r.data(), 1);
        return 0;
    }

    brdffitting::SpecularLobeFitCostFunction<float>* cost;
};

// The same lobe fit run directly: the cost function bound as the fitter's
// step binds it, Eigen's solver with the settings the minimizer maps its
// arguments to. Returns Eigen's residual evaluation count.
Eigen::Index runEigen(const Texels& t, brdffitting::SpecularLobeFitCostFunction<float>& cost,
                      testing::FitArrays& arrays, Eigen::VectorXf& x)
{
    startArrays(t, arrays);
    auto& data = arrays.data;
    std::copy_n(texelNormal, 3, data.normal);
    data.rotation = 0.0f;
    data.diffuseIntegral = startDiffuse;
    data.specularIntegral = startSpecular;
    data.diffuseScale = 1.0f;
    cost.init(t.samples[0], data, data.rotation, data.fresnelParameters, data.diffuseScale, data.sheenIntegral,
              data.sheenParameters);
    x.resize(cost.numParameters());
    cost.dataToParameters(data, x.data());
    Eigen::NumericalDiff<LobeFunctor> functor(LobeFunctor{&cost});
    Eigen::LevenbergMarquardt<Eigen::NumericalDiff<LobeFunctor>, float> solver(functor);
    const float epsilon = std::numeric_limits<float>::epsilon();
    solver.parameters.factor = 100;
    solver.parameters.maxfev = maxIterations * (x.size() + 1);
    solver.parameters.ftol = tolerance;
    solver.parameters.xtol = std::sqrt(epsilon);
    solver.parameters.gtol = 0;
    solver.parameters.epsfcn = 0;
    solver.useExternalScaling = false;
    solver.minimizeInit(x);
    while (solver.minimizeOneStep(x) == Eigen::LevenbergMarquardtSpace::Running) {
    }
    cost.releaseModelData();
    return solver.nfev;
}

struct SingleTexel
{
    const Texels& t = texels();
    std::shared_ptr<brdffitting::metrics::FitMetric<float>> metric = brdffitting::metrics::makeFitMetric(0);
    brdffitting::BaseBrdfFitter<float, Norm> fitter{metric.get(), t.model.get(), 0, maxIterations, tolerance, false,
                                                    false, false, false, true, false, false, false, false, false};
    brdffitting::SpecularLobeFitCostFunction<float> cost{t.model.get(), metric.get(), false, false};
    testing::FitArrays arrays{1, *t.model};
};

void BM_BaseFitterOneTexel(benchmark::State& state)
{
    SingleTexel s;
    const std::uint64_t fitterEvaluations = runFitter(s.t, s.fitter, s.arrays);
    Eigen::VectorXf x;
    const Eigen::Index eigenEvaluations = runEigen(s.t, s.cost, s.arrays, x);
    if (fitterEvaluations != static_cast<std::uint64_t>(eigenEvaluations)) {
        state.SkipWithError("the fitter and Eigen evaluated the residuals differently often");
        return;
    }
    for (auto _ : state) {
        runFitter(s.t, s.fitter, s.arrays);
        benchmark::DoNotOptimize(s.arrays.lobe.data());
    }
    state.counters["evaluations"] = static_cast<double>(eigenEvaluations);
}

void BM_EigenOneTexel(benchmark::State& state)
{
    SingleTexel s;
    Eigen::VectorXf x;
    Eigen::Index evaluations = 0;
    for (auto _ : state) {
        evaluations = runEigen(s.t, s.cost, s.arrays, x);
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["evaluations"] = static_cast<double>(evaluations);
}

// With --benchmark_repetitions, the least time of the repetitions: the
// figure that machine noise disturbs least.
double minimum(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

BENCHMARK(BM_BaseFitterOneTexel)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", minimum);
BENCHMARK(BM_EigenOneTexel)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", minimum);

void BM_TexelLoop(benchmark::State& state)
{
    const Texels& t = texels();
    const int threads = static_cast<int>(state.range(0));
    std::vector<float> lobes(texelCount);
    for (auto _ : state) {
#pragma omp parallel num_threads(threads)
        {
            const auto metric = brdffitting::metrics::makeFitMetric(0);
            brdffitting::InitialNormalFitter<float, Norm> initial(metric.get(), t.model.get(), 2, 0.05f, 100, 1e-6f,
                                                                  false);
            brdffitting::BaseBrdfFitter<float, Norm> base(metric.get(), t.model.get(), 4, 100, 1e-6f, false, true,
                                                          false, false, true, false, false, false, false, false);
            testing::FitArrays arrays(1, *t.model);
#pragma omp for schedule(dynamic, 8)
            for (int i = 0; i < texelCount; ++i) {
                float normal[3] = {0.0f, 0.0f, 1.0f};
                float rotation = 0.0f;
                float secondary[3] = {0.0f, 0.0f, 0.0f};
                float secondaryValue = 0.0f;
                float diffuse = startDiffuse, specular = startSpecular, sheen = 0.0f;
                t.model->initDefaultLobeParameters(arrays.lobe.data());
                arrays.fresnel[0] = 0.05f;
                for (brdffitting::BrdfFitter<float>* fitter :
                     {static_cast<brdffitting::BrdfFitter<float>*>(&initial),
                      static_cast<brdffitting::BrdfFitter<float>*>(&base)})
                    fitter->fit(t.samples[static_cast<std::size_t>(i)], diffuse, specular, 0.0f, 1.0f, normal,
                                rotation, arrays.data.diffuseColor, arrays.data.specularColor,
                                arrays.data.lobeParameters, arrays.data.fresnelParameters, nullptr, nullptr, secondary,
                                secondaryValue, L"", sheen, nullptr, nullptr);
                lobes[static_cast<std::size_t>(i)] = arrays.lobe[0];
            }
        }
        benchmark::DoNotOptimize(lobes.data());
    }
    state.SetItemsProcessed(state.iterations() * texelCount);
}

BENCHMARK(BM_TexelLoop)->Arg(1)->Arg(2)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
