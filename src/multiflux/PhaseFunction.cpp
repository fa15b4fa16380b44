/*
 * Turns a phase function into the couplings between channels. coupling lives in the isotropic
 * class and calls the virtual value, so the Legendre class changes only that one number and
 * inherits the solid-angle and obliquity factors. Its coefficients are computed once, in the
 * constructor, from 100 samples of the functor, which is not kept.
 */
#include "multiflux/PhaseFunction.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace KELMIRO::multiflux {

namespace {

constexpr double phaseFourPi = 12.566370614359172;
constexpr std::size_t legendreTerms = 6;
constexpr int legendreIntervals = 100;

// Three-term recurrence upwards from P_0 and P_1; for l = 1 the loop is skipped and x returned. At
// x = 0.5, P_2 = (3 * 0.5 * 0.5 - 1 * 1) / 2 = -0.125.
double multifluxLegendreP(std::size_t l, double x)
{
    if (l == 0)
        return 1.0;
    double previous = 1.0;
    double current = x;
    for (std::size_t k = 2; k <= l; ++k) {
        const double next = ((2.0 * k - 1.0) * x * current - (k - 1.0) * previous) / k;
        previous = current;
        current = next;
    }
    return current;
}

} // namespace

double IsotropicPhaseFunction::coupling(const Channels& channels, std::size_t i, std::size_t j) const
{
    const Channel& receiving = channels.insideChannels[i];
    if (i == j)
        return -1.0 / std::abs(receiving.meanCosine);
    const Channel& sending = channels.insideChannels[j];
    return value(receiving.meanCosine, sending.meanCosine) * receiving.solidAngle
        / (std::abs(sending.meanCosine) * phaseFourPi);
}

double IsotropicPhaseFunction::value(double, double) const
{
    return 1.0;
}

LegendrePhaseFunction::LegendrePhaseFunction(PhaseFunctor functor)
    : coefficients_(legendreCoefficients(functor, legendreTerms))
{
    coefficients_ /= coefficients_[0];
}

double LegendrePhaseFunction::value(double a, double b) const
{
    double sum = 0.0;
    for (Eigen::Index l = 0; l < coefficients_.size(); ++l) {
        const auto order = static_cast<std::size_t>(l);
        sum += coefficients_[l] * multifluxLegendreP(order, a) * multifluxLegendreP(order, b);
    }
    return sum;
}

PhaseFunctor PhaseFunctorHenyeyGreenstein(double g)
{
    // At |g| = 1 the functor is 0 at every sampled cosine (a delta at one
    // end), and the normalised coefficients would be 0 / 0.
    constexpr double maximumAsymmetry = 1.0 - 1e-6;
    g = std::clamp(g, -maximumAsymmetry, maximumAsymmetry);
    // For g = 0.5 this rises from 0.75 / 3.375 = 0.222 at mu = -1 to 0.75 / 0.125 = 6 at mu = 1.
    return [g](double mu) { return (1.0 - g * g) / std::pow(g * g + 1.0 - 2.0 * g * mu, 1.5); };
}

Eigen::VectorXd legendreCoefficients(const PhaseFunctor& functor, std::size_t count)
{
    double x[legendreIntervals + 1];
    for (int i = 0; i <= legendreIntervals; ++i)
        x[i] = i / 100.0 - (1.0 - i / 100.0);
    double m[legendreIntervals];
    double f[legendreIntervals];
    for (int i = 0; i < legendreIntervals; ++i) {
        // The midpoints run from -0.99 to 0.99 in steps of 0.02, so the functor is never asked for
        // mu = -1 or 1.
        m[i] = x[i] + (x[i + 1] - x[i]) * 0.5;
        f[i] = functor(m[i]);
    }
    const double width = x[1] - x[0];
    Eigen::VectorXd c(static_cast<Eigen::Index>(count));
    for (std::size_t j = 0; j < count; ++j) {
        double sum = 0.0;
        for (int i = 0; i < legendreIntervals; ++i)
            sum += multifluxLegendreP(j, m[i]) * f[i] * width;
        c[static_cast<Eigen::Index>(j)] = (j + 0.5) * sum;
    }
    return c;
}

} // namespace KELMIRO::multiflux
