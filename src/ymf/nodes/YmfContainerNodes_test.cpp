/*
 * Tests the two typed containers against real nodes in a temporary file: collections, whose
 * children are found by name, and enumerations, whose children are named by consecutive indices.
 * Each test builds its own file, creates a container below the root and works through the
 * container's typed calls. Untyped createChild calls plant children of a foreign class, to show
 * that typed lookup hides them while the count still includes them. The last test also reopens the
 * file, so that renumbering is checked on nodes loaded from storage.
 */
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"

#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace ymf;

using Materials = YmfCollectionNode<YmfMaterialNode>;
using Representations = YmfEnumerationNode<YmfRepresentationNode>;

TEST(YmfCollectionNode, AddressesChildrenOfItsElementClassByName)
{
    ymf::node_testing::TemporaryYmfFile file;
    auto* materials = file.root().createChild<Materials>("com.vemko.Materials", false);
    ASSERT_NE(materials, nullptr);
    EXPECT_TRUE(materials->isCollection());

    // "b" is created before "a" on purpose: at(0) must then give "a", which shows that positions
    // follow the names and not the order of creation.
    YmfMaterialNode* b = materials->create("b", false);
    YmfMaterialNode* a = materials->create("a", false);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->getTypeName(), "com.vemko.Material");
    EXPECT_EQ(materials->get("a"), a);
    EXPECT_EQ(materials->get("missing"), nullptr);
    EXPECT_EQ(materials->at(0, false), a);
    EXPECT_EQ(materials->at(1, false), b);
    EXPECT_EQ(materials->at(2, false), nullptr);

    // A taken name is replaced only with overwrite.
    EXPECT_EQ(materials->create("a", false), nullptr);
    // The refused create must leave the existing child in place, as the same object.
    EXPECT_EQ(materials->get("a"), a);
    YmfMaterialNode* replaced = materials->create("a", true);
    // After the overwrite only the new pointer is compared; the old one in a is not used again.
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(materials->get("a"), replaced);

    // A child of another class counts as absent.
    materials->createChild("spec", YmfColorSpecNode::typeName(), false);
    EXPECT_EQ(materials->get("spec"), nullptr);
}

TEST(YmfEnumerationNode, AppendsUnderTheNextIndex)
{
    ymf::node_testing::TemporaryYmfFile file;
    auto* operands = file.root().createChild<Representations>("com.vemko.Operands", false);
    ASSERT_NE(operands, nullptr);
    EXPECT_TRUE(operands->isEnumeration());
    // Five elements take the names "0" to "4", so the next append has to pick "5".
    for (int i = 0; i < 5; ++i)
        ASSERT_NE(operands->appendOfType(YmfSvbrdfNode::typeName()), nullptr);
    EXPECT_EQ(operands->count(), 5u);

    // The container's element class is a base class, so elements of different derived classes may
    // stand side by side.
    YmfRepresentationNode* sixth = operands->appendOfType(YmfLambertDiffuseModelNode::typeName());
    ASSERT_NE(sixth, nullptr);
    EXPECT_EQ(sixth->getName(), "5");
    EXPECT_EQ(operands->at(5), sixth);
}

TEST(YmfEnumerationNode, RefusesElementsOfAnotherClass)
{
    ymf::node_testing::TemporaryYmfFile file;
    auto* operands = file.root().createChild<Representations>("com.vemko.Operands", false);
    ASSERT_NE(operands->appendOfType(YmfSvbrdfNode::typeName()), nullptr);

    // Two kinds of refusal: a known type that is not a representation, and a type name that is not
    // registered. Neither may leave a half-made child "1" behind, which the count and hasChild
    // checks confirm.
    EXPECT_EQ(operands->appendOfType(YmfMaterialNode::typeName()), nullptr);
    EXPECT_EQ(operands->appendOfType("com.vemko.NoSuchType"), nullptr);
    EXPECT_EQ(operands->count(), 1u);
    EXPECT_FALSE(operands->hasChild("1"));
    // The abstract element has no creator.
    EXPECT_EQ(operands->append(), nullptr);

    // A child of another class is counted but not handed out.
    operands->createChild("1", YmfMaterialNode::typeName(), false);
    EXPECT_EQ(operands->count(), 2u);
    EXPECT_EQ(operands->at(1), nullptr);
}

TEST(YmfEnumerationNode, TypedAppendMakesTheElementClass)
{
    ymf::node_testing::TemporaryYmfFile file;
    auto* lobes = file.root().createChild<YmfEnumerationNode<YmfWardSpecularModelNode>>("lobes", false);
    ASSERT_NE(lobes, nullptr);
    YmfWardSpecularModelNode* first = lobes->append();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getName(), "0");
    EXPECT_EQ(lobes->append()->getName(), "1");
}

TEST(YmfEnumerationNode, RemovingAnElementRenumbersTheRest)
{
    // Elements created in this session and elements read back from the file
    // (their groups are opened by path) are renumbered alike.
    for (const bool reopen : {false, true}) {
        // Names the pass in a failure message, since both passes run the same assertions.
        SCOPED_TRACE(reopen ? "read back" : "created in this session");
        ymf::node_testing::TemporaryYmfFile file;
        auto* operands = file.root().createChild<Representations>("com.vemko.Operands", false);
        for (int i = 0; i < 4; ++i)
            operands->appendOfType(YmfSvbrdfNode::typeName());
        if (reopen) {
            file.reopen(false, false);
            // Nodes are fetched again after reopening. The cast gives null if the container does
            // not come back as its own class, and the assertion below catches that.
            operands = dynamic_cast<Representations*>(file.root().getChild("com.vemko.Operands"));
        }
        ASSERT_NE(operands, nullptr);
        // Pointers are kept from before the removal, so the checks prove that the same objects
        // moved to new indices: old 2 becomes 1 and old 3 becomes 2.
        std::vector<YmfRepresentationNode*> elements;
        for (std::uint64_t i = 0; i < 4; ++i)
            elements.push_back(operands->at(i));

        ASSERT_TRUE(YmfBaseNode::removeFromParent(operands->at(1)));
        EXPECT_EQ(operands->count(), 3u);
        EXPECT_EQ(operands->at(0), elements[0]);
        EXPECT_EQ(operands->at(1), elements[2]);
        EXPECT_EQ(operands->at(2), elements[3]);
        EXPECT_EQ(operands->at(3), nullptr);
    }
}

} // namespace
