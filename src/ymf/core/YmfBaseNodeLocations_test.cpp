/*
 * Checks how nodes are turned into location texts and back, on one small tree that the fixture
 * builds anew for each test in a temporary file. The first tests compare locations and placeholder
 * expansion with tables of expected texts, and resolve each location again to the node it came
 * from. The others cover the lookup of the groups around a node, links stored as tagged datasets,
 * and chains of nodes that replace one another. Several tests depend on the order of their
 * statements, because a group must be seen missing before a later call creates it.
 */
#include "ymf/core/YmfBaseNode.h"

#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfLayeredNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"

#include <gtest/gtest.h>

namespace ymf {
namespace {

using vk::testing::TemporaryFolder;

// A material M with a resource r, a representation 0 that holds a nested
// representation "inner" with a plain node "leaf", and a plain node
// "outside" below the root.
class YmfBaseNodeLocationsTest : public ::testing::Test
{
protected:
    // The nodes are created from the top down, since each call needs the node of an earlier one.
    // The material is "M", so the paths expected in the tests begin with "/com.vemko.Materials/M".
    YmfBaseNodeLocationsTest() : file(vk::widePath(folder.path() / "locations.ymf"), false, false, false)
    {
        root = file.getRoot();
        material = file.getMaterials(true)->create("M", false);
        resource = getMaterialResources(material, true)->createChild("r", YmfRegularNode::typeName(), false);
        representations = material->createChild("com.vemko.Representations",
                                                YmfEnumerationNode<YmfRepresentationNode>::typeName(), false);
        top = representations->createChild("0", YmfSummationOperatorNode::typeName(), false);
        inner = top->createChild("inner", YmfLayeredNode::typeName(), false);
        leaf = inner->createChild("leaf", YmfRegularNode::typeName(), false);
        outside = root->createChild("outside", YmfRegularNode::typeName(), false);
    }

    // Declared before the file on purpose: members are built in this order and destroyed in
    // reverse, so the folder exists when the file is opened and outlives it.
    TemporaryFolder folder;
    YmfFile file;
    YmfRegularNode* root = nullptr;
    YmfMaterialNode* material = nullptr;
    YmfBaseNode* resource = nullptr;
    YmfBaseNode* representations = nullptr;
    YmfBaseNode* top = nullptr;
    YmfBaseNode* inner = nullptr;
    YmfBaseNode* leaf = nullptr;
    YmfBaseNode* outside = nullptr;
};

TEST_F(YmfBaseNodeLocationsTest, LocatesNodesRelativelyWithPlaceholdersOrAbsolutely)
{
    // Checked here because the fatal assertions of GoogleTest return from the function and cannot
    // be used in a constructor.
    ASSERT_NE(leaf, nullptr);
    const struct
    {
        // The viewer matters as much as the target. The same resource "r" is
        // "$(MATERIAL_RESOURCES)/r" for its material, but "$(MATERIALS)/M/com.vemko.Resources/r"
        // for a node outside of it, which can only use the file-wide group.
        const YmfBaseNode* viewer;
        const YmfBaseNode* target;
        bool relative;
        bool placeholders;
        std::string location;
    } cases[] = {
        {outside, outside, true, false, "."},
        {top, leaf, true, false, "./inner/leaf"},
        {material, resource, false, true, "$(MATERIAL_RESOURCES)/r"},
        {material, resource, false, false, "/com.vemko.Materials/M/com.vemko.Resources/r"},
        {outside, resource, false, true, "$(MATERIALS)/M/com.vemko.Resources/r"},
        {material, top, false, true, "$(MATERIAL_REPRESENTATIONS)/0"},
        {leaf, leaf, false, true, "$(REPRESENTATION)/leaf"},
        {leaf, top, false, true, "$(TOP_REPRESENTATION)"},
        {leaf, material, false, true, "$(MATERIAL)"},
        {outside, file.getColorSpecs(true), false, true, "$(COLORSPECS)"},
        {outside, file.getDeviceSpecs(true), false, true, "$(DEVICESPECS)"},
        {outside, root, true, true, ""},
        {outside, nullptr, true, true, ""},
    };
    for (const auto& c : cases) {
        const std::string location = c.viewer->locationOf(c.target, c.relative, c.placeholders);
        EXPECT_EQ(location, c.location);
        // The root and a null target both give an empty location, so there is nothing to resolve
        // back to a node.
        if (c.target && c.target != root) {
            // The table holds const base pointers, while resolveLocation is called here on a
            // mutable YmfRegularNode.
            auto* viewer = dynamic_cast<YmfRegularNode*>(const_cast<YmfBaseNode*>(c.viewer));
            ASSERT_NE(viewer, nullptr);
            EXPECT_EQ(viewer->resolveLocation(location), c.target) << location;
        }
    }
}

TEST_F(YmfBaseNodeLocationsTest, ExpandsPlaceholders)
{
    // The failing cases also fix the text that is left: from "outside", which has no material,
    // "$(MATERIAL)/x" comes back unchanged. The case with two "$(COLORSPECS)" in one string shows
    // that each occurrence is replaced, not just the first.
    const struct
    {
        const YmfBaseNode* from;
        std::string location;
        bool expanded;
        std::string result;
    } cases[] = {
        {outside, "$(MATERIAL)/x", false, "$(MATERIAL)/x"},
        {outside, "$(MATERIALS)/M", true, "/com.vemko.Materials/M"},
        {outside, "$(REPRESENTATION)", false, "$(REPRESENTATION)"},
        {leaf, "$(COLORSPECS)/a|$(COLORSPECS)/b", true, "/com.vemko.ColorSpecs/a|/com.vemko.ColorSpecs/b"},
        {leaf, "$(TOP_REPRESENTATION)", true, "/com.vemko.Materials/M/com.vemko.Representations/0"},
        {leaf, "$(REPRESENTATION)/leaf", true, "/com.vemko.Materials/M/com.vemko.Representations/0/inner/leaf"},
        {top, "$(MATERIAL_REPRESENTATIONS)/0", true, "/com.vemko.Materials/M/com.vemko.Representations/0"},
        {leaf, "$(MATERIAL_RESOURCES)/r", true, "/com.vemko.Materials/M/com.vemko.Resources/r"},
    };
    for (const auto& c : cases) {
        std::string location = c.location;
        EXPECT_EQ(expandPlaceholders(c.from, location), c.expanded) << c.location;
        EXPECT_EQ(location, c.result) << c.location;
    }
    EXPECT_TRUE(isAbsoluteLocation("\\com.vemko.Materials"));
    EXPECT_FALSE(isAbsoluteLocation("./x"));
    // Backslashes work as separators inside the path too, not only as the leading sign of an
    // absolute location.
    EXPECT_EQ(dynamic_cast<YmfRegularNode*>(leaf)->resolveLocation("\\com.vemko.Materials\\M"), material);
}

TEST_F(YmfBaseNodeLocationsTest, FindsTheStandardGroupsOfANode)
{
    EXPECT_EQ(leaf->getMaterial(), material);
    EXPECT_EQ(material->getMaterial(), material);
    EXPECT_EQ(outside->getMaterial(), nullptr);
    EXPECT_EQ(leaf->materialAncestor(), material);
    EXPECT_EQ(material->materialAncestor(), nullptr) << "the search starts at the parent";
    // The leaf sits in a representation within a representation: the nearest one is "inner", the
    // topmost one is "0".
    EXPECT_EQ(leaf->getRepresentation(), inner);
    EXPECT_EQ(inner->getRepresentation(), inner);
    EXPECT_EQ(leaf->getTopRepresentation(), top);
    EXPECT_EQ(leaf->topRepresentationPath(), "/com.vemko.Materials/M/com.vemko.Representations/0");
    EXPECT_EQ(outside->topRepresentationPath(), "");
    EXPECT_EQ(outside->getTopRepresentation(), nullptr);
    EXPECT_EQ(leaf->findMaterialResources(), getMaterialResources(leaf, false));
    EXPECT_EQ(outside->findMaterialResources(), nullptr);
    // Must come before the creating call below, after which every node of the file finds the same
    // group.
    EXPECT_EQ(outside->findFileResources(), nullptr);
    YmfResourceCollectionNode* resources = outside->getFileResources(true);
    ASSERT_NE(resources, nullptr);
    EXPECT_EQ(resources, leaf->findFileResources());
    EXPECT_EQ(leaf->getPath(), "/com.vemko.Materials/M/com.vemko.Representations/0/inner/leaf");

    // Neither the lookup nor the call without creation may find or leave anything behind; only the
    // call with true makes the group. Its path then shows the levels that were created on the way.
    EXPECT_EQ(findEditInputResources(leaf), nullptr);
    EXPECT_EQ(leaf->getEditInputResources(false), nullptr);
    YmfResourceCollectionNode* input = leaf->getEditInputResources(true);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->getPath(), "/com.vemko.Materials/M/com.vemko.Kelmiro/kelmiro.edit/EditInProgress/InputResources");
    EXPECT_EQ(findEditInputResources(material), input);
    // Even with creation on, a node outside a material gets nothing, since there is no material to
    // hold the group.
    EXPECT_EQ(outside->getEditInputResources(true), nullptr);
    EXPECT_EQ(leaf->getFilePath(), file.getPath());
}

TEST_F(YmfBaseNodeLocationsTest, StoresLinksAsTaggedTexts)
{
    auto* viewer = dynamic_cast<YmfRegularNode*>(leaf);
    // The link is stored with its placeholder. The two reads that follow get the same dataset once
    // as written and once expanded for the leaf.
    viewer->writeLink("Target", leaf->locationOf(resource, false, true));
    std::string location;
    ASSERT_TRUE(viewer->readLink("Target", location, false));
    EXPECT_EQ(location, "$(MATERIAL_RESOURCES)/r");
    ASSERT_TRUE(viewer->readLink("Target", location, true));
    EXPECT_EQ(location, "/com.vemko.Materials/M/com.vemko.Resources/r");
    EXPECT_EQ(viewer->getLinkedNode("Target"), resource);

    // The text is a valid path, but it is written without the link tag, so it must not be read as
    // a link. The location still holds the path of the previous read and has to be emptied.
    viewer->writeNarrowString("Plain", "/outside");
    EXPECT_FALSE(viewer->readLink("Plain", location, false));
    EXPECT_TRUE(location.empty());
    // The default is expanded only on request, and an empty default stays empty.
    EXPECT_EQ(viewer->readLinkOr("Missing", true, "$(MATERIAL)"), "/com.vemko.Materials/M");
    EXPECT_EQ(viewer->readLinkOr("Missing", false, ""), "");
    EXPECT_EQ(viewer->getLinkedNode("Missing"), nullptr);
    EXPECT_EQ(viewer->getLinkedNode("Missing", "/outside"), outside);

    // Writing an empty location deletes the dataset instead of storing an empty text.
    viewer->writeLink("Target", "");
    EXPECT_FALSE(viewer->hasDataset("Target"));
}

TEST_F(YmfBaseNodeLocationsTest, FollowsReplacementChainsUpToTheReadersVersion)
{
    auto* a = dynamic_cast<YmfRegularNode*>(root->createChild("a", YmfRegularNode::typeName(), false));
    YmfBaseNode* b = root->createChild("b", YmfRegularNode::typeName(), false);
    YmfBaseNode* c = root->createChild("c", YmfRegularNode::typeName(), false);
    // The replacement is recorded as a link on the old node; the version given here is 1.8.0. The
    // next call brings in a replacement for an earlier version, which has to be placed in front of
    // "c".
    a->setSupersededBy(YmfVersion{1, 8, 0}, c);
    EXPECT_EQ(a->readLinkOr("NodeSupersededBy", false, ""), "/c");
    // A reader of 1.6.0 may not use c, so b goes between a and c.
    a->setSupersededBy(YmfVersion{1, 6, 0}, b);
    EXPECT_EQ(a->readLinkOr("NodeSupersededBy", false, ""), "/b");
    EXPECT_EQ(b->readLinkOr("NodeSupersededBy", false, ""), "/c");
    EXPECT_EQ(b->readOptionalVersion("MinSDKVersion"), (YmfVersion{1, 6, 0}));

    // With "c" raised to 1.10.0 the chain is a, b from 1.6.0, c from 1.10.0. A reader of 1.9.0
    // stops at b, one of 1.10.0 reaches c, and one of 1.0.0 stays at a.
    c->writeInt3("MinSDKVersion", 1, 10, 0);
    EXPECT_EQ(YmfRegularNode::resolveSuperseded(a, YmfVersion{1, 9, 0}), b);
    EXPECT_EQ(YmfRegularNode::resolveSuperseded(a, YmfVersion{1, 10, 0}), c);
    EXPECT_EQ(YmfRegularNode::resolveSuperseded(a, YmfVersion{1, 0, 0}), a);
    // A replacement without a minimum version is not followed, so the same reader now stays at a.
    b->removeDataset("MinSDKVersion");
    EXPECT_EQ(YmfRegularNode::resolveSuperseded(a, YmfVersion{1, 9, 0}), a);
    EXPECT_EQ(YmfRegularNode::resolveSuperseded(nullptr, YmfVersion{1, 9, 0}), nullptr);
}

TEST_F(YmfBaseNodeLocationsTest, StopsAtACycleInAReplacementChain)
{
    YmfBaseNode* a = root->createChild("a", YmfRegularNode::typeName(), false);
    YmfBaseNode* b = root->createChild("b", YmfRegularNode::typeName(), false);
    // The links are written by hand to form a ring. Starting at a, the search goes to b and must
    // not return to a, so b is the result; a node that names itself as replacement gives itself.
    a->writeLink("NodeSupersededBy", "/b");
    b->writeLink("NodeSupersededBy", "/a");
    a->writeInt3("MinSDKVersion", 1, 0, 0);
    b->writeInt3("MinSDKVersion", 1, 0, 0);
    EXPECT_EQ(YmfRegularNode::resolveSuperseded(a, YmfVersion{1, 9, 0}), b);
    b->writeLink("NodeSupersededBy", "/b");
    EXPECT_EQ(YmfRegularNode::resolveSuperseded(b, YmfVersion{1, 9, 0}), b);
}

} // namespace
} // namespace ymf
