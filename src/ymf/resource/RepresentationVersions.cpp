/*
 * Works out the lowest format version that can express a representation by giving each part a
 * minimum and keeping the highest one met. Two parallel walks do this: NodeRuleWalk goes through
 * YmfRepresentationNode trees, and itemRule goes through YmfRepresentationItem trees. Both hand
 * specular, transmission and clear coat parameters to the same minimumVersionOf functions, but the
 * remaining rules are written out once per walk, so a change to one of those has to be made in
 * both. Two markers travel through the maxima: unsetVersion, which lies below the valid versions
 * and so adds nothing, and the version of Unsupported, given to a combination that no rule
 * accepts. representationVersion then chooses between the stored number and the computed one.
 */
#include "ymf/resource/RepresentationVersions.h"

#include "ymf/resource/EnclosingGroups.h"
#include "ymf/resource/LayerModelParameters.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfChunkedDataNode.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfLayeredNode.h"
#include "ymf/nodes/YmfRepresentationLookupNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"

#include <iterator>
#include <unordered_map>
#include <vector>

namespace ymf::resource {

namespace {

// Sorts below lowestValidVersion(), so it loses a maxOf against a valid version. The rules use it
// both as "adds nothing" and as "no branch matched yet".
const YmfVersion unsetVersion{-1, -1, -1};
const YmfVersion baseVersion{1, 0, 0};

// Format features the rules name (the table of minimumVersionFor).
enum Feature : YmfFormatFeature {
    SimpleFilters = 0, // 1.1.0
    RefractingClearCoat = 1, // 1.1.0
    SchlickFresnel = 2, // 1.1.0
    ThetaFIData = 3, // 1.2.0
    NonRefractingClearCoat = 4, // 1.3.0
    DisplacementFilter = 5, // 1.4.0
    TransparencyFilter = 6, // 1.4.0
    GGXModel = 7, // 1.5.0
    Volumetric = 9, // 1.6.0
    SpectralResources = 10, // 1.6.1
    EnergyCompensation = 11, // 1.7.0
    ColoredSchlickFresnel = 12, // 1.7.0
    Ross2005Variant = 13, // 1.7.0
    DspbrClearCoat = 14, // 1.7.1
    PlainFresnel = 19, // 1.8.0
    TransmissionModels = 20, // 1.8.0
    SpectralVudUrira2 = 22, // 1.8.0
    SheenModels = 23, // 1.9.0
    NormalizedSchlickFresnel = 26, // 1.100.0
    MultiLobeGGX = 27, // 1.100.0
    Unsupported = 28, // 1.100.0
};

YmfVersion versionOf(YmfFormatFeature feature)
{
    return minimumVersionFor(feature);
}

YmfVersion maxOf(const YmfVersion& a, const YmfVersion& b)
{
    return a < b ? b : a;
}

// A value registered at run time for a name outside the list.
template <class Enum> bool isUnlisted(const Enum& value)
{
    // Names from the built-in list occupy the indexes below the size of Enum::names, so an index
    // at or past that size marks a later registration. An empty value has to be ruled out first,
    // before its entry is dereferenced, and it does not count as unlisted.
    return !value.empty() && value.entry()->index >= static_cast<std::int32_t>(std::size(Enum::names));
}

bool isCarPaintClass(const RepresentationClass& representationClass)
{
    return representationClass == RepresentationClass::CarPaint
        || representationClass == RepresentationClass::VudUrira2;
}

YmfVersion fresnelVersion(const FresnelVariant& variant, bool carPaint)
{
    if (variant.empty())
        return versionOf(PlainFresnel);
    if (variant == FresnelVariant::Schlick1994)
        return carPaint ? baseVersion : versionOf(SchlickFresnel);
    if (variant == FresnelVariant::Schlick1994Colored)
        return versionOf(ColoredSchlickFresnel);
    if (variant == FresnelVariant::SimpleFresnel)
        return versionOf(PlainFresnel);
    if (variant == FresnelVariant::Schlick1994Normalized)
        return versionOf(NormalizedSchlickFresnel);
    return versionOf(Unsupported);
}

// One walk over a representation tree. The path of groups being examined
// stops link cycles (a lookup or hard link back into an enclosing group);
// the results by node keep a group reached along many paths from being
// examined once per path.
class NodeRuleWalk
{
public:
    // The order of the checks matters. A node still on the path has no entry in results yet, so
    // the path test must catch it before ownRule is entered again. Returning unsetVersion there
    // lets the enclosing maximum ignore the back link instead of failing on it.
    YmfVersion of(const YmfRepresentationNode* node)
    {
        if (node == nullptr)
            return versionOf(Unsupported);
        if (path.contains(node))
            return unsetVersion;
        if (const auto known = results.find(node); known != results.end())
            return known->second;
        YmfVersion version;
        {
            const EnclosingGroupGuard inside(path, node);
            version = withResources(node, ownRule(node));
        }
        results.emplace(node, version);
        return version;
    }

private:
    YmfVersion ownRule(const YmfRepresentationNode* node);
    YmfVersion operandsRule(const YmfRepresentationNode* node, YmfVersion version);
    YmfVersion filterRule(const YmfRepresentationFilterNode* filter);

    static YmfVersion withResources(const YmfRepresentationNode* node, YmfVersion version)
    {
        // Resources can ask for at most SpectralVudUrira2, 1.8.0, so looking at them could not
        // raise this result. The comparison is by version, so a node at 1.100.0 for another
        // reason, such as MultiLobeGGX, also leaves here.
        if (version == versionOf(Unsupported))
            return version;
        ResourceOperatorCollection* resources = node->findResources();
        if (resources == nullptr)
            return version;
        for (const std::string& name : resources->childNames()) {
            // Children that are not resource operators are passed over. One that is raises the
            // version to at least 1.0.0, even when the node's own rule gave unsetVersion.
            if (const auto* resourceOperator = dynamic_cast<const YmfResourceOperatorNode*>(resources->getChild(name)))
                version = maxOf(version, minimumVersionOfResourceOperator(resourceOperator));
        }
        return version;
    }

    EnclosingGroups path;
    std::unordered_map<const YmfBaseNode*, YmfVersion> results;
};

// The first cast that succeeds decides the rule, so a type derived from another type tested here
// must come before its base. Leaf models return directly, while operators, filters, lookups and
// layered nodes recurse through of() and so share its path and results. A type that no cast
// matches is Unsupported.
YmfVersion NodeRuleWalk::ownRule(const YmfRepresentationNode* node)
{
    if (const auto* diffuse = dynamic_cast<const YmfDiffuseModelNode*>(node))
        return isUnlisted(diffuse->model()) ? versionOf(Unsupported) : baseVersion;

    if (const auto* specular = dynamic_cast<const YmfSpecularModelNode*>(node)) {
        return minimumVersionOfSpecularModel(specular->getRepresentationClass(true), specular->model(),
                                             specular->variant(), readBooleanFlag(*specular, "Fresnel", false),
                                             specular->fresnelVariant(), specular->getNumLobes());
    }

    if (const auto* sheen = dynamic_cast<const YmfSheenModelNode*>(node)) {
        const bool known = sheen->model() == SheenModel::Charlie
            && sheen->variant(SheenVariant::Estevez2017) == SheenVariant::Estevez2017;
        return versionOf(known ? SheenModels : Unsupported);
    }

    if (dynamic_cast<const YmfSheenCompensationModelNode*>(node))
        return versionOf(SheenModels);

    if (const auto* transmission = dynamic_cast<const YmfTransmissionModelNode*>(node)) {
        // Only a GGX transmission node supplies a geometry term; for other transmission nodes it
        // stays default constructed.
        SpecularModelVariant geometryTerm;
        if (const auto* ggx = dynamic_cast<const YmfGGXTransmissionModelNode*>(node))
            geometryTerm = ggx->geometryTerm();
        return minimumVersionOfTransmissionModel(transmission->model(), transmission->variant(),
                                                 transmission->fresnelVariant(), geometryTerm);
    }

    if (const auto* volumetric = dynamic_cast<const YmfVolumetricRepresentationNode*>(node)) {
        // Either no phase function or HenyeyGreenstein is accepted. The presence of a resource
        // operator under the VolumeIor name then moves the minimum from 1.6.0 to 1.8.0.
        const PhaseFunction phaseFunction = volumetric->phaseFunction();
        if (!phaseFunction.empty() && !(phaseFunction == PhaseFunction::HenyeyGreenstein))
            return versionOf(Unsupported);
        ResourceOperatorCollection* resources = volumetric->findResources();
        const std::string iorName = semanticResourceName(semanticIndex(ResourceSemantic::VolumeIor));
        const bool hasIor = resources != nullptr
            && dynamic_cast<const YmfResourceOperatorNode*>(resources->getChild(iorName)) != nullptr;
        return versionOf(hasIor ? PlainFresnel : Volumetric);
    }

    if (dynamic_cast<const YmfTabulatedBrdfNode*>(node)) {
        const bool thetaFI = YmfTabulatedBrdfNode::tabulatedBrdfType(*node) == TabulatedBrdfType::ThetaFI;
        return thetaFI ? versionOf(ThetaFIData) : baseVersion;
    }

    if (dynamic_cast<const YmfFlakesBtfNode*>(node))
        return versionOf(ThetaFIData);

    if (dynamic_cast<const YmfCarpaintFlakesNode*>(node))
        return baseVersion;

    if (dynamic_cast<const YmfCompensationModelNode*>(node))
        return versionOf(EnergyCompensation);

    if (dynamic_cast<const YmfRepresentationOperatorNode*>(node)) {
        // This is a starting point that operandsRule can only raise. A sum outside the CarPaint
        // class starts at 1.1.0, and with a GGX operand needing 1.5.0 it ends at 1.5.0. The same
        // sum inside CarPaint starts at 1.0.0 and still ends at 1.5.0.
        YmfVersion version = versionOf(SimpleFilters);
        const bool carPaintCombination = (dynamic_cast<const YmfSummationOperatorNode*>(node)
                                          || dynamic_cast<const YmfMultiplicationOperatorNode*>(node))
            && node->getRepresentationClass(true) == RepresentationClass::CarPaint;
        if (dynamic_cast<const YmfCarpaintNode*>(node) || dynamic_cast<const YmfSvbrdfNode*>(node)
            || carPaintCombination)
            version = baseVersion;
        else if (dynamic_cast<const YmfLayeringOperatorNode*>(node))
            version = versionOf(PlainFresnel);
        return operandsRule(node, version);
    }

    if (const auto* filter = dynamic_cast<const YmfRepresentationFilterNode*>(node))
        return filterRule(filter);

    if (const auto* lookup = dynamic_cast<const YmfRepresentationLookupNode*>(node)) {
        auto* target = dynamic_cast<const YmfRepresentationNode*>(
            const_cast<YmfRepresentationLookupNode*>(lookup)->resolvedNode());
        // A lookup without a representation behind it, or one resolving to itself, has no content
        // to take a version from. The self test comes before of(), which would find the node on
        // the path and answer unsetVersion instead of Unsupported.
        if (target == nullptr || target == node)
            return versionOf(Unsupported);
        return of(target);
    }

    if (dynamic_cast<const YmfLayeredNode*>(node)) {
        YmfVersion version = baseVersion;
        RepresentationOperands* operands = getOperandsNode(node);
        const std::uint64_t count = operands ? operands->count() : 0;
        // Layers are followed straight to their targets instead of calling of() on the lookup. A
        // layer that is no lookup, or whose target does not resolve, therefore adds nothing here,
        // whereas the lookup rule above would make it Unsupported and raise the whole stack.
        for (std::uint64_t i = 0; i < count; ++i) {
            auto* lookup = dynamic_cast<YmfRepresentationLookupNode*>(getRepresentationAt(operands, i));
            auto* target = lookup ? dynamic_cast<const YmfRepresentationNode*>(lookup->resolvedNode()) : nullptr;
            if (target != nullptr && target != lookup)
                version = maxOf(version, of(target));
        }
        return version;
    }

    if (dynamic_cast<const YmfChunkedDataNode*>(node) || dynamic_cast<const YmfSparseRepresentationNode*>(node))
        return baseVersion;

    return versionOf(Unsupported);
}

// Returns the given version unchanged when there is no operands group, and skips children that are
// not representations. Otherwise the result is the maximum of the given version and the operands'
// versions.
YmfVersion NodeRuleWalk::operandsRule(const YmfRepresentationNode* node, YmfVersion version)
{
    RepresentationOperands* operands = getOperandsNode(node);
    if (operands == nullptr)
        return version;
    for (const std::string& name : operands->childNames()) {
        if (const auto* operand = dynamic_cast<const YmfRepresentationNode*>(operands->getChild(name)))
            version = maxOf(version, of(operand));
    }
    return version;
}

YmfVersion NodeRuleWalk::filterRule(const YmfRepresentationFilterNode* filter)
{
    // A filter that is none of the three types below contributes no minimum itself, so its version
    // comes from its input alone. If there is no input either, the result stays unset.
    YmfVersion version = unsetVersion;
    if (const auto* clearCoat = dynamic_cast<const YmfClearCoatFilterNode*>(filter)) {
        // The node expresses the transmission model as a flag, which is translated here into the
        // model the shared clear coat rule expects. A missing flag reads as false and so means
        // refraction.
        const TransmissionModel model = readBooleanFlag(*clearCoat, "NoRefraction", false)
            ? TransmissionModel::NonRefractiveDirac
            : TransmissionModel::RefractiveDirac;
        // The class is that of the topmost representation, because the same coat has different
        // minimums inside CarPaint, inside Volumetric and elsewhere.
        version
            = minimumVersionOfClearCoat(model, clearCoat->transmissionVariant(), getTopRepresentationClass(clearCoat));
    } else if (dynamic_cast<const YmfTransparencyFilterNode*>(filter)) {
        version = versionOf(TransparencyFilter);
    } else if (dynamic_cast<const YmfDisplacementFilterNode*>(filter)) {
        version = versionOf(DisplacementFilter);
    }
    auto* self = const_cast<YmfRepresentationFilterNode*>(filter);
    if (const auto* input = dynamic_cast<const YmfRepresentationNode*>(self->getChild("com.vemko.Input")))
        version = maxOf(version, of(input));
    return version;
}

template <class Enum> Enum namedParameter(const YmfRepresentationItem& item, const std::string& name)
{
    return Enum(getStringParameter(&item, name, L""));
}

// Declared ahead because the item rules are mutually recursive: itemRule calls ownItemRule, which
// calls withChildren, which calls itemRule for the children. No path is kept along the way, so the
// items have to form a tree.
YmfVersion itemRule(YmfRepresentationItem& item);

// Raises the given version to the highest one among the children. With firstOnly, used for
// filters, just child 0 counts and further children are ignored; with no children the given
// version comes back unchanged. Null children are skipped.
YmfVersion withChildren(YmfRepresentationItem& item, YmfVersion version, bool firstOnly)
{
    const std::size_t count = firstOnly ? std::min<std::size_t>(item.numChildren(), 1) : item.numChildren();
    for (std::size_t i = 0; i < count; ++i) {
        if (YmfRepresentationItem* child = item.childAt(i))
            version = maxOf(version, itemRule(*child));
    }
    return version;
}

RepresentationClass topClassOf(YmfRepresentationItem& item)
{
    return getLayerRepresentationClass(item.topRepresentation(), 0);
}

// The counterpart of NodeRuleWalk::ownRule, selecting by kind instead of by node type and reading
// the settings from named parameters. It covers the item and its children but not the item's own
// resources, which itemRule adds afterwards.
YmfVersion ownItemRule(YmfRepresentationItem& item)
{
    using Kind = RepresentationKind;
    switch (static_cast<Kind>(item.getKind())) {
    case Kind::CarPaint:
    case Kind::Svbrdf:
        return withChildren(item, baseVersion, false);
    case Kind::Layered: {
        YmfVersion version = baseVersion;
        // Every layer is considered, and null ones are skipped. The base version is the floor, so
        // a stack without layers needs 1.0.0.
        for (std::size_t i = 0; i < item.numChildren(); ++i) {
            YmfRepresentationItem* child = item.childAt(i);
            if (child == nullptr)
                continue;
            // A layer that only names its target carries the target's version.
            const bool reference = child->numChildren() == 0 && child->resourceCount() == 0;
            version = maxOf(version, reference ? child->getVersion() : itemRule(*child));
        }
        return version;
    }
    case Kind::DiffuseModel:
        return isUnlisted(namedParameter<DiffuseModel>(item, "Model")) ? versionOf(Unsupported) : baseVersion;
    case Kind::SpecularModel: {
        // FresnelVariantExternal takes precedence, and FresnelVariant is read only when the former
        // is empty.
        FresnelVariant fresnelVariant = namedParameter<FresnelVariant>(item, "FresnelVariantExternal");
        if (fresnelVariant.empty())
            fresnelVariant = namedParameter<FresnelVariant>(item, "FresnelVariant");
        return minimumVersionOfSpecularModel(
            item.getRepresentationClass(true), namedParameter<SpecularModel>(item, "Model"),
            namedParameter<SpecularModelVariant>(item, "Variant"), item.boolParameter("Fresnel", false), fresnelVariant,
            item.intParameter("NumLobes", 1));
    }
    case Kind::TransmissionModel:
        return minimumVersionOfTransmissionModel(namedParameter<TransmissionModel>(item, "TransmissionModel"),
                                                 namedParameter<TransmissionVariant>(item, "TransmissionVariant"),
                                                 namedParameter<FresnelVariant>(item, "FresnelVariant"),
                                                 namedParameter<SpecularModelVariant>(item, "GeometryTerm"));
    case Kind::TabulatedBrdf:
        return namedParameter<TabulatedBrdfType>(item, "Type") == TabulatedBrdfType::ThetaFI ? versionOf(ThetaFIData)
                                                                                             : baseVersion;
    case Kind::FlakesBtf:
        return versionOf(ThetaFIData);
    case Kind::ClearCoatFilter:
        // Here the transmission model is a parameter of its own, not a refraction flag as on the
        // node. Only the first child is followed, matching the single input that filterRule reads.
        return withChildren(item,
                            minimumVersionOfClearCoat(namedParameter<TransmissionModel>(item, "TransmissionModel"),
                                                      namedParameter<TransmissionVariant>(item, "TransmissionVariant"),
                                                      topClassOf(item)),
                            true);
    case Kind::TransparencyFilter:
        return withChildren(item, versionOf(TransparencyFilter), true);
    case Kind::DisplacementFilter:
        return withChildren(item, versionOf(DisplacementFilter), true);
    case Kind::AdditionOperator:
    case Kind::MultiplicationOperator: {
        // The class is taken from layer 0 of this item itself, not from the top representation as
        // topClassOf does for clear coats.
        const bool carPaint = getLayerRepresentationClass(&item, 0) == RepresentationClass::CarPaint;
        return withChildren(item, carPaint ? baseVersion : versionOf(SimpleFilters), false);
    }
    case Kind::SubtractionOperator:
    case Kind::DivisionOperator:
        return withChildren(item, versionOf(SimpleFilters), false);
    case Kind::LayeringOperator:
        return withChildren(item, versionOf(PlainFresnel), false);
    case Kind::Volumetric: {
        const PhaseFunction phaseFunction = namedParameter<PhaseFunction>(item, "PhaseFunction");
        if (!phaseFunction.empty() && !(phaseFunction == PhaseFunction::HenyeyGreenstein))
            return versionOf(Unsupported);
        return versionOf(item.hasResource(semanticIndex(ResourceSemantic::VolumeIor)) ? PlainFresnel : Volumetric);
    }
    case Kind::DecorrelatedFullMatrixFactorization:
    case Kind::DecorrelatedPerViewFactorization:
        return baseVersion;
    case Kind::DiffuseEnergyCompensationModel:
    case Kind::SpecularEnergyCompensationModel:
        return versionOf(EnergyCompensation);
    case Kind::SheenEnergyCompensationModel:
        return versionOf(SheenModels);
    case Kind::SheenModel: {
        const bool known = namedParameter<SheenModel>(item, "Model") == SheenModel::Charlie
            && namedParameter<SheenVariant>(item, "Variant") == SheenVariant::Estevez2017;
        return versionOf(known ? SheenModels : Unsupported);
    }
    default:
        return versionOf(Unsupported);
    }
}

YmfVersion itemRule(YmfRepresentationItem& item)
{
    YmfVersion version = ownItemRule(item);
    // An item without resources is finished here, which also avoids finding the top class for
    // nothing. As in withResources, an Unsupported result cannot be raised by resources.
    if (version == versionOf(Unsupported) || item.resourceCount() == 0)
        return version;
    // The top class is the same for all resources of the item, so it is found once before the
    // loop. Spectral data needs 1.8.0 under VudUrira2 and 1.6.1 under other classes.
    const bool vudUrira2 = topClassOf(item) == RepresentationClass::VudUrira2;
    for (std::size_t i = 0; i < item.resourceCount(); ++i) {
        const YmfResourceItem* resource = item.resourceAt(i);
        if (resource == nullptr)
            continue;
        if (resource->hasSpectralData())
            version.require(vudUrira2 ? SpectralVudUrira2 : SpectralResources);
        else
            version = maxOf(version, baseVersion);
    }
    return version;
}

} // namespace

YmfVersion lowestValidVersion()
{
    // The threshold against which results are tested. It is below baseVersion, so 1.0.0 passes,
    // while unsetVersion falls under it and is recognised as no result.
    return {0, 1, 0};
}

YmfVersion unsupportedVersion()
{
    return versionOf(Unsupported);
}

// Starts at 1.0.0 and lets model, variant, Fresnel term and lobe count each raise it
// independently. A GGX model with a Schlick1994 term outside the car paint classes gives the
// maximum of 1.5.0 and 1.1.0, which is 1.5.0. Listed models other than GGX and listed variants
// other than Ross2005 add nothing.
YmfVersion minimumVersionOfSpecularModel(const RepresentationClass& representationClass, const SpecularModel& model,
                                         const SpecularModelVariant& variant, bool fresnel,
                                         const FresnelVariant& fresnelVariant, std::int32_t numLobes)
{
    YmfVersion version = baseVersion;
    const bool carPaint = isCarPaintClass(representationClass);
    if (model == SpecularModel::GGX)
        version.require(GGXModel);
    else if (isUnlisted(model))
        version.require(Unsupported);
    if (variant == SpecularModelVariant::Ross2005)
        version.require(Ross2005Variant);
    else if (isUnlisted(variant))
        version.require(Unsupported);
    // The Fresnel variant matters only when the term is switched on; with fresnel false even an
    // unknown variant name has no effect.
    if (fresnel)
        version = maxOf(version, fresnelVersion(fresnelVariant, carPaint));
    // In the car paint classes several lobes cost nothing extra. A three-lobe GGX stays at 1.5.0
    // there but needs 1.100.0 elsewhere, and any other model with more than one lobe is
    // Unsupported outside those classes.
    if (numLobes > 1 && !carPaint)
        version.require(model == SpecularModel::GGX ? MultiLobeGGX : Unsupported);
    return version;
}

// Accepts a fixed set of combinations and leaves the version unset for the rest, which the last
// line turns into Unsupported. Only NonRefractiveDirac takes other Fresnel variants:
// Schlick1994Colored stays at 1.8.0, since its own 1.7.0 is lower, while Schlick1994Normalized
// raises the result to 1.100.0. GGX and RefractiveDirac need an empty variant and a plain Fresnel
// term.
YmfVersion minimumVersionOfTransmissionModel(const TransmissionModel& model, const TransmissionVariant& variant,
                                             const FresnelVariant& fresnelVariant,
                                             const SpecularModelVariant& geometryTerm)
{
    YmfVersion version = unsetVersion;
    const bool plainFresnel = fresnelVariant.empty() || fresnelVariant == FresnelVariant::SimpleFresnel;
    if (model == TransmissionModel::NonRefractiveDirac
        && (variant.empty() || variant == TransmissionVariant::DSPBR2020x)) {
        version.require(TransmissionModels);
        version = maxOf(version, fresnelVersion(fresnelVariant, false));
    } else if (model == TransmissionModel::GGX && variant.empty() && plainFresnel
               && (geometryTerm.empty() || geometryTerm == SpecularModelVariant::Ross2005)) {
        version.require(TransmissionModels);
    } else if (model == TransmissionModel::RefractiveDirac && variant.empty() && plainFresnel) {
        version.require(TransmissionModels);
    }
    return version < lowestValidVersion() ? versionOf(Unsupported) : version;
}

// The representation class is tested first, because it changes what a model may do. A
// RefractiveDirac coat with an empty variant gives 1.0.0 in CarPaint, 1.1.0 in Volumetric and
// Unsupported elsewhere, where refraction requires NoSolidAngleCompression. NonRefractiveDirac
// works the other way round: it is accepted only outside CarPaint and Volumetric, at 1.3.0 with an
// empty variant or 1.7.1 with DSPBR2020x.
YmfVersion minimumVersionOfClearCoat(const TransmissionModel& model, const TransmissionVariant& variant,
                                     const RepresentationClass& representationClass)
{
    YmfVersion version = unsetVersion;
    const bool refracting = model == TransmissionModel::RefractiveDirac
        && (variant.empty() || variant == TransmissionVariant::NoSolidAngleCompression);
    if (representationClass == RepresentationClass::CarPaint) {
        if (refracting)
            version = baseVersion;
    } else if (representationClass == RepresentationClass::Volumetric) {
        if (refracting)
            version.require(RefractingClearCoat);
    } else if (model == TransmissionModel::RefractiveDirac) {
        if (variant == TransmissionVariant::NoSolidAngleCompression)
            version.require(RefractingClearCoat);
    } else if (model == TransmissionModel::NonRefractiveDirac) {
        if (variant.empty())
            version.require(NonRefractingClearCoat);
        else if (variant == TransmissionVariant::DSPBR2020x)
            version.require(DspbrClearCoat);
    }
    return version < lowestValidVersion() ? versionOf(Unsupported) : version;
}

// An arithmetic operator takes its version from its operands alone and returns before the spectral
// test below. A leaf operator is judged by that test. Combining a non-spectral and a spectral leaf
// outside VudUrira2 gives the maximum of 1.0.0 and 1.6.1, which is 1.6.1.
YmfVersion minimumVersionOfResourceOperator(const YmfResourceOperatorNode* resourceOperator)
{
    if (resourceOperator == nullptr)
        return unsetVersion;
    YmfVersion version = baseVersion;
    if (const auto* arithmetic = dynamic_cast<const YmfArithmeticResourceOperatorNode*>(resourceOperator)) {
        // Operands nest as groups below their operator. A hard link back to
        // an enclosing operator would be walked forever without the path,
        // and one operator reached along many paths is examined once.
        struct Walk
        {
            EnclosingGroups path;
            std::unordered_map<const YmfBaseNode*, YmfVersion> results;

            YmfVersion operator()(const YmfArithmeticResourceOperatorNode* node)
            {
                if (const auto known = results.find(node); known != results.end())
                    return known->second;
                const EnclosingGroupGuard inside(path, node);
                YmfVersion version = baseVersion;
                const std::uint64_t count = node->numOperands();
                for (std::uint64_t i = 0; i < count; ++i) {
                    const YmfResourceOperatorNode* operand = node->getOperand(i);
                    // The path has to be checked before recursing, because the call operator
                    // itself only looks in results, where an operator still being examined has no
                    // entry. A missing operand or a back link is left out of the maximum.
                    if (operand == nullptr || path.contains(operand))
                        continue;
                    if (const auto* nested = dynamic_cast<const YmfArithmeticResourceOperatorNode*>(operand))
                        version = maxOf(version, (*this)(nested));
                    else
                        version = maxOf(version, minimumVersionOfResourceOperator(operand));
                }
                results.emplace(node, version);
                return version;
            }
        };
        return Walk{}(arithmetic);
    }
    if (resourceOperator->isSpectral()) {
        // The limit depends on where the operator is used, so the search goes from the operator up
        // to its enclosing representation and on to the top class.
        const RepresentationClass topClass = getTopRepresentationClass(findEnclosingRepresentation(resourceOperator));
        version.require(topClass == RepresentationClass::VudUrira2 ? SpectralVudUrira2 : SpectralResources);
    }
    return version;
}

YmfVersion minimumVersionOfRepresentation(const YmfRepresentationNode* representation)
{
    // Each query gets a new walk, so results keyed by node address never outlive the call or go
    // stale when the tree changes.
    return NodeRuleWalk().of(representation);
}

YmfVersion minimumVersionOfItem(YmfRepresentationItem* item)
{
    return item ? itemRule(*item) : versionOf(Unsupported);
}

// Mode 0 returns the stored version even if it is unset, mode 2 computes one only when the stored
// version is below 0.1.0, and any other mode always computes. A null representation gives
// unsetVersion in mode 0 and the Unsupported version in the other modes.
YmfVersion representationVersion(const YmfRepresentationNode* representation, int mode)
{
    const YmfVersion stored = representation ? representation->getVersion() : unsetVersion;
    if (mode == 0)
        return stored;
    if (mode == 2 && !(stored < lowestValidVersion()))
        return stored;
    return minimumVersionOfRepresentation(representation);
}

bool isRepresentationVersionSupported(const YmfRepresentationNode* representation)
{
    // Mode 2 trusts a valid stored version and pays for the tree walk only without one. Both
    // limits are inclusive, so a version equal to the current one is accepted. The lower test
    // still matters after computing, since a filter with neither a rule nor an input can come out
    // unset.
    const YmfVersion version = representationVersion(representation, 2);
    return !(version < lowestValidVersion()) && !(YmfVersion::current() < version);
}

} // namespace ymf::resource
