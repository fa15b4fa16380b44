/*
 * Converts between an item tree and a flat description: a base item, a list of layers, and the
 * transparency and displacement resources. Loading empties the old contents, picks out coat and
 * base, copies both, then searches the tree for the filter resources and takes the spectra from an
 * enclosing material. Writing runs the other way: it starts from a copy of the base and wraps it
 * from the inside out with coat, displacement and transparency. A tree or content that does not
 * fit the flat form is refused with std::runtime_error.
 */
#include "brdf/LayeredRepresentation.h"

#include "brdf/CoatingLayer.h"
#include "utils/ProgressListener.h"
#include "utils/logging/Logger.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/RepresentationKinds.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/resource/ItemTree.h"
#include "ymf/resource/LayerModelParameters.h"
#include "ymf/resource/RepresentationClassification.h"
#include "ymf/resource/YmfMaterialItem.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <boost/log/sources/record_ostream.hpp>
#include <boost/variant/get.hpp>

#include <stdexcept>
#include <string>

namespace KELMIRO::brdf {

using ymf::RepresentationClass;
using ymf::resource::YmfRepresentationItem;
using ymf::resource::YmfResourceItem;

namespace {

using ItemKind = ymf::RepresentationKind;
using Semantic = ymf::ResourceSemantic;

bool isKind(const YmfRepresentationItem& item, ItemKind kind)
{
    return item.getKind() == ymf::kindIndex(kind);
}

std::unique_ptr<YmfRepresentationItem> newItem(ItemKind kind, const ymf::YmfVersion& version)
{
    return std::make_unique<YmfRepresentationItem>(ymf::kindIndex(kind), version);
}

void reportLoadProgress(utils::ProgressListener* progress, double fraction)
{
    if (progress)
        progress->setProgress(fraction);
}

// The resource of the only filter of the kind in the tree; empty without a
// filter or without the resource.
std::shared_ptr<ymf::resource::Resource> onlyFilterResource(YmfRepresentationItem& root, ItemKind filterKind,
                                                            Semantic semantic, const char* multipleMessage)
{
    // The search covers root and the whole tree below it, so a filter buried inside the base also
    // counts towards the limit of one.
    const auto filters = root.findItemsOfType(ymf::kindIndex(filterKind));
    if (filters.size() > 1)
        throw std::runtime_error(multipleMessage);
    if (filters.empty())
        return {};
    const YmfResourceItem* resource = filters.front()->findResource(ymf::semanticIndex(semantic), false);
    return resource ? resource->evaluate(false) : nullptr;
}

// W takes R's class (a layering operator keeps its own) and R as its last
// child, and becomes the result.
void wrapAround(std::unique_ptr<YmfRepresentationItem>& result, std::unique_ptr<YmfRepresentationItem> wrapper)
{
    // The class belongs on the outermost item, so it moves from the old result to the wrapper and
    // is cleared below. It has to be read before result is moved away. A layering operator arrives
    // with its class already set, and the base keeps its own beneath it.
    if (!isKind(*wrapper, ItemKind::LayeringOperator)) {
        wrapper->setRepresentationClass(result->getOwnRepresentationClass());
        result->setRepresentationClass(RepresentationClass());
    }
    wrapper->addChild(std::move(result));
    result = std::move(wrapper);
}

// The profile text only describes the tree; a tree it cannot read (a
// parameter of an unexpected type) gets none.
std::wstring profileTextOf(YmfRepresentationItem& root)
{
    try {
        return ymf::resource::classifyRepresentation(&root).displayName();
    } catch (const boost::bad_get&) {
        return {};
    }
}

} // namespace

std::shared_ptr<CoatingLayer> LayeredRepresentation::coatingLayer() const
{
    return layers.empty() ? nullptr : std::dynamic_pointer_cast<CoatingLayer>(layers.front());
}

void LayeredRepresentation::loadFromMaterialNode(const ymf::YmfMaterialNode* materialNode,
                                                 utils::ProgressListener* progress)
{
    if (materialNode == nullptr) {
        loadFromRepresentationItem(nullptr, progress);
        return;
    }
    // The material item stays alive during the load: the spectra are read
    // through the representation's parent.
    ymf::resource::YmfMaterialItem material(materialNode, false);
    // A material without children, or whose first child is no representation, becomes a null item
    // and is refused by the loader.
    auto* first = material.childCount() > 0 ? dynamic_cast<YmfRepresentationItem*>(material.child(0)) : nullptr;
    loadFromRepresentationItem(first, progress);
}

void LayeredRepresentation::loadFromRepresentationItem(YmfRepresentationItem* item, utils::ProgressListener* progress)
{
    // Emptied before the checks, so a refused item leaves no earlier layer, base or filter
    // resource behind.
    layers.clear();
    base.reset();
    displacement.reset();
    transparency.reset();

    if (item == nullptr)
        throw std::runtime_error("Not a valid representation!");
    if (!item->hasValidVersion())
        throw std::runtime_error("Representation version not supported");

    const std::size_t count = item->operandCount();
    // getLayer(0) is the base at the bottom, whereas operands are numbered from the top. For
    // [coat, base] the count is 2 and the loop below takes operand 0 alone as a layer.
    YmfRepresentationItem* baseCandidate = item->getLayer(0);
    std::vector<YmfRepresentationItem*> layerItems;
    if (count < 2) {
        // A transparency or displacement filter without a child (or an empty
        // layering operator) leaves nothing to filter.
        if (baseCandidate == nullptr)
            throw std::runtime_error("Representation type not supported");
        if (isKind(*baseCandidate, ItemKind::CarPaint) || isKind(*baseCandidate, ItemKind::Svbrdf)
            || isKind(*baseCandidate, ItemKind::Layered))
            throw std::runtime_error("Representation type not supported");
        // In the filter form the coat is not an operand but an item around the base. The filter
        // becomes the layer and its child the base; a filter without a child leaves baseCandidate
        // null, so the load succeeds with an empty base and only writing refuses it.
        if (YmfRepresentationItem* filter
            = ymf::resource::findSingleItemOfType(baseCandidate, ymf::kindIndex(ItemKind::ClearCoatFilter))) {
            layerItems.push_back(filter);
            baseCandidate = filter->childAt(0);
        }
    } else {
        for (std::size_t i = 0; i + 1 < count; ++i)
            layerItems.push_back(item->getOperand(i));
    }
    reportLoadProgress(progress, 0.2);

    if (layerItems.size() > 1)
        throw std::runtime_error("More than one transmissive layer not supported yet!");
    for (YmfRepresentationItem* layerItem : layerItems) {
        auto coating = std::make_shared<CoatingLayer>();
        // The coat is loaded from a copy of its own, so it does not depend on the caller's tree
        // staying alive.
        const auto copy = layerItem ? std::make_shared<YmfRepresentationItem>(*layerItem, 0) : nullptr;
        if (!coating->loadFromRepresentationItem(copy, ymf::resource::colorSpecSRGB_E()))
            throw std::runtime_error("Creation of Coating Layer failed.");
        layers.push_back(coating);
    }
    reportLoadProgress(progress, 0.4);

    if (baseCandidate) {
        base = std::make_shared<YmfRepresentationItem>(*baseCandidate, 0);
        // The copy has no parents, so a class that only an enclosing filter carries is resolved on
        // the original item and stored in the copy.
        base->setRepresentationClass(baseCandidate->getRepresentationClass(true));
    }
    reportLoadProgress(progress, 0.6);

    transparency = onlyFilterResource(*item, ItemKind::TransparencyFilter, Semantic::Alpha,
                                      "Multiple transparency filter nodes not supported!");
    reportLoadProgress(progress, 0.8);

    displacement = onlyFilterResource(*item, ItemKind::DisplacementFilter, Semantic::Height,
                                      "Multiple displacement filter nodes not supported!");
    reportLoadProgress(progress, 1.0);

    if (const ymf::resource::YmfMaterialItem* material = ymf::resource::findMaterialItem(item))
        materialSpectra = material->getExampleReflectanceSpectra();
}

std::unique_ptr<YmfRepresentationItem> LayeredRepresentation::toRepresentationItem() const
{
    if (layers.size() > 1)
        throw std::runtime_error("Unsupported number of BSDF layers!");
    if (!base)
        throw std::runtime_error("Base layer is missing!");

    // Later steps clear the class and change the volume IOR on result; working on a copy keeps the
    // held base as it was.
    auto result = std::make_unique<YmfRepresentationItem>(*base, 0);

    if (!layers.empty()) {
        const auto coating = std::dynamic_pointer_cast<CoatingLayer>(layers.front());
        if (!coating)
            throw std::runtime_error("Unsupported BSDF layer!");
        const RepresentationClass baseClass = base->getOwnRepresentationClass();
        const bool volumetric = baseClass == RepresentationClass::Volumetric;
        // A coat that holds no item is passed over and the base is written uncoated.
        if (coating->representationItem()) {
            // The coat decides its form from the base class: 1 is a filter around the base, 0 an
            // operand beside it, and any other value means it cannot be stored over that class.
            switch (coating->storageForm(baseClass)) {
            case 1: {
                auto filter = newItem(ItemKind::ClearCoatFilter, ymf::YmfVersion{1, 1, 0});
                if (!coating->writeClearCoatFilterItem(*filter, baseClass))
                    throw std::runtime_error("Creating clear coat filter failed!");
                if (volumetric)
                    result->removeResource(ymf::semanticIndex(Semantic::VolumeIor));
                wrapAround(result, std::move(filter));
                break;
            }
            case 0: {
                auto layering = newItem(ItemKind::LayeringOperator, ymf::YmfVersion{1, 8, 0});
                layering->setRepresentationClass(RepresentationClass::TransmissiveLayered);
                // The coat has to go in before wrapAround() appends the base, as the position
                // tells the two apart on loading.
                if (!coating->writeLayerItem(*layering, baseClass, true))
                    throw std::runtime_error("Creating coating layer failed!");
                if (volumetric) {
                    const YmfResourceItem* specularIor
                        = layering->findResource(ymf::semanticIndex(Semantic::SpecularIor), true);
                    const YmfResourceItem* transmissionIor
                        = layering->findResource(ymf::semanticIndex(Semantic::TransmissionIor), true);
                    // The data are compared, not the objects: two separate resources of 1.5 pass
                    // as one IOR, 1.5 against 1.6 is refused. A volumetric base can take over just
                    // one value.
                    if ((specularIor || transmissionIor) && !ymf::resource::itemsHoldEqualData(specularIor, transmissionIor))
                        throw std::runtime_error("Differing IORs in coating layer not supported!");
                    if (const YmfResourceItem* ior = specularIor ? specularIor : transmissionIor) {
                        if (ymf::resource::isSpatialItem(ior))
                            throw std::runtime_error("Spatially varying IOR not supported!");
                        // An equal volume IOR stays in place. A differing one is replaced, so a
                        // base of 1.2 under a coat of 1.4 is written with 1.4.
                        if (!ymf::resource::itemsHoldEqualData(
                                result->findResource(ymf::semanticIndex(Semantic::VolumeIor), false), ior))
                            result->setResource(ymf::semanticIndex(Semantic::VolumeIor),
                                                std::make_unique<YmfResourceItem>(*ior, false));
                    } else {
                        result->removeResource(ymf::semanticIndex(Semantic::VolumeIor));
                    }
                }
                wrapAround(result, std::move(layering));
                break;
            }
            default:
                throw std::runtime_error("Coating cannot be stored!");
            }
        }
    }

    // Each wrap goes around the last, so displacement comes first to end up inside transparency.
    if (displacement) {
        auto filter = newItem(ItemKind::DisplacementFilter, ymf::YmfVersion{1, 4, 0});
        filter->setResource(ymf::semanticIndex(Semantic::Height),
                            std::make_unique<YmfResourceItem>(displacement, false));
        wrapAround(result, std::move(filter));
    }
    if (transparency) {
        auto filter = newItem(ItemKind::TransparencyFilter, ymf::YmfVersion{1, 4, 0});
        filter->setResource(ymf::semanticIndex(Semantic::Alpha),
                            std::make_unique<YmfResourceItem>(transparency, false));
        wrapAround(result, std::move(filter));
    }

    // This holds only when no filter was put around the operator. Unlike in wrapAround(), the
    // class is set on the summation and also stays on the operator. Version and class are read
    // before result is moved away.
    if (isKind(*result, ItemKind::LayeringOperator)) {
        auto summation = newItem(ItemKind::AdditionOperator, result->getVersion());
        summation->setRepresentationClass(result->getOwnRepresentationClass());
        summation->addChild(std::move(result));
        result = std::move(summation);
    }

    // Both calls run on the finished tree, since a wrapper added later would be missed.
    ymf::resource::clearResourceLocations(result.get());
    result->updateFileVersion();

    std::wstring profile = profileTextOf(*result);
    // A tree without a profile is still returned; it has an empty description and leaves a warning
    // in the log.
    if (profile.empty())
        BOOST_LOG_SEV(KELMIRO::logger(), ::base::logging::ESeverity::warning)
            << "LayeredRepresentation: non-profile-compliant representation item created";
    result->setDescription(std::move(profile));
    return result;
}

} // namespace KELMIRO::brdf
