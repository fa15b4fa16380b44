#pragma once

#include "utils/YmfEnumerations.h"
#include "ymf/nodes/YmfModelNodes.h"

#include <cstdint>

// The models of one layer of a representation item and their enumerated
// parameters, as the BRDF, coating and car-paint code asks for them. A
// layer role is that of YmfRepresentationItem::getLayer. Nothing here fails
// on missing parts: a null item, a missing layer, no or several model items
// and an absent parameter give null or the empty value; a parameter holding
// another alternative throws boost::bad_get.

namespace ymf::resource {

class YmfRepresentationItem;

// The item itself when of the kind, else the single item of the kind below
// it; null (with the warning "Found multiple nodes unexpectedly" for
// several) otherwise.
YmfRepresentationItem* findSingleItemOfType(YmfRepresentationItem* item, std::int32_t kind);

YmfRepresentationItem* getDiffuseModelItem(YmfRepresentationItem* item, std::int32_t layerRole);
YmfRepresentationItem* getSpecularModelItem(YmfRepresentationItem* item, std::int32_t layerRole);
YmfRepresentationItem* getTransmissionModelItem(YmfRepresentationItem* item, std::int32_t layerRole);
YmfRepresentationItem* getDiffuseCompensationItem(YmfRepresentationItem* item, std::int32_t layerRole);
YmfRepresentationItem* getSpecularCompensationItem(YmfRepresentationItem* item, std::int32_t layerRole);
YmfRepresentationItem* getSheenModelItem(YmfRepresentationItem* item, std::int32_t layerRole);

RepresentationClass getLayerRepresentationClass(YmfRepresentationItem* item, std::int32_t layerRole);

SpecularModel getModelParameter(YmfRepresentationItem* item, std::int32_t layerRole);
SpecularModelVariant getVariantParameter(YmfRepresentationItem* item, std::int32_t layerRole);
FresnelVariant getFresnelVariantParameter(YmfRepresentationItem* item, std::int32_t layerRole);
AnisotropyVariant getAnisotropyVariantParameter(YmfRepresentationItem* item, std::int32_t layerRole);
DiffuseModel getDiffuseModelParameter(YmfRepresentationItem* item, std::int32_t layerRole);
SheenModel getSheenModelParameter(YmfRepresentationItem* item, std::int32_t layerRole);
SheenVariant getSheenVariantParameter(YmfRepresentationItem* item, std::int32_t layerRole);
EnergyCompensationVariant getDiffuseCompensationVariantParameter(YmfRepresentationItem* item,
                                                                 std::int32_t layerRole);
EnergyCompensationVariant getSpecularCompensationVariantParameter(YmfRepresentationItem* item,
                                                                  std::int32_t layerRole);
TransmissionModel getTransmissionModelParameter(YmfRepresentationItem* item, std::int32_t layerRole);
TransmissionVariant getTransmissionVariantParameter(YmfRepresentationItem* item, std::int32_t layerRole);
FresnelVariant getTransmissionFresnelVariantParameter(YmfRepresentationItem* item, std::int32_t layerRole);

// Of the clear-coat filter when there is one, else of the first layer role.
TransmissionModel getClearCoatTransmissionModelParameter(YmfRepresentationItem* item);
TransmissionVariant getClearCoatTransmissionVariantParameter(YmfRepresentationItem* item);

} // namespace ymf::resource
