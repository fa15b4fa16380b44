#pragma once

#include "vk/image/MatrixT.h"

#include <boost/shared_ptr.hpp>

#include <array>
#include <map>
#include <memory>
#include <string>

namespace vk {
class MatrixColorTransform;
} // namespace vk

namespace ymf {
class YmfColorSpecNode;
class YmfFile;
} // namespace ymf

namespace ymf::resource {

class ColorSpec;

// A file keeps its colour specifications in "com.vemko.ColorSpecs", one
// "com.vemko.ColorSpec" node each, named after the specification (plus "_1",
// "_2", ... when the shorter names hold other specifications). Readers go
// through the file's cache, keyed by the node's absolute path.

// The specification of the node at `key` (or `node` when given); empty on
// failure. Non-spectral specifications are cached; with
// withDefaultReconstruction one without reconstruction gets its default one
// (mode 1), also in the cache. Inconsistent content is logged as a warning
// and read as far as it goes.
boost::shared_ptr<const ColorSpec> readColorSpec(YmfFile* file, const std::string& key, const YmfColorSpecNode* node,
                                                 bool withDefaultReconstruction);
// Empty for a null node.
boost::shared_ptr<const ColorSpec> readColorSpecOfNode(const YmfColorSpecNode* node, bool withDefaultReconstruction);

// The matrix (column-vector form) from the node's specification to the
// target; the identity for a null or unreadable node. Throws the errors of
// trichromaticTransformMatrix.
vk::MatrixT<float, 3, 3> readTrichromaticColorSpace(const YmfColorSpecNode* node, const ColorSpec& target);

using ColorMatrix = std::array<float, 9>;

// The channels-to-XYZ transform and the "system" matrix (to a space nobody
// names) of the colour matrices stored with a specification, by name. "XYZ"
// is taken first, then the others in byte order of their names; a name that
// is neither "XYZ", a system name nor a colour-space text, and a matrix that
// contradicts an earlier one, are logged with the prefix and skipped. Either
// result may be empty.
void interpretColorMatrices(std::shared_ptr<const vk::MatrixColorTransform>& xyzTransform,
                            std::shared_ptr<const vk::MatrixColorTransform>& systemTransform,
                            const std::map<std::string, ColorMatrix>& matrices, const std::string& messagePrefix);

} // namespace ymf::resource
