#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

// Half-vector geometry that the Ward and GGX lobe densities and the decoders'
// SVBRDF sampling share; local frame, z along the normal.

namespace KELMIRO::decode::detail {

inline constexpr float pi = std::numbers::pi_v<float>;

inline float dot3(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Divided by its length unless that is 0.
inline void normalize3(float* v)
{
    const float length = std::sqrt(dot3(v, v));
    if (length != 0.0f) {
        v[0] /= length;
        v[1] /= length;
        v[2] /= length;
    }
}

// The half vector of a direction pair with its polar cosine and sine and its
// cosine to the given direction.
struct HalfVector
{
    HalfVector(const float* given, const float* sampled)
        : h{given[0] + sampled[0], given[1] + sampled[1], given[2] + sampled[2]}
    {
        normalize3(h);
        cosTheta = std::clamp(h[2], -1.0f, 1.0f);
        sinTheta = std::sqrt(std::max(0.0f, 1.0f - cosTheta * cosTheta));
        givenDot = dot3(given, h);
    }

    float h[3];
    float cosTheta;
    float sinTheta;
    float givenDot;
};

// The azimuth of an anisotropic lobe's half vector for u in [0, 1): the
// quadrant of 2 pi u kept while the tangent is stretched by alphaY / alphaX.
inline float anisotropicAzimuth(float alphaX, float alphaY, float u)
{
    float phi = std::atan(std::tan(2.0f * pi * u) * alphaY / alphaX);
    if (u > 0.25f)
        phi += u < 0.75f ? pi : 2.0f * pi;
    return phi;
}

// Reflects `given` about the half vector (theta, phi), turned towards it,
// into `sampled` (normalised); returns given · half vector.
inline float reflectAbout(float theta, float phi, const float* given, float* sampled)
{
    const float sinTheta = std::sin(theta);
    float h[3] = {sinTheta * std::cos(phi), sinTheta * std::sin(phi), std::max(0.0f, std::cos(theta))};
    float u = dot3(given, h);
    if (u < 0.0f) {
        for (float& value : h)
            value = -value;
        u = -u;
    }
    for (int i = 0; i < 3; ++i)
        sampled[i] = 2.0f * u * h[i] - given[i];
    normalize3(sampled);
    return u;
}

} // namespace KELMIRO::decode::detail
