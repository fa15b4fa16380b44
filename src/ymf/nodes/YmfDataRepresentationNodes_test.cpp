/*
 * Tests the flakes node against a temporary file: chunk shapes, patch blocks, directions, and
 * refusals on bad shapes, bad ranges and read-only files. The fixture creates one node named
 * "flakes", and the tests reach it through flakes(). Where stored content matters, the file is
 * reopened first, so that values are compared with what the file holds.
 */
#include "ymf/nodes/YmfDataRepresentationNodes.h"

#include "ymf/core/YmfFile.h"
#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <H5Ppublic.h>
#include <gtest/gtest.h>
#include <hdf5.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

namespace {

using namespace ymf;
using Direction = YmfCarpaintFlakesNode::Direction;

class FlakesFile : public ::testing::Test
{
protected:
    FlakesFile() { file.root().createChild<YmfCarpaintFlakesNode>("flakes", false); }

    // Looked up anew on each call, so no test depends on a node pointer obtained before a reopen.
    YmfCarpaintFlakesNode* flakes() { return dynamic_cast<YmfCarpaintFlakesNode*>(file.root().getChild("flakes")); }

    // The chunk shape of the stored "Patches", read with the plain HDF5 API;
    // empty when the dataset is not chunked.
    std::vector<hsize_t> storedChunk()
    {
        // The file stays read-only after this call, so a test has to finish its writing before it
        // asks for the chunk shape.
        file.reopen(true, false);
        const hid_t set = H5Dopen2(file.file().getFileId(), "/flakes/Patches", H5P_DEFAULT);
        const hid_t creation = H5Dget_create_plist(set);
        std::vector<hsize_t> chunk(4, 0);
        // H5Pget_chunk is valid only for a chunked layout, so the layout is asked for first.
        if (H5Pget_layout(creation) != H5D_CHUNKED)
            chunk.clear();
        else
            H5Pget_chunk(creation, 4, chunk.data());
        // Both handles were opened here and must be closed here; the file id belongs to the file
        // object and is left alone.
        H5Pclose(creation);
        H5Dclose(set);
        return chunk;
    }

    node_testing::TemporaryYmfFile file;
};

TEST_F(FlakesFile, PatchChunksHoldTheAskedNumberOfElements)
{
    const std::uint64_t perPatch = 64 * 64 * 3;
    // The request is 12,288,000 elements. Channels, width and height are capped at their full
    // extents, which leaves 12,288,000 / 12,288 = 1000 patches per chunk.
    ASSERT_TRUE(flakes()->createPatches(5000, 64, 64, 3, 1000 * perPatch));
    EXPECT_EQ(storedChunk(), (std::vector<hsize_t>{1000, 64, 64, 3}));
    EXPECT_EQ(flakes()->numPatches(), 5000u);
    EXPECT_EQ(flakes()->patchHeight(), 64u);
    EXPECT_EQ(flakes()->patchWidth(), 64u);
    EXPECT_EQ(flakes()->patchChannels(), 3u);
}

TEST_F(FlakesFile, PatchChunksDefaultToOnePatch)
{
    ASSERT_TRUE(flakes()->createPatches(5000, 64, 64, 3, 0));
    EXPECT_EQ(storedChunk(), (std::vector<hsize_t>{1, 64, 64, 3}));
}

TEST_F(FlakesFile, SmallPatchChunksFillTheLastAxesFirst)
{
    // 100 elements: all 3 channels, 33 columns of 64, one row, one patch.
    ASSERT_TRUE(flakes()->createPatches(5000, 64, 64, 3, 100));
    EXPECT_EQ(storedChunk(), (std::vector<hsize_t>{1, 1, 33, 3}));
}

TEST_F(FlakesFile, PatchesReadBackAsWritten)
{
    ASSERT_TRUE(flakes()->createPatches(6, 2, 3, 3, 0));
    const std::uint64_t perPatch = 2 * 3 * 3;
    std::vector<std::uint16_t> written(3 * perPatch);
    // The 54 values are all different, so a patch stored at the wrong place or in the wrong order
    // would show in the comparison.
    std::iota(written.begin(), written.end(), std::uint16_t{0x3c00});
    ASSERT_TRUE(flakes()->writePatches(2, 3, written.data()));

    file.reopen(true, false);
    std::vector<std::uint16_t> read(3 * perPatch, 0);
    ASSERT_TRUE(flakes()->readPatches(2, 3, read.data()));
    EXPECT_EQ(read, written);
    std::vector<std::uint16_t> last(perPatch, 0);
    // The write covered patches 2 to 4, so patch 4 must equal the last 18 values written.
    ASSERT_TRUE(flakes()->readPatches(4, 1, last.data()));
    EXPECT_EQ(last, std::vector<std::uint16_t>(written.end() - perPatch, written.end()));

    // Patch 5 exists but patch 6 does not: one valid patch does not make the block valid. In the
    // next check first + n would wrap to 1 and look like a small range.
    EXPECT_FALSE(flakes()->readPatches(5, 2, read.data())) << "past the last patch";
    EXPECT_FALSE(flakes()->readPatches(~std::uint64_t{0}, 2, read.data())) << "a range that wraps around";
}

TEST_F(FlakesFile, PatchWritesNeedAllocatedPatches)
{
    const std::vector<std::uint16_t> patch(18, 1);
    {
        const ymf::testing::CapturedLog log;
        EXPECT_FALSE(flakes()->writePatches(0, 1, patch.data()));
        EXPECT_TRUE(log.contains("warning|Allocate patches first!\n"));
    }
    // The same 18 values are now stored as 6 x 3. The dataset exists, so the missing-dataset
    // branch is passed and the rank check has to refuse it; the extents read as 0.
    const hsize_t dims[2] = {6, 3};
    flakes()->writeDataset("Patches", patch.data(), H5T_NATIVE_UINT16, 2, 2, dims);
    EXPECT_FALSE(flakes()->writePatches(0, 1, patch.data())) << "not four-dimensional";
    EXPECT_EQ(flakes()->numPatches(), 0u);
    std::vector<std::uint16_t> read(18);
    EXPECT_FALSE(flakes()->readPatches(0, 1, read.data()));
}

TEST_F(FlakesFile, ReadOnlyFileRefusesPatchesAndDirections)
{
    ASSERT_TRUE(flakes()->createPatches(2, 1, 1, 3, 0));
    file.reopen(true, false);
    const ymf::testing::CapturedLog log;
    const std::vector<std::uint16_t> patch(3, 7);
    EXPECT_FALSE(flakes()->writePatches(0, 1, patch.data()));
    // Asks for 4 patches where 2 are stored, so the final count shows that the refused call left
    // the old dataset in place.
    EXPECT_FALSE(flakes()->createPatches(4, 1, 1, 3, 0));
    EXPECT_FALSE(flakes()->writeLights({Direction{0.0f, 0.0f, 1.0f}}));
    EXPECT_TRUE(log.contains(ymf::testing::readOnlyWarning));
    EXPECT_EQ(flakes()->numPatches(), 2u);
}

TEST_F(FlakesFile, DirectionsReadBackAsRowsOfThree)
{
    const std::vector<Direction> lights = {{0.0f, 0.0f, 1.0f}, {0.6f, 0.0f, 0.8f}};
    const std::vector<Direction> views = {{0.0f, 0.6f, 0.8f}};
    ASSERT_TRUE(flakes()->writeLights(lights));
    ASSERT_TRUE(flakes()->writeViews(views));

    file.reopen(true, false);
    std::vector<hsize_t> shape;
    ASSERT_TRUE(flakes()->readDatasetShape("Lights", shape));
    EXPECT_EQ(shape, (std::vector<hsize_t>{2, 3}));
    std::vector<Direction> read;
    ASSERT_TRUE(flakes()->readLights(read));
    EXPECT_EQ(read, lights);
    // The vector still holds the two lights; equality with the single view shows that reading
    // replaces the content instead of appending.
    ASSERT_TRUE(flakes()->readViews(read));
    EXPECT_EQ(read, views);
}

TEST_F(FlakesFile, DirectionsThatMakeNoWholeRowsAreRefused)
{
    std::vector<Direction> read;
    EXPECT_FALSE(flakes()->readLights(read)) << "absent";
    // Four elements leave a remainder of 1 and two leave 2, so both ways of missing a multiple of
    // three are covered, the second with less than one row.
    const float four[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    const hsize_t dims[1] = {4};
    flakes()->writeDataset("Lights", four, H5T_NATIVE_FLOAT, sizeof(float), 1, dims);
    EXPECT_FALSE(flakes()->readLights(read));
    const hsize_t two[1] = {2};
    flakes()->writeDataset("Views", four, H5T_NATIVE_FLOAT, sizeof(float), 1, two);
    EXPECT_FALSE(flakes()->readViews(read));
}

} // namespace
