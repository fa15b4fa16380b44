#pragma once

#include "vk/base/SmartEnum.h"

// Enumerations that appearance files store by name.

namespace ymf {

struct RepresentationTypeBase
{
    enum value_type {
        SVBRDF,
        EnergyPreservingSVBRDF,
        SVBSDF,
        CarPaint,
        VudUrira2,
        FactorizedBTF,
        Layered,
        Volumetric,
        TransmissiveLayered,
    };
    static const char* const names[9];
};

struct TextureOriginBase
{
    enum value_type { TOP_LEFT, BOTTOM_LEFT };
    static const char* const names[2];
};

struct TransmissionModelBase
{
    enum value_type { RefractiveDirac, NonRefractiveDirac, GGX };
    static const char* const names[3];
};

using RepresentationType = vk::SmartEnum<RepresentationTypeBase>;
using TextureOrigin = vk::SmartEnum<TextureOriginBase>;
using TransmissionModel = vk::SmartEnum<TransmissionModelBase>;

} // namespace ymf

namespace ymf::resource {

struct ResourceTypeBase
{
    enum value_type {
        Color,
        Normal,
        Lobe,
        Height,
        Alpha,
        AnisoRotation,
        Fresnel,
        ColorAlpha,
        IOR,
        SpecularAmount,
    };
    static const char* const names[10];
};

struct ResourceCollectionKindBase
{
    enum value_type { Default, InProgress, Material, File };
    static const char* const names[4];
};

using ResourceType = vk::SmartEnum<ResourceTypeBase>;
using ResourceCollectionKind = vk::SmartEnum<ResourceCollectionKindBase>;

} // namespace ymf::resource
