/*
 * Converts specular and transmission models between the stored Fresnel form, with a colour beside
 * a separate F0, and an editing form, in which the colour already contains F0.
 * toFresnelEditingForm() multiplies F0 into the colour and toStoredFresnelForm() divides it out
 * again; both first sort the items that share the colour into those that convert along and those
 * that get copies of the old one. While a model is in editing form, "FresnelVariantExternal" keeps
 * the variant to return to. The remaining functions fill in default resources, bring linked
 * parameters of different layers into agreement and mark compensation items as modified.
 */
#include "ymf/resource/FresnelEditing.h"

#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/RepresentationKinds.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/resource/ItemTree.h"
#include "ymf/resource/LayerModelParameters.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/TreeViewItems.h"
#include "ymf/resource/YmfMaterialItem.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>

namespace ymf::resource {
namespace {

// Representation kinds as getKind() reports them. The Fresnel conversions handle specular and
// transmission only; the others matter for defaults and for energy compensation.
constexpr std::int32_t fresnelKindSpecular = 4;
constexpr std::int32_t fresnelKindTransmission = 5;
constexpr std::int32_t fresnelKindDiffuse = 3;
constexpr std::int32_t fresnelKindClearCoat = 8;
constexpr std::int32_t fresnelKindTransparency = 9;
constexpr std::int32_t fresnelKindDisplacement = 10;
constexpr std::int32_t fresnelKindVolumetric = 16;
constexpr std::int32_t fresnelKindDiffuseCompensation = 19;
constexpr std::int32_t fresnelKindSpecularCompensation = 20;
constexpr std::int32_t fresnelKindSheen = 22;

constexpr std::int32_t semanticOf(ResourceSemantic semantic) noexcept
{
    return semanticIndex(semantic);
}

// Lower limit of an F0 derived from a colour, so that a black colour does not lead to a division
// by zero.
constexpr float smallestColoredF0 = 0.005f;

// The semantics under which one model keeps its F0 and the colour that F0 scales.
struct FresnelSlots
{
    std::int32_t fresnel;
    std::int32_t color;
};

// Any kind but transmission gets the specular slots, so the kind has to be checked beforehand, as
// hasFresnelTerm() and splitSharers() do.
FresnelSlots fresnelSlotsOfKind(std::int32_t kind)
{
    if (kind == fresnelKindTransmission)
        return {semanticOf(ResourceSemantic::TransmissionFresnel),
                semanticOf(ResourceSemantic::TransmissionSpecularColor)};
    return {semanticOf(ResourceSemantic::Fresnel), semanticOf(ResourceSemantic::SpecularColor)};
}

// Transmission models carry a Fresnel term whatever their flag says.
bool hasFresnelTerm(const YmfRepresentationItem* item)
{
    if (item == nullptr)
        return false;
    if (item->getKind() == fresnelKindTransmission)
        return true;
    return item->getKind() == fresnelKindSpecular && item->boolParameter("Fresnel", false);
}

// A missing parameter and an empty one both give a default-constructed variant; the constructor
// from text is not called with an empty string.
FresnelVariant variantParameter(const YmfRepresentationItem* item, const std::string& name)
{
    const std::wstring text = getStringParameter(item, name, {});
    return text.empty() ? FresnelVariant() : FresnelVariant(text);
}

// Neither the item nor a tree-view ancestor is not editable or locked.
bool editingAllowed(const YmfItem* item)
{
    // Goes up to the root, so one locked ancestor blocks everything below it. Ancestors that are
    // not tree-view items have no say, and a null item counts as allowed.
    for (const YmfItem* at = item; at != nullptr; at = at->getParent()) {
        if (const auto* view = dynamic_cast<const TreeViewItem*>(at)) {
            if (!view->getEditableFlag() || view->isLocked())
                return false;
        }
    }
    return true;
}

// Null for a null item, for a missing resource and for one that is not a tree-view item; callers
// need only one check.
TreeViewResourceItem* treeResource(const YmfRepresentationItem* item, std::int32_t semantic)
{
    return item ? dynamic_cast<TreeViewResourceItem*>(item->findResource(semantic, false)) : nullptr;
}

// The parts come from const accessors, but setData() needs a modifiable item.
YmfResourceItem* mutablePart(const YmfResourceItem* part)
{
    return const_cast<YmfResourceItem*>(part);
}

std::shared_ptr<Resource> copyOf(const std::shared_ptr<Resource>& data)
{
    return data ? std::make_shared<Resource>(*data) : std::shared_ptr<Resource>();
}

// Private copies for the items that stop sharing a model's colour; one copy
// of each part serves all of them.
class DetachedColor
{
public:
    // Takes the resources as they are before the conversion. Copies are made only when the first
    // item asks for one, so nothing is copied when no item leaves.
    DetachedColor(std::shared_ptr<Resource> spatial, std::shared_ptr<Resource> uniform)
        : spatial(std::move(spatial))
        , uniform(std::move(uniform))
    {
    }

    // An item that lacks the part of a kind keeps what it has there: the
    // part it shares is the one that gets the copy.
    void giveCopiesTo(TreeViewResourceItem* item)
    {
        if (spatial) {
            if (YmfResourceItem* part = mutablePart(item->spatialPart())) {
                if (!spatialCopy)
                    spatialCopy = copyOf(spatial);
                part->setData(spatialCopy, false);
            }
        }
        if (uniform) {
            if (YmfResourceItem* part = mutablePart(item->uniformPart())) {
                if (!uniformCopy)
                    uniformCopy = copyOf(uniform);
                part->setData(uniformCopy, false);
            }
        }
    }

private:
    // The originals. They may be scaled in place later in the conversion, so all copies have to be
    // handed out before that.
    std::shared_ptr<Resource> spatial;
    std::shared_ptr<Resource> uniform;
    std::shared_ptr<Resource> spatialCopy;
    std::shared_ptr<Resource> uniformCopy;
};

// The colour item gets its own copies of both parts; returns them.
std::pair<std::shared_ptr<Resource>, std::shared_ptr<Resource>> detachColor(TreeViewResourceItem* color)
{
    std::shared_ptr<Resource> spatial = copyOf(color->spatialData());
    std::shared_ptr<Resource> uniform = copyOf(color->uniformData());
    if (spatial)
        mutablePart(color->spatialPart())->setData(spatial, false);
    if (uniform)
        mutablePart(color->uniformPart())->setData(uniform, false);
    // Callers must go on with these, because the item no longer holds the resources it had before.
    // A part that was null stays null.
    return {spatial, uniform};
}

// Only a uniform colour that is not combined with an enabled texture takes
// the mean F0; a texture times a factor is scaled in its texture alone.
bool scalesUniformPart(const TreeViewResourceItem* color)
{
    const YmfResourceItem* uniform = color->uniformPart();
    const YmfResourceItem* spatial = color->spatialPart();
    // With both parts enabled, scaling each by an F0 of 0.04 would scale their product by 0.0016.
    // A disabled texture does not count, and the uniform colour is then scaled.
    return uniform != nullptr && uniform->isEnabled() && !(spatial != nullptr && spatial->isEnabled());
}

// A zero F0 would write infinities or NaN into the file; such colours
// become 0 instead.
void divideWithoutInfinities(Resource& target, const Resource& divisor)
{
    // A single zero in any level of any layer is enough to need the detour below.
    bool hasZero = false;
    for (const auto& layer : divisor.getLayers()) {
        if (!layer)
            continue;
        for (const Resource::Level& level : *layer)
            hasZero = hasZero
                || std::find(level.data(), level.data() + level.elementCount(), 0.0f)
                    != level.data() + level.elementCount();
    }
    // Without zeros the divisor can be used directly, which saves the copy.
    if (!hasZero) {
        target /= divisor;
        return;
    }
    // Works on a copy, because the divisor is the model's F0 and must keep its zeros. In the copy
    // each 0 becomes infinity, and a finite colour divided by infinity is 0: 0.5 over an F0 of 0
    // gives 0 instead of infinity.
    Resource safe(divisor);
    for (const auto& layer : safe.getLayers()) {
        if (!layer)
            continue;
        for (Resource::Level& level : *layer)
            std::replace(level.data(), level.data() + level.elementCount(), 0.0f,
                         std::numeric_limits<float>::infinity());
    }
    target /= safe;
}

// The same rule for a single number: a divisor of 0 turns finite colours into 0.
void divideWithoutInfinities(Resource& target, float divisor)
{
    if (divisor == 0.0f)
        target *= 0.0f;
    else
        target /= divisor;
}

struct Sharer
{
    TreeViewResourceItem* item;
    TreeViewRepresentationItem* model; // set when the model converts together
    TreeViewResourceItem* color; // the model's colour item, when it is that
};

// Step shared by both conversions: sharers that convert with the model are
// returned; the others get private copies of the colour as it was. Variant
// changes are left to the caller, after every copy has been handed out,
// because they may delete items of the list.
std::vector<Sharer> splitSharers(TreeViewResourceItem* color, TreeViewResourceItem* fresnel,
                                 bool withinTopRepresentation, bool (*convertsTogether)(const YmfRepresentationItem*),
                                 bool noSeparateF0)
{
    std::vector<Sharer> together;
    DetachedColor detached(color->spatialData(), color->uniformData());
    std::vector<TreeViewResourceItem*> leaving;
    for (TreeViewResourceItem* item : color->findSharingItems(true, true, withinTopRepresentation)) {
        auto* model = dynamic_cast<TreeViewRepresentationItem*>(item->getParent());
        // Items outside specular and transmission models go into neither list: they are not
        // converted and get no copies.
        if (model == nullptr
            || (model->getKind() != fresnelKindSpecular && model->getKind() != fresnelKindTransmission))
            continue;
        const FresnelSlots slots = fresnelSlotsOfKind(model->getKind());
        TreeViewResourceItem* modelFresnel = noSeparateF0 ? nullptr : treeResource(model, slots.fresnel);
        TreeViewResourceItem* modelColor = treeResource(model, slots.color) == item ? item : nullptr;
        // A common colour can take only one F0, so models convert together only when they share
        // that as well. If one model has 0.04 and another 0.08, the second leaves with a copy of
        // the colour. Without a separate F0 there is nothing to compare.
        const bool sameF0 = noSeparateF0 || sharesResources(fresnel, modelFresnel);
        if (convertsTogether(model) && sameF0 && sharesResources(color, modelColor))
            together.push_back({item, model, modelColor});
        else
            leaving.push_back(item);
    }
    // Done after the loop, so that the sorting above sees the sharing as it was before any item
    // got a copy.
    for (TreeViewResourceItem* item : leaving)
        detached.giveCopiesTo(item);
    return together;
}

// ("_n", 0) and so on; the table of groups whose resources must agree.
const std::vector<std::vector<LinkedParameter>>& linkedParameterGroups()
{
    // Each entry pairs a semantic with a layer role. The order within a group matters:
    // reconcileLinkedParameters() takes the first entry it finds as the reference for those after
    // it.
    static const std::vector<std::vector<LinkedParameter>> groups = [] {
        using S = ResourceSemantic;
        const auto e = [](S semantic, std::int32_t role) { return LinkedParameter{semanticOf(semantic), role}; };
        return std::vector<std::vector<LinkedParameter>>{
            {e(S::Normal, 0), e(S::SpecularNormal, 0), e(S::TransmissionNormal, 0), e(S::SheenNormal, 0)},
            {e(S::Normal, 1), e(S::SpecularNormal, 1), e(S::TransmissionNormal, 1)},
            {e(S::VolumeIor, 0), e(S::SpecularIor, 1), e(S::TransmissionIor, 1)},
            {e(S::Lobes, 1), e(S::TransmissionLobes, 1)},
            {e(S::SpecularColor, 0), e(S::TransmissionSpecularColor, 0)},
            {e(S::SpecularAmount, 0), e(S::TransmissionSpecularAmount, 0)},
            {e(S::Fresnel, 0), e(S::TransmissionFresnel, 0)},
        };
    }();
    return groups;
}

// Wraps the default texture of a semantic and layer role, at the smallest size, as a resource
// without physical size. The colour specification is attached to colours only and ignored for
// other types.
std::shared_ptr<Resource> defaultUniformResource(std::int32_t semantic, std::int32_t layerRole, std::uint64_t channels,
                                                 const boost::shared_ptr<const ColorSpec>& colorSpec)
{
    const ResourceType type = resourceTypeForSemantic(semantic);
    Resource::Level image;
    fillDefaultTexture(semantic, layerRole, image, 1, 1, 1, channels);
    auto data = std::make_shared<Resource>(0, type, Resource::PhysicalSize{0.0, 0.0}, TextureOrigin(), false);
    data->assignImage(std::vector<float>(image.data(), image.data() + image.elementCount()));
    if (type == ResourceType::Color)
        data->setColorSpec(colorSpec);
    return data;
}

bool holdsOnlyZeros(const Resource& data)
{
    try {
        return !data.containsValueOtherThan(0.0f, 0);
    } catch (const std::out_of_range&) {
        // A layer without a first level holds no zeros to speak of.
        return false;
    }
}

// Lists what the kind, class and parameters of an item call for, whether present or not;
// addDefaultResources() skips those the item has. The list is complete before the first resource
// is added, so a "FresnelVariant" set while adding does not alter it.
std::vector<std::int32_t> missingDefaultSemantics(TreeViewRepresentationItem* item,
                                                  const RepresentationClass& baseClass, bool singleRepresentation,
                                                  std::size_t topOperandCount)
{
    using S = ResourceSemantic;
    std::vector<std::int32_t> list;
    const auto add = [&](S semantic) { list.push_back(semanticOf(semantic)); };
    const RepresentationClass itemClass = item->getRepresentationClass(true);
    // The amounts are called for only when an energy-preserving representation is the single one
    // of its material.
    const bool energyPreserving = itemClass == RepresentationTypeBase::EnergyPreservingSVBRDF && singleRepresentation;
    switch (item->getKind()) {
    case fresnelKindDiffuse:
        add(S::DiffuseColor);
        add(S::Normal);
        break;
    case fresnelKindSpecular: {
        if (itemClass != RepresentationTypeBase::SVBSDF)
            add(S::SpecularColor);
        if (energyPreserving)
            add(S::SpecularAmount);
        add(S::Lobes);
        add(S::SpecularNormal);
        if (item->boolParameter("Fresnel", false)) {
            // A model without a variant is treated like SimpleFresnel and gets SpecularIor. The
            // other variants need an F0, except the one without a separate F0, whose colour
            // contains it already.
            const FresnelVariant variant = getFresnelVariantParameter(item, 2);
            if (variant.empty() || variant == FresnelVariant::SimpleFresnel)
                add(S::SpecularIor);
            else if (!(variant == FresnelVariant::Schlick1994ColoredNoSeparateF0))
                add(S::Fresnel);
        }
        if (item->boolParameter("Anisotropic", false))
            add(S::AnisotropicRotation);
        break;
    }
    case fresnelKindTransmission: {
        add(S::TransmissionNormal);
        // A missing variant counts as different from DSPBR2020x, so it gets the transmission
        // colour as well.
        const std::wstring transmissionVariant = getStringParameter(item, "TransmissionVariant", {});
        if (transmissionVariant.empty()
            || !(TransmissionVariant(transmissionVariant) == TransmissionVariant::DSPBR2020x)) {
            add(S::TransmissionColor);
            if (itemClass == RepresentationTypeBase::SVBSDF && !(baseClass == RepresentationTypeBase::Volumetric))
                add(S::InternalReflectionAmount);
        }
        // No "Fresnel" flag is asked for here, unlike for specular models: a missing or simple
        // variant gets TransmissionIor, any other a specular colour and, unless the colour
        // contains it, an F0.
        const FresnelVariant variant = variantParameter(item, "FresnelVariant");
        if (!variant.empty() && !(variant == FresnelVariant::SimpleFresnel)) {
            add(S::TransmissionSpecularColor);
            if (!(variant == FresnelVariant::Schlick1994ColoredNoSeparateF0))
                add(S::TransmissionFresnel);
        } else {
            add(S::TransmissionIor);
        }
        if (energyPreserving)
            add(S::TransmissionSpecularAmount);
        const std::wstring model = getStringParameter(item, "TransmissionModel", {});
        if (!model.empty() && TransmissionModel(model) == TransmissionModel::GGX)
            add(S::TransmissionLobes);
        break;
    }
    case fresnelKindClearCoat:
        add(S::ClearCoatIor);
        if (!(baseClass == RepresentationTypeBase::Volumetric))
            add(S::ClearCoatNormal);
        break;
    case fresnelKindTransparency:
        add(S::Alpha);
        break;
    case fresnelKindDisplacement:
        add(S::Height);
        break;
    case fresnelKindVolumetric:
        // The count is that of the representation where the walk started, not of this item: with a
        // single operand, or none, VolumeIor is not called for.
        if (topOperandCount > 1)
            add(S::VolumeIor);
        add(S::SigmaA);
        add(S::SigmaS);
        add(S::PhaseFunctionG);
        break;
    case fresnelKindSheen:
        add(S::SheenColor);
        add(S::SheenLobes);
        add(S::SheenNormal);
        break;
    default:
        break;
    }
    return list;
}

} // namespace

// Only these two variants have a counterpart for editing. A model with any other variant, or
// without a Fresnel term, is left alone by toFresnelEditingForm().
bool hasStoredFresnelForm(const YmfRepresentationItem* item)
{
    if (!hasFresnelTerm(item))
        return false;
    const FresnelVariant variant = variantParameter(item, "FresnelVariant");
    return variant == FresnelVariant::Schlick1994 || variant == FresnelVariant::Schlick1994Colored;
}

// Accepts just the two pairs that setFresnelEditingVariant() writes. The variant alone is not
// enough, because the way back takes the stored name from "FresnelVariantExternal".
bool isInFresnelEditingForm(const YmfRepresentationItem* item)
{
    if (!hasFresnelTerm(item))
        return false;
    const FresnelVariant variant = variantParameter(item, "FresnelVariant");
    const FresnelVariant external = variantParameter(item, "FresnelVariantExternal");
    return (variant == FresnelVariant::Schlick1994Normalized && external == FresnelVariant::Schlick1994)
        || (variant == FresnelVariant::Schlick1994ColoredNoSeparateF0
            && external == FresnelVariant::Schlick1994Colored);
}

// Changes the parameters and, for the coloured variant, drops the F0 resource; scaling the colour
// is left to the caller. Variants other than the two stored ones stay as they are.
void setFresnelEditingVariant(YmfRepresentationItem* item, std::int32_t fresnelSemantic)
{
    if (item == nullptr)
        return;
    const FresnelVariant variant = variantParameter(item, "FresnelVariant");
    if (variant == FresnelVariant::Schlick1994) {
        item->setStringParameter("FresnelVariant", L"Schlick1994Normalized");
        item->setStringParameter("FresnelVariantExternal", L"Schlick1994");
    } else if (variant == FresnelVariant::Schlick1994Colored) {
        item->setStringParameter("FresnelVariant", L"Schlick1994ColoredNoSeparateF0");
        item->setStringParameter("FresnelVariantExternal", L"Schlick1994Colored");
        // From here on the colour stands for the product, so a separate F0 would count twice.
        // Pointers to the removed item must not be used afterwards; its value has to be read
        // before.
        item->removeResource(fresnelSemantic);
    }
}

void restoreFresnelVariant(YmfRepresentationItem* item, std::int32_t fresnelSemantic,
                           const std::shared_ptr<Resource>& f0)
{
    if (item == nullptr)
        return;
    // The name has to be read before the parameter is erased. Erasing it ends the editing form, so
    // a second call of toStoredFresnelForm() finds nothing to convert.
    item->setStringParameter("FresnelVariant", variantParameter(item, "FresnelVariantExternal").wstring());
    item->getParameters().erase("FresnelVariantExternal");
    // Only the coloured form passes an F0, since its own was removed for editing; the normalized
    // form kept its resource and passes null.
    if (f0)
        item->setResourceData(fresnelSemantic, f0, {});
}

// Returns false and changes nothing when the model is not in stored form or lacks its colour or F0
// item. With detach the scaling goes to fresh copies placed in the colour item, otherwise to the
// resources it already holds.
bool toFresnelEditingForm(TreeViewRepresentationItem* item, bool withinTopRepresentation, bool detach)
{
    if (item == nullptr || !hasStoredFresnelForm(item))
        return false;
    const FresnelSlots slots = fresnelSlotsOfKind(item->getKind());
    TreeViewResourceItem* fresnel = treeResource(item, slots.fresnel);
    TreeViewResourceItem* color = treeResource(item, slots.color);
    if (fresnel == nullptr || color == nullptr)
        return false;

    std::shared_ptr<Resource> spatial = color->spatialData();
    std::shared_ptr<Resource> uniform = color->uniformData();
    const std::vector<Sharer> together
        = splitSharers(color, fresnel, withinTopRepresentation, &hasStoredFresnelForm, false);

    // Evaluated before any variant change can delete a sharer's F0 item.
    const std::shared_ptr<Resource> f0 = fresnel->evaluate(false);
    for (const Sharer& sharer : together)
        setFresnelEditingVariant(sharer.model, fresnelSlotsOfKind(sharer.model->getKind()).fresnel);

    // Without an F0 value the colour stays as it is, but the variants still change and the result
    // is true.
    if (f0) {
        if (detach)
            std::tie(spatial, uniform) = detachColor(color);
        // The texture is multiplied by the F0 resource itself, while a uniform colour can only
        // take its mean: 0.5 with a mean F0 of 0.04 becomes 0.02.
        if (spatial)
            *spatial *= *f0;
        if (uniform && scalesUniformPart(color)) {
            const float mean = f0->getMeanValue();
            // A mean that is NaN or infinite would spoil the colour for good, so the scaling is
            // then left out.
            if (std::isfinite(mean))
                *uniform *= mean;
            // The resource was changed in place, without passing through the items that show it,
            // so each has to be told to update its uniform colour.
            for (const Sharer& sharer : together) {
                if (sharer.color)
                    sharer.color->updateUniformColor();
            }
            color->updateUniformColor();
        }
    }
    // Comes last: for the coloured variant this removes the item's own F0.
    setFresnelEditingVariant(item, slots.fresnel);
    return true;
}

// The reverse of toFresnelEditingForm(). The normalized variant still has its F0 and divides by
// that; the coloured one first derives a new F0 from its colour. Returns false and changes nothing
// when the model is not in editing form or a needed item is missing.
bool toStoredFresnelForm(TreeViewRepresentationItem* item, bool withinTopRepresentation, bool detach)
{
    if (item == nullptr || !isInFresnelEditingForm(item))
        return false;
    const FresnelSlots slots = fresnelSlotsOfKind(item->getKind());
    const bool noSeparateF0
        = variantParameter(item, "FresnelVariant") == FresnelVariant::Schlick1994ColoredNoSeparateF0;
    TreeViewResourceItem* fresnel = noSeparateF0 ? nullptr : treeResource(item, slots.fresnel);
    TreeViewResourceItem* color = treeResource(item, slots.color);
    if (color == nullptr || (fresnel == nullptr && !noSeparateF0))
        return false;

    std::shared_ptr<Resource> spatial = color->spatialData();
    std::shared_ptr<Resource> uniform = color->uniformData();

    // The coloured form keeps a single F0 beside the colour: the largest
    // colour value, so that the stored colour stays within [0, 1].
    std::shared_ptr<Resource> newF0;
    if (noSeparateF0) {
        // Stays 1 when the colour has no value, which makes the division below change nothing.
        float f0 = 1.0f;
        if (const std::shared_ptr<Resource> value = color->evaluate(false)) {
            const float m = value->getMaxValue();
            // Limited to the range from 0.005 to 1. A largest value of 0.04 becomes the F0, and a
            // colour channel of 0.02 is then stored as 0.02 / 0.04 = 0.5; a black colour gets an
            // F0 of 0.005 and stays black.
            f0 = m > 1.0f ? 1.0f : (m < smallestColoredF0 ? smallestColoredF0 : m);
        }
        newF0 = makeUniformResourceOfType({f0}, ResourceType::Fresnel);
    }

    // Has to run before any variant is restored, because isInFresnelEditingForm() no longer
    // recognises a model after that.
    const std::vector<Sharer> together
        = splitSharers(color, fresnel, withinTopRepresentation, &isInFresnelEditingForm, noSeparateF0);
    for (const Sharer& sharer : together)
        restoreFresnelVariant(sharer.model, fresnelSlotsOfKind(sharer.model->getKind()).fresnel, newF0);
    restoreFresnelVariant(item, slots.fresnel, newF0);

    // In the coloured form the F0 item exists only since restoreFresnelVariant() stored the new
    // value, so it is looked up now rather than at the start.
    TreeViewResourceItem* divisorItem = noSeparateF0 ? treeResource(item, slots.fresnel) : fresnel;
    if (divisorItem != nullptr) {
        // The stored colour is a quotient by F0: if F0 was edited, the colour changes with it and
        // both its parts count as modified too.
        if (divisorItem->isModified()) {
            if (spatial)
                color->setSpatialModified(true);
            if (uniform)
                color->setUniformModified(true);
        }
        if (const std::shared_ptr<Resource> f0 = divisorItem->evaluate(false)) {
            if (detach)
                std::tie(spatial, uniform) = detachColor(color);
            if (spatial)
                divideWithoutInfinities(*spatial, *f0);
            // As on the way in, a uniform colour beside an enabled texture is not touched, so
            // multiplication and division apply to the same part.
            if (uniform && scalesUniformPart(color)) {
                const float mean = f0->getMeanValue();
                if (std::isfinite(mean))
                    divideWithoutInfinities(*uniform, mean);
                for (const Sharer& sharer : together) {
                    if (sharer.color)
                        sharer.color->updateUniformColor();
                }
                color->updateUniformColor();
            }
        }
    }
    return true;
}

// Converts a whole list and tells whether at least one item changed; items that are not tree-view
// items are skipped.
bool toFresnelEditingForm(std::vector<YmfRepresentationItem*> items, bool withinTopRepresentation, bool detach)
{
    bool converted = false;
    for (YmfRepresentationItem* item : items) {
        if (auto* view = dynamic_cast<TreeViewRepresentationItem*>(item))
            converted = toFresnelEditingForm(view, withinTopRepresentation, detach) || converted;
    }
    return converted;
}

bool toStoredFresnelForm(std::vector<YmfRepresentationItem*> items, bool withinTopRepresentation, bool detach)
{
    bool converted = false;
    for (YmfRepresentationItem* item : items) {
        if (auto* view = dynamic_cast<TreeViewRepresentationItem*>(item))
            converted = toStoredFresnelForm(view, withinTopRepresentation, detach) || converted;
    }
    return converted;
}

TreeViewResourceItem* addDefaultResource(TreeViewRepresentationItem* item, std::int32_t semantic,
                                         const boost::shared_ptr<const ColorSpec>& colorSpec)
{
    if (item == nullptr)
        return nullptr;
    const std::vector<int> semantics = semanticsOfRepresentationKind(item->getKind());
    // A semantic that does not belong to this kind of representation is refused with null.
    if (std::find(semantics.begin(), semantics.end(), semantic) == semantics.end())
        return nullptr;
    const ResourceType type = resourceTypeForSemantic(semantic);
    std::uint64_t channels = static_cast<std::uint64_t>(channelCountForSemantic(semantic));
    // Colours take as many channels as their specification has, or 3 without one.
    if (type == ResourceType::Color)
        channels = colorSpec ? colorSpec->channelCount() : 3;
    // A count of 0 means that the semantic does not fix it: Lobes get 2 channels when the model is
    // anisotropic, and everything else gets 1.
    if (channels == 0)
        channels = semantic == semanticOf(ResourceSemantic::Lobes) && item->boolParameter("Anisotropic", false) ? 2 : 1;
    // The variant has to fit the resource being added, so a default F0 or SpecularIor also sets
    // it, replacing the one that was there.
    if (semantic == semanticOf(ResourceSemantic::Fresnel))
        item->setStringParameter("FresnelVariant", L"Schlick1994");
    else if (semantic == semanticOf(ResourceSemantic::SpecularIor))
        item->setStringParameter("FresnelVariant", L"SimpleFresnel");

    auto resource = std::make_unique<TreeViewResourceItem>(
        defaultUniformResource(semantic, getLayerRole(item), channels, colorSpec));
    // A default normal fills its slot but starts disabled; the saved states below record the same,
    // so this does not look like a change.
    if (type == ResourceType::Normal)
        resource->setEnabled(false);
    TreeViewResourceItem* stored = item->addResourceItem(semantic, std::move(resource));
    if (stored != nullptr) {
        // A default is no edit.
        stored->setSavedEnabledStates(stored->spatialPart() && stored->spatialPart()->isEnabled(),
                                      stored->uniformPart() && stored->uniformPart()->isEnabled());
    }
    return stored;
}

void addDefaultResources(TreeViewRepresentationItem* item)
{
    if (item == nullptr || !editingAllowed(item))
        return;
    // Looked up at the first missing resource and then used for all, so a complete tree needs no
    // lookup.
    boost::shared_ptr<const ColorSpec> colorSpec;
    const RepresentationClass baseClass = getLayerRepresentationClass(item, 0);
    const YmfMaterialItem* material = findMaterialItem(item);
    // A representation without a material above it counts as the only one.
    const bool singleRepresentation = material == nullptr || material->childCount() == 1;
    const std::size_t topOperandCount = item->operandCount();
    // The item that follows the whole subtree. The walk covers the start item and all below it and
    // stops there, or at null when the tree ends first.
    YmfItem* const end = nextItemInTree(item, true);
    for (YmfItem* at = item; at != nullptr && at != end; at = nextItemInTree(at, false)) {
        auto* representation = dynamic_cast<TreeViewRepresentationItem*>(at);
        if (representation == nullptr)
            continue;
        for (const std::int32_t semantic :
             missingDefaultSemantics(representation, baseClass, singleRepresentation, topOperandCount)) {
            // Existing resources are never replaced. The check at the start covered the start item
            // and its ancestors only, so an operand locked further down is caught here.
            if (representation->hasResource(semantic) || !editingAllowed(representation))
                continue;
            if (!colorSpec)
                colorSpec = representationColorSpec(item);
            addDefaultResource(representation, semantic, colorSpec);
        }
    }
}

// Null only for a null item. An item without a value of its own yields the default of its semantic
// and role, which lets it be compared with one that has a value.
std::shared_ptr<Resource> evaluatedOrDefault(const YmfResourceItem* item, const LinkedParameter& parameter)
{
    if (item == nullptr)
        return {};
    if (std::shared_ptr<Resource> value = item->evaluate(false))
        return value;
    std::uint64_t channels = static_cast<std::uint64_t>(channelCountForSemantic(parameter.first));
    // Where the semantic leaves the count open, the item's own channel count is used.
    if (channels == 0)
        channels = item->maxChannelCount();
    return defaultUniformResource(parameter.first, parameter.second, channels, colorSpecSRGB_E());
}

// Looks up the resources of all layers by semantic and role and compares, group by group, each
// later entry with the first one found. Equal values end up in items made from the first,
// different ones leave only the first editable.
void reconcileLinkedParameters(TreeViewRepresentationItem* item)
{
    if (item == nullptr || !editingAllowed(item))
        return;
    const std::vector<std::int32_t> roles = item->layerRoles();
    std::map<LinkedParameter, YmfResourceItem*> linked;
    for (const auto& [key, resource] : collectResourcesByLayer(item, false)) {
        const std::int32_t layer = key.first;
        // A layer outside the list of roles gets 3. The linked groups use only 0 and 1, so its
        // resources take no part.
        const std::int32_t role
            = layer < 0 || static_cast<std::size_t>(layer) >= roles.size() ? 3 : roles[static_cast<std::size_t>(layer)];
        // emplace() keeps the first resource of a semantic and role; later layers with the same
        // pair are ignored.
        linked.emplace(LinkedParameter{key.second, role}, resource);
    }

    const LinkedParameter coatRoughness{semanticOf(ResourceSemantic::Lobes), 1};
    const LinkedParameter transmissionRoughness{semanticOf(ResourceSemantic::TransmissionLobes), 1};
    for (const std::vector<LinkedParameter>& group : linkedParameterGroups()) {
        YmfResourceItem* first = nullptr;
        LinkedParameter firstEntry;
        std::shared_ptr<Resource> firstValue;
        for (const LinkedParameter& entry : group) {
            const auto found = linked.find(entry);
            if (found == linked.end() || found->second == nullptr)
                continue;
            YmfResourceItem* other = found->second;
            // The first entry present becomes the reference, even if it is not the first of the
            // table. A group with only one entry present needs nothing.
            if (first == nullptr) {
                first = other;
                firstEntry = entry;
                continue;
            }
            if (itemsEqual(first, other))
                continue;
            // Evaluated at the first real comparison and kept for the rest of the group.
            if (!firstValue)
                firstValue = evaluatedOrDefault(first, firstEntry);
            const std::shared_ptr<Resource> otherValue = evaluatedOrDefault(other, entry);
            const bool bothNew = first->getLocations().empty() && other->getLocations().empty();
            // Applies to the Lobes group alone, when the reference is zero throughout and at least
            // one of the two items has a location. Two items without locations go through the
            // ordinary comparison below.
            if (firstEntry == coatRoughness && entry == transmissionRoughness && firstValue
                && holdsOnlyZeros(*firstValue) && !bothNew) {
                // A smooth coat over a rough transmission is what the file
                // means; neither is edited to match the other.
                if (auto* view = dynamic_cast<TreeViewItem*>(first))
                    view->setLocked(true);
            } else if (firstValue && otherValue && firstValue->isEqualTo(otherValue)) {
                auto* holder = dynamic_cast<TreeViewRepresentationItem*>(other->getParent());
                if (holder != nullptr) {
                    // setResource() replaces the item that the map entry points to, so the entry
                    // goes first.
                    linked.erase(entry);
                    holder->setResource(entry.first, std::make_unique<TreeViewResourceItem>(*first, false));
                }
            } else if (auto* view = dynamic_cast<TreeViewItem*>(other)) {
                // The values differ: the reference keeps its editing state, and the other item is
                // shown but cannot be edited.
                view->setEditable(false);
            }
        }
    }
}

// Marks the compensation items of an energy-preserving representation as modified once its
// specular amount was edited. Without exactly one specular model, or with an unmodified amount,
// nothing is marked.
void markEnergyCompensationForSave(TreeViewRepresentationItem* item)
{
    if (item == nullptr || !(item->getOwnRepresentationClass() == RepresentationTypeBase::EnergyPreservingSVBRDF))
        return;
    const std::vector<YmfRepresentationItem*> speculars = item->findItemsOfType(fresnelKindSpecular);
    if (speculars.size() != 1)
        return;
    const auto* amount = treeResource(speculars.front(), semanticOf(ResourceSemantic::SpecularAmount));
    if (amount == nullptr || !amount->isModified())
        return;
    for (const std::int32_t kind : {fresnelKindSpecularCompensation, fresnelKindDiffuseCompensation}) {
        for (YmfRepresentationItem* compensation : item->findItemsOfType(kind)) {
            auto* view = dynamic_cast<TreeViewItem*>(compensation);
            // Left unmarked are items without a valid version, with the "NonDefaultSpecularModel"
            // parameter, whatever its value, or with a SpecularAmount of their own.
            if (view != nullptr && compensation->hasValidVersion()
                && !compensation->hasParameter("NonDefaultSpecularModel")
                && !compensation->hasResource(semanticOf(ResourceSemantic::SpecularAmount)))
                view->setModified(true);
        }
    }
}

} // namespace ymf::resource
