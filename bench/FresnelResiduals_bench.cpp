// The Fresnel cost function's residual loop (F0 alone free: one residual per
// integral record, an OpenMP loop whose iterations run as crash-safe regions
// and collect their errors per thread) over 65,536 point-light records,
// beside the same residuals in a plain OpenMP loop without the error
// handling, at 1, 2 and 8 threads. The goal is at most 1.25 times the plain
// loop's time at every thread count. The set-up checks that both give the
// same residuals bit for bit.
#include "brdf/BrdfModelInfo.h"
#include "fitting/brdffitting/FresnelFitting.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "fitting/testing/FittingTesting.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace KELMIRO;
using namespace KELMIRO::fitting;

// 65,536 records. The fixture walks the record list this many steps and both loops write this many
// residuals, so the generated samples must contain at least that many integral records.
constexpr int recordCount = 1 << 16;

// Holds everything both loops read, so they work on the same records, model and metric. The model
// is declared first because arrays is initialised from *model, and members are built in
// declaration order.
struct Fixture
{
    Fixture()
    {
        testing::SyntheticBrdf truth;
        truth.lobe = {0.25f};
        truth.fresnel = {0.04f};
        truth.diffuse = {0.3f};
        truth.specular = {0.6f};
        truth.diffuseIntegral = 0.3f;
        truth.specularIntegral = 0.6f;
        samples.setTuples(testing::syntheticTuples(*model, truth, testing::hemisphereGeometries(recordCount)));
        arrays.lobe[0] = 0.25f;
        // The records were generated with 0.04, so starting from 0.05 makes the predictions differ
        // from the stored values in this one parameter; the other parameters match the truth.
        arrays.fresnel[0] = 0.05f;
        arrays.data.diffuseIntegral = 0.3f;
        arrays.data.specularIntegral = 0.6f;
        // Has to come after the assignments above, because the parameters are taken from the
        // arrays here.
        parameters.setFromFittingData(arrays.data, 1, 1, 0);
        records.reserve(recordCount);
        // The records form a linked list, which a parallel loop cannot index. Collecting the
        // pointers once gives plainResiduals random access by i; the records themselves stay with
        // samples.
        const brdffitting::SampleRecord* r = samples.firstIntegralRecord();
        for (int i = 0; i < recordCount; ++i, r = r->next)
            records.push_back(r);
    }

    std::unique_ptr<brdf::LambertBasedBrdfModel<float>> model = brdf::BrdfModelInfo::fromModelId(45).createModel();
    std::shared_ptr<brdffitting::metrics::FitMetric<float>> metric = brdffitting::metrics::makeFitMetric(0);
    brdffitting::BrdfInputTuples<float> samples{1e30f};
    testing::FitArrays arrays{1, *model};
    brdffitting::BrdfInputParameters<float> parameters;
    std::vector<const brdffitting::SampleRecord*> records;
};

// Built on the first call and then shared by all benchmarks, so the record generation is paid once
// and stays outside the timed loops.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The record residual of the cost function, written out in a plain loop.
void plainResiduals(const Fixture& f, float f0, float* out, int threads)
{
    const float* e = f.parameters.parameters(0);
    const float normal[3] = {0.0f, 0.0f, 1.0f};
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int i = 0; i < recordCount; ++i) {
        const brdffitting::SampleRecord& record = *f.records[static_cast<std::size_t>(i)];
        const float diffuse = e[0];
        const float specular = e[1];
        // Declared inside the loop, so each thread has its own. An iteration writes nothing shared
        // except out[i], which is why no lock or reduction is needed.
        float v = 0.0f;
        f.model->evaluate(normal, 0.0f, &diffuse, &specular, e + 3, &f0, record.lights()[0].direction, record.view, &v,
                          1);
        const float prediction = v * record.lights()[0].weight;
        out[i] = f.metric->residual(&record.channels()[0].value, prediction, 0, 1, nullptr) * e[3];
    }
}

// The cost function receives raw pointers into the fixture, which must outlive it. It is
// initialised first, then converts the arrays into its one free parameter, and only then has that
// parameter set.
std::unique_ptr<brdffitting::FresnelFitCostFunction<float>> costFunction(Fixture& f, int threads)
{
    auto cost = std::make_unique<brdffitting::FresnelFitCostFunction<float>>(f.model.get(), f.metric.get(), 0);
    cost->init(f.samples, &f.parameters, f.arrays.data.normal, 1.0f, threads);
    float p[1];
    cost->dataToParameters(f.arrays.data, p);
    cost->setParameters(p);
    return cost;
}

// Runs both loops at the given thread count and compares the raw bytes, which is stricter than ==:
// 0.0 and -0.0 would count as different.
void checkSameResiduals(Fixture& f, int threads)
{
    std::vector<float> a(recordCount), b(recordCount);
    auto cost = costFunction(f, threads);
    cost->getAllResiduals(a.data(), 1);
    float f0 = 0.0f;
    float p[1];
    cost->dataToParameters(f.arrays.data, p);
    // The plain loop takes F0 back out of the optimizer's form instead of using 0.05 directly. Any
    // rounding in that round trip then affects both sides alike, which a bitwise match needs.
    f.model->restoreFresnelParametersFromBoundedOptimization(p, &f0);
    plainResiduals(f, f0, b.data(), threads);
    if (std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) != 0)
        throw std::logic_error("the Fresnel loop and the plain loop differ");
}

void BM_FresnelResidualLoop(benchmark::State& state)
{
    Fixture& f = fixture();
    const int threads = static_cast<int>(state.range(0));
    // Done before the timed loop, with the same thread count, so it costs no measured time; a
    // mismatch throws instead of giving a timing.
    checkSameResiduals(f, threads);
    auto cost = costFunction(f, threads);
    std::vector<float> out(recordCount);
    for (auto _ : state) {
        cost->getAllResiduals(out.data(), 1);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

// The cost function serves here only to convert the start value; F0 is restored once before the
// loop, so the timing covers the residuals alone.
void BM_PlainResidualLoop(benchmark::State& state)
{
    Fixture& f = fixture();
    const int threads = static_cast<int>(state.range(0));
    auto cost = costFunction(f, threads);
    float p[1], f0 = 0.0f;
    cost->dataToParameters(f.arrays.data, p);
    f.model->restoreFresnelParametersFromBoundedOptimization(p, &f0);
    std::vector<float> out(recordCount);
    for (auto _ : state) {
        plainResiduals(f, f0, out.data(), threads);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
}

// Wall-clock time is needed because the CPU time of the calling thread would leave out the work of
// the other OpenMP threads.
BENCHMARK(BM_FresnelResidualLoop)->Arg(1)->Arg(2)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainResidualLoop)->Arg(1)->Arg(2)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
