// The per-channel refinement of 8 channels of a 1 mm chip measured over a
// black and white backing, simulated by the discretized-flux engine, beside
// a bare loop of the same flux-model solves (the same layer parameters, two
// backing albedos per evaluation) on one model. Both report their time per
// solve as "per_solve"; goal: the refinement at most 1.3 times the bare loop.
#include "multiflux/DiscretizedFluxModel.h"
#include "translucency/PerChannelParameterRefiner.h"
#include "translucency/testing/DataSetScene.h"
#include "translucency/testing/RefinementFakes.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace KELMIRO::translucency;
using namespace KELMIRO::translucency::testing;

// Compares the cost per flux solve of a whole parameter refinement with that of the solves alone.
// Fit builds synthetic measurements from known coefficients and installs a factory whose
// simulators log the coefficients they are asked for. refine() starts from detuned coefficients
// and fills that log; PerChannelRefinement times it, while BareFluxSolves runs it once untimed and
// replays the log on its own model.
constexpr int channels = 8;
constexpr float whiteAlbedo = 0.85f;
constexpr float blackAlbedo = 0.04f;

// Forwards to the real simulator and records the coefficients of every
// evaluation.
class RecordingSimulator : public ParameterDataSetSimulator
{
public:
    RecordingSimulator(std::shared_ptr<ParameterDataSetSimulator> inner,
                       std::shared_ptr<std::vector<std::pair<float, float>>> record)
        : inner(std::move(inner))
        , record(std::move(record))
    {
    }
    void renderImage(KELMIRO::utils::Texture<float>& image, const HomogeneousTranslucentMaterial& material,
                     KELMIRO::utils::ProgressListener* listener) override
    {
        inner->renderImage(image, material, listener);
    }
    // Logs one pair per call, in call order and with repeats, taken from element 0 of each
    // coefficient list. renderImage adds nothing to the log.
    std::vector<Curve> simulateCurves(const HomogeneousTranslucentMaterial& material,
                                      const std::vector<std::vector<Spot>>& spotLists) override
    {
        record->emplace_back(material.sigmaA[0], material.sigmaS[0]);
        return inner->simulateCurves(material, spotLists);
    }
    std::shared_ptr<FittingBase::DataSet> dataSet() const override { return inner->dataSet(); }

private:
    std::shared_ptr<ParameterDataSetSimulator> inner;
    // Shared with Fit and with each simulator its factory makes, so that evaluations spread over
    // several simulators end in one list.
    std::shared_ptr<std::vector<std::pair<float, float>>> record;
};

struct Fit
{
    Fit()
        : record(std::make_shared<std::vector<std::pair<float, float>>>())
    {
        const std::vector<float> sigmaA{0.02f, 0.05f, 0.08f, 0.1f, 0.15f, 0.2f, 0.3f, 0.4f};
        const std::vector<float> sigmaS{8.0f, 6.0f, 5.0f, 4.0f, 3.5f, 3.0f, 2.5f, 2.0f};
        optimizer.config = spectralChannels(channels, 420.0f, 680.0f);
        truth = translucentMaterial(optimizer.config, sigmaA, sigmaS);
        auto dataSet = sphereDataSet(chipDefinition(1.0), channels, false,
                                     std::make_shared<DiffuseBackingDefinition>(whiteAlbedo, blackAlbedo));
        ParameterDataSetSimulatorImpl simulator(dataSet, optimizer.config,
                                                HomogeneousTranslucentMaterial(truth, optimizer.config),
                                                optimizer.settings, 16, 1.15);
        // The curves are simulated at the true coefficients, so the refinement has a known answer.
        // The previous curves only supply the spot lists, which are collected before the
        // assignment replaces them. This simulator is not wrapped, so its solves stay out of the
        // log.
        dataSet->measuredCurves = simulator.simulateCurves(HomogeneousTranslucentMaterial(truth, optimizer.config),
                                                           collectSpotLists(dataSet->measuredCurves));
        optimizer.dataSets = {dataSet};
        const auto settings = optimizer.settings;
        auto list = record;
        // Captures copies of the settings and of the shared pointer, not this. The 16 and 1.15
        // match the simulator that made the measurements; with other values the true coefficients
        // might no longer reproduce them.
        optimizer.factory = [settings, list](const std::shared_ptr<FittingBase::DataSet>& data,
                                             const SpectralConfig& config,
                                             const HomogeneousTranslucentMaterial& material) {
            return std::make_shared<RecordingSimulator>(
                std::make_shared<ParameterDataSetSimulatorImpl>(data, config, material, settings, 16, 1.15), list);
        };
    }

    // The refinement from 40 % off; returns the solves it made.
    std::size_t refine()
    {
        // Keeps the log to this refinement; without it the returned count would grow with each
        // iteration.
        record->clear();
        PerChannelParameterRefiner refiner(createMetric("deltal"));
        refiner.maxIterations = 30;
        TranslucentMaterial material = truth;
        // Channel 0, for example, starts at sigmaA 0.02 * 1.4 = 0.028 and sigmaS 8.0 * 0.6 = 4.8.
        for (std::size_t c = 0; c < channels; ++c) {
            material.sigmaA[c] *= 1.4f;
            material.sigmaS[c] *= 0.6f;
        }
        benchmark::DoNotOptimize(refiner.refineParameters(&optimizer, material, nullptr));
        // Each logged evaluation stands for two solves, one per backing albedo: 100 entries count
        // as 200.
        return 2 * record->size();
    }

    FakeOptimizer optimizer;
    TranslucentMaterial truth;
    std::shared_ptr<std::vector<std::pair<float, float>>> record;
};

void PerChannelRefinement(benchmark::State& state)
{
    Fit fit;
    std::size_t solves = 0;
    for (auto _ : state)
        solves = fit.refine();
    state.counters["solves"] = static_cast<double>(solves);
    // The flags multiply by the iterations, divide by the time and invert: 200 solves in each of
    // 10 iterations over 4 s are 500 per second, reported as 0.002 s per solve.
    state.counters["per_solve"] = benchmark::Counter(
        static_cast<double>(solves), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(PerChannelRefinement)->Unit(benchmark::kMillisecond);

void BareFluxSolves(benchmark::State& state)
{
    Fit fit;
    const std::size_t solves = fit.refine();
    const std::vector<std::pair<float, float>> parameters = *fit.record;
    // The engine's model for a chip touching its backing, lit by the sphere.
    KELMIRO::multiflux::DiscretizedFluxModel model(KELMIRO::multiflux::DiscretizedFluxModel::kBackingInContact, 1.5,
                                                   -1.0);
    const float albedos[2] = {blackAlbedo, whiteAlbedo};
    double sum = 0.0;
    for (auto _ : state) {
        for (const auto& [a, s] : parameters) {
            for (const float albedo : albedos) {
                KELMIRO::multiflux::FluxLayerParameters p;
                p.backingAlbedo = albedo;
                // Depth is coefficient times thickness; the factor 1.0 is the thickness given to
                // chipDefinition, so the two must change together.
                p.absorptionDepth = a * 1.0;
                p.scatteringDepth = s * 1.0;
                sum += model.computeReflectance(p, 1.5);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["solves"] = static_cast<double>(solves);
    state.counters["per_solve"] = benchmark::Counter(
        static_cast<double>(solves), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BareFluxSolves)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
