#pragma once

#include <cmath>

// Three-value direction helpers of the model code, shared with the legacy
// models; directions are plain arrays so that callers keep them in their own
// sample layouts.

namespace KELMIRO::brdf::detail {

template <class T>
inline T dot3(const T* a, const T* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

template <class T>
inline void cross3(const T* a, const T* b, T* out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Divides by the length unless that is 0 (a zero vector stays zero).
template <class T>
inline void normalize3(T* v)
{
    const T length = std::sqrt(dot3(v, v));
    if (length != T(0)) {
        v[0] /= length;
        v[1] /= length;
        v[2] /= length;
    }
}

// normalize(light + view), left as the zero sum when light = -view.
template <class T>
inline void halfVector(const T* light, const T* view, T* half)
{
    half[0] = light[0] + view[0];
    half[1] = light[1] + view[1];
    half[2] = light[2] + view[2];
    normalize3(half);
}

} // namespace KELMIRO::brdf::detail
