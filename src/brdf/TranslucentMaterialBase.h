#pragma once

#include "brdf/CoatingLayer.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/resource/UniformColor.h"

#include <memory>
#include <string>

namespace ymf::resource {
class Resource;
} // namespace ymf::resource

namespace KELMIRO::translucency {

// A homogeneous translucent material: a scattering volume (coefficients per
// millimetre) under an optional clear coat. The resources are shared with
// the coating layer and the representation items they were read from.
struct TranslucentMaterialBase
{
    using ResourcePtr = std::shared_ptr<ymf::resource::Resource>;

    double ior = 1.0;
    ymf::resource::UniformColor sigmaA = ymf::resource::UniformColor::withoutValues(ymf::resource::colorSpecXYZ_E());
    ymf::resource::UniformColor sigmaS = ymf::resource::UniformColor::withoutValues(ymf::resource::colorSpecXYZ_E());
    double g = 0.0;
    std::string phaseFunction = "HenyeyGreenstein";
    ResourcePtr transmissionRoughness;
    ResourcePtr specularLobe;
    brdf::ClearCoatSpec coatingModels{
        ymf::TransmissionModel::RefractiveDirac, {}, {}, {}, ymf::FresnelVariant::SimpleFresnel};
    ResourcePtr coatNormal;
    ResourcePtr transmissionColor;
};

} // namespace KELMIRO::translucency
