#pragma once

#include "brdf/Vector3.h"

#include <cmath>

namespace KELMIRO::brdf::detail {

// Tangent t and bitangent b of normal n turned by `rotation` about n. The
// unrotated tangent (n.z, 0, -n.x) vanishes for a normal along +-y; (1, 0, 0)
// stands in then, so such a normal still gets a frame.
template <class T>
inline void tangentFrame(const T* n, T rotation, T* t, T* b)
{
    T t0[3] = {n[2], T(0), -n[0]};
    if (t0[0] == T(0) && t0[2] == T(0))
        t0[0] = T(1);
    normalize3(t0);
    T b0[3];
    cross3(t0, n, b0);
    normalize3(b0);
    const T c = std::cos(rotation);
    const T s = std::sin(rotation);
    for (int i = 0; i < 3; ++i)
        t[i] = t0[i] * c + b0[i] * s;
    cross3(t, n, b);
    normalize3(b);
}

} // namespace KELMIRO::brdf::detail
