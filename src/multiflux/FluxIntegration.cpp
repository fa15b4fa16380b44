/*
 * Evaluates the Fresnel reflection of a smooth interface and the slope density of platelets, and
 * integrates either one numerically. NumericalIntegration chooses the integrand by its selector
 * and passes it to one shared Simpson routine, which calls back into the same public functions
 * that callers can use directly. The parameter array travels through unchanged, and its meaning
 * depends on the selector. No state is kept; the one side effect is the printed line for a clamped
 * sine.
 */
#include "multiflux/FluxIntegration.h"

#include "multiflux/EngineException.h"

#include <cmath>
#include <cstdio>

namespace KELMIRO::multiflux {

namespace {

// Sines up to this far outside [-1, 1] are rounding and clamped silently.
constexpr double FluxSineTolerance = 1.000000001;

// The sine of the refracted angle, clamped, with the diagnostic of the
// calling ratio.
double fluxRefractedSine(double n1, double n2, double theta, const char* above, const char* below)
{
    double x = std::sin(theta) * n1 / n2;
    // A NaN sine fails both comparisons and is returned unchanged.
    if (x > 1.0) {
        if (x > FluxSineTolerance)
            std::printf("%s", above);
        x = 1.0;
    } else if (x < -1.0) {
        if (x < -FluxSineTolerance)
            std::printf("%s", below);
        x = -1.0;
    }
    return x;
}

double fluxFresnelIntegrand(double theta, const IntegrandParameters& p)
{
    return FresnelUnpolarized(p[0], p[1], theta) * std::cos(theta) * std::sin(theta);
}

double fluxPlateletIntegrand(double phi, const IntegrandParameters& p)
{
    // 2c is the distance of the two unit directions; the vertical part of
    // their difference over that distance is the cosine of the platelet
    // normal that mirrors one into the other.
    const double c = std::sqrt(((1.0 - p[4]) - p[5] * std::cos(phi)) * 0.5);
    // The absolute difference makes the result the same when the two directions are swapped.
    return c * PlateletDistribution(std::fabs(p[0] - p[1]) / (2.0 * c), p[6]);
}

template <typename F> double fluxSimpson(double a, double b, double n, const F& f)
{
    // h is the full subinterval, midpoint included, hence the division by 6 below. The weights add
    // up to 1 + 1 + 4n + 2(n - 1) = 6n, so a constant 1 integrates to b - a.
    const double h = (b - a) / n;
    double sumMid = 0.0;
    for (long long k = 0; static_cast<double>(k) < n; ++k)
        sumMid += f(a + static_cast<double>(k) * h + h / 2.0);
    double sumInner = 0.0;
    // Starts at 1 because a is weighted separately; with n = 1 this sum stays empty.
    for (long long k = 1; static_cast<double>(k) < n; ++k)
        sumInner += f(a + static_cast<double>(k) * h);
    return (f(b) + f(a) + 4.0 * sumMid + 2.0 * sumInner) * h / 6.0;
}

} // namespace

double NumericalIntegration(double a, double b, double n, const IntegrandParameters& parameters, int integrand)
{
    switch (integrand) {
    case FresnelIntegrand:
        return fluxSimpson(a, b, n, [&](double x) { return fluxFresnelIntegrand(x, parameters); });
    case PlateletIntegrand:
        return fluxSimpson(a, b, n, [&](double x) { return fluxPlateletIntegrand(x, parameters); });
    default:
        throw EngineException(EngineException::UnknownIntegrand, "Numerical integration: Unknown integrand");
    }
}

double Fresnel_Rs(double n1, double n2, double theta)
{
    const double x = fluxRefractedSine(n1, n2, theta, "Arg in Fresnel_Rs larger than 1. \n",
                                       "Arg in Fresnel_Rs smaller than -1. \n");
    // Never negative, as asin stays within a quarter turn. For a clamped sine it is practically 0,
    // which drives the ratio to 1: total reflection.
    const double ct = std::cos(std::asin(x));
    const double ci = std::cos(theta);
    return (ci * n1 - ct * n2) / (ct * n2 + ci * n1);
}

double Fresnel_Rp(double n1, double n2, double theta)
{
    const double x = fluxRefractedSine(n1, n2, theta, "Arg in Fresnel_Rp larger than 1. \n",
                                       "Arg in Fresnel_Rp smaller than -1. \n");
    const double ct = std::cos(std::asin(x));
    const double ci = std::cos(theta);
    // At theta = 0 with n1 = 1.5 and n2 = 1 this is (1 - 1.5) / 2.5 = -0.2, the opposite sign of
    // Fresnel_Rs.
    return (ci * n2 - ct * n1) / (ct * n1 + ci * n2);
}

double FresnelUnpolarized(double n1, double n2, double theta)
{
    const double rs = Fresnel_Rs(n1, n2, theta);
    const double rp = Fresnel_Rp(n1, n2, theta);
    return (rs * rs + rp * rp) * 0.5;
}

double PlateletDistribution(double x, double s)
{
    // For x = 0.8 and s = 0.3 the exponent is -0.5625 / 0.18 = -3.125 and the result about 0.954.
    // At x = 1 the exponent vanishes and 1 / s^2 remains.
    return std::exp((1.0 - std::pow(x, -2.0)) / (2.0 * s * s)) / (s * s * x * x * x);
}

} // namespace KELMIRO::multiflux
