#pragma once

#include "brdf/Vector3.h"

#include <algorithm>
#include <cmath>

// The isotropic Ward lobes, shared by the Ward models and the legacy Ward
// models. Each takes the normal n, k = 1/alpha^2 (0 for a roughness that is
// not positive), the light and view directions and, where the variant uses
// it, cosLight = max(n.light, 0) as computed by the caller. Each returns the
// lobe times cos(light), without the normalisation k/pi: with h = light +
// view (not normalised) and nh = n.h, e = exp((1 - h.h / nh^2) k), and the
// value is e times the variant's geometric factor; 0 when nh <= 0 or when e
// underflows to 0.

namespace KELMIRO::brdf {

namespace detail {

// h.h and nh of the unnormalised half vector; false when nh <= 0.
inline bool wardHalfVector(const float* n, const float* light, const float* view, float& hh, float& nh)
{
    const float h[3] = {light[0] + view[0], light[1] + view[1], light[2] + view[2]};
    nh = dot3(n, h);
    if (nh <= 0.0f)
        return false;
    hh = dot3(h, h);
    return true;
}

// The variants' geometric factors, the lobe divided by e.
inline float ward92Factor(float cosLight, float cosView)
{
    return 0.25f * std::sqrt(cosLight / std::max(cosView, 0.1f));
}

inline float wardDuer06Factor(float cosView)
{
    return 0.25f / std::max(cosView, 0.1f);
}

inline float wardBalanced10Factor(float cosLight, float hh, float nh)
{
    const float nh2 = nh * nh;
    return hh * cosLight / (nh2 * nh2);
}

inline float wardVRayFactor(float cosLight, float cosView)
{
    return 0.25f / std::max(std::max(cosView, 1e-6f), cosLight);
}

} // namespace detail

inline float ward92Lobe(const float* n, float k, const float* light, const float* view, float cosLight)
{
    float hh, nh;
    if (!detail::wardHalfVector(n, light, view, hh, nh))
        return 0.0f;
    const float e = std::exp((1.0f - hh / (nh * nh)) * k);
    if (e == 0.0f)
        return 0.0f;
    return e * detail::ward92Factor(cosLight, detail::dot3(n, view));
}

inline float wardBalanced10Lobe(const float* n, float k, const float* light, const float* view, float cosLight)
{
    float hh, nh;
    if (!detail::wardHalfVector(n, light, view, hh, nh))
        return 0.0f;
    const float e = std::exp((1.0f - hh / (nh * nh)) * k);
    if (e == 0.0f)
        return 0.0f;
    return e * detail::wardBalanced10Factor(cosLight, hh, nh);
}

// cos(light) is no factor of this variant: a light below the horizon still
// gets a lobe when n.h is positive.
inline float wardDuer06Lobe(const float* n, float k, const float* light, const float* view)
{
    float hh, nh;
    if (!detail::wardHalfVector(n, light, view, hh, nh))
        return 0.0f;
    const float e = std::exp((1.0f - hh / (nh * nh)) * k);
    if (e == 0.0f)
        return 0.0f;
    return e * detail::wardDuer06Factor(detail::dot3(n, view));
}

inline float wardVRayLobe(const float* n, float k, const float* light, const float* view, float cosLight)
{
    float hh, nh;
    if (!detail::wardHalfVector(n, light, view, hh, nh))
        return 0.0f;
    const float e = std::exp((1.0f - hh / (nh * nh)) * k);
    if (e == 0.0f)
        return 0.0f;
    return e * detail::wardVRayFactor(cosLight, detail::dot3(n, view));
}

// The anisotropic lobes weigh the slopes of h in the tangent frame of the
// normal with a slope matrix (M00, M01, M11): e = exp(-(u M u)).
struct WardSlopeMatrix
{
    float m00 = 0.0f;
    float m01 = 0.0f;
    float m11 = 0.0f;
    // alpha_x alpha_y, or sqrt(det) of the covariance.
    float area = 0.0f;
};

// The covariance form's parameters as used: both roughnesses clamped to
// [0.003, 0.6], squared, and the correlation limited so the covariance
// stays positive definite (and dropped for an axis ratio beyond sqrt(10)).
struct WardCovariance
{
    float sxx;
    float r;
    float syy;
};

WardCovariance clampCovarianceParameters(float sigmaX, float rho, float sigmaY);
// sqrt(Sxx Syy - r^2) of the clamped (sigmaX, rho, sigmaY) block.
float covarianceArea(const float* lobeParams);

// Roughnesses along the tangent axes turned by phi. A roughness of 0 gives
// the zero matrix (no fall-off), like k = 0 of the isotropic lobes; its
// normalisation is 0, so no NaN reaches a model's value.
WardSlopeMatrix anisotropicSlopeMatrix(float alphaX, float alphaY, float phi);
WardSlopeMatrix covarianceSlopeMatrix(float sigmaX, float rho, float sigmaY, float phi);

// The unrotated tangent frame of the anisotropic lobes: t = (n.z, 0, -n.x)
// normalised, or (1, 0, 0) for a normal along +-y, which would otherwise
// get a lobe that never falls off; b = n x t normalised.
void wardTangentFrame(const float* n, float* t, float* b);

namespace detail {

// exp(-q) of the slopes of h = light + view; false when n.h <= 0.
inline bool wardAnisotropicExponential(const float* n, const WardSlopeMatrix& m, const float* light,
                                       const float* view, float& e, float& hh, float& nh)
{
    const float h[3] = {light[0] + view[0], light[1] + view[1], light[2] + view[2]};
    nh = dot3(n, h);
    if (nh <= 0.0f)
        return false;
    hh = dot3(h, h);
    float t[3], b[3];
    wardTangentFrame(n, t, b);
    const float u0 = dot3(h, t) / nh;
    const float u1 = dot3(h, b) / nh;
    const float q = u0 * (m.m00 * u0 + m.m01 * u1) + u1 * (m.m01 * u0 + m.m11 * u1);
    e = std::exp(-q);
    return e != 0.0f;
}

} // namespace detail

inline float ward92AnisotropicLobe(const float* n, const WardSlopeMatrix& m, const float* light, const float* view,
                                   float cosLight)
{
    float e, hh, nh;
    if (!detail::wardAnisotropicExponential(n, m, light, view, e, hh, nh))
        return 0.0f;
    return e * detail::ward92Factor(cosLight, detail::dot3(n, view));
}

inline float wardBalanced10AnisotropicLobe(const float* n, const WardSlopeMatrix& m, const float* light,
                                           const float* view, float cosLight)
{
    float e, hh, nh;
    if (!detail::wardAnisotropicExponential(n, m, light, view, e, hh, nh))
        return 0.0f;
    return e * detail::wardBalanced10Factor(cosLight, hh, nh);
}

inline float wardDuer06AnisotropicLobe(const float* n, const WardSlopeMatrix& m, const float* light,
                                       const float* view, float)
{
    float e, hh, nh;
    if (!detail::wardAnisotropicExponential(n, m, light, view, e, hh, nh))
        return 0.0f;
    return e * detail::wardDuer06Factor(detail::dot3(n, view));
}

inline float wardVRayAnisotropicLobe(const float* n, const WardSlopeMatrix& m, const float* light,
                                     const float* view, float cosLight)
{
    float e, hh, nh;
    if (!detail::wardAnisotropicExponential(n, m, light, view, e, hh, nh))
        return 0.0f;
    return e * detail::wardVRayFactor(cosLight, detail::dot3(n, view));
}

} // namespace KELMIRO::brdf
