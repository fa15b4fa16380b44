/*
 * Keeps car paint flake patches in a four-dimensional HDF5 dataset and light or view directions in
 * n x 3 float datasets, and turns stored type names into typed values with a fallback. Block reads
 * and writes of patches take the extents from the file on every call, so createPatches has to come
 * before writePatches. Creating patches and writing directions count as successful only when the
 * file is writable and the shape read back matches the one asked for.
 */
#include "ymf/nodes/YmfDataRepresentationNodes.h"

#include "ymf/core/YmfLogger.h"

#include <boost/log/sources/record_ostream.hpp>

#include <H5Tpublic.h>

#include <algorithm>
#include <limits>

namespace ymf {

namespace {

const std::string patchesName = "Patches";

// Whole vectors of directions are handed to HDF5 as one flat float buffer, so padding inside the
// type would shift every row after the first.
static_assert(sizeof(YmfCarpaintFlakesNode::Direction) == 3 * sizeof(float),
              "directions are read and written as rows of three floats");

std::uint64_t patchesExtent(const YmfBaseNode& node, int axis)
{
    hsize_t dims[4] = {0, 0, 0, 0};
    return node.readDatasetDims(patchesName, 4, dims) ? dims[axis] : 0;
}

// The block of patches first .. first + n - 1; false when it leaves the
// stored patches.
bool patchBlock(const YmfBaseNode& node, std::uint64_t first, std::uint64_t n, hsize_t (&start)[4],
                hsize_t (&count)[4])
{
    hsize_t dims[4] = {0, 0, 0, 0};
    if (!node.readDatasetDims(patchesName, 4, dims))
        return false;
    // Comparing n with what is left of the axis avoids the sum first + n, which could wrap. With 6
    // patches, first = 5 and n = 2 fails because 2 > 1. The first test also keeps the subtraction
    // from going below zero.
    if (first > dims[0] || n > dims[0] - first)
        return false;
    start[0] = first;
    // Only the patch axis is cut; the other three are taken whole, so the caller's buffer must
    // hold n * dims[1] * dims[2] * dims[3] values.
    start[1] = start[2] = start[3] = 0;
    count[0] = n;
    count[1] = dims[1];
    count[2] = dims[2];
    count[3] = dims[3];
    return true;
}

bool readDirections(const YmfBaseNode& node, const std::string& datasetName,
                    std::vector<YmfCarpaintFlakesNode::Direction>& directions)
{
    directions.clear();
    const hsize_t elements = node.datasetSize(datasetName);
    // An existing but empty dataset is a successful read of no directions, while a missing one is
    // a failure; the size alone cannot tell them apart.
    if (elements == 0)
        return node.hasDataset(datasetName);
    // Elements that make no whole rows are no directions; a declared size
    // the file does not store is refused before anything is allocated.
    if (elements % 3 != 0 || !node.isDeclaredSizeStored(datasetName))
        return false;
    directions.assign(elements / 3, YmfCarpaintFlakesNode::Direction{0.0f, 0.0f, 0.0f});
    return node.readFloatData(datasetName, directions.front().data(), elements);
}

bool writeDirections(YmfBaseNode& node, const std::string& datasetName,
                     const std::vector<YmfCarpaintFlakesNode::Direction>& directions)
{
    const hsize_t dims[2] = {directions.size(), 3};
    // An empty vector has no front element to point at, so it is written as shape 0 x 3 with a
    // null pointer.
    node.writeDataset(datasetName, directions.empty() ? nullptr : directions.front().data(), H5T_NATIVE_FLOAT,
                      sizeof(float), 2, dims);
    // A read-only file may already hold a dataset of the same shape, and the comparison below
    // would then report a write that did not happen.
    if (node.isReadOnly())
        return false;
    node.clearDatatypeTags(datasetName);
    hsize_t stored[2] = {0, 0};
    return node.readDatasetDims(datasetName, 2, stored) && stored[0] == dims[0] && stored[1] == dims[1];
}

} // namespace

TabulatedBrdfType YmfTabulatedBrdfNode::tabulatedBrdfType(const YmfBaseNode& node,
                                                          const TabulatedBrdfType& defaultValue)
{
    std::wstring name;
    if (node.readWideString("Type", name))
        return TabulatedBrdfType(name);
    return defaultValue;
}

PhaseFunction YmfVolumetricRepresentationNode::phaseFunction(const PhaseFunction& defaultValue) const
{
    std::wstring name;
    if (readWideString("PhaseFunction", name))
        return PhaseFunction(name);
    return defaultValue.empty() ? PhaseFunction(PhaseFunction::HenyeyGreenstein) : defaultValue;
}

bool YmfVolumetricRepresentationNode::defaultRepresentationClass(RepresentationClass& out) const
{
    out = RepresentationClass(RepresentationClass::Volumetric);
    return true;
}

std::uint64_t YmfCarpaintFlakesNode::numPatches() const
{
    return patchesExtent(*this, 0);
}

std::uint64_t YmfCarpaintFlakesNode::patchHeight() const
{
    return patchesExtent(*this, 1);
}

std::uint64_t YmfCarpaintFlakesNode::patchWidth() const
{
    return patchesExtent(*this, 2);
}

std::uint64_t YmfCarpaintFlakesNode::patchChannels() const
{
    return patchesExtent(*this, 3);
}

bool YmfCarpaintFlakesNode::createPatches(std::uint64_t count, std::uint64_t height, std::uint64_t width,
                                          std::uint64_t channels, std::uint64_t chunkElements)
{
    const hsize_t dims[4] = {count, height, width, channels};
    if (chunkElements == 0) {
        std::uint64_t perPatch = 0;
        // The product is checked in two steps, because a wrapped result would pass as a small,
        // wrong chunk size. Overflow returns before the file is touched.
        if (__builtin_mul_overflow(height, width, &perPatch) || __builtin_mul_overflow(perPatch, channels, &perPatch))
            return false;
        chunkElements = perPatch;
    }
    // A chunk holds as many whole elements of the faster axes as fit, the
    // last axis filled first; an empty axis allows no chunk shape.
    hsize_t chunk[4] = {0, 0, 0, 0};
    const bool chunked = chunkElements != 0 && count != 0 && height != 0 && width != 0 && channels != 0;
    if (chunked) {
        // With 64 x 64 x 3 patches and chunkElements = 1000: 3 channels, then 1000 / 3 = 333
        // capped to 64 columns, 1000 / 192 = 5 rows and 1000 / 960 = 1 patch. The product of the
        // axes chosen so far stays between 1 and chunkElements, so no divisor is zero or
        // overflows.
        chunk[3] = std::min<std::uint64_t>(channels, chunkElements);
        chunk[2] = std::min<std::uint64_t>(width, std::max<std::uint64_t>(1, chunkElements / chunk[3]));
        chunk[1] = std::min<std::uint64_t>(height, std::max<std::uint64_t>(1, chunkElements / (chunk[3] * chunk[2])));
        chunk[0] = std::min<std::uint64_t>(
            count, std::max<std::uint64_t>(1, chunkElements / (chunk[3] * chunk[2] * chunk[1])));
    }
    writeDataset(patchesName, nullptr, H5T_NATIVE_UINT16, sizeof(std::uint16_t), 4, dims,
                 chunked ? chunk : nullptr);
    hsize_t stored[4] = {0, 0, 0, 0};
    // Matching extents alone do not prove creation, since a read-only file can already contain
    // "Patches" of this very shape.
    return !isReadOnly() && readDatasetDims(patchesName, 4, stored) && std::equal(stored, stored + 4, dims);
}

bool YmfCarpaintFlakesNode::writePatches(std::uint64_t first, std::uint64_t n, const std::uint16_t* data)
{
    // Checked apart from patchBlock so that only a missing dataset logs the hint; a wrong rank or
    // range fails without this message.
    if (!hasDataset(patchesName)) {
        BOOST_LOG_SEV(logger(), base::logging::ESeverity::warning) << "Allocate patches first!\n";
        return false;
    }
    hsize_t start[4];
    hsize_t count[4];
    if (data == nullptr || !patchBlock(*this, first, n, start, count))
        return false;
    return writeHyperslab(patchesName, data, H5T_NATIVE_UINT16, start, count);
}

bool YmfCarpaintFlakesNode::readPatches(std::uint64_t first, std::uint64_t n, std::uint16_t* data) const
{
    hsize_t start[4];
    hsize_t count[4];
    if (data == nullptr || !hasDataset(patchesName) || !patchBlock(*this, first, n, start, count))
        return false;
    return readHyperslab(patchesName, data, H5T_NATIVE_UINT16, start, count);
}

bool YmfCarpaintFlakesNode::readLights(std::vector<Direction>& lights) const
{
    return readDirections(*this, "Lights", lights);
}

bool YmfCarpaintFlakesNode::readViews(std::vector<Direction>& views) const
{
    return readDirections(*this, "Views", views);
}

bool YmfCarpaintFlakesNode::writeLights(const std::vector<Direction>& lights)
{
    return writeDirections(*this, "Lights", lights);
}

bool YmfCarpaintFlakesNode::writeViews(const std::vector<Direction>& views)
{
    return writeDirections(*this, "Views", views);
}

} // namespace ymf
