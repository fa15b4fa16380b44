/*
 * Checks mip-maps by writing small images to temporary files and reading them back, either through
 * the nodes or directly with HDF5. Images hold rising values, so a shifted or swapped element
 * shows up in a comparison. Most tests create a child under the file's resources, write one image
 * or an explicit list of levels, and then look at child names, sizes and stored values. Where a
 * file is reopened, nodes are fetched again from the new root before use.
 */
#include "ymf/nodes/YmfMipMapNode.h"

#include "utils/Texture.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/image/Image.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace ymf;
using ymf::node_testing::TemporaryYmfFile;
using Texture = KELMIRO::utils::Texture<float>;

Texture image(std::uint64_t width, std::uint64_t height, std::uint64_t channels)
{
    // Values count up from 1 in storage order, so image(2, 1, 1) holds 1 and 2.
    Texture result(width, height, 1, channels);
    std::iota(result.data(), result.data() + result.elementCount(), 1.0f);
    return result;
}

void writeScalar(YmfBaseNode& node, const std::string& name, float value)
{
    // Writes the dataset straight to the node without going through a size setter, which lets a
    // test give a single level its own "WidthMM". The zero and the null pointer give it no
    // dimensions.
    node.writeDataset(name, &value, H5T_NATIVE_FLOAT, sizeof(float), 0, nullptr);
}

YmfResourceCollectionNode* fileResources(TemporaryYmfFile& file)
{
    // The flag is true only while the file is writable, so the same helper serves before and after
    // a read-only reopen.
    return file.root().getFileResources(!file.file().isReadOnly());
}

TEST(YmfMipMapNode, WritesTheChainOfAFiveByThreeImage)
{
    TemporaryYmfFile file;
    auto* data = fileResources(file)->createChild<YmfDataNode>("Color", false);
    ASSERT_NE(data, nullptr);
    const Texture full = image(5, 3, 3);
    // The child is created as a data node, but writing with the second argument true leaves a
    // mip-map under the same name. The old pointer is therefore not used afterwards.
    ASSERT_TRUE(data->writeImage(full, true, false));
    file.reopen(true, false);

    auto* mipMap = dynamic_cast<YmfMipMapNode*>(fileResources(file)->getChild("Color"));
    ASSERT_NE(mipMap, nullptr);
    EXPECT_EQ(mipMap->childNames(), (std::vector<std::string>{"0", "1", "2"}));
    // Each side is halved, rounded down and kept at 1 or more: 5 by 3 gives 2 by 1, then 1 by 1,
    // where the chain ends.
    const std::uint32_t sizes[3][2] = {{5, 3}, {2, 1}, {1, 1}};
    for (int level = 0; level < 3; ++level) {
        EXPECT_EQ(mipMap->levelWidthPixels(level, 0), sizes[level][0]);
        EXPECT_EQ(mipMap->levelHeightPixels(level, 0), sizes[level][1]);
    }
    // Without a level argument the size is that of level 0.
    EXPECT_EQ(mipMap->widthPixels(0, false), 5u);
    EXPECT_EQ(mipMap->heightPixels(0, false), 3u);
    EXPECT_EQ(mipMap->dataRank(), 3);
    // Dimension 2 is the channel count, after rows and columns.
    EXPECT_EQ(mipMap->dimension(2), 3u);

    std::vector<Texture> levels;
    ASSERT_TRUE(mipMap->readTextures(levels, false));
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(std::vector<float>(levels[0].data(), levels[0].data() + levels[0].elementCount()),
              std::vector<float>(full.data(), full.data() + full.elementCount()));
    // Level 0 must come back bit for bit, while the smaller levels are compared with a chain
    // computed in memory, within float rounding.
    const std::vector<Texture> expected = buildMipChain(full);
    ASSERT_EQ(expected.size(), 3u);
    for (std::size_t i = 1; i < 3; ++i) {
        ASSERT_EQ(levels[i].elementCount(), expected[i].elementCount());
        for (std::uint64_t k = 0; k < expected[i].elementCount(); ++k)
            EXPECT_FLOAT_EQ(levels[i].data()[k], expected[i].data()[k]);
    }
    // The last level is the mean of the whole image.
    for (std::uint64_t c = 0; c < 3; ++c) {
        // Averages all 15 pixels of one channel. A filter that dropped the odd fifth column or
        // third row would miss this mean, because the values rise across the image.
        double sum = 0;
        for (std::uint64_t y = 0; y < 3; ++y)
            for (std::uint64_t x = 0; x < 5; ++x)
                sum += full(x, y, 0, c);
        EXPECT_NEAR(levels[2](0, 0, 0, c), sum / 15.0, 1e-4);
    }
}

TEST(YmfMipMapNode, StoresEachLevelAsAFloatDatasetOfRowsColumnsAndChannels)
{
    vk::testing::TemporaryFolder folder;
    const boost::filesystem::path path = folder.path() / "mip.ymf";
    {
        // The inner scope ends the writer's life before the file is opened again below for raw
        // access.
        YmfFile file(vk::widePath(path), true, false, false);
        auto* data = file.getRoot()->getFileResources(true)->createChild<YmfDataNode>("Color", false);
        ASSERT_NE(data, nullptr);
        ASSERT_TRUE(data->writeImage(image(5, 3, 3), true, false));
        file.close();
    }
    const ymf::testing::RawFile raw(path);
    ASSERT_TRUE(raw.valid());
    EXPECT_EQ(raw.textAttribute("/com.vemko.Resources/Color", "ymf.type"), "com.vemko.MipMap");
    // Rows come first, so the image 5 wide and 3 high is stored as {3, 5, 3}.
    const hsize_t expected[3][3] = {{3, 5, 3}, {1, 2, 3}, {1, 1, 3}};
    for (int level = 0; level < 3; ++level) {
        const std::string levelPath = "/com.vemko.Resources/Color/" + std::to_string(level);
        EXPECT_EQ(raw.textAttribute(levelPath, "ymf.type"), "com.vemko.Data");
        const hid_t dataset = H5Dopen2(raw.get(), (levelPath + "/Data").c_str(), H5P_DEFAULT);
        // Stops the test here, as the handles opened next depend on a valid dataset.
        ASSERT_GE(dataset, 0);
        const hid_t space = H5Dget_space(dataset);
        const hid_t type = H5Dget_type(dataset);
        hsize_t dims[3] = {0, 0, 0};
        EXPECT_EQ(H5Sget_simple_extent_ndims(space), 3);
        H5Sget_simple_extent_dims(space, dims, nullptr);
        EXPECT_EQ(std::vector<hsize_t>(dims, dims + 3), std::vector<hsize_t>(expected[level], expected[level] + 3));
        // H5Tequal returns a positive number for equal types, 0 for different ones and a negative
        // number on error, so only a result above 0 passes.
        EXPECT_GT(H5Tequal(type, H5T_NATIVE_FLOAT), 0);
        EXPECT_FALSE(raw.linkExists(levelPath + "/Layout"));
        // HDF5 handles are not released by themselves; each pass closes the three it opened.
        H5Tclose(type);
        H5Sclose(space);
        H5Dclose(dataset);
    }
    // Level 2 is already 1 by 1, so no further level may exist.
    EXPECT_FALSE(raw.linkExists("/com.vemko.Resources/Color/3"));
}

TEST(YmfMipMapNode, OnePixelIsWrittenAsDataWithoutAMipMap)
{
    TemporaryYmfFile file;
    auto* data = fileResources(file)->createChild<YmfDataNode>("Color", false);
    // A chain is asked for here too, but a single pixel cannot be halved, so the child stays a
    // plain data node.
    ASSERT_TRUE(data->writeImage(image(1, 1, 3), true, false));
    auto* stored = fileResources(file)->getChild("Color");
    EXPECT_EQ(stored->getTypeName(), "com.vemko.Data");
}

TEST(YmfMipMapNode, AReusedMipMapLosesItsOldLevels)
{
    TemporaryYmfFile file;
    auto* mipMap = fileResources(file)->createChild<YmfMipMapNode>("Color", false);
    ASSERT_NE(mipMap, nullptr);
    // Four levels are written first so that the shorter chain below has "2" and "3" to remove.
    ASSERT_TRUE(mipMap->writeImages({image(8, 8, 1), image(4, 4, 1), image(2, 2, 1), image(1, 1, 1)}, false, false));
    ASSERT_EQ(mipMap->numChildren(), 4u);
    // A given chain need not go down to one pixel: this one ends at 3 by 1. The last argument asks
    // for half storage, which is checked at the end.
    ASSERT_TRUE(mipMap->writeImages({image(6, 2, 1), image(3, 1, 1)}, false, true));
    // The same node object must still be in place, as rewriting the levels does not replace the
    // mip-map itself.
    EXPECT_EQ(fileResources(file)->getChild("Color"), mipMap);
    EXPECT_EQ(mipMap->childNames(), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(mipMap->levelWidthPixels(1, 0), 3u);
    EXPECT_TRUE(mipMap->isStoredAsHalf());
}

TEST(YmfMipMapNode, AFailedLevelIsReportedAsFailure)
{
    TemporaryYmfFile file;
    auto* mipMap = fileResources(file)->createChild<YmfMipMapNode>("Color", false);
    ASSERT_NE(mipMap, nullptr);
    // The empty middle level cannot be stored; it leaves no level behind,
    // and the levels after it are not written.
    EXPECT_FALSE(mipMap->writeImages({image(4, 4, 1), Texture(), image(1, 1, 1)}, false, false));
    EXPECT_EQ(mipMap->childNames(), std::vector<std::string>{"0"});

    file.reopen(true, false);
    // The node is looked up again because the pointer from before the reopen belongs to the
    // earlier file tree.
    mipMap = dynamic_cast<YmfMipMapNode*>(fileResources(file)->getChild("Color"));
    ASSERT_NE(mipMap, nullptr);
    // Capturing starts before the writes, so that the warning they log on the read-only file is
    // caught.
    const ymf::testing::CapturedLog log;
    EXPECT_FALSE(mipMap->writeImage(image(4, 4, 1), true, false));
    EXPECT_FALSE(mipMap->writeImages({image(4, 4, 1), image(2, 2, 1)}, false, false));
    EXPECT_TRUE(log.contains(ymf::testing::readOnlyWarning));
}

TEST(YmfMipMapNode, AnswersDefaultsWithoutLevels)
{
    TemporaryYmfFile file;
    auto* mipMap = fileResources(file)->createChild<YmfMipMapNode>("Empty", false);
    ASSERT_NE(mipMap, nullptr);
    EXPECT_EQ(mipMap->widthPixels(17, false), 17u);
    EXPECT_EQ(mipMap->heightPixels(19, false), 19u);
    EXPECT_EQ(mipMap->widthMM(2.5f, false), 2.5f);
    // Starts with four textures to show that reading an empty mip-map shrinks the vector to
    // nothing instead of leaving old entries.
    std::vector<Texture> textures(4);
    EXPECT_TRUE(mipMap->readTextures(textures, false));
    EXPECT_TRUE(textures.empty());
    EXPECT_FALSE(mipMap->isStoredAsHalf());
    EXPECT_EQ(mipMap->dataRank(), 0);
    float rgb[3];
    EXPECT_FALSE(mipMap->readUniformColor(rgb));

    // A failed read must leave the target image alone: its second pixel is still 2 afterwards.
    vk::Image<float> untouched = image(2, 1, 1);
    EXPECT_FALSE(mipMap->readImage(untouched, 0, false));
    EXPECT_EQ(untouched(1, 0, 0, 0), 2.0f);
}

TEST(YmfMipMapNode, PhysicalSizeComesFromItselfThenItsLevelsThenEnclosingResources)
{
    struct Case
    {
        const char* why;
        float own;
        float level0;
        float level1;
        float enclosing;
        float expected;
    };
    // Marks a size that is not stored. It is negative so that it cannot be mixed up with one of
    // the sizes in the table.
    const float none = -1.0f;
    const Case cases[] = {
        {"its own size wins", 20, 10, 5, 30, 20},
        {"else level 0", none, 10, 5, 30, 10},
        {"else the first level that has one", none, none, 5, 30, 5},
        {"else the enclosing resource", none, none, none, 30, 30},
        {"else the default", none, none, none, none, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case gets a fresh file, so no size from an earlier case can answer.
        TemporaryYmfFile file;
        auto* outer = fileResources(file)->createChild<YmfResourceCollectionNode>("outer", false);
        // The mip-map sits inside a collection of its own, which plays the enclosing resource and
        // can carry a width.
        auto* mipMap = outer->createChild<YmfMipMapNode>("image", false);
        // The levels must exist before widths are attached to them below.
        ASSERT_TRUE(mipMap->writeImages({image(4, 4, 1), image(2, 2, 1)}, false, false));
        if (c.own != none) {
            ASSERT_TRUE(mipMap->setWidthMM(c.own));
        }
        if (c.level0 != none)
            writeScalar(*mipMap->getChild("0"), "WidthMM", c.level0);
        if (c.level1 != none)
            writeScalar(*mipMap->getChild("1"), "WidthMM", c.level1);
        if (c.enclosing != none) {
            ASSERT_TRUE(outer->setWidthMM(c.enclosing));
        }
        // The default 7 differs from every stored width. In the third case level 0 has no width,
        // so the 5 of level 1 is returned and not the 30 of the enclosing resource.
        EXPECT_EQ(mipMap->widthMM(7.0f, false), c.expected);
        EXPECT_EQ(mipMap->heightMM(7.0f, false), 7.0f) << "no height is stored anywhere";
    }
}

TEST(YmfMipMapNode, IsStoredAsHalfOnlyWhenEveryLevelIs)
{
    TemporaryYmfFile file;
    auto* mipMap = fileResources(file)->createChild<YmfMipMapNode>("Color", false);
    ASSERT_TRUE(mipMap->writeImages({image(2, 2, 1), image(1, 1, 1)}, false, true));
    EXPECT_TRUE(mipMap->isStoredAsHalf());
    // Rewrites only level 1 as full floats. The second argument is false, so the child stays a
    // data node and is not turned into a mip-map.
    ASSERT_TRUE(dynamic_cast<YmfDataNode*>(mipMap->getChild("1"))->writeImage(image(1, 1, 1), false, false));
    EXPECT_FALSE(mipMap->isStoredAsHalf());
}

TEST(MipMapCollection, IsMadeOnRequestAndReplacesAChildOfAnotherClass)
{
    TemporaryYmfFile file;
    YmfRegularNode& root = file.root();
    EXPECT_EQ(getOrCreateMipMapCollection(&root, "Previews", false), nullptr);
    // The grandchild "old" is there to show later that replacing "Previews" also drops its
    // contents.
    root.createChild("Previews", YmfRegularNode::typeName(), false)
        ->createChild("old", YmfRegularNode::typeName(), false);
    EXPECT_EQ(getOrCreateMipMapCollection(&root, "Previews", false), nullptr) << "a child of another class";

    MipMapCollection* previews = getOrCreateMipMapCollection(&root, "Previews", true);
    ASSERT_NE(previews, nullptr);
    EXPECT_EQ(previews->numChildren(), 0u);
    // Asking again with create returns the existing collection, so previews already in it are
    // kept.
    EXPECT_EQ(getOrCreateMipMapCollection(&root, "Previews", true), previews);

    YmfMipMapNode* preview = createMipMap(previews, "default", false);
    ASSERT_NE(preview, nullptr);
    // Gives the preview a level, without which the empty result after the overwrite would prove
    // nothing.
    ASSERT_TRUE(preview->writeImage(image(2, 2, 3), false, false));
    EXPECT_EQ(createMipMap(previews, "default", false), nullptr) << "the name is taken";
    // The pointer is taken anew, since overwriting puts another node in the place of the old one.
    preview = createMipMap(previews, "default", true);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->numChildren(), 0u) << "overwrite makes a new, empty mip-map";

    // Reopened read-only: the lookups must still work, while both creations further down return
    // null and log the warning.
    file.reopen(true, true);
    previews = getOrCreateMipMapCollection(&file.root(), "Previews", false);
    ASSERT_NE(previews, nullptr);
    EXPECT_EQ(previews->getTypeName(), "com.vemko.Collection<com.vemko.MipMap>");
    EXPECT_FALSE(previews->hasChild("old"));
    EXPECT_NE(dynamic_cast<YmfMipMapNode*>(previews->getChild("default")), nullptr);

    const ymf::testing::CapturedLog log;
    EXPECT_EQ(getOrCreateMipMapCollection(&file.root(), "Other", true), nullptr);
    EXPECT_EQ(createMipMap(previews, "second", false), nullptr);
    EXPECT_TRUE(log.contains(ymf::testing::readOnlyWarning));
}

} // namespace
