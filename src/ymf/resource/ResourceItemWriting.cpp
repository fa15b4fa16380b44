/*
 * Saves a tree of resource items as operator nodes below a representation. save picks the operator
 * under the semantic's name, and writeResourceOperator then skips arithmetic items with a single
 * operand to write, recurses through operands for larger ones and ends in lookup operators for
 * data. A lookup either takes over locations already written for the same data or gets locations
 * of its own and has the data stored. The map of written lookups ties this together: it must be
 * handed through the whole save, as each written lookup is registered there and later ones search
 * it.
 */
#include "ymf/resource/ResourceItemWriting.h"

#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfKelmiroToolNodes.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/YmfResourceNode.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/resource/ItemTree.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfResourceItem.h"

#include <set>
#include <string>
#include <vector>

namespace ymf {

using ResourceOperatorEnumeration = YmfEnumerationNode<YmfResourceOperatorNode, YmfBaseNode>;

namespace {

// Passes create on to getResources, so a plain search does not add a resources collection either.
// A child that is not a T counts as absent, which makes the type chosen by the caller decide
// between finding a node and replacing it.
template <class T>
T* getOrCreateOperator(YmfRepresentationNode* representation, int semantic, bool create)
{
    if (representation == nullptr)
        return nullptr;
    const std::string name = semanticResourceName(semantic);
    ResourceOperatorCollection* resources = representation->getResources(create);
    if (name.empty() || resources == nullptr)
        return nullptr;
    if (T* existing = dynamic_cast<T*>(resources->getChild(name)))
        return existing;
    return create ? resources->createChild<T>(name, true) : nullptr;
}

} // namespace

YmfArithmeticResourceOperatorNode* getOrCreateArithmeticOperator(YmfRepresentationNode* representation,
                                                                 int semantic, bool create)
{
    return getOrCreateOperator<YmfArithmeticResourceOperatorNode>(representation, semantic, create);
}

YmfResourceLookupOperatorNode* getOrCreateLookupOperator(YmfRepresentationNode* representation, int semantic,
                                                         bool create)
{
    return getOrCreateOperator<YmfResourceLookupOperatorNode>(representation, semantic, create);
}

YmfResourceOperatorNode* findOperatorForSemantic(YmfRepresentationNode* representation, int semantic)
{
    // Arithmetic and lookup nodes both derive from the base type used here, so the cast accepts
    // either; removal relies on that.
    return getOrCreateOperator<YmfResourceOperatorNode>(representation, semantic, false);
}

YmfBaseNode* getOrCreateOperandsEnumeration(YmfArithmeticResourceOperatorNode* node, bool create)
{
    if (node == nullptr)
        return nullptr;
    if (auto* operands = dynamic_cast<ResourceOperatorEnumeration*>(node->getChild("Operands")))
        return operands;
    return create ? node->createChild<ResourceOperatorEnumeration>("Operands", true) : nullptr;
}

} // namespace ymf

namespace ymf::resource {
namespace {

bool isDataKind(const YmfResourceItem& item)
{
    return item.getKind() == ResourceOperatorType::lookup || item.getKind() == ResourceOperatorType::chunklookup;
}

bool isArithmeticKind(const YmfResourceItem& item)
{
    const ResourceOperatorType& kind = item.getKind();
    return kind == ResourceOperatorType::mul || kind == ResourceOperatorType::add ||
           kind == ResourceOperatorType::div || kind == ResourceOperatorType::sub;
}

// This count has to agree with the operands that the loop in writeArithmeticOperator passes over
// or writes, because surplus stored entries are trimmed to it.
std::size_t operandsToWrite(const YmfResourceItem& item, bool onlyEnabled)
{
    return onlyEnabled ? item.enabledOperandCount(true) : item.operandCount();
}

// Meant for items whose operandsToWrite is 1. Without onlyEnabled that means a single operand in
// all, hence index 0.
YmfResourceItem* singleOperandToWrite(const YmfResourceItem& item, bool onlyEnabled)
{
    return onlyEnabled ? item.firstEnabledOperand(true) : item.operand(0);
}

// A null node is success: what should be gone is not there.
bool removeNode(YmfBaseNode* node)
{
    return node == nullptr || YmfBaseNode::removeFromParent(node);
}

// Whether a resource node already sits at the location below the container.
bool resourceExistsAt(YmfResourceCollectionNode* container, const std::string& location)
{
    return container != nullptr && getResourceNodeByPath(container, location) != nullptr;
}

// Writes the operands as entries "0", "1" and so on, reusing stored entries where it can. The
// caller ensures that node is not null and count is at least 2; items with fewer operands to write
// are collapsed or removed before.
bool writeArithmeticOperator(YmfResourceItem& item, YmfResourceOperatorNode* node, std::size_t count,
                             bool onlyEnabled, std::int32_t writeMode, WrittenResourceMap& writtenResources)
{
    auto* op = dynamic_cast<YmfArithmeticResourceOperatorNode*>(node);
    // The node may hold another operator type from an earlier save. From here on op is used and
    // node is not, since the node was recreated.
    if (op == nullptr)
        op = dynamic_cast<YmfArithmeticResourceOperatorNode*>(
            node->recreateAs(YmfArithmeticResourceOperatorNode::typeName()));
    if (op == nullptr)
        return false;
    op->writeString("Operation", item.getKind().wstring());

    YmfBaseNode* operands = getOrCreateOperandsEnumeration(op, false);
    if (operands != nullptr) {
        // Trims from the highest name down so the rest stays numbered from 0: with five stored and
        // a count of 3, "4" and then "3" are removed.
        for (std::uint64_t n = operands->numChildren(); n > count; --n)
            operands->removeChild(intToString(static_cast<std::int32_t>(n - 1)));
    }

    bool result = true;
    // Counts written operands and not positions in the item, so a skipped operand leaves no gap:
    // with operand 1 of three disabled, operand 2 becomes entry "1".
    std::uint64_t entry = 0;
    for (std::size_t i = 0; i < item.operandCount(); ++i) {
        YmfResourceItem& operand = *item.operand(i);
        if (onlyEnabled && !operand.isEnabled())
            continue;
        const std::string name = intToString(static_cast<std::int32_t>(entry));
        YmfResourceOperatorNode* target = nullptr;
        YmfBaseNode* existing = operands ? operands->getChild(name) : nullptr;
        if (auto* lookup = dynamic_cast<YmfResourceLookupOperatorNode*>(existing)) {
            // Every entry starts out as a lookup operator. If the operand is itself arithmetic
            // with two or more operands to write, the recursive call recreates the entry as an
            // arithmetic operator.
            target = lookup;
        } else if (existing != nullptr) {
            target = dynamic_cast<YmfResourceOperatorNode*>(
                existing->recreateAs(YmfResourceLookupOperatorNode::typeName()));
        } else {
            if (operands == nullptr)
                operands = getOrCreateOperandsEnumeration(op, true);
            // An entry is appended only when its name is the next number, which keeps the
            // enumeration contiguous. Otherwise target stays null, and the call below reports
            // failure for an operand that has something to write.
            if (operands != nullptr && entry == operands->numChildren())
                target = operands->createChild<YmfResourceLookupOperatorNode>(name, false);
        }
        // The call stands before && result so that later operands are still written after one has
        // failed; the other order would skip them.
        result = writeResourceOperator(operand, target, onlyEnabled, writeMode, writtenResources) && result;
        ++entry;
    }
    return result;
}

// Stores one data item in the node. An item without data fails. A null node is accepted if the
// item's own flag is off, and a disabled item loses its node when just enabled ones are kept.
bool writeLookupOperator(YmfResourceItem& item, YmfResourceOperatorNode* node, bool onlyEnabled,
                         std::int32_t writeMode, WrittenResourceMap& writtenResources)
{
    const std::shared_ptr<Resource>& data = item.getData();
    if (!data)
        return false;
    if (node == nullptr)
        return !item.getEnabledFlag();
    if (!item.getEnabledFlag() && onlyEnabled)
        return removeNode(node);

    auto* lookup = dynamic_cast<YmfResourceLookupOperatorNode*>(node);
    if (lookup == nullptr)
        lookup = dynamic_cast<YmfResourceLookupOperatorNode*>(
            node->recreateAs(YmfResourceLookupOperatorNode::typeName()));
    if (lookup == nullptr)
        return false;

    // Inside an edit tool the enabled state is stored next to the lookup as a one-element dataset.
    // Elsewhere this function writes no mark for a disabled item.
    if (isInsideEditTool(lookup)) {
        const std::uint8_t enabled = item.getEnabledFlag() ? 1 : 0;
        const hsize_t one = 1;
        lookup->writeBooleanDataset("kelmiro.edit.enabled", &enabled, 1, &one);
    }

    auto written = writtenResources.find(data);
    if (written != writtenResources.end()) {
        // Entries whose node has been removed since are dropped first, so a map kept over several
        // saves neither grows with them nor leads to a dead node.
        std::erase_if(written->second, [](const auto& node) { return !node; });
        if (reuseWrittenLocations(item, lookup, written->second, data->isSpatial()))
            return true;
    }

    // Not created here, so null tells prepareResourceLocations that nothing is stored yet; write
    // mode 2 relies on that.
    YmfResourceCollectionNode* container = getResourceContainer(lookup, ResourceCollectionKind::Default, false);
    bool writeData = false;
    // The order matters: this call may rename the item's locations, the lookup must then carry the
    // final list, and saveToNode is handed the lookup but no locations.
    prepareResourceLocations(item, item.getSemantic(), writeMode, container, writeData);
    lookup->writeStringList("ResourceLocations", item.getLocations());
    // Registered even if writeData is false, so later items with the same data can share these
    // locations in this save.
    writtenResources[data].emplace_back(lookup);
    return writeData ? data->saveToNode(lookup, ResourceCollectionKind::Default) : true;
}

} // namespace

bool writeResourceOperator(YmfResourceItem& item, YmfResourceOperatorNode* node, bool onlyEnabled,
                           std::int32_t writeMode, WrittenResourceMap& writtenResources)
{
    // Walks down while an arithmetic item has exactly one operand to write: a mul holding just an
    // add that holds just one image stores that image directly in node. Two or more end the walk
    // in writeArithmeticOperator, none removes the node.
    YmfResourceItem* current = &item;
    while (isArithmeticKind(*current)) {
        const std::size_t count = operandsToWrite(*current, onlyEnabled);
        if (node == nullptr)
            return count == 0;
        if (count == 0)
            return removeNode(node);
        if (count >= 2)
            return writeArithmeticOperator(*current, node, count, onlyEnabled, writeMode, writtenResources);
        current = singleOperandToWrite(*current, onlyEnabled);
    }
    if (isDataKind(*current))
        return writeLookupOperator(*current, node, onlyEnabled, writeMode, writtenResources);
    // A kind that is neither arithmetic nor data cannot be stored.
    return false;
}

// For an item that has locations, mode 0 keeps them and writes the data over them, mode 3 keeps
// them and writes nothing, and mode 2 writes if at least one is not stored. Any other mode writes
// under free names. An item without locations gets a name from its semantic, and its data are
// written in every mode.
void prepareResourceLocations(YmfResourceItem& item, std::int32_t semantic, std::int32_t writeMode,
                              YmfResourceCollectionNode* container, bool& writeData)
{
    std::set<std::string> used;
    if (!item.getLocations().empty()) {
        switch (writeMode) {
        case 0:
            writeData = true;
            return;
        case 3:
            writeData = false;
            return;
        case 2:
            // A null container makes writeData true at once, and the || below then skips the path
            // search that would need the container.
            writeData = container == nullptr;
            for (const std::string& location : item.getLocations())
                writeData = writeData || getResourceNodeByPath(container, location) == nullptr;
            return;
        default:
            break;
        }
    } else {
        // Collected from the whole item tree, so names of items not saved yet are avoided too. It
        // runs before setLocations; afterwards the item's own new name would count as used and
        // gain a needless suffix.
        findRootItem(&item)->collectResourceLocations(used);
        item.setLocations({semanticDisplayPath(semantic, {})});
    }

    writeData = true;
    // Names chosen for earlier locations of this item count as used too, so
    // two layers never end up at one location.
    for (std::string& location : item.locationList()) {
        std::string candidate = location;
        // The suffix is put on the original name each time, giving X, X_1, X_2 and not X_1_2. With
        // a free container the locations {"L", "L"} become "L" and "L_1".
        for (std::int32_t k = 1; used.count(candidate) != 0 || resourceExistsAt(container, candidate); ++k)
            candidate = location + "_" + intToString(k);
        location = candidate;
        used.insert(candidate);
    }
}

// Looks first for a lookup in the same material, as its resources can be shared without leaving
// that material, then for spatial data in the same file. On success all registered lookups of that
// file get the same list, because adopting may have moved the resources they name.
bool reuseWrittenLocations(YmfResourceItem& item, YmfResourceLookupOperatorNode* lookup,
                           WrittenLookups& writtenNodes, bool spatial)
{
    YmfResourceLookupOperatorNode* written = nullptr;
    for (const auto& watch : writtenNodes) {
        YmfResourceLookupOperatorNode* node = watch.get();
        if (node != nullptr && node->getMaterial() == lookup->getMaterial()) {
            written = node;
            break;
        }
    }
    if (written == nullptr && spatial) {
        for (const auto& watch : writtenNodes) {
            YmfResourceLookupOperatorNode* node = watch.get();
            if (node != nullptr && node->getFile() == lookup->getFile()) {
                written = node;
                break;
            }
        }
    }
    if (written == nullptr)
        return false;

    std::vector<std::string> locations;
    // Stands for no requirement: it stays below 0.1.0 unless adoptWrittenLocations sets a real
    // version, and then raise is false.
    YmfVersion required{-1, -1, -1};
    if (!adoptWrittenLocations(item, lookup, written, locations, required, spatial))
        return false;
    // Added before the loop so that the new lookup gets its locations there along with the older
    // ones. written points to a node and not into the vector, so growth does not affect it.
    writtenNodes.emplace_back(lookup);
    item.setLocations(locations);
    const bool raise = !(required < YmfVersion{0, 1, 0});
    for (const auto& watch : writtenNodes) {
        YmfResourceLookupOperatorNode* node = watch.get();
        if (node == nullptr || node->getFile() != lookup->getFile())
            continue;
        node->writeStringList("ResourceLocations", locations);
        if (!raise)
            continue;
        if (YmfRepresentationNode* representation = findEnclosingRepresentation(node)) {
            // Versions are raised and never lowered.
            if (representation->getVersion() < required)
                representation->setVersion(required, false, false);
        }
    }
    return true;
}

// Reads the locations of the written lookup and makes each reachable from the new one, replacing
// each entry by the path after a move. Resources of the same material go to the material's
// collection, others to the file's, which sets the required version.
bool adoptWrittenLocations(YmfResourceItem& item, YmfResourceLookupOperatorNode* lookup,
                           YmfResourceLookupOperatorNode* written, std::vector<std::string>& locations,
                           YmfVersion& requiredVersion, bool spatial)
{
    readResourceLocations(written, locations);
    for (std::string& location : locations) {
        YmfResourceNode* resource = findResourceNode(written, location);
        if (resource == nullptr)
            return false;
        YmfResourceCollectionNode* target = nullptr;
        // A resource without a material takes the else branch even if the lookup has none either.
        // One that already lies in the file's collection is returned unmoved by moveResourceInto,
        // so a third material can share it.
        if (resource->getMaterial() != nullptr && resource->getMaterial() == lookup->getMaterial()) {
            if (isInsideEditTool(lookup))
                continue;
            target = getMaterialResources(lookup, true);
        } else {
            if (!spatial)
                return false;
            target = lookup->getFileResources(true);
            requiredVersion = minimumVersionFor(YmfFormatFeature(21));
        }
        YmfResourceNode* moved = moveResourceInto(item, resource, target);
        if (moved == nullptr)
            return false;
        // Read back from the node, as a name clash in the target may have added a suffix.
        location = moved->getResourcePath();
    }
    return true;
}

YmfResourceNode* moveResourceInto(YmfResourceItem& /*item*/, YmfResourceNode* resource,
                                  YmfResourceCollectionNode* target)
{
    if (resource == nullptr || target == nullptr)
        return nullptr;
    if (isAncestorOf(target, resource))
        return resource;

    YmfKelmiroEditNode* edit = findEnclosingEditNode(resource);
    // The collection the resource's path is resolved against below: the input resources for one
    // inside an edit node, else those of its material.
    YmfResourceCollectionNode* root = edit ? edit->findInputResources() : resource->findMaterialResources();
    if (root == nullptr)
        return nullptr;

    // Taken before the tree is rebuilt. The steps after the loop find the resource by this path
    // and no longer use the pointer.
    const std::string path = resource->getResourcePath();
    if (path.empty())
        return nullptr;
    for (YmfBaseNode* above = resource->getParent(); dynamic_cast<YmfResourceNode*>(above) != nullptr;) {
        // Fetched before the enumeration can be removed, so the walk upwards does not read from a
        // removed node.
        YmfBaseNode* next = above->getParent();
        if (auto* enumeration = dynamic_cast<YmfResourceEnumerationNode*>(above)) {
            // The enumeration still holds its name, so the new collection is built under a
            // temporary name in root. The children move over before the enumeration is removed,
            // since they would go with it, and then the collection takes the old name and place.
            const std::string tmpName = makeUniqueName("tmp", root->childNames(), "_");
            auto* collection = root->createChild<YmfResourceCollectionNode>(tmpName, false);
            if (collection == nullptr)
                return nullptr;
            for (const std::string& child : enumeration->childNames())
                enumeration->moveChild(child, collection, child, false, false);
            const std::string name = enumeration->getName();
            next->removeChild(name);
            if (root->moveChild(tmpName, next, name, true, false) == nullptr)
                return nullptr;
        }
        above = next;
    }
    std::string candidate = path;
    for (std::int32_t k = 1; getResourceNodeByPath(target, candidate) != nullptr; ++k)
        candidate = path + "_" + intToString(k);
    // The part after the last separator, "Color_1" for "DiffuseModel/Color_1". Without a separator
    // find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole string.
    const std::string name = candidate.substr(candidate.find_last_of("/\\") + 1);
    YmfBaseNode* moved = moveNodeAtPath(root, path, target, name, false);
    // An emptied collection is removed. moved is not affected, as a root without children cannot
    // contain it.
    if (root->numChildren() == 0)
        YmfBaseNode::removeFromParent(root);
    return dynamic_cast<YmfResourceNode*>(moved);
}

// Entry point for one semantic of a representation. The file version is updated after success and
// if updateVersion asks for it; the recursive call passes false, so a collapsed item updates it
// once, from the outermost call.
bool YmfResourceItem::save(YmfRepresentationNode* node, std::int32_t semantic, bool onlyEnabled,
                           std::int32_t writeMode, WrittenResourceMap& writtenResources, bool updateVersion)
{
    if (node == nullptr || node->isReadOnly() || kind.empty())
        return false;
    bool result = false;
    if (isArithmeticKind()) {
        const std::size_t count = operandsToWrite(*this, onlyEnabled);
        if (count == 0)
            result = removeNode(findOperatorForSemantic(node, semantic));
        else if (count == 1)
            result = singleOperandToWrite(*this, onlyEnabled)
                         ->save(node, semantic, onlyEnabled, writeMode, writtenResources, false);
        else
            result = writeResourceOperator(*this, getOrCreateArithmeticOperator(node, semantic, true), onlyEnabled,
                                           writeMode, writtenResources);
    } else if (isDataKind()) {
        // Checked before getOrCreateLookupOperator, which would otherwise create or replace a node
        // just to have it removed.
        if (onlyEnabled && !isEnabled())
            result = removeNode(findOperatorForSemantic(node, semantic));
        else
            result = writeResourceOperator(*this, getOrCreateLookupOperator(node, semantic, true), onlyEnabled,
                                           writeMode, writtenResources);
    }
    if (result && updateVersion && node->getFile() != nullptr)
        node->getFile()->updateFileVersion();
    return result;
}

} // namespace ymf::resource
