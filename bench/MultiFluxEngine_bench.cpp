// The multi-flux engine's compute beside a plain Eigen run of the same
// mathematics: the layer operator from the same coupling matrix, Eigen's
// EigenSolver with eigenvectors(), one ColPivHouseholderQR of the same
// boundary system and the same solves and pickups, with fresh objects per
// call as a direct use of Eigen would make them. The set-up is that of the
// volumetric decoder's tables: one configuration of two Fresnel boundaries
// and 13 directional probes, 338 outputs per solve. The reference's outputs
// are checked against the engine's before timing; a mismatch is reported as
// an error, since then the two would not be the same work.
//
// The table set: the 15 thicknesses x 31 wavelengths that one volumetric
// material's tables take, on one engine.
//
// Compare pinned to one core with repetitions, e.g.
// taskset -c 3 multiflux_engine_bench --benchmark_repetitions=10
// (the "min" rows are the least disturbed by other load).
#include "multiflux/MultiFluxEngine.h"

#include <benchmark/benchmark.h>

#include <Eigen/Eigenvalues>
#include <Eigen/QR>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace KELMIRO::multiflux;

constexpr double benchIndex = 1.5;

struct Slab {
    double absorption;
    double scattering;
    double thickness;
};

// As the volumetric decoder builds it.
struct VolumetricSetup {
    explicit VolumetricSetup(double g)
        : channels(std::make_shared<Channels>(benchIndex))
    {
        if (g != 0.0)
            phase = std::make_shared<LegendrePhaseFunction>(PhaseFunctorHenyeyGreenstein(g));
        else
            phase = std::make_shared<IsotropicPhaseFunction>();
        Configuration configuration;
        configuration.top = std::make_shared<SmoothFresnelBoundary>(channels);
        configuration.bottom = std::make_shared<SmoothFresnelBoundary>(channels);
        const auto pickup = std::make_shared<DirectionalPickup>(channels);
        for (const Channel& outside : channels->outsideChannels) {
            auto illumination = std::make_shared<DirectionalIllumination>(channels);
            illumination->setDirection(outside.centerAngle);
            configuration.probes.push_back({pickup, illumination});
        }
        engine = std::make_shared<MultiFluxEngineImpl>(channels, benchIndex, phase,
                                                       std::vector<Configuration> {configuration});
    }

    std::shared_ptr<Channels> channels;
    std::shared_ptr<PhaseFunction> phase;
    std::shared_ptr<MultiFluxEngineImpl> engine;
};

// The same solve written directly against Eigen.
class ReferenceSolver {
public:
    explicit ReferenceSolver(const VolumetricSetup& setup)
    {
        const Channels& channels = *setup.channels;
        n = static_cast<Eigen::Index>(channels.insideChannels.size());
        h = n / 2;
        coupling.resize(n, n);
        for (Eigen::Index i = 0; i < n; ++i)
            for (Eigen::Index j = 0; j < n; ++j)
                coupling(i, j) = setup.phase->coupling(channels, i, j);
        const Configuration& configuration = setup.engine->configurations().front();
        boundary = Eigen::MatrixXd::Zero(n, n);
        for (Eigen::Index i = 0; i < h; ++i) {
            for (Eigen::Index j = 0; j < h; ++j) {
                boundary(i, h + j) = configuration.top->matrix()(i, h - 1 - j);
                boundary(h + i, j) = configuration.bottom->matrix()(h - 1 - i, j);
            }
        }
        for (const Probe& probe : configuration.probes)
            sources.push_back(probe.illumination->sourceVector());
    }

    void compute(double sa, double ss, double d, double* out) const
    {
        sa = std::max(sa, MultiFluxEngineImpl::minimumAbsorption);
        Eigen::MatrixXd m = ss * coupling;
        for (Eigen::Index i = 0; i < n; ++i)
            m(i, i) = sa * coupling(i, i) - (ss * coupling.col(i).sum() - ss * coupling(i, i));
        m.bottomRows(n - h) *= -1.0;

        const Eigen::EigenSolver<Eigen::MatrixXd> eigen(m);
        const Eigen::VectorXd lambda = eigen.eigenvalues().real();
        const Eigen::MatrixXd v = eigen.eigenvectors().real();

        Eigen::MatrixXd s = v - boundary * v;
        Eigen::VectorXd top(n), bottom(n);
        for (Eigen::Index k = 0; k < n; ++k) {
            const double r = d * lambda[k];
            if (r > rescaledModeExponent) {
                s.col(k).head(h).setZero();
                top[k] = std::exp(-r);
                bottom[k] = 1.0;
            } else {
                s.col(k).tail(n - h) *= std::exp(r);
                top[k] = 1.0;
                bottom[k] = std::exp(r);
            }
        }
        const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(s);
        for (const Eigen::VectorXd& source : sources) {
            const Eigen::VectorXd x = qr.solve(source);
            Eigen::Map<Eigen::VectorXd>(out, h) = v.bottomRows(h) * x.cwiseProduct(top);
            Eigen::Map<Eigen::VectorXd>(out + h, h) = v.topRows(h) * x.cwiseProduct(bottom);
            out += n;
        }
    }

private:
    Eigen::Index n = 0;
    Eigen::Index h = 0;
    Eigen::MatrixXd coupling;
    Eigen::MatrixXd boundary;
    std::vector<Eigen::VectorXd> sources;
};

double minimum(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

const Slab benchSlabs[] = {
    {0.3, 2.0, 1.0},    // a milky slab of a millimetre
    {0.05, 10.0, 13.6}, // thick and dense: growing modes are rescaled
};

bool sameOutputs(const VolumetricSetup& setup, const ReferenceSolver& reference, const Slab& slab)
{
    std::vector<double> engineOut(setup.engine->outputCount());
    std::vector<double> referenceOut(engineOut.size());
    setup.engine->compute(slab.absorption, slab.scattering, slab.thickness, engineOut.data());
    reference.compute(slab.absorption, slab.scattering, slab.thickness, referenceOut.data());
    for (std::size_t i = 0; i < engineOut.size(); ++i) {
        if (!(std::abs(engineOut[i] - referenceOut[i]) <= 1e-9))
            return false;
    }
    return true;
}

void BM_EngineCompute(benchmark::State& state)
{
    const VolumetricSetup setup(0.5);
    const ReferenceSolver reference(setup);
    const Slab& slab = benchSlabs[state.range(0)];
    if (!sameOutputs(setup, reference, slab)) {
        state.SkipWithError("engine and reference disagree");
        return;
    }
    std::vector<double> out(setup.engine->outputCount());
    for (auto _ : state) {
        setup.engine->compute(slab.absorption, slab.scattering, slab.thickness, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EngineCompute)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", minimum);

void BM_ReferenceCompute(benchmark::State& state)
{
    const VolumetricSetup setup(0.5);
    const ReferenceSolver reference(setup);
    const Slab& slab = benchSlabs[state.range(0)];
    if (!sameOutputs(setup, reference, slab)) {
        state.SkipWithError("engine and reference disagree");
        return;
    }
    std::vector<double> out(setup.engine->outputCount());
    for (auto _ : state) {
        reference.compute(slab.absorption, slab.scattering, slab.thickness, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ReferenceCompute)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", minimum);

// The thickness samples of the volumetric tables: midpoints of edges evenly
// spaced in log(1 + t) from 0 to 15 mm.
std::vector<double> tableThicknesses()
{
    std::vector<double> edges(16);
    for (int k = 0; k <= 15; ++k)
        edges[k] = std::exp((k / 15.0) * std::log(16.0)) - 1.0;
    std::vector<double> thicknesses(15);
    for (int k = 0; k < 15; ++k)
        thicknesses[k] = (edges[k] + edges[k + 1]) / 2;
    return thicknesses;
}

// The engine set-up and 15 x 31 solves of one material's tables.
void BM_VolumetricTableSet(benchmark::State& state)
{
    const std::vector<double> thicknesses = tableThicknesses();
    std::vector<double> out(338);
    for (auto _ : state) {
        const VolumetricSetup setup(0.5);
        for (double t : thicknesses) {
            for (int j = 0; j < 31; ++j) {
                const double absorption = 0.02 + 0.01 * j;
                const double scattering = 4.0 - 0.1 * j;
                setup.engine->compute(absorption, scattering, t, out.data());
                benchmark::DoNotOptimize(out.data());
            }
        }
    }
}
BENCHMARK(BM_VolumetricTableSet)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);

} // namespace

BENCHMARK_MAIN();
