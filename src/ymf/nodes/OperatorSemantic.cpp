/*
 * Finds which resource slot of a representation an operator node serves. getSemantic first makes
 * sure that the node lies in a collection of resource operators, then takes the enclosing
 * representation and the outermost operator above the node. The representation's class selects the
 * semantics to try, and each is tested by fetching the child with that slot's name and comparing
 * it with the operator by identity. A step without a match ends in `none`.
 */
#include "ymf/nodes/OperatorSemantic.h"

#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"

#include <initializer_list>

namespace ymf {

namespace {

using S = ResourceSemantic;
constexpr int none = semanticIndex(S::None);

// The outermost resource operator on the ancestor line, else the node.
const YmfBaseNode* outermostOperator(const YmfBaseNode* node)
{
    // Climbs to the root and does not stop at the first operator, because operators nest as
    // operands: for a lookup inside an inner operator inside an outer one, the outer one is the
    // answer. Without an operator above it the node itself is returned, whatever its type.
    const YmfBaseNode* result = node;
    for (const YmfBaseNode* ancestor = node->getParent(); ancestor; ancestor = ancestor->getParent()) {
        if (dynamic_cast<const YmfResourceOperatorNode*>(ancestor))
            result = ancestor;
    }
    return result;
}

bool liesInOperatorCollection(const YmfBaseNode* node)
{
    // Starts at the parent, so a collection does not count as lying in itself. The distance does
    // not matter, which lets deeply nested operands pass.
    for (const YmfBaseNode* ancestor = node->getParent(); ancestor; ancestor = ancestor->getParent()) {
        if (dynamic_cast<const ResourceOperatorCollection*>(ancestor))
            return true;
    }
    return false;
}

// Whether the slot of the semantic in the representation's resources holds
// exactly that operator.
bool slotHolds(ResourceOperatorCollection* resources, S semantic, const YmfBaseNode* op)
{
    if (!resources)
        return false;
    // Slot names repeat between classes, "Height" for instance in diffuse, specular and SVBRDF
    // representations, so a name has meaning only within the list of one class. The null check
    // keeps an absent slot from matching.
    auto* slot = dynamic_cast<YmfResourceOperatorNode*>(resources->getChild(semanticResourceName(semanticIndex(semantic))));
    return slot != nullptr && slot == op;
}

// The first semantic of the list whose slot holds the operator.
int firstSlotHolding(ResourceOperatorCollection* resources, std::initializer_list<S> semantics, const YmfBaseNode* op)
{
    // If two semantics of a list shared a slot name, the earlier one would win, so the order of
    // the lists matters.
    for (S semantic : semantics) {
        if (slotHolds(resources, semantic, op))
            return semanticIndex(semantic);
    }
    return none;
}

int specularSemantic(const YmfSpecularModelNode& model, ResourceOperatorCollection* resources, const YmfBaseNode* op)
{
    // Slots in this order, not that of the specular kind's semantic list.
    const int semantic = firstSlotHolding(resources,
                                          {S::SpecularColor, S::SpecularAmount, S::SpecularNormal, S::Lobes,
                                           S::AnisotropicRotation, S::Fresnel, S::SpecularIor,
                                           S::DiffuseRoughnessThreshold, S::SpecularHeight},
                                          op);
    // Gaussian lobes sit in the same slot as those of the other specular models, so only the
    // model's class can tell the two semantics apart.
    if (semantic == semanticIndex(S::Lobes) && dynamic_cast<const YmfGaussianSpecularModelNode*>(&model))
        return semanticIndex(S::GaussianLobes);
    return semantic;
}

int transmissionSemantic(const YmfTransmissionModelNode& model, ResourceOperatorCollection* resources,
                         const YmfBaseNode* op)
{
    int semantic = firstSlotHolding(
        resources, {S::TransmissionColor, S::TransmissionNormal, S::TransmissionIor, S::InternalReflectionAmount},
        op);
    // The narrower lists are tried only after the common one has failed and only for their own
    // class. "SpecularColor" or "Lobes" on a refractive Dirac model therefore ends as `none`.
    if (semantic == none && dynamic_cast<const YmfNonRefractiveDiracTransmissionModelNode*>(&model))
        semantic = firstSlotHolding(
            resources, {S::TransmissionSpecularColor, S::TransmissionSpecularAmount, S::TransmissionFresnel}, op);
    if (semantic == none && dynamic_cast<const YmfGGXTransmissionModelNode*>(&model))
        semantic = firstSlotHolding(resources, {S::TransmissionLobes}, op);
    return semantic;
}

int semanticInRepresentation(const YmfRepresentationNode& representation, const YmfBaseNode* op)
{
    ResourceOperatorCollection* resources = representation.findResources();
    // The first matching class returns, so a class that derives from two of those tested here is
    // handled by the earlier test. A null `resources` needs no check, since slotHolds answers
    // false for it.
    if (dynamic_cast<const YmfDiffuseModelNode*>(&representation))
        return firstSlotHolding(resources, {S::DiffuseColor, S::Normal, S::DiffuseHeight}, op);
    if (auto* specular = dynamic_cast<const YmfSpecularModelNode*>(&representation))
        return specularSemantic(*specular, resources, op);
    if (dynamic_cast<const YmfSheenModelNode*>(&representation))
        return firstSlotHolding(resources, {S::SheenColor, S::SheenLobes, S::SheenNormal}, op);
    if (auto* transmission = dynamic_cast<const YmfTransmissionModelNode*>(&representation))
        return transmissionSemantic(*transmission, resources, op);
    if (auto* svbrdf = dynamic_cast<const YmfSvbrdfNode*>(&representation)) {
        // The height operator may come from the SVBRDF's diffuse model.
        if (YmfResourceOperatorNode* height = svbrdf->findHeightOperator(); height && height == op)
            return semanticIndex(S::SvbrdfHeight);
        return firstSlotHolding(resources, {S::SvbrdfAlpha}, op);
    }
    if (dynamic_cast<const YmfClearCoatFilterNode*>(&representation))
        return firstSlotHolding(resources, {S::ClearCoatIor, S::ClearCoatNormal}, op);
    if (dynamic_cast<const YmfDisplacementFilterNode*>(&representation))
        return firstSlotHolding(resources, {S::Height}, op);
    if (dynamic_cast<const YmfTransparencyFilterNode*>(&representation))
        return firstSlotHolding(resources, {S::Alpha}, op);
    if (dynamic_cast<const YmfTabulatedBrdfNode*>(&representation))
        return firstSlotHolding(resources, {S::TabulatedBrdf}, op);
    if (dynamic_cast<const YmfFlakesBtfNode*>(&representation))
        return firstSlotHolding(resources, {S::Flakes}, op);
    if (dynamic_cast<const YmfVolumetricRepresentationNode*>(&representation))
        return firstSlotHolding(resources, {S::SigmaA, S::SigmaS, S::PhaseFunctionG, S::VolumeIor}, op);
    // The compensation kinds list no semantics in the kind table, so representationKindOfSemantic
    // does not lead from this answer back to them.
    if (dynamic_cast<const YmfCompensationModelNode*>(&representation))
        return firstSlotHolding(resources, {S::SpecularAmount}, op);
    return none;
}

} // namespace

int getSemantic(const YmfBaseNode* node)
{
    // The null test must come first, because liesInOperatorCollection dereferences the node.
    if (!node || !liesInOperatorCollection(node))
        return none;
    const YmfRepresentationNode* representation = findEnclosingRepresentation(node);
    if (!representation)
        return none;
    // Operands carry no semantic of their own: an operand two operators below the "Normal" slot of
    // a diffuse model is replaced by the operator in that slot and answers Normal.
    return semanticInRepresentation(*representation, outermostOperator(node));
}

} // namespace ymf
