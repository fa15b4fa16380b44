/*
 * Holds one clear coat as a summation item with a specular-model and a transmission-model child,
 * plus the five enumeration values that describe it. A coat is read from such a summation,
 * translated from a clear-coat filter, or built from resources or plain numbers; the building
 * paths end by writing the model parameters into the children. The resource getters look a
 * resource up in the item and pass it through the parameter cache, or build a default on request.
 * The enumeration values decide which resources the coat has, so they must be set before a getter
 * is used. Size and resolution are memoised under the mutex and have to be reset whenever the item
 * or the cached target values change.
 */
#include "brdf/CoatingLayer.h"

#include "brdf/ClearCoatModels.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/core/YmfVersion.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/UniformColor.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <boost/variant/get.hpp>

#include <string>

namespace KELMIRO::brdf {

using ymf::resource::ParameterValue;
using ymf::resource::Resource;
using ymf::resource::ResourceType;
using ymf::resource::YmfRepresentationItem;
using ymf::resource::YmfResourceItem;
using Semantic = ymf::ResourceSemantic;

namespace {

// Item kinds: 11 and 8 choose the load path, while 4 and 5 find the two children inside a
// summation.
constexpr std::int32_t specularModelKind = 4;
constexpr std::int32_t transmissionModelKind = 5;
constexpr std::int32_t clearCoatFilterKind = 8;
constexpr std::int32_t summationKind = 11;

constexpr int semantic(Semantic s) noexcept
{
    return ymf::semanticIndex(s);
}

// Both parameter writers stamp this version on their child, replacing the one it was constructed
// with.
const ymf::YmfVersion childVersion{1, 8, 0};

// Absent, empty and non-string parameters all read as the empty value.
template <class Enum>
Enum enumParameter(const YmfRepresentationItem* item, const std::string& name)
{
    // A null item reads as empty too, so a caller can pass the result of a failed lookup straight
    // in.
    if (!item)
        return {};
    const auto& parameters = item->getParameters();
    const auto found = parameters.find(name);
    if (found == parameters.end())
        return {};
    // The pointer form of boost::get yields null for another held type, where the reference form
    // would throw.
    const auto* text = boost::get<std::wstring>(&found->second);
    return text ? Enum(*text) : Enum();
}

// Parameters are written only when they change.
void setParameter(YmfRepresentationItem& item, const std::string& name, const ParameterValue& value)
{
    auto& parameters = item.getParameters();
    const auto found = parameters.find(name);
    // Variant equality takes the held type into account, so a stored value of a different type
    // counts as a change and is replaced.
    if (found == parameters.end())
        parameters.emplace(name, value);
    else if (!(found->second == value))
        found->second = value;
}

// Wraps the resource in a new item owned by the child. Attaching one resource to two children
// therefore gives two items that share the same data. The parameter hides the function of the same
// name, so callers convert the semantic to its index first.
void attach(YmfRepresentationItem& child, int semantic, const ResourcePtr& resource)
{
    child.setResource(semantic, std::make_unique<YmfResourceItem>(resource, false));
}

} // namespace

// Checks the combination from the transmission side first, then the specular side, then Fresnel.
// For example, GGX transmission with an empty variant, GGX specular with Ross2005 and an empty
// Fresnel variant passes; the same spec without a specular model fails. A default-constructed spec
// fails at the first test.
bool ClearCoatSpec::isValid() const
{
    if (transmissionModel.empty())
        return false;
    // Rough transmission needs a specular model next to it and takes no variant, while the two
    // Dirac models may stand alone and accept one specific variant each.
    if (transmissionModel == ymf::TransmissionModel::GGX) {
        if (!transmissionVariant.empty() || specularModel.empty())
            return false;
    } else if (transmissionModel == ymf::TransmissionModel::RefractiveDirac) {
        if (!transmissionVariant.empty() && !(transmissionVariant == ymf::TransmissionVariant::NoSolidAngleCompression))
            return false;
    } else if (transmissionModel == ymf::TransmissionModel::NonRefractiveDirac) {
        if (!transmissionVariant.empty() && !(transmissionVariant == ymf::TransmissionVariant::DSPBR2020x))
            return false;
    } else {
        return false;
    }
    // A specular model has to be GGX with Ross2005. Without a model the variant must be empty as
    // well, so a leftover variant makes the spec invalid.
    if (!specularModel.empty()) {
        if (!(specularModel == ymf::SpecularModel::GGX) ||
            !(specularModelVariant == ymf::SpecularModelVariant::Ross2005))
            return false;
    } else if (!specularModelVariant.empty()) {
        return false;
    }
    return fresnelVariant.empty() || fresnelVariant == ymf::FresnelVariant::SimpleFresnel;
}

ResourcePtr makeScalarResource(float value, const ResourceType& type)
{
    return ymf::resource::makeUniformResourceOfType({value}, type);
}

ResourcePtr defaultCoatingIor()
{
    return makeScalarResource(ymf::defaultValueForSemantic(semantic(Semantic::TransmissionIor), 1), ResourceType::IOR);
}

// This is the exact triple hasNormalMap treats as flat, so the two have to change together.
ResourcePtr defaultCoatingNormal()
{
    return ymf::resource::makeUniformResourceOfType({0.0f, 0.0f, 1.0f}, ResourceType::Normal);
}

ResourcePtr defaultCoatingLobe()
{
    return makeScalarResource(ymf::defaultValueForSemantic(semantic(Semantic::Lobes), 1), ResourceType::Lobe);
}

ResourcePtr defaultInternalReflection()
{
    return makeScalarResource(ymf::defaultValueForSemantic(semantic(Semantic::InternalReflectionAmount), 1),
                              ResourceType());
}

ResourcePtr defaultTransmissionColor(const ColorSpecPtr& spec)
{
    const float value = ymf::defaultValueForSemantic(semantic(Semantic::TransmissionColor), 1);
    return ymf::resource::UniformColor(spec, value).toResource();
}

// The sRGB spec is a starting value until a load or create stores the caller's.
CoatingLayer::CoatingLayer() : layerColorSpec(ymf::resource::colorSpecSRGB_E())
{
}

// Drops the item, the cache contents and the spec. layerColorSpec is not touched. The memos are
// reset after the item and the cached values, because a size memoised before that point would
// still describe the old coat.
void CoatingLayer::clear()
{
    item.reset();
    cache.clearEntries();
    cache.setDerivedValues({});
    {
        std::lock_guard lock(mutex);
        memoPhysicalSize.reset();
        memoResolution.reset();
    }
    spec = {};
}

bool CoatingLayer::loadFromRepresentationItem(const RepresentationItemPtr& source, const ColorSpecPtr& colorSpec)
{
    // Clearing first matters beyond tidiness: the filter path does not set the specular model and
    // relies on it being empty here.
    clear();
    if (!source)
        return false;
    bool loaded = false;
    if (source->getKind() == summationKind)
        loaded = loadSummation(source, colorSpec);
    else if (source->getKind() == clearCoatFilterKind)
        loaded = loadClearCoatFilter(*source, colorSpec);
    // The loaders fill spec, and in the filter case item, before they can reject the input, so a
    // failure has to wipe that partial state.
    if (!loaded)
        clear();
    return loaded;
}

// Wraps the node in a new item and follows the same path. A summation item is then kept as the
// layer's own, whereas a filter is read and translated into a new summation.
bool CoatingLayer::loadFromRepresentationNode(const ymf::YmfRepresentationNode* node, const ColorSpecPtr& colorSpec)
{
    return loadFromRepresentationItem(std::make_shared<YmfRepresentationItem>(node), colorSpec);
}

bool CoatingLayer::loadSummation(const RepresentationItemPtr& summation, const ColorSpecPtr& colorSpec)
{
    const YmfRepresentationItem* specular = summation->findChildByType(specularModelKind);
    const YmfRepresentationItem* transmission = summation->findChildByType(transmissionModelKind);
    // The summation must hold exactly these two children. One with a specular, a transmission and
    // a third child is refused, since the coat could not represent the extra part.
    if (summation->numChildren() != 2 || !specular || !transmission)
        return false;
    layerColorSpec = colorSpec;
    spec.transmissionModel = enumParameter<ymf::TransmissionModel>(transmission, "TransmissionModel");
    spec.transmissionVariant = enumParameter<ymf::TransmissionVariant>(transmission, "TransmissionVariant");
    spec.specularModel = enumParameter<ymf::SpecularModel>(specular, "Model");
    spec.specularModelVariant = enumParameter<ymf::SpecularModelVariant>(specular, "Variant");
    spec.fresnelVariant = enumParameter<ymf::FresnelVariant>(specular, "FresnelVariant");
    // The specular child supplies the Fresnel variant that is kept. The one on the transmission
    // child is checked but not stored: it may be empty or SimpleFresnel, and anything else rejects
    // the item.
    const auto transmissionFresnel = enumParameter<ymf::FresnelVariant>(transmission, "FresnelVariant");
    if (!transmissionFresnel.empty() && !(transmissionFresnel == ymf::FresnelVariant::SimpleFresnel))
        return false;
    if (!spec.isValid())
        return false;
    // The item is shared with the caller, not copied, and is taken over only once the spec has
    // passed.
    item = summation;
    return true;
}

// Translates a filter into the two-child form, so that the rest of the class deals with one
// layout. The source filter is left unchanged.
bool CoatingLayer::loadClearCoatFilter(const YmfRepresentationItem& filter, const ColorSpecPtr& colorSpec)
{
    layerColorSpec = colorSpec;
    auto summation = std::make_shared<YmfRepresentationItem>(summationKind, ymf::YmfVersion{1, 1, 0});
    summation->setRepresentationClass(ymf::RepresentationClass::SVBSDF);
    YmfRepresentationItem* transmission =
        summation->addChild(std::make_unique<YmfRepresentationItem>(transmissionModelKind, ymf::YmfVersion{}));
    YmfRepresentationItem* specular =
        summation->addChild(std::make_unique<YmfRepresentationItem>(specularModelKind, ymf::YmfVersion{}));
    item = summation;

    spec.transmissionModel = enumParameter<ymf::TransmissionModel>(&filter, "TransmissionModel");
    spec.transmissionVariant = enumParameter<ymf::TransmissionVariant>(&filter, "TransmissionVariant");
    spec.fresnelVariant = ymf::FresnelVariant::SimpleFresnel;
    // The specular model is still empty here, so a filter naming GGX transmission is rejected by
    // isValid and only the two Dirac models get through.
    if (!spec.isValid())
        return false;

    // A filter carries one normal for the whole coat, so the same data goes to both children.
    // Without one, neither child gets a normal and the getter supplies the default on request.
    if (const YmfResourceItem* normal = filter.findResource(semantic(Semantic::ClearCoatNormal), false)) {
        if (const ResourcePtr data = normal->evaluate(false)) {
            attach(*transmission, semantic(Semantic::TransmissionNormal), data);
            attach(*specular, semantic(Semantic::SpecularNormal), data);
        }
    }
    // The index is stored on the transmission child alone, which is where iorResourceItem looks
    // first.
    if (const YmfResourceItem* ior = filter.findResource(semantic(Semantic::ClearCoatIor), false))
        transmission->setResource(semantic(Semantic::TransmissionIor), ior->clone(false));
    // The filter path supplies no lobe of its own, so a zero lobe is attached. It has to be in
    // place before the specular parameters are written, because they are derived from it.
    attach(*specular, semantic(Semantic::Lobes), makeScalarResource(0.0f, ResourceType::Lobe));

    writeTransmissionModelParameters(*transmission);
    writeSpecularModelParameters(*specular);
    summation->updateFileVersion();
    return true;
}

// Builds both children, attaches the resources the spec calls for and fills gaps with defaults.
// The specular child is created even when the spec has no specular model. Resources the spec has
// no use for are ignored, such as a roughness given with a Dirac transmission.
bool CoatingLayer::createFromResources(const ClearCoatSpec& coatSpec, ResourcePtr normal, ResourcePtr iorData,
                                       ResourcePtr transmissionRoughness, ResourcePtr specularLobe,
                                       ResourcePtr transmissionColor, ResourcePtr internalReflection,
                                       const ColorSpecPtr& colorSpec)
{
    clear();
    // The colour spec and the coat spec must be stored before the getters below run: the getters
    // return empty for a resource the spec excludes, and the default transmission colour is built
    // in layerColorSpec.
    layerColorSpec = colorSpec;
    spec = coatSpec;
    auto summation = std::make_shared<YmfRepresentationItem>(summationKind, ymf::YmfVersion{});
    summation->setRepresentationClass(ymf::RepresentationClass::SVBSDF);
    YmfRepresentationItem* specular =
        summation->addChild(std::make_unique<YmfRepresentationItem>(specularModelKind, ymf::YmfVersion{}));
    YmfRepresentationItem* transmission =
        summation->addChild(std::make_unique<YmfRepresentationItem>(transmissionModelKind, ymf::YmfVersion{}));
    item = summation;

    // The new children hold no resources yet, so the getter finds nothing and returns the default.
    if (!normal)
        normal = normalResource(true);
    attach(*transmission, semantic(Semantic::TransmissionNormal), normal);
    attach(*specular, semantic(Semantic::SpecularNormal), normal);
    if (!iorData)
        iorData = iorResource(true);
    attach(*transmission, semantic(Semantic::TransmissionIor), iorData);
    attach(*specular, semantic(Semantic::SpecularIor), iorData);

    const bool ggxTransmission = spec.transmissionModel == ymf::TransmissionModel::GGX;
    const bool ggxSpecular = spec.specularModel == ymf::SpecularModel::GGX;
    // With both lobes missing, reflection and transmission share one default resource. If just one
    // is missing, it gets the default of its own semantic below and the given one is not copied
    // across.
    if (ggxTransmission && ggxSpecular && !transmissionRoughness && !specularLobe) {
        specularLobe = specularLobeResource(true);
        transmissionRoughness = specularLobe;
    }
    if (ggxTransmission) {
        if (!transmissionRoughness)
            transmissionRoughness = transmissionRoughnessResource(true);
        attach(*transmission, semantic(Semantic::TransmissionLobes), transmissionRoughness);
    }
    if (ggxSpecular) {
        if (!specularLobe)
            specularLobe = specularLobeResource(true);
        attach(*specular, semantic(Semantic::Lobes), specularLobe);
    }
    // Colour depends on the specular model and the transmission variant. Internal reflection
    // additionally needs a non-GGX transmission, the same condition as in hasInternalReflection.
    if (hasTransmissionColor()) {
        if (!transmissionColor)
            transmissionColor = transmissionColorResource(true);
        attach(*transmission, semantic(Semantic::TransmissionColor), transmissionColor);
        if (!ggxTransmission) {
            if (!internalReflection)
                internalReflection = internalReflectionResource(true);
            attach(*transmission, semantic(Semantic::InternalReflectionAmount), internalReflection);
        }
    }

    // The writers come after the attachments, since the specular one inspects the attached lobe,
    // and before updateFileVersion, since they change the child versions.
    writeTransmissionModelParameters(*transmission);
    writeSpecularModelParameters(*specular);
    summation->updateFileVersion();
    return true;
}

// Turns the numbers into uniform resources and hands them to createFromResources. The normal must
// point to at least three floats. Values the spec does not use are dropped here, and a missing
// transmission colour is left empty so that the default is filled in later.
bool CoatingLayer::createFromValues(const ClearCoatSpec& coatSpec, const float* normal, float iorValue,
                                    float transmissionRoughness, float specularLobe,
                                    const std::optional<ymf::resource::UniformColor>& transmissionColor,
                                    float internalReflection, const ColorSpecPtr& colorSpec)
{
    const ResourcePtr normalData =
        ymf::resource::makeUniformResourceOfType({normal[0], normal[1], normal[2]}, ResourceType::Normal);
    const ResourcePtr iorData = makeScalarResource(iorValue, ResourceType::IOR);
    const bool ggxTransmission = coatSpec.transmissionModel == ymf::TransmissionModel::GGX;
    ResourcePtr roughnessData;
    if (ggxTransmission)
        roughnessData = makeScalarResource(transmissionRoughness, ResourceType::Lobe);
    ResourcePtr lobeData;
    if (coatSpec.specularModel == ymf::SpecularModel::GGX) {
        // Equal values share one resource: 0.3 for both gives a single lobe attached to two
        // children, while 0.3 and 0.2 give two.
        lobeData = ggxTransmission && specularLobe == transmissionRoughness
                       ? roughnessData
                       : makeScalarResource(specularLobe, ResourceType::Lobe);
    }
    // Repeats the test of hasTransmissionColor on the argument, because the member spec still
    // describes the previous coat at this point.
    const bool coloured = !coatSpec.specularModel.empty() &&
                          !(coatSpec.transmissionVariant == ymf::TransmissionVariant::DSPBR2020x);
    ResourcePtr colorData;
    if (coloured && transmissionColor)
        colorData = transmissionColor->toResource();
    ResourcePtr reflectionData;
    if (coloured && !ggxTransmission)
        reflectionData = makeScalarResource(internalReflection, ResourceType());
    return createFromResources(coatSpec, normalData, iorData, roughnessData, lobeData, colorData, reflectionData,
                               colorSpec);
}

// Prefers the size requested through updateCachedValues, then the item's own, then zero for an
// unloaded layer. The answer is kept until clear or updateCachedValues resets it.
std::pair<double, double> CoatingLayer::physicalSize() const
{
    std::lock_guard lock(mutex);
    if (!memoPhysicalSize) {
        if (const auto target = cache.derivedValues().physicalSize())
            memoPhysicalSize = *target;
        else if (item)
            memoPhysicalSize = item->getMaxSize();
        else
            memoPhysicalSize = std::pair<double, double>{0.0, 0.0};
    }
    return *memoPhysicalSize;
}

// Follows the same order as physicalSize: requested resolution, the item's own, then zero by zero.
std::pair<std::int32_t, std::int32_t> CoatingLayer::resolution() const
{
    std::lock_guard lock(mutex);
    if (!memoResolution) {
        if (const auto target = cache.derivedValues().resolution()) {
            memoResolution = *target;
        } else if (item) {
            const auto own = item->getResolution();
            memoResolution = std::pair<std::int32_t, std::int32_t>{std::int32_t(own.first), std::int32_t(own.second)};
        } else {
            memoResolution = std::pair<std::int32_t, std::int32_t>{0, 0};
        }
    }
    return *memoResolution;
}

void CoatingLayer::setColorSpec(const ColorSpecPtr& colorSpec)
{
    // Works on a copy of the current values, so origin, resolution and size requests survive. The
    // memos can stay, as they do not depend on the colour spec.
    auto values = cache.derivedValues();
    values.setColorSpec(colorSpec);
    cache.setDerivedValues(values);
}

// Replaces all the target values at once: a value whose flag is missing ends up unset, even if an
// earlier call had set it. With flags 6, for instance, resolution and physical size are set and
// the origin is not. A null colour spec likewise leaves that target unset.
void CoatingLayer::updateCachedValues(std::uint32_t flags, ymf::TextureOrigin textureOrigin,
                                      std::pair<std::int32_t, std::int32_t> targetResolution,
                                      std::pair<double, double>& targetPhysicalSize, const ColorSpecPtr& colorSpec)
{
    if ((flags & useOrigin) && textureOrigin.empty())
        textureOrigin = ymf::TextureOrigin::BOTTOM_LEFT;
    // A zero in either dimension replaces the pair, so {1024, 0} becomes the item's full
    // resolution. The product is taken in 64 bits because 65536 by 65536 does not fit in 32.
    // Without an item the zero is passed on.
    if ((flags & useResolution) && std::int64_t(targetResolution.first) * targetResolution.second == 0 && item) {
        const auto own = item->getResolution();
        targetResolution = {std::int32_t(own.first), std::int32_t(own.second)};
    }
    // This assigns to the caller's variable, so the caller learns which size was used.
    if ((flags & usePhysicalSize) && targetPhysicalSize.first * targetPhysicalSize.second == 0.0 && item)
        targetPhysicalSize = item->getMaxSize();

    CoatingParameterCache::DerivedValues values;
    if (flags & useOrigin)
        values.setTextureOrigin(textureOrigin);
    if (flags & useResolution)
        values.setResolution(targetResolution);
    if (flags & usePhysicalSize)
        values.setPhysicalSize(targetPhysicalSize);
    if (colorSpec)
        values.setColorSpec(colorSpec);
    cache.setDerivedValues(values);
    {
        // Resetting after the cache has the new values makes the next size or resolution query
        // pick them up; a memo from before would hide them.
        std::lock_guard lock(mutex);
        memoPhysicalSize.reset();
        memoResolution.reset();
    }
    if (flags & spreadUniform)
        cache.setFallbackPhysicalSize(std::nullopt);
    else
        cache.keepUniformResources();
}

// The returned pointer belongs to the item and must not be kept beyond its lifetime. It is null
// without an item or a matching child.
YmfRepresentationItem* CoatingLayer::child(std::int32_t kind) const
{
    return item ? item->findChildByType(kind) : nullptr;
}

YmfResourceItem* CoatingLayer::resourceItem(std::int32_t kind, std::int32_t semanticIndex) const
{
    const YmfRepresentationItem* found = child(kind);
    return found ? found->findResource(semanticIndex, false) : nullptr;
}

// Null gives an empty pointer, so the getters can chain lookup and conversion without checks in
// between.
ResourcePtr CoatingLayer::converted(YmfResourceItem* resource)
{
    return resource ? cache.resourceFor(resource) : ResourcePtr();
}

// A coat translated from a filter has no specular model and so reports no transmission colour.
bool CoatingLayer::hasTransmissionColor() const
{
    return !spec.specularModel.empty() && !(spec.transmissionVariant == ymf::TransmissionVariant::DSPBR2020x);
}

// For example, RefractiveDirac with GGX specular and an empty variant has internal reflection;
// switching the transmission to GGX or the variant to DSPBR2020x removes it.
bool CoatingLayer::hasInternalReflection() const
{
    return hasTransmissionColor() && !(spec.transmissionModel == ymf::TransmissionModel::GGX);
}

// The transmission child wins if both hold an index. The specular one serves as fallback for
// summations that store it there.
YmfResourceItem* CoatingLayer::iorResourceItem() const
{
    if (YmfResourceItem* found = resourceItem(transmissionModelKind, semantic(Semantic::TransmissionIor)))
        return found;
    return resourceItem(specularModelKind, semantic(Semantic::SpecularIor));
}

YmfResourceItem* CoatingLayer::normalResourceItem() const
{
    if (YmfResourceItem* found = resourceItem(transmissionModelKind, semantic(Semantic::TransmissionNormal)))
        return found;
    return resourceItem(specularModelKind, semantic(Semantic::SpecularNormal));
}

ResourcePtr CoatingLayer::iorResource(bool create)
{
    ResourcePtr result = converted(iorResourceItem());
    // A default is built anew on each call and does not pass through the cache, so it carries none
    // of the requested target values.
    return result || !create ? result : defaultCoatingIor();
}

ResourcePtr CoatingLayer::normalResource(bool create)
{
    ResourcePtr result = converted(normalResourceItem());
    return result || !create ? result : defaultCoatingNormal();
}

ResourcePtr CoatingLayer::specularLobeResource(bool create)
{
    // The spec decides before the item is consulted. The zero lobe attached for a filter is
    // therefore not returned, because that coat has no specular model.
    if (!(spec.specularModel == ymf::SpecularModel::GGX))
        return {};
    ResourcePtr result = converted(resourceItem(specularModelKind, semantic(Semantic::Lobes)));
    return result || !create ? result : defaultCoatingLobe();
}

ResourcePtr CoatingLayer::transmissionRoughnessResource(bool create)
{
    if (!(spec.transmissionModel == ymf::TransmissionModel::GGX))
        return {};
    ResourcePtr result = converted(resourceItem(transmissionModelKind, semantic(Semantic::TransmissionLobes)));
    if (result || !create)
        return result;
    return makeScalarResource(ymf::defaultValueForSemantic(semantic(Semantic::TransmissionLobes), 1),
                              ResourceType::Lobe);
}

ResourcePtr CoatingLayer::transmissionColorResource(bool create)
{
    if (!hasTransmissionColor())
        return {};
    ResourcePtr result = converted(resourceItem(transmissionModelKind, semantic(Semantic::TransmissionColor)));
    if (result || !create)
        return result;
    // The default bypasses the cache, so the requested colour spec has to be applied here. The
    // target may be unset or hold a null pointer, and both cases fall back to the layer's own
    // spec.
    const auto target = cache.derivedValues().colorSpec();
    return defaultTransmissionColor(target && *target ? *target : layerColorSpec);
}

ResourcePtr CoatingLayer::internalReflectionResource(bool create)
{
    if (!hasInternalReflection())
        return {};
    ResourcePtr result =
        converted(resourceItem(transmissionModelKind, semantic(Semantic::InternalReflectionAmount)));
    return result || !create ? result : defaultInternalReflection();
}

// Collapses a textured index to its mean. Asking for the default guarantees a resource to read
// from, even on an unloaded layer.
float CoatingLayer::ior()
{
    return iorResource(true)->getMeanValue();
}

// Writes three floats, so out needs room for them. A coat without a normal yields the default (0,
// 0, 1).
void CoatingLayer::evaluateNormal(float* out, float u, float v)
{
    normalResource(true)->getValuesAt(out, 3, u, v, ymf::TextureOrigin(), 0, false, false);
}

// Tells a real normal map from a flat one by looking at the pixels of the first image in the first
// layer. No normal at all counts as no map.
bool CoatingLayer::hasNormalMap()
{
    const ResourcePtr normal = converted(normalResourceItem());
    if (!normal)
        return false;
    const auto& layers = normal->getLayers();
    // A normal whose pixels cannot be examined is reported as a map, so callers do not skip one
    // that might matter. The channel and size test below follows the same rule.
    if (layers.empty() || !layers.front() || layers.front()->empty())
        return true;
    const auto& image = layers.front()->front();
    const auto shape = image.dimensions();
    const std::uint64_t count = shape.width() * shape.height() * shape.depth;
    if (shape.channels != 3 || count == 0)
        return true;
    const float* values = image.data();
    // Channels are interleaved, so pixel 2 starts at index 6. The comparison is exact: a single
    // pixel of (0, 0, 0.999) makes this a map, and the scan stops there.
    for (std::uint64_t i = 0; i < count; ++i)
        if (values[3 * i] != 0.0f || values[3 * i + 1] != 0.0f || values[3 * i + 2] != 1.0f)
            return true;
    return false;
}

bool CoatingLayer::isNonRefractive() const
{
    return spec.transmissionModel == ymf::TransmissionModel::NonRefractiveDirac;
}

// An unloaded layer gives an empty pointer without consulting the factory.
std::shared_ptr<const ClearCoatTransmissionModel> CoatingLayer::createTransmissionModel() const
{
    if (!item)
        return {};
    return createClearCoatTransmissionModel(spec.transmissionModel, spec.transmissionVariant);
}

// Any lobe must already be attached to the child, because two of the parameters are read from it.
void CoatingLayer::writeSpecularModelParameters(YmfRepresentationItem& specularChild) const
{
    setParameter(specularChild, "Model", spec.specularModel.wstring());
    setParameter(specularChild, "Variant", spec.specularModelVariant.wstring());
    setParameter(specularChild, "Fresnel", true);
    setParameter(specularChild, "FresnelVariant", spec.fresnelVariant.wstring());
    setParameter(specularChild, "Normalized", true);
    ResourcePtr lobe;
    if (const YmfResourceItem* lobeItem = specularChild.findResource(semantic(Semantic::Lobes), false))
        lobe = lobeItem->evaluate(false);
    // A two-channel lobe with three layers gives Anisotropic true and NumLobes 3. With no lobe the
    // child is described as isotropic with one lobe.
    setParameter(specularChild, "Anisotropic", lobe ? lobe->getChannelCount() > 1 : false);
    setParameter(specularChild, "NumLobes", lobe ? std::int32_t(lobe->getLayers().size()) : std::int32_t(1));
    specularChild.setVersion(childVersion);
}

void CoatingLayer::writeTransmissionModelParameters(YmfRepresentationItem& transmissionChild) const
{
    setParameter(transmissionChild, "TransmissionModel", spec.transmissionModel.wstring());
    setParameter(transmissionChild, "TransmissionVariant", spec.transmissionVariant.wstring());
    setParameter(transmissionChild, "FresnelVariant", spec.fresnelVariant.wstring());
    // GeometryTerm belongs to GGX alone and is erased otherwise, so rewriting a child that was GGX
    // before leaves no stale term. The explicit wstring matters because a bare wide literal is a
    // pointer, which could convert to the variant's bool instead.
    if (spec.transmissionModel == ymf::TransmissionModel::GGX)
        setParameter(transmissionChild, "GeometryTerm", std::wstring(L"Ross2005"));
    else
        transmissionChild.getParameters().erase("GeometryTerm");
    transmissionChild.setVersion(childVersion);
}

} // namespace KELMIRO::brdf
