/*
 * Evaluates the Ward lobe density for a pair of directions and draws directions from that lobe.
 * The pdf functions reduce the pair to its half vector and pass its cosines and tangent to the
 * density formulas. The sampler goes the other way, choosing a half vector and mirroring the given
 * direction about it, then evaluates the same anisotropic formula with equally floored widths.
 */
#include "decode/common/WardLobeDensity.h"

#include "decode/common/LobeGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace KELMIRO::decode {

using detail::pi;

namespace {

// A lobe of zero width is a mirror: its density would be 0 / 0 or infinite.
// The narrowest lobe of finite density stands in for it.
constexpr float narrowestWardWidth = 1e-4f;

float atLeastNarrowest(float width)
{
    return std::max(width, narrowestWardWidth);
}

} // namespace

float wardLobeDensity(float a, float b, float c, float d)
{
    a = std::max(a, narrowestWardWidth * narrowestWardWidth);
    // The lower limit keeps the exponential at about 1e-13 or more, so a far tail does not
    // underflow to 0.
    const float e = std::clamp(-(d * d) / a, -30.0f, 30.0f);
    return std::exp(e) * 0.25f / (a * pi * b * c * c * c);
}

float wardAnisotropicLobeDensity(float alphaX, float alphaY, float b, float c, float t, float cosPhi, float sinPhi)
{
    alphaX = atLeastNarrowest(alphaX);
    alphaY = atLeastNarrowest(alphaY);
    const float x = cosPhi / alphaX;
    const float y = sinPhi / alphaY;
    const float e = std::clamp(-(t * t) * (x * x + y * y), -30.0f, 30.0f);
    return std::exp(e) * 0.25f / (alphaX * pi * alphaY * b * c * c * c);
}

float wardIsotropicPdf(float alpha, const float* given, const float* sampled)
{
    const detail::HalfVector h(given, sampled);
    return wardLobeDensity(alpha * alpha, h.givenDot, h.cosTheta, h.sinTheta / h.cosTheta);
}

float wardAnisotropicPdf(float alphaX, float alphaY, const float* given, const float* sampled)
{
    const detail::HalfVector h(given, sampled);
    const float phi = std::atan2(h.h[1], h.h[0]);
    return wardAnisotropicLobeDensity(alphaX, alphaY, h.givenDot, h.cosTheta, h.sinTheta / h.cosTheta, std::cos(phi),
                                      std::sin(phi));
}

float sampleWardAnisotropic(float alphaX, float alphaY, float u1, float u2, const float* given, float* sampled)
{
    alphaX = atLeastNarrowest(alphaX);
    alphaY = atLeastNarrowest(alphaY);
    const float phi = detail::anisotropicAzimuth(alphaX, alphaY, u1);
    const float cosPhi = std::cos(phi);
    const float sinPhi = std::sin(phi);
    const float x = cosPhi / alphaX;
    const float y = sinPhi / alphaY;
    // Solves exp(-tan2Theta * (x * x + y * y)) = u2. With both widths 0.5 the sum is 4, so u2 =
    // 0.368 gives 0.25, about 26.6 degrees. The floor on u2 keeps the logarithm finite.
    const float tan2Theta = -std::log(std::max(1e-8f, u2)) / (x * x + y * y);
    const float theta = std::atan(std::sqrt(tan2Theta));
    const float cosTheta = std::cos(theta);
    const float u = detail::reflectAbout(theta, phi, given, sampled);
    // A direction at or below the surface reports density 0 although `sampled` is already written,
    // so callers must test the result before dividing by it.
    if (sampled[2] <= 0.0f)
        return 0.0f;
    return wardAnisotropicLobeDensity(alphaX, alphaY, u, std::max(0.0f, cosTheta), std::tan(theta), cosPhi, sinPhi);
}

} // namespace KELMIRO::decode
