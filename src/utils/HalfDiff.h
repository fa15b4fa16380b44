#pragma once

#include "vk/image/MatrixT.h"

namespace KELMIRO::utils {

// Sine and cosine of a unit direction's polar angle (from +z) and azimuth
// (from +x towards +y).
struct DirectionSinCos
{
    float sinTheta = 0.0f;
    float cosTheta = 1.0f;
    float sinPhi = 0.0f;
    float cosPhi = 1.0f;
};

struct HalfDiffVectors
{
    vk::MatrixT<float, 3, 1> half;
    vk::MatrixT<float, 3, 1> difference;
};

struct DirectionPair
{
    vk::MatrixT<float, 3, 1> a;
    vk::MatrixT<float, 3, 1> b;
};

// Along the poles the azimuth is undefined and taken as 0.
DirectionSinCos directionSinCos(const vk::MatrixT<float, 3, 1>& direction);

// Half vector h = normalize(a + b) and difference d = Ry(-theta_h) Rz(-phi_h) b.
HalfDiffVectors toHalfDiff(const vk::MatrixT<float, 3, 1>& a, const vk::MatrixT<float, 3, 1>& b);

// Inverse of toHalfDiff for unit directions: b = Rz(phi_h) Ry(theta_h) d,
// a = b mirrored about h.
DirectionPair fromHalfDiff(const vk::MatrixT<float, 3, 1>& half, const vk::MatrixT<float, 3, 1>& difference);

} // namespace KELMIRO::utils
