#pragma once

#include <memory>

namespace KELMIRO::brdf {
class CoatingLayer;
}
namespace ymf::resource {
class Resource;
}

namespace KELMIRO::decode {

// The coat's normal map: the transmission normal, else the specular one,
// else a uniform (0, 0, 1) normal.
std::shared_ptr<ymf::resource::Resource> coatingNormalResource(brdf::CoatingLayer& coating);

// The Fresnel reflectance of a smooth binder coat of index `eta` for light
// arriving at `cosine` to its normal, in [0, 1]; grazing light (cosine below
// 0.008) and total internal reflection reflect fully.
float coatMirrorReflectance(float cosine, float eta);

} // namespace KELMIRO::decode
