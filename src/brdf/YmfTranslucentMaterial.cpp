/*
 * Converts a translucent material between its fields and the layered representation of a Ymf file.
 * Loading picks a representation node, turns it into a LayeredRepresentation and reads first the
 * coat, then the volume below it, whose index of refraction must agree with the coat's. Saving
 * runs the other way: toLayeredRepresentation builds coat and volume, toRepresentationItem
 * flattens them and writeToMaterialNode stores the item. Failures on either path are thrown as
 * std::runtime_error, so the results need no further check.
 */
#include "brdf/YmfTranslucentMaterial.h"

#include "brdf/LayeredRepresentation.h"
#include "vk/base/StringConversions.h"
#include "vk/color/Resampling.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/core/YmfBaseNode.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfVersion.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfMaterialItem.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace ymf {

namespace {

// Tests the children of the node, not the node itself, and goes down into each child before
// looking at its next sibling. The set is shared by the whole recursion, which is what bounds the
// walk when links form a cycle.
YmfVolumetricRepresentationNode* findVolumetricNode(YmfBaseNode* node, std::set<hid_t, HdfObjectLess>& searched)
{
    std::vector<std::string> names;
    node->listChildNames(names, {}, false);
    for (const std::string& name : names) {
        YmfBaseNode* child = node->getChild(name);
        if (child == nullptr)
            continue;
        if (auto* volumetric = dynamic_cast<YmfVolumetricRepresentationNode*>(child))
            return volumetric;
        // A group reached again (hard links, possibly into its own ancestors)
        // has been searched already without a hit.
        const hid_t group = child->getGroupId();
        // A child with a negative group id cannot be recorded, so it is searched each time it is
        // met.
        if (group >= 0 && !searched.insert(group).second)
            continue;
        if (YmfVolumetricRepresentationNode* found = findVolumetricNode(child, searched))
            return found;
    }
    return nullptr;
}

} // namespace

YmfVolumetricRepresentationNode* findVolumetricNode(YmfBaseNode* node)
{
    if (node == nullptr)
        return nullptr;
    std::set<hid_t, HdfObjectLess> searched;
    // The start group is entered up front, so a link from below back to it is not followed.
    if (node->getGroupId() >= 0)
        searched.insert(node->getGroupId());
    return findVolumetricNode(node, searched);
}

} // namespace ymf

namespace KELMIRO::translucency {

namespace {

using ymf::resource::Resource;
using ymf::resource::YmfRepresentationItem;
using ymf::resource::YmfResourceItem;

constexpr int sigmaASemantic = ymf::semanticIndex(ymf::ResourceSemantic::SigmaA);
constexpr int sigmaSSemantic = ymf::semanticIndex(ymf::ResourceSemantic::SigmaS);
constexpr int gSemantic = ymf::semanticIndex(ymf::ResourceSemantic::PhaseFunctionG);
constexpr int volumeIorSemantic = ymf::semanticIndex(ymf::ResourceSemantic::VolumeIor);
constexpr std::int32_t volumetricKind = 16;
constexpr int lobeType = 2;
constexpr int iorType = 8;
// Both feature numbers serve only to find the lowest file version that toLayeredRepresentation may
// give the volume item.
constexpr ymf::YmfFormatFeature layeredVolumetricFeature = 9;
constexpr ymf::YmfFormatFeature coatedVolumeIorFeature = 19;
// Coat and volume must refract alike; the coat's index is stored rounded.
constexpr float iorTolerance = 5e-5f;

// Null means either that the item has no such resource or that evaluating it gave nothing; callers
// treat both as absent.
std::shared_ptr<Resource> evaluated(const YmfRepresentationItem& item, int semantic)
{
    const YmfResourceItem* resource = item.findResource(semantic, false);
    return resource ? resource->evaluate(false) : nullptr;
}

std::shared_ptr<Resource> copyOf(const std::shared_ptr<Resource>& resource)
{
    return resource ? std::make_shared<Resource>(*resource) : nullptr;
}

// A transmissive layered representation counts only with a volume somewhere below it, since the
// load needs one as its base layer. Other classes are refused.
bool isCandidate(ymf::YmfRepresentationNode* representation)
{
    const ymf::RepresentationClass representationClass = representation->getRepresentationClass(true);
    if (representationClass == ymf::RepresentationClass::Volumetric)
        return true;
    return representationClass == ymf::RepresentationClass::TransmissiveLayered
        && ymf::findVolumetricNode(representation) != nullptr;
}

} // namespace

void YmfTranslucentMaterial::loadFromNode(const ymf::YmfMaterialNode* materialNode,
                                          const ymf::YmfRepresentationNode* representationNode)
{
    // A node passed by the caller is taken as it is, without the isCandidate test.
    const ymf::YmfRepresentationNode* chosen = representationNode;
    if (chosen == nullptr && materialNode != nullptr) {
        if (auto* representations = materialNode->getRepresentations()) {
            const std::uint64_t count = representations->count();
            for (std::uint64_t i = 0; i < count; ++i) {
                ymf::YmfRepresentationNode* representation = representations->at(i);
                // There is no break, so a later candidate replaces an earlier one: with candidates
                // at 0 and 2, the one at 2 is loaded.
                if (representation != nullptr && isCandidate(representation))
                    chosen = representation;
            }
        }
    }
    if (chosen == nullptr)
        throw std::runtime_error("Cannot find suitable representation");

    // The material item lives through the load: the spectra are read
    // through the representation's parent.
    ymf::resource::YmfMaterialItem material(chosen);
    // The item is null when the material item has no children or its first child is of another
    // type.
    auto* item = material.childCount() > 0 ? dynamic_cast<YmfRepresentationItem*>(material.child(0)) : nullptr;
    brdf::LayeredRepresentation layered;
    layered.loadFromRepresentationItem(item, nullptr);
    loadFromLayeredRepresentation(layered);
}

void YmfTranslucentMaterial::loadFromLayeredRepresentation(const brdf::LayeredRepresentation& layered)
{
    // Cleared first because only a GGX coat sets them below; otherwise a second load could keep
    // the roughness of the first.
    transmissionRoughness.reset();
    specularLobe.reset();

    std::optional<float> knownIor;
    if (const std::shared_ptr<brdf::CoatingLayer> coat = layered.coatingLayer()) {
        const float coatIor = coat->ior();
        if (coat->transmissionModel() == ymf::TransmissionModel::GGX) {
            transmissionRoughness = coat->transmissionRoughnessResource(true);
            specularLobe = coat->specularLobeResource(true);
        }
        coatingModels = coat->clearCoatSpec();
        if (coat->hasNormalMap())
            coatNormal = coat->normalResource(true);
        // The colour is replaced only when the coat has one; a null result leaves the field alone.
        if (ResourcePtr color = coat->transmissionColorResource(false))
            transmissionColor = std::move(color);
        knownIor = coatIor;
    }

    // The coat is optional but the base is not: g, the phase function and both sigmas are read
    // from it.
    const std::shared_ptr<YmfRepresentationItem> base = layered.baseLayer();
    if (!base)
        throw std::runtime_error("Could not find volumetric node inside of clear coat filter node!");

    std::vector<float> gValues;
    if (const std::shared_ptr<Resource> stored = evaluated(*base, gSemantic))
        gValues = readFirstTexelValues(*stored);
    // Empty covers three cases: no g resource, a resource without channels and a first texel that
    // could not be read.
    if (gValues.empty())
        throw std::runtime_error("Cannot read g parameter from volume node");
    g = gValues.front();

    // The name is wide in the item and Latin-1 in the field; toLayeredRepresentation widens it
    // again.
    phaseFunction = vk::wstring_to_latin1_strict(ymf::resource::getStringParameter(base.get(), "PhaseFunction", {}));

    // Both items must exist and be colours, or readUniformColor throws; an item that merely lacks
    // data gets its default.
    sigmaA = readUniformColor(base->findResource(sigmaASemantic, false));
    sigmaS = readUniformColor(base->findResource(sigmaSSemantic, false));

    if (const std::shared_ptr<Resource> volumeIor = evaluated(*base, volumeIorSemantic)) {
        const float value = volumeIor->getMeanValue();
        // The coat's index wins when both are present. A coat of 1.5 accepts a volume of 1.50003,
        // which is 3e-5 away, but 1.5001 throws. The negated comparison makes a NaN throw as well.
        if (!knownIor)
            knownIor = value;
        else if (!(std::fabs(*knownIor - value) < iorTolerance))
            throw std::runtime_error("Clear coat IOR and volume IOR must be identical!");
    }
    // With neither a coat nor a stored volume index, the material does not refract: the index is
    // 1.
    ior = knownIor ? *knownIor : 1.0;
}

void YmfTranslucentMaterial::setTransmissionRoughness(double roughness)
{
    // Makes a new resource instead of changing the old one, so other holders of the old pointer
    // keep their value.
    transmissionRoughness = makeUniformScalarResource(static_cast<float>(roughness), lobeType);
}

std::shared_ptr<brdf::LayeredRepresentation> YmfTranslucentMaterial::toLayeredRepresentation(bool copyResources) const
{
    // Made anew on each call, so it needs no copy under copyResources. At level 0 the coat and the
    // volume both get this one resource, which keeps their indices identical for a later load.
    const ResourcePtr iorResource = makeUniformScalarResource(static_cast<float>(ior), iorType);

    ResourcePtr roughness = transmissionRoughness;
    // Compared before the copying, which would turn one shared resource into two objects with
    // different pointers. Two null pointers also compare equal, and the lobe then stays null.
    const bool lobeIsRoughness = specularLobe == transmissionRoughness;
    ResourcePtr lobe = specularLobe;
    ResourcePtr color = transmissionColor;
    ResourcePtr normal = coatNormal;
    if (copyResources) {
        roughness = copyOf(roughness);
        lobe = copyOf(lobe);
        color = copyOf(color);
        normal = copyOf(normal);
    }
    // One resource serving both stays one resource in the coat.
    if (lobeIsRoughness)
        lobe = roughness;

    // A coat without a coloured transmission still needs a colour spec, so it borrows that of
    // sigmaA.
    const brdf::ColorSpecPtr coatColorSpec
        = color && color->getColorSpec() ? color->getColorSpec() : sigmaA.getColorSpec();

    auto coat = std::make_shared<brdf::CoatingLayer>();
    // The coat must be filled before storageForm is asked below, as the answer decides the version
    // and the resources of the volume.
    if (!coat->createFromResources(coatingModels, normal, iorResource, roughness, lobe, color, nullptr, coatColorSpec))
        throw std::runtime_error("Layer initialization failed!");

    // Level 0 keeps the coat as a layer over the volume, which then stores
    // its own IOR.
    const int level = coat->storageForm(ymf::RepresentationClass::Volumetric);
    ymf::YmfVersion version = ymf::minimumVersionFor(layeredVolumetricFeature);
    // The maximum can only raise the version, so the layered volume's own requirement still holds.
    if (level == 0)
        version = std::max(version, ymf::minimumVersionFor(coatedVolumeIorFeature));

    auto volume = std::make_shared<YmfRepresentationItem>(volumetricKind, version);
    volume->setStringParameter("PhaseFunction", vk::latin1_to_wstring(phaseFunction));
    volume->setRepresentationClass(ymf::RepresentationClass::Volumetric);
    volume->setResource(sigmaASemantic, makeResourceItem(sigmaA.toResource()));
    volume->setResource(sigmaSSemantic, makeResourceItem(sigmaS.toResource()));
    // The type comes from the semantic, not from a constant as for the roughness and the index; g
    // is narrowed to float.
    volume->setResource(gSemantic,
                        makeResourceItem(ymf::resource::makeUniformResourceOfType(
                            {static_cast<float>(g)}, ymf::resourceTypeForSemantic(gSemantic))));
    // At other levels the volume gets no index of its own, and a load then relies on the coat's.
    if (level == 0)
        volume->setResource(volumeIorSemantic, makeResourceItem(iorResource));

    auto layered = std::make_shared<brdf::LayeredRepresentation>();
    // Volume and coat are both moved away here, so anything needed from them has to be read before
    // this point.
    layered->setBaseLayer(std::move(volume));
    layered->addLayer(std::move(coat));
    return layered;
}

std::shared_ptr<YmfRepresentationItem> YmfTranslucentMaterial::toRepresentationItem() const
{
    // Without copies the layers are built from the material's own resource pointers, which avoids
    // duplicating textures just to write them.
    return toLayeredRepresentation(false)->toRepresentationItem();
}

bool YmfTranslucentMaterial::writeToMaterialNode(ymf::YmfMaterialNode* materialNode, std::int32_t& index,
                                                 std::int32_t flags) const
{
    const std::shared_ptr<YmfRepresentationItem> item = toRepresentationItem();
    // saveInto gets index by reference and so can report the final position. Its failure becomes
    // an exception, so this method returns nothing but true.
    if (!item->saveInto(materialNode, index, flags, false, nullptr))
        throw std::runtime_error("Writing to Ymf failed");
    return true;
}

ymf::resource::UniformColor readUniformColor(const YmfResourceItem* item)
{
    // The null test must come first, since the type is read through the pointer.
    if (item == nullptr || item->resourceType() != ymf::resource::ResourceType::Color)
        throw std::runtime_error("Resource item is not a color!");
    if (const std::shared_ptr<Resource> resource = item->evaluate(false))
        return ymf::resource::UniformColor(*resource);
    // Built on the first call that needs it and shared by later ones; C++ makes this
    // initialisation happen once even with several threads.
    static const auto defaultSpec
        = ymf::resource::makeSpectralColorSpec(vk::getRegularWavelengths(380.0f, 720.0f, 10.0f), "spectral");
    return ymf::resource::UniformColor(
        defaultSpec, ymf::defaultValueForSemantic(item->getSemantic(), ymf::resource::getLayerRole(item)));
}

std::vector<float> readFirstTexelValues(const Resource& resource)
{
    const std::uint64_t n = resource.getShape(0).channels;
    // The buffer holds one float per channel of level 0. It starts as zeros, so a failed read has
    // to clear it, or callers would take the zeros for stored values.
    std::vector<float> values(n);
    // A level without texels has no first texel to read.
    if (n > 0 && !resource.getValuesAt(values.data(), n, 0.0f, 0.0f, ymf::TextureOrigin::TOP_LEFT, 0, false, false))
        values.clear();
    return values;
}

std::shared_ptr<Resource> makeUniformScalarResource(float value, int resourceTypeIndex)
{
    return ymf::resource::makeUniformResource({value}, resourceTypeIndex);
}

std::unique_ptr<YmfResourceItem> makeResourceItem(const std::shared_ptr<Resource>& resource)
{
    // Each call creates a separate item and gives its sole ownership to the caller, which passes
    // it on to setResource.
    return std::make_unique<YmfResourceItem>(resource, false);
}

} // namespace KELMIRO::translucency
