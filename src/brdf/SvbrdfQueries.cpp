/*
 * Answers read-only questions about an svbrdf: which alpha, height, transmission and coat data its
 * resource slots hold, how large they are physically, and which file version is needed to store
 * it. The presence tests look at whether a slot is filled, and the version functions build on
 * them. These start at 1.0.0 and pass every feature they meet to the version, so a new storable
 * property needs a feature here and a check in both version functions.
 */
#include "brdf/Svbrdf.h"

#include "brdf/ClearCoatModels.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfNodeKinds.h"
#include "ymf/resource/Resource.h"

#include <stdexcept>

namespace KELMIRO::brdf {

using ymf::resource::Resource;
using S = ymf::ResourceSemantic;

namespace {

// Format features (ymf::minimumVersionFor) met by an svbrdf.
namespace feature {
constexpr ymf::YmfFormatFeature refractiveClearCoat = 1;
constexpr ymf::YmfFormatFeature schlickFresnel = 2;
constexpr ymf::YmfFormatFeature nonRefractiveClearCoat = 4;
constexpr ymf::YmfFormatFeature displacement = 5;
constexpr ymf::YmfFormatFeature transparency = 6;
constexpr ymf::YmfFormatFeature ggxSingleLobe = 7;
constexpr ymf::YmfFormatFeature energyCompensation = 11;
constexpr ymf::YmfFormatFeature coloredFresnel = 12;
constexpr ymf::YmfFormatFeature ggxRoss2005 = 13;
constexpr ymf::YmfFormatFeature dspbrClearCoat = 14;
constexpr ymf::YmfFormatFeature baseTransmission = 18;
constexpr ymf::YmfFormatFeature clearCoatLayerModels = 20;
constexpr ymf::YmfFormatFeature sheen = 23;
constexpr ymf::YmfFormatFeature normalizedFresnel = 26;
constexpr ymf::YmfFormatFeature ggxMultiLobe = 27;
// Required for content that matches none of the storable forms, such as an unknown specular model;
// the tests see it as version 1.100.0.
constexpr ymf::YmfFormatFeature unstorable = 28;
} // namespace feature

// A filled slot counts as present whatever its values are. The index is not checked, so the vector
// must have room for every semantic.
bool present(const std::vector<svbrdf::ResourcePtr>& slots, S semantic)
{
    return static_cast<bool>(slots[ymf::semanticIndex(semantic)]);
}

// Shared by both version functions. Any lobe count other than 1 goes the multi-lobe way, and
// Ross2005 is required on top of the lobe feature, not instead of it.
void requireGGX(ymf::YmfVersion& version, const BrdfModelInfo& info)
{
    version.require(info.numLobes == 1 ? feature::ggxSingleLobe : feature::ggxMultiLobe);
    if (info.variant == ymf::SpecularModelVariant::Ross2005)
        version.require(feature::ggxRoss2005);
}

// The stored clear-coat filter of the svbrdf's coat.
void requireClearCoat(ymf::YmfVersion& version, const svbrdf& s)
{
    const ClearCoatSpec& coat = s.clearCoatSpec;
    if (coat.transmissionModel == ymf::TransmissionModel::NonRefractiveDirac) {
        version.require(feature::nonRefractiveClearCoat);
        // An empty variant is the plain form here and needs nothing further. DSPBR2020x has its
        // own feature; any other variant cannot be stored.
        if (!coat.transmissionVariant.empty())
            version.require(coat.transmissionVariant == ymf::TransmissionVariant::DSPBR2020x ? feature::dspbrClearCoat
                                                                                             : feature::unstorable);
    } else {
        version.require(feature::refractiveClearCoat);
        // The reverse of the branch above: here the empty variant is the more demanding case.
        // NoSolidAngleCompression is covered by the refractive feature alone, which is why the
        // default coat needs 1.1.0 but the same coat with its variant cleared needs 1.8.0.
        if (coat.transmissionVariant.empty())
            version.require(feature::clearCoatLayerModels);
        else if (!(coat.transmissionVariant == ymf::TransmissionVariant::NoSolidAngleCompression))
            version.require(feature::unstorable);
    }
    // Applies to both transmission branches, since a rough lobe or a coat colour needs the layer
    // models however the coat transmits light.
    if (s.hasRoughClearCoatLobe() || s.hasColoredClearCoat())
        version.require(feature::clearCoatLayerModels);
}

// Raises but never lowers, so colour specifications can be visited in any order.
void raiseTo(ymf::YmfVersion& version, const ymf::YmfVersion& needed)
{
    if (version < needed)
        version = needed;
}

} // namespace

// Needs a reflection model and a transmission that is neither DSPBR2020x nor GGX. sampleParameters
// reads the internal reflection amount only when this holds.
bool ClearCoatSpec::usesInternalReflection() const
{
    return !specularModel.empty() && !(transmissionVariant == ymf::TransmissionVariant::DSPBR2020x)
        && !(transmissionModel == ymf::TransmissionModel::GGX);
}

std::string svbrdf::parameterName(int semantic)
{
    switch (static_cast<S>(semantic)) {
    case S::DiffuseColor:
        return "DiffuseColor";
    case S::Normal:
        return "Normal";
    case S::SpecularColor:
        return "SpecularColor";
    case S::SpecularAmount:
        return "SpecularAmount";
    // Both lobe semantics share one name, so a name cannot be mapped back to a single slot.
    case S::Lobes:
    case S::GaussianLobes:
        return "SpecularLobe";
    case S::Fresnel:
        return "Fresnel";
    case S::AnisotropicRotation:
        return "AnisoRotation";
    case S::SheenColor:
        return "SheenColor";
    case S::SheenLobes:
        return "SheenLobe";
    case S::TransmissionColor:
        return "TransmissionColor";
    case S::ClearCoatNormal:
        return "ClearcoatNormal";
    case S::ClearCoatIor:
        return "ClearcoatIOR";
    case S::Alpha:
        return "Alpha";
    case S::Height:
        return "Height";
    // Also reached by numbers outside the enumeration, such as -1 or 99.
    default:
        throw std::runtime_error("Unsupported SVBRDF parameter");
    }
}

bool svbrdf::hasAlpha() const
{
    return present(parameterResources, S::Alpha);
}

bool svbrdf::hasHeight() const
{
    return present(parameterResources, S::Height);
}

// Looks at the base material's slot; the transmission colour among the coating resources belongs
// to the coat and is tested by hasColoredClearCoat.
bool svbrdf::hasTransmission() const
{
    return present(parameterResources, S::TransmissionColor);
}

// True by the flag or by any one of the listed slots, so coat data without the flag counts too.
// Other coating slots, such as the specular amount, do not.
bool svbrdf::hasCoatingParameters() const
{
    return hasClearCoat || present(parameterResources, S::ClearCoatIor) || present(coatingResources, S::TransmissionIor)
        || present(coatingResources, S::SpecularIor) || present(parameterResources, S::ClearCoatNormal)
        || present(coatingResources, S::TransmissionNormal) || present(coatingResources, S::SpecularNormal)
        || present(coatingResources, S::TransmissionColor) || present(coatingResources, S::InternalReflectionAmount)
        || present(coatingResources, S::Lobes);
}

// The colour counts only if the transmission model uses the IOR Fresnel term; the sample block has
// no section for it otherwise.
bool svbrdf::hasColoredClearCoat() const
{
    return clearCoatTransmissionModel && clearCoatTransmissionModel->usesIorFresnel()
        && present(coatingResources, S::TransmissionColor);
}

// Tests for presence, not for values: a lobe resource of all zeros makes this true while
// hasSmoothClearCoat is true as well.
bool svbrdf::hasRoughClearCoatLobe() const
{
    return clearCoatReflectionModel && clearCoatReflectionModel->isRough() && present(coatingResources, S::Lobes);
}

bool svbrdf::hasSmoothClearCoat() const
{
    if (!hasCoatingParameters())
        return false;
    const ResourcePtr& lobe = coatingResources[ymf::semanticIndex(S::Lobes)];
    // Without a rough model or a roughness resource nothing can blur the coat, so the values need
    // not be searched.
    if (!clearCoatReflectionModel || !clearCoatReflectionModel->isRough() || !lobe)
        return true;
    try {
        return !lobe->containsValueOtherThan(0.0f, 0);
    } catch (const std::out_of_range&) {
        // A layer without levels holds no roughness.
        return true;
    }
}

double svbrdf::maxPhysicalWidth(bool withCoating) const
{
    double width = ymf::resource::maxPhysicalWidth(parameterResources);
    if (withCoating)
        width = std::max(width, ymf::resource::maxPhysicalWidth(coatingResources));
    return width;
}

double svbrdf::maxPhysicalHeight(bool withCoating) const
{
    double height = ymf::resource::maxPhysicalHeight(parameterResources);
    if (withCoating)
        height = std::max(height, ymf::resource::maxPhysicalHeight(coatingResources));
    return height;
}

// Width and height are maximised separately and may come from different resources: 3 by 4 and 5 by
// 1 give 5 by 4.
std::pair<double, double> svbrdf::maxPhysicalSize(bool withCoating) const
{
    return {maxPhysicalWidth(withCoating), maxPhysicalHeight(withCoating)};
}

std::size_t svbrdf::numberOfGaussThetaAngles() const
{
    return modelInfo.gaussThetaAngles.size();
}

// Lists parameter slots before coating slots, each in slot order. Empty slots are skipped, and a
// resource held by two slots appears twice.
std::vector<svbrdf::ResourcePtr> svbrdf::resourcesOfType(const ymf::resource::ResourceType& type) const
{
    std::vector<ResourcePtr> found;
    for (const auto* slots : {&parameterResources, &coatingResources}) {
        for (const ResourcePtr& resource : *slots) {
            if (resource && resource->getType() == type)
                found.push_back(resource);
        }
    }
    return found;
}

// Works on a copy, so modelInfo keeps its normalised Fresnel variant. The variant is replaced only
// if downgrading is enabled and the current version lacks the feature.
BrdfModelInfo svbrdf::storableModelInfo() const
{
    BrdfModelInfo info = modelInfo;
    if (downgradeNormalizedFresnel && info.fresnelVariant == ymf::FresnelVariant::Schlick1994Normalized
        && !ymf::isFeatureSupportedByCurrentVersion(feature::normalizedFresnel))
        info.fresnelVariant = ymf::FresnelVariant::Schlick1994;
    return info;
}

// A given description replaces modelInfo for the Fresnel, specular and sheen checks; alpha,
// height, transmission, coat and colour specifications still come from this svbrdf. No downgrade
// happens here, so pass storableModelInfo() to get the version for the downgraded model.
ymf::YmfVersion svbrdf::minimumFileVersion(const std::optional<BrdfModelInfo>& given) const
{
    const BrdfModelInfo& info = given ? *given : modelInfo;
    ymf::YmfVersion version{1, 0, 0};
    if (hasAlpha())
        version.require(feature::transparency);
    if (hasTransmission())
        version.require(transmissionModel == ymf::TransmissionModel::NonRefractiveDirac && transmissionVariant.empty()
                            ? feature::baseTransmission
                            : feature::unstorable);
    if (hasHeight())
        version.require(feature::displacement);

    if (hasCoatingParameters()) {
        requireClearCoat(version, *this);
    }

    if (info.fresnel) {
        if (info.fresnelVariant == ymf::FresnelVariant::Schlick1994)
            version.require(feature::schlickFresnel);
        else if (info.fresnelVariant == ymf::FresnelVariant::Schlick1994Colored)
            version.require(feature::coloredFresnel);
        else if (info.fresnelVariant == ymf::FresnelVariant::Schlick1994Normalized)
            version.require(feature::normalizedFresnel);
        else
            version.require(feature::unstorable);
    }
    // Ward needs nothing beyond 1.0.0. The empty branch keeps it out of the last one, which marks
    // all models except Ward and GGX as unstorable.
    if (info.model == ymf::SpecularModel::Ward) {
    } else if (info.model == ymf::SpecularModel::GGX) {
        requireGGX(version, info);
        if (info.energyCompensation)
            version.require(feature::energyCompensation);
    } else {
        version.require(feature::unstorable);
    }
    if (info.hasSheen)
        version.require(feature::sheen);

    // A colour specification states a whole version rather than a feature, hence raiseTo. Empty
    // slots and resources without a specification add nothing.
    const auto raiseForSpec = [&version](const ResourcePtr& resource) {
        if (resource && resource->getColorSpec())
            raiseTo(version, resource->getColorSpec()->requiredFileVersion());
    };
    for (const ResourcePtr& resource : parameterResources)
        raiseForSpec(resource);
    for (const ResourcePtr& resource : coatingResources)
        raiseForSpec(resource);
    raiseForSpec(diffuseFactor);
    raiseForSpec(specularFactor);
    return version;
}

// Rates one part by itself, without looking at colour specifications or at whether the svbrdf has
// data for that part. Kinds not listed need 1.0.0.
ymf::YmfVersion svbrdf::minimumFileVersionForPart(int representationKind, const BrdfModelInfo& info) const
{
    using Kind = ymf::RepresentationKind;
    ymf::YmfVersion version{1, 0, 0};
    switch (static_cast<Kind>(representationKind)) {
    case Kind::SpecularModel:
        if (info.fresnel) {
            if (info.fresnelVariant == ymf::FresnelVariant::Schlick1994Colored)
                version.require(feature::coloredFresnel);
            else if (info.fresnelVariant == ymf::FresnelVariant::Schlick1994Normalized && downgradeNormalizedFresnel)
                version.require(feature::normalizedFresnel);
            else
                version.require(feature::schlickFresnel);
        }
        // Energy compensation and sheen are left out because they are parts with kinds of their
        // own below.
        if (info.model == ymf::SpecularModel::GGX)
            requireGGX(version, info);
        break;
    case Kind::TransmissionModel:
        version.require(transmissionModel == ymf::TransmissionModel::NonRefractiveDirac && transmissionVariant.empty()
                            ? feature::baseTransmission
                            : feature::unstorable);
        break;
    case Kind::ClearCoatFilter:
        requireClearCoat(version, *this);
        break;
    case Kind::TransparencyFilter:
        version.require(feature::transparency);
        break;
    case Kind::DisplacementFilter:
        version.require(feature::displacement);
        break;
    case Kind::DiffuseEnergyCompensationModel:
    case Kind::SpecularEnergyCompensationModel:
        version.require(feature::energyCompensation);
        break;
    case Kind::SheenEnergyCompensationModel:
    case Kind::SheenModel:
        version.require(feature::sheen);
        break;
    default:
        break;
    }
    return version;
}

// A bad slot number throws, while an empty slot or a failed read returns null, so callers must
// test the result. On success the caller gets a newly made texture, separate from the resource's
// own level.
std::shared_ptr<KELMIRO::utils::Texture<float>>
parameterImage(const std::vector<std::shared_ptr<Resource>>& resources, int semantic, const ymf::TextureOrigin& origin,
               std::size_t level, const std::optional<vk::ImageDimensions>& size,
               const std::optional<std::pair<double, double>>& physicalSize)
{
    if (semantic < 0 || static_cast<std::size_t>(semantic) >= resources.size())
        throw std::out_of_range("SVBRDF parameter slot " + std::to_string(semantic) + " out of range");
    const std::shared_ptr<Resource>& resource = resources[static_cast<std::size_t>(semantic)];
    if (!resource)
        return {};
    auto image = std::make_shared<KELMIRO::utils::Texture<float>>();
    if (!resource->getImage(*image, origin, level, true, size, physicalSize, {}, false))
        return {};
    return image;
}

} // namespace KELMIRO::brdf
