// One evaluated configuration of the discretized-flux solver: the total
// reflectance of a layer on a covered backing from a model whose tables are
// already built for the refractive index (DiscretizedFluxModel's
// computeReflectance without a rebuild), beside the same transport matrix
// solved with Eigen: its 26 x 26 eigen-decomposition by EigenSolver, the
// same clamped boundary system and one PartialPivLU solve. Both sides
// compute the same value; a pair that disagrees is reported as an error.
// The reference gets its boundary operator built once, the solver builds
// its own per call, so the ratio errs against the solver.
//
// Compare pinned to one core with repetitions, e.g.
// taskset -c 3 multiflux_discretized_flux_bench --benchmark_repetitions=10
// Also: the table build per refractive index.
#include "multiflux/DirectionBins.h"
#include "multiflux/DiscretizedFluxModel.h"
#include "multiflux/LayerReflectance.h"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

using KELMIRO::multiflux::BuildBoundaryCoupling;
using KELMIRO::multiflux::CoveredBackingMatrix;
using KELMIRO::multiflux::DiscretizedFluxModel;
using KELMIRO::multiflux::FluxLayerParameters;
using KELMIRO::multiflux::FluxMatrix;

// Layers from thin to thick, absorbing to nearly clear.
constexpr FluxLayerParameters kLayers[] = {
    {0.5, 0.3, 2.0}, {0.2, 0.01, 15.0}, {0.8, 1.5, 0.4}, {0.0, 0.05, 60.0},
};

Eigen::MatrixXd toEigenMatrix(const FluxMatrix<double>& m)
{
    Eigen::MatrixXd e(m.rows(), m.cols());
    for (std::uint64_t i = 0; i < m.rows(); ++i)
        for (std::uint64_t j = 0; j < m.cols(); ++j)
            e(i, j) = m(i, j);
    return e;
}

struct EigenReference
{
    Eigen::VectorXd mu;
    Eigen::VectorXd r;
    Eigen::MatrixXd p;
    Eigen::MatrixXd k;
    Eigen::Index channels;

    EigenReference(const DiscretizedFluxModel& model, double albedo)
    {
        const auto& l = model.layerMatrices();
        mu = toEigenMatrix(l[1]).transpose();
        r = toEigenMatrix(l[2]).transpose();
        p = toEigenMatrix(l[3]);
        k = toEigenMatrix(BuildBoundaryCoupling(l[2].cols(), l[2], CoveredBackingMatrix(albedo, 0.0, l[0], l[1], l[2])));
        channels = static_cast<Eigen::Index>(model.geometryMatrices()[0].rows());
    }

    double totalReflectance(double absorption, double scattering) const
    {
        const Eigen::Index size = mu.size();
        const Eigen::Index half = size / 2;
        absorption = std::max(absorption, 1e-9);
        Eigen::MatrixXd transport = scattering * p;
        transport.diagonal() -= ((absorption + scattering) * mu.cwiseInverse());
        const Eigen::EigenSolver<Eigen::MatrixXd> eigen(transport);
        const Eigen::MatrixXd v = eigen.eigenvectors().real();
        const Eigen::VectorXd lambda = eigen.eigenvalues().real().cwiseMax(-300.0).cwiseMin(300.0);
        Eigen::MatrixXd system = v - k * v;
        system.bottomRows(half) *= lambda.array().exp().matrix().asDiagonal();
        Eigen::VectorXd rhs = Eigen::VectorXd::Zero(size);
        rhs(0) = 1.0 - r(0);
        const Eigen::VectorXd x = system.partialPivLu().solve(rhs);
        double total = r(0);
        for (Eigen::Index channel = 0; channel < channels; ++channel)
            total += v.row(half + channel).dot(x) * (1.0 - r(channel));
        return total;
    }
};

void BM_ComputeReflectance(benchmark::State& state)
{
    const DiscretizedFluxModel model(DiscretizedFluxModel::kBackingBehindInterface, 1.5, -1.0);
    const FluxLayerParameters& layer = kLayers[state.range(0)];
    const double expected = EigenReference(model, layer.backingAlbedo)
                                .totalReflectance(layer.absorptionDepth, layer.scatteringDepth);
    if (std::abs(model.computeReflectance(layer) - expected) > 1e-9) {
        state.SkipWithError("solver and Eigen reference disagree");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(model.computeReflectance(layer));
}
BENCHMARK(BM_ComputeReflectance)->DenseRange(0, 3);

void BM_EigenReference(benchmark::State& state)
{
    const DiscretizedFluxModel model(DiscretizedFluxModel::kBackingBehindInterface, 1.5, -1.0);
    const FluxLayerParameters& layer = kLayers[state.range(0)];
    const EigenReference reference(model, layer.backingAlbedo);
    for (auto _ : state)
        benchmark::DoNotOptimize(reference.totalReflectance(layer.absorptionDepth, layer.scatteringDepth));
}
BENCHMARK(BM_EigenReference)->DenseRange(0, 3);

// Rebuilding the boundary tables for a new refractive index, alternating
// between two so that every call rebuilds.
void BM_TableRebuildPerIndex(benchmark::State& state)
{
    DiscretizedFluxModel model(DiscretizedFluxModel::kBackingBehindInterface, 1.5, -1.0);
    const FluxLayerParameters layer = kLayers[0];
    bool high = false;
    for (auto _ : state) {
        high = !high;
        benchmark::DoNotOptimize(model.computeReflectance(layer, high ? 1.52 : 1.5));
    }
}
BENCHMARK(BM_TableRebuildPerIndex);

} // namespace

BENCHMARK_MAIN();
