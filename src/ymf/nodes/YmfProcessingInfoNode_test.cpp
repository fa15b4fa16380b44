/*
 * Tests the processing record against temporary files, covering device spec lookup, child
 * creation, the 3D target datasets and refusal on a read-only file. Tests of stored data write
 * through one node, reopen the file and fetch the node again from the root, so they check what
 * reached the file. The remaining tests work on the live node, where creation and lookup can be
 * compared by pointer.
 */
#include "ymf/nodes/YmfProcessingInfoNode.h"

#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/YmfDeviceSpecNode.h"
#include "ymf/nodes/YmfScannerNodes.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <H5Tpublic.h>
#include <Imath/half.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace ymf;
using ymf::node_testing::TemporaryYmfFile;

// Each row builds its own file, so nodes from one case cannot satisfy the next. An empty expected
// name stands for a null result.
TEST(YmfProcessingInfoNode, DeviceSpecIsTheLinkedOneElseTheOneNamedByOlderFiles)
{
    struct Case
    {
        bool withCollection;
        std::string link;
        std::string olderName;
        std::string expected;
        const char* why;
    };
    // The rows pair up: "plain" exists in the collection but is no device spec, so it tests the
    // cast, while "missing" tests the lookup itself. The path row leads to a real device spec, so
    // only the check on the name can make it fail.
    const Case cases[] = {
        {true, "second", "first", "second", "the link wins over the older name"},
        {true, "", "first", "first", "the older name alone"},
        {true, "plain", "first", "first", "a link to a node that is no device spec falls back"},
        {true, "", "", "", "neither"},
        {true, "", "missing", "", "a name that names nothing"},
        {true, "", "plain", "", "a name that names no device spec"},
        {true, "", "../com.vemko.DeviceSpecs/first", "", "a name that is a path"},
        {false, "", "first", "", "no device-spec collection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TemporaryYmfFile file;
        if (c.withCollection) {
            auto* specs = file.file().getDeviceSpecs(true);
            specs->createChild<YmfZypDeviceSpecNode>("first", false);
            specs->createChild<YmfMultiAngleDeviceSpecNode>("second", false);
            specs->createChild("plain", YmfRegularNode::typeName(), false);
        } else {
            // A device spec of that name outside the collection is not found.
            YmfBaseNode* elsewhere = file.root().createChild("elsewhere", YmfRegularNode::typeName(), false);
            // The name matches the older name of this case, so a search wider than the collection
            // would find it and fail the test.
            elsewhere->createChild<YmfZypDeviceSpecNode>("first", false);
        }
        auto* info = file.root().createChild<YmfProcessingInfoNode>("info", false);
        ASSERT_NE(info, nullptr);
        // An empty link or name is not written at all, so these rows test an absent entry, not an
        // empty one.
        if (!c.link.empty())
            info->writeLink("DeviceSpec", "$(DEVICESPECS)/" + c.link);
        if (!c.olderName.empty())
            info->writeString("RDeviceSpec", std::wstring(c.olderName.begin(), c.olderName.end()));

        file.reopen(true, true);
        info = dynamic_cast<YmfProcessingInfoNode*>(file.root().getChild("info"));
        ASSERT_NE(info, nullptr);
        YmfDeviceSpecNode* found = info->getDeviceSpec();
        // A null result becomes an empty string, which lets one comparison cover both found and
        // not found.
        EXPECT_EQ(found ? found->getName() : std::string(), c.expected);
    }
}

// Goes through three states in order: no enumeration, an empty one, and one with a record. Only
// the last counts as having targets.
TEST(YmfProcessingInfoNode, TargetPos2DCountsOnlyWhenItHoldsRecordsAndIsNeverCreatedByAsking)
{
    TemporaryYmfFile file;
    auto* info = file.root().createChild<YmfProcessingInfoNode>("info", false);
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->hasTargetPos2D());
    // Checked after the query above, to show that asking left no child behind.
    EXPECT_FALSE(info->hasChild("com.vemko.TargetPos2D"));

    YmfRegularEnumerationNode* targets = info->getTargetPos2D(true);
    ASSERT_NE(targets, nullptr);
    EXPECT_EQ(targets->getTypeName(), "com.vemko.Enumeration<com.vemko.Regular>");
    EXPECT_FALSE(info->hasTargetPos2D()) << "empty";
    ASSERT_NE(targets->append(), nullptr);
    EXPECT_TRUE(info->hasTargetPos2D());
    // The free function and the member must reach the same node, so the pointers are compared
    // rather than the contents.
    EXPECT_EQ(getRegularEnumeration(*info, "com.vemko.TargetPos2D", false), targets);
}

// Covers absence, a child of the wrong class, and creation, then checks that later lookups return
// the created nodes.
TEST(YmfProcessingInfoNode, RoiAndTurnTableAreCreatedOnRequest)
{
    TemporaryYmfFile file;
    auto* info = file.root().createChild<YmfProcessingInfoNode>("info", false);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getRoi(false), nullptr);
    EXPECT_EQ(info->getTurnTable(false), nullptr);
    // Occupies the name with a node of another class. Lookup without creation must give null for
    // it, and the creating call further down must replace it.
    info->createChild("com.vemko.Roi", YmfRegularNode::typeName(), false);
    EXPECT_EQ(info->getRoi(false), nullptr) << "a plain node is no region of interest";
    YmfRoiNode* roi = info->getRoi(true);
    YmfTurnTableNode* turnTable = info->getTurnTable(true);
    ASSERT_TRUE(roi && turnTable);
    EXPECT_EQ(roi->getTypeName(), "com.vemko.Roi");
    EXPECT_EQ(info->getRoi(false), roi);
    EXPECT_EQ(info->getTurnTable(false), turnTable);
}

// A round trip through a reopened file, which also fixes the stored shape, the datatype tag and
// the handedness value.
TEST(YmfProcessingInfoNode, TargetPos3DIsTwelveFloatsOfFourPoints)
{
    TemporaryYmfFile file;
    auto* info = file.root().createChild<YmfProcessingInfoNode>("info", false);
    ASSERT_NE(info, nullptr);
    YmfProcessingInfoNode::TargetPoints points{};
    EXPECT_FALSE(info->hasTargetPos3D());
    EXPECT_FALSE(info->readTargetPos3D(points));

    // All twelve values differ and are exact in a float, so a swapped or dropped element shows up
    // and plain equality is enough.
    const YmfProcessingInfoNode::TargetPoints written{1, 2, 3, 4, 5, 6, 7, 8, 9, 10.5f, 11, -12};
    ASSERT_TRUE(info->writeTargetPos3D(written));
    ASSERT_TRUE(info->setTargetPos3DRightHanded(true));

    file.reopen(true, false);
    info = dynamic_cast<YmfProcessingInfoNode*>(file.root().getChild("info"));
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->hasTargetPos3D());
    // The shape is checked apart from the values, because a flat dataset of twelve would hold the
    // same numbers: four rows of three is part of the format.
    std::vector<hsize_t> shape;
    ASSERT_TRUE(info->readDatasetShape("com.vemko.TargetPos3D", shape));
    EXPECT_EQ(shape, (std::vector<hsize_t>{4, 3}));
    ASSERT_TRUE(info->readTargetPos3D(points));
    EXPECT_EQ(points, written);

    std::uint8_t handedness = 0;
    ASSERT_TRUE(info->readDataset("com.vemko.TargetPos3DRightHanded", &handedness, 1, H5T_NATIVE_UINT8));
    EXPECT_EQ(handedness, 1);
    EXPECT_EQ(info->readDatatypeTag("com.vemko.TargetPos3DRightHanded"), DatatypeTag::boolean);
    // The value is written with rank 0, and datasetRank reports 1 for it.
    EXPECT_EQ(info->datasetRank("com.vemko.TargetPos3DRightHanded"), 1) << "a scalar";
}

// The element count decides whether the read succeeds, while the stored float width does not: nine
// floats fail and twelve halves are read.
TEST(YmfProcessingInfoNode, TargetPos3DIsReadOnlyFromTwelveValuesAlsoAsHalves)
{
    TemporaryYmfFile file;
    auto* info = file.root().createChild<YmfProcessingInfoNode>("info", false);
    ASSERT_NE(info, nullptr);
    YmfProcessingInfoNode::TargetPoints points{};

    const std::vector<float> nine(9, 1.0f);
    const hsize_t nineDims[2] = {3, 3};
    info->writeDataset("com.vemko.TargetPos3D", nine.data(), H5T_NATIVE_FLOAT, sizeof(float), 2, nineDims);
    // Presence means only that the dataset exists, so it holds here although the points cannot be
    // read.
    EXPECT_TRUE(info->hasTargetPos3D());
    EXPECT_FALSE(info->readTargetPos3D(points));

    std::array<std::uint16_t, 12> halves{};
    // The values run from 0 to 5.5 in steps of 0.5. A half holds each of them exactly, so the
    // comparison below needs no tolerance.
    for (std::size_t i = 0; i < halves.size(); ++i)
        halves[i] = half(0.5f * static_cast<float>(i)).bits();
    const hsize_t dims[2] = {4, 3};
    // Written over the nine floats under the same name, so the new shape and element type must
    // both take effect.
    info->writeHalfDataset("com.vemko.TargetPos3D", halves.data(), 2, dims);
    ASSERT_TRUE(info->readTargetPos3D(points));
    for (std::size_t i = 0; i < points.size(); ++i)
        EXPECT_EQ(points[i], 0.5f * static_cast<float>(i));
}

// Every writing or creating call must report failure, and the record must look the same
// afterwards.
TEST(YmfProcessingInfoNode, ReadOnlyFileRefusesWritesAndCreation)
{
    TemporaryYmfFile file;
    auto* info = file.root().createChild<YmfProcessingInfoNode>("info", false);
    // Stores false while the file is still writable. The later attempt writes the same value, so
    // reading back alone would find a match and only the writable flag can make it fail.
    ASSERT_TRUE(info->setTargetPos3DRightHanded(false));
    file.reopen(true, false);
    info = dynamic_cast<YmfProcessingInfoNode*>(file.root().getChild("info"));
    ASSERT_NE(info, nullptr);

    // Set up before the refused calls so that their warning is captured.
    ymf::testing::CapturedLog log;
    EXPECT_FALSE(info->writeTargetPos3D({}));
    EXPECT_FALSE(info->setTargetPos3DRightHanded(false)) << "even when the stored value is the same";
    EXPECT_EQ(info->getRoi(true), nullptr);
    EXPECT_EQ(info->getTurnTable(true), nullptr);
    EXPECT_EQ(info->getTargetPos2D(true), nullptr);
    EXPECT_TRUE(log.contains(ymf::testing::readOnlyWarning));
    EXPECT_FALSE(info->hasTargetPos3D());
    // The handedness dataset is present, yet the count is zero: datasets are not counted as
    // children.
    EXPECT_EQ(info->numChildren(), 0u);
}

} // namespace
