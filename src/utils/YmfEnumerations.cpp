#include "utils/YmfEnumerations.h"

namespace ymf {

const char* const RepresentationTypeBase::names[9] = {
    "SVBRDF",        "EnergyPreservingSVBRDF", "SVBSDF",     "CarPaint",            "VudUrira2",
    "FactorizedBTF", "Layered",                "Volumetric", "TransmissiveLayered",
};

const char* const TextureOriginBase::names[2] = {"TOP_LEFT", "BOTTOM_LEFT"};

const char* const TransmissionModelBase::names[3] = {"RefractiveDirac", "NonRefractiveDirac", "GGX"};

} // namespace ymf

namespace ymf::resource {

const char* const ResourceTypeBase::names[10] = {
    "Color", "Normal", "Lobe", "Height", "Alpha", "AnisoRotation", "Fresnel", "ColorAlpha", "IOR", "SpecularAmount",
};

const char* const ResourceCollectionKindBase::names[4] = {"Default", "InProgress", "Material", "File"};

} // namespace ymf::resource
