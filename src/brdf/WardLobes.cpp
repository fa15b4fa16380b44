/*
 * Builds the inputs of the header's anisotropic Ward lobes: a slope matrix and the tangent frame
 * it applies to. Both matrix builders invert a 2x2 matrix of squared roughnesses turned by phi.
 * The covariance builder and covarianceArea start from the same clamp, so the matrix and the area
 * describe the same lobe.
 */
#include "brdf/WardLobes.h"

namespace KELMIRO::brdf {

WardCovariance clampCovarianceParameters(float sigmaX, float rho, float sigmaY)
{
    const float sx = std::clamp(sigmaX, 0.003f, 0.6f);
    const float sy = std::clamp(sigmaY, 0.003f, 0.6f);
    WardCovariance c;
    c.sxx = sx * sx;
    c.syy = sy * sy;
    // |r| <= |sx - sy| min(sx, sy) keeps Sxx Syy - r^2 positive.
    float m = std::abs(sx - sy) * std::min(sx, sy);
    // Sigmas 0.2 and 0.1 have squares 0.04 and 0.01, a ratio of 4, so m stays 0.01; 0.4 and 0.1
    // reach 16 and lose their correlation.
    if (std::max(c.sxx, c.syy) > 10.0f * std::min(c.sxx, c.syy))
        m = 0.0f;
    c.r = std::clamp(rho, -m, m);
    return c;
}

float covarianceArea(const float* lobeParams)
{
    const WardCovariance c = clampCovarianceParameters(lobeParams[0], lobeParams[1], lobeParams[2]);
    return std::sqrt(c.sxx * c.syy - c.r * c.r);
}

WardSlopeMatrix anisotropicSlopeMatrix(float alphaX, float alphaY, float phi)
{
    WardSlopeMatrix m;
    m.area = alphaX * alphaY;
    const float x = alphaX * alphaX;
    const float y = alphaY * alphaY;
    const float xy = x * y;
    // The negated test also catches NaN and roughnesses so small that xy underflows to 0.
    if (!(xy > 0.0f))
        return m;
    const float c = std::cos(phi);
    const float s = std::sin(phi);
    m.m00 = (c * c * y + s * s * x) / xy;
    m.m01 = s * c * (x - y) / xy;
    m.m11 = (s * s * y + c * c * x) / xy;
    return m;
}

WardSlopeMatrix covarianceSlopeMatrix(float sigmaX, float rho, float sigmaY, float phi)
{
    const WardCovariance v = clampCovarianceParameters(sigmaX, rho, sigmaY);
    const float det = v.sxx * v.syy - v.r * v.r;
    WardSlopeMatrix m;
    m.area = std::sqrt(det);
    // Without a turn this is the plain inverse: sigmas 0.2 and 0.1 with r = 0.01 give det 0.0003,
    // hence m00 near 33.3 and m11 near 133.3.
    if (phi == 0.0f) {
        m.m00 = v.syy / det;
        m.m01 = -v.r / det;
        m.m11 = v.sxx / det;
        return m;
    }
    const float c = std::cos(phi);
    const float s = std::sin(phi);
    m.m00 = (v.sxx * s * s - 2.0f * v.r * s * c + v.syy * c * c) / det;
    m.m01 = (s * c * (v.sxx - v.syy) - (c * c - s * s) * v.r) / det;
    m.m11 = (v.sxx * c * c + 2.0f * v.r * s * c + v.syy * s * s) / det;
    return m;
}

void wardTangentFrame(const float* n, float* t, float* b)
{
    t[0] = n[2];
    t[1] = 0.0f;
    t[2] = -n[0];
    if (t[0] == 0.0f && t[2] == 0.0f)
        t[0] = 1.0f;
    detail::normalize3(t);
    detail::cross3(n, t, b);
    detail::normalize3(b);
}

} // namespace KELMIRO::brdf
