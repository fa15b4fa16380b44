#pragma once

#include "multiflux/Channels.h"

#include <Eigen/Core>

#include <cstddef>
#include <functional>

namespace KELMIRO::multiflux {

// Maps the cosine of the scattering angle, in [-1, 1], to an unnormalised
// phase value.
using PhaseFunctor = std::function<double(double)>;

// How scattering redistributes flux between the channels of a channel set.
class PhaseFunction {
public:
    virtual ~PhaseFunction() = default;

    // Share of the flux of sending channel j that one unit of scattering
    // sends into receiving channel i; for i == j the extinction factor per
    // unit coefficient, -1 / |mu_i|, whatever the phase function.
    virtual double coupling(const Channels& channels, std::size_t i, std::size_t j) const = 0;

    // Azimuth-averaged phase value between directions of cosines a and b.
    virtual double value(double a, double b) const = 0;
};

class IsotropicPhaseFunction : public PhaseFunction {
public:
    double coupling(const Channels& channels, std::size_t i, std::size_t j) const override;
    double value(double a, double b) const override;
};

// A six-term Legendre series fitted to a phase functor and normalised to
// c_0 = 1, so the functor's overall scale does not matter. Strongly forward
// scattering functors keep only their first six moments.
class LegendrePhaseFunction : public IsotropicPhaseFunction {
public:
    // Throws std::bad_function_call for an empty functor.
    explicit LegendrePhaseFunction(PhaseFunctor functor);

    double value(double a, double b) const override;

    const Eigen::VectorXd& coefficients() const { return coefficients_; }

private:
    Eigen::VectorXd coefficients_;
};

// The Henyey-Greenstein functor of asymmetry g, without its 1 / (4 pi);
// |g| is limited to 1 - 1e-6, the nearest lobe that is not a delta.
PhaseFunctor PhaseFunctorHenyeyGreenstein(double g);

// The first count Legendre coefficients (2j + 1) / 2 * integral of
// f(mu) P_j(mu) over [-1, 1], by the midpoint rule on 100 intervals.
Eigen::VectorXd legendreCoefficients(const PhaseFunctor& functor, std::size_t count);

} // namespace KELMIRO::multiflux
