#pragma once

#include <array>

namespace KELMIRO::multiflux {

// Parameters of the integrands, seven doubles:
//   integrand 0 (Fresnel):  [0] n1 of the medium the light comes from,
//                           [1] n2 beyond the interface;
//   integrand 1 (platelet): [0] mu_i, [1] mu_j, [2] s_i, [3] s_j (sines,
//                           not read by the integral), [4] mu_i mu_j,
//                           [5] s_i s_j, [6] width sigma of the slopes.
using IntegrandParameters = std::array<double, 7>;

enum : int { FresnelIntegrand = 0, PlateletIntegrand = 1 };

// Composite Simpson rule over n subintervals of [a, b]. Integrand 0 is the
// unpolarised Fresnel reflectance times cos(theta) sin(theta); integrand 1
// the platelet slope density over the azimuth between two direction bins.
// Any other selector throws EngineException (code 3) before evaluating.
double NumericalIntegration(double a, double b, double n, const IntegrandParameters& parameters, int integrand);

// Amplitude ratios of a smooth interface, sign kept; theta in radians. The
// sine of the refracted angle is clamped to [-1, 1] (total reflection),
// with a line on standard output when it is off by more than 1e-9.
double Fresnel_Rs(double n1, double n2, double theta);
double Fresnel_Rp(double n1, double n2, double theta);
// (Rs^2 + Rp^2) / 2
double FresnelUnpolarized(double n1, double n2, double theta);

// Slope density of the platelets for the cosine x of a platelet normal's
// tilt and width s: exp((1 - x^-2) / (2 s^2)) / (s^2 x^3).
double PlateletDistribution(double x, double s);

} // namespace KELMIRO::multiflux
