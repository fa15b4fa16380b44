#include "decode/CarPaintDecoderHelpers.h"

#include "brdf/CoatingLayer.h"

namespace KELMIRO::decode {

std::shared_ptr<ymf::resource::Resource> coatingNormalResource(brdf::CoatingLayer& coating)
{
    return coating.normalResource(true);
}

} // namespace KELMIRO::decode
