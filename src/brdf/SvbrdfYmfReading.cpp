/*
 * Loads a material into an svbrdf from a representation tree, a node or a layered form. A loader
 * clears the object, lets readRepresentationItem fill the parameter slots, colour factors and BRDF
 * model, throws if that fails, then sets the colour spec and tries to add spectral reconstruction
 * if it is lacking. The layered loader also fills the coating slots through readCoatingLayer,
 * whereas a clear-coat filter found inside a tree sets just the coat's models. Slots hold shared
 * pointers, and it matters whether two of them hold the same one: Fresnel normalisation and the
 * writing code both test this.
 */
#include "brdf/Svbrdf.h"

#include "brdf/LayeredRepresentation.h"
#include "utils/ProgressListener.h"
#include "utils/SubProgressListenerProxy.h"
#include "utils/logging/Logger.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/RepresentationKinds.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfNodeKinds.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/UniformColor.h"
#include "ymf/resource/YmfMaterialItem.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace KELMIRO::brdf {

using ymf::resource::Resource;
using ymf::resource::YmfRepresentationItem;
using ymf::resource::YmfResourceItem;

namespace {

using Semantic = ymf::ResourceSemantic;

constexpr int slotIndex(Semantic semantic)
{
    return ymf::semanticIndex(semantic);
}

// Thrown for a false result of readRepresentationItem, whichever check failed; its own checks log
// a more specific cause first.
const char* const unsupportedClassOrVersion = "Unsupported representation class or version";

// Accepts a null listener, so the readers can report steps without testing for one.
void reportProgress(utils::ProgressListener* progress, double fraction)
{
    if (progress)
        progress->setProgress(fraction);
}

void logReadError(const char* text)
{
    BOOST_LOG_SEV(KELMIRO::logger(), ::base::logging::ESeverity::error) << text;
}

// A layer lacking level 0 is treated as holding other values: the
// multiplication that follows then fails and says so.
bool fresnelMapScales(const Resource& resource)
{
    try {
        // Looks at level 0 alone. A map that is 1.0 throughout gives false, and the caller can
        // leave the colour unmultiplied.
        return resource.containsValueOtherThan(1.0f, 0);
    } catch (const std::out_of_range&) {
        return true;
    }
}

// A diffuse or specular colour stored as texture times uniform colour.
struct SplitProduct
{
    // Both pointers refer to operands of the item given to splitProduct and own nothing, so they
    // must not outlive that item.
    const YmfResourceItem* texture = nullptr;
    const YmfResourceItem* factor = nullptr;
};

// Takes a two-operand product apart so that texture and factor can be kept separately instead of
// being baked into one resource. For another shape it yields nullopt, and the caller evaluates the
// item as a whole.
std::optional<SplitProduct> splitProduct(const YmfResourceItem& item)
{
    if (!(item.getKind() == ymf::resource::ResourceOperatorType::mul) || item.operandCount() != 2)
        return std::nullopt;
    const YmfResourceItem* a = item.operand(0);
    const YmfResourceItem* b = item.operand(1);
    // Exactly one operand must be spatial: with two textures or two uniform values nothing tells
    // which one is the factor.
    if (!a->hasData() || !b->hasData() || a->hasSpatialData() == b->hasSpatialData())
        return std::nullopt;
    return a->hasSpatialData() ? SplitProduct{a, b} : SplitProduct{b, a};
}

// Calls make just when spec is non-null and lacks a reconstruction, which is why the callers'
// lambdas can dereference colorSpec unchecked. If make returns null, the plain spec is kept.
template <class Make> svbrdf::ColorSpecPtr withReconstructionOrSelf(const svbrdf::ColorSpecPtr& spec, const Make& make)
{
    if (!spec || spec->hasSpectralReconstruction(true))
        return spec;
    svbrdf::ColorSpecPtr made = make();
    return made ? made : spec;
}

} // namespace

// Reads a tree the caller owns and, unlike the node overload, does not store it in
// representationItem. Clearing comes first, so the previous contents are gone even if this throws.
void svbrdf::loadFromRepresentationItem(YmfRepresentationItem& item, const ColorSpecPtr& spec,
                                        utils::ProgressListener* progress)
{
    clear();
    if (!readRepresentationItem(item, progress))
        throw std::runtime_error(unsupportedClassOrVersion);
    setColorSpec(spec, true);
    colorSpec = withReconstructionOrSelf(colorSpec, [&] {
        return colorSpec->withSpectralReconstructionFromMaterial(ymf::resource::findMaterialItem(&item), false);
    });
}

// Builds the item tree from the node and keeps it in representationItem, which lets writeToYmf
// save that tree without rebuilding it from the slots.
void svbrdf::loadFromRepresentationNode(const ymf::YmfRepresentationNode* node, const ColorSpecPtr& spec,
                                        utils::ProgressListener* progress)
{
    clear();
    auto item = std::make_shared<YmfRepresentationItem>(node);
    representationItem = item;
    if (!readRepresentationItem(*item, progress))
        throw std::runtime_error(unsupportedClassOrVersion);
    setColorSpec(spec, true);
    colorSpec = withReconstructionOrSelf(colorSpec, [&] {
        return colorSpec->withSpectralReconstructionFromNode(node ? node->getMaterial() : nullptr, false);
    });
}

void svbrdf::loadFromRepresentationNode(const ymf::YmfRepresentationNode* node, utils::ProgressListener* progress)
{
    loadFromRepresentationNode(node, ymf::resource::colorSpecSRGB_E(), progress);
}

// Accepts a base layer with at most one layer on top, which must be a coating; other combinations
// throw.
void svbrdf::loadFromLayeredRepresentation(const LayeredRepresentation& layered, const ColorSpecPtr& spec,
                                           bool keepItem, utils::ProgressListener* progress)
{
    clear();
    if (layered.layerCount() > 1)
        throw std::runtime_error("Unsupported number of BSDF layers!");
    const std::shared_ptr<YmfRepresentationItem> base = layered.baseLayer();
    if (!base)
        throw std::runtime_error("Base layer is missing!");
    const std::shared_ptr<CoatingLayer> coat = layered.coatingLayer();
    if (layered.layerCount() == 1 && !coat)
        throw std::runtime_error("Unsupported BSDF layer!");

    {
        // The proxy exists just when there is a listener, so a null progress stays null further
        // down. With a coat the base covers 0.0 to 0.5 and the coat 0.5 to 1.0; without one the
        // base takes the whole range.
        std::optional<utils::SubProgressListenerProxy> baseProgress;
        if (progress)
            baseProgress.emplace(progress, 0.0, coat ? 0.5 : 1.0);
        if (!readRepresentationItem(*base, baseProgress ? &*baseProgress : nullptr))
            throw std::runtime_error("Unsupported base layer!");
    }
    if (coat) {
        std::optional<utils::SubProgressListenerProxy> coatProgress;
        if (progress)
            coatProgress.emplace(progress, 0.5, 1.0);
        readCoatingLayer(*coat, coatProgress ? &*coatProgress : nullptr);
    }
    // Has to follow the base layer, because readRepresentationItem resets the whole
    // parameterResources vector. If the layered form has no such resource, the slot keeps what the
    // base tree supplied.
    if (ResourcePtr displacement = layered.displacementResource())
        parameterResource(slotIndex(Semantic::Height)) = std::move(displacement);
    if (ResourcePtr transparency = layered.transparencyResource())
        parameterResource(slotIndex(Semantic::Alpha)) = std::move(transparency);

    setColorSpec(spec, true);
    colorSpec = withReconstructionOrSelf(
        colorSpec, [&] { return colorSpec->withSpectralReconstruction(layered.spectra(), 1, false); });
    if (keepItem)
        representationItem = layered.toRepresentationItem();
}

// Failures are gathered in ok while reading goes on, so one pass can log several problems, and the
// model is created even when the result is false.
bool svbrdf::readRepresentationItem(YmfRepresentationItem& item, utils::ProgressListener* progress)
{
    bool ok = true;
    const ymf::RepresentationClass& itemClass = item.getOwnRepresentationClass();
    if (!(itemClass == ymf::RepresentationClass::SVBRDF)
        && !(itemClass == ymf::RepresentationClass::EnergyPreservingSVBRDF)) {
        BOOST_LOG_SEV(KELMIRO::logger(), ::base::logging::ESeverity::error)
            << "Unsupported representation class " << itemClass;
        ok = false;
    }
    if (!item.hasValidVersion() || item.getVersion() < ymf::YmfVersion{0, 3, 0}) {
        logReadError("Representation version not supported");
        ok = false;
    }

    const auto entries = ymf::resource::collectResourcesByLayer(&item, true);
    parameterResources.assign(slotCount, nullptr);
    const std::size_t n = entries.size();
    std::size_t i = 0;
    const YmfResourceItem* transmissionSpecular = nullptr;
    for (const auto& [key, resourceItem] : entries) {
        // The semantic is the second part of the key. If two entries share it, the later one
        // overwrites the slot.
        const int semantic = key.second;
        if (semantic == slotIndex(Semantic::TransmissionSpecularColor))
            transmissionSpecular = resourceItem;
        // Semantics outside the slots (none is stored by a valid tree) are
        // skipped rather than trusted as indices.
        if (semantic >= 0 && static_cast<std::size_t>(semantic) < slotCount) {
            // The diffuse and specular colours have a separate factor member; products under other
            // semantics are evaluated into one resource.
            const std::optional<SplitProduct> split
                = semantic == slotIndex(Semantic::DiffuseColor) || semantic == slotIndex(Semantic::SpecularColor)
                ? splitProduct(*resourceItem)
                : std::nullopt;
            if (split) {
                (semantic == slotIndex(Semantic::DiffuseColor) ? diffuseFactor : specularFactor)
                    = split->factor->evaluate(false);
                parameterResources[semantic] = split->texture->evaluate(false);
            } else {
                parameterResources[semantic] = resourceItem->evaluate(false);
            }
        }
        ++i;
        // Without entries the loop body does not run, so n is never zero here. Four entries report
        // 0.25, 0.5, 0.75 and 1.0.
        reportProgress(progress, static_cast<double>(std::min(i, n)) / static_cast<double>(n));
    }
    // The writer stores the transmission's specular colour as the same
    // product of texture and factor as the specular model's; reading it as
    // that texture keeps the pair shared, as the transmission requires.
    if (transmissionSpecular != nullptr && specularFactor) {
        // The comparisons are between pointers: texture and factor must be the very resources read
        // for the specular colour, not merely equal in value.
        const std::optional<SplitProduct> split = splitProduct(*transmissionSpecular);
        const ResourcePtr& specular = parameterResources[slotIndex(Semantic::SpecularColor)];
        if (split && specular && split->texture->evaluate(false) == specular
            && split->factor->evaluate(false) == specularFactor)
            parameterResources[slotIndex(Semantic::TransmissionSpecularColor)] = specular;
    }

    const std::vector<YmfRepresentationItem*> filters
        = item.findItemsOfType(ymf::kindIndex(ymf::RepresentationKind::ClearCoatFilter));
    if (filters.size() == 1)
        readClearCoatFilter(*filters.front(), true);

    BrdfModelInfo info;
    // The call stands left of && so that it runs, and can fill info, even after an earlier check
    // has failed.
    ok = readBrdfModelInfo(info, &item) && ok;

    // Converts to the normalised variant by multiplying the Fresnel map into the specular colour:
    // 0.5 with a map value of 0.04 becomes 0.02. The map stays in its slot, because
    // makeBaseRepresentationItem divides by it to get 0.5 back. specularFactor is left alone.
    if (normalizeFresnelOnLoad && info.fresnel && info.fresnelVariant == ymf::FresnelVariant::Schlick1994) {
        const auto& p = parameterResources;
        const bool transmission = static_cast<bool>(p[slotIndex(Semantic::TransmissionColor)]);
        // One product has to serve both models, so with a transmission present the colour and
        // Fresnel slots must hold the same pointers; two empty slots count as the same.
        if (transmission
            && (p[slotIndex(Semantic::SpecularColor)] != p[slotIndex(Semantic::TransmissionSpecularColor)]
                || p[slotIndex(Semantic::Fresnel)] != p[slotIndex(Semantic::TransmissionFresnel)])) {
            logReadError("Could not convert model to normalized Fresnel variant");
            ok = false;
        } else {
            // Starts as true because a missing map, or one of 1.0 throughout, changes no colour;
            // relabelling the variant is then enough.
            bool converted = true;
            const ResourcePtr fresnelMap = p[slotIndex(Semantic::Fresnel)];
            if (fresnelMap && fresnelMapScales(*fresnelMap)) {
                converted = false;
                try {
                    const ResourcePtr& specular = p[slotIndex(Semantic::SpecularColor)];
                    // Multiplies a copy, so that other holders of the shared resource do not see
                    // its values change. A default resource stands in for a missing specular
                    // colour.
                    ResourcePtr product = specular
                        ? std::make_shared<Resource>(*specular)
                        : ymf::resource::makeDefaultResourceItem(slotIndex(Semantic::SpecularColor), 0,
                                                                 colorSpec->channelCount(), colorSpec);
                    if (product->applyOperator(*fresnelMap, ymf::resource::ResourceOperatorType::mul)) {
                        parameterResources[slotIndex(Semantic::SpecularColor)] = product;
                        if (transmission)
                            parameterResources[slotIndex(Semantic::TransmissionSpecularColor)] = product;
                        converted = true;
                    }
                } catch (const std::runtime_error&) {
                    // Sizes or channels that do not combine.
                }
            }
            if (converted) {
                info.fresnelVariant = ymf::FresnelVariant::Schlick1994Normalized;
            } else {
                logReadError("Could not convert model to normalized Fresnel variant");
                ok = false;
            }
        }
    }

    // Comes after the normalisation, which may have changed info.fresnelVariant.
    createBrdfModel(info, 0);
    return ok;
}

// The coat's one normal and one ior each go into a transmission and a specular slot. When writing,
// uniqueCoatingParameter merges such a pair again and throws if the two slots hold different
// resources.
void svbrdf::readCoatingLayer(CoatingLayer& coat, utils::ProgressListener* progress)
{
    const ResourcePtr normal = coat.normalResource(false);
    coatingResource(slotIndex(Semantic::TransmissionNormal)) = normal;
    coatingResource(slotIndex(Semantic::SpecularNormal)) = normal;
    reportProgress(progress, 0.2);
    const ResourcePtr ior = coat.iorResource(false);
    coatingResource(slotIndex(Semantic::TransmissionIor)) = ior;
    coatingResource(slotIndex(Semantic::SpecularIor)) = ior;
    reportProgress(progress, 0.4);
    coatingResource(slotIndex(Semantic::Lobes)) = coat.specularLobeResource(false);
    reportProgress(progress, 0.6);
    coatingResource(slotIndex(Semantic::TransmissionColor)) = coat.transmissionColorResource(false);
    reportProgress(progress, 0.8);
    coatingResource(slotIndex(Semantic::InternalReflectionAmount)) = coat.internalReflectionResource(false);
    reportProgress(progress, 1.0);
    setClearCoat(coat.clearCoatSpec(), true);
}

void svbrdf::readClearCoatFilter(const YmfRepresentationItem& item, bool keepItem)
{
    if (item.getKind() != ymf::kindIndex(ymf::RepresentationKind::ClearCoatFilter))
        throw std::runtime_error("Invalid RepresentationItemType - expected FILTER_CLEARCOAT");
    ClearCoatSpec spec;
    spec.transmissionModel = ymf::TransmissionModel(ymf::resource::getStringParameter(&item, "TransmissionModel", {}));
    spec.transmissionVariant
        = ymf::TransmissionVariant(ymf::resource::getStringParameter(&item, "TransmissionVariant", {}));
    // Fixed rather than read from the filter's parameters. makeBaseRepresentationItem rejects this
    // variant for the base layer.
    spec.fresnelVariant = ymf::FresnelVariant::SimpleFresnel;
    setClearCoat(spec, keepItem);
}

} // namespace KELMIRO::brdf
