/*
 * Finds the representations of a material and condenses each into a description by searching the
 * node tree. describeRepresentations follows the material's order and builds one root description
 * per entry; the base constructor fills class, version, text and flags, and the root constructor
 * then adds layers and descriptors. Searches for nodes below a node go through walkCollecting,
 * whose cycle checks let them end on damaged files. The class has to be read first, because the
 * layer test and the choice of the node that descriptors start from both depend on it.
 */
#include "ymf/resource/RepresentationDescription.h"

#include "ymf/nodes/OperatorSemantic.h"
#include "ymf/nodes/RepresentationKinds.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/resource/EnclosingGroups.h"
#include "ymf/resource/RepresentationVersions.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfResourceItem.h"

#include <algorithm>
#include <set>

namespace ymf {

namespace {

// Depth first in child-name order. A node object met twice is walked once,
// and a group the walk is inside ends it also when a lazily read file hands
// it out as a new node object, so link cycles end the walk.
template <class T>
void walkCollecting(const YmfBaseNode* node, std::vector<T*>& list, bool stopAtMatch,
                    std::set<const YmfBaseNode*>& visited, resource::EnclosingGroups& enclosing)
{
    // The guard lives until this call returns, so the node counts as enclosing while its children
    // are walked.
    const resource::EnclosingGroupGuard guard(enclosing, node);
    if (!guard.isEntered())
        return;
    auto* parent = const_cast<YmfBaseNode*>(node);
    for (const std::string& name : parent->childNames()) {
        YmfBaseNode* child = parent->getChild(name);
        // The enclosing test comes before a child can be listed. Otherwise a link back to a match
        // the walk is inside would be listed again under its new node object, and
        // selfOrSingleBelow would see two nodes where there is one.
        if (!child || enclosing.contains(child) || !visited.insert(child).second)
            continue;
        auto* match = dynamic_cast<T*>(child);
        if (match)
            list.push_back(match);
        if (match && stopAtMatch)
            continue;
        walkCollecting(child, list, stopAtMatch, visited, enclosing);
    }
}

// The start node goes into the visited set first, so it is not part of the result even when it is
// a T itself; selfOrSingleBelow therefore tests it separately. A null node gives an empty list.
template <class T>
std::vector<T*> collectBelow(const YmfBaseNode* node, bool stopAtMatch)
{
    std::vector<T*> list;
    if (!node)
        return list;
    std::set<const YmfBaseNode*> visited{node};
    resource::EnclosingGroups enclosing;
    walkCollecting(node, list, stopAtMatch, visited, enclosing);
    return list;
}

// A node that is a T wins without a search, whatever lies below it. Otherwise matches inside
// matches count too: one operator holding a second one gives two finds, hence null.
template <class T>
T* selfOrSingleBelow(const YmfBaseNode* node)
{
    if (auto* self = dynamic_cast<T*>(const_cast<YmfBaseNode*>(node)))
        return self;
    const std::vector<T*> found = collectBelow<T>(node, false);
    return found.size() == 1 ? found.front() : nullptr;
}

} // namespace

void collectAllResourceOperators(const YmfBaseNode* node, std::vector<YmfResourceOperatorNode*>& list,
                                 bool stopAtMatch)
{
    std::vector<YmfResourceOperatorNode*> found = collectBelow<YmfResourceOperatorNode>(node, stopAtMatch);
    // Appends and keeps what the list already holds; collectRepresentationResourceOperators relies
    // on this to gather several collections into one list.
    list.insert(list.end(), found.begin(), found.end());
}

// A null node gives the default descriptor: no type, zero sizes and both flags false.
resource::ResourceDescriptor readResourceDescriptor(const YmfResourceOperatorNode* node)
{
    resource::ResourceDescriptor descriptor;
    if (!node)
        return descriptor;
    descriptor.resourceType = resourceTypeForSemantic(getSemantic(node));
    descriptor.allSourcesSpectral = node->isSpectral();
    descriptor.canProvideSpectra = node->canProvideSpectra(false);
    // The sizes are read into locals and copied only on success, so an operator that reports none
    // leaves 0 x 0 in the descriptor.
    PixelSize pixels{0, 0};
    if (node->pixelSize(pixels))
        descriptor.pixelSize = pixels;
    PhysicalSize physical{0.0, 0.0};
    if (node->physicalSize(physical))
        descriptor.physicalSize = {static_cast<float>(physical.first), static_cast<float>(physical.second)};
    return descriptor;
}

} // namespace ymf

namespace ymf::resource {

namespace {

// A missing string and an empty one both give the empty class.
RepresentationClass storedClassOf(const YmfBaseNode* node)
{
    std::wstring name;
    if (node->readWideString("RepresentationClass", name) && !name.empty())
        return RepresentationClass(name);
    return {};
}

// A clear-coat IOR resource whose data hold a value other than 1.0.
bool clearCoatIorDiffersFromOne(const YmfClearCoatFilterNode* filter)
{
    ResourceOperatorCollection* resources = filter->findResources();
    if (!resources)
        return false;
    const auto* ior = dynamic_cast<const YmfResourceOperatorNode*>(
        resources->getChild(semanticResourceName(semanticIndex(ResourceSemantic::ClearCoatIor))));
    if (!ior)
        return false;
    // Declared before the item that uses it, so it is destroyed after it. Being local, it is
    // filled anew by each call.
    ResourceCache cache;
    const YmfResourceItem item(ior, cache);
    const std::shared_ptr<Resource> data = item.evaluate(false);
    // Data that cannot be evaluated or have no layers count as no difference, so the coat then
    // adds no layer. One deviating value is enough: {1.0, 1.5} gives true, {1.0, 1.0} false.
    return data && !data->getLayers().empty() && data->containsValueOtherThan(1.0f, 0);
}

bool anySpatial(const std::vector<YmfResourceLookupOperatorNode*>& lookups)
{
    return std::any_of(lookups.begin(), lookups.end(),
                       [](const YmfResourceLookupOperatorNode* op) { return op->isSpatial(); });
}

// Some lookup reads only spectral data, and the material has example
// spectra or every lookup can provide spectra.
bool spectralLookups(const YmfBaseNode* node, const std::vector<YmfResourceLookupOperatorNode*>& lookups)
{
    // An empty list also returns here, so the all_of below does not answer true for a node without
    // lookups.
    if (std::none_of(lookups.begin(), lookups.end(),
                     [](const YmfResourceLookupOperatorNode* op) { return op->isSpectral(); }))
        return false;
    const YmfMaterialNode* material = node->getMaterial();
    // Example spectra settle the question for the whole material, without asking the single
    // lookups.
    if (material && findExampleReflectanceSpectra(material))
        return true;
    return std::all_of(lookups.begin(), lookups.end(),
                       [](const YmfResourceLookupOperatorNode* op) { return op->canProvideSpectra(false); });
}

} // namespace

RepresentationDescription::RepresentationDescription(const YmfRepresentationNode* node, bool summaryOnly)
    : summaryOnly(summaryOnly)
{
    if (!node)
        return;
    // Must precede hasMultipleLayers below, which answers false for one class without searching.
    representationClass = node->getRepresentationClass(true);
    version = representationVersion(node, 1);
    description = node->getRepresentationDescription();
    // The node's own spatial and spectral queries walk without guarding
    // against link cycles; these walks end on a damaged file too.
    const std::vector<YmfResourceLookupOperatorNode*> lookups =
        collectBelow<YmfResourceLookupOperatorNode>(node, false);
    isSpatial = anySpatial(lookups);
    // The patch number of the minimum is replaced by 0, so each patch of that minor version
    // qualifies: were the minimum 1.6.3, a node of version 1.6.0 would pass and one of 1.5.9 would
    // not. Older nodes are not spectral, whatever their lookups hold.
    const YmfVersion spectralFeature = minimumVersionFor(10);
    isSpectral = !(node->getVersion() < YmfVersion{spectralFeature.major, spectralFeature.minor, 0}) &&
                 spectralLookups(node, lookups);
    isLayered = hasMultipleLayers(node, representationClass);
    if (!summaryOnly) {
        std::vector<YmfResourceOperatorNode*> operators;
        collectAllResourceOperators(node, operators, false);
        groupResourceDescriptors(operators);
    }
}

RepresentationDescription::RepresentationDescription(const YmfBaseNode* node, bool summaryOnly)
    : summaryOnly(summaryOnly)
{
    if (!node)
        return;
    // A representation node handed over as a plain node gets the same result as through the other
    // constructor, whose temporary replaces all members including summaryOnly.
    if (const auto* representation = dynamic_cast<const YmfRepresentationNode*>(node)) {
        *this = RepresentationDescription(representation, summaryOnly);
        return;
    }
    // A plain entry without a stored version keeps -1.-1.-1, which tells it from a real one.
    version = node->readOptionalVersion("Version").value_or(YmfVersion{-1, -1, -1});
    representationClass = storedClassOf(node);
    node->readWideString("RepresentationDescription", description);
    // For a plain entry the modes fill different members: the summary sets the three flags, the
    // full form only the descriptors. The root class passes true here and so gets the flags.
    if (summaryOnly) {
        const std::vector<YmfResourceLookupOperatorNode*> lookups =
            collectBelow<YmfResourceLookupOperatorNode>(node, false);
        isSpectral = spectralLookups(node, lookups);
        isSpatial = anySpatial(lookups);
        isLayered = hasMultipleLayers(node, representationClass);
    } else {
        std::vector<YmfResourceOperatorNode*> operators;
        collectAllResourceOperators(node, operators, false);
        groupResourceDescriptors(operators);
    }
}

void RepresentationDescription::groupResourceDescriptors(const std::vector<YmfResourceOperatorNode*>& operators)
{
    resourceDescriptors.clear();
    for (const YmfResourceOperatorNode* op : operators) {
        if (!op)
            continue;
        const int semantic = getSemantic(op);
        // Skipped operators leave no entry, so the lists can hold fewer descriptors than there
        // were operators.
        if (isSecondaryHeightSemantic(semantic))
            continue;
        // The semantic is made canonical before the lookup of its kind, so variants of one
        // semantic share a key.
        const int key = representationKindOfSemantic(canonicalSemantic(semantic));
        resourceDescriptors[key].push_back(readResourceDescriptor(op));
    }
}

// The base is built as a summary in either mode, because a root takes its descriptors from the
// enclosing representations and not from the operators below it. The mode asked for is kept in
// rootSummaryOnly, which hasResourceDescriptors reports.
RootRepresentationDescription::RootRepresentationDescription(const YmfRepresentationNode* node, bool summaryOnly)
    : RepresentationDescription(node, true)
    , rootSummaryOnly(summaryOnly)
{
    if (!node)
        return;
    const YmfBaseNode* single = nullptr;
    if (representationClass == RepresentationClass::TransmissiveLayered) {
        YmfLayeringOperatorNode* layering = findLayeringOperatorNode(node);
        single = layering;
        // Layers are described in summary mode too, each in the mode of the root. Operands that
        // yield no representation are left out, so a position in layers can be lower than the
        // operand's index.
        if (RepresentationOperands* operands = layering ? getOperandsNode(layering) : nullptr) {
            const std::uint64_t n = operands->numChildren();
            for (std::uint64_t i = 0; i < n; ++i)
                if (const YmfRepresentationNode* layer = getRepresentationAt(operands, i))
                    layers.emplace_back(layer, summaryOnly);
        }
    } else {
        // Here the node is itself a representation, so the search returns it at once and the
        // collection below starts at its parent.
        single = findSingleRepresentationNode(node);
    }
    if (single && !summaryOnly)
        groupResourceDescriptors(collectRepresentationResourceOperators(single));
}

// Differs from the other constructor in that the layers stay empty, even for a layering entry.
RootRepresentationDescription::RootRepresentationDescription(const YmfBaseNode* entry, bool summaryOnly)
    : RepresentationDescription(entry, true)
    , rootSummaryOnly(summaryOnly)
{
    if (!entry || summaryOnly)
        return;
    const YmfBaseNode* single = nullptr;
    if (representationClass == RepresentationClass::TransmissiveLayered)
        single = findLayeringOperatorNode(entry);
    else
        single = findSingleRepresentationNode(entry);
    if (single)
        groupResourceDescriptors(collectRepresentationResourceOperators(single));
}

// Anything but a material node, null included, gives an empty result. Otherwise the result follows
// the material's order, not the order in the file.
std::vector<RootRepresentationDescription> describeRepresentations(const YmfBaseNode* material, bool summaryOnly)
{
    std::vector<RootRepresentationDescription> result;
    const auto* materialNode = dynamic_cast<const YmfMaterialNode*>(material);
    if (!materialNode)
        return result;
    const std::vector<std::uint64_t> order = materialNode->getRepresentationOrder();
    result.reserve(order.size());
    MaterialRepresentations* list = materialNode->getRepresentations();
    for (const std::uint64_t k : order) {
        // The index k serves twice: first to fetch a representation node, then as the child name
        // in the list, so that k = 1 looks for the entry "1". An index that finds neither is
        // dropped, and later results move up.
        if (const YmfRepresentationNode* representation = materialNode->getRepresentation(k)) {
            result.emplace_back(representation, summaryOnly);
            continue;
        }
        const YmfBaseNode* entry = list ? list->getChild(std::to_string(k)) : nullptr;
        if (entry)
            result.emplace_back(entry, summaryOnly);
    }
    return result;
}

std::pair<std::string, std::vector<RootRepresentationDescription>>
describeMaterialRepresentations(const YmfBaseNode* material, bool summaryOnly)
{
    return {material ? material->getName() : std::string(), describeRepresentations(material, summaryOnly)};
}

bool hasMultipleLayers(const YmfBaseNode* node, const RepresentationClass& representationClass)
{
    if (!node || representationClass == RepresentationClass::Volumetric)
        return false;
    // A layering operator with one operand does not decide the matter; the clear coat is still
    // tested after it.
    if (const YmfLayeringOperatorNode* layering = findLayeringOperatorNode(node)) {
        const RepresentationOperands* operands = getOperandsNode(layering);
        if (operands && operands->numChildren() > 1)
            return true;
    }
    // Two or more clear coats below the node give null here and so do not count as layers.
    const auto* filter = selfOrSingleBelow<YmfClearCoatFilterNode>(node);
    return filter && clearCoatIorDiffersFromOne(filter);
}

YmfLayeringOperatorNode* findLayeringOperatorNode(const YmfBaseNode* node)
{
    return node ? selfOrSingleBelow<YmfLayeringOperatorNode>(node) : nullptr;
}

YmfRepresentationNode* findSingleRepresentationNode(const YmfBaseNode* node)
{
    return node ? selfOrSingleBelow<YmfRepresentationNode>(node) : nullptr;
}

std::vector<YmfResourceOperatorNode*> collectRepresentationResourceOperators(const YmfBaseNode* node)
{
    std::vector<YmfResourceOperatorNode*> operators;
    EnclosingGroups enclosing;
    // Starts at the parent, so the node's own resources are not collected. The walk ends at the
    // first ancestor that is no representation node, and entering each one ends it too if the
    // parents form a cycle.
    for (YmfBaseNode* current = node ? node->getParent() : nullptr;
         dynamic_cast<YmfRepresentationNode*>(current) != nullptr && enclosing.enter(current);
         current = current->getParent()) {
        // The loop condition has just checked the type, which makes the static_cast valid.
        if (ResourceOperatorCollection* resources = static_cast<YmfRepresentationNode*>(current)->findResources())
            collectAllResourceOperators(resources, operators, false);
    }
    return operators;
}

} // namespace ymf::resource
