#pragma once

#include "ymf/nodes/HemisphereLerpLUT.h"

namespace ymf {
class YmfBaseNode;
}

// In namespace KELMIRO::utils as the rest of the system calls them; they live
// in the Ymf library because they need its node operations.

namespace KELMIRO::utils {

// Writes the table as datasets of the node: "InterpolationToZero" and
// "InterpolationType" (32-bit scalars flagged 1), "Indices", "Weights" and
// "Lines" (removed for an empty table) and "Samples" (only with samples).
// Does nothing for a null node.
void writeInterpolationTable(const HemisphereLerpLUT& table, ymf::YmfBaseNode* node);

// Reads a table written by writeInterpolationTable. Entries and lines are
// replaced only when "Indices", "Weights" and "Lines" are all present and
// stored in full, "Indices" and "Weights" agree in length, and every line's
// cells lie inside the grid and the entries, which cover at least half of
// it; the resolution becomes the number of lines. Does nothing for a null
// node.
void readInterpolationTable(const ymf::YmfBaseNode* node, HemisphereLerpLUT& table);

} // namespace KELMIRO::utils
