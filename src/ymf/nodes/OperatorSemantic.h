#pragma once

namespace ymf {

class YmfBaseNode;

// The resource semantic (0..36, 37 for none) that the resource operator
// holding `node` serves: the outermost operator on the node's ancestor line
// (or the node itself) compared, by identity, with the slots that the
// enclosing representation's class can have. Only operators inside a
// collection of resource operators serve a slot.
int getSemantic(const YmfBaseNode* node);

} // namespace ymf
