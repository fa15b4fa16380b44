#pragma once

#include "vk/image/MatrixT.h"

namespace KELMIRO::utils {

// Refraction at a flat interface with normal +z, from the medium of
// `outerIndex` into the medium of `innerIndex`. `direction` is a unit vector
// on the outer side pointing away from the interface; `refracted` points into
// the inner medium (negative z). True on total internal reflection, which
// leaves `refracted` unchanged and sets `reflectance` to 1; otherwise
// `reflectance` is the unpolarised Fresnel reflectance.
bool refract(const vk::MatrixT<float, 3, 1>& direction, float outerIndex, float innerIndex,
             vk::MatrixT<float, 3, 1>& refracted, float& reflectance);

// The same refraction without the reflectance.
bool refractDirection(const vk::MatrixT<float, 3, 1>& direction, float outerIndex, float innerIndex,
                      vk::MatrixT<float, 3, 1>& refracted);

// Refraction at an interface of any unit normal. `direction` lies on the
// normal's side and points away from the interface. True on total internal
// reflection, which sets only `reflectance` (to 1); otherwise all four
// outputs are written: the refracted direction, the unpolarised Fresnel
// reflectance and the cosines of incidence and transmission.
bool refractAtInterface(const vk::MatrixT<float, 3, 1>& normal, const vk::MatrixT<float, 3, 1>& direction,
                        float outerIndex, float innerIndex, vk::MatrixT<float, 3, 1>& refracted, float& reflectance,
                        float& cosIncident, float& cosTransmitted);

// The direction inside a coat of index `ior` that leaves it as `direction`,
// mirrored back to the normal's side, so that fits below a coat see the
// directions the base layer sees. `direction` itself with keepDirection or an
// index of 1; on total internal reflection the input comes back unchanged.
vk::MatrixT<float, 3, 1> refractIntoCoat(const vk::MatrixT<float, 3, 1>& direction, float ior, bool keepDirection,
                                         const vk::MatrixT<float, 3, 1>& normal);

// The unpolarised reflectance of a dielectric of index `ior` for the cosine
// of incidence; 1 below a cosine of 0.008 (grazing) and on total reflection.
float fresnelDielectric(float cosTheta, float ior);

} // namespace KELMIRO::utils
