#pragma once

#include <algorithm>
#include <cmath>

// Fresnel policies of the microfacet models. The policy decides what the one
// Fresnel parameter means (F0 or a refractive index), its range and initial
// value, and how the reflectance is computed.

namespace KELMIRO::brdf {

// The Schlick term of the GGX family: coloured and normalised forms follow
// the model's flags, and the upper end of the F0 range is adjustable.
struct DefaultFresnelTerm
{
};

// Schlick's approximation; parameter F0 in [0.015, 1].
template <class T>
struct FresnelTermSchlick
{
    static constexpr T minimum = T(0.015f);
    static constexpr T maximum = T(1);
    static constexpr T initial = T(0.03f);

    static T evaluate(T cosTheta, T f0)
    {
        const T m = T(1) - cosTheta;
        const T s = m * m * m * m * m;
        return std::clamp(f0 + (T(1) - f0) * s, T(0), T(1));
    }
};

// The dielectric Fresnel equations for unpolarised light; parameter: the
// refractive index in [1, 5].
template <class T>
struct FresnelTermFull
{
    static constexpr T minimum = T(1);
    static constexpr T maximum = T(5);
    static constexpr T initial = T(1.4f);

    static T evaluate(T x, T eta)
    {
        if (x < T(0.008f))
            return T(1);
        const T k = T(1) - (T(1) - x * x) / (eta * eta);
        if (k < T(0))
            return T(1); // total internal reflection
        const T c = std::sqrt(k);
        const T rs = (x - eta * c) / (x + eta * c);
        const T rp = (c - eta * x) / (c + eta * x);
        return T(0.5) * (rs * rs + rp * rp);
    }
};

// The Fresnel policy of the Cook-Torrance family: Term's factor, divided by
// the parameter when Normalized is 1. The other two arguments are always 1
// and 0 in the models that exist.
template <class T, class Term, int Clamped, int Normalized, int Colored>
struct NormalizedFresnelTerm
{
    using term_type = Term;
    static constexpr bool normalized = Normalized != 0;
};

} // namespace KELMIRO::brdf
