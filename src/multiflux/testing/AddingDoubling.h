#pragma once

// An independent reference for the slab engines: total reflectance and
// transmittance of a plane-parallel slab with isotropic scattering between
// two smooth Fresnel surfaces (air outside), lit at normal incidence, by the
// adding-doubling method of the radiative-transfer textbooks. Radiance is
// carried on a Gauss quadrature of the direction cosine, split at the
// critical angle, with a Radau node at mu = 1 for the collimated beam; a
// thin layer starts from the diamond-difference solution and is doubled up
// to the slab's optical thickness. Nothing here uses the engines' code.

#include <Eigen/Dense>

#include <cmath>
#include <numbers>
#include <utility>

namespace KELMIRO::multiflux::slabreference {

struct SlabResponse {
    double reflectance = 0.0;   // specular part included
    double transmittance = 0.0;
};

// Nodes and weights on [lo, hi]; with radauAtHi the last node is hi itself
// (Golub-Welsch, with the Jacobi matrix modified for the fixed node).
inline std::pair<Eigen::VectorXd, Eigen::VectorXd> slabQuadrature(int count, double lo, double hi, bool radauAtHi)
{
    Eigen::MatrixXd jacobi = Eigen::MatrixXd::Zero(count, count);
    const auto beta = [](int k) { return double(k) * k / (4.0 * k * k - 1.0); };
    for (int k = 1; k < count; ++k)
        jacobi(k, k - 1) = jacobi(k - 1, k) = std::sqrt(beta(k));
    if (radauAtHi) {
        // Monic Legendre values at +1 give the last diagonal element for
        // which +1 is a root of the modified characteristic polynomial.
        double previous = 1.0, current = 1.0;
        for (int k = 1; k < count - 1; ++k) {
            const double next = current - beta(k) * previous;
            previous = current;
            current = next;
        }
        jacobi(count - 1, count - 1) = 1.0 - beta(count - 1) * previous / current;
    }
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(jacobi);
    Eigen::VectorXd nodes(count), weights(count);
    for (int k = 0; k < count; ++k) {
        nodes[k] = lo + (hi - lo) * (solver.eigenvalues()[k] + 1.0) / 2.0;
        const double v = solver.eigenvectors()(0, k);
        weights[k] = (hi - lo) * v * v;
    }
    return {nodes, weights};
}

// Unpolarised Fresnel reflectance for light inside a medium of index n
// meeting its surface to air with direction cosine mu.
inline double insideFresnel(double mu, double n)
{
    const double sinOut2 = n * n * (1.0 - mu * mu);
    if (sinOut2 >= 1.0)
        return 1.0;
    const double muOut = std::sqrt(1.0 - sinOut2);
    const double s = (n * mu - muOut) / (n * mu + muOut);
    const double p = (mu - n * muOut) / (mu + n * muOut);
    return 0.5 * (s * s + p * p);
}

inline SlabResponse addingDoublingSlab(double albedo, double opticalThickness, double n, int nodesPerRange = 12)
{
    const double muCritical = std::sqrt(1.0 - 1.0 / (n * n));
    const auto [grazingNodes, grazingWeights] = slabQuadrature(nodesPerRange, 0.0, muCritical, false);
    const auto [steepNodes, steepWeights] = slabQuadrature(nodesPerRange, muCritical, 1.0, true);
    const int m = 2 * nodesPerRange;
    Eigen::VectorXd mu(m), w(m);
    mu << grazingNodes, steepNodes;
    w << grazingWeights, steepWeights;
    const int normal = m - 1; // the Radau node mu = 1

    // Diamond-difference thin layer: radiance on the quadrature, isotropic
    // source (albedo / 2) times the integral of the radiance over [-1, 1].
    int doublings = 0;
    double delta = opticalThickness;
    while (delta > 1e-4 * mu.minCoeff() && doublings < 60) {
        delta /= 2.0;
        ++doublings;
    }
    const Eigen::MatrixXd identity = Eigen::MatrixXd::Identity(m, m);
    const Eigen::MatrixXd gather = Eigen::VectorXd::Ones(m) * w.transpose() * (albedo / 2.0);
    const Eigen::MatrixXd alpha = mu.cwiseInverse().asDiagonal() * (identity - gather);
    const Eigen::MatrixXd beta = mu.cwiseInverse().asDiagonal() * gather;
    Eigen::MatrixXd left(2 * m, 2 * m), right(2 * m, 2 * m);
    left << identity + delta / 2 * alpha, -delta / 2 * beta, -delta / 2 * beta, identity + delta / 2 * alpha;
    right << identity - delta / 2 * alpha, delta / 2 * beta, delta / 2 * beta, identity - delta / 2 * alpha;
    const Eigen::MatrixXd thin = left.partialPivLu().solve(right);
    Eigen::MatrixXd t = thin.topLeftCorner(m, m);
    Eigen::MatrixXd r = thin.bottomLeftCorner(m, m);
    for (int k = 0; k < doublings; ++k) {
        const Eigen::MatrixXd bounce = (identity - r * r).partialPivLu().solve(t);
        const Eigen::MatrixXd doubledR = r + t * r * bounce;
        t = t * bounce;
        r = doubledR;
    }

    // The Fresnel surfaces on both sides: d = T u + R b, b = F d (up at the
    // bottom), v = R u + T b (up at the top), u = s + F v (down at the top).
    Eigen::VectorXd fresnel(m);
    for (int k = 0; k < m; ++k)
        fresnel[k] = insideFresnel(mu[k], n);
    const Eigen::MatrixXd f = fresnel.asDiagonal();
    Eigen::MatrixXd system = Eigen::MatrixXd::Zero(2 * m, 2 * m); // unknowns [u; b]
    system.topLeftCorner(m, m) = identity - f * r;
    system.topRightCorner(m, m) = -f * t;
    system.bottomLeftCorner(m, m) = -f * t;
    system.bottomRightCorner(m, m) = identity - f * r;
    Eigen::VectorXd source = Eigen::VectorXd::Zero(2 * m);
    const double specular = insideFresnel(1.0, n);
    // Unit flux at normal incidence: 2 pi mu w I carries the flux of a node.
    source[normal] = (1.0 - specular) / (2.0 * std::numbers::pi * w[normal]);
    const Eigen::VectorXd solution = system.partialPivLu().solve(source);
    const Eigen::VectorXd u = solution.head(m);
    const Eigen::VectorXd b = solution.tail(m);
    const Eigen::VectorXd up = r * u + t * b;
    const Eigen::VectorXd down = t * u + r * b;

    SlabResponse response;
    response.reflectance = specular;
    for (int k = 0; k < m; ++k) {
        const double escaping = 2.0 * std::numbers::pi * mu[k] * w[k] * (1.0 - fresnel[k]);
        response.reflectance += escaping * up[k];
        response.transmittance += escaping * down[k];
    }
    return response;
}

} // namespace KELMIRO::multiflux::slabreference
