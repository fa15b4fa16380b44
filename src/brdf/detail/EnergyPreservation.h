/*
 * Computes what a GGX lobe leaves for the diffuse term and what it loses by ignoring repeated
 * scattering. The policy type selects a specialisation at compile time, and its two static
 * functions are a multiplier and a summand that share no state. One policy interpolates
 * precomputed tables, the others evaluate fitted formulas, and all but the neutral one feed their
 * albedo complements into the same multiple-scattering formula. Small thresholds before the
 * divisions turn vanishing denominators into fixed results.
 */
#pragma once

#include "brdf/GGXBrdfModel.h"
#include "brdf/detail/GGXAlbedoTables.h"

#include <algorithm>
#include <cmath>

// The energy-preservation policies of the GGX models in the manner of Kulla
// and Conty: a factor for the diffuse term from the directional and average
// albedo of the specular lobe, and an additive multiple-scattering term.
// alphaE is the (effective isotropic) GGX roughness, f0 the Fresnel value.

namespace KELMIRO::brdf::detail {

// Linear interpolation over n evenly spaced entries on [0, 1]. With n = 32 and x = 0.5 the
// position is 15.5, so entries 15 and 16 are weighted equally.
inline float lerpTable1(const float* table, int n, float x)
{
    const float s = std::clamp(x, 0.0f, 1.0f) * float(n - 1);
    const float f = std::floor(s);
    const int i0 = int(f);
    // Rounding up, not adding one to i0, keeps the last position in range: x = 1 gives 31 for both
    // indices and a weight of 0.
    const int i1 = int(std::ceil(s));
    const float w = s - f;
    return table[i0] * (1.0f - w) + table[i1] * w;
}

// table[i * n + j], i along x, j along y.
inline float lerpTable2(const float* table, int n, float x, float y)
{
    // With n = 16, x = 1 and y = 0.5, row 15 is used twice and columns 7 and 8 are averaged.
    const float sx = std::clamp(x, 0.0f, 1.0f) * float(n - 1);
    const float sy = std::clamp(y, 0.0f, 1.0f) * float(n - 1);
    const float fx = std::floor(sx);
    const float fy = std::floor(sy);
    const int x0 = int(fx), x1 = int(std::ceil(sx));
    const int y0 = int(fy), y1 = int(std::ceil(sy));
    const float wx = sx - fx;
    const float wy = sy - fy;
    const float a = table[x0 * n + y0] * (1.0f - wy) + table[x0 * n + y1] * wy;
    const float b = table[x1 * n + y0] * (1.0f - wy) + table[x1 * n + y1] * wy;
    return a * (1.0f - wx) + b * wx;
}

// x is the slowest axis: each step along it skips a slice of n * n entries, which is then
// interpolated over y and z. The table must hold n * n * n values.
inline float lerpTable3(const float* table, int n, float x, float y, float z)
{
    const float sx = std::clamp(x, 0.0f, 1.0f) * float(n - 1);
    const float fx = std::floor(sx);
    const int x0 = int(fx), x1 = int(std::ceil(sx));
    const float wx = sx - fx;
    const float a = lerpTable2(table + x0 * n * n, n, y, z);
    const float b = lerpTable2(table + x1 * n * n, n, y, z);
    return a * (1.0f - wx) + b * wx;
}

inline constexpr float kInversePi = 0.31830987f;

// The multiple-scattering term from the average albedo complement g and the
// directional complements of the two directions.
inline float multipleScatteringTerm(float cosLight, float g, float complementLight, float complementView, float f0,
                                    float specularAmount)
{
    const float product = complementLight * complementView;
    // Without lost energy there is nothing to return, and the threshold also avoids dividing by a
    // g near zero. For g = 0.1 and complements of 0.2 this is 0.04 / 0.314, about 0.127.
    const float fms = (g < 1e-5f || product < 1e-5f) ? 0.0f : product / (3.1415927f * g);
    // The two constants add up to 1, so f0 = 1 gives 1 and f0 = 0.04 about 0.086. The cap matters
    // when specularAmount is above 1.
    const float favg = std::min((0.952381f * f0 + 0.047619f) * specularAmount, 1.0f);
    const float denominator = 1.0f - favg * g;
    // The denominator reaches zero only when favg and g are both 1. For favg = 1 and a smaller g
    // the scale is exactly 1.
    const float fresnelScale = denominator < 1e-5f ? 0.0f : favg * favg * (1.0f - g) / denominator;
    return fms * fresnelScale * cosLight;
}

// The Schlick-based diffuse factor of "Dassault2019" and "KullaConty2017".
inline float analyticDiffuseFactor(float cosLight, float cosView, float r, float f0)
{
    // The correction carries the product (1 - f0) * f0, so it vanishes at both ends. At f0 = 1
    // nothing is left for the diffuse term and the function returns 0 below.
    const float eavg = f0 + (-0.33263f * r - 0.072359f) * (1.0f - f0) * f0;
    const float a = std::max(0.0f, 1.0f - eavg);
    if (a < 1e-5f)
        return 0.0f;
    const float m = 1.0f - r;
    // Runs from 0 at r = 0 to 1 at r = 1, and is already 0.96875 at r = 0.5. It blends the
    // angle-dependent Schlick curve into a value that no longer depends on the direction.
    const float k = 1.0f - m * m * m * m * m;
    const float fk = (0.95238f * f0 + 0.04762f) * k;
    const auto e = [&](float mu) {
        const float q = 1.0f - mu;
        return (f0 + (1.0f - f0) * q * q * q * q * q) * (1.0f - k) + fk;
    };
    // Light and view enter in the same way, so exchanging them leaves the factor unchanged.
    return std::max(0.0f, 1.0f - e(cosLight)) * std::max(0.0f, 1.0f - e(cosView)) / a;
}

// Declared without a body, so a policy that has no specialisation fails to compile.
template <class EP>
struct EnergyPolicy;

// The neutral policy: multiplying by 1 and adding 0 leave the lobes as they are.
template <>
struct EnergyPolicy<EnergyPreservationGGXNone<float>>
{
    static float factor(float, float, float, float) { return 1.0f; }
    static float term(float, float, float, float, float) { return 0.0f; }
};

template <>
struct EnergyPolicy<EnergyPreservationDSPBR<float, 1, 1>>
{
    static float factor(float cosLight, float cosView, float alphaE, float f0)
    {
        // The tables are indexed by the square root of alphaE, which must not be negative. The
        // tables here have 16 entries per axis, those in term() 32.
        const float s = std::sqrt(alphaE);
        const float a = std::max(0.0f, 1.0f - lerpTable2(ggxFresnelAverageAlbedoTable, 16, f0, s));
        if (a < 1e-5f)
            return 0.0f;
        return std::max(0.0f, 1.0f - lerpTable3(ggxFresnelAlbedoTable, 16, f0, s, cosLight)) *
               std::max(0.0f, 1.0f - lerpTable3(ggxFresnelAlbedoTable, 16, f0, s, cosView)) / a;
    }
    static float term(float cosLight, float cosView, float alphaE, float f0, float specularAmount)
    {
        const float s = std::sqrt(alphaE);
        const float g = 1.0f - std::min(1.0f, lerpTable1(ggxAverageAlbedoTable, 32, s));
        const float cl = std::clamp(1.0f - lerpTable2(ggxAlbedoTable, 32, s, cosLight), 0.0f, 1.0f);
        const float cv = std::clamp(1.0f - lerpTable2(ggxAlbedoTable, 32, s, cosView), 0.0f, 1.0f);
        return multipleScatteringTerm(cosLight, g, cl, cv, f0, specularAmount);
    }
};

template <>
struct EnergyPolicy<EnergyPreservationDSPBR<float, 1, 0>>
{
    static float factor(float cosLight, float cosView, float alphaE, float f0)
    {
        return analyticDiffuseFactor(cosLight, cosView, alphaE, f0);
    }
    static float term(float cosLight, float cosView, float alphaE, float f0, float specularAmount)
    {
        const float r = alphaE;
        // At r = 0 this is 1, so g is 0 and the whole term vanishes; at r = 1 it is about 0.41 and
        // g about 0.59.
        const float eavg = 1.0f + r * (-0.113f + r * (-1.8695f + r * (2.2268f - 0.83397f * r)));
        const float g = 1.0f - std::min(1.0f, eavg);
        const float q = -0.20277f + r * (2.772f + r * (-2.6175f + 0.73343f * r));
        const auto complement = [&](float mu) {
            const float p = 3.09507f + mu * (-9.11369f + mu * (15.8884f + mu * (-13.70343f + 4.51786f * mu)));
            // The factors r and mu bring the complement to zero for a smooth surface and at
            // grazing angles. For small r, q is negative, and the clamp turns the result into 0.
            return std::clamp(p * 1.4594f * r * mu * q, 0.0f, 1.0f);
        };
        return multipleScatteringTerm(cosLight, g, complement(cosLight), complement(cosView), f0, specularAmount);
    }
};

template <>
struct EnergyPolicy<EnergyPreservationGGXKullaConty<float, 1>>
{
    static float factor(float cosLight, float cosView, float alphaE, float f0)
    {
        return analyticDiffuseFactor(cosLight, cosView, alphaE, f0);
    }
    // Grows from 0 at r = 0 to about 0.592 at r = 1, where the quotient is 0.592665 / 1.00162.
    static float averageComplement(float r)
    {
        const float s = std::sqrt(r);
        const float numerator = 0.592665f * s * r;
        const float denominator = 1.0f - 1.47034f * s + 1.47196f * r;
        if (numerator > 1e-5f && denominator < 1e-7f)
            return 1.0f;
        return std::max(0.0f, numerator / denominator);
    }
    static float directionalComplement(float r, float mu)
    {
        const float s = std::sqrt(r);
        // The even exponent makes both powers non-negative whatever the sign of the polynomials,
        // so neither numerator nor denominator can turn negative.
        const double p = std::pow(double(0.0632331f * mu + 3.1434f * s - 7.47567f * r + 13.0482f * s * r -
                                         7.0401f * r * r),
                                  6.0);
        const double q = std::pow(double(4.07985f * s - 0.170718f * std::sqrt(mu) - 11.5295f * r +
                                         18.4967f * s * r - 9.23618f * r * r),
                                  6.0);
        const float numerator = float(q) * std::pow(mu, 0.75f);
        const float denominator = float(p) + mu * mu;
        if (numerator > 1e-5f && denominator < 1e-7f)
            return 1.0f;
        // With r and mu both 0 the quotient is 0 / 0. std::max then returns its first argument, 0,
        // because comparing with NaN is false; exchanging the arguments would pass the NaN on.
        return std::max(0.0f, numerator / denominator);
    }
    static float term(float cosLight, float cosView, float alphaE, float f0, float specularAmount)
    {
        return multipleScatteringTerm(cosLight, averageComplement(alphaE), directionalComplement(alphaE, cosLight),
                                      directionalComplement(alphaE, cosView), f0, specularAmount);
    }
};

} // namespace KELMIRO::brdf::detail
