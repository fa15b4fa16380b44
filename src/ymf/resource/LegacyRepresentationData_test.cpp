/*
 * Exercises the readers for data that a representation node holds itself, using small datasets
 * written into a throwaway material. The fixture supplies one flakes node, and tests for tabulated
 * BRDFs add their own node to the same material. Each test writes a dataset, calls a reader and
 * compares the resulting layers or table with values computed from the position in the input.
 * Malformed shapes and datasets declared without stored values have to end in std::runtime_error,
 * whereas a missing dataset is an ordinary empty result.
 */
#include "ymf/resource/LegacyRepresentationData.h"

#include "ymf/colorspec/ColorSpec.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/Resource.h"

#include <gtest/gtest.h>

#include <Imath/half.h>
#include <hdf5.h>

#include <string>
#include <vector>

namespace ymf::resource {
namespace {

using node_testing::SmallMaterial;

class LegacyData : public ::testing::Test
{
protected:
    // Converts the floats to 16-bit half patterns before writing. The product of the shape's
    // extents has to equal the number of values, because just the shape is handed on and nothing
    // here compares the two.
    void writeHalves(const std::string& name, const std::vector<hsize_t>& shape, const std::vector<float>& values)
    {
        std::vector<std::uint16_t> words;
        for (float value : values)
            words.push_back(imath_float_to_half(value));
        flakes->writeHalfDataset(name, words.data(), static_cast<int>(shape.size()), shape.data());
    }

    SmallMaterial material;
    // Has to stay below material: members are initialised in declaration order, and this
    // initialiser already calls into material.
    YmfFlakesBtfNode* flakes = material.addRepresentation<YmfFlakesBtfNode>();
};

TEST_F(LegacyData, FlakesKeepOnlyPatchesWithContent)
{
    // 2 x 3 angle steps of 2 x 1 pixels with 2 channels; patch (0, 1) is all
    // zeros (one of them negative).
    std::vector<float> values;
    // Patch p holds p * 10 + i at position i, so a value names its origin: 33 is position 3 of
    // patch 3, which is angle pair (1, 0).
    for (int p = 0; p < 6; ++p) {
        // The negative zero differs from 0.0f in its bits but not in its value, so a test for zero
        // that looked at raw bits would wrongly keep patch 1.
        for (int i = 0; i < 4; ++i)
            values.push_back(p == 1 ? (i == 2 ? -0.0f : 0.0f) : static_cast<float>(p * 10 + i));
    }
    writeHalves("Data", {2, 3, 1, 2, 2}, values);

    const auto patches = readLegacyFlakes(*flakes);
    ASSERT_TRUE(patches.has_value());
    EXPECT_EQ(patches->maxThetaI, 2);
    EXPECT_EQ(patches->maxThetaF, 3);
    // The dropped patch gets -1 and later ones move down by one layer: patch 2 lands in layer 1
    // and patch 5 in layer 4.
    EXPECT_EQ(patches->lookupTable, (std::vector<std::int32_t>{0, -1, 1, 2, 3, 4}));
    const Resource& resource = *patches->resource;
    ASSERT_EQ(resource.getLayers().size(), 5u);
    // Layer 2 is input patch 3. Index 3 in it is the second channel of the second pixel, hence 3 *
    // 10 + 3 = 33.
    const Resource::Level& third = resource.getLayers()[2]->front();
    EXPECT_EQ(third.width(), 2u);
    EXPECT_EQ(third.height(), 1u);
    EXPECT_EQ(third.channels(), 2u);
    EXPECT_EQ(third.data()[3], 33.0f) << "patch (1, 0) is the third kept";
    EXPECT_EQ(resource.getStorageType(), 2u);
    EXPECT_TRUE(resource.isSpatial());
    EXPECT_EQ(resource.getColorSpec()->getName(), "sRGB,E");
}

TEST_F(LegacyData, FlakesWithoutDataGiveNothing)
{
    EXPECT_FALSE(readLegacyFlakes(*flakes).has_value());
    const FlakesLookupTable table = readFlakesLookupTable(*flakes);
    EXPECT_EQ(table.rows, 0);
    EXPECT_TRUE(table.values.empty());
}

TEST_F(LegacyData, InconsistentShapesFailCleanly)
{
    const struct
    {
        const char* why;
        std::vector<hsize_t> shape;
    } cases[] = {
        {"four dimensions", {2, 3, 1, 2}},
        {"empty patches", {1u << 30, 1u << 30, 0, 2, 2}},
    };
    for (const auto& c : cases) {
        // The zero extent in the second case makes the count 0, so no values are allocated
        // although the two angle extents multiply to 2^60 patches.
        std::uint64_t count = 1;
        for (hsize_t extent : c.shape)
            count *= extent;
        writeHalves("Data", c.shape, std::vector<float>(count, 1.0f));
        EXPECT_THROW(readLegacyFlakes(*flakes), std::runtime_error) << c.why;
    }

    // 2 GiB of halves declared, none stored.
    const hsize_t dims[5] = {64, 64, 64, 64, 64};
    const hsize_t chunk[5] = {1, 1, 64, 64, 64};
    flakes->writeDataset("Data", nullptr, H5T_NATIVE_UINT16, sizeof(std::uint16_t), 5, dims, chunk);
    // The values were declared as 16-bit integers; the tag marks them as halves, so that the
    // missing contents are what the reader has to notice.
    flakes->setDatatypeTag("Data", DatatypeTag::half);
    EXPECT_THROW(readLegacyFlakes(*flakes), std::runtime_error);

    const std::int32_t cube[8] = {};
    const hsize_t cubeDims[3] = {2, 2, 2};
    flakes->writeDataset("PatchesLookupTable", cube, H5T_NATIVE_INT32, sizeof(std::int32_t), 3, cubeDims);
    EXPECT_THROW(readFlakesLookupTable(*flakes), std::runtime_error);
    // 2^20 x 2^20 gives 2^40 entries, far more than a 32-bit index can address, although each
    // extent on its own would fit.
    const hsize_t tableDims[2] = {1u << 20, 1u << 20};
    const hsize_t tableChunk[2] = {64, 64};
    flakes->writeDataset("PatchesLookupTable", nullptr, H5T_NATIVE_INT32, sizeof(std::int32_t), 2, tableDims,
                         tableChunk);
    EXPECT_THROW(readFlakesLookupTable(*flakes), std::runtime_error);

    auto* tabulated = material.addRepresentation<YmfTabulatedBrdfNode>();
    // Declares 2^16 * 2^16 * 3 floats, which is 48 GiB, with a null data pointer. The reader has
    // to throw instead of returning a layer without real contents.
    const hsize_t tabulatedDims[3] = {1u << 16, 1u << 16, 3};
    const hsize_t tabulatedChunk[3] = {64, 64, 3};
    tabulated->writeDataset("Data", nullptr, H5T_NATIVE_FLOAT, sizeof(float), 3, tabulatedDims, tabulatedChunk);
    EXPECT_THROW(readLegacyTabulatedBrdf(*tabulated), std::runtime_error);
}

TEST_F(LegacyData, LookupTableIsReadRowMajor)
{
    // With three columns the second row starts at index 3, so entry (1, 0) is 2.
    const std::int32_t values[6] = {0, -1, 1, 2, 3, 4};
    const hsize_t dims[2] = {2, 3};
    flakes->writeDataset("PatchesLookupTable", values, H5T_NATIVE_INT32, sizeof(std::int32_t), 2, dims);
    const FlakesLookupTable table = readFlakesLookupTable(*flakes);
    EXPECT_EQ(table.rows, 2);
    EXPECT_EQ(table.columns, 3);
    EXPECT_EQ(table.values, (std::vector<std::int32_t>{0, -1, 1, 2, 3, 4}));
}

TEST_F(LegacyData, TabulatedBrdfBecomesOneColourLayer)
{
    auto* tabulated = material.addRepresentation<YmfTabulatedBrdfNode>();
    // Asked before "Data" is written, since a node without the dataset gives null and does not
    // throw.
    EXPECT_EQ(readLegacyTabulatedBrdf(*tabulated), nullptr);
    std::vector<float> values(4 * 2 * 3);
    // Each value equals its flat index. Index 23 is the last of 4 * 2 * 3 values, so finding 23
    // there shows that the data reached the end in stored order.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i);
    const hsize_t dims[3] = {4, 2, 3};
    tabulated->writeDataset("Data", values.data(), H5T_NATIVE_FLOAT, sizeof(float), 3, dims);
    const auto resource = readLegacyTabulatedBrdf(*tabulated);
    ASSERT_NE(resource, nullptr);
    const Resource::Level& level = resource->getLayers().at(0)->front();
    EXPECT_EQ(level.width(), 4u);
    EXPECT_EQ(level.height(), 2u);
    EXPECT_EQ(level.channels(), 3u);
    EXPECT_EQ(level.data()[23], 23.0f);
    EXPECT_TRUE(resource->getType() == ResourceType::Color);
    EXPECT_TRUE(resource->getDimensionNames().empty());
}

} // namespace
} // namespace ymf::resource
