#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Data that older files kept in a representation node itself instead of in
// resources: the table of a tabulated BRDF and the patches of a flakes BTF.

namespace ymf {
class YmfRepresentationNode;
}

namespace ymf::resource {

class Resource;

// The three-dimensional "Data" (d0, d1, d2; floats or half floats) as one
// layer of width d0, height d1 and d2 channels in "sRGB,E"; null when the
// node has no such dataset. Throws std::runtime_error when the file does
// not hold what the dataset declares.
std::shared_ptr<Resource> readLegacyTabulatedBrdf(const YmfRepresentationNode& node);

// The flake patches of a flakes BTF and the table that names, per pair of
// angle steps (row-major, thetaI rows by thetaF columns), the layer that
// holds the patch; -1 for a patch that is all zeros and was not kept.
struct FlakesPatches
{
    std::shared_ptr<Resource> resource;
    std::int32_t maxThetaI = 0;
    std::int32_t maxThetaF = 0;
    std::vector<std::int32_t> lookupTable;
};

// From the five-dimensional half-float "Data" (thetaI steps, thetaF steps,
// height, width, channels): one layer per patch that is not all zeros, in
// row-major order of the angle steps. Nothing without "Data"; throws
// std::runtime_error for another rank, an empty patch shape, extents beyond
// 32-bit indices, or data the file does not hold.
std::optional<FlakesPatches> readLegacyFlakes(const YmfRepresentationNode& node);

// The stored "PatchesLookupTable": rows x columns 32-bit integers. Empty
// (0 x 0) without the dataset; throws std::runtime_error when it is not
// two-dimensional, is too large for its indices or is not stored whole.
struct FlakesLookupTable
{
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::vector<std::int32_t> values;
};
FlakesLookupTable readFlakesLookupTable(const YmfRepresentationNode& node);

} // namespace ymf::resource
