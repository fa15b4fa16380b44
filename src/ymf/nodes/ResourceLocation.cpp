/*
 * Reads the resource locations stored on a node, finds the resources they name and creates missing
 * ones. A location is a path walked from a container, which is the input collection of an edit
 * tool, the material's resources or the file's resources. Lookups pass through searchContainers,
 * which tries the containers in order. Creation passes through createForEntry, which works in one
 * container, settles what happens to a resource already at the path and may write a changed list
 * back to the node.
 */
#include "ymf/nodes/ResourceLocation.h"

#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfBaseNode.h"
#include "ymf/core/YmfLogger.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfKelmiroToolNodes.h"
#include "ymf/nodes/YmfMipMapNode.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/YmfResourceNode.h"
#include "ymf/nodes/detail/MutableNode.h"

#include <boost/log/sources/record_ostream.hpp>

namespace ymf {

namespace {

// Lists are written under the first name only; the second is read when the first yields no
// entries.
const std::string resourceLocationsName = "ResourceLocations";
const std::string legacyLocationsName = "Sources";

std::string trimSeparators(const std::string& location)
{
    // Only the ends are trimmed. For "/a/b/" the first and last kept positions are 1 and 3, so
    // three characters remain, "a/b"; a string of separators gives an empty result.
    const std::size_t first = location.find_first_not_of("/\\");
    if (first == std::string::npos)
        return {};
    const std::size_t last = location.find_last_not_of("/\\");
    return location.substr(first, last - first + 1);
}

// One step of a walk: "..", "." or a child, which must be a resource node.
YmfBaseNode* stepTo(YmfBaseNode* node, const std::string& component)
{
    if (component == ".")
        return node;
    // The cast applies to ".." as well, so a parent that is missing or is no resource node makes
    // the step fail.
    YmfBaseNode* next = component == ".." ? node->getParent() : node->getChild(component);
    return dynamic_cast<YmfResourceNode*>(next);
}

// A step that fails is replaced by the resource collection of the
// component's name, reused when there is one, else created in place of
// whatever bears the name.
YmfBaseNode* stepOrCreate(YmfBaseNode* node, const std::string& component)
{
    if (YmfBaseNode* next = stepTo(node, component))
        return next;
    // Tested by its own type, since stepTo accepts nothing but a YmfResourceNode.
    if (auto* collection = dynamic_cast<YmfResourceCollectionNode*>(node->getChild(component)))
        return collection;
    return dynamic_cast<YmfResourceCollectionNode*>(
        node->createChild(component, YmfResourceCollectionNode::typeName(), true));
}

// Walks all components but the last; null when a step fails.
YmfBaseNode* walkToParent(YmfBaseNode* base, const std::vector<std::string>& components, bool create)
{
    // The bound is written as i + 1 < size() because size() - 1 would wrap around for an empty
    // list. "a/b/c" steps through a and b; a single component leaves the base as the parent.
    YmfBaseNode* node = base;
    for (std::size_t i = 0; node != nullptr && i + 1 < components.size(); ++i)
        node = create ? stepOrCreate(node, components[i]) : stepTo(node, components[i]);
    return node;
}

template <class T>
T* typedNodeAtPath(YmfBaseNode* base, const std::string& location, bool create)
{
    if (!base)
        return nullptr;
    std::vector<std::string> components;
    splitPath(location, components);
    // A path without components names the base itself, which is returned if it has the type and is
    // never created.
    if (components.empty())
        return dynamic_cast<T*>(base);
    YmfBaseNode* parent = walkToParent(base, components, create);
    if (!parent)
        return nullptr;
    const std::string& name = components.back();
    // A node of another type under this name counts as missing: the result is null without
    // `create`, and with it a node of type T is requested under the same name.
    if (T* node = dynamic_cast<T*>(parent->getChild(name)))
        return node;
    if (!create)
        return nullptr;
    return dynamic_cast<T*>(parent->createChild(name, T::typeName(), true));
}

using ResourceCollectionKind = resource::ResourceCollectionKind;

// The containers a location is searched in, in order.
std::vector<ResourceCollectionKind> searchedKinds(const YmfBaseNode* node)
{
    // The edit inputs come first, so inside an edit tool they hide a material or file resource
    // with the same path.
    if (isInsideEditTool(node))
        return {ResourceCollectionKind::InProgress, ResourceCollectionKind::Material, ResourceCollectionKind::File};
    return {ResourceCollectionKind::Material, ResourceCollectionKind::File};
}

// The first resource a location names in the searched containers that
// `accept` takes.
template <class Accept>
YmfResourceNode* searchContainers(const YmfBaseNode* node, const std::string& location, Accept accept)
{
    // An empty location has to be stopped here, because getResourceNodeByPath would take it for
    // the container itself.
    if (!node || location.empty())
        return nullptr;
    for (const ResourceCollectionKind& kind : searchedKinds(node)) {
        YmfResourceCollectionNode* container = findResourceContainer(node, kind);
        if (!container)
            continue;
        YmfResourceNode* found = getResourceNodeByPath(container, location);
        // A resource that `accept` refuses does not end the search; the next container may hold a
        // fitting one at the same path.
        if (found && accept(found))
            return found;
    }
    return nullptr;
}

YmfResourceCollectionNode* editInputResources(YmfKelmiroEditNode* edit, bool create)
{
    if (!edit)
        return nullptr;
    return create ? edit->getInputResources(true) : edit->findInputResources();
}

// The entry's resource made by `makeAtPath` in the container of the kind.
template <class T, class MakeAtPath>
T* createForEntry(YmfBaseNode* node, std::uint64_t index, bool unique, const ResourceCollectionKind& kind,
                  MakeAtPath makeAtPath)
{
    // The checks that change nothing come first. A null or read-only node, an index past the end
    // and an empty entry all return before the container is created, so they leave the file
    // untouched.
    if (!node)
        return nullptr;
    if (node->isReadOnly()) {
        BOOST_LOG_SEV(logger(), base::logging::ESeverity::warning)
            << "File is read-only. No data written or removed.";
        return nullptr;
    }
    // The result needs no check: a failed read leaves the list empty, and then every index is out
    // of range.
    std::vector<std::string> locations;
    readResourceLocations(node, locations);
    if (index >= locations.size() || locations[index].empty())
        return nullptr;
    // Needed for the unique names below, which put a prefix in front: with "/a" the prefix would
    // become a component of its own, followed by "a".
    const std::string trimmed = trimSeparators(locations[index]);
    // An entry of separators only names the container itself, which is
    // neither replaced nor renamed.
    if (trimmed.empty())
        return nullptr;
    YmfResourceCollectionNode* container = getResourceContainer(node, kind, true);
    if (!container)
        return nullptr;
    YmfResourceNode* existing = getResourceNodeByPath(container, trimmed);
    // Nothing is in the way, so `unique` makes no difference and the stored list stays as it is.
    if (!existing)
        return makeAtPath(container, locations[index]);
    if (unique) {
        // The prefix goes before the whole path, so for "a/b" it changes the first component, a,
        // and not the resource's own name b. The loop ends at the first counter whose path leads
        // to no resource.
        for (std::uint64_t counter = 0;; ++counter) {
            locations[index] = indexToString(counter) + "_" + trimmed;
            if (!getResourceNodeByPath(container, locations[index]))
                break;
        }
        T* created = makeAtPath(container, locations[index]);
        // The list is written only after the resource exists, so a failed creation leaves the old
        // entry in place. It goes under the current name even if it was read from the older one,
        // and later reads then prefer it.
        if (created)
            node->writeStringList(resourceLocationsName, locations);
        return created;
    }
    // Without the removal, typedNodeAtPath would find a node of the wanted type and return it with
    // its old content. The existing resource is removed whatever its type.
    if (!YmfBaseNode::removeFromParent(existing))
        return nullptr;
    return makeAtPath(container, trimmed);
}

} // namespace

bool readResourceLocations(const YmfBaseNode* node, std::vector<std::string>& locations)
{
    locations.clear();
    if (!node)
        return false;
    // True is returned only with at least one entry. A dataset that reads well but is empty counts
    // as absent and leads on to the older name; the clearing in between drops whatever an
    // unsuccessful read left behind.
    if (node->readStringList(resourceLocationsName, locations) && !locations.empty())
        return true;
    locations.clear();
    if (node->readStringList(legacyLocationsName, locations) && !locations.empty())
        return true;
    locations.clear();
    return false;
}

std::uint64_t numResourceLocations(const YmfBaseNode* node)
{
    if (!node)
        return 0;
    // Follows the same preference as readResourceLocations without reading the strings: a size of
    // zero under the current name leads to the older one.
    if (const hsize_t count = node->datasetSize(resourceLocationsName))
        return count;
    return node->datasetSize(legacyLocationsName);
}

std::string readResourceLocation(const YmfBaseNode* node, std::uint64_t index)
{
    // Reads the full list for a single entry, so a loop over the entries is better served by
    // readResourceLocations. An index past the end gives the same empty string as an empty entry.
    std::vector<std::string> locations;
    readResourceLocations(node, locations);
    return index < locations.size() ? locations[index] : std::string();
}

YmfKelmiroEditNode* findEnclosingEditNode(const YmfBaseNode* node)
{
    // Begins at the parent, so an edit node is not inside itself, and with nested edit nodes the
    // nearest one is returned.
    for (YmfBaseNode* ancestor = node ? node->getParent() : nullptr; ancestor; ancestor = ancestor->getParent()) {
        if (auto* edit = dynamic_cast<YmfKelmiroEditNode*>(ancestor))
            return edit;
    }
    return nullptr;
}

bool isInsideEditTool(const YmfBaseNode* node)
{
    return findEnclosingEditNode(node) != nullptr;
}

YmfResourceCollectionNode* getResourceContainer(const YmfBaseNode* node, const ResourceCollectionKind& kind,
                                                bool create)
{
    if (!node || kind.empty())
        return nullptr;
    // Within an edit tool the default means the tool's inputs and nothing else: if they are
    // missing, the result is null and the material's resources are not tried.
    if (kind == ResourceCollectionKind::Default) {
        if (YmfKelmiroEditNode* edit = findEnclosingEditNode(node))
            return editInputResources(edit, create);
        return getMaterialResources(node, create);
    }
    // The node is const here, so creating the inputs goes through mutableNode, while the plain
    // lookup does not need it.
    if (kind == ResourceCollectionKind::InProgress)
        return create ? detail::mutableNode(node)->getEditInputResources(true) : findEditInputResources(node);
    if (kind == ResourceCollectionKind::Material)
        return getMaterialResources(node, create);
    if (kind == ResourceCollectionKind::File)
        return node->getFileResources(create);
    // A kind that equals none of the four gives null, even with `create`.
    return nullptr;
}

YmfResourceCollectionNode* findResourceContainer(const YmfBaseNode* node, const ResourceCollectionKind& kind)
{
    return getResourceContainer(node, kind, false);
}

YmfResourceNode* findResourceNode(const YmfBaseNode* node, const std::string& location)
{
    return searchContainers(node, location, [](YmfResourceNode*) { return true; });
}

YmfSpectrumNode* findSpectrumNode(const YmfBaseNode* node, const std::string& location)
{
    // The static_cast relies on the lambda, which lets only spectrum nodes through; null passes
    // unchanged. A resource of another type is skipped in favour of a later container.
    return static_cast<YmfSpectrumNode*>(searchContainers(
        node, location, [](YmfResourceNode* found) { return dynamic_cast<YmfSpectrumNode*>(found) != nullptr; }));
}

YmfDataNode* findDataNode(const YmfBaseNode* node, const std::string& location)
{
    // Here the cast comes after the search, so the first resource at the path decides. If the
    // material has a uniform node there and the file a data node, the result is null.
    // findUniformNode works the same way.
    return dynamic_cast<YmfDataNode*>(findResourceNode(node, location));
}

YmfUniformNode* findUniformNode(const YmfBaseNode* node, const std::string& location)
{
    return dynamic_cast<YmfUniformNode*>(findResourceNode(node, location));
}

std::vector<YmfResourceNode*> resolveResourceLocations(const YmfBaseNode* node)
{
    std::vector<std::string> locations;
    readResourceLocations(node, locations);
    std::vector<YmfResourceNode*> sources;
    // Empty and unresolved entries are left out, so positions in the result need not match indices
    // in the list: if the second of three entries fails, the third one's resource is at position
    // 1. Entries that name the same resource give it repeatedly.
    for (const std::string& location : locations) {
        if (location.empty())
            continue;
        if (YmfResourceNode* source = findResourceNode(node, location))
            sources.push_back(source);
    }
    return sources;
}

YmfResourceNode* resolveResourceLocation(const YmfBaseNode* node, std::uint64_t index)
{
    // Keeps the link to the entry's index that resolveResourceLocations loses. Null stands alike
    // for an index past the end, an empty entry and a location without a resource.
    const std::string location = readResourceLocation(node, index);
    return location.empty() ? nullptr : findResourceNode(node, location);
}

YmfResourceNode* getResourceNodeByPath(YmfBaseNode* base, const std::string& location)
{
    if (!base)
        return nullptr;
    std::vector<std::string> components;
    splitPath(location, components);
    if (components.empty())
        return dynamic_cast<YmfResourceNode*>(base);
    // Walks with `create` off, so a lookup adds no collections and a missing step ends in null.
    YmfBaseNode* parent = walkToParent(base, components, false);
    return parent ? dynamic_cast<YmfResourceNode*>(parent->getChild(components.back())) : nullptr;
}

YmfDataNode* getDataNodeAtPath(YmfBaseNode* base, const std::string& location, bool create)
{
    return typedNodeAtPath<YmfDataNode>(base, location, create);
}

// Despite its name this only looks the node up when `create` is false; the other functions here
// named create...AtPath behave the same.
YmfResourceEnumerationNode* createResourceEnumerationAtPath(YmfBaseNode* base, const std::string& location,
                                                            bool create)
{
    return typedNodeAtPath<YmfResourceEnumerationNode>(base, location, create);
}

YmfMipMapNode* getMipMapNodeAtPath(YmfBaseNode* base, const std::string& location, bool create)
{
    return typedNodeAtPath<YmfMipMapNode>(base, location, create);
}

YmfUniformNode* createUniformNodeAtPath(YmfBaseNode* base, const std::string& location, bool create)
{
    return typedNodeAtPath<YmfUniformNode>(base, location, create);
}

YmfMipMapNode* createMipMapNodeAtPath(YmfBaseNode* base, const std::string& location, bool create)
{
    return typedNodeAtPath<YmfMipMapNode>(base, location, create);
}

YmfTrichromaticColorNode* createTrichromaticColorNodeAtPath(YmfBaseNode* base, const std::string& location,
                                                            bool create)
{
    return typedNodeAtPath<YmfTrichromaticColorNode>(base, location, create);
}

YmfDataNode* createResourceForLocation(YmfBaseNode* node, std::uint64_t index, bool unique,
                                       const ResourceCollectionKind& kind)
{
    // By the time the lambda runs, createForEntry has either found the path free, chosen a free
    // one or removed the resource there, so the call makes a new node.
    return createForEntry<YmfDataNode>(node, index, unique, kind,
                                       [](YmfBaseNode* container, const std::string& location) {
                                           return getDataNodeAtPath(container, location, true);
                                       });
}

YmfUniformNode* createLocatedResourceNode(YmfBaseNode* node, std::uint64_t index, bool unique,
                                          const ResourceCollectionKind& kind)
{
    return createForEntry<YmfUniformNode>(node, index, unique, kind,
                                          [](YmfBaseNode* container, const std::string& location) {
                                              return createUniformNodeAtPath(container, location, true);
                                          });
}

// The template argument cannot be deduced from the parameters, so a call without one reaches the
// plain function above and gets a uniform node. Naming YmfMipMapNode selects this version.
template <>
YmfMipMapNode* createLocatedResourceNode<YmfMipMapNode>(YmfBaseNode* node, std::uint64_t index, bool unique,
                                                        const ResourceCollectionKind& kind)
{
    return createForEntry<YmfMipMapNode>(node, index, unique, kind,
                                         [](YmfBaseNode* container, const std::string& location) {
                                             return createMipMapNodeAtPath(container, location, true);
                                         });
}

template <>
YmfTrichromaticColorNode* createLocatedResourceNode<YmfTrichromaticColorNode>(YmfBaseNode* node,
                                                                              std::uint64_t index, bool unique,
                                                                              const ResourceCollectionKind& kind)
{
    // The type argument sets only the type of the new node. When `unique` is false, a resource of
    // another type at the path is replaced too.
    return createForEntry<YmfTrichromaticColorNode>(
        node, index, unique, kind, [](YmfBaseNode* container, const std::string& location) {
            return createTrichromaticColorNodeAtPath(container, location, true);
        });
}

} // namespace ymf
