#pragma once

#include <string>

namespace ymf {
class YmfBaseNode;
}

namespace ymf::detail {

// The node at a location seen from `node`: placeholders expanded (an
// unexpandable one stays and is looked up as a child name), absolute
// locations from the root of the node's file.
YmfBaseNode* resolveLocationFrom(YmfBaseNode* node, const std::string& location);

// The node that the link names, or the default location when there is no
// such link; null for an empty location.
YmfBaseNode* linkedNodeOf(YmfBaseNode* node, const std::string& linkName, const std::string& defaultLocation);

} // namespace ymf::detail
