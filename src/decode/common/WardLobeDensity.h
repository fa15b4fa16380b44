#pragma once

namespace KELMIRO::decode {

// Density of the reflected direction for an isotropic Ward lobe when called
// with a = alpha², b = the given direction · half vector, c = cos θh and
// d = tan θh: exp(e) · 0.25 / (π · a · b · c³), e = -d² / a clamped to
// [-30, 30] so grazing half vectors neither overflow nor vanish.
float wardLobeDensity(float a, float b, float c, float d);

// The same for an anisotropic lobe with t = tan θh and the half vector's
// azimuth φ in the tangent frame: e = -t² ((cos φ / alpha_x)² +
// (sin φ / alpha_y)²), density exp(e) · 0.25 / (π alpha_x alpha_y b c³).
float wardAnisotropicLobeDensity(float alphaX, float alphaY, float b, float c, float t, float cosPhi, float sinPhi);

// The densities of `sampled` for `given` (local frame, z along the normal)
// through their half vector. Widths below 1e-4 (zero among them) count as
// 1e-4, so a mirror-like lobe keeps a finite density.
float wardIsotropicPdf(float alpha, const float* given, const float* sampled);
float wardAnisotropicPdf(float alphaX, float alphaY, const float* given, const float* sampled);

// Reflects `given` about a half vector drawn from the anisotropic lobe (the
// azimuth from u1, the polar angle from u2) into `sampled`; returns the
// density of `sampled`, 0 when it lies below the horizon.
float sampleWardAnisotropic(float alphaX, float alphaY, float u1, float u2, const float* given, float* sampled);

} // namespace KELMIRO::decode
