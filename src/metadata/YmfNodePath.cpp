/*
 * Makes the immutable node paths that definitions share; the empty one is a function-local static,
 * so concurrent first calls still build it once.
 */
#include "metadata/YmfNodePath.h"

#include <utility>

namespace Libraries::Materials::MetaData {

const SharedYmfNodePath& sharedEmptyYmfNodePath()
{
    static const SharedYmfNodePath empty{std::make_shared<const YmfNodePath>()};
    return empty;
}

SharedYmfNodePath makeSharedYmfNodePath(YmfNodePath path)
{
    return SharedYmfNodePath{std::make_shared<const YmfNodePath>(std::move(path))};
}

} // namespace Libraries::Materials::MetaData
