#pragma once

namespace KELMIRO::brdf {

// The tangent frame of anisotropic lobes and samplers: tangent and bitangent
// of normal n turned by `rotation` radians about n, written to t and b. The
// unrotated tangent is (n.z, 0, -n.x) normalised, or (1, 0, 0) when that is
// zero (n along +-y); b = t x n normalised. Nothing fails.
void computeTangentFrame(const float* n, float rotation, float* t, float* b);

} // namespace KELMIRO::brdf
