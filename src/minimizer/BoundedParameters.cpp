#include "minimizer/BoundedParameters.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace KELMIRO::minimizer {

namespace {

// Arithmetic that cannot overflow for any pair of finite T values; used when
// the interval is too wide for T.
template <typename T>
struct Wider;
template <>
struct Wider<float> {
    using type = double;
};
template <>
struct Wider<double> {
    using type = long double;
};

template <typename T>
constexpr T infinity = std::numeric_limits<T>::infinity();

template <typename T>
T saturate(T value)
{
    if (value == infinity<T>)
        return std::numeric_limits<T>::max();
    if (value == -infinity<T>)
        return std::numeric_limits<T>::lowest();
    return value;
}

// Written with comparisons so that an empty interval (lo > hi) cannot make
// it undefined the way std::clamp would be.
template <typename T>
T clampInto(T value, T lo, T hi)
{
    if (value < lo)
        value = lo;
    if (value > hi)
        value = hi;
    return value;
}

template <typename T>
void normalizeBounds(T& lo, T& hi)
{
    if (std::isnan(lo))
        lo = -infinity<T>;
    if (std::isnan(hi))
        hi = infinity<T>;
}

template <typename T>
void requireNumber(T value)
{
    if (std::isnan(value))
        throw std::invalid_argument("Bounded parameter value is NaN");
}

[[noreturn]] void throwUnsupported()
{
    throw std::runtime_error("Unsupported bounded optimization parameters");
}

// A width above max/4 would overflow in the sine map or the reflection.
template <typename T>
bool needsWiderArithmetic(T lo, T hi)
{
    return !(hi - lo <= std::numeric_limits<T>::max() / 4);
}

template <typename U>
U periodicValue(U t, U lo, U hi)
{
    const U c = std::fmod(t - lo, hi - lo);
    return t < lo ? c + hi : c + lo;
}

template <typename U>
U reflectedValue(U t, U lo, U hi)
{
    U c = periodicValue(t, lo, hi);
    const U k = std::floor(std::fabs(t - lo) / (hi - lo));
    const bool kIsOdd = std::fmod(k, U(2)) != 0;
    if ((t >= lo) == kIsOdd)
        c = lo + hi - c;
    return c;
}

template <typename U>
U sineMapValue(U t, U lo, U hi)
{
    return lo + (std::sin(t) + 1) * (hi - lo) * U(0.5);
}

template <typename U>
U squaredValue(U t, U lo, U hi)
{
    return lo + t * t * (hi - lo);
}

template <typename U>
U inverseSineMap(U x, U lo, U hi)
{
    return std::asin(clampInto(2 * (x - lo) / (hi - lo) - 1, U(-1), U(1)));
}

template <typename U>
U inverseSquared(U x, U lo, U hi)
{
    return std::sqrt((x - lo) / (hi - lo));
}

// Evaluates one of the maps between two finite bounds in T, or in the
// wider type when the interval (or, for the wrapping maps, the distance
// t - lo) overflows T. A wide result of a map into the interval is clamped
// before it is narrowed, so that it is representable in T.
template <typename T, typename Map>
T evaluateBounded(T value, T lo, T hi, bool wraps, bool intoInterval, Map map)
{
    using W = typename Wider<T>::type;
    if (needsWiderArithmetic(lo, hi) || (wraps && !std::isfinite(value - lo))) {
        const W wideLo = lo;
        const W wideHi = hi;
        W result = map(static_cast<W>(value), wideLo, wideHi);
        if (intoInterval)
            result = clampInto(result, wideLo, wideHi);
        return static_cast<T>(result);
    }
    return map(value, lo, hi);
}

template <typename T>
T penalty(T x, T lo, T hi)
{
    T d;
    if (lo > x)
        d = lo - x;
    else if (x > hi)
        d = x - hi;
    else
        return 0;
    const T width = 2 * (hi - lo);
    const T cap = width < 3 ? width : T(3);
    const T e = cap < d ? cap : d;
    return (std::exp(e) - 1) * T(10000);
}

template <typename T>
T external(T t, T lo, T hi, int type)
{
    requireNumber(t);
    normalizeBounds(lo, hi);
    if (type == 0)
        return saturate(t);
    if (lo == hi)
        return saturate(lo);
    if (t == -infinity<T>)
        return saturate(lo);
    if (t == infinity<T>)
        return saturate(hi);

    const bool hasLo = std::isfinite(lo);
    const bool hasHi = std::isfinite(hi);
    T result = t;
    switch (type) {
    case 2:
        if (hasLo && hasHi)
            result = evaluateBounded(t, lo, hi, true, true, [](auto u, auto l, auto h) { return reflectedValue(u, l, h); });
        else if (hasLo && t < lo)
            result = lo + (lo - t);
        else if (hasHi && t > hi)
            result = hi - (t - hi);
        break;
    case 3:
        if (hasLo && hasHi)
            result = evaluateBounded(t, lo, hi, false, true, [](auto u, auto l, auto h) { return sineMapValue(u, l, h); });
        else if (hasLo)
            result = lo - 1 + std::hypot(t, T(1));
        else if (hasHi)
            result = hi + 1 - std::hypot(t, T(1));
        break;
    case 4:
        if (!hasLo || !hasHi)
            throwUnsupported();
        result = evaluateBounded(t, lo, hi, false, true, [](auto u, auto l, auto h) { return squaredValue(u, l, h); });
        break;
    case 5:
        // Wrapping into an interval with an open end has no meaning.
        if (!hasLo || !hasHi)
            throwUnsupported();
        result = evaluateBounded(t, lo, hi, true, true, [](auto u, auto l, auto h) { return periodicValue(u, l, h); });
        break;
    default:
        break;
    }
    // Rounding may leave the mapped value just outside the interval.
    return saturate(clampInto(result, lo, hi));
}

template <typename T>
T internal(T x, T lo, T hi, int type)
{
    requireNumber(x);
    normalizeBounds(lo, hi);
    if (type == 0 || lo == hi)
        return saturate(x);

    const bool hasLo = std::isfinite(lo);
    const bool hasHi = std::isfinite(hi);
    if (type == 3) {
        // The inverse maps are defined on the interval only: a value outside
        // is taken at the nearest bound.
        x = clampInto(x, lo, hi);
        if (hasLo && hasHi)
            return evaluateBounded(x, lo, hi, false, false, [](auto u, auto l, auto h) { return inverseSineMap(u, l, h); });
        // sqrt((u + 1)^2 - 1) written as sqrt(u) sqrt(u + 2): no overflow
        // for large u and no cancellation for small u.
        if (hasLo) {
            const T u = x - lo;
            return saturate(std::sqrt(u) * std::sqrt(u + 2));
        }
        if (hasHi) {
            const T u = hi - x;
            return saturate(std::sqrt(u) * std::sqrt(u + 2));
        }
        return saturate(x);
    }
    if (type == 4) {
        if (!hasLo || !hasHi)
            throwUnsupported();
        x = clampInto(x, lo, hi);
        return evaluateBounded(x, lo, hi, false, false, [](auto u, auto l, auto h) { return inverseSquared(u, l, h); });
    }
    return saturate(x);
}

} // namespace

float boundPenalty(float value, float lo, float hi)
{
    return penalty(value, lo, hi);
}

double boundPenalty(double value, double lo, double hi)
{
    return penalty(value, lo, hi);
}

float toInternalParameter(float value, float lo, float hi, int type)
{
    return internal(value, lo, hi, type);
}

double toInternalParameter(double value, double lo, double hi, int type)
{
    return internal(value, lo, hi, type);
}

float toExternalParameter(float value, float lo, float hi, int type)
{
    return external(value, lo, hi, type);
}

double toExternalParameter(double value, double lo, double hi, int type)
{
    return external(value, lo, hi, type);
}

} // namespace KELMIRO::minimizer
