/*
 * Turns stored datasets of a representation node into a colour table, a set of flake patches with
 * its lookup table, or a lookup table alone. The three readers keep one order: shape, rank,
 * bounded element count, stored size, and only then allocation and reading. A missing dataset is
 * no error and gives null, nullopt or an empty table, while one that is too large, incomplete or
 * unreadable throws through fail.
 */
#include "ymf/resource/LegacyRepresentationData.h"

#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/resource/Resource.h"

#include <Imath/half.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace ymf::resource {

namespace {

const std::string dataName = "Data";
const std::string tableName = "PatchesLookupTable";
// The bound for element counts and single extents, which lets the later casts to std::int32_t keep
// their values.
constexpr std::uint64_t maxIndex = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

// The reason is worded to follow the dataset name and path, as in "Data" of some path "is too
// large".
[[noreturn]] void fail(const YmfRepresentationNode& node, const std::string& dataset, const std::string& why)
{
    throw std::runtime_error("\"" + dataset + "\" of " + node.getPath() + " " + why);
}

// The product of the extents, or fail when it leaves 32-bit indices.
std::uint64_t checkedProduct(const YmfRepresentationNode& node, const std::string& dataset,
                             const std::vector<hsize_t>& extents)
{
    std::uint64_t product = 1;
    for (hsize_t extent : extents) {
        // Dividing keeps the test itself from overflowing. For extents 65536 and 65536 the second
        // round compares 65536 with 2147483647 / 65536 = 32767 and fails before multiplying. A
        // zero extent skips the division and makes the product 0.
        if (extent > maxIndex || (extent != 0 && product > maxIndex / extent))
            fail(node, dataset, "is too large");
        product *= extent;
    }
    return product;
}

} // namespace

std::shared_ptr<Resource> readLegacyTabulatedBrdf(const YmfRepresentationNode& node)
{
    std::vector<hsize_t> shape;
    // Another rank gives null here, whereas the flakes reader throws for it.
    if (!node.readDatasetShape(dataName, shape) || shape.size() != 3)
        return nullptr;
    const std::uint64_t count = checkedProduct(node, dataName, shape);
    // Comes before the allocation, so that a short file declaring large extents fails here and not
    // after memory of that size was requested.
    if (!node.isDeclaredSizeStored(dataName))
        fail(node, dataName, "declares more than the file holds");
    KELMIRO::utils::Texture<float> table(shape[0], shape[1], 1, shape[2]);
    if (count != 0 && !node.readFloatData(dataName, table.data(), count))
        fail(node, dataName, "cannot be read");

    auto resource = std::make_shared<Resource>(1, ResourceType::Color, Resource::PhysicalSize{0.0, 0.0},
                                               TextureOrigin::TOP_LEFT, false);
    resource->setColorSpec(colorSpecSRGB_E());
    resource->appendImageLayer(table, {}, {});
    return resource;
}

std::optional<FlakesPatches> readLegacyFlakes(const YmfRepresentationNode& node)
{
    std::vector<hsize_t> shape;
    if (!node.readDatasetShape(dataName, shape))
        return std::nullopt;
    if (shape.size() != 5)
        fail(node, dataName, "of flakes is not five-dimensional");
    const std::uint64_t thetaI = shape[0];
    const std::uint64_t thetaF = shape[1];
    const std::uint64_t height = shape[2];
    const std::uint64_t width = shape[3];
    const std::uint64_t channels = shape[4];
    // An empty patch shape would leave the table as the only thing the
    // extents size, backed by nothing in the file.
    if (height == 0 || width == 0 || channels == 0)
        fail(node, dataName, "of flakes has empty patches");
    const std::uint64_t total = checkedProduct(node, dataName, shape);
    if (!node.isDeclaredSizeStored(dataName))
        fail(node, dataName, "declares more than the file holds");
    // The values stay raw 16-bit words, so the zero test below can look at their bits and only
    // patches that are kept get converted.
    std::vector<std::uint16_t> halves(total);
    if (total != 0 && !node.readHalfData(dataName, halves.data(), total))
        fail(node, dataName, "cannot be read");

    FlakesPatches patches;
    patches.resource
        = std::make_shared<Resource>(1, ResourceType::Color, Resource::PhysicalSize{node.widthMM(), node.heightMM()},
                                     TextureOrigin::TOP_LEFT, false);
    patches.resource->setStorageType(2);
    patches.resource->setColorSpec(colorSpecSRGB_E());
    patches.maxThetaI = static_cast<std::int32_t>(thetaI);
    patches.maxThetaF = static_cast<std::int32_t>(thetaF);
    // -1 marks a pair of angles without a layer and stays for patches that are all zero. The patch
    // extents are at least 1 here, so this size cannot exceed the checked total.
    patches.lookupTable.assign(thetaI * thetaF, -1);

    const std::uint64_t patchSize = height * width * channels;
    std::int32_t layers = 0;
    KELMIRO::utils::Texture<float> patch(width, height, 1, channels);
    // p counts patches with the second angle running fastest. With thetaF = 4, indices 2 and 1
    // give p = 2 * 4 + 1 = 9, and the patch starts at word 9 * patchSize.
    for (std::uint64_t p = 0; p < thetaI * thetaF; ++p) {
        const std::uint16_t* words = halves.data() + p * patchSize;
        // Both signed zeros count as zero.
        if (std::all_of(words, words + patchSize, [](std::uint16_t word) { return (word & 0x7fffu) == 0; }))
            continue;
        for (std::uint64_t i = 0; i < patchSize; ++i)
            patch.data()[i] = imath_half_to_float(words[i]);
        // Layers are numbered in the order they are appended, so this line and the next must stay
        // together. Four patches that are zero, filled, zero, filled give the entries -1, 0, -1,
        // 1.
        patches.lookupTable[p] = layers++;
        patches.resource->appendImageLayer(patch, {}, {});
    }
    return patches;
}

FlakesLookupTable readFlakesLookupTable(const YmfRepresentationNode& node)
{
    FlakesLookupTable table;
    std::vector<hsize_t> shape;
    if (!node.readDatasetShape(tableName, shape))
        return table;
    // The length of the shape and the rank of the dataset come from separate calls, and both must
    // be 2.
    if (shape.size() != 2 || node.datasetRank(tableName) != 2)
        fail(node, tableName, "is not two-dimensional");
    const std::uint64_t count = checkedProduct(node, tableName, shape);
    if (!node.isDeclaredSizeStored(tableName))
        fail(node, tableName, "declares more than the file holds");
    // With a zero extent nothing is read and values stays empty, but rows and columns still take
    // the stored extents.
    table.values.resize(count);
    if (count != 0 && !node.readIntData(tableName, table.values.data(), count))
        fail(node, tableName, "cannot be read");
    table.rows = static_cast<std::int32_t>(shape[0]);
    table.columns = static_cast<std::int32_t>(shape[1]);
    return table;
}

} // namespace ymf::resource
