#pragma once

#include "brdf/YmfTranslucentMaterial.h"
#include "vk/color/Spectrum.h"
#include "ymf/nodes/YmfMaterialNode.h"

#include <cstdint>
#include <vector>

namespace KELMIRO::brdf::testing {

// Writes a volumetric representation into the material: refractive index
// 1.5, absorption 0.05 and scattering 0.2 per millimetre, flat over 31
// wavelengths from 400 to 700 nm. False when the material refuses it.
inline bool writeSpectralVolume(ymf::YmfMaterialNode& material)
{
    std::vector<float> wavelengths;
    for (int i = 0; i < 31; ++i)
        wavelengths.push_back(400.0f + 10.0f * static_cast<float>(i));
    translucency::YmfTranslucentMaterial volume;
    volume.ior = 1.5;
    volume.sigmaA = ymf::resource::UniformColor(vk::Spectrum(wavelengths, std::vector<float>(31, 0.05f)));
    volume.sigmaS = ymf::resource::UniformColor(vk::Spectrum(wavelengths, std::vector<float>(31, 0.2f)));
    std::int32_t index = -1;
    return volume.writeToMaterialNode(&material, index, 1);
}

} // namespace KELMIRO::brdf::testing
