/*
 * Gives items a const child lookup that reuses the mutable override, and a base copy that drops
 * the parent.
 */
#include "ymf/resource/YmfItem.h"

namespace ymf::resource {

const YmfItem* YmfItem::child(std::size_t i) const
{
    return const_cast<YmfItem*>(this)->child(i);
}

YmfItem::~YmfItem() = default;

void YmfItem::assignBase(const YmfItem& other)
{
    parameters = other.parameters;
    nodeTypeName = other.nodeTypeName;
    parent = nullptr;
}

} // namespace ymf::resource
