#pragma once

#include <memory>
#include <vector>

namespace vk::options {
class Option;
} // namespace vk::options

namespace ymf {

class YmfAuxiliaryDataNode;

// Stores the texture-scale entries among a sample's options as the table
// "TextureScaleEntries" of its auxiliary data ("Name", "Value", "Version",
// one row per entry in list order); other options leave no row, and a list
// without entries leaves no table. Throws std::bad_optional_access, before
// anything is changed, for an entry without a value. False when the node
// does not hold the table of the given entries afterwards.
bool writeTextureScaleEntries(YmfAuxiliaryDataNode& node,
                              const std::vector<std::shared_ptr<const vk::options::Option>>& options);

} // namespace ymf
