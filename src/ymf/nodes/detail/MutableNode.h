#pragma once

#include "ymf/core/YmfBaseNode.h"

namespace ymf::detail {

// The const accessors look children up through the non-const node interface:
// a lookup may open a child in a lazy file, but leaves the node itself as it
// is.
inline YmfBaseNode* mutableNode(const YmfBaseNode* node)
{
    return const_cast<YmfBaseNode*>(node);
}

inline YmfBaseNode& mutableNode(const YmfBaseNode& node)
{
    return const_cast<YmfBaseNode&>(node);
}

} // namespace ymf::detail
