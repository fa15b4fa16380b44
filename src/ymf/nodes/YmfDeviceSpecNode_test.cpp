/*
 * Tests how device-spec nodes find, create and replace their typed children, and which file
 * version they ask for. Each test builds its nodes in a temporary file; those about stored state
 * reopen it and fetch the nodes again by path or name. Lookups without creation run before the
 * creating calls, because a creating call changes what a later lookup finds.
 */
#include "ymf/nodes/YmfDeviceSpecNode.h"

#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/YmfMeasurementNodes.h"
#include "ymf/nodes/YmfScannerNodes.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace ymf;
using ymf::node_testing::TemporaryYmfFile;

TEST(YmfZypDeviceSpecNode, LampEnumerationsShareOneLampsNodeCreatedOnRequest)
{
    TemporaryYmfFile file;
    auto* scanner = file.file().getDeviceSpecs(true)->createChild<YmfZypDeviceSpecNode>("scanner", false);
    ASSERT_NE(scanner, nullptr);
    // Asking without create must leave no trace: the lamps node is an intermediate step and could
    // be made as a side effect even though the result is null.
    EXPECT_EQ(scanner->getLEDs(false), nullptr);
    EXPECT_EQ(scanner->getLinearLights(false), nullptr);
    EXPECT_FALSE(scanner->hasChild("com.vemko.Lamps"));
    EXPECT_EQ(findLEDs(scanner), nullptr);

    YmfLEDEnumerationNode* leds = scanner->getLEDs(true);
    ASSERT_NE(leds, nullptr);
    YmfBaseNode* lamps = scanner->getChild("com.vemko.Lamps");
    ASSERT_NE(lamps, nullptr);
    EXPECT_EQ(lamps->getTypeName(), "com.vemko.Regular");
    EXPECT_EQ(leds->getParent(), lamps);
    EXPECT_EQ(leds->getTypeName(), "com.vemko.Enumeration<com.vemko.LED>");

    YmfLinearLightEnumerationNode* lights = scanner->getLinearLights(true);
    ASSERT_NE(lights, nullptr);
    EXPECT_EQ(lights->getParent(), lamps) << "the same lamps node";
    // The two children are the LED and the linear light enumeration; a second lamps node would
    // leave only one here.
    EXPECT_EQ(lamps->numChildren(), 2u);
    EXPECT_EQ(findLEDs(scanner), leds);
    // One element goes into each enumeration so that the reopened file can be checked for content,
    // not just for the containers.
    ASSERT_NE(leds->append(), nullptr);
    ASSERT_NE(lights->append(), nullptr);
    ASSERT_NE(scanner->getProjectors(true)->append(), nullptr);

    file.reopen(true, true);
    auto* stored = dynamic_cast<YmfZypDeviceSpecNode*>(file.file().getNodeAtPath("com.vemko.DeviceSpecs/scanner"));
    ASSERT_NE(stored, nullptr);
    ASSERT_NE(findLEDs(stored), nullptr);
    EXPECT_NE(findLEDs(stored)->at(0), nullptr);
    ASSERT_NE(stored->getLinearLights(false), nullptr);
    EXPECT_NE(stored->getLinearLights(false)->at(0), nullptr);
    ASSERT_NE(stored->getProjectors(false), nullptr);
    EXPECT_NE(stored->getProjectors(false)->at(0), nullptr);
}

TEST(YmfZypDeviceSpecNode, CamerasOfAnotherClassAreAbsentAndReplacedWhenCreating)
{
    TemporaryYmfFile file;
    auto* scanner = file.root().createChild<YmfZypDeviceSpecNode>("scanner", false);
    ASSERT_NE(scanner, nullptr);
    // Occupies the cameras name with a plain node. Its child "0" makes the later replacement
    // visible, since a mere change of type could keep it.
    YmfBaseNode* plain = scanner->createChild("com.vemko.Cameras", YmfRegularNode::typeName(), false);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(plain->createChild("0", YmfCameraNode::typeName(), false), nullptr);

    // Both lookups have to treat a node of the wrong class as absent, although a child of that
    // name exists.
    EXPECT_EQ(findCameras(scanner), nullptr);
    EXPECT_EQ(scanner->getCameras(false), nullptr);
    YmfCameraEnumerationNode* cameras = scanner->getCameras(true);
    ASSERT_NE(cameras, nullptr);
    EXPECT_EQ(cameras->getTypeName(), "com.vemko.Enumeration<com.vemko.Camera>");
    EXPECT_EQ(cameras->numChildren(), 0u) << "the former children are gone";
    EXPECT_EQ(findCameras(scanner), cameras);
}

TEST(YmfDeviceSpecNode, RequiredFileVersionFollowsTheKindAndTheGeometries)
{
    using Fill = std::function<void(YmfFixedGeometryDeviceSpecNode&)>;
    // getGeometries(true) returns the existing collection on later calls, so several geometries in
    // one case end up side by side.
    const auto geometry = [](YmfFixedGeometryDeviceSpecNode& spec, const std::string& name) {
        return spec.getGeometries(true)->create(name, false);
    };
    const struct
    {
        std::string typeName;
        Fill fill;
        YmfVersion expected;
        const char* why;
    } cases[] = {
        {YmfMultiAngleDeviceSpecNode::typeName(), {}, {1, 8, 0}, "no geometries"},
        {YmfMultiAngleDeviceSpecNode::typeName(),
         [&](YmfFixedGeometryDeviceSpecNode& s) { geometry(s, "a")->setVersion({1, 9, 0}, false, false); },
         {1, 9, 0}, "a geometry that stores 1.9.0"},
        {YmfSingleAngleDeviceSpecNode::typeName(),
         [&](YmfFixedGeometryDeviceSpecNode& s) {
             // Neither geometry stores a version itself. "a" adds nothing above the 1.8.0 minimum,
             // and "b" counts through its aperture, which gives 1.9.1.
             geometry(s, "a");
             geometry(s, "b")->createChild<YmfDiscApertureNode>("Aperture", false)->setVersion({1, 9, 1}, false,
                                                                                                false);
         },
         {1, 9, 1}, "a geometry without version counts with what its parts require"},
        {YmfSphereGeometryDeviceSpecNode::typeName(),
         [&](YmfFixedGeometryDeviceSpecNode& s) {
             geometry(s, "a")->setVersion({1, 8, 5}, false, false);
             // The plain child stores 2.0.0, higher than everything else in the collection, so
             // counting it by mistake would change the expected 1.8.5.
             s.getGeometries(true)->createChild("b", YmfRegularNode::typeName(), false)->writeInt3("Version", 2, 0, 0);
         },
         {1, 8, 5}, "a child that is no geometry is skipped"},
        {YmfZypDeviceSpecNode::typeName(), {}, {1, 100, 0}, "the scanner, always"},
    };
    TemporaryYmfFile file;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // All cases share one file and the child name "spec", so each round has to start from a
        // new node; geometries left from an earlier round could raise the result.
        auto* spec = dynamic_cast<YmfDeviceSpecNode*>(file.root().createChild("spec", c.typeName, true));
        ASSERT_NE(spec, nullptr);
        // An empty function tests false. The scanner case relies on this, because it is no
        // fixed-geometry node and the reference cast would throw std::bad_cast.
        if (c.fill)
            c.fill(dynamic_cast<YmfFixedGeometryDeviceSpecNode&>(*spec));
        EXPECT_EQ(spec->requiredFileVersion(), c.expected);
    }
}

TEST(YmfZypDeviceSpecNode, StoredScannerVersionLeavesTheFileOpenable)
{
    TemporaryYmfFile file;
    auto* scanner = file.file().getDeviceSpecs(true)->createChild<YmfZypDeviceSpecNode>("scanner", false);
    ASSERT_NE(scanner, nullptr);
    // The scanner's 1.100.0 is stored on the node before the file version is updated, so the check
    // below would catch it being carried over into the file's own version.
    scanner->setVersion(scanner->requiredFileVersion(), true, true);
    file.file().updateFileVersion();
    EXPECT_FALSE(file.file().readVersion() > YmfVersion::current());

    file.reopen(true, false);
    ASSERT_TRUE(file.file().isOpen());
    auto* stored = dynamic_cast<YmfZypDeviceSpecNode*>(file.file().getNodeAtPath("com.vemko.DeviceSpecs/scanner"));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getVersion(), (YmfVersion{1, 100, 0}));
}

TEST(YmfDeviceSpecNode, ReadOnlyFileCreatesNothing)
{
    TemporaryYmfFile file;
    // The parents are created while the file is still writable, so the calls under test fail at
    // creating children and not for want of a node.
    file.root().createChild<YmfZypDeviceSpecNode>("scanner", false);
    file.root().createChild<YmfMultiAngleDeviceSpecNode>("multi", false);
    file.reopen(true, false);
    auto* scanner = dynamic_cast<YmfZypDeviceSpecNode*>(file.root().getChild("scanner"));
    auto* multi = dynamic_cast<YmfMultiAngleDeviceSpecNode*>(file.root().getChild("multi"));
    ASSERT_TRUE(scanner && multi);

    ymf::testing::CapturedLog log;
    EXPECT_EQ(scanner->getCameras(true), nullptr);
    // Two levels would have to be created here; the lamps node already fails, and the getter must
    // pass that on as null.
    EXPECT_EQ(scanner->getLEDs(true), nullptr);
    EXPECT_EQ(multi->getGeometries(true), nullptr);
    EXPECT_TRUE(log.contains(ymf::testing::readOnlyWarning));
    // The null results alone would not reveal a child left behind, such as a lamps node without
    // LEDs. Counts are unsigned, so a sum of 0 means that both nodes are empty.
    EXPECT_EQ(scanner->numChildren() + multi->numChildren(), 0u);
}

} // namespace
