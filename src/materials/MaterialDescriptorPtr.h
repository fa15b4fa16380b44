/*
 * Forward declarations and shared-pointer aliases that let other code hold and pass descriptors
 * without the full class definitions.
 */
#pragma once

#include <memory>
#include <vector>

namespace Libraries::Materials::Descriptor {

class MaterialDescriptor;
class SingleMaterialDescriptor;
using MaterialDescriptorPtr = std::shared_ptr<MaterialDescriptor>;
using MaterialDescriptorList = std::vector<MaterialDescriptorPtr>;
using MaterialDescriptorListPtr = std::shared_ptr<MaterialDescriptorList>;

} // namespace Libraries::Materials::Descriptor
