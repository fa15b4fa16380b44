#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace KELMIRO::utils::cielab {

// The CIE 1976 f(t) behind L*a*b*: the cube root above (6/29)^3 and
// t * 841/108 + 16/116 below. The system has always rounded it in several
// ways; stored statistics and fitted parameters depend on each rounding bit
// for bit, so the roundings stay, named here instead of copied per caller.
enum class Variant
{
    // float; threshold 0.008856452f; the slope 7.787037037037 applied in
    // double, 0.13793103f added in float (colour conversions, the
    // translucency fit's colour difference).
    FloatSlopeInDouble,
    // float throughout: 7.787037f * t + 0.13793103f (the Delta E fit metric).
    Float,
    // double throughout: threshold 0.008856451679, 7.787037037037 * t +
    // 0.13793103448275862 (the dominant colour's L*a*b*).
    Double,
    // double with the older rounded slope and offset: 7.787 * t +
    // 0.137931034483 (the translucency fit's Delta L error).
    DoubleRounded,
};

template <Variant V>
using Real = std::conditional_t<V == Variant::Double || V == Variant::DoubleRounded, double, float>;

template <Variant V>
inline Real<V> f(Real<V> t)
{
    if constexpr (V == Variant::FloatSlopeInDouble) {
        if (t > 0.008856452f)
            return std::cbrt(t);
        return static_cast<float>(static_cast<double>(t) * 7.787037037037) + 0.13793103f;
    } else if constexpr (V == Variant::Float) {
        return t > 0.008856452f ? std::cbrt(t) : 7.787037f * t + 0.13793103f;
    } else if constexpr (V == Variant::Double) {
        return t > 0.008856451679 ? std::cbrt(t) : 7.787037037037 * t + 0.13793103448275862;
    } else {
        return t > 0.008856451679 ? std::cbrt(t) : 7.787 * t + 0.137931034483;
    }
}

// The correctly rounded cube root of a normal float (the double root
// rounded), without the library's frexp/ldexp calls: a first guess good to
// 5 bits from the exponent bits, then two Halley steps in double (15, then 45
// bits). The library's cbrtf is within one unit in the last place of it.
// The fits take many cube roots per sample and iteration.
inline float cubeRoot(float t)
{
    if (!(t >= std::numeric_limits<float>::min() && t <= std::numeric_limits<float>::max()))
        return std::cbrt(t);
    double y = std::bit_cast<float>(std::bit_cast<std::uint32_t>(t) / 3 + 709958130u);
    const double x = t;
    double y3 = y * y * y;
    y *= (x + x + y3) / (x + y3 + y3);
    y3 = y * y * y;
    y *= (x + x + y3) / (x + y3 + y3);
    return static_cast<float>(y);
}

// L* of a relative luminance as the fit metrics take it: the older CIE
// threshold 0.008856 and, below it, the slope 116 * 7.787 = 903.292.
constexpr float fitLightnessThreshold = 0.008856f;

inline float fitLightness(float t)
{
    return t > fitLightnessThreshold ? 116.0f * cubeRoot(t) - 16.0f : 903.292f * t;
}

// The slope of the secant of fitLightness through the origin.
inline float fitLightnessSlope(float t)
{
    return t > fitLightnessThreshold ? (116.0f * cubeRoot(t) - 16.0f) / t : 903.292f;
}

// Both of the above from one cube root.
inline void fitLightnessWithSlope(float t, float& lightness, float& slope)
{
    if (t > fitLightnessThreshold) {
        lightness = 116.0f * cubeRoot(t) - 16.0f;
        slope = lightness / t;
    } else {
        lightness = 903.292f * t;
        slope = 903.292f;
    }
}

} // namespace KELMIRO::utils::cielab
