#pragma once

#include "ymf/resource/YmfItem.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Loading a stored representation node, with everything below it, into a
// representation item: kind, version, class, model attributes as
// parameters, one resource item per resource operator and one child per
// operand or filtered input.

namespace ymf {
class YmfRepresentationNode;
template <class T, class Base> class YmfEnumerationNode;
class YmfBaseNode;

// A new representation of the type under the next index name of the
// enumeration; null, leaving it unchanged, when the type makes no
// representation node.
YmfRepresentationNode* appendOperandNode(YmfEnumerationNode<YmfRepresentationNode, YmfBaseNode>* operands,
                                         const std::string& typeName);
} // namespace ymf

namespace ymf::resource {

class YmfRepresentationItem;

// At most this many representation nodes load into one item tree. Hard
// links can make a few stored groups reachable along exponentially many
// paths, and every path becomes items of its own; stored representations
// hold tens of nodes.
inline constexpr std::size_t maxLoadedRepresentationNodes = 4096;

// Fills a freshly made item (no kind, unset version, no children, no
// resources) from the node; true when a reader took the node. A node no
// reader takes leaves kind 23 and its type name in the item. An operand,
// input or lookup that leads back into a group being loaded is skipped.
// Throws std::runtime_error when resource data cannot be read, stored data
// of the node are inconsistent, or the tree holds more than
// maxLoadedRepresentationNodes representation nodes.
bool loadFromNode(YmfRepresentationItem& item, const YmfRepresentationNode* node, ResourceCache& cache);

// A new child of the item loaded from the node, appended; null for no node.
YmfRepresentationItem* addChildFromNode(YmfRepresentationItem& item, const YmfRepresentationNode* node,
                                        ResourceCache& cache);

// The "ProcessingInfo" parameter: the stored link text, else the name of the
// processing information the representation's info names; none otherwise.
void readProcessingInfo(YmfRepresentationItem& item, const YmfRepresentationNode* node);

// Whether the item or one of its descendants is of the kind.
bool containsType(const YmfRepresentationItem& item, std::int32_t kind);
// Whether the item's parent is no representation item.
bool isTopLevel(const YmfRepresentationItem& item);

} // namespace ymf::resource
