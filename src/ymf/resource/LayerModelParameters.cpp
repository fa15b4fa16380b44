/*
 * Answers questions about a layer in two steps: find the one model item of a given kind in that
 * layer, then turn one of its text parameters into an enumeration value. The public getters differ
 * only in the kind and the key they pass on. A null from the first step travels through the second
 * and comes out as the empty value, so callers need no checks between them. The clear-coat getters
 * search the whole item for a filter before they turn to a layer.
 */
#include "ymf/resource/LayerModelParameters.h"

#include "ymf/core/YmfLogger.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <boost/log/sources/record_ostream.hpp>

#include <string>

namespace ymf::resource {

namespace {

constexpr std::int32_t kindDiffuse = 3;
constexpr std::int32_t kindSpecular = 4;
constexpr std::int32_t kindTransmission = 5;
constexpr std::int32_t kindClearCoatFilter = 8;
constexpr std::int32_t kindDiffuseCompensation = 19;
constexpr std::int32_t kindSpecularCompensation = 20;
constexpr std::int32_t kindSheen = 22;

// Only the item needs a null test here, as getLayer is called on it; a missing layer goes on as
// null and findSingleItemOfType answers it with null.
YmfRepresentationItem* modelItemOfLayer(YmfRepresentationItem* item, std::int32_t layerRole, std::int32_t kind)
{
    if (item == nullptr)
        return nullptr;
    return findSingleItemOfType(item->getLayer(layerRole), kind);
}

// The enumeration value named by a text parameter of the model item; names
// outside the list join the enumeration.
template <class Enum>
Enum namedParameter(const YmfRepresentationItem* model, const std::string& key)
{
    if (model == nullptr)
        return {};
    const std::wstring name = getStringParameter(model, key, {});
    // Empty text counts as an absent parameter, so both give the default value instead of an
    // enumeration value with an empty name.
    return name.empty() ? Enum() : Enum(name);
}

} // namespace

YmfRepresentationItem* findSingleItemOfType(YmfRepresentationItem* item, std::int32_t kind)
{
    if (item == nullptr)
        return nullptr;
    // Tested before the search, so that further items of the same kind nested below this one
    // neither hide it nor cause the warning.
    if (item->getKind() == kind)
        return item;
    const std::vector<YmfRepresentationItem*> found = item->findItemsOfType(kind);
    // An ambiguous result gives null instead of the first match. To the caller it looks the same
    // as finding nothing; only the log tells them apart.
    if (found.size() > 1) {
        BOOST_LOG_SEV(ymf::logger(), base::logging::ESeverity::warning) << "Found multiple nodes unexpectedly";
        return nullptr;
    }
    return found.empty() ? nullptr : found.front();
}

YmfRepresentationItem* getDiffuseModelItem(YmfRepresentationItem* item, std::int32_t layerRole)
{
    return modelItemOfLayer(item, layerRole, kindDiffuse);
}

YmfRepresentationItem* getSpecularModelItem(YmfRepresentationItem* item, std::int32_t layerRole)
{
    return modelItemOfLayer(item, layerRole, kindSpecular);
}

YmfRepresentationItem* getTransmissionModelItem(YmfRepresentationItem* item, std::int32_t layerRole)
{
    return modelItemOfLayer(item, layerRole, kindTransmission);
}

YmfRepresentationItem* getDiffuseCompensationItem(YmfRepresentationItem* item, std::int32_t layerRole)
{
    return modelItemOfLayer(item, layerRole, kindDiffuseCompensation);
}

YmfRepresentationItem* getSpecularCompensationItem(YmfRepresentationItem* item, std::int32_t layerRole)
{
    return modelItemOfLayer(item, layerRole, kindSpecularCompensation);
}

YmfRepresentationItem* getSheenModelItem(YmfRepresentationItem* item, std::int32_t layerRole)
{
    return modelItemOfLayer(item, layerRole, kindSheen);
}

// Reads the class from the layer item itself, not from a model item below it, so several models in
// the layer make no difference here.
RepresentationClass getLayerRepresentationClass(YmfRepresentationItem* item, std::int32_t layerRole)
{
    const YmfRepresentationItem* layer = item ? item->getLayer(layerRole) : nullptr;
    return layer ? layer->getRepresentationClass(true) : RepresentationClass();
}

SpecularModel getModelParameter(YmfRepresentationItem* item, std::int32_t layerRole)
{
    return namedParameter<SpecularModel>(getSpecularModelItem(item, layerRole), "Model");
}

// The key "Variant" is also used for sheen and compensation items; the kind of the item searched
// for keeps these apart.
SpecularModelVariant getVariantParameter(YmfRepresentationItem* item, std::int32_t layerRole)
{
    return namedParameter<SpecularModelVariant>(getSpecularModelItem(item, layerRole), "Variant");
}

FresnelVariant getFresnelVariantParameter(YmfRepresentationItem* item, std::int32_t layerRole)
{
    return namedParameter<FresnelVariant>(getSpecularModelItem(item, layerRole), "FresnelVariant");
}

AnisotropyVariant getAnisotropyVariantParameter(YmfRepresentationItem* item, std::int32_t layerRole)
{
    return namedParameter<AnisotropyVariant>(getSpecularModelItem(item, layerRole), "AnisotropyVariant");
}

DiffuseModel getDiffuseModelParameter(YmfRepresentationItem* item, std::int32_t layerRole)
{
    return namedParameter<DiffuseModel>(getDiffuseModelItem(item, layerRole), "Model");
}

SheenModel getSheenModelParameter(YmfRepresentationItem* item, std::int32_t layerRole)
{
    return namedParameter<SheenModel>(getSheenModelItem(item, layerRole), "Model");
}

SheenVariant getSheenVariantParameter(YmfRepresentationItem* item, std::int32_t layerRole)
{
    return namedParameter<SheenVariant>(getSheenModelItem(item, layerRole), "Variant");
}

EnergyCompensationVariant getDiffuseCompensationVariantParameter(YmfRepresentationItem* item,
                                                                 std::int32_t layerRole)
{
    return namedParameter<EnergyCompensationVariant>(getDiffuseCompensationItem(item, layerRole), "Variant");
}

EnergyCompensationVariant getSpecularCompensationVariantParameter(YmfRepresentationItem* item,
                                                                  std::int32_t layerRole)
{
    return namedParameter<EnergyCompensationVariant>(getSpecularCompensationItem(item, layerRole), "Variant");
}

// Transmission items use the longer key "TransmissionModel" where specular, diffuse and sheen
// items use "Model". A mistaken key would not fail but quietly give the empty value.
TransmissionModel getTransmissionModelParameter(YmfRepresentationItem* item, std::int32_t layerRole)
{
    return namedParameter<TransmissionModel>(getTransmissionModelItem(item, layerRole), "TransmissionModel");
}

TransmissionVariant getTransmissionVariantParameter(YmfRepresentationItem* item, std::int32_t layerRole)
{
    return namedParameter<TransmissionVariant>(getTransmissionModelItem(item, layerRole), "TransmissionVariant");
}

// Uses the same key as getFresnelVariantParameter but reads it from the transmission item, so the
// two can differ within one layer.
FresnelVariant getTransmissionFresnelVariantParameter(YmfRepresentationItem* item, std::int32_t layerRole)
{
    return namedParameter<FresnelVariant>(getTransmissionModelItem(item, layerRole), "FresnelVariant");
}

TransmissionModel getClearCoatTransmissionModelParameter(YmfRepresentationItem* item)
{
    if (item == nullptr)
        return {};
    // A filter that is found decides alone: when it lacks the parameter the result is empty, and
    // the layers are not asked. With several filters the search logs its warning and gives null,
    // so the lookup goes on to the layers as if there were none.
    if (const YmfRepresentationItem* clearCoat = findSingleItemOfType(item, kindClearCoatFilter))
        return namedParameter<TransmissionModel>(clearCoat, "TransmissionModel");
    const std::vector<std::int32_t> roles = item->layerRoles();
    // The emptiness test must come first, as front() on an empty vector is undefined.
    return roles.empty() ? TransmissionModel() : getTransmissionModelParameter(item, roles.front());
}

// Follows the same path as the model getter but searches on its own. A filter that holds only
// "TransmissionVariant" therefore gives a variant here and an empty model there.
TransmissionVariant getClearCoatTransmissionVariantParameter(YmfRepresentationItem* item)
{
    if (item == nullptr)
        return {};
    if (const YmfRepresentationItem* clearCoat = findSingleItemOfType(item, kindClearCoatFilter))
        return namedParameter<TransmissionVariant>(clearCoat, "TransmissionVariant");
    const std::vector<std::int32_t> roles = item->layerRoles();
    return roles.empty() ? TransmissionVariant() : getTransmissionVariantParameter(item, roles.front());
}

} // namespace ymf::resource
