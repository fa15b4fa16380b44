/*
 * Gives access to what hangs below a material, such as representations, resources, measurements
 * and editor data, and works out from it the order of the representations, the ties between
 * layered materials and the resources that can go. The find forms return null for a missing child,
 * while the get forms take a create flag. Layer questions follow the lookup operands of layered
 * representations, in this material or in the whole collection around it. The clean-up gathers
 * references first, then unreferenced resources, and removes last. Free functions at the end offer
 * similar access for other nodes.
 */
#include "ymf/nodes/YmfMaterialNode.h"

#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/TypedChildAccess.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfKelmiroToolNodes.h"
#include "ymf/nodes/YmfLayeredNode.h"
#include "ymf/nodes/YmfMeasurementNodes.h"
#include "ymf/nodes/YmfMetaDataNode.h"
#include "ymf/nodes/YmfProcessingInfoNode.h"
#include "ymf/nodes/YmfRepresentationLookupNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/detail/MutableNode.h"

#include <H5Tpublic.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>
#include <set>

namespace ymf {

namespace {

// presetsName is a child of the edit tool and preferredName a dataset of the material. The other
// names are children of the material, and some of them are looked up below other nodes too.
const std::string representationsName = "com.vemko.Representations";
const std::string resourcesName = "com.vemko.Resources";
const std::string metaDataName = "com.vemko.MetaData";
const std::string measurementsName = "com.vemko.Measurements";
const std::string spectraName = "ExampleReflectanceSpectra";
const std::string processingInfosName = "com.vemko.ProcessingInfos";
const std::string toolsName = "com.vemko.Kelmiro";
const std::string presetsName = "Presets";
const std::string preferredName = "IndexOfPreferredRepresentation";

// Lowest version that counts as a stored representation version.
const YmfVersion firstRepresentationVersion{0, 1, 0};

bool isLayered(const YmfRepresentationNode* representation)
{
    return representation->getRepresentationClass(true) == RepresentationTypeBase::Layered;
}

// Calls use(layered, target) for every lookup operand of every layered
// representation of the materials of a collection, materials in name order,
// until it returns false for one layered representation; the materials are
// named by one walk over the collection's links.
template <class Use>
void forEachLayerInCollection(YmfBaseNode& materials, Use&& use)
{
    for (const std::string& name : materials.childNames({}, false)) {
        const auto* material = dynamic_cast<YmfMaterialNode*>(materials.getChild(name));
        if (!material)
            continue;
        const std::uint64_t count = material->numRepresentations();
        for (std::uint64_t i = 0; i < count; ++i) {
            auto* candidate = dynamic_cast<YmfLayeredNode*>(material->getRepresentation(i));
            RepresentationOperands* operands = candidate ? getOperandsNode(candidate) : nullptr;
            if (!operands)
                continue;
            const std::uint64_t operandCount = operands->numChildren();
            for (std::uint64_t k = 0; k < operandCount; ++k) {
                auto* lookup = dynamic_cast<YmfRepresentationLookupNode*>(getRepresentationAt(operands, k));
                // The break leaves the operands of this one layered representation; the walk goes
                // on with the next representation.
                if (lookup && !use(candidate, lookup->resolvedNode()))
                    break;
            }
        }
    }
}

// The representations that the collection's layered representations use as
// layers; a read-only file keeps them, so that describing every material of
// a catalog walks the catalog once.
std::shared_ptr<const YmfFile::NodeSet> layerTargetsIn(YmfBaseNode& materials)
{
    YmfFile* file = materials.getFile();
    if (file) {
        // The collection node is the key under which the set is found and kept. A collection
        // without a file has nowhere to keep it, so the set is then built for this call alone.
        if (std::shared_ptr<const YmfFile::NodeSet> kept = file->findKeptLayerTargets(&materials))
            return kept;
    }
    auto targets = std::make_shared<YmfFile::NodeSet>();
    forEachLayerInCollection(materials, [&](const YmfRepresentationNode*, const YmfBaseNode* target) {
        if (target)
            targets->insert(target);
        return true;
    });
    if (file)
        file->keepLayerTargets(&materials, targets);
    return targets;
}

// Depth first from `node` (included). A group linked twice is visited once,
// which also ends a walk through a link cycle of a damaged file.
void collectLookupOperatorsBelow(YmfBaseNode* node, std::set<const YmfBaseNode*>& visited,
                                 std::vector<YmfAbstractLookupOperatorNode*>& operators)
{
    if (!visited.insert(node).second)
        return;
    // The children of an operator are still walked, so operators nested inside it are found too.
    if (auto* lookup = dynamic_cast<YmfAbstractLookupOperatorNode*>(node))
        operators.push_back(lookup);
    const std::uint64_t count = node->numChildren();
    for (std::uint64_t i = 0; i < count; ++i) {
        if (YmfBaseNode* child = node->getChildByIndex(i, false))
            collectLookupOperatorsBelow(child, visited, operators);
    }
}

// Resources below `node` (excluded) that are not referenced; their subtrees
// are not entered.
void collectUnreferenced(YmfBaseNode* node, const std::set<const YmfBaseNode*>& referenced,
                         std::set<const YmfBaseNode*>& visited, std::vector<YmfBaseNode*>& unreferenced)
{
    // A container linked twice is searched once, so its resources are not listed a second time
    // through it.
    if (!visited.insert(node).second)
        return;
    const std::uint64_t count = node->numChildren();
    for (std::uint64_t i = 0; i < count; ++i) {
        YmfBaseNode* child = node->getChildByIndex(i, false);
        if (!child)
            continue;
        // A listed resource goes together with what lies below it, so entering it would list nodes
        // that are gone before their turn comes. A referenced resource is entered, and the
        // resources inside it are judged one by one.
        if (dynamic_cast<YmfResourceNode*>(child) && referenced.count(child) == 0)
            unreferenced.push_back(child);
        else
            collectUnreferenced(child, referenced, visited, unreferenced);
    }
}

} // namespace

// ---- representations -----------------------------------------------------------

MaterialRepresentations* YmfMaterialNode::getRepresentations() const
{
    return detail::findTypedChild<MaterialRepresentations>(detail::mutableNode(*this), representationsName);
}

MaterialRepresentations* YmfMaterialNode::getOrCreateRepresentations(bool create)
{
    return getRepresentationEnumeration(this, representationsName, create);
}

std::uint64_t YmfMaterialNode::numRepresentations() const
{
    MaterialRepresentations* representations = getRepresentations();
    // Children of a type that is no known representation are counted too, so an index below this
    // count can still give null from getRepresentation.
    return representations ? representations->numChildren() : 0;
}

YmfRepresentationNode* YmfMaterialNode::getRepresentation(std::uint64_t index) const
{
    MaterialRepresentations* representations = getRepresentations();
    return representations ? getRepresentationAt(representations, index) : nullptr;
}

YmfVersion YmfMaterialNode::getRepresentationVersion(std::uint64_t index) const
{
    MaterialRepresentations* representations = getRepresentations();
    // Fetched as a plain node and not through getRepresentation, so that a child of an unknown
    // type can still report its stored version.
    YmfBaseNode* child = representations ? representations->getChild(indexToString(index)) : nullptr;
    if (!child)
        return YmfRepresentationNode::noVersion();
    if (auto* representation = dynamic_cast<YmfRepresentationNode*>(child))
        return representation->getVersion();
    return child->readOptionalVersion("Version").value_or(YmfRepresentationNode::noVersion());
}

RepresentationClass YmfMaterialNode::getRepresentationClass(std::uint64_t index) const
{
    MaterialRepresentations* representations = getRepresentations();
    YmfBaseNode* child = representations ? representations->getChild(indexToString(index)) : nullptr;
    if (!child)
        return {};
    if (auto* representation = dynamic_cast<YmfRepresentationNode*>(child))
        return representation->getRepresentationClass(true);
    // A type this code does not know: the stored name as it stands ("CPA2"
    // is not translated here).
    return RepresentationClass(child->readWideStringOr("RepresentationClass", {}));
}

std::wstring YmfMaterialNode::getRepresentationDescription(std::uint64_t index) const
{
    MaterialRepresentations* representations = getRepresentations();
    YmfBaseNode* child = representations ? representations->getChild(indexToString(index)) : nullptr;
    if (!child)
        return {};
    if (auto* representation = dynamic_cast<YmfRepresentationNode*>(child))
        return representation->getRepresentationDescription();
    return child->readWideStringOr("RepresentationDescription", {});
}

std::vector<std::uint64_t> YmfMaterialNode::getRepresentationOrder() const
{
    const std::uint64_t count = numRepresentations();
    if (count == 0)
        return {};
    if (count == 1)
        return {0};
    std::vector<std::uint64_t> order(count);
    // Both branches below merely rearrange these indices, so the answer names each representation
    // exactly once whichever is taken.
    std::iota(order.begin(), order.end(), std::uint64_t{0});

    std::int32_t preferred = -1;
    // A failed read counts as no preference, whatever it left in the variable.
    if (!readIntData(preferredName, &preferred, 1))
        preferred = -1;
    if (preferred < 0) {
        std::vector<YmfVersion> versions(count);
        for (std::uint64_t i = 0; i < count; ++i)
            versions[i] = getRepresentationVersion(i);
        // Newest first, and equal versions keep their stored order: 1.0.0, 2.0.0, 1.0.0 gives 1,
        // 0, 2.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint64_t a, std::uint64_t b) { return versions[b] < versions[a]; });
    } else if (static_cast<std::uint64_t>(preferred) < count && preferred > 0) {
        // Moves the preferred index to the front and shifts those before it back by one: with four
        // representations and 2 preferred, 0 1 2 3 becomes 2 0 1 3. Index 0 is in front already,
        // and an index of count or more leaves the stored order. Versions play no part once the
        // preference is 0 or higher.
        std::rotate(order.begin(), order.begin() + preferred, order.begin() + preferred + 1);
    }
    return order;
}

YmfRepresentationNode* YmfMaterialNode::getPreferredRepresentation() const
{
    const YmfVersion newest = YmfVersion::current();
    for (std::uint64_t index : getRepresentationOrder()) {
        YmfRepresentationNode* representation = getRepresentation(index);
        if (!representation)
            continue;
        const YmfVersion version = representation->getVersion();
        // Versions from 0.1.0 up to the current one, both included, are accepted. A preferred
        // representation outside this range is passed over and the next in the order is tried, so
        // the stored preference is not binding.
        if (!(version < firstRepresentationVersion) && !(newest < version))
            return representation;
    }
    return nullptr;
}

bool YmfMaterialNode::setIndexOfPreferredRepresentation(std::int32_t index)
{
    // A negative index means no preference and is stored as a missing dataset. On a writable file
    // it is a success even if there was no dataset to remove.
    if (index < 0) {
        removeDataset(preferredName);
        return !isReadOnly() && !hasDataset(preferredName);
    }
    // The index is not compared with the number of representations; getRepresentationOrder ignores
    // one that is too large.
    writeDataset(preferredName, &index, H5T_NATIVE_INT32, sizeof index, 0, nullptr);
    if (isReadOnly())
        return false;
    clearDatatypeTags(preferredName);
    std::int32_t stored = -1;
    // Success means that the file gives the same value back, not just that the write was called.
    return readIntData(preferredName, &stored, 1) && stored == index;
}

YmfVersion YmfMaterialNode::minimumRepresentationVersion() const
{
    const std::uint64_t count = numRepresentations();
    if (count == 0)
        return YmfRepresentationNode::noVersion();
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    // Starts with the largest value in each part so that the first counted version replaces it.
    // Versions below 0.1.0 are left out: 0.0.5, 1.2.0 and 1.1.0 give 1.1.0. If none counts, this
    // starting value is returned.
    YmfVersion minimum{most, most, most};
    for (std::uint64_t i = 0; i < count; ++i) {
        const YmfVersion version = getRepresentationVersion(i);
        if (!(version < firstRepresentationVersion) && version < minimum)
            minimum = version;
    }
    return minimum;
}

bool YmfMaterialNode::hasLayeredRepresentation() const
{
    const std::uint64_t count = numRepresentations();
    for (std::uint64_t i = 0; i < count; ++i) {
        const YmfRepresentationNode* representation = getRepresentation(i);
        if (representation && isLayered(representation))
            return true;
    }
    return false;
}

bool YmfMaterialNode::hasRepresentationUsedAsLayer() const
{
    // The parent is taken as the collection of materials. Without a parent or without
    // representations the answer is false before the long walk over the collection starts.
    YmfBaseNode* materials = getParent();
    const std::uint64_t count = materials ? numRepresentations() : 0;
    if (count == 0)
        return false;
    const std::shared_ptr<const YmfFile::NodeSet> targets = layerTargetsIn(*materials);
    for (std::uint64_t i = 0; i < count; ++i) {
        const YmfRepresentationNode* representation = getRepresentation(i);
        // The set holds node addresses, so this relies on a lookup and getRepresentation giving
        // the same object for the same node.
        if (representation && targets->count(representation) != 0)
            return true;
    }
    return false;
}

// Appends to the caller's list and skips materials already in it, so calls for several materials
// can share one list. Layers are followed for one level, without going on into the materials
// found. The material itself is added when it uses one of its own representations as a layer.
void YmfMaterialNode::collectLayerMaterials(std::vector<YmfMaterialNode*>& materials) const
{
    const std::uint64_t count = numRepresentations();
    for (std::uint64_t i = 0; i < count; ++i) {
        YmfRepresentationNode* representation = getRepresentation(i);
        // Both the representation class and the C++ type must say layered before the operands are
        // read.
        if (!representation || !isLayered(representation) || !dynamic_cast<YmfLayeredNode*>(representation))
            continue;
        RepresentationOperands* operands = getOperandsNode(representation);
        if (!operands)
            continue;
        const std::uint64_t operandCount = operands->numChildren();
        for (std::uint64_t k = 0; k < operandCount; ++k) {
            auto* lookup = dynamic_cast<YmfRepresentationLookupNode*>(getRepresentationAt(operands, k));
            auto* target = lookup ? dynamic_cast<YmfRepresentationNode*>(lookup->resolvedNode()) : nullptr;
            // A layer names a representation, so the material is found by going up from there; a
            // target without one is skipped.
            YmfMaterialNode* material = target ? target->materialAncestor() : nullptr;
            if (material && std::find(materials.begin(), materials.end(), material) == materials.end())
                materials.push_back(material);
        }
    }
}

// ---- resources, measurements, spectra, processing records ----------------------

YmfResourceCollectionNode* YmfMaterialNode::findResources() const
{
    return detail::findTypedChild<YmfResourceCollectionNode>(detail::mutableNode(*this), resourcesName);
}

YmfResourceCollectionNode* YmfMaterialNode::getResources(bool create)
{
    return detail::typedChild<YmfResourceCollectionNode>(*this, resourcesName, create);
}

MeasurementEnumeration* YmfMaterialNode::findMeasurements() const
{
    return detail::findTypedChild<MeasurementEnumeration>(detail::mutableNode(*this), measurementsName);
}

MeasurementEnumeration* YmfMaterialNode::getMeasurements(bool create)
{
    return detail::typedChild<MeasurementEnumeration>(*this, measurementsName, create);
}

bool YmfMaterialNode::hasExampleReflectanceSpectra() const
{
    const YmfSpectrumArrayNode* spectra = findExampleReflectanceSpectra(this);
    // The node alone is not enough; its "Data" must hold something.
    return spectra && spectra->datasetSize("Data") > 0;
}

ProcessingInfoCollection* YmfMaterialNode::findProcessingInfos() const
{
    return detail::findTypedChild<ProcessingInfoCollection>(detail::mutableNode(*this), processingInfosName);
}

ProcessingInfoCollection* YmfMaterialNode::getProcessingInfos(bool create)
{
    return detail::typedChild<ProcessingInfoCollection>(*this, processingInfosName, create);
}

// ---- editor data ------------------------------------------------------------

YmfKelmiroToolCollectionNode* YmfMaterialNode::findKelmiroTools() const
{
    return detail::findTypedChild<YmfKelmiroToolCollectionNode>(detail::mutableNode(*this), toolsName);
}

YmfKelmiroToolCollectionNode* YmfMaterialNode::getKelmiroTools(bool create)
{
    return detail::typedChild<YmfKelmiroToolCollectionNode>(*this, toolsName, create);
}

YmfKelmiroEditNode* YmfMaterialNode::findKelmiroEdit() const
{
    YmfKelmiroToolCollectionNode* tools = findKelmiroTools();
    return tools ? tools->getEdit(false) : nullptr;
}

YmfKelmiroEditNode* YmfMaterialNode::getKelmiroEdit(bool create)
{
    // The create flag applies to both levels: the tool collection is made first, then the edit
    // tool in it. The result can still be null when the collection exists but has no edit tool.
    YmfKelmiroToolCollectionNode* tools = getKelmiroTools(create);
    return tools ? tools->getEdit(create) : nullptr;
}

YmfRepresentationNode* YmfMaterialNode::getEditRepresentation(std::uint64_t index) const
{
    const YmfKelmiroEditNode* edit = findKelmiroEdit();
    // The index counts the inputs of the edit in progress, not the stored representations, so the
    // same number means different nodes here and in getRepresentation.
    return edit ? edit->getInputSemantic(index) : nullptr;
}

std::uint64_t YmfMaterialNode::numEditRepresentations() const
{
    const YmfKelmiroEditNode* edit = findKelmiroEdit();
    const InputSemanticsCollection* semantics = edit ? edit->findInputSemantics() : nullptr;
    return semantics ? semantics->numChildren() : 0;
}

// ---- clean-up -----------------------------------------------------------------

bool YmfMaterialNode::removeUnusedResources(bool inEdit)
{
    YmfKelmiroEditNode* edit = findKelmiroEdit();

    // References are gathered from the whole material in both modes: what
    // the edit in progress still reads must survive a clean-up of the
    // material's resources, and the material's own lookups can never name a
    // resource of the edit's input resources, so they cannot keep one of
    // those alive by mistake.
    std::vector<YmfAbstractLookupOperatorNode*> operators;
    {
        std::set<const YmfBaseNode*> visited;
        collectLookupOperatorsBelow(this, visited, operators);
    }

    std::set<const YmfBaseNode*> referenced;
    std::vector<std::string> locations;
    for (const YmfAbstractLookupOperatorNode* lookup : operators) {
        readResourceLocations(lookup, locations);
        for (const std::string& location : locations) {
            if (location.empty())
                continue;
            // Marks the resource and the resources it lies in, since removing one of those would
            // take the referenced one along. The climb ends at the first ancestor that is no
            // resource.
            for (YmfBaseNode* node = findResourceNode(lookup, location);
                 dynamic_cast<YmfResourceNode*>(node) != nullptr; node = node->getParent()) {
                // A marked node already had its enclosing resources marked, so the climb can end
                // here: after c in b in a, a reference to d in b marks d and ends at b.
                if (!referenced.insert(node).second)
                    break;
            }
        }
    }

    // inEdit picks whose resources may go: the input resources of the edit in progress or the
    // material's own. A missing container means that there is nothing to remove, which counts as
    // success.
    YmfBaseNode* candidates = inEdit ? (edit ? edit->findInputResources() : nullptr) : findResources();
    if (!candidates)
        return true;
    // Collected first and removed afterwards, because the search steps through children by
    // position and a removal in between would shift them.
    std::vector<YmfBaseNode*> unreferenced;
    {
        std::set<const YmfBaseNode*> visited;
        collectUnreferenced(candidates, referenced, visited, unreferenced);
    }
    bool allRemoved = true;
    for (YmfBaseNode* node : unreferenced) {
        // A failed removal is remembered in the result, but the remaining resources are still
        // tried.
        if (!YmfBaseNode::removeFromParent(node))
            allRemoved = false;
    }
    return allRemoved;
}

// ---- accessors of any node --------------------------------------------------------

MaterialRepresentations* getRepresentationEnumeration(YmfBaseNode* node, const std::string& childName, bool create)
{
    // A null node is accepted here and in the accessors below and gives null, so the result of one
    // lookup can be passed on without a check.
    return node ? detail::typedChild<MaterialRepresentations>(*node, childName, create) : nullptr;
}

MetaDataCollection* findMetaDataCollection(const YmfBaseNode* node)
{
    return node ? detail::findTypedChild<MetaDataCollection>(detail::mutableNode(*node), metaDataName) : nullptr;
}

MetaDataCollection* getMetaDataCollection(YmfBaseNode* node, bool create)
{
    return node ? detail::typedChild<MetaDataCollection>(*node, metaDataName, create) : nullptr;
}

YmfMetaDataNode* getMetaData(YmfBaseNode* node, const std::string& name, bool create)
{
    // The create flag covers the collection as well as the entry, so asking for a new entry also
    // makes a missing collection.
    MetaDataCollection* collection = getMetaDataCollection(node, create);
    return collection ? detail::typedChild<YmfMetaDataNode>(*collection, name, create) : nullptr;
}

YmfSpectrumArrayNode* findExampleReflectanceSpectra(const YmfBaseNode* node)
{
    return node ? detail::findTypedChild<YmfSpectrumArrayNode>(detail::mutableNode(*node), spectraName) : nullptr;
}

YmfSpectrumArrayNode* getExampleReflectanceSpectra(YmfBaseNode* node, bool create)
{
    return node ? detail::typedChild<YmfSpectrumArrayNode>(*node, spectraName, create) : nullptr;
}

YmfPresetCollectionNode* getMaterialPresets(const YmfBaseNode* node, bool create)
{
    YmfMaterialNode* material = node ? node->getMaterial() : nullptr;
    YmfKelmiroEditNode* edit = material ? material->getKelmiroEdit(create) : nullptr;
    // These presets lie directly below the edit tool. They are not those of the tool's own
    // findPresets, which looks below "EditInProgress".
    return edit ? detail::typedChild<YmfPresetCollectionNode>(*edit, presetsName, create) : nullptr;
}

void findLayeredRepresentationsUsing(const YmfRepresentationNode* representation,
                                     std::vector<YmfRepresentationNode*>& layered)
{
    // Cleared before the checks, so that a null representation or one outside a collection leaves
    // an empty list and no old entries.
    layered.clear();
    layered.reserve(5);
    const YmfMaterialNode* owner = representation ? representation->materialAncestor() : nullptr;
    YmfBaseNode* materials = owner ? owner->getParent() : nullptr;
    if (!materials)
        return;
    // The kept layer targets cannot answer this, as they do not tell which layered representation
    // a target came from; the collection is therefore walked on each call.
    forEachLayerInCollection(*materials, [&](YmfRepresentationNode* candidate, const YmfBaseNode* target) {
        if (target != representation)
            return true;
        // Returning false after this ends the operands of the candidate, so one that uses the
        // representation in layers 0 and 2 is listed once.
        layered.push_back(candidate);
        return false;
    });
}

} // namespace ymf
