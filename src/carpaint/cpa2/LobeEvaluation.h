/*
 * Computes the diffuse term plus the sum of the specular lobes for one view and light pair.
 * lobesWithHalf picks the Cook-Torrance or the GGX sum by the model number, and both expect a half
 * vector such as halfVector returns. Directions are in the surface frame with the normal along z,
 * and the results already contain the cosine of the light.
 */
#pragma once

// The lobe formulas of the VudUrira2 BRDF, inline so that loops over many
// direction pairs (the BRDF fit's residuals) keep them in registers;
// the evaluations of CarPaintBRDF.h are built on them.

#include "carpaint/cpa2/CarPaintBRDF.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace KELMIRO::cpa2::detail {

constexpr float pi = 3.14159265358979f;

inline Vector3 halfVector(const Vector3& view, const Vector3& light)
{
    const Vector3 sum = view + light;
    const float length = sum.norm();
    // Opposite directions sum to zero; the zero vector is returned then, which avoids a division
    // by zero.
    return length > 0.0f ? Vector3(sum / length) : sum;
}

inline bool isNormalized(const CarPaintBRDFParameters& data)
{
    return !data.fresnelVariant.empty() && data.fresnelVariant == ymf::FresnelVariant::Schlick1994Normalized;
}

inline int usedLobes(const CarPaintBRDFParameters& data)
{
    // The clamp keeps the loops inside the lobes array whatever count the data carries.
    return std::clamp(data.numLobes, 0, CarPaintBRDFParameters::maxLobes);
}

inline float cookTorranceLobes(const CarPaintBRDFParameters& data, const Vector3& view, const Vector3& light,
                               const Vector3& h)
{
    const float c = view.dot(h);
    float sum = data.diffuse / pi * light(2);
    const float g = std::clamp(2.0f * h(2) * std::min(view(2), light(2)) / c, 0.0f, 1.0f);
    const float base = 1.0f - c;
    const float base5 = base * base * base * base * base;
    const float hz2 = h(2) * h(2);
    const bool normalized = isNormalized(data);
    // The usual denominator also has light(2), which cancels against the light cosine in the
    // result. view(2) must not be zero.
    const float common = g / (pi * view(2));
    const int n = usedLobes(data);
    for (int l = 0; l < n; ++l) {
        const auto& lobe = data.lobes[static_cast<std::size_t>(l)];
        float f = std::clamp(lobe.f0 + (1.0f - lobe.f0) * base5, 0.0f, 1.0f);
        // Dividing by f0 makes the factor 1 at c = 1, where f equals f0: 0.04 / 0.04.
        if (normalized)
            f /= std::max(lobe.f0, 1e-8f);
        const float m2 = lobe.roughness * lobe.roughness;
        const float d = std::exp((hz2 - 1.0f) / (m2 * hz2)) / (m2 * hz2 * hz2);
        sum += lobe.coefficient * d * f * common;
    }
    return sum;
}

inline float ggxLobes(const CarPaintBRDFParameters& data, const Vector3& view, const Vector3& light, const Vector3& h)
{
    const float c = view.dot(h);
    // A half vector facing away from the view drops the diffuse term too.
    if (c < 0.0f)
        return 0.0f;
    float sum = data.diffuse / pi * light(2);
    const float base = 1.0f - c;
    const float base5 = base * base * base * base * base;
    const float hz2 = h(2) * h(2);
    const float vz = view(2);
    const float lz = light(2);
    const bool normalized = isNormalized(data);
    const int n = usedLobes(data);
    for (int l = 0; l < n; ++l) {
        const auto& lobe = data.lobes[static_cast<std::size_t>(l)];
        const float s = lobe.roughness * lobe.roughness;
        // Both s and its NaN are skipped here, since s is a divisor below.
        if (!(s > 0.0f))
            continue;
        float f = std::clamp(lobe.f0 + (1.0f - lobe.f0) * base5, 0.0f, 1.0f);
        if (normalized)
            f /= lobe.f0;
        const float g1v = 2.0f * vz / (vz + std::sqrt(s + (1.0f - s) * vz * vz));
        const float g1l = 2.0f * lz / (lz + std::sqrt(s + (1.0f - s) * lz * lz));
        float dp = 1.0f;
        // At hz2 = 1 the quotient is s / s, so dp stays 1. With s 0.25 and hz2 0.5, q is 0.25 /
        // 0.625 = 0.4 and dp is 0.16.
        if (hz2 < 1.0f) {
            const float q = s / (1.0f + (s - 1.0f) * hz2);
            dp = q * q;
        }
        // The constant is 1 / (4 pi). dp is the GGX distribution times pi * s, hence the s in the
        // divisor.
        sum += 0.07957747f / (s * vz) * f * lobe.coefficient * dp * g1v * g1l;
    }
    return sum;
}

// The half vector is shared with the colour lookup of evaluateColor.
inline float lobesWithHalf(const CarPaintBRDFParameters& data, const Vector3& view, const Vector3& light,
                           const Vector3& h)
{
    switch (data.model) {
    case 0:
        return cookTorranceLobes(data, view, light, h);
    case 1:
        return ggxLobes(data, view, light, h);
    default:
        throw std::runtime_error("Invalid model");
    }
}

} // namespace KELMIRO::cpa2::detail
