/*
 * Builds up and changes the state of a layered, textured reflectance description: resources in
 * semantic slots, the analytic and clear-coat models, colour factors and the working colour spec.
 * Pixel data enter through setUniformParameter or setParameterTexture, which choose between a
 * uniform and a spatial resource and pass on to setParameterResource; that call shares one level
 * list between the texture map and the slot's resource, and the caller then fills the list. Models
 * are created from their descriptions and stored together with them, so that the two agree.
 * setColorSpec looks at the colour resources already present, so adoption finds something only
 * after these have been set.
 */
#include "brdf/Svbrdf.h"

#include "brdf/ClearCoatModels.h"
#include "brdf/SVBRDFShadowModel.h"
#include "brdf/detail/EvaluationShapeCache.h"
#include "utils/logging/Logger.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/NonSpectralColorSpec.h"
#include "ymf/colorspec/SpectralProjectionSpec.h"
#include "ymf/colorspec/SpectralReconstructionSpec.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <stdexcept>

namespace KELMIRO::brdf {

using ymf::resource::NonSpectralColorSpec;
using ymf::resource::Resource;
using ymf::resource::ResourceType;

namespace {

// Turns a semantic into an index for the slot vectors. 0 to 37 pass; -1 and 38 throw, and the
// message shows the number as it was given.
std::size_t checkedSlot(int semantic)
{
    if (semantic < 0 || static_cast<std::size_t>(semantic) >= svbrdf::slotCount)
        throw std::out_of_range("SVBRDF parameter slot " + std::to_string(semantic) + " out of range");
    return static_cast<std::size_t>(semantic);
}

// Semantic suffixes are ASCII.
std::string narrowSuffix(int semantic)
{
    const std::wstring wide = ymf::semanticFileSuffix(semantic);
    // Each wide character is cut to one char, which keeps the map key readable only for ASCII.
    return std::string(wide.begin(), wide.end());
}

// Channels count as values: a 1 × 1 image with three channels gives 3, an empty one 0.
std::size_t valueCount(const svbrdf::Level& level)
{
    return level.isEmpty() ? 0 : level.width() * level.height() * level.channels();
}

// Exact comparison: only a truly constant image may lose its resolution.
bool isConstant(const svbrdf::Level& image)
{
    const std::uint64_t channels = image.channels();
    const std::uint64_t count = image.elementCount();
    const float* data = image.data();
    // Starts at the second pixel and compares each value with the same channel of the first: with
    // 3 channels, data[7] is held against data[1]. An image of one pixel, or of none, therefore
    // counts as constant.
    for (std::uint64_t i = channels; i < count; ++i) {
        // Written as a negated equality, so a NaN makes an image of several pixels non-constant.
        if (!(data[i] == data[i % channels]))
            return false;
    }
    return true;
}

// The resource is created on first use and then refilled, so holders of the pointer see a later
// factor too.
void setFactor(svbrdf::ResourcePtr& factor, float r, float g, float b, const svbrdf::ColorSpecPtr& spec)
{
    if (!factor)
        factor = std::make_shared<Resource>(0, ResourceType::Color, Resource::PhysicalSize{0.0, 0.0},
                                            ymf::TextureOrigin(), false);
    factor->assignImage({r, g, b});
    factor->setColorSpec(spec);
}

// Null for a missing spec as well as for one of another kind, so callers need a single test.
const NonSpectralColorSpec* asNonSpectral(const svbrdf::ColorSpecPtr& spec)
{
    return dynamic_cast<const NonSpectralColorSpec*>(spec.get());
}

// Same colour space: the projections mean the same.
bool sameColorSpace(const NonSpectralColorSpec& a, const NonSpectralColorSpec& b)
{
    // Identical pointers settle the question first; otherwise both projections are dereferenced,
    // so neither may be null.
    return a.getProjection() == b.getProjection() || a.getProjection()->isEquivalent(*b.getProjection());
}

// Same definition: the projections are stored alike.
bool sameDefinition(const NonSpectralColorSpec& a, const NonSpectralColorSpec& b)
{
    return a.getProjection() == b.getProjection() || a.getProjection()->isEqual(*b.getProjection());
}

} // namespace

// Both coat models are built from clearCoatSpec. This works because members are initialised in
// declaration order and clearCoatSpec is declared before the models, with its own default
// initialiser.
svbrdf::svbrdf()
    : clearCoatReflectionModel(createClearCoatReflectionModel(
        clearCoatSpec.specularModel, clearCoatSpec.specularModelVariant, clearCoatSpec.fresnelVariant))
    , clearCoatTransmissionModel(
          createClearCoatTransmissionModel(clearCoatSpec.transmissionModel, clearCoatSpec.transmissionVariant))
    , colorSpec(ymf::resource::colorSpecSRGB_E())
    , evaluationShapes(std::make_unique<detail::EvaluationShapeCache>())
{
}

// Defined here because the unique_ptr to EvaluationShapeCache needs the complete type, which the
// header only declares.
svbrdf::~svbrdf() = default;

ClearCoatSpec svbrdf::defaultClearCoatSpec()
{
    ClearCoatSpec spec;
    spec.transmissionModel = ymf::TransmissionModel::RefractiveDirac;
    spec.transmissionVariant = ymf::TransmissionVariant::NoSolidAngleCompression;
    spec.fresnelVariant = ymf::FresnelVariant::SimpleFresnel;
    return spec;
}

// Returns the contents to an empty state for a new load. physicalSize and the switches
// downgradeNormalizedFresnel and normalizeFresnelOnLoad keep their values.
void svbrdf::clear()
{
    modelInfo = BrdfModelInfo();
    shadowModelType = 0;
    hasClearCoat = false;
    // Must come before the two coat models below, which are built from this specification.
    clearCoatSpec = defaultClearCoatSpec();
    brdfModel.reset();
    shadowModel.reset();
    clearCoatTransmissionModel
        = createClearCoatTransmissionModel(clearCoatSpec.transmissionModel, clearCoatSpec.transmissionVariant);
    clearCoatReflectionModel = createClearCoatReflectionModel(
        clearCoatSpec.specularModel, clearCoatSpec.specularModelVariant, clearCoatSpec.fresnelVariant);
    representationItem.reset();
    // A plain reset plus this clear, instead of dropRepresentationItem, keeps the old item's
    // processing info from passing to the next one.
    keptProcessingInfo.clear();
    textures.clear();
    // The vectors keep their full length with null entries, since several methods index them
    // without a range check.
    parameterResources.assign(slotCount, nullptr);
    coatingResources.assign(slotCount, nullptr);
    diffuseFactor.reset();
    specularFactor.reset();
    normalExaggeration = 0.0f;
    hasShadowModel = false;
    // Lets the next contents report a broken resource once again.
    invalidResourceWarningIssued = false;
    colorSpec = ymf::resource::colorSpecSRGB_E();
}

svbrdf::LevelList& svbrdf::setParameterResource(int semantic, const ResourceType& type,
                                                const ColorSpecPtr& resourceColorSpec, std::size_t levelCount,
                                                const double* resourcePhysicalSize, const ymf::TextureOrigin& origin,
                                                const std::string& name, bool replace)
{
    // Checked before anything changes, so a bad semantic leaves the object untouched.
    const std::size_t slot = checkedSlot(semantic);
    // The cached item describes the old parameters and would be stale after this call.
    dropRepresentationItem();

    const std::string key = name.empty() ? narrowSuffix(semantic) : name;
    LevelListPtr& levels = textures[key];
    if (levels && levels->size() != levelCount) {
        BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning)
            << L"Number of levels (" << levelCount << L" ) does not match previous definition (" << levels->size()
            << L").";
    }
    if (!levels)
        levels = std::make_shared<LevelList>();
    // Resizes the shared list in place, so resources that already hold it see the new count as
    // well. A different count is only logged above, and levels beyond the new count are lost.
    levels->resize(levelCount);

    ResourcePtr& resource = parameterResources[slot];
    if (!resource || replace) {
        const Resource::PhysicalSize size = resourcePhysicalSize
            ? Resource::PhysicalSize{resourcePhysicalSize[0], resourcePhysicalSize[1]}
            : physicalSize;
        // One side of zero is enough to mean no area.
        const bool noArea = size.first * size.second == 0.0;
        // A newly created level is still empty and counts 0 values, so for new data the physical
        // size alone decides. With size 0 × 0 a new list gives a non-spatial resource, whereas an
        // existing 4 × 4 single-channel level has 16 values and stays spatial.
        const bool singleValue = levels->empty() || valueCount(levels->front()) <= 1;
        const bool spatial = !(noArea && singleValue);
        resource
            = std::make_shared<Resource>(spatial ? 1 : 0, type, size, noArea ? ymf::TextureOrigin() : origin, false);
        resource->setDimensionNames(ymf::defaultLayoutForSemantic(semantic));
        if (resourceColorSpec)
            resource->setColorSpec(resourceColorSpec);
    }
    // The layer refers to the list and is appended before the pixels exist; the caller fills them
    // through the returned reference.
    resource->appendLayer(levels, {}, {});
    return *levels;
}

void svbrdf::setParameterTexture(int semantic, const Level& image, const ymf::TextureOrigin& origin, bool collapse)
{
    const std::size_t slot = checkedSlot(semantic);
    const int diffuseNormal = ymf::semanticIndex(ymf::ResourceSemantic::Normal);
    const int specularNormal = ymf::semanticIndex(ymf::ResourceSemantic::SpecularNormal);
    // Both slots then hold the same resource object, so a change to its pixels shows in both
    // normals.
    if (semantic == specularNormal && parameterResources[diffuseNormal]) {
        parameterResources[slot] = parameterResources[diffuseNormal];
        return;
    }
    if (semantic == diffuseNormal && parameterResources[specularNormal]) {
        parameterResources[slot] = parameterResources[specularNormal];
        return;
    }

    const ResourceType type = ymf::resourceTypeForSemantic(semantic);
    const ColorSpecPtr spec = type == ResourceType::Color ? ymf::resource::colorSpecSRGB_E() : ColorSpecPtr();

    // The element count is tested because isConstant also accepts an empty image, which has no
    // first pixel to copy.
    if (collapse && image.elementCount() > 0 && isConstant(image) && ymf::isPlainMapSemantic(semantic)) {
        Level pixel(1, 1, 1, image.channels());
        std::copy_n(image.data(), image.channels(), pixel.data());
        // An explicit zero size is passed, since null would select physicalSize and make the
        // resource spatial.
        const double noSize[2] = {0.0, 0.0};
        LevelList& levels = setParameterResource(semantic, type, spec, 1, noSize, origin, std::string(), false);
        levels[0] = std::move(pixel);
        return;
    }

    double size[2] = {physicalSize.first, physicalSize.second};
    // A placeholder extent is needed when no size is known: without an area, the still empty level
    // would make setParameterResource create a non-spatial resource.
    if (size[0] * size[1] == 0.0) {
        size[0] = 10.0;
        size[1] = 10.0;
    }
    LevelList& levels = setParameterResource(semantic, type, spec, 1, size, origin, std::string(), false);
    levels[0] = image;
}

// Goes through setParameterTexture as a single pixel with one channel, so the sharing of normals
// applies here too. A semantic that is not a plain map is stored as a one-pixel spatial texture
// instead.
void svbrdf::setUniformParameter(int semantic, float value)
{
    Level image(1, 1, 1, 1);
    image.data()[0] = value;
    setParameterTexture(semantic, image, ymf::TextureOrigin::BOTTOM_LEFT, true);
}

void svbrdf::setDiffuseFactor(float r, float g, float b, const ColorSpecPtr& factorColorSpec)
{
    setFactor(diffuseFactor, r, g, b, factorColorSpec);
}

void svbrdf::setSpecularFactor(float r, float g, float b, const ColorSpecPtr& factorColorSpec)
{
    setFactor(specularFactor, r, g, b, factorColorSpec);
}

void svbrdf::createBrdfModel(const BrdfModelInfo& info, std::int32_t shadowType)
{
    if (modelInfo == info && shadowType == shadowModelType)
        return;
    // Made first, so that a refused description leaves model and description
    // matching each other.
    std::shared_ptr<LambertBasedBrdfModel<float>> model = info.createModel();
    std::shared_ptr<SVBRDFShadowModel> shadow = createShadowModel(shadowType);
    modelInfo = info;
    shadowModelType = shadowType;
    brdfModel = std::move(model);
    shadowModel = std::move(shadow);
    // Follows from the type number alone: 1 to 4 give true, 0 gives false.
    hasShadowModel = shadowType >= 1 && shadowType <= 4;
}

void svbrdf::setClearCoat(const ClearCoatSpec& spec, bool keepItem)
{
    auto transmission = createClearCoatTransmissionModel(spec.transmissionModel, spec.transmissionVariant);
    auto reflection
        = createClearCoatReflectionModel(spec.specularModel, spec.specularModelVariant, spec.fresnelVariant);
    hasClearCoat = true;
    clearCoatSpec = spec;
    clearCoatTransmissionModel = std::move(transmission);
    clearCoatReflectionModel = std::move(reflection);
    // The writer builds the item again from the new coat.
    if (!keepItem)
        dropRepresentationItem();
}

// Candidates rank in this order: a resource spec that reconstructs and has the same definition, a
// reconstruction from the same colour space, then specs that merely carry a non-empty spectral
// matrix, again with the same definition first.
void svbrdf::setColorSpec(const ColorSpecPtr& spec, bool adopt)
{
    // Stored first, so that each early return, and a search without a match, leaves the requested
    // spec in place.
    colorSpec = spec;
    const NonSpectralColorSpec* target = asNonSpectral(spec);
    if (!adopt || !target || target->hasSpectralReconstruction(true))
        return;

    using ReconstructionPtr = boost::shared_ptr<const ymf::resource::SpectralReconstructionSpec>;
    ReconstructionPtr fallback;
    bool fallbackReconstructs = false;
    ColorSpecPtr candidate;
    for (const ResourcePtr& resource : resourcesOfType(ResourceType::Color)) {
        const ColorSpecPtr& own = resource->getColorSpec();
        const NonSpectralColorSpec* ownSpec = asNonSpectral(own);
        if (!ownSpec || !sameColorSpace(*ownSpec, *target))
            continue;
        if (ownSpec->hasSpectralReconstruction(true)) {
            // The first spec that really reconstructs displaces whatever the matrix-only branch
            // had collected; later ones no longer change the fallback.
            if (!fallbackReconstructs) {
                fallback = ownSpec->getReconstruction();
                fallbackReconstructs = true;
                candidate.reset();
            }
            if (sameDefinition(*ownSpec, *target)) {
                candidate = own;
                break;
            }
        } else if (!fallbackReconstructs && !candidate && ownSpec->getReconstruction()
                   && ownSpec->getReconstruction()->toSpectralMatrix.spectrumCount() > 0) {
            if (!fallback)
                fallback = ownSpec->getReconstruction();
            // No break here, because a later resource may still offer a full reconstruction.
            if (sameDefinition(*ownSpec, *target))
                candidate = own;
        }
    }
    if (candidate)
        colorSpec = candidate;
    else if (fallback)
        colorSpec = boost::make_shared<NonSpectralColorSpec>(spec->getName(), target->getProjection(), fallback);
}

// Assigning through the returned reference changes the slot alone; textures and representationItem
// stay as they are, unlike with setParameterResource.
svbrdf::ResourcePtr& svbrdf::parameterResource(int semantic)
{
    return parameterResources[checkedSlot(semantic)];
}

const svbrdf::ResourcePtr& svbrdf::parameterResource(int semantic) const
{
    return parameterResources[checkedSlot(semantic)];
}

svbrdf::ResourcePtr& svbrdf::coatingResource(int semantic)
{
    return coatingResources[checkedSlot(semantic)];
}

const svbrdf::ResourcePtr& svbrdf::coatingResource(int semantic) const
{
    return coatingResources[checkedSlot(semantic)];
}

int svbrdf::numberOfParameters(int semantic) const
{
    return brdfModel ? brdfModel->getNumberOfParameters(semantic) : ymf::channelCountForSemantic(semantic);
}

// A default is returned without being stored in a slot, so the slots still show that no normal was
// given.
svbrdf::ResourcePtr svbrdf::clearCoatNormalResource() const
{
    using S = ymf::ResourceSemantic;
    if (const ResourcePtr& r = parameterResources[ymf::semanticIndex(S::ClearCoatNormal)])
        return r;
    if (const ResourcePtr& r = coatingResources[ymf::semanticIndex(S::TransmissionNormal)])
        return r;
    if (const ResourcePtr& r = coatingResources[ymf::semanticIndex(S::SpecularNormal)])
        return r;
    return defaultCoatingNormal();
}

svbrdf::ResourcePtr svbrdf::clearCoatIorResource() const
{
    using S = ymf::ResourceSemantic;
    if (const ResourcePtr& r = parameterResources[ymf::semanticIndex(S::ClearCoatIor)])
        return r;
    if (const ResourcePtr& r = coatingResources[ymf::semanticIndex(S::TransmissionIor)])
        return r;
    if (const ResourcePtr& r = coatingResources[ymf::semanticIndex(S::SpecularIor)])
        return r;
    return defaultCoatingIor();
}

float channelMaximum(const KELMIRO::utils::Texture<float>& image, std::size_t channel)
{
    const std::uint64_t channels = image.channels();
    const std::uint64_t count = image.elementCount();
    // An invalid channel gives 0 as well, not an exception.
    if (channel >= channels || count == 0)
        return 0.0f;
    const float* data = image.data();
    // Starting from the first pixel instead of 0 gives the right result for all-negative data. The
    // loop then steps by whole pixels: channel 3 of 4 reads indices 3, 7, 11 and so on.
    float maximum = data[channel];
    // With this argument order a NaN in a later pixel is skipped, while one in the first pixel
    // stays the result.
    for (std::uint64_t i = channel + channels; i < count; i += channels)
        maximum = std::max(maximum, data[i]);
    return maximum;
}

} // namespace KELMIRO::brdf
