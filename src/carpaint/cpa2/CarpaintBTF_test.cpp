/*
 * Checks how CarpaintBTF allocates its patches, writes them to a YMF flakes node and reads them
 * back. makeFlakes fills each slice with a value that names its row and column, FlakesFile
 * supplies a temporary file with one flakes node, and sliceValue reads a slice back as one number.
 * After a round trip the tests look at the lookup table, the depth of each row and the slice
 * values. Further tests rewrite parts of the stored node by hand to reach the older layout, absent
 * fields and the error messages.
 */
#include "carpaint/cpa2/CarpaintBTF.h"

#include "utils/Progress.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <gtest/gtest.h>
#include <H5Tpublic.h>

#include <algorithm>
#include <functional>

#include <cmath>
#include <limits>

namespace {

using KELMIRO::cpa2::CarpaintBTF;
using vk::half;

// A flakes node in a material of a temporary file.
class FlakesFile
{
public:
    // The material is named "m" and the flakes representation is its first one; node() finds it
    // again by that name and index.
    FlakesFile()
    {
        auto* material = file.file().getMaterials(true)->create("m", false);
        material->getOrCreateRepresentations(true)->appendOfType(ymf::YmfFlakesBtfNode::typeName());
    }
    // The node is looked up on each call and not kept, so it can still be used after a test has
    // reopened the file.
    ymf::YmfFlakesBtfNode* node()
    {
        return dynamic_cast<ymf::YmfFlakesBtfNode*>(file.file().getMaterial("m")->getRepresentation(0));
    }
    ymf::node_testing::TemporaryYmfFile file;
};

// Slice (r, c) of a 2 × 2 RGB record holds value r * 10 + c + 1 in every
// element, unless listed in `empty`.
CarpaintBTF makeFlakes(std::uint64_t rows, std::uint64_t columns,
                       std::vector<std::pair<std::uint64_t, std::uint64_t>> empty)
{
    CarpaintBTF flakes;
    // The last two counts are columns, then rows: columns become the slices of a patch and rows
    // the number of patches. Two texels at 4.0 per unit give the width 0.5 that the round trip
    // expects.
    flakes.initialize(2, 2, 4.0f, 16, 16, columns, rows, ymf::resource::colorSpecSRGB_E());
    for (std::uint64_t r = 0; r < rows; ++r)
        for (std::uint64_t c = 0; c < columns; ++c) {
            // A skipped slice keeps the zeros it was allocated with, which is what the writer
            // takes for empty. Filled slices start at value 1 and so cannot be mistaken for one.
            if (std::find(empty.begin(), empty.end(), std::pair{r, c}) != empty.end())
                continue;
            vk::Image<half> patch(2, 2, 1, 3);
            for (std::uint64_t i = 0; i < patch.elementCount(); ++i)
                patch.data()[i] = half(static_cast<float>(r * 10 + c + 1));
            // setPatch takes the slice first and the row second, the reverse of the (r, c) order
            // used in this test code.
            flakes.setPatch(c, r, patch);
        }
    return flakes;
}

float sliceValue(const CarpaintBTF& flakes, std::uint64_t r, std::uint64_t c)
{
    // One element stands for the whole slice, because makeFlakes gives all its elements the same
    // value.
    return static_cast<float>(flakes.patches[r](0, 0, c, 0));
}

TEST(CarpaintBTF, InitializeClampsCountsButAllocatesTheArguments)
{
    CarpaintBTF flakes;
    // The counts 20, 18 and 25 are cut to 16 in the fields, while the storage keeps 25 patches of
    // 18 slices. The size comes from 8 and 4 texels divided by 2.0.
    flakes.initialize(8, 4, 2.0f, 16, 20, 18, 25, ymf::resource::colorSpecSRGB_E());
    EXPECT_EQ(flakes.numThetaF, 16u);
    EXPECT_EQ(flakes.numThetaI, 16u);
    EXPECT_EQ(flakes.maxThetaF, 16u);
    EXPECT_EQ(flakes.maxThetaI, 16u);
    EXPECT_EQ(flakes.width, 4.0f);
    EXPECT_EQ(flakes.height, 2.0f);
    ASSERT_EQ(flakes.patches.size(), 25u);
    EXPECT_EQ(flakes.patches[24].depth(), 18u);
    EXPECT_EQ(flakes.patches[24].channels(), 3u);

    vk::Image<half> patch(8, 4, 1, 3);
    EXPECT_THROW(
        {
            try {
                flakes.setPatch(0, 30, patch);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Out of bounds of image array");
                // The inner handler checks the text and throws again so that EXPECT_THROW still
                // sees the exception; if setPatch did not throw, EXPECT_THROW itself would fail.
                throw;
            }
        },
        std::runtime_error);
    vk::Image<half> narrow(7, 4, 1, 3);
    try {
        flakes.setPatch(0, 0, narrow);
        // FAIL returns from the test and throws nothing by default, so the handler below does not
        // swallow it.
        FAIL() << "a narrower patch was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Incompatible slice size");
    }
}

TEST(CarpaintBTF, WritesNonEmptySlicesAsNumberedPatchesAndReadsThemBack)
{
    FlakesFile f;
    // (1, 2) is empty between stored ones; row 2 is (0, −1, 1) in the table.
    const CarpaintBTF written = makeFlakes(3, 3, {{1, 2}, {2, 1}});
    written.writeToYmf(f.node(), KELMIRO::utils::Progress(), true);

    std::vector<std::int32_t> table(9);
    ASSERT_TRUE(f.node()->readIntData("PatchesLookupTable", table.data(), 9));
    // Stored slices are numbered row by row and an empty one gets -1 without using up a number.
    // Nine slices with two empty leave patches 0 to 6, so row 2 reads 5, -1, 6.
    EXPECT_EQ(table, (std::vector<std::int32_t>{0, 1, 2, 3, 4, -1, 5, -1, 6}));
    auto* lookup = ymf::findOrCreateFlakesDataOperator(f.node(), false);
    ASSERT_NE(lookup, nullptr);
    EXPECT_EQ(ymf::readResourceLocation(lookup, 6), "VudUrira2/Flakes/Patch6");

    // From here on f.node() finds the node in the reopened file; the lookup pointer taken before
    // is not used again.
    f.file.reopen(true, false);
    CarpaintBTF read;
    read.loadFromYmfNode(f.node(), nullptr);
    EXPECT_EQ(read.maxThetaI, 3u);
    EXPECT_EQ(read.maxThetaF, 3u);
    EXPECT_EQ(read.numThetaF, 16u);
    EXPECT_EQ(read.width, 0.5f);
    EXPECT_EQ(read.textureOrigin, ymf::TextureOrigin::TOP_LEFT);
    ASSERT_TRUE(read.colorSpec);
    EXPECT_EQ(read.colorSpec->channelCount(), 3u);
    ASSERT_EQ(read.patches.size(), 3u);
    EXPECT_EQ(read.patches[1].depth(), 2u) << "a trailing empty bin is not stored";
    ASSERT_EQ(read.patches[2].depth(), 3u) << "the patch after the empty bin is kept";
    EXPECT_EQ(sliceValue(read, 2, 0), 21.0f);
    EXPECT_EQ(sliceValue(read, 2, 1), 0.0f);
    EXPECT_EQ(sliceValue(read, 2, 2), 23.0f);
    EXPECT_EQ(sliceValue(read, 1, 1), 12.0f);
}

TEST(CarpaintBTF, RepresentationItemReadsLikeTheNode)
{
    FlakesFile f;
    makeFlakes(3, 3, {{1, 2}, {2, 1}}).writeToYmf(f.node(), KELMIRO::utils::Progress(), true);
    CarpaintBTF fromNode;
    fromNode.loadFromYmfNode(f.node(), nullptr);

    ymf::resource::ResourceCache cache;
    ymf::resource::YmfRepresentationItem item(f.node(), &cache);
    CarpaintBTF fromItem;
    fromItem.loadFromRepresentationItem(&item, nullptr);
    EXPECT_EQ(fromItem.numThetaF, fromNode.numThetaF);
    EXPECT_EQ(fromItem.maxThetaI, 3u);
    EXPECT_EQ(fromItem.maxThetaF, 3u);
    EXPECT_EQ(fromItem.width, fromNode.width);
    // The depths must agree before the slices are compared, since the trailing empty bin makes row
    // 1 shorter than the others.
    ASSERT_EQ(fromItem.patches.size(), 3u);
    for (std::uint64_t r = 0; r < 3; ++r) {
        ASSERT_EQ(fromItem.patches[r].depth(), fromNode.patches[r].depth()) << r;
        for (std::uint64_t c = 0; c < fromItem.patches[r].depth(); ++c)
            EXPECT_EQ(sliceValue(fromItem, r, c), sliceValue(fromNode, r, c)) << r << "," << c;
    }

    // The table still holds 3 × 3 = 9 entries, while 3 rows of 4 half-angle bins need 12.
    item.setIntParameter("MaxThetaF", 4);
    EXPECT_THROW(fromItem.loadFromRepresentationItem(&item, nullptr), std::runtime_error) << "table too short";
    // MaxThetaF is still 4, so the message expected below also shows that the type is checked
    // before the table size.
    item.setStringParameter("Type", L"");
    try {
        fromItem.loadFromRepresentationItem(&item, nullptr);
        FAIL() << "an item without type was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Only ThetaFI type supported");
    }
}

TEST(CarpaintBTF, LookupRowWithAnEmptyBinKeepsTheLaterPatch)
{
    FlakesFile f;
    CarpaintBTF written = makeFlakes(1, 8, {});
    written.writeToYmf(f.node(), KELMIRO::utils::Progress(), true);
    // The eight patches written hold the values 1 to 8, so patch n reads as n + 1 and this row
    // gives 4, 8, 0, 5. Table entries may skip patches and need not rise.
    const std::int32_t row[4] = {3, 7, -1, 4};
    const hsize_t dims[2] = {1, 4};
    f.node()->writeDataset("PatchesLookupTable", row, H5T_NATIVE_INT32, sizeof(std::int32_t), 2, dims);
    // With the stored count gone the reader derives it from the table: 4 columns give 2 * 4 = 8.
    f.node()->removeDataset("NumThetaF");

    CarpaintBTF read;
    read.loadFromYmfNode(f.node(), nullptr);
    ASSERT_EQ(read.patches.size(), 1u);
    ASSERT_EQ(read.patches[0].depth(), 4u);
    EXPECT_EQ(sliceValue(read, 0, 0), 4.0f);
    EXPECT_EQ(sliceValue(read, 0, 1), 8.0f);
    EXPECT_EQ(sliceValue(read, 0, 2), 0.0f);
    EXPECT_EQ(sliceValue(read, 0, 3), 5.0f);
    EXPECT_EQ(read.numThetaF, 8u) << "absent NumThetaF doubles maxThetaF";
}

TEST(CarpaintBTF, RefusesTypesAndTablesThatDoNotFit)
{
    // Each damage function changes one thing in a valid file of one row with two 2 × 2 RGB
    // patches, so the message can be traced to that change.
    struct Case
    {
        const char* why;
        std::function<void(ymf::YmfFlakesBtfNode&)> damage;
        const char* message;
    };
    const Case cases[] = {
        {"other type", [](auto& n) { n.writeString("Type", L"HalfDiffIsotropicNonreciprocal"); },
         "Only ThetaFI type supported"},
        {"patch number beyond the list",
         [](auto& n) {
             // The file holds patches 0 and 1, so number 9 points past the list.
             const std::int32_t row[2] = {0, 9};
             const hsize_t dims[2] = {1, 2};
             n.writeDataset("PatchesLookupTable", row, H5T_NATIVE_INT32, sizeof(std::int32_t), 2, dims);
         },
         "Missing patch data!"},
        {"table of rank 1",
         [](auto& n) {
             const std::int32_t row[2] = {0, 1};
             const hsize_t dims[1] = {2};
             n.writeDataset("PatchesLookupTable", row, H5T_NATIVE_INT32, sizeof(std::int32_t), 1, dims);
         },
         "Corrupt PatchesLookupTable"},
        {"second patch of another shape",
         [](auto& n) {
             auto* lookup = ymf::findOrCreateFlakesDataOperator(&n, false);
             auto* patch = ymf::findDataNode(lookup, ymf::readResourceLocation(lookup, 1));
             const std::uint16_t values[4] = {};
             // The first patch is 2 × 2 with three channels; this one is 1 × 2 with two.
             const hsize_t dims[3] = {1, 2, 2};
             patch->writeHalfDataset("Data", values, 3, dims);
         },
         "Flake patch size differs from the first patch"},
        {"table far larger than what the file stores",
         [](auto& n) {
             // The shape claims 10^10 cells, 40 GB of 32-bit numbers, and no values are handed
             // over. The reader has to refuse it by its shape, before making room for the cells.
             const hsize_t dims[2] = {100000, 100000};
             n.writeDataset("PatchesLookupTable", nullptr, H5T_NATIVE_INT32, sizeof(std::int32_t), 2, dims);
         },
         "Corrupt PatchesLookupTable"},
        {"a small table repeating one big patch beyond the allocation cap",
         [](auto& n) {
             auto* lookup = ymf::findOrCreateFlakesDataOperator(&n, false);
             auto* patch = ymf::findDataNode(lookup, ymf::readResourceLocation(lookup, 0));
             const std::vector<std::uint16_t> values(128 * 128 * 3, half(1.0f).bits());
             const hsize_t patchDims[3] = {128, 128, 3};
             patch->writeHalfDataset("Data", values.data(), 3, patchDims);
             // The table takes 32 KiB and the patch 128 * 128 * 3 * 2 bytes = 96 KiB, but copying
             // that patch into 8192 slices would need 768 MiB. The limit must therefore look at
             // the product and not at the stored sizes.
             const std::vector<std::int32_t> cells(8192, 0);
             const hsize_t dims[2] = {1, 8192};
             n.writeDataset("PatchesLookupTable", cells.data(), H5T_NATIVE_INT32, sizeof(std::int32_t), 2, dims);
         },
         "Flake patches too large"},
    };
    for (const auto& c : cases) {
        // A new file for each case keeps the damage of one from reaching the next.
        FlakesFile f;
        makeFlakes(1, 2, {}).writeToYmf(f.node(), KELMIRO::utils::Progress(), true);
        c.damage(*f.node());
        CarpaintBTF read;
        try {
            read.loadFromYmfNode(f.node(), nullptr);
            // ADD_FAILURE lets the loop go on, so one accepted case does not hide the others.
            ADD_FAILURE() << c.why << ": accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.why;
        }
    }
    // Lower case and an absent type read as ThetaFI.
    FlakesFile f;
    makeFlakes(1, 1, {}).writeToYmf(f.node(), KELMIRO::utils::Progress(), true);
    f.node()->writeString("Type", L"thetafi");
    CarpaintBTF read;
    EXPECT_NO_THROW(read.loadFromYmfNode(f.node(), nullptr));
    f.node()->removeDataset("Type");
    EXPECT_NO_THROW(read.loadFromYmfNode(f.node(), nullptr));
}

TEST(CarpaintBTF, ReadsTheLegacyLayout)
{
    FlakesFile f;
    // 2 rows × 3 columns of 1 × 2 × 1 patches; row 0: (a, 0, b), row 1: (c, 0, 0).
    std::vector<std::uint16_t> data(2 * 3 * 2, 0);
    // Fills both texels of patch (r, c): with 3 columns and 2 values a patch, (0, 2) lands on
    // elements 4 and 5 and (1, 0) on 6 and 7.
    const auto set = [&](int r, int c, float v) {
        data[static_cast<std::size_t>((r * 3 + c) * 2)] = half(v).bits();
        data[static_cast<std::size_t>((r * 3 + c) * 2 + 1)] = half(v).bits();
    };
    set(0, 0, 1.0f);
    set(0, 2, 3.0f);
    set(1, 0, 4.0f);
    const hsize_t dims[5] = {2, 3, 1, 2, 1};
    f.node()->writeHalfDataset("Data", data.data(), 5, dims);
    CarpaintBTF read;
    read.loadFromYmfNode(f.node(), nullptr);
    EXPECT_EQ(read.maxThetaI, 2u);
    EXPECT_EQ(read.maxThetaF, 3u);
    ASSERT_EQ(read.patches[0].depth(), 3u);
    EXPECT_EQ(sliceValue(read, 0, 1), 0.0f);
    EXPECT_EQ(sliceValue(read, 0, 2), 3.0f);
    // Row 1 keeps its first patch alone because the zero patches after it are trailing; the zero
    // patch in row 0 stays, since a filled one follows it.
    EXPECT_EQ(read.patches[1].depth(), 1u);

    const hsize_t rank4[4] = {2, 3, 2, 2};
    f.node()->writeHalfDataset("Data", data.data(), 4, rank4);
    try {
        read.loadFromYmfNode(f.node(), nullptr);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unexpected dimensions of data property");
    }
}

TEST(CarpaintBTF, NeutralAndEmptyRecords)
{
    CarpaintBTF flakes;
    EXPECT_FALSE(flakes.hasFlakes());
    flakes.setNeutral(3);
    EXPECT_TRUE(flakes.hasFlakes());
    EXPECT_EQ(flakes.numThetaF, 1u);
    // The neutral record is one black texel with three channels, so hasFlakes is true although
    // nothing is added to the colour.
    EXPECT_EQ(flakes.patches[0].elementCount(), 3u);
    EXPECT_EQ(static_cast<float>(flakes.patches[0].data()[2]), 0.0f);

    EXPECT_THROW(flakes.writeToYmf(nullptr, KELMIRO::utils::Progress(), true), std::runtime_error);
    // Loading from a null node is no error but empties the record, whereas writing to one throws.
    flakes.loadFromYmfNode(nullptr, nullptr);
    EXPECT_FALSE(flakes.hasFlakes());
    EXPECT_TRUE(flakes.colorSpec) << "clear keeps the colour spec";
}

} // namespace
