#pragma once

#include "ymf/core/YmfVersion.h"
#include "ymf/resource/YmfItem.h"

#include <cstdint>
#include <string>
#include <vector>

// Writing resource items back as the resource operators of representation
// nodes: arithmetic items into "Operands" recursively, data items as lookup
// operators whose "ResourceLocations" name the nodes that hold the data.

namespace ymf {

class YmfArithmeticResourceOperatorNode;
class YmfBaseNode;
class YmfRepresentationNode;
class YmfResourceCollectionNode;
class YmfResourceLookupOperatorNode;
class YmfResourceNode;
class YmfResourceOperatorNode;

// The operator that a representation stores under the semantic's name, in
// its resources collection (created with `create`). A child of another type
// under that name is replaced when creating and ignored otherwise.
YmfArithmeticResourceOperatorNode* getOrCreateArithmeticOperator(YmfRepresentationNode* representation,
                                                                 int semantic, bool create);
YmfResourceLookupOperatorNode* getOrCreateLookupOperator(YmfRepresentationNode* representation, int semantic,
                                                         bool create);
// Any operator under the semantic's name; creates nothing.
YmfResourceOperatorNode* findOperatorForSemantic(YmfRepresentationNode* representation, int semantic);
// The operator's "Operands" enumeration, created when missing and `create`.
YmfBaseNode* getOrCreateOperandsEnumeration(YmfArithmeticResourceOperatorNode* node, bool create);

} // namespace ymf

namespace ymf::resource {

class YmfResourceItem;

// Writes the item into the operator node: an arithmetic item with one
// operand to write is written in its operator's place, one with none
// removes the node. A null node succeeds only when there is nothing to
// write.
bool writeResourceOperator(YmfResourceItem& item, YmfResourceOperatorNode* node, bool onlyEnabled,
                           std::int32_t writeMode, WrittenResourceMap& writtenResources);

// Fixes the item's locations for the write mode and tells whether its data
// must be written (see YmfResourceItem::save).
void prepareResourceLocations(YmfResourceItem& item, std::int32_t semantic, std::int32_t writeMode,
                              YmfResourceCollectionNode* container, bool& writeData);

// Points the lookup at the nodes already written for the item's data in
// this save; data of another material is reachable only when spatial, by
// moving its nodes to the file's resources. False when it cannot be reused.
bool reuseWrittenLocations(YmfResourceItem& item, YmfResourceLookupOperatorNode* lookup,
                           WrittenLookups& writtenNodes, bool spatial);
bool adoptWrittenLocations(YmfResourceItem& item, YmfResourceLookupOperatorNode* lookup,
                           YmfResourceLookupOperatorNode* written, std::vector<std::string>& locations,
                           YmfVersion& requiredVersion, bool spatial);
// Moves the resource node below the target collection under a free name,
// turning the resource enumerations above it into collections so the
// names of their other entries stay valid. Null when the move fails.
YmfResourceNode* moveResourceInto(YmfResourceItem& item, YmfResourceNode* resource,
                                  YmfResourceCollectionNode* target);

} // namespace ymf::resource
