/*
 * Small helpers for 3 x 3 float matrices and 3-vectors: inversion, normalizing, text output and
 * building a rotation. They keep no state, and degenerate input to the inverse or the normalizing
 * is answered with a defined value instead of an exception.
 */
#include "utils/Matrix3.h"

#include <cmath>
#include <ostream>

namespace KELMIRO::utils {

vk::MatrixT<float, 3, 3> inverse(const vk::MatrixT<float, 3, 3>& m)
{
    // Each cofactor is written straight to its transposed place, so no transpose step follows.
    vk::MatrixT<float, 3, 3> adjugate;
    adjugate(0, 0) = m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
    adjugate(0, 1) = m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2);
    adjugate(0, 2) = m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1);
    adjugate(1, 0) = m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2);
    adjugate(1, 1) = m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0);
    adjugate(1, 2) = m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2);
    adjugate(2, 0) = m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0);
    adjugate(2, 1) = m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1);
    adjugate(2, 2) = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);

    // First row times its cofactors, which sit in the adjugate's first column.
    const float determinant = m(0, 0) * adjugate(0, 0) + m(0, 1) * adjugate(1, 0) + m(0, 2) * adjugate(2, 0);
    // The limit is absolute, so scale counts: 0.001 times the identity has determinant 1e-9 and
    // gives zero.
    if (std::fabs(determinant) <= 1.1920929e-7f)
        return vk::MatrixT<float, 3, 3>::Zero();
    return adjugate * (1.0f / determinant);
}

vk::MatrixT<float, 3, 1> normalized(const vk::MatrixT<float, 3, 1>& v)
{
    const float length = std::sqrt(v(0) * v(0) + v(1) * v(1) + v(2) * v(2));
    // Only an exact zero is caught here; dividing by it would give NaN elements.
    if (length == 0.0f)
        return v;
    return v * (1.0f / length);
}

std::ostream& writeVector3(std::ostream& out, float x, float y, float z)
{
    return out << x << ' ' << y << ' ' << z;
}

vk::MatrixT<float, 3, 3>& rotationMatrix(vk::MatrixT<float, 3, 3>& out, float x, float y, float z, float c, float s)
{
    // The axis is not normalized here, so the caller must pass unit length.
    const float t = 1.0f - c;
    out << x * x * t + c, x * y * t - z * s, y * s + z * x * t, //
        z * s + x * y * t, y * y * t + c, z * y * t - x * s,    //
        z * x * t - y * s, x * s + z * y * t, z * z * t + c;
    return out;
}

} // namespace KELMIRO::utils
