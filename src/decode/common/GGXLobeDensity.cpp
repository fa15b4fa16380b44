/*
 * Evaluates and samples isotropic and anisotropic GGX lobes as densities over the reflected
 * direction. The pdf functions build the half vector of two directions and pass its angles to a
 * density function. The sampling functions draw the half vector first, reflect the given direction
 * about it and call the same density function, so both routes agree up to rounding.
 */
#include "decode/common/GGXLobeDensity.h"

#include "decode/common/LobeGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace KELMIRO::decode {

using detail::pi;

namespace {

// Below this a density counts as none, and so does a half vector
// perpendicular to the given direction.
constexpr float negligible = 1e-8f;

} // namespace

// The cos θh factor makes the half-vector density integrate to 1 over the
// hemisphere, as the sampling draws it; D alone does not.
float ggxLobeDensity(float a2, float b, float c)
{
    // Guards the division by 4 b. A clearly negative b passes, but the last line turns its
    // negative density into 0.
    if (std::abs(b) < negligible)
        return 0.0f;
    const float t = c * c * (a2 - 1.0f) + 1.0f;
    const float d = a2 * c / std::max(pi * t * t, 1e-10f) / (4.0f * b);
    return d < negligible ? 0.0f : d;
}

float ggxAnisotropicLobeDensity(float alphaX, float alphaY, float b, float c, float sn, float cosPhi, float sinPhi)
{
    if (std::abs(b) < negligible)
        return 0.0f;
    const float y = sinPhi / alphaY;
    const float x = cosPhi / alphaX;
    // With equal alphas, alpha² q equals t of the isotropic density, so apart from the 1e-10 floor
    // both functions agree.
    const float q = (y * y + x * x) * sn * sn + c * c;
    const float d = c / (4.0f * b) / std::max(alphaX * pi * alphaY * q * q, 1e-10f);
    return d < negligible ? 0.0f : d;
}

float ggxIsotropicPdf(float alpha, const float* given, const float* sampled)
{
    const detail::HalfVector h(given, sampled);
    return ggxLobeDensity(alpha * alpha, h.givenDot, h.cosTheta);
}

float ggxAnisotropicPdf(float alphaX, float alphaY, const float* given, const float* sampled)
{
    const detail::HalfVector h(given, sampled);
    const float phi = std::atan2(h.h[1], h.h[0]);
    return ggxAnisotropicLobeDensity(alphaX, alphaY, h.givenDot, h.cosTheta, h.sinTheta, std::cos(phi), std::sin(phi));
}

float sampleGgxAnisotropic(float alphaX, float alphaY, float u1, float u2, const float* given, float* sampled)
{
    const float phi = detail::anisotropicAzimuth(alphaX, alphaY, u1);
    const float cosPhi = std::cos(phi);
    const float sinPhi = std::sin(phi);
    const float x = cosPhi / alphaX;
    const float y = sinPhi / alphaY;
    // Inverts the distribution of the polar angle at this azimuth, so phi has to be drawn first.
    // With both alphas 0.3, u2 = 0.5 gives tan θ = 0.3.
    const float tan2Theta = u2 / ((y * y + x * x) * (1.0f - u2));
    const float theta = std::atan(std::sqrt(tan2Theta));
    const float u = detail::reflectAbout(theta, phi, given, sampled);
    // By now `sampled` has been overwritten, even when 0 is returned.
    if (sampled[2] <= 0.0f)
        return 0.0f;
    return ggxAnisotropicLobeDensity(alphaX, alphaY, u, std::max(0.0f, std::cos(theta)), std::sin(theta), cosPhi,
                                     sinPhi);
}

float sampleGgxIsotropic(float alpha, float u1, float u2, const float* given, float* sampled)
{
    const float a2 = alpha * alpha;
    // u1 = 0 gives the normal itself and u1 = 1 the horizon; a2 = 0.09 with u1 = 0.5 gives about
    // 0.958.
    const float cosTheta = std::sqrt((1.0f - u1) / ((a2 - 1.0f) * u1 + 1.0f));
    // A cosine rounded to just above 1 would make acos return NaN.
    const float theta = std::acos(std::min(cosTheta, 1.0f));
    const float u = detail::reflectAbout(theta, 2.0f * pi * u2, given, sampled);
    if (sampled[2] <= 0.0f)
        return 0.0f;
    return ggxLobeDensity(a2, u, cosTheta);
}

} // namespace KELMIRO::decode
