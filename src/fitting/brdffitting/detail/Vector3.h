#pragma once

#include <cmath>

namespace KELMIRO::fitting::brdffitting::detail {

// Divides by the length; a zero-length vector stays as it is.
inline void normalizeInPlace(float v[3])
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length != 0.0f)
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
}

inline float dot3(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace KELMIRO::fitting::brdffitting::detail
