/*
 * Steps through item trees using only parent links and child slots, with no stored path or list of
 * visited items. nextItemInTree makes one pre-order step, and clearResourceLocations chains such
 * steps until it meets the item that follows the subtree. A null item is accepted throughout and
 * gives null, false or no work.
 */
#include "ymf/resource/ItemTree.h"

#include "ymf/resource/YmfItem.h"
#include "ymf/resource/YmfResourceItem.h"

namespace ymf::resource {

YmfItem* findRootItem(YmfItem* item)
{
    if (item == nullptr)
        return nullptr;
    while (item->getParent() != nullptr)
        item = item->getParent();
    return item;
}

bool isAncestorOrSelf(const YmfItem* a, const YmfItem* b)
{
    if (a == nullptr)
        return false;
    for (const YmfItem* current = b; current != nullptr; current = current->getParent())
        if (current == a)
            return true;
    return false;
}

YmfItem* nextItemInTree(YmfItem* item, bool skipSubtree)
{
    if (item == nullptr)
        return nullptr;
    if (!skipSubtree && item->childCount() > 0)
        if (YmfItem* first = item->child(0))
            return first;
    // Items don't know their own slot, so each level searches the parent's children for the
    // current one. Null slots are passed over. With root holding A and B, and A holding A1, the
    // step from A1 finds nothing after it, climbs to A and returns B.
    for (YmfItem* current = item; current->getParent() != nullptr; current = current->getParent()) {
        YmfItem* parent = current->getParent();
        const std::size_t n = parent->childCount();
        for (std::size_t i = 0; i < n; ++i) {
            if (parent->child(i) != current)
                continue;
            for (std::size_t j = i + 1; j < n; ++j)
                if (YmfItem* sibling = parent->child(j))
                    return sibling;
            break;
        }
    }
    return nullptr;
}

void clearResourceLocations(YmfItem* item)
{
    if (item == nullptr)
        return;
    // Null when nothing follows the subtree; the loop then ends through its own null test.
    const YmfItem* end = nextItemInTree(item, true);
    for (YmfItem* current = item; current != nullptr && current != end; current = nextItemInTree(current, false))
        if (auto* resourceItem = dynamic_cast<YmfResourceItem*>(current))
            resourceItem->locationList().clear();
}

void gatherResourceLocations(const YmfItem* item, std::set<std::string>& locations)
{
    locations.clear();
    if (item != nullptr)
        item->collectResourceLocations(locations);
}

} // namespace ymf::resource
