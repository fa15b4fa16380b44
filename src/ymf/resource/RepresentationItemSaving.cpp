// Saving representation items into representation nodes: the node of the
// right type, then parameters, resources and children, then the version.

#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfLogger.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfKelmiroToolNodes.h"
#include "ymf/nodes/YmfLayeredNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/resource/RepresentationModelReading.h"
#include "ymf/resource/RepresentationNodeQueries.h"
#include "ymf/resource/RepresentationVersions.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <memory>
#include <string>

namespace ymf::resource {
namespace {

using Kind = RepresentationKind;

// The lookup in the sibling specular model and the copy made for a compensation node both use this
// index, so the two stay in step.
constexpr std::int32_t specularAmountSemantic = 3;

// Takes the raw number because items hold their kind as an integer; a value outside these three,
// such as noKind, is simply no filter.
bool isFilterKind(std::int32_t kind)
{
    return kind == static_cast<std::int32_t>(Kind::ClearCoatFilter) ||
           kind == static_cast<std::int32_t>(Kind::TransparencyFilter) ||
           kind == static_cast<std::int32_t>(Kind::DisplacementFilter);
}

// The item itself, or the first item below a chain of filters that have
// nothing enabled to add; null when such a filter has no input.
YmfRepresentationItem* passDisabledFilters(YmfRepresentationItem* item)
{
    // Stops at the first item that is no filter or has an enabled resource. A transparency filter
    // with nothing enabled, above a clear coat with one enabled resource, gives the clear coat.
    while (item != nullptr && isFilterKind(item->getKind()) && item->enabledResourceCount() == 0)
        item = item->childAt(0);
    return item;
}

// A node that already has the type is returned as it is, so its identity survives a repeated save.
// Another one is recreated, and the caller must go on with the returned pointer. Null stays null,
// and so does a node that is no representation node.
YmfRepresentationNode* useAs(YmfBaseNode* node, const std::string& typeName)
{
    if (node != nullptr && node->getTypeName() != typeName)
        node = node->recreateAs(typeName);
    return dynamic_cast<YmfRepresentationNode*>(node);
}

// Whether spatial data of this save is read by lookups of several materials,
// which files older than that feature cannot express.
bool sharesSpatialDataAcrossMaterials(const WrittenResourceMap& writtenResources)
{
    for (const auto& [data, lookups] : writtenResources) {
        if (!data || !data->isSpatial())
            continue;
        const YmfMaterialNode* first = nullptr;
        // Tells "no live lookup seen yet" apart from a lookup whose material is null, which is
        // compared like the others.
        bool any = false;
        for (const auto& watch : lookups) {
            const YmfResourceLookupOperatorNode* lookup = watch.get();
            if (lookup == nullptr)
                continue;
            if (any && lookup->getMaterial() != first)
                return true;
            // Comparing with the previous lookup is enough: for materials A, A, B the earlier ones
            // were equal, and B returns true.
            first = lookup->getMaterial();
            any = true;
        }
    }
    return false;
}

// An empty name means that the model has no stored form, and the callers then refuse the item. A
// missing Model parameter ends there too, because it matches none of the models.
std::string modelTypeName(const YmfRepresentationItem& item)
{
    const SpecularModel model(getStringParameter(&item, "Model", {}));
    if (model == SpecularModel::Gaussian)
        return YmfGaussianSpecularModelNode::typeName();
    if (model == SpecularModel::Phong)
        return YmfPhongSpecularModelNode::typeName();
    if (model == SpecularModel::BlinnPhong)
        return YmfBlinnPhongSpecularModelNode::typeName();
    if (model == SpecularModel::Ward)
        return YmfWardSpecularModelNode::typeName();
    if (model == SpecularModel::CookTorrance)
        return YmfCookTorranceSpecularModelNode::typeName();
    if (model == SpecularModel::GGX)
        return YmfGGXSpecularModelNode::typeName();
    // Falls through to the empty name after logging, so the save of this item fails instead of
    // storing a different model.
    if (model == SpecularModel::Gaussian2)
        BOOST_LOG_SEV(ymf::logger(), base::logging::ESeverity::error)
            << "Gaussian2 model not intended for storage in Ymf file";
    return {};
}

std::string transmissionTypeName(const YmfRepresentationItem& item)
{
    const TransmissionModel model(getStringParameter(&item, "TransmissionModel", {}));
    if (model == TransmissionModel::RefractiveDirac)
        return YmfRefractiveDiracTransmissionModelNode::typeName();
    if (model == TransmissionModel::NonRefractiveDirac)
        return YmfNonRefractiveDiracTransmissionModelNode::typeName();
    if (model == TransmissionModel::GGX)
        return YmfGGXTransmissionModelNode::typeName();
    return {};
}

} // namespace

// The empty name is the sign for "cannot be stored": findOrCreateRepresentationNode then returns
// null and writeChildren reports failure, in both cases before a node is created for the item. For
// the model kinds the name depends on a parameter as well as on the kind.
std::string YmfRepresentationItem::targetNodeTypeName() const
{
    switch (static_cast<Kind>(kind)) {
    case Kind::CarPaint:
        return YmfCarpaintNode::typeName();
    case Kind::Svbrdf:
        return YmfSvbrdfNode::typeName();
    case Kind::Layered:
        return YmfLayeredNode::typeName();
    case Kind::DiffuseModel:
        return DiffuseModel(getStringParameter(this, "Model", {})) == DiffuseModel::Lambert
                   ? YmfLambertDiffuseModelNode::typeName()
                   : std::string();
    case Kind::SpecularModel:
        return modelTypeName(*this);
    case Kind::TransmissionModel:
        return transmissionTypeName(*this);
    case Kind::TabulatedBrdf:
        return YmfTabulatedBrdfNode::typeName();
    case Kind::FlakesBtf:
        return YmfFlakesBtfNode::typeName();
    case Kind::ClearCoatFilter:
        return YmfClearCoatFilterNode::typeName();
    case Kind::TransparencyFilter:
        return YmfTransparencyFilterNode::typeName();
    case Kind::DisplacementFilter:
        return YmfDisplacementFilterNode::typeName();
    case Kind::AdditionOperator:
        return YmfSummationOperatorNode::typeName();
    case Kind::MultiplicationOperator:
        return YmfMultiplicationOperatorNode::typeName();
    case Kind::SubtractionOperator:
        return YmfSubtractionOperatorNode::typeName();
    case Kind::DivisionOperator:
        return YmfDivisionOperatorNode::typeName();
    case Kind::LayeringOperator:
        return YmfLayeringOperatorNode::typeName();
    case Kind::Volumetric:
        return YmfVolumetricRepresentationNode::typeName();
    case Kind::DiffuseEnergyCompensationModel:
        return YmfDiffuseCompensationModelNode::typeName();
    case Kind::SpecularEnergyCompensationModel:
        return YmfSpecularCompensationModelNode::typeName();
    case Kind::SheenEnergyCompensationModel:
        return YmfSheenCompensationModelNode::typeName();
    case Kind::SheenModel:
        return SheenModel(getStringParameter(this, "Model", {})) == SheenModel::Charlie
                   ? YmfCharlieSheenModelNode::typeName()
                   : std::string();
    default:
        return {};
    }
}

// Resolves the index to a node of the wanted type and writes the chosen position back into it.
// Edit inputs are found by name below the edit node, other representations by position in the
// material's list. An empty type name or a parent that is no material is refused before anything
// is created.
YmfRepresentationNode* findOrCreateRepresentationNode(YmfBaseNode* parent, std::int32_t& index, bool toEditInputs,
                                                      const std::string& typeName)
{
    auto* material = dynamic_cast<YmfMaterialNode*>(parent);
    if (typeName.empty() || material == nullptr)
        return nullptr;
    const auto count = static_cast<std::int32_t>(material->numRepresentations());

    if (toEditInputs) {
        YmfKelmiroEditNode* edit = material->getKelmiroEdit(true);
        InputSemanticsCollection* inputs = edit ? edit->getOrCreateInputSemantics(true) : nullptr;
        if (inputs == nullptr)
            return nullptr;
        // The search starts at the number of representations, not at zero. With two
        // representations and inputs named "2" and "3", the index becomes 4.
        if (index < 0) {
            index = count;
            while (inputs->get(intToString(index)) != nullptr)
                ++index;
        }
        // A given index serves as a name and is not held to the count, so the numbers of edit
        // inputs may have gaps.
        const std::string name = intToString(index);
        if (YmfBaseNode* existing = inputs->getChild(name))
            return useAs(existing, typeName);
        return dynamic_cast<YmfRepresentationNode*>(inputs->createChild(name, typeName, true));
    }

    MaterialRepresentations* representations = material->getOrCreateRepresentations(true);
    if (representations == nullptr)
        return nullptr;
    // With three nodes, -1 and 5 both become 3, the append position, while 0 to 2 select an
    // existing place.
    if (index < 0 || index > count)
        index = count;
    if (index == count)
        return appendOperandNode(representations, typeName);
    if (YmfRepresentationNode* existing = material->getRepresentation(static_cast<std::uint64_t>(index)))
        return useAs(existing, typeName);
    // Reached when the place lies below the count but gave no representation node. The child of
    // that name is recreated if its type differs; otherwise there is nothing usable and the result
    // is null.
    YmfBaseNode* other = representations->getChild(intToString(index));
    return other != nullptr && other->getTypeName() != typeName ? useAs(other, typeName) : nullptr;
}

// Entry point for the top item of a tree. On success nodeIndex and the item's own index both name
// the node used. A false result can still leave a partly written node, because save goes on after
// a failed part.
bool YmfRepresentationItem::saveInto(YmfBaseNode* parent, std::int32_t& nodeIndex, std::int32_t writeMode,
                                     bool toEditInputs, std::shared_ptr<WrittenResourceMap> writtenResources)
{
    if (parent == nullptr || parent->isReadOnly())
        return false;
    YmfRepresentationItem* stored = this;
    // Edit inputs keep a filter even when it has nothing enabled; elsewhere its input is stored in
    // its place.
    if (!toEditInputs) {
        stored = passDisabledFilters(this);
        if (stored == nullptr)
            return false;
    }
    YmfRepresentationNode* node =
        findOrCreateRepresentationNode(parent, nodeIndex, toEditInputs, stored->targetNodeTypeName());
    if (node == nullptr) {
        // The item must not go on pointing at a node from an earlier save.
        index = -1;
        return false;
    }
    // Recorded on this item even when an inner one is stored for it, since this is the item the
    // caller holds.
    index = nodeIndex;
    // A caller that saves several items can pass one map for them all; without one, the map covers
    // this tree only.
    if (!writtenResources)
        writtenResources = std::make_shared<WrittenResourceMap>();
    const bool result = stored->save(node, writeMode, *writtenResources, !toEditInputs);
    // Runs after the inner item's save, so that the information of the outer, skipped filter is
    // what the node ends up with.
    if (stored != this)
        writeRepresentationInfo(node);
    if (result && node->getFile() != nullptr)
        node->getFile()->updateFileVersion();
    return result;
}

// Runs the three writing steps one after the other, whatever their results, and sets the version
// last, when the map knows the resources of the node and its children. A null node makes the
// result false.
bool YmfRepresentationItem::save(YmfRepresentationNode* node, std::int32_t writeMode,
                                 WrittenResourceMap& writtenResources, bool skipDisabledFilters)
{
    const bool parametersWritten = writeParameters(node, skipDisabledFilters);
    const bool resourcesWritten = writeResources(node, writeMode, writtenResources, skipDisabledFilters);
    const bool childrenWritten = writeChildren(node, writeMode, writtenResources, skipDisabledFilters);
    if (node != nullptr) {
        // A version below 0.1.0 counts as unset: {-1, -1, -1} is replaced by the minimum the item
        // needs, while {1, 2, 0} is kept.
        YmfVersion nodeVersion = version < YmfVersion{0, 1, 0} ? minimumVersionOfItem(this) : version;
        if (sharesSpatialDataAcrossMaterials(writtenResources))
            nodeVersion.require(21);
        node->setVersion(nodeVersion, false, false);
    }
    return parametersWritten && resourcesWritten && childrenWritten;
}

// Decides by the node's type, not by the item's kind. A filter node takes at most one input, an
// operator node takes a list of operands, and for other nodes the children are left unwritten
// without this being a failure.
bool YmfRepresentationItem::writeChildren(YmfRepresentationNode* node, std::int32_t writeMode,
                                          WrittenResourceMap& writtenResources, bool skipDisabledFilters)
{
    if (node == nullptr)
        return false;
    // Disabled filters are passed over at this level as well, so one between an operator and its
    // operand leaves no node.
    const auto input = [&](YmfRepresentationItem* child) {
        return skipDisabledFilters ? passDisabledFilters(child) : child;
    };

    if (dynamic_cast<YmfRepresentationFilterNode*>(node) != nullptr) {
        if (children.size() > 1)
            return false;
        YmfRepresentationItem* child = children.empty() ? nullptr : input(children.front().get());
        // A filter that is itself stored may lack an input. That differs from saveInto, where a
        // disabled filter without input is refused.
        if (child == nullptr)
            return true;
        const std::string typeName = child->targetNodeTypeName();
        if (typeName.empty())
            return false;
        YmfRepresentationNode* inputNode = getOrCreateInputNode(node, true, typeName);
        return child->save(inputNode, writeMode, writtenResources, skipDisabledFilters);
    }

    if (dynamic_cast<YmfRepresentationOperatorNode*>(node) == nullptr)
        return true;
    bool result = true;
    for (std::size_t i = 0; i < children.size(); ++i) {
        YmfRepresentationItem* child = input(children[i].get());
        if (child == nullptr)
            continue;
        const std::string typeName = child->targetNodeTypeName();
        if (typeName.empty()) {
            result = false;
            continue;
        }
        // An operand keeps its place across saves: the node at the child's position is reused, or
        // recreated if the type changed.
        YmfRepresentationNode* operandNode = useAs(getRepresentationAt(getOperandsNode(node), i), typeName);
        if (operandNode == nullptr) {
            RepresentationOperands* operands = getOperandsNode(node);
            // The collection is created only once a first operand has to be appended, so an
            // operator without children gets none here.
            if (operands == nullptr)
                operands = node->createChild<RepresentationOperands>("com.vemko.Operands", true);
            operandNode = appendOperandNode(operands, typeName);
        }
        // The call stands left of the && so that it still runs after an earlier child has failed.
        result = child->save(operandNode, writeMode, writtenResources, skipDisabledFilters) && result;
    }
    return result;
}

bool YmfRepresentationItem::writeResources(YmfRepresentationNode* node, std::int32_t writeMode,
                                           WrittenResourceMap& writtenResources, bool skipDisabledFilters)
{
    if (node == nullptr)
        return false;
    bool result = true;
    for (const auto& [semantic, item] : resources)
        result = item->save(node, semantic, skipDisabledFilters, writeMode, writtenResources, false) && result;

    // Energy compensation reads the specular amount of the summation's
    // specular model unless it names a model of its own.
    if (dynamic_cast<YmfCompensationModelNode*>(node) == nullptr || hasResource(specularAmountSemantic) ||
        hasParameter("NonDefaultSpecularModel"))
        return result;
    const YmfRepresentationItem* summation = nullptr;
    // Climbs to the nearest enclosing summation, past operators or filters in between. Without one
    // there is no model to borrow from, and the node stays without an amount.
    for (auto* above = dynamic_cast<YmfRepresentationItem*>(getParent()); above != nullptr;
         above = dynamic_cast<YmfRepresentationItem*>(above->getParent())) {
        if (above->kind == static_cast<std::int32_t>(Kind::AdditionOperator)) {
            summation = above;
            break;
        }
    }
    const YmfRepresentationItem* specular =
        summation ? summation->findChildByType(static_cast<std::int32_t>(Kind::SpecularModel)) : nullptr;
    const YmfResourceItem* amount = specular ? specular->findResource(specularAmountSemantic, false) : nullptr;
    if (amount == nullptr)
        return result;
    // The copy belongs to a temporary holder with this item's version. The amount reaches the
    // node, but the item itself gains no resource, and a later save looks it up afresh.
    YmfRepresentationItem holder(noKind, version);
    YmfResourceItem* copy =
        holder.setResource(specularAmountSemantic, std::make_unique<YmfResourceItem>(*amount, false));
    return copy->save(node, specularAmountSemantic, skipDisabledFilters, writeMode, writtenResources, false) &&
           result;
}

} // namespace ymf::resource
