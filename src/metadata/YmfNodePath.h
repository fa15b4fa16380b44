#pragma once

#include "vk/base/not_null.h"
#include "ymf/core/NodeNames.h"

#include <memory>
#include <string>
#include <vector>

namespace Libraries::Materials::MetaData {

// The node names below which a definition's values are stored, outermost
// first. Definitions share one immutable path; setting a path replaces the
// pointer, never the names another definition may be looking at.
using YmfNodePath = std::vector<ymf::YmfNodeName>;
using SharedYmfNodePath = vk::not_null<std::shared_ptr<const YmfNodePath>>;

// The one empty path that every new property, group and list points at until
// it is given its own; created on first use.
const SharedYmfNodePath& sharedEmptyYmfNodePath();

SharedYmfNodePath makeSharedYmfNodePath(YmfNodePath path);

} // namespace Libraries::Materials::MetaData
