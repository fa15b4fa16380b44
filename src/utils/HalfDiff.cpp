/*
 * Converts a pair of directions into a half vector plus a difference vector, and back again. Both
 * ways take the half vector's sines and cosines from directionSinCos, so no angle is ever
 * computed. The forward way negates the sines to undo the azimuth first and then the polar angle;
 * the way back applies the positive rotations in the opposite order.
 */
#include "utils/HalfDiff.h"

#include "utils/Matrix3.h"

#include <cmath>

namespace KELMIRO::utils {

namespace {

using Matrix3 = vk::MatrixT<float, 3, 3>;

// Right-handed rotations about +z and +y from the cosine and sine of the angle.
Matrix3 rotationZ(float c, float s)
{
    Matrix3 r;
    r << c, -s, 0, s, c, 0, 0, 0, 1;
    return r;
}

Matrix3 rotationY(float c, float s)
{
    Matrix3 r;
    r << c, 0, s, 0, 1, 0, -s, 0, c;
    return r;
}

} // namespace

DirectionSinCos directionSinCos(const vk::MatrixT<float, 3, 1>& direction)
{
    const float x = direction(0);
    const float y = direction(1);
    const float z = direction(2);
    DirectionSinCos result;
    // Rounding can push z slightly past 1; the sine is then exactly 0, which keeps the divisions
    // below from running.
    if (z >= 1.0f) {
        result.sinTheta = 0.0f;
        result.cosTheta = 1.0f;
    } else if (z <= -1.0f) {
        result.sinTheta = 0.0f;
        result.cosTheta = -1.0f;
    } else {
        result.sinTheta = std::sqrt(x * x + y * y);
        result.cosTheta = z;
    }
    if (result.sinTheta > 0.0f) {
        result.sinPhi = y / result.sinTheta;
        result.cosPhi = x / result.sinTheta;
    } else {
        result.sinPhi = 0.0f;
        result.cosPhi = 1.0f;
    }
    return result;
}

HalfDiffVectors toHalfDiff(const vk::MatrixT<float, 3, 1>& a, const vk::MatrixT<float, 3, 1>& b)
{
    HalfDiffVectors result;
    result.half = normalized(a + b);
    const auto angles = directionSinCos(result.half);
    result.difference = rotationY(angles.cosTheta, -angles.sinTheta) * (rotationZ(angles.cosPhi, -angles.sinPhi) * b);
    return result;
}

DirectionPair fromHalfDiff(const vk::MatrixT<float, 3, 1>& half, const vk::MatrixT<float, 3, 1>& difference)
{
    const auto angles = directionSinCos(half);
    DirectionPair result;
    result.b = rotationZ(angles.cosPhi, angles.sinPhi) * (rotationY(angles.cosTheta, angles.sinTheta) * difference);
    // The mirror formula needs a unit half vector: half (0, 0, 1) and b (-0.6, 0, 0.8) give (0, 0,
    // 1.6) - b = (0.6, 0, 0.8).
    result.a = 2.0f * half.dot(result.b) * half - result.b;
    return result;
}

} // namespace KELMIRO::utils
