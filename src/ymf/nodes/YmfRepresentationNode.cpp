/*
 * Implements the behaviour that material representations share, together with free functions that
 * search the node tree around them. Answers are worked out from stored datasets and child nodes at
 * each call, so edits to the tree show up at once. Questions about size and spectral data start
 * from collectInputResources, which gathers lookup operators with walkSubtree and resolves their
 * locations to resource nodes. Questions that depend on nesting, such as an inherited class or a
 * propagated version, climb the parents through findEnclosingRepresentation. Missing children and
 * children of an unexpected class are both handled as null.
 */
#include "ymf/nodes/YmfRepresentationNode.h"

#include "vk/base/StringConversions.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfChunkLookupOperatorNode.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfProcessingInfoNode.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/YmfResourceNode.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/YmfSamplerNodes.h"
#include "ymf/nodes/detail/MutableNode.h"
#include "ymf/nodes/detail/PixelSizes.h"

#include <boost/variant/get.hpp>
#include <hdf5.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <unordered_set>

namespace ymf {

namespace {

// These names are the keys under which the children are found in a file; with a changed name,
// children stored under the old one would no longer be found.
const std::string infoChildName = "com.vemko.MetaData";
const std::string representationOperandsChildName = "com.vemko.Operands";
const std::string resourcesChildName = "com.vemko.Resources";
// Serves only as a fallback when reading; getResources creates new collections under
// resourcesChildName.
const std::string olderResourcesChildName = "com.vemko.Sources";
const std::string samplerChildName = "com.vemko.Sampler";

// Looks at the direct child only; getRepresentationInfo adds the climb through the ancestors.
YmfRepresentationInfoNode* ownInfo(const YmfBaseNode* node)
{
    return dynamic_cast<YmfRepresentationInfoNode*>(detail::mutableNode(node)->getChild(infoChildName));
}

// SkipChildren leaves out what lies below the visited node but goes on with the rest of the tree;
// Stop makes the visited node the result of the walk.
enum class WalkStep { Continue, SkipChildren, Stop };

// A child of another class gives null just like a missing one, so callers need a single test for
// both.
template <class T>
T* childOfClass(const YmfBaseNode* node, const std::string& childName)
{
    return dynamic_cast<T*>(detail::mutableNode(node)->getChild(childName));
}

// Visits the subtree of `root` in pre-order, children in the order the node
// lists them (name order), until `visit` stops it; answers that node.
// The walk keeps its own stack, and a group reached again through another
// hard link is not entered twice, so neither depth nor a cyclic file can
// exhaust the call stack. Groups are told apart by their HDF5 object: a
// lazily read file hands out a new node for every path to a group, so on a
// link cycle node pointers alone never repeat.
template <class Visit>
YmfBaseNode* walkSubtree(const YmfBaseNode* root, bool includeRoot, Visit visit)
{
    std::vector<YmfBaseNode*> pending{detail::mutableNode(root)};
    std::set<hid_t, HdfObjectLess> enteredGroups;
    // Nodes without a positive group id cannot be compared by HDF5 object and are told apart by
    // their address.
    std::unordered_set<const YmfBaseNode*> enteredNodes;
    std::vector<std::string> names;
    bool isRoot = true;
    while (!pending.empty()) {
        YmfBaseNode* current = pending.back();
        pending.pop_back();
        const hid_t group = current->getGroupId();
        // The node is recorded before it is visited, so a group linked from two places is visited
        // once, at the place reached first.
        if (!(group > 0 ? enteredGroups.insert(group).second : enteredNodes.insert(current).second))
            continue;
        // The root is the first node popped, so isRoot holds for it alone. With includeRoot false
        // the root is not shown to the visitor, but its children still are.
        if (!isRoot || includeRoot) {
            const WalkStep step = visit(current);
            if (step == WalkStep::Stop)
                return current;
            if (step == WalkStep::SkipChildren)
                continue;
        }
        isRoot = false;
        current->listChildNames(names);
        // The stack hands out the last entry first, hence the reverse order: children a, b, c are
        // pushed as c, b, a, and a is finished with its whole subtree before b is popped.
        for (auto name = names.rbegin(); name != names.rend(); ++name)
            if (YmfBaseNode* child = current->getChild(*name))
                pending.push_back(child);
    }
    return nullptr;
}

// Starts at the parent, so a node that is itself a T does not count.
template <class T>
bool hasAncestorOfClass(const YmfBaseNode* node)
{
    for (const YmfBaseNode* ancestor = node->getParent(); ancestor != nullptr; ancestor = ancestor->getParent())
        if (dynamic_cast<const T*>(ancestor) != nullptr)
            return true;
    return false;
}

// A size stored in the representation info; 0 when absent.
float infoFloat(const YmfRepresentationInfoNode& info, const std::string& datasetName)
{
    float value = 0.0f;
    return info.readFloatData(datasetName, &value, 1) ? value : 0.0f;
}

// Integer counterpart of infoFloat; the 0 for a missing value has no effect in the std::max of the
// caller.
std::int32_t infoInt(const YmfRepresentationInfoNode& info, const std::string& datasetName)
{
    std::int32_t value = 0;
    return info.readIntData(datasetName, &value, 1) ? value : 0;
}

enum class Axis { Width, Height };

// The size starts at 0 and only grows, so 0 means that no source gave a size. Resources of 50 and
// 80 mm with 60 in the info give 80; with 100 in the info they give 100.
float largestResourceMM(const YmfRepresentationNode& representation, Axis axis)
{
    std::vector<YmfResourceNode*> inputs;
    YmfRepresentationNode::collectInputResources(&representation, inputs);
    float size = 0.0f;
    for (const YmfResourceNode* input : inputs)
        size = std::max(size, axis == Axis::Width ? input->widthMM(0.0f, true) : input->heightMM(0.0f, true));

    // Files of the second car-paint model that tell no size through their
    // lookups keep it on the material's resource "CARPAINT".
    if (size == 0.0f && representation.getRepresentationClass(true) == RepresentationClass::VudUrira2) {
        // This runs before the info is read, so a size stored in the info does not keep the
        // "CARPAINT" resource from being considered.
        if (YmfResourceCollectionNode* resources = representation.findMaterialResources()) {
            if (auto* carpaint = dynamic_cast<YmfResourceNode*>(resources->getChild("CARPAINT")))
                size = std::max(size, axis == Axis::Width ? carpaint->widthMM(0.0f, false)
                                                          : carpaint->heightMM(0.0f, false));
        }
    }
    // The info may belong to an enclosing representation, whose stored size then raises this one
    // too.
    if (const YmfRepresentationInfoNode* info = representation.getRepresentationInfo())
        size = std::max(size, infoFloat(*info, axis == Axis::Width ? "WidthMM" : "HeightMM"));
    return size;
}

// Follows largestResourceMM without the car-paint step. Sizes are brought to int32 before the
// comparison because std::max needs both arguments of one type.
std::int32_t largestResourcePixels(const YmfRepresentationNode& representation, Axis axis)
{
    std::vector<YmfResourceNode*> inputs;
    YmfRepresentationNode::collectInputResources(&representation, inputs);
    std::int32_t size = 0;
    for (const YmfResourceNode* input : inputs)
        size = std::max(size,
                        detail::asInt32(axis == Axis::Width ? input->widthPixels(0, true) : input->heightPixels(0, true)));
    if (const YmfRepresentationInfoNode* info = representation.getRepresentationInfo())
        size = std::max(size, infoInt(*info, axis == Axis::Width ? "WidthPixel" : "HeightPixel"));
    return size;
}

} // namespace

YmfVersion YmfRepresentationNode::noVersion()
{
    return YmfVersion{-1, -1, -1};
}

void YmfRepresentationNode::setVersion(const YmfVersion& version, bool propagate, bool updateFile)
{
    // "No version" is stored as the absence of the dataset, so hasVersion is false afterwards.
    if (version != noVersion())
        writeInt3(versionDatasetName(), version.major, version.minor, version.revision);
    else
        removeDataset(versionDatasetName());

    if (propagate) {
        // The maximum keeps an enclosing representation from being lowered: 1.6.1 set inside a
        // 1.8.0 one leaves 1.8.0, inside a 1.5.0 one it raises that to 1.6.1. The call recurses
        // with propagate set to reach the outermost representation, and with updateFile off so
        // that the file is not updated at every level.
        if (YmfRepresentationNode* enclosing = findEnclosingRepresentation(this))
            enclosing->setVersion(std::max(version, enclosing->getVersion()), true, false);
    }
    // Comes after the propagation so that the file version is computed from the raised versions.
    if (updateFile && getFile() != nullptr)
        getFile()->updateFileVersion();
}

// setVersion, hasVersion and getVersion all ask this method for the name, so an override moves the
// three together. The static string keeps the returned reference valid.
const std::string& YmfRepresentationNode::versionDatasetName() const
{
    static const std::string name = "Version";
    return name;
}

bool YmfRepresentationNode::hasVersion() const
{
    return hasDataset(versionDatasetName());
}

YmfVersion YmfRepresentationNode::getVersion() const
{
    return readOptionalVersion(versionDatasetName()).value_or(noVersion());
}


float YmfRepresentationNode::widthMM() const
{
    return largestResourceMM(*this, Axis::Width);
}

float YmfRepresentationNode::heightMM() const
{
    return largestResourceMM(*this, Axis::Height);
}

std::int32_t YmfRepresentationNode::widthPixels() const
{
    return largestResourcePixels(*this, Axis::Width);
}

std::int32_t YmfRepresentationNode::heightPixels() const
{
    return largestResourcePixels(*this, Axis::Height);
}

// One lookup per distinct location list is examined, and without lookups the answer is false.
bool YmfRepresentationNode::hasSpatialResources() const
{
    std::vector<YmfResourceLookupOperatorNode*> lookups;
    collectResourceOperators(this, lookups, true);
    return std::any_of(lookups.begin(), lookups.end(),
                       [](const YmfResourceLookupOperatorNode* lookup) { return lookup->isSpatial(); });
}

// Returning false leaves the argument untouched and sends getRepresentationClass on to the type
// name.
bool YmfRepresentationNode::defaultRepresentationClass(RepresentationClass&) const
{
    return false;
}

std::wstring YmfRepresentationNode::displayName() const
{
    return getRepresentationClass(false).wstring();
}

RepresentationClass YmfRepresentationNode::getRepresentationClass(bool inherit) const
{
    std::wstring stored;
    // A stored text ends the search even when it is empty; neither the enclosing representation
    // nor the default is asked then.
    if (readWideString("RepresentationClass", stored)) {
        // Older files name the second car-paint model by its short name.
        if (stored == L"CPA2")
            return RepresentationClass(RepresentationClass::VudUrira2);
        return RepresentationClass(stored);
    }
    if (inherit) {
        if (const YmfRepresentationNode* enclosing = findEnclosingRepresentation(this)) {
            // The enclosing representation applies the same rules with its own default and type
            // name at the end. The default of this node therefore counts only when nothing
            // encloses it or the inherited class is empty.
            RepresentationClass inherited = enclosing->getRepresentationClass(true);
            if (!inherited.empty())
                return inherited;
        }
    }
    RepresentationClass fixed;
    if (defaultRepresentationClass(fixed))
        return fixed;
    return representationClassFromTypeName();
}

RepresentationClass YmfRepresentationNode::representationClassFromTypeName() const
{
    // Takes what follows the last dot, so "com.vemko.Sampler" would give "Sampler"; a name without
    // a dot is used whole.
    const std::string& type = getTypeName();
    const std::size_t dot = type.rfind('.');
    const std::string word = dot == std::string::npos ? type : type.substr(dot + 1);
    return RepresentationClass(vk::latin1_to_wstring(word));
}

std::wstring YmfRepresentationNode::getRepresentationDescription() const
{
    std::wstring description;
    if (readWideString("RepresentationDescription", description))
        return description;
    return displayName();
}

YmfRepresentationInfoNode* YmfRepresentationNode::getRepresentationInfo() const
{
    if (YmfRepresentationInfoNode* info = ownInfo(this))
        return info;
    for (const YmfBaseNode* ancestor = getParent(); ancestor != nullptr; ancestor = ancestor->getParent()) {
        // Other nodes, such as the enumeration that holds operands, are passed over without
        // looking for an info child on them.
        if (dynamic_cast<const YmfRepresentationNode*>(ancestor) == nullptr)
            continue;
        if (YmfRepresentationInfoNode* info = ownInfo(ancestor))
            return info;
    }
    return nullptr;
}

// The older name is also tried when the child under the current name is of another class.
ResourceOperatorCollection* YmfRepresentationNode::findResources() const
{
    if (auto* resources = childOfClass<ResourceOperatorCollection>(this, resourcesChildName))
        return resources;
    return childOfClass<ResourceOperatorCollection>(this, olderResourcesChildName);
}

ResourceOperatorCollection* YmfRepresentationNode::getResources(bool create)
{
    // Accepts the older collection too. Otherwise a new empty "com.vemko.Resources" would be
    // created beside it and hide it from findResources.
    if (ResourceOperatorCollection* resources = findResources())
        return resources;
    if (!create)
        return nullptr;
    return createChild<ResourceOperatorCollection>(resourcesChildName, true);
}

YmfAbstractSamplerNode* YmfRepresentationNode::getSampler() const
{
    return childOfClass<YmfAbstractSamplerNode>(this, samplerChildName);
}

YmfAbstractSamplerNode* YmfRepresentationNode::createSampler(const std::string& samplerTypeName)
{
    // The class of the new child depends on a type name known only at run time, so it can be
    // checked only after the child exists.
    YmfBaseNode* sampler = createChild(samplerChildName, samplerTypeName, true);
    if (sampler == nullptr)
        return nullptr;
    if (auto* typed = dynamic_cast<YmfAbstractSamplerNode*>(sampler))
        return typed;
    // A type name of another class leaves no stray child behind.
    removeChild(samplerChildName);
    return nullptr;
}

YmfProcessingInfoNode* YmfRepresentationNode::getProcessingInfo() const
{
    auto* self = static_cast<YmfRepresentationNode*>(detail::mutableNode(this));
    // A link that is missing or leads to a node of another class falls through to the search by
    // name.
    if (auto* linked = dynamic_cast<YmfProcessingInfoNode*>(self->getLinkedNode("ProcessingInfo")))
        return linked;
    // Stays empty when there is no info or the info has no such entry, which ends the search
    // below.
    std::string recordName;
    if (const YmfRepresentationInfoNode* info = getRepresentationInfo())
        info->readStringIfPresent("RProcessingInfo", recordName);
    if (recordName.empty())
        return nullptr;
    // The records belong to the material, so a name alone leads to nothing for a representation
    // outside one.
    const YmfMaterialNode* material = materialAncestor();
    ProcessingInfoCollection* records = material != nullptr ? material->findProcessingInfos() : nullptr;
    return records != nullptr ? dynamic_cast<YmfProcessingInfoNode*>(records->getChild(recordName)) : nullptr;
}

bool YmfRepresentationNode::materialHasExampleSpectra() const
{
    const YmfMaterialNode* material = materialAncestor();
    return material != nullptr && material->hasExampleReflectanceSpectra();
}

bool YmfRepresentationNode::hasSpectralData() const
{
    // Spectral resources came with format 1.6; the revision does not count.
    const YmfVersion feature = minimumVersionFor(10);
    // Replacing the revision by 0 means that a minimum of, say, 1.6.1 would also admit 1.6.0.
    if (getVersion() < YmfVersion{feature.major, feature.minor, 0})
        return false;

    std::vector<YmfResourceNode*> inputs;
    collectInputResources(this, inputs);
    const bool exampleSpectra = materialHasExampleSpectra();
    // none_of is true for an empty list, so a representation without resources ends here. Without
    // this test all_of below would answer true for it.
    if (std::none_of(inputs.begin(), inputs.end(), [](const YmfResourceNode* input) { return input->isSpectral(); }))
        return false;
    if (exampleSpectra)
        return true;
    // Without example spectra a single resource that cannot provide spectra is enough to make the
    // answer false.
    return std::all_of(inputs.begin(), inputs.end(),
                       [](const YmfResourceNode* input) { return input->canProvideSpectra(false); });
}

YmfResourceOperatorNode* YmfRepresentationNode::findLobesOperator() const
{
    ResourceOperatorCollection* resources = findResources();
    if (resources == nullptr)
        return nullptr;
    const std::string name = semanticResourceName(semanticIndex(ResourceSemantic::Lobes));
    return dynamic_cast<YmfResourceOperatorNode*>(resources->getChild(name));
}

std::int32_t YmfRepresentationNode::getNumLobes() const
{
    // The inherited class is used, so a representation nested in a car paint without a class of
    // its own counts its lobes in the same way.
    const RepresentationClass representationClass = getRepresentationClass(true);
    if (representationClass == RepresentationClass::CarPaint || representationClass == RepresentationClass::VudUrira2) {
        const YmfResourceOperatorNode* lobes = findLobesOperator();
        // Remains 0 when the "Lobes" operator is missing or of neither class tested below, unlike
        // the default of 1 for other representation classes.
        std::uint64_t count = 0;
        if (dynamic_cast<const YmfResourceLookupOperatorNode*>(lobes) != nullptr) {
            count = numResourceLocations(lobes);
        } else if (dynamic_cast<const YmfArithmeticResourceOperatorNode*>(lobes) != nullptr) {
            // The search goes on below lookups already found, and the largest count wins instead
            // of the sum: lookups with 3 and 1 locations give 3.
            std::vector<YmfResourceLookupOperatorNode*> lookups;
            collectResourceLookupOperators(lobes, lookups, false);
            for (const YmfResourceLookupOperatorNode* lookup : lookups)
                count = std::max(count, numResourceLocations(lookup));
        }
        // Limits the 64-bit count to 2147483647 before the cast, which could otherwise yield a
        // negative number.
        return static_cast<std::int32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::int32_t>::max()));
    }
    std::int32_t stored = 0;
    return readIntData("NumLobes", &stored, 1) ? stored : 1;
}

void YmfRepresentationNode::collectInputResources(const YmfBaseNode* node, std::vector<YmfResourceNode*>& resources)
{
    // Clearing comes before the null test, so a null node yields an empty list and not the
    // caller's old entries.
    resources.clear();
    if (node == nullptr)
        return;
    // The set finds repeated resources while the vector keeps the order in which they were first
    // met.
    std::unordered_set<const YmfResourceNode*> listed;
    const auto add = [&](YmfResourceNode* resource) {
        if (resource != nullptr && listed.insert(resource).second)
            resources.push_back(resource);
    };

    std::vector<YmfResourceLookupOperatorNode*> lookups;
    collectResourceOperators(node, lookups, true);
    bool belowChunkLookup = false;
    std::vector<std::string> locations;
    for (const YmfResourceLookupOperatorNode* lookup : lookups) {
        // Once true the flag stays true, so a single lookup below a chunk lookup decides for the
        // whole node. The test climbs past the starting node and therefore also sees chunk lookups
        // above it.
        if (!belowChunkLookup)
            belowChunkLookup = hasAncestorOfClass<YmfChunkLookupOperatorNode>(lookup);
        readResourceLocations(lookup, locations);
        for (const std::string& location : locations) {
            if (!location.empty())
                add(findResourceNode(lookup, location));
        }
    }
    // Older files keep one lookup operator per chunk below the chunk lookup
    // operator, and those were read above; the chunk table of newer files
    // names its resources in the material's resources.
    if (belowChunkLookup)
        return;
    std::vector<YmfChunkLookupOperatorNode*> chunkLookups;
    collectChunkLookupOperators(node, chunkLookups, false);
    // The material's resources are looked up only when there is a chunk table that could name some
    // of them.
    YmfResourceCollectionNode* materialResources = chunkLookups.empty() ? nullptr : node->findMaterialResources();
    if (materialResources == nullptr)
        return;
    std::vector<ChannelChunkPair> pairs;
    std::vector<std::string> components;
    for (const YmfChunkLookupOperatorNode* chunkLookup : chunkLookups) {
        try {
            if (!chunkLookup->readChannelChunkPairs(locations, pairs))
                continue;
        } catch (const boost::bad_get&) {
            continue; // a table with columns of another type names nothing
        }
        for (const std::string& location : locations) {
            // A location without components would name the collection itself;
            // a chunk without a location reads nothing.
            splitPath(location, components);
            if (!components.empty())
                add(getResourceNodeByPath(materialResources, location));
        }
    }
}

bool readBooleanFlag(const YmfBaseNode& node, const std::string& datasetName, bool defaultValue)
{
    std::uint8_t value = 0;
    if (!node.readDataset(datasetName, &value, 1, H5T_NATIVE_UINT8))
        return defaultValue;
    // Compares with 0 and not with 1, so a stored 2 is true as well.
    return value != 0;
}

YmfRepresentationNode* findEnclosingRepresentation(const YmfBaseNode* node)
{
    if (node == nullptr)
        return nullptr;
    // The search has to start at the parent. If a representation were returned for itself, the
    // loop in getTopRepresentationClass and the recursion in setVersion would not end.
    for (YmfBaseNode* ancestor = node->getParent(); ancestor != nullptr; ancestor = ancestor->getParent())
        if (auto* representation = dynamic_cast<YmfRepresentationNode*>(ancestor))
            return representation;
    return nullptr;
}

RepresentationClass getTopRepresentationClass(const YmfRepresentationNode* representation)
{
    if (representation == nullptr)
        return {};
    // The outermost representation that holds this one. Operands hang below
    // an "Operands" enumeration, so the walk passes over nodes that are no
    // representation instead of stopping at them.
    const YmfRepresentationNode* top = representation;
    for (const YmfRepresentationNode* above = findEnclosingRepresentation(top); above != nullptr;
         above = findEnclosingRepresentation(above))
        top = above;

    // The search covers the whole tree below the outermost representation, so the layering
    // operator need not be an ancestor of the one asked about.
    if (const YmfLayeringOperatorNode* layering = findLayeringOperator(top)) {
        if (RepresentationOperands* operands = getOperandsNode(layering)) {
            const std::uint64_t count = operands->count();
            // The index is unsigned, and count - 1 would wrap around to the largest value for an
            // empty enumeration.
            if (count > 0) {
                if (const YmfRepresentationNode* last = getRepresentationAt(operands, count - 1)) {
                    RepresentationClass lastClass = last->getRepresentationClass(false);
                    if (!lastClass.empty())
                        return lastClass;
                }
            }
        }
    }
    // Reached when there is no layering operator, when it has no usable last operand, or when the
    // class of that operand is empty.
    return top->getRepresentationClass(false);
}

RepresentationOperands* getOperandsNode(const YmfBaseNode* node)
{
    if (node == nullptr)
        return nullptr;
    return childOfClass<RepresentationOperands>(node, representationOperandsChildName);
}

RepresentationOperands* getOrCreateOperandsNode(YmfBaseNode* node, bool create)
{
    // Asked before the null test because getOperandsNode accepts null itself.
    if (RepresentationOperands* operands = getOperandsNode(node))
        return operands;
    if (node == nullptr || !create)
        return nullptr;
    return node->createChild<RepresentationOperands>(representationOperandsChildName, true);
}

YmfRepresentationNode* getRepresentationAt(RepresentationOperands* operands, std::uint64_t index)
{
    return operands != nullptr ? operands->at(index) : nullptr;
}

YmfLayeringOperatorNode* findLayeringOperator(const YmfBaseNode* node)
{
    if (node == nullptr)
        return nullptr;
    // The starting node is not tested, so a layering operator passed in finds only one nested
    // below it.
    YmfBaseNode* found = walkSubtree(node, false, [](const YmfBaseNode* current) {
        return dynamic_cast<const YmfLayeringOperatorNode*>(current) != nullptr ? WalkStep::Stop : WalkStep::Continue;
    });
    // The visitor stops at layering operators only, so the static cast needs no further check, and
    // null stays null.
    return static_cast<YmfLayeringOperatorNode*>(found);
}

HemisphereLUTCollection* getHemisphereLUTs(YmfBaseNode* node, bool create)
{
    if (node == nullptr)
        return nullptr;
    // Both names are tried before anything is created, since a new collection under the second
    // name would be hidden by one under the first.
    if (auto* tables = childOfClass<HemisphereLUTCollection>(node, "com.vemko.HemisphereLUTCollection"))
        return tables;
    const std::string currentName = "com.vemko.HemisphereLUTs";
    if (auto* tables = childOfClass<HemisphereLUTCollection>(node, currentName))
        return tables;
    if (!create)
        return nullptr;
    return node->createChild<HemisphereLUTCollection>(currentName, true);
}

void collectResourceLookupOperators(const YmfBaseNode* node, std::vector<YmfResourceLookupOperatorNode*>& operators,
                                    bool stopAtOperators)
{
    if (node == nullptr)
        return;
    // The starting node is included, so an operator passed in is listed itself, as getNumLobes and
    // collectInputResources may need.
    walkSubtree(node, true, [&](YmfBaseNode* current) {
        auto* lookup = dynamic_cast<YmfResourceLookupOperatorNode*>(current);
        if (lookup == nullptr)
            return WalkStep::Continue;
        operators.push_back(lookup);
        return stopAtOperators ? WalkStep::SkipChildren : WalkStep::Continue;
    });
}

void collectChunkLookupOperators(const YmfBaseNode* node, std::vector<YmfChunkLookupOperatorNode*>& operators,
                                 bool skipBelowFound)
{
    if (node == nullptr)
        return;
    // Here the starting node is left out, in contrast to collectResourceLookupOperators.
    walkSubtree(node, false, [&](YmfBaseNode* current) {
        auto* chunkLookup = dynamic_cast<YmfChunkLookupOperatorNode*>(current);
        if (chunkLookup == nullptr)
            return WalkStep::Continue;
        operators.push_back(chunkLookup);
        return skipBelowFound ? WalkStep::SkipChildren : WalkStep::Continue;
    });
}

void collectResourceOperators(const YmfBaseNode* node, std::vector<YmfResourceLookupOperatorNode*>& operators,
                              bool distinctLocationsOnly)
{
    operators.clear();
    // Descends below found operators as well, so nested lookups take part in the comparison of
    // locations.
    collectResourceLookupOperators(node, operators, false);
    if (!distinctLocationsOnly)
        return;
    // Lists are equal only with the same entries in the same order: "a", "b" and "b", "a" both
    // stay.
    std::vector<std::vector<std::string>> seen;
    std::vector<std::string> locations;
    std::size_t kept = 0;
    for (YmfResourceLookupOperatorNode* lookup : operators) {
        readResourceLocations(lookup, locations);
        if (std::find(seen.begin(), seen.end(), locations) != seen.end())
            continue;
        seen.push_back(locations);
        // Compacts the list in place. kept never passes the element being read, so no unread entry
        // is overwritten: for location lists A, A, B the first and third operators move to the
        // front, and the resize to 2 drops the rest.
        operators[kept++] = lookup;
    }
    operators.resize(kept);
}

} // namespace ymf
