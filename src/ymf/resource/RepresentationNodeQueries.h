#pragma once

#include "utils/YmfEnumerations.h"

#include <cstddef>
#include <string>
#include <vector>

// Read-only questions about representation nodes that the item readers and
// writers ask. The walks below visit a group linked several times once, so
// a damaged file whose links form a cycle ends them too.

namespace ymf {

class YmfBaseNode;
class YmfLayeringOperatorNode;
class YmfRepresentationNode;
class YmfResourceOperatorNode;
class YmfSummationOperatorNode;

// The child "com.vemko.Input" of a representation node, else null.
YmfRepresentationNode* getInputNode(YmfBaseNode* node);
// The same; with create a missing child, or one of another type, is
// replaced by a new child of the type.
YmfRepresentationNode* getOrCreateInputNode(YmfBaseNode* filter, bool create, const std::string& typeName);
// The nearest ancestor, from the parent on, that is a summation operator.
YmfSummationOperatorNode* findEnclosingSummationOperator(const YmfBaseNode* node);
// "Variant" by name (an empty text: the empty value); without it the
// default, or "Dassault2019" when the default is empty.
EnergyCompensationVariant readEnergyCompensationVariant(const YmfBaseNode* node,
                                                        const EnergyCompensationVariant& defaultValue);

// The resource operators of the slots diffuse colour, normal, specular
// amount and clear-coat normal in the representation's resources.
YmfResourceOperatorNode* findDiffuseColorOperator(const YmfRepresentationNode* node);
YmfResourceOperatorNode* findNormalOperator(const YmfRepresentationNode* node);
YmfResourceOperatorNode* findSpecularAmountOperator(const YmfRepresentationNode* node);
YmfResourceOperatorNode* findClearCoatNormalOperator(const YmfRepresentationNode* node);

// A hash of the operator's structure (location texts, operations,
// operands); 0 for null and for other nodes.
std::size_t resourceOperatorHash(const YmfResourceOperatorNode* node);

// Depth first in child-name order, appending every node of the class; with
// stopAtMatch a match's own children are not searched.
void collectLayeringOperators(const YmfBaseNode* node, std::vector<YmfLayeringOperatorNode*>& list, bool stopAtMatch);
void collectRepresentationNodes(const YmfBaseNode* node, std::vector<YmfRepresentationNode*>& list, bool stopAtMatch);
YmfRepresentationNode* findFirstRepresentationNode(const YmfBaseNode* node);

} // namespace ymf
