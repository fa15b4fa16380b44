#pragma once

#include "utils/YmfEnumerations.h"

#include <cstdint>
#include <string>
#include <vector>

// Resource locations: the short paths ("Color", "DFMF/Chunks/0") by which an
// operator names the resources it reads. A location is split at every '/'
// and '\' (empty components dropped); all components but the last are steps
// ("..", "." or a child resource), the last one is a child name taken
// literally, and no component at all names the container itself. Locations
// are relative to one of the resource containers that a
// resource::ResourceCollectionKind selects: the edit's "InputResources"
// ("InProgress", and "Default" below an edit tool), the material's or the
// file's "com.vemko.Resources".
//
// Nothing is cached: every call reads the list and walks the tree anew.

namespace ymf {

class YmfBaseNode;
class YmfDataNode;
class YmfKelmiroEditNode;
class YmfMipMapNode;
class YmfResourceCollectionNode;
class YmfResourceEnumerationNode;
class YmfResourceNode;
class YmfSpectrumNode;
class YmfTrichromaticColorNode;
class YmfUniformNode;

// ---- the location list ---------------------------------------------------
// "ResourceLocations", else the legacy "Sources" when the first is absent or
// empty. Nothing here writes "Sources".

// Clears `locations` first; false when neither list holds an entry.
bool readResourceLocations(const YmfBaseNode* node, std::vector<std::string>& locations);
std::uint64_t numResourceLocations(const YmfBaseNode* node);
// Empty when the index is not below the number of entries.
std::string readResourceLocation(const YmfBaseNode* node, std::uint64_t index);

// ---- containers ------------------------------------------------------------
// The container of a kind as seen from `node`; null when there is none (no
// material, no edit tool, the empty kind) or, for the get form, when it
// cannot be created.
YmfResourceCollectionNode* getResourceContainer(const YmfBaseNode* node, const resource::ResourceCollectionKind& kind,
                                                bool create);
YmfResourceCollectionNode* findResourceContainer(const YmfBaseNode* node,
                                                 const resource::ResourceCollectionKind& kind);
// The nearest ancestor that is an edit tool, or null.
YmfKelmiroEditNode* findEnclosingEditNode(const YmfBaseNode* node);
bool isInsideEditTool(const YmfBaseNode* node);

// ---- resolution ------------------------------------------------------------
// The resource a location names as seen from `node`: the edit's
// "InputResources" first when `node` lies inside an edit tool, then the
// material's resources, then the file's. Null for an empty location.
YmfResourceNode* findResourceNode(const YmfBaseNode* node, const std::string& location);
// The same search accepting spectrum nodes only (a container is none).
YmfSpectrumNode* findSpectrumNode(const YmfBaseNode* node, const std::string& location);
YmfDataNode* findDataNode(const YmfBaseNode* node, const std::string& location);
YmfUniformNode* findUniformNode(const YmfBaseNode* node, const std::string& location);
// Entry `index` of the node's list resolved from the node; null for an empty
// or missing entry.
YmfResourceNode* resolveResourceLocation(const YmfBaseNode* node, std::uint64_t index);
// Every non-empty entry of the node's list that resolves, in list order.
std::vector<YmfResourceNode*> resolveResourceLocations(const YmfBaseNode* node);

// ---- walking from a base node ------------------------------------------------
// A walk that creates nothing; the base itself for a location without
// components.
YmfResourceNode* getResourceNodeByPath(YmfBaseNode* base, const std::string& location);
// The node of that class at the location below `base`. With `create`, steps
// that fail are replaced by resource collections (existing ones reused, any
// other child of the name replaced) and a last component of another class is
// replaced by a new node of the wanted class.
YmfDataNode* getDataNodeAtPath(YmfBaseNode* base, const std::string& location, bool create);
YmfResourceEnumerationNode* createResourceEnumerationAtPath(YmfBaseNode* base, const std::string& location,
                                                            bool create);
YmfMipMapNode* getMipMapNodeAtPath(YmfBaseNode* base, const std::string& location, bool create);
YmfUniformNode* createUniformNodeAtPath(YmfBaseNode* base, const std::string& location, bool create);
YmfMipMapNode* createMipMapNodeAtPath(YmfBaseNode* base, const std::string& location, bool create);
YmfTrichromaticColorNode* createTrichromaticColorNodeAtPath(YmfBaseNode* base, const std::string& location,
                                                            bool create);

// ---- creating the resource of a list entry -----------------------------------
// The new resource of entry `index` of the node's own list, in the container
// of `kind` (created when needed). An existing resource at that place is
// removed first, unless `unique` is set: then the entry is renamed to the
// first free "0_<location>", "1_<location>", ... and the list is written
// back. Null on a read-only file (with the warning), for an index beyond the
// list, an empty entry, a missing container, or a resource that cannot be
// removed.
YmfDataNode* createResourceForLocation(YmfBaseNode* node, std::uint64_t index, bool unique,
                                       const resource::ResourceCollectionKind& kind);
// The same, making a uniform resource.
YmfUniformNode* createLocatedResourceNode(YmfBaseNode* node, std::uint64_t index, bool unique,
                                          const resource::ResourceCollectionKind& kind);
// The same, making a resource of class T: YmfMipMapNode or
// YmfTrichromaticColorNode.
template <class T>
T* createLocatedResourceNode(YmfBaseNode* node, std::uint64_t index, bool unique,
                             const resource::ResourceCollectionKind& kind);
template <>
YmfMipMapNode* createLocatedResourceNode<YmfMipMapNode>(YmfBaseNode* node, std::uint64_t index, bool unique,
                                                        const resource::ResourceCollectionKind& kind);
template <>
YmfTrichromaticColorNode* createLocatedResourceNode<YmfTrichromaticColorNode>(
    YmfBaseNode* node, std::uint64_t index, bool unique, const resource::ResourceCollectionKind& kind);

} // namespace ymf
