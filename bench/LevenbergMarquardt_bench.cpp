// The Levenberg-Marquardt minimizer (factory, adapter functor, settings and
// result handling) beside a direct run of Eigen's LevenbergMarquardt on a
// plain Eigen functor that computes the same residuals and Jacobians with
// the same solver parameters. Both sides count their residual and Jacobian
// evaluations; a pair whose counts differ is reported as an error, since
// then the runs would not be the same work.
//
// Problems: Rosenbrock (2 parameters, forward differences), Powell's
// singular function (4 parameters, analytic Jacobian) and a synthetic
// 6-parameter curve fit over 10,000 one-residual blocks (analytic block
// derivatives; its residuals come from a whole-vector getAllResiduals, as a
// multi-block cost function may supply).
//
// Compare the two sides pinned to one core with repetitions, e.g.
// taskset -c 3 minimizer_levenberg_marquardt_bench --benchmark_repetitions=10
// (the "min" rows are the least disturbed by other load).
#include "minimizer/CostFunction.h"
#include "minimizer/NonlinearMinimizerFactory.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unsupported/Eigen/NonLinearOptimization>
#include <unsupported/Eigen/NumericalDiff>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace {

using KELMIRO::minimizer::MultiBlockNonlinearCostFunction;
using KELMIRO::minimizer::NonlinearCostFunction;
using KELMIRO::minimizer::SimpleNonlinearCostFunction;

constexpr double tolerance = 1e-10;
constexpr int maxIterations = 1000;

struct Counters {
    std::int64_t residualEvaluations = 0;
    std::int64_t jacobianEvaluations = 0;
};

// The problems' mathematics, shared by both sides.

void rosenbrock(const double* p, double* r)
{
    r[0] = 10 * (p[1] - p[0] * p[0]);
    r[1] = 1 - p[0];
}

void powell(const double* p, double* r)
{
    r[0] = p[0] + 10 * p[1];
    r[1] = std::sqrt(5.0) * (p[2] - p[3]);
    r[2] = (p[1] - 2 * p[2]) * (p[1] - 2 * p[2]);
    r[3] = std::sqrt(10.0) * (p[0] - p[3]) * (p[0] - p[3]);
}

// Column-major 4 x 4, the layout of a block Jacobian and of Eigen's matrix.
// Written element by element: a local table copied into j compiles, where
// the call is not inlined (the adapter's side), to a zeroed stack array read
// back through stalled store forwarding, which the benchmark would then
// charge to the adapter.
void powellJacobian(const double* p, double* j)
{
    const double a = 2 * (p[1] - 2 * p[2]);
    const double b = 2 * std::sqrt(10.0) * (p[0] - p[3]);
    const double c = std::sqrt(5.0);
    j[0] = 1;
    j[1] = 0;
    j[2] = 0;
    j[3] = b;
    j[4] = 10;
    j[5] = 0;
    j[6] = a;
    j[7] = 0;
    j[8] = 0;
    j[9] = c;
    j[10] = -2 * a;
    j[11] = 0;
    j[12] = 0;
    j[13] = -c;
    j[14] = 0;
    j[15] = -b;
}

// y(t) = p0 exp(-p1 t) + p2 sin(p3 t + p4) + p5.
struct CurveData {
    std::vector<double> t;
    std::vector<double> y;
};

const CurveData& curveData()
{
    static const CurveData data = [] {
        const double truth[6] = {2.5, 0.7, 0.8, 3.1, 0.4, -0.3};
        CurveData d;
        const int blocks = 10000;
        for (int i = 0; i < blocks; ++i) {
            const double t = 10.0 * i / blocks;
            const double noise = 0.01 * std::sin(12.9898 * i);
            d.t.push_back(t);
            d.y.push_back(truth[0] * std::exp(-truth[1] * t) + truth[2] * std::sin(truth[3] * t + truth[4]) + truth[5]
                          + noise);
        }
        return d;
    }();
    return data;
}

double curveResidual(const double* p, double t, double y)
{
    return p[0] * std::exp(-p[1] * t) + p[2] * std::sin(p[3] * t + p[4]) + p[5] - y;
}

// Writes the six derivatives of one residual, `stride` apart.
void curveDerivatives(const double* p, double t, double* row, std::ptrdiff_t stride)
{
    const double decay = std::exp(-p[1] * t);
    const double phase = p[3] * t + p[4];
    const double wave = std::sin(phase);
    const double slope = p[2] * std::cos(phase);
    row[0] = decay;
    row[1 * stride] = -p[0] * t * decay;
    row[2 * stride] = wave;
    row[3 * stride] = slope * t;
    row[4 * stride] = slope;
    row[5 * stride] = 1;
}

const std::vector<double> rosenbrockStart{-1.2, 1};
const std::vector<double> powellStart{3, -1, 0, 1};
const std::vector<double> curveStart{2, 0.5, 1, 3, 0.2, 0};

// The adapter's cost functions.

class RosenbrockCost final : public SimpleNonlinearCostFunction<double> {
public:
    explicit RosenbrockCost(Counters& counters)
        : counters(counters)
    {
    }
    void setParameters(const double* parameters) override { std::copy(parameters, parameters + 2, current); }
    void evaluate(double* residuals) const override
    {
        ++counters.residualEvaluations;
        rosenbrock(current, residuals);
    }

private:
    Counters& counters;
    double current[2] = {};
};

class PowellCost final : public SimpleNonlinearCostFunction<double> {
public:
    explicit PowellCost(Counters& counters)
        : counters(counters)
    {
    }
    void setParameters(const double* parameters) override { std::copy(parameters, parameters + 4, current); }
    void evaluate(double* residuals) const override
    {
        ++counters.residualEvaluations;
        powell(current, residuals);
    }
    bool hasDerivatives() const override { return true; }
    void getBlockDerivatives(std::int64_t, double* jacobian, const double*, double) override
    {
        ++counters.jacobianEvaluations;
        powellJacobian(current, jacobian);
    }

private:
    Counters& counters;
    double current[4] = {};
};

class CurveCost final : public MultiBlockNonlinearCostFunction<double> {
public:
    explicit CurveCost(Counters& counters)
        : counters(counters)
        , data(curveData())
    {
    }
    void setParameters(const double* parameters) override { std::copy(parameters, parameters + 6, current); }
    std::int64_t getNumBlocks() const override { return static_cast<std::int64_t>(data.t.size()); }
    void getBlockResiduals(std::int64_t block, double* residuals) const override
    {
        if (block == 0)
            ++counters.residualEvaluations;
        const auto i = static_cast<std::size_t>(block);
        residuals[0] = curveResidual(current, data.t[i], data.y[i]);
    }
    // The whole-vector evaluation that a multi-block cost function may
    // supply in place of one virtual call per block.
    void getAllResiduals(double* residuals, int) const override
    {
        ++counters.residualEvaluations;
        for (std::size_t i = 0; i < data.t.size(); ++i)
            residuals[i] = curveResidual(current, data.t[i], data.y[i]);
    }
    bool hasDerivatives() const override { return true; }
    void getBlockDerivatives(std::int64_t block, double* jacobian, const double*, double) override
    {
        if (block == 0)
            ++counters.jacobianEvaluations;
        curveDerivatives(current, data.t[static_cast<std::size_t>(block)], jacobian, 1);
    }

private:
    Counters& counters;
    const CurveData& data;
    double current[6] = {};
};

// The direct Eigen functors.

struct EigenFunctor {
    using Scalar = double;
    enum { InputsAtCompileTime = Eigen::Dynamic, ValuesAtCompileTime = Eigen::Dynamic };
    using InputType = Eigen::VectorXd;
    using ValueType = Eigen::VectorXd;
    using JacobianType = Eigen::MatrixXd;

    EigenFunctor(Counters* counters, int inputCount, int valueCount)
        : counters(counters)
        , inputCount(inputCount)
        , valueCount(valueCount)
    {
    }
    int inputs() const { return inputCount; }
    int values() const { return valueCount; }

    Counters* counters;
    int inputCount;
    int valueCount;
};

struct RosenbrockFunctor : EigenFunctor {
    explicit RosenbrockFunctor(Counters* counters)
        : EigenFunctor(counters, 2, 2)
    {
    }
    int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& r) const
    {
        ++counters->residualEvaluations;
        rosenbrock(x.data(), r.data());
        return 0;
    }
};
// Eigen's forward differences, in the form the adapter uses too.
using RosenbrockNumericalDiff = Eigen::NumericalDiff<RosenbrockFunctor>;

struct PowellFunctor : EigenFunctor {
    explicit PowellFunctor(Counters* counters)
        : EigenFunctor(counters, 4, 4)
    {
    }
    int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& r) const
    {
        ++counters->residualEvaluations;
        powell(x.data(), r.data());
        return 0;
    }
    int df(const Eigen::VectorXd& x, Eigen::MatrixXd& jacobian) const
    {
        ++counters->jacobianEvaluations;
        powellJacobian(x.data(), jacobian.data());
        return 0;
    }
};

struct CurveFunctor : EigenFunctor {
    explicit CurveFunctor(Counters* counters)
        : EigenFunctor(counters, 6, static_cast<int>(curveData().t.size()))
        , data(curveData())
    {
    }
    int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& r) const
    {
        ++counters->residualEvaluations;
        for (std::size_t i = 0; i < data.t.size(); ++i)
            r[static_cast<Eigen::Index>(i)] = curveResidual(x.data(), data.t[i], data.y[i]);
        return 0;
    }
    int df(const Eigen::VectorXd& x, Eigen::MatrixXd& jacobian) const
    {
        ++counters->jacobianEvaluations;
        const Eigen::Index rows = jacobian.rows();
        for (Eigen::Index i = 0; i < rows; ++i)
            curveDerivatives(x.data(), data.t[static_cast<std::size_t>(i)], &jacobian(i, 0), rows);
        return 0;
    }
    const CurveData& data;
};

// One minimization through the factory's Levenberg-Marquardt minimizer.
void runAdapter(NonlinearCostFunction<double>& cost,
                const std::vector<double>& start,
                int residualsPerBlock,
                std::vector<double>& result)
{
    result = start;
    auto minimizer = KELMIRO::minimizer::createNonlinearMinimizer<double>(
        2, &cost, static_cast<int>(start.size()), residualsPerBlock, nullptr, 1);
    minimizer->minimize(result.data(), nullptr, nullptr, tolerance, maxIterations);
}

// One minimization by Eigen's solver with the settings the minimizer maps
// its arguments to.
template <typename Functor>
void runEigen(Functor& functor, const std::vector<double>& start, std::vector<double>& result)
{
    Eigen::VectorXd x = Eigen::Map<const Eigen::VectorXd>(start.data(), static_cast<Eigen::Index>(start.size()));
    Eigen::LevenbergMarquardt<Functor, double> solver(functor);
    solver.parameters.factor = 100;
    solver.parameters.maxfev = maxIterations * (static_cast<Eigen::Index>(start.size()) + 1);
    solver.parameters.ftol = tolerance;
    solver.parameters.xtol = std::sqrt(std::numeric_limits<double>::epsilon());
    solver.parameters.gtol = 0;
    solver.parameters.epsfcn = 0;
    solver.minimize(x);
    result.assign(x.data(), x.data() + x.size());
}

void report(benchmark::State& state, const Counters& counters, std::int64_t runs)
{
    state.counters["residualEvals"] = static_cast<double>(counters.residualEvaluations) / static_cast<double>(runs);
    state.counters["jacobianEvals"] = static_cast<double>(counters.jacobianEvaluations) / static_cast<double>(runs);
}

// Both sides once, outside the timing, to check that they do the same work.
template <typename Cost, typename Functor>
bool sameWork(const std::vector<double>& start, int residualsPerBlock)
{
    Counters adapterCounters;
    Counters eigenCounters;
    Cost cost(adapterCounters);
    std::vector<double> adapterResult;
    std::vector<double> eigenResult;
    runAdapter(cost, start, residualsPerBlock, adapterResult);
    Functor functor(&eigenCounters);
    runEigen(functor, start, eigenResult);
    return adapterCounters.residualEvaluations == eigenCounters.residualEvaluations
        && adapterCounters.jacobianEvaluations == eigenCounters.jacobianEvaluations && adapterResult == eigenResult;
}

template <typename Cost, typename Functor>
void adapterBenchmark(benchmark::State& state, const std::vector<double>& start, int residualsPerBlock)
{
    if (!sameWork<Cost, Functor>(start, residualsPerBlock)) {
        state.SkipWithError("the adapter and Eigen did different work");
        return;
    }
    Counters counters;
    Cost cost(counters);
    std::vector<double> result;
    std::int64_t runs = 0;
    for (auto _ : state) {
        runAdapter(cost, start, residualsPerBlock, result);
        benchmark::DoNotOptimize(result.data());
        ++runs;
    }
    report(state, counters, runs);
}

template <typename Functor>
void eigenBenchmark(benchmark::State& state, const std::vector<double>& start)
{
    Counters counters;
    std::vector<double> result;
    std::int64_t runs = 0;
    for (auto _ : state) {
        Functor functor(&counters);
        runEigen(functor, start, result);
        benchmark::DoNotOptimize(result.data());
        ++runs;
    }
    report(state, counters, runs);
}

// With --benchmark_repetitions, the least time of the repetitions: the
// figure that machine noise disturbs least.
double minimum(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

void BM_AdapterRosenbrock(benchmark::State& state)
{
    adapterBenchmark<RosenbrockCost, RosenbrockNumericalDiff>(state, rosenbrockStart, 2);
}
BENCHMARK(BM_AdapterRosenbrock)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", minimum);

void BM_EigenRosenbrock(benchmark::State& state)
{
    eigenBenchmark<RosenbrockNumericalDiff>(state, rosenbrockStart);
}
BENCHMARK(BM_EigenRosenbrock)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", minimum);

void BM_AdapterPowell(benchmark::State& state)
{
    adapterBenchmark<PowellCost, PowellFunctor>(state, powellStart, 4);
}
BENCHMARK(BM_AdapterPowell)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", minimum);

void BM_EigenPowell(benchmark::State& state)
{
    eigenBenchmark<PowellFunctor>(state, powellStart);
}
BENCHMARK(BM_EigenPowell)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", minimum);

void BM_AdapterCurveFit10000Blocks(benchmark::State& state)
{
    adapterBenchmark<CurveCost, CurveFunctor>(state, curveStart, 1);
}
BENCHMARK(BM_AdapterCurveFit10000Blocks)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

void BM_EigenCurveFit10000Blocks(benchmark::State& state)
{
    eigenBenchmark<CurveFunctor>(state, curveStart);
}
BENCHMARK(BM_EigenCurveFit10000Blocks)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

} // namespace

int main(int argc, char** argv)
{
    // glibc gives the top of the heap back to the kernel when more than the
    // trim threshold lies free there, and the next run faults it in again
    // (about 170 page faults per run of the 10,000-block fit). Whether that
    // happens depends on whether some small long-lived block sits above the
    // solver's work arrays: an accident of layout that can cost one side
    // every run and the other none. Fixed thresholds put both sides in the
    // same regime: no trimming, and blocks of the sizes the solver uses stay
    // on the heap instead of going to mmap.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
