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

} // namespace KELMIRO::decode
