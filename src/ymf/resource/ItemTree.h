#pragma once

#include <set>
#include <string>

namespace ymf::resource {

class YmfItem;

// Walks over item trees, through YmfItem::child (a representation item's
// resource items before its child representations).

// The outermost ancestor; the item itself without parent.
YmfItem* findRootItem(YmfItem* item);
// Whether a is b or one of b's ancestors.
bool isAncestorOrSelf(const YmfItem* a, const YmfItem* b);
// The next item in pre-order: the first child unless skipSubtree is set or
// there is none, else the next sibling of the item or of its nearest
// ancestor that has one; null at the end. The subtree of X runs from X up
// to, not including, nextItemInTree(X, true).
YmfItem* nextItemInTree(YmfItem* item, bool skipSubtree);
// Empties the location list of every resource item in the subtree.
void clearResourceLocations(YmfItem* item);
// Empties the set, then collects the locations below the item into it.
void gatherResourceLocations(const YmfItem* item, std::set<std::string>& locations);

} // namespace ymf::resource
