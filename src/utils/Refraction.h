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

} // namespace KELMIRO::utils
