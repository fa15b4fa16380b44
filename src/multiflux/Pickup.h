#pragma once

#include "multiflux/Channels.h"

#include <Eigen/Core>

#include <cstddef>
#include <memory>
#include <utility>

namespace KELMIRO::multiflux {

// The engine solves for the fluxes F(z) = sum over k of a_k(z) V(:, k) with
// one mode per eigenvalue lambda_k. A mode that grows by more than e^30
// across the slab (d lambda_k > 30) is a rescaled mode: its coefficient x_k
// is its amplitude at the bottom surface, a_k(z) = x_k e^(lambda_k (z - d)),
// so no e^(d lambda_k) is ever formed and outputs stay finite however thick
// the slab. Every other coefficient is the amplitude at the top surface,
// a_k(z) = x_k e^(lambda_k z).
constexpr double rescaledModeExponent = 30.0;

inline bool isRescaledMode(double lambda, double thickness)
{
    return thickness * lambda > rescaledModeExponent;
}

// Reads the fluxes of a solved slab.
class Pickup {
public:
    explicit Pickup(std::shared_ptr<const Channels> channels) : channels_(std::move(channels)) {}
    virtual ~Pickup() = default;

    // The number of doubles evaluate writes.
    virtual std::size_t outputCount() const = 0;

    // lambda: eigenvalues (N), V: real eigenvectors (N x N, column k for
    // lambda_k), x: mode coefficients as described above, thickness: d.
    virtual void evaluate(const Eigen::VectorXd& lambda, const Eigen::MatrixXd& V, const Eigen::VectorXd& x,
                          double thickness, double* out) const = 0;

protected:
    std::shared_ptr<const Channels> channels_;
};

// Every flux leaving the slab, inside and before transmission through the
// surface: out[0 .. H-1] the channels H .. N-1 arriving at the top (from
// 90 towards 180 degrees), out[H .. N-1] the channels 0 .. H-1 arriving at
// the bottom.
class DirectionalPickup : public Pickup {
public:
    explicit DirectionalPickup(std::shared_ptr<const Channels> channels);

    std::size_t outputCount() const override;
    void evaluate(const Eigen::VectorXd& lambda, const Eigen::MatrixXd& V, const Eigen::VectorXd& x,
                  double thickness, double* out) const override;
};

} // namespace KELMIRO::multiflux
