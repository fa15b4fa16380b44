/*
 * Ties an enumeration of metadata keys to a table of their names and wraps the pair in a SmartEnum
 * type. The enumerators have no explicit values, so they count up from 0 and serve as indexes into
 * the table. Enumeration, table and table size therefore have to change together.
 */
#pragma once

#include "vk/base/SmartEnum.h"

namespace Libraries::Materials::MetaData {

// The standard metadata keys of a material, stored by name.
struct MetaDataKeyBase
{
    // Inserting or moving an entry shifts the index of those after it, and the names must then be
    // moved in the same way.
    enum value_type {
        CreationTimeStamp,
        DeviceType,
        DeviceModel,
        DeviceSerialNumber,
        DeviceRevision,
        DeviceSDKVersion,
        EncoderVersion,
        ProcessingMaterialType,
        ProcessingMaterialClass,
        ProcessingBrdfModel,
        ProcessingDirectionality,
        ProcessingGloss,
        ProcessingSpeculars,
        ProcessingColorVariation,
        ProcessingTransparency,
        ProcessingSampleThickness,
        ProcessingFresnel,
        ProcessingFresnelVariation,
        ProcessingMetallic,
        ProcessingDisplacement,
        ProcessingYmfCompatibility,
        ProcessingClearCoat,
        ProcessingClearCoatRefraction,
        ProcessingFlakes,
        ProcessingCPAFormat,
        ProcessingSheen,
        ProcessingSelectedSubstrate,
        Approved,
        ApprovalDate,
        MaterialName,
        MaterialDominantColorLabD65,
        MaterialDominantColorLabD65_L,
        MaterialDominantColorLabD65_a,
        MaterialDominantColorLabD65_b,
        // Unlike the other three dominant colours, this one has no keys for single components.
        MaterialDominantColorLabD50,
        MaterialDominantColorRgbD65,
        MaterialDominantColorRgbD65_R,
        MaterialDominantColorRgbD65_G,
        MaterialDominantColorRgbD65_B,
        MaterialDominantColorRgbD50,
        MaterialDominantColorRgbD50_R,
        MaterialDominantColorRgbD50_G,
        MaterialDominantColorRgbD50_B,
        MaterialDisplacementGeometricUnit,
        MaterialDisplacementMaxValue,
        MaterialSizeGeometricUnit,
        MaterialWidth,
        MaterialHeight,
        // From here the keys come in threes, unit, width and height, for each of six maps.
        MaterialDiffuseMapGeometricUnit,
        MaterialDiffuseMapWidth,
        MaterialDiffuseMapHeight,
        MaterialSpecularMapGeometricUnit,
        MaterialSpecularMapWidth,
        MaterialSpecularMapHeight,
        MaterialDisplacementMapGeometricUnit,
        MaterialDisplacementMapWidth,
        MaterialDisplacementMapHeight,
        MaterialNormalMapGeometricUnit,
        MaterialNormalMapWidth,
        MaterialNormalMapHeight,
        MaterialAlphaMapGeometricUnit,
        MaterialAlphaMapWidth,
        MaterialAlphaMapHeight,
        MaterialRoughnessMapGeometricUnit,
        MaterialRoughnessMapWidth,
        MaterialRoughnessMapHeight,
        SubMaterialsList,
    };
    // One name for each enumerator, 0 to 66. A definition with too few initializers would still
    // compile and leave null pointers at the end.
    static const char* const names[67];
};

using MetaDataKey = vk::SmartEnum<MetaDataKeyBase>;

} // namespace Libraries::Materials::MetaData
