/*
 * Checks how nodes store and read back their own version, using real files in a temporary folder.
 * One test takes several node classes through default, set and reset; the other reads a dataset of
 * the wrong length.
 */
#include "ymf/nodes/YmfVersionedRegularNode.h"

#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDeviceSpecNode.h"
#include "ymf/nodes/YmfMeasurementNodes.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <H5Tpublic.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using namespace ymf;

TEST(YmfVersionedRegularNode, StoresNoVersionAtTheDefaultOneZeroZero)
{
    ymf::node_testing::TemporaryYmfFile file;
    YmfVersionedRegularNode* nodes[] = {
        file.root().createChild<YmfColorSpecNode>("spec", false),
        file.root().createChild<YmfMeasurementNode>("measurement", false),
        file.root().createChild<YmfMultiAngleDeviceSpecNode>("device", false),
        file.root().createChild<YmfDiscApertureNode>("aperture", false),
    };
    for (YmfVersionedRegularNode* node : nodes) {
        ASSERT_NE(node, nullptr);
        // Adds the node type to failure messages, since the same expectations run for each node in
        // the list.
        SCOPED_TRACE(node->getTypeName());
        EXPECT_EQ(node->versionDatasetName(), "Version");
        EXPECT_FALSE(node->hasVersion());
        EXPECT_EQ(node->getVersion(), (YmfVersion{1, 0, 0}));

        node->setVersion({1, 8, 0}, false, false);
        EXPECT_TRUE(node->hasVersion());
        std::array<std::int32_t, 3> stored{};
        ASSERT_TRUE(node->readDataset("Version", stored.data(), 3, H5T_NATIVE_INT32));
        EXPECT_EQ(stored, (std::array<std::int32_t, 3>{1, 8, 0}));
        EXPECT_EQ(node->getVersion(), (YmfVersion{1, 8, 0}));

        // Going back to the default has to remove the dataset written above. Both flags are now
        // true, unlike before, and must not change the outcome.
        node->setVersion({1, 0, 0}, true, true);
        EXPECT_FALSE(node->hasVersion());
        EXPECT_EQ(node->getVersion(), (YmfVersion{1, 0, 0}));
    }
}

TEST(YmfVersionedRegularNode, ReadsAMalformedVersionAsTheDefault)
{
    ymf::node_testing::TemporaryYmfFile file;
    auto* geometry = file.root().createChild<YmfMeasurementGeometryNode>("geometry", false);
    ASSERT_NE(geometry, nullptr);
    // Two integers where three belong: the dataset exists, so hasVersion() is true, while
    // getVersion() gets no version from it.
    const std::int32_t two[2] = {1, 7};
    const hsize_t dims[1] = {2};
    geometry->writeDataset("Version", two, H5T_NATIVE_INT32, sizeof(std::int32_t), 1, dims);
    EXPECT_TRUE(geometry->hasVersion());
    EXPECT_EQ(geometry->getVersion(), (YmfVersion{1, 0, 0}));
}

} // namespace
