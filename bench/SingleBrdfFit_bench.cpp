// The multi-angle single-BRDF fit (fitMeasurementToBrdf with F0 fitted, the
// whole call: tuples, fitter chain, parameter maps) beside a direct
// least-squares fit of the same model to the same readings with Eigen's
// Levenberg-Marquardt from the same start values. Readings: the DVT44's 12
// spot geometries (the brushed steel measured at four orientations of the
// specimen) or 198 geometries covering the hemisphere (the brushed metal),
// made by the project's BRDF models, with 2 % multiplicative noise of a
// fixed seed. Both sides report the RMS of the plain residuals
// (prediction - reading over all channels, no metric, prior or penalty) as
// the counter "rms"; the goal is the project's rms at most 1.1 times and
// its time at most 2 times the direct fit's.
#include "brdf/Svbrdf.h"
#include "fitting/brdffitting/MeasurementToBrdf.h"
#include "fitting/testing/SingleBrdfRecovery.h"
#include "utils/Progress.h"
#include "vk/measurement/MultiAngleDevices.h"
#include "ymf/colorspec/ColorSpecFactories.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace KELMIRO;
using namespace KELMIRO::fitting;

struct BenchCase
{
    testing::Material material;
    std::vector<float> azimuths;  // none: the hemisphere set
};

const std::vector<BenchCase>& benchCases()
{
    static const std::vector<BenchCase> cases = {
        {{"glossy plastic", 45, {0.10f, 0.25f, 0.40f}, {1.0f, 1.0f, 1.0f}, {0.12f}, 0.05f}, {0.0f}},
        {{"gold", 45, {0.01f, 0.01f, 0.01f}, {0.95f, 0.75f, 0.35f}, {0.2f}, 0.7f}, {0.0f}},
        {{"brushed steel 30", 46, {0.02f, 0.02f, 0.02f}, {0.6f, 0.6f, 0.6f}, {0.08f, 0.3f}, 0.55f, 0.5236f},
         {0.0f, 45.0f, 90.0f, 135.0f}},
        {{"brushed metal, hemisphere", 46, {0.03f, 0.03f, 0.03f}, {0.9f, 0.9f, 0.9f}, {0.08f, 0.3f}, 0.6f, 0.0f}, {}},
    };
    return cases;
}

struct Prepared
{
    explicit Prepared(const BenchCase& c)
        : model(brdf::BrdfModelInfo::fromModelId(c.material.modelId).createModel()), layout(*model, true)
    {
        const vk::measurement::DVT44DeviceDescription instrument;
        readings = testing::synthesize(*model, c.material,
                                       c.azimuths.empty() ? testing::hemisphereReadings()
                                                          : testing::instrumentGeometries(instrument, c.azimuths),
                                       0.02, 20261215u);
        if (c.azimuths.empty())
            instrumentKind = std::make_shared<vk::measurement::MultiAngleDeviceDescription>();
        settings.f0 = -1.0f;
        settings.brdfModelId = c.material.modelId;
    }

    std::unique_ptr<brdf::LambertBasedBrdfModel<float>> model;
    testing::ParameterLayout layout;
    std::vector<testing::Reading> readings;
    std::shared_ptr<const vk::measurement::DeviceDescription> instrumentKind
        = std::make_shared<vk::measurement::DVT44DeviceDescription>();
    brdffitting::DizaravFitSettings settings;
};

void BM_ProjectFit(benchmark::State& state)
{
    const BenchCase& c = benchCases()[state.range(0)];
    const Prepared prepared(c);
    const auto measurement = testing::measurementOfReadings(prepared.instrumentKind, prepared.readings);
    const auto target = ymf::resource::colorSpecXYZ_E();
    for (auto _ : state) {
        brdf::svbrdf fitted;
        benchmark::DoNotOptimize(brdffitting::fitMeasurementToBrdf(measurement, nullptr, fitted, target,
                                                                   prepared.settings, utils::Progress()));
    }
    // The fit is deterministic: one more run gives the parameters to judge.
    brdf::svbrdf s;
    brdffitting::fitMeasurementToBrdf(measurement, nullptr, s, target, prepared.settings, utils::Progress());
    const Eigen::VectorXd p = testing::storedParameters(s, prepared.layout);
    state.counters["rms"] = testing::residualRms(*prepared.model, prepared.layout, p, 0.0f, prepared.readings);
    state.SetLabel(c.material.name);
}

void BM_DirectLeastSquaresFit(benchmark::State& state)
{
    const BenchCase& c = benchCases()[state.range(0)];
    const Prepared prepared(c);
    const Eigen::VectorXd start = testing::entryStartValues(prepared.layout, prepared.readings, -1.0f);
    Eigen::VectorXd p;
    for (auto _ : state) {
        p = start;
        benchmark::DoNotOptimize(testing::directFit(*prepared.model, prepared.layout, 0.0f, prepared.readings, p));
    }
    state.counters["rms"] = testing::residualRms(*prepared.model, prepared.layout, p, 0.0f, prepared.readings);
    state.SetLabel(c.material.name);
}

BENCHMARK(BM_ProjectFit)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectLeastSquaresFit)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
