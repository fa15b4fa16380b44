/*
 * Turns the in-memory material into a tree of representation items and saves it under a YMF node.
 * writeToYmf saves the cached representationItem and rebuilds it just when none is held, so a
 * changed material reaches the file once that item has been dropped or rebuilt. Rebuilding runs
 * through toRepresentationItem and toLayeredRepresentation, which join an optional coating layer
 * to the tree from makeBaseRepresentationItem. These builders are const: a colour that must differ
 * in the file is changed in a copy. Several states that cannot be stored, such as a transmission
 * with its own specular colour, throw instead of being altered.
 */
#include "brdf/Svbrdf.h"

#include "brdf/LayeredRepresentation.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/nodes/RepresentationKinds.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfNodeKinds.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/UniformColor.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <stdexcept>
#include <string>

namespace KELMIRO::brdf {

using ymf::resource::Resource;
using ymf::resource::YmfRepresentationItem;
using ymf::resource::YmfResourceItem;

namespace {

using Kind = ymf::RepresentationKind;
using Semantic = ymf::ResourceSemantic;

// Keys for looking up format support, not version numbers. The first three go to minimumVersionFor
// to get the version a node is created with; the last is tested with
// isFeatureSupportedByCurrentVersion.
constexpr ymf::YmfFormatFeature summationFeature = 0;
constexpr ymf::YmfFormatFeature energyCompensationFeature = 11;
constexpr ymf::YmfFormatFeature sheenFeature = 23;
constexpr ymf::YmfFormatFeature normalizedFresnelFeature = 26;

std::unique_ptr<YmfRepresentationItem> newSvbrdfItem(Kind kind, const ymf::YmfVersion& version)
{
    return std::make_unique<YmfRepresentationItem>(ymf::kindIndex(kind), version);
}

// The index is not checked, so the vector must already have a slot for the semantic; an empty slot
// comes back as a null pointer. The reference stays valid until the vector is resized.
const svbrdf::ResourcePtr& slotOf(const std::vector<svbrdf::ResourcePtr>& slots, Semantic semantic)
{
    return slots[ymf::semanticIndex(semantic)];
}

// Returns a reference to one of its arguments, so both must outlive the use of the result. If both
// are null, the result is null.
const svbrdf::ResourcePtr& firstPresent(const svbrdf::ResourcePtr& a, const svbrdf::ResourcePtr& b)
{
    return a ? a : b;
}

// A layer lacking level 0 counts as scaling: the division then fails and
// says so instead of the map being skipped.
bool scalesTheColour(const Resource& resource)
{
    try {
        return resource.containsValueOtherThan(1.0f, 0);
    } catch (const std::out_of_range&) {
        return true;
    }
}

void setFlag(YmfRepresentationItem& item, const std::string& name, bool value)
{
    item.getParameters()[name] = value;
}

// The anisotropy and Fresnel variants are written just when their flag is set, so a file does not
// name a variant for a feature that is off.
void writeSpecularParameters(YmfRepresentationItem& item, const BrdfModelInfo& info)
{
    item.setStringParameter("Model", info.model.wstring());
    item.setStringParameter("Variant", info.variant.wstring());
    setFlag(item, "Normalized", info.normalized);
    setFlag(item, "Anisotropic", info.anisotropic);
    if (info.anisotropic)
        item.setStringParameter("AnisotropyVariant", info.anisotropyVariant.wstring());
    setFlag(item, "Fresnel", info.fresnel);
    if (info.fresnel)
        item.setStringParameter("FresnelVariant", info.fresnelVariant.wstring());
    item.setIntParameter("NumLobes", info.numLobes);
    // The Gaussian models additionally store which model they stand for, together with the
    // parameter counts and angle tables; other models leave these entries out.
    if (info.model == ymf::SpecularModel::Gaussian || info.model == ymf::SpecularModel::Gaussian2) {
        item.setStringParameter("OriginalModel", info.originalModel.wstring());
        item.setIntParameter("NumGaussParams", info.numGaussParams);
        item.setIntParameter("NumGaussLobes", info.numGaussLobes);
        item.getParameters()["GaussThetaAngles"] = info.gaussThetaAngles;
        item.getParameters()["IntegralThetaAngles"] = info.integralThetaAngles;
    }
}

} // namespace

// Returns false if no item can be built or converted. Otherwise the result, and what happens to
// index, is up to saveInto.
bool svbrdf::writeToYmf(ymf::YmfBaseNode* parent, std::int32_t& index, const ymf::YmfVersion& target,
                        std::int32_t writeMode)
{
    if (!representationItem)
        rebuildRepresentationItem();
    std::shared_ptr<YmfRepresentationItem> item = representationItem;
    // Converts downwards only: an item of version 1.0.0 is converted for target 0.4.0 but saved as
    // it is for target 2.0.0. The converted tree is a local replacement, so representationItem
    // keeps its own version.
    if (item && target < item->getVersion())
        item = ymf::resource::createRepresentationItem(*item, target);
    if (!item)
        return false;
    return item->saveInto(parent, index, writeMode, false, nullptr);
}

// Replaces the cached tree with one built from the current slots and model, and carries the
// ProcessingInfo text over, since the slots do not hold it. If building throws, the old item is
// still in place; if it yields null, the cache ends up empty and the result is false.
bool svbrdf::rebuildRepresentationItem()
{
    std::shared_ptr<YmfRepresentationItem> rebuilt = toRepresentationItem(true);
    if (rebuilt) {
        // A held item is the source even if its text is empty; keptProcessingInfo counts just when
        // the item was dropped before.
        const std::wstring processingInfo = representationItem
            ? ymf::resource::getStringParameter(representationItem.get(), "ProcessingInfo", {})
            : keptProcessingInfo;
        if (!processingInfo.empty()
            && ymf::resource::getStringParameter(rebuilt.get(), "ProcessingInfo", {}) != processingInfo)
            rebuilt->setStringParameter("ProcessingInfo", processingInfo);
    }
    representationItem = std::move(rebuilt);
    return static_cast<bool>(representationItem);
}

// Saves the ProcessingInfo text before letting the item go, so that the next rebuild can restore
// it. A second call finds no item and leaves the saved text alone.
void svbrdf::dropRepresentationItem()
{
    if (representationItem)
        keptProcessingInfo = ymf::resource::getStringParameter(representationItem.get(), "ProcessingInfo", {});
    representationItem.reset();
}

// With convert false the tree is returned as built; with true it is lowered to the oldest version
// that minimumFileVersion reports for the model.
std::unique_ptr<YmfRepresentationItem> svbrdf::toRepresentationItem(bool convert) const
{
    std::unique_ptr<YmfRepresentationItem> item = toLayeredRepresentation()->toRepresentationItem();
    if (!item || !convert)
        return item;
    // A local copy: the downgrade below affects just the minimum version computed from it, not the
    // material or the tree already built.
    BrdfModelInfo info = modelInfo;
    if (downgradeNormalizedFresnel && info.fresnelVariant == ymf::FresnelVariant::Schlick1994Normalized
        && !ymf::isFeatureSupportedByCurrentVersion(normalizedFresnelFeature))
        info.fresnelVariant = ymf::FresnelVariant::Schlick1994;
    const ymf::YmfVersion minimum = minimumFileVersion(info);
    if (item->getVersion() > minimum) {
        // Only a plain SVBRDF converts to the oldest versions; any other
        // tree stays as built rather than being lost.
        if (auto converted = ymf::resource::createRepresentationItem(*item, minimum))
            item = std::move(converted);
    }
    return item;
}

// Height and alpha are handed to the layered form here because the base tree does not include
// them. Empty slots are passed on as null.
std::shared_ptr<LayeredRepresentation> svbrdf::toLayeredRepresentation() const
{
    const BrdfModelInfo info = storableModelInfo();
    auto layered = std::make_shared<LayeredRepresentation>();
    if (std::shared_ptr<CoatingLayer> coat = makeCoatingLayer())
        layered->addLayer(std::move(coat));
    layered->setBaseLayer(makeBaseRepresentationItem(info));
    layered->setDisplacementResource(slotOf(parameterResources, Semantic::Height));
    layered->setTransparencyResource(slotOf(parameterResources, Semantic::Alpha));
    return layered;
}

// Returns null when there are no coating parameters, and the caller then adds no layer. If there
// are some, the transmission model must be one of the two Dirac models, or this throws.
std::shared_ptr<CoatingLayer> svbrdf::makeCoatingLayer() const
{
    if (!hasCoatingParameters())
        return {};
    const ResourcePtr normal = uniqueCoatingParameter(
        ymf::semanticIndex(Semantic::ClearCoatNormal),
        {ymf::semanticIndex(Semantic::TransmissionNormal), ymf::semanticIndex(Semantic::SpecularNormal)});
    const ResourcePtr ior = uniqueCoatingParameter(
        ymf::semanticIndex(Semantic::ClearCoatIor),
        {ymf::semanticIndex(Semantic::TransmissionIor), ymf::semanticIndex(Semantic::SpecularIor)});
    const ymf::TransmissionModel& model = clearCoatSpec.transmissionModel;
    if (!(model == ymf::TransmissionModel::RefractiveDirac) && !(model == ymf::TransmissionModel::NonRefractiveDirac))
        throw std::runtime_error("Unsupported transmission model!");
    auto coat = std::make_shared<CoatingLayer>();
    // A coat that cannot be built would silently vanish from the file.
    if (!coat->createFromResources(clearCoatSpec, normal, ior, nullptr, slotOf(coatingResources, Semantic::Lobes),
                                   slotOf(coatingResources, Semantic::TransmissionColor),
                                   slotOf(coatingResources, Semantic::InternalReflectionAmount), colorSpec))
        throw std::runtime_error("Creation of Coating Layer failed.");
    return coat;
}

// Merges a parameter that may sit in several slots into one resource. If the parameter slot is
// empty and both coating slots hold the same resource, that resource is returned; if they hold two
// different ones, it throws. With all slots empty the result is null.
svbrdf::ResourcePtr svbrdf::uniqueCoatingParameter(int semantic, const std::vector<int>& coatingSemantics) const
{
    ResourcePtr found = parameterResource(semantic);
    for (int coatingSemantic : coatingSemantics) {
        const ResourcePtr& candidate = coatingResource(coatingSemantic);
        // Compares pointers, so two separate resources with equal contents still count as a
        // conflict.
        if (!candidate || candidate == found)
            continue;
        if (found)
            throw std::runtime_error("Representation parameter defined multiple times.");
        found = candidate;
    }
    return found;
}

// Stores resource, or else fallback, multiplied by factor if there is one. This is the product
// that splitProduct takes apart on reading when one operand is a texture and the other uniform. If
// all three are null nothing is set, and the semantic stays absent from the item.
void svbrdf::addParameterResourceItem(YmfRepresentationItem& item, int semantic, const ResourcePtr& resource,
                                      const ResourcePtr& fallback, const ResourcePtr& factor)
{
    const ResourcePtr& r = resource ? resource : (fallback ? fallback : factor);
    if (!r)
        return;
    // When factor is the sole input, r already is the factor; the second test then stores it once
    // instead of as its own square.
    if (factor && factor != r) {
        auto product = std::make_unique<YmfResourceItem>(ymf::resource::ResourceOperatorType::mul);
        product->addOperand(std::make_unique<YmfResourceItem>(r, false));
        product->addOperand(std::make_unique<YmfResourceItem>(factor, false));
        item.setResource(semantic, std::move(product));
    } else {
        item.setResource(semantic, std::make_unique<YmfResourceItem>(r, false));
    }
}

// Builds a sum of diffuse and specular parts. Energy compensation multiplies the diffuse part and
// adds a further term to the sum. Sheen wraps that sum in a product and adds its own term, and a
// transmission joins the outermost sum. Throws if the material cannot be expressed this way.
std::shared_ptr<YmfRepresentationItem> svbrdf::makeBaseRepresentationItem(const BrdfModelInfo& info) const
{
    const auto& p = parameterResources;
    const auto at = [](Semantic semantic) { return ymf::semanticIndex(semantic); };

    // Undo the multiplication by the Fresnel map that normalising on
    // reading did, for a file that stores the unnormalised variant.
    ResourcePtr specularColor = slotOf(p, Semantic::SpecularColor);
    const ResourcePtr& fresnelMap = slotOf(p, Semantic::Fresnel);
    // The variants differ when the model to be stored is not the one held in memory. A normalised
    // colour of 0.02 with a map value of 0.04 is then written as 0.5. A map of 1.0 throughout
    // needs no division.
    if (!(modelInfo.fresnelVariant == info.fresnelVariant) && fresnelMap && scalesTheColour(*fresnelMap)) {
        // Divides a copy, because the slot's resource still belongs to the normalised material in
        // memory.
        ResourcePtr divided = specularColor ? std::make_shared<Resource>(*specularColor)
                                            : ymf::resource::makeDefaultResourceItem(
                                                at(Semantic::SpecularColor), 0, colorSpec->channelCount(), colorSpec);
        bool ok = false;
        try {
            ok = divided->applyOperator(*fresnelMap, ymf::resource::ResourceOperatorType::div);
        } catch (const std::runtime_error&) {
            // Sizes or channels that do not combine.
        }
        // Storing the normalised colour under the plain variant would change
        // the material.
        if (!ok)
            throw std::runtime_error("Could not convert model to unnormalized Fresnel variant");
        specularColor = std::move(divided);
    }

    std::unique_ptr<YmfRepresentationItem> root
        = newSvbrdfItem(Kind::AdditionOperator, ymf::minimumVersionFor(summationFeature));

    auto diffuse = newSvbrdfItem(Kind::DiffuseModel, ymf::YmfVersion{1, 0, 0});
    addParameterResourceItem(*diffuse, at(Semantic::DiffuseColor), slotOf(p, Semantic::DiffuseColor), nullptr,
                             diffuseFactor);
    // Diffuse and specular normals stand in for each other, so a material with a single normal map
    // gets it on both models.
    addParameterResourceItem(*diffuse, at(Semantic::Normal), slotOf(p, Semantic::Normal),
                             slotOf(p, Semantic::SpecularNormal), nullptr);
    diffuse->setStringParameter("Model", ymf::DiffuseModel(ymf::DiffuseModel::Lambert).wstring());
    if (info.energyCompensation) {
        const ymf::YmfVersion version = ymf::minimumVersionFor(energyCompensationFeature);
        auto product = newSvbrdfItem(Kind::MultiplicationOperator, version);
        product->addChild(std::move(diffuse));
        auto compensation = newSvbrdfItem(Kind::DiffuseEnergyCompensationModel, version);
        compensation->setStringParameter("Variant", info.diffuseEnergyCompensationVariant.wstring());
        product->addChild(std::move(compensation));
        root->addChild(std::move(product));
    } else {
        root->addChild(std::move(diffuse));
    }

    // root owns the new node; the returned pointer is just for filling it in.
    YmfRepresentationItem* specular = root->addChild(
        newSvbrdfItem(Kind::SpecularModel, minimumFileVersionForPart(ymf::kindIndex(Kind::SpecularModel), info)));
    addParameterResourceItem(*specular, at(Semantic::SpecularColor), specularColor, nullptr, specularFactor);
    addParameterResourceItem(*specular, at(Semantic::SpecularNormal), slotOf(p, Semantic::SpecularNormal),
                             slotOf(p, Semantic::Normal), nullptr);
    addParameterResourceItem(*specular, at(Semantic::Lobes), slotOf(p, Semantic::Lobes), nullptr, nullptr);
    // SimpleFresnel is the variant readClearCoatFilter gives to a coat; the base layer has no form
    // for it.
    if (info.fresnelVariant == ymf::FresnelVariant::SimpleFresnel)
        throw std::runtime_error("SimpleFresnel not supported in base layer");
    for (Semantic semantic :
         {Semantic::Fresnel, Semantic::AnisotropicRotation, Semantic::SpecularAmount, Semantic::GaussianLobes})
        addParameterResourceItem(*specular, at(semantic), slotOf(p, semantic), nullptr, nullptr);
    writeSpecularParameters(*specular, info);

    // Unlike the diffuse compensation, which is a factor on its model, this one is a separate term
    // of the sum.
    if (info.energyCompensation) {
        auto compensation
            = newSvbrdfItem(Kind::SpecularEnergyCompensationModel, ymf::minimumVersionFor(energyCompensationFeature));
        compensation->setStringParameter("Variant", info.specularEnergyCompensationVariant.wstring());
        root->addChild(std::move(compensation));
    }

    // The result is sheen + (sheen compensation × everything built so far), so diffuse, specular
    // and their compensation terms all end up inside the product.
    if (info.hasSheen) {
        auto sheenRoot = newSvbrdfItem(Kind::AdditionOperator, ymf::minimumVersionFor(summationFeature));
        auto product = newSvbrdfItem(Kind::MultiplicationOperator, ymf::minimumVersionFor(sheenFeature));
        product->addChild(newSvbrdfItem(Kind::SheenEnergyCompensationModel, ymf::minimumVersionFor(sheenFeature)));
        product->addChild(std::move(root));
        sheenRoot->addChild(std::move(product));
        auto sheen = newSvbrdfItem(Kind::SheenModel, minimumFileVersionForPart(ymf::kindIndex(Kind::SheenModel), info));
        addParameterResourceItem(*sheen, at(Semantic::SheenColor), slotOf(p, Semantic::SheenColor), nullptr, nullptr);
        addParameterResourceItem(*sheen, at(Semantic::SheenLobes), slotOf(p, Semantic::SheenLobes), nullptr, nullptr);
        // Falls back to the normal slot alone, not to the specular normal as the diffuse model
        // does.
        addParameterResourceItem(*sheen, at(Semantic::SheenNormal), slotOf(p, Semantic::SheenNormal),
                                 slotOf(p, Semantic::Normal), nullptr);
        sheen->setStringParameter("Model", info.sheenModel.wstring());
        sheen->setStringParameter("Variant", info.sheenVariant.wstring());
        sheenRoot->addChild(std::move(sheen));
        root = std::move(sheenRoot);
    }

    // A filled transmission colour slot is what marks a transmission, the same test as when
    // reading. Since this follows the sheen block, the transmission is added beside the sheen
    // product and not multiplied by its compensation.
    if (const ResourcePtr& transmissionColor = slotOf(p, Semantic::TransmissionColor)) {
        YmfRepresentationItem* transmission = root->addChild(newSvbrdfItem(
            Kind::TransmissionModel, minimumFileVersionForPart(ymf::kindIndex(Kind::TransmissionModel), info)));
        addParameterResourceItem(*transmission, at(Semantic::TransmissionColor), transmissionColor, nullptr, nullptr);
        transmission->setStringParameter("TransmissionModel", transmissionModel.wstring());
        transmission->setStringParameter("TransmissionVariant", transmissionVariant.wstring());
        // Taken from info like the specular model's variant, so the two nodes agree even after a
        // downgrade.
        transmission->setStringParameter("FresnelVariant", info.fresnelVariant.wstring());
        if (!info.fresnel)
            throw std::runtime_error("Transmission always requires a Fresnel term");
        const ResourcePtr& transmissionSpecular = slotOf(p, Semantic::TransmissionSpecularColor);
        // Compares with the slot and not with specularColor, which may by now be a divided copy.
        // An empty transmission slot is accepted and gets the shared colour below.
        if (transmissionSpecular && transmissionSpecular != slotOf(p, Semantic::SpecularColor))
            throw std::runtime_error("The specular color resource of the transmission model must be shared with the "
                                     "specular model");
        const ResourcePtr& transmissionFresnel = slotOf(p, Semantic::TransmissionFresnel);
        if (transmissionFresnel && transmissionFresnel != fresnelMap)
            throw std::runtime_error("The Fresnel resource of the transmission model must be shared with the "
                                     "specular model");
        // Tries the transmission normal, then the normal, then the specular normal.
        addParameterResourceItem(
            *transmission, at(Semantic::TransmissionNormal), slotOf(p, Semantic::TransmissionNormal),
            firstPresent(slotOf(p, Semantic::Normal), slotOf(p, Semantic::SpecularNormal)), nullptr);
        // Uses the same resource and factor as the specular node, which lets
        // readRepresentationItem recognise the pair as shared.
        addParameterResourceItem(*transmission, at(Semantic::TransmissionSpecularColor), specularColor, nullptr,
                                 specularFactor);
        addParameterResourceItem(*transmission, at(Semantic::TransmissionSpecularAmount),
                                 slotOf(p, Semantic::TransmissionSpecularAmount), slotOf(p, Semantic::SpecularAmount),
                                 nullptr);
        if (info.usesFresnelParameter())
            addParameterResourceItem(*transmission, at(Semantic::TransmissionFresnel), fresnelMap, nullptr, nullptr);
    }

    // Runs after the last child is attached, because the nodes were created with differing
    // versions.
    root->updateFileVersion();
    // readRepresentationItem accepts exactly these two classes.
    root->setRepresentationClass(info.energyCompensation ? ymf::RepresentationClass::EnergyPreservingSVBRDF
                                                         : ymf::RepresentationClass::SVBRDF);
    return root;
}

} // namespace KELMIRO::brdf
