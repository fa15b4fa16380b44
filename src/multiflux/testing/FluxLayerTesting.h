#pragma once

// A small discretized layer and an independent reference for the tests of
// the layer solves: the two-point boundary problem integrated with a matrix
// exponential instead of an eigen-decomposition and elimination.

#include "multiflux/FluxMatrix.h"

#include <Eigen/Dense>
#include <Eigen/Sparse>
#include <Eigen/SparseLU>
#include <unsupported/Eigen/MatrixFunctions>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace KELMIRO::multiflux::fluxtesting {

// Six bins per hemisphere, the first three below a critical angle with
// Fresnel-like reflectances, the other three totally reflecting; the first
// four bins double as external channels of the white reference.
struct FluxTestLayer
{
    FluxMatrix<double> w{1, 12};
    FluxMatrix<double> mu{1, 12};
    FluxMatrix<double> r{1, 12};
    FluxMatrix<double> p{12, 12};
    FluxMatrix<double> white{4, 4};

    FluxTestLayer()
    {
        const double edges[] = {0, 15, 30, 41.81, 55, 70, 90};
        const double reflectance[] = {0.04, 0.05, 0.09, 1, 1, 1};
        for (int k = 0; k < 6; ++k) {
            const double top = std::cos(edges[k] * std::numbers::pi / 180);
            const double bottom = std::cos(edges[k + 1] * std::numbers::pi / 180);
            mu(0, k) = (top + bottom) / 2;
            mu(0, k + 6) = -mu(0, k);
            w(0, k) = w(0, k + 6) = 2 * std::numbers::pi * (top - bottom);
            r(0, k) = r(0, k + 6) = reflectance[k];
        }
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 12; ++j)
                p(i, j) = (i < 6 ? 1 : -1) * w(0, i) / (4 * std::numbers::pi * std::abs(mu(0, j)));
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                white(i, j) = std::abs(mu(0, i) * w(0, i)) / std::numbers::pi;
    }

    // A bare diffuse backing of the given albedo in optical contact.
    FluxMatrix<double> backing(double albedo) const
    {
        FluxMatrix<double> b(6, 6);
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j)
                b(i, j) = albedo * std::abs(w(0, i) * mu(0, i)) / std::numbers::pi;
        return b;
    }

    Eigen::MatrixXd transport(double a, double s) const
    {
        Eigen::MatrixXd t(12, 12);
        for (int i = 0; i < 12; ++i)
            for (int j = 0; j < 12; ++j)
                t(i, j) = s * p(i, j) - (i == j ? (a + s) / mu(0, i) : 0.0);
        return t;
    }
};

// Fluxes of a layer stack at its top (upward) and bottom (downward).
struct ReferenceFluxes
{
    Eigen::VectorXd upAtTop;
    Eigen::VectorXd downAtBottom;
};

struct ReferenceLayer
{
    Eigen::MatrixXd transport;
    double thickness;
};

// The fluxes at the nodes of a fine depth grid solved as one system: each
// step propagates by the exponential of a short stretch (well conditioned
// however thick the stack), topReflection reflects the upward streams at
// the top into the downward ones (diagonal), bottom maps the downward
// streams at the bottom into the upward ones; the sources enter downward
// at the top and upward at the bottom.
inline ReferenceFluxes referenceFluxes(const std::vector<ReferenceLayer>& stack, const Eigen::VectorXd& topReflection,
                                       const Eigen::MatrixXd& bottom, const Eigen::VectorXd& sourceAtTop,
                                       const Eigen::VectorXd& sourceAtBottom)
{
    const Eigen::Index n = topReflection.size();
    const Eigen::Index size = 2 * n;
    std::vector<Eigen::MatrixXd> steps;
    for (const ReferenceLayer& layer : stack) {
        const double norm = layer.transport.cwiseAbs().rowwise().sum().maxCoeff() * layer.thickness;
        const int count = std::max(1, static_cast<int>(std::ceil(norm / 0.5)));
        const Eigen::MatrixXd step = (layer.transport * (layer.thickness / count)).exp();
        steps.insert(steps.end(), count, step);
    }
    const Eigen::Index nodes = static_cast<Eigen::Index>(steps.size()) + 1;
    std::vector<Eigen::Triplet<double>> entries;
    Eigen::VectorXd rhs = Eigen::VectorXd::Zero(nodes * size);
    for (Eigen::Index k = 0; k < n; ++k) {
        entries.emplace_back(k, k, 1.0);
        entries.emplace_back(k, n + k, -topReflection(k));
        rhs(k) = sourceAtTop(k);
    }
    for (Eigen::Index l = 0; l + 1 < nodes; ++l) {
        const Eigen::Index row = n + l * size;
        const Eigen::MatrixXd& step = steps[static_cast<std::size_t>(l)];
        for (Eigen::Index i = 0; i < size; ++i) {
            entries.emplace_back(row + i, (l + 1) * size + i, 1.0);
            for (Eigen::Index j = 0; j < size; ++j)
                entries.emplace_back(row + i, l * size + j, -step(i, j));
        }
    }
    const Eigen::Index last = (nodes - 1) * size;
    const Eigen::Index row = n + (nodes - 1) * size;
    for (Eigen::Index i = 0; i < n; ++i) {
        entries.emplace_back(row + i, last + n + i, 1.0);
        for (Eigen::Index j = 0; j < n; ++j)
            entries.emplace_back(row + i, last + j, -bottom(i, j));
        rhs(row + i) = sourceAtBottom(i);
    }
    Eigen::SparseMatrix<double> system(nodes * size, nodes * size);
    system.setFromTriplets(entries.begin(), entries.end());
    Eigen::SparseLU<Eigen::SparseMatrix<double>> lu(system);
    const Eigen::VectorXd fluxes = lu.solve(rhs);
    return {fluxes.segment(n, n), fluxes.segment(last, n)};
}

inline Eigen::MatrixXd toEigen(const FluxMatrix<double>& m)
{
    Eigen::MatrixXd e(m.rows(), m.cols());
    for (std::uint64_t i = 0; i < m.rows(); ++i)
        for (std::uint64_t j = 0; j < m.cols(); ++j)
            e(i, j) = m(i, j);
    return e;
}

inline FluxMatrix<double> fromEigen(const Eigen::MatrixXd& e)
{
    FluxMatrix<double> m(e.rows(), e.cols());
    for (Eigen::Index i = 0; i < e.rows(); ++i)
        for (Eigen::Index j = 0; j < e.cols(); ++j)
            m(i, j) = e(i, j);
    return m;
}

} // namespace KELMIRO::multiflux::fluxtesting
