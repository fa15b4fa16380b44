/*
 * Decides in which form a clear coat can be stored over a given base representation class, and
 * writes it in that form. storageForm answers 0 for a child of a layering item, 1 for a clear coat
 * filter and 2 when neither fits. The layer and filter writers ask the same predicates again
 * before they touch their target, so an unsuitable coat gives false and leaves the target as it
 * was. A filter can go into an item in memory or into a file node, and both routes take the
 * version from filterVersion.
 */
#include "brdf/CoatingLayer.h"

#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <cstdint>

namespace KELMIRO::brdf {

using ymf::RepresentationClass;
using ymf::resource::YmfRepresentationItem;
using ymf::resource::YmfResourceItem;

namespace {

// Kind numbers the item writers rely on: a filter target must be of kind 8 and a layering target
// of kind 15, while 5 picks the transmission child out of a copied coat.
constexpr std::int32_t filterItemKind = 8;
constexpr std::int32_t layeringItemKind = 15;
constexpr std::int32_t transmissionItemKind = 5;

int semanticNumber(ymf::ResourceSemantic s) noexcept
{
    return ymf::semanticIndex(s);
}

// NonRefractiveDirac gets 1.3.0; any other model, an empty one included, gets 1.1.0.
ymf::YmfVersion filterVersion(const ymf::TransmissionModel& model)
{
    return model == ymf::TransmissionModel::NonRefractiveDirac ? ymf::YmfVersion{1, 3, 0}
                                                                : ymf::YmfVersion{1, 1, 0};
}

bool isTexture(const ResourcePtr& resource)
{
    if (!resource || !resource->isSpatial())
        return false;
    const auto size = resource->getResolution(0);
    // A 1x1 image counts as uniform because 1 > 1 fails, while 2x1 passes. The cast comes first so
    // that the product is formed in 64 bits.
    return std::uint64_t(size.first) * size.second > 1 && resource->getPhysicalWidth() > 0.0 &&
           resource->getPhysicalHeight() > 0.0;
}

// Writes the resource into the lookup named after the semantic in the
// node's resource collection, reusing a lookup already there. Nothing to
// write is no failure.
bool saveUnder(ymf::YmfClearCoatFilterNode& node, int semanticIndex, const ResourcePtr& resource)
{
    if (!resource)
        return true;
    auto* collection = node.getResources(true);
    if (!collection)
        return false;
    const std::string name = ymf::semanticResourceName(semanticIndex);
    // The cast gives null for a missing child and for one of another node type, so both cases go
    // on to createChild under the same name.
    auto* lookup = dynamic_cast<ymf::YmfResourceLookupOperatorNode*>(collection->getChild(name));
    if (!lookup)
        lookup = collection->createChild<ymf::YmfResourceLookupOperatorNode>(name, true);
    return lookup && resource->saveToNode(lookup, ymf::resource::ResourceCollectionKind::Default);
}

} // namespace

void CoatingLayer::writeFilterParameters(YmfRepresentationItem& filter) const
{
    // The fallback stands for a missing parameter and differs from an empty name, so an absent
    // parameter is written even when the coat's own value is empty. A value that already matches
    // is left alone.
    if (ymf::resource::getStringParameter(&filter, "TransmissionModel", L"\x1") != spec.transmissionModel.wstring())
        filter.setStringParameter("TransmissionModel", spec.transmissionModel.wstring());
    if (ymf::resource::getStringParameter(&filter, "TransmissionVariant", L"\x1") != spec.transmissionVariant.wstring())
        filter.setStringParameter("TransmissionVariant", spec.transmissionVariant.wstring());
    filter.setVersion(filterVersion(spec.transmissionModel));
}

// No coat passes both predicates, since the layer form demands GGX as specular model and the
// filter form demands an empty one. A smooth RefractiveDirac coat without a variant gives 1 over
// CarPaint but 2 over SVBRDF.
int CoatingLayer::storageForm(const RepresentationClass& baseClass)
{
    if (spec.specularModel == ymf::SpecularModel::GGX && canStoreAsLayer(baseClass))
        return 0;
    if (canStoreAsClearCoatFilter(baseClass))
        return 1;
    return 2;
}

bool CoatingLayer::canStoreAsLayer(const RepresentationClass& baseClass) const
{
    if (!(spec.specularModel == ymf::SpecularModel::GGX) ||
        !(spec.specularModelVariant == ymf::SpecularModelVariant::Ross2005) || spec.transmissionModel.empty())
        return false;
    const auto& model = spec.transmissionModel;
    const auto& variant = spec.transmissionVariant;
    // These two classes take a Dirac transmission and Volumetric takes a GGX one. A rough
    // RefractiveDirac coat with NoSolidAngleCompression therefore has no layer form over any
    // class.
    if (baseClass == RepresentationClass::SVBRDF || baseClass == RepresentationClass::EnergyPreservingSVBRDF) {
        return (model == ymf::TransmissionModel::RefractiveDirac && variant.empty()) ||
               (model == ymf::TransmissionModel::NonRefractiveDirac &&
                (variant.empty() || variant == ymf::TransmissionVariant::DSPBR2020x));
    }
    if (baseClass == RepresentationClass::Volumetric)
        return model == ymf::TransmissionModel::GGX && variant.empty();
    return false;
}

bool CoatingLayer::canStoreAsClearCoatFilter(const RepresentationClass& baseClass)
{
    if (!spec.specularModel.empty() ||
        !(spec.fresnelVariant.empty() || spec.fresnelVariant == ymf::FresnelVariant::SimpleFresnel))
        return false;
    const auto& model = spec.transmissionModel;
    const auto& variant = spec.transmissionVariant;
    // A VudUrira2 filter never stores solid-angle compression (its writer
    // clears the flag), so a plain refractive coat fits it as it fits car paint.
    const bool carPaintLike = baseClass == RepresentationClass::CarPaint ||
                              baseClass == RepresentationClass::VudUrira2 ||
                              baseClass == RepresentationClass::Volumetric;
    bool fits = false;
    if (carPaintLike) {
        fits = model == ymf::TransmissionModel::RefractiveDirac &&
               (variant.empty() || variant == ymf::TransmissionVariant::NoSolidAngleCompression);
    } else {
        fits = (model == ymf::TransmissionModel::RefractiveDirac &&
                variant == ymf::TransmissionVariant::NoSolidAngleCompression) ||
               (model == ymf::TransmissionModel::NonRefractiveDirac &&
                (variant.empty() || variant == ymf::TransmissionVariant::DSPBR2020x));
    }
    if (!fits)
        return false;
    // Both filter writers leave out the normal for Volumetric, so a coat with a normal map would
    // lose it there.
    if (baseClass == RepresentationClass::Volumetric && hasNormalMap())
        return false;
    if ((baseClass == RepresentationClass::VudUrira2 || baseClass == RepresentationClass::Volumetric) &&
        isTexture(converted(iorResourceItem())))
        return false;
    return true;
}

bool CoatingLayer::writeLayerItem(YmfRepresentationItem& layering, const RepresentationClass& baseClass,
                                  bool dropOldCoats) const
{
    if (layering.getKind() != layeringItemKind || !canStoreAsLayer(baseClass) || !item)
        return false;
    if (dropOldCoats) {
        // Counting down keeps the indices still to be visited valid after a removal. With two
        // children i takes 1 and then 0; the test sees the value before the decrement, so the
        // unsigned wrap is not used as an index.
        for (std::size_t i = layering.numChildren(); i-- > 0;) {
            if (layering.childAt(i)->getOwnRepresentationClass() == RepresentationClass::SVBSDF)
                layering.removeChild(i);
        }
    }
    // The parameters are changed in a clone, so the coat's own item stays as it is and can be
    // written again elsewhere.
    auto copy = item->clone(0);
    if (YmfRepresentationItem* transmission = copy->findChildByType(transmissionItemKind))
        writeTransmissionModelParameters(*transmission);
    return layering.insertChild(std::move(copy), 0) != nullptr;
}

bool CoatingLayer::writeClearCoatFilterItem(YmfRepresentationItem& filter, const RepresentationClass& baseClass)
{
    if (filter.getKind() != filterItemKind || !canStoreAsClearCoatFilter(baseClass))
        return false;
    writeFilterParameters(filter);
    bool added = true;
    if (!(baseClass == RepresentationClass::Volumetric)) {
        if (const YmfResourceItem* normal = normalResourceItem())
            added = filter.setResource(semanticNumber(ymf::ResourceSemantic::ClearCoatNormal), normal->clone(false)) &&
                    added;
    }
    // setResource stands to the left of && so that the IOR is written even after the normal
    // failed. A false result means at least one of the two was not stored; an absent item is no
    // failure.
    if (const YmfResourceItem* iorItem = iorResourceItem())
        added = filter.setResource(semanticNumber(ymf::ResourceSemantic::ClearCoatIor), iorItem->clone(false)) && added;
    return added;
}

bool CoatingLayer::writeClearCoatFilterNode(ymf::YmfClearCoatFilterNode* node, const RepresentationClass& baseClass)
{
    if (!node || !canStoreAsClearCoatFilter(baseClass))
        return false;
    const std::uint8_t noRefraction = isNonRefractive() ? 1 : 0;
    const hsize_t one = 1;
    node->writeBooleanDataset("NoRefraction", &noRefraction, 1, &one);
    node->setVersion(filterVersion(spec.transmissionModel), false, false);
    if (baseClass == RepresentationClass::Volumetric) {
        // Removing the dataset, rather than just not writing it, clears a flag left by an earlier
        // write to the same node.
        node->removeDataset("UseSolidAngleCompression");
    } else {
        // The flag is 0 for NoSolidAngleCompression alone, so a NonRefractiveDirac coat stores 1
        // as well.
        const std::uint8_t compression =
            spec.transmissionVariant == ymf::TransmissionVariant::NoSolidAngleCompression ? 0 : 1;
        node->writeBooleanDataset("UseSolidAngleCompression", &compression, 1, &one);
    }
    bool saved = true;
    if (!(baseClass == RepresentationClass::Volumetric))
        saved = saveUnder(*node, semanticNumber(ymf::ResourceSemantic::ClearCoatNormal), normalResource(false)) && saved;
    saved = saveUnder(*node, semanticNumber(ymf::ResourceSemantic::ClearCoatIor), iorResource(false)) && saved;
    return saved;
}

} // namespace KELMIRO::brdf
