#pragma once

#include "utils/YmfEnumerations.h"
#include "vk/base/SmartEnum.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ymf::resource {

class YmfRepresentationItem;

struct RepresentationProfileBase
{
    enum value_type {
        YmfSvbrdfWard,
        YmfSvbrdfGGX,
        YmfEPSvbrdfGGX,
        YmfVudUrira2,
        YmfBtf,
        YmfVolumetric,
        YmfSvbsdfGGX,
        YmfSvbsdfGGXDirac,
        YmfSvbsdfGGXDiracNoRefract,
        YmfSvbsdfGGXDiracSimpleNoRefract,
        YmfLayering,
    };
    static const char* const names[11];
};

struct ClearCoatKindBase
{
    enum value_type { CCNone, CCRefract, CCNoRefract, CCSimpleNoRefract };
    static const char* const names[4];
};

using RepresentationProfile = vk::SmartEnum<RepresentationProfileBase>;
using ClearCoatKind = vk::SmartEnum<ClearCoatKindBase>;

// Which fixed profile an item tree matches, at which level of optional
// parts, with which clear coat; empty when it fits none.
struct ProfileClassification
{
    RepresentationProfile profile;
    std::int32_t level = 0;
    ClearCoatKind clearCoat;
    std::vector<std::pair<RepresentationProfile, std::int32_t>> layers;

    // "Layered (first | second)" for a layering; empty for no profile.
    std::wstring displayName() const;
    // Empty for "YmfLayering" and for no profile.
    std::wstring profileDisplayName() const;
};

// Reads the tree only; a parameter of another type throws boost::bad_get.
ProfileClassification classifyRepresentation(YmfRepresentationItem* item);
ClearCoatKind clearCoatKindOf(const RepresentationClass& representationClass, bool nonRefracting,
                              const TransmissionVariant& variant);

} // namespace ymf::resource
