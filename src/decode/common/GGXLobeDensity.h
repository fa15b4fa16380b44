#pragma once

namespace KELMIRO::decode {

// Density of the reflected direction for an isotropic GGX lobe when called
// with a2 = alpha², b = the given direction · half vector and c = cos θh:
// the half vector's density D(h) cos θh = a2 c / (π t²), t = c² (a2 - 1) + 1,
// over 4 b; 0 below 1e-8 or for |b| below 1e-8.
float ggxLobeDensity(float a2, float b, float c);

// The same for an anisotropic lobe, with sn = sin θh and the half vector's
// azimuth φ in the tangent frame.
float ggxAnisotropicLobeDensity(float alphaX, float alphaY, float b, float c, float sn, float cosPhi, float sinPhi);

// The densities of `sampled` for `given` (local frame, z along the normal)
// through their half vector.
float ggxIsotropicPdf(float alpha, const float* given, const float* sampled);
float ggxAnisotropicPdf(float alphaX, float alphaY, const float* given, const float* sampled);

// Reflects `given` about a half vector drawn from the anisotropic lobe (the
// azimuth from u1, the polar angle from u2) into `sampled`; returns the
// density of `sampled`, 0 when it lies below the horizon.
float sampleGgxAnisotropic(float alphaX, float alphaY, float u1, float u2, const float* given, float* sampled);

// The same for an isotropic lobe (the polar angle from u1, the azimuth from
// u2).
float sampleGgxIsotropic(float alpha, float u1, float u2, const float* given, float* sampled);

} // namespace KELMIRO::decode
