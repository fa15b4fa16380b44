#pragma once

#include "ymf/core/YmfBaseNode.h"

#include <hdf5.h>

#include <string>
#include <vector>

namespace ymf::node_testing {

// Stores a float dataset of the given extents (none: a scalar) on the node.
inline void writeFloats(YmfBaseNode& node, const std::string& name, const std::vector<hsize_t>& shape,
                        const std::vector<float>& values)
{
    node.writeDataset(name, values.data(), H5T_NATIVE_FLOAT, sizeof(float), static_cast<int>(shape.size()),
                      shape.empty() ? nullptr : shape.data());
}

} // namespace ymf::node_testing
