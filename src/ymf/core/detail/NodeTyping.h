#pragma once

#include <H5Ipublic.h>

#include <optional>
#include <string>

namespace ymf {
class YmfBaseNode;
}

namespace ymf::detail {

// The group's "ymf.type" in its type-key form; nothing when the attribute is
// missing or cannot be read.
std::optional<std::string> storedTypeName(hid_t group);

// The two legacy names whose meaning depends on where a group lies, mapped
// for a child group of `parent`. The chunk-lookup rule looks at `parent`
// and its ancestors, or (with `skipParent`) at the ancestors of `parent`
// only, as the tree loader does.
std::string mapContextualTypeName(const std::string& typeName, const YmfBaseNode* parent, bool skipParent = false);

// A new node of the stored type: the name after the factory's own legacy
// mapping, or "com.vemko.Regular" when the factory does not know it.
YmfBaseNode* createNodeForType(std::string typeName);

} // namespace ymf::detail
