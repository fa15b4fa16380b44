/*
 * Tests the node queries on a small material that is built in place and then reopened. The first
 * test adds hard links that turn the tree into a graph with cycles and expects walks and hashes to
 * end with exact counts, both for a tree read whole and for one read lazily. The second test
 * follows the energy compensation variant through its cases: absent, stored empty and stored with
 * a name.
 */
#include "ymf/resource/RepresentationNodeQueries.h"

#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"

#include <H5Lpublic.h>
#include <H5Ppublic.h>
#include <gtest/gtest.h>

namespace ymf {
namespace {

using node_testing::SmallMaterial;
using OperatorOperands = YmfEnumerationNode<YmfResourceOperatorNode, YmfBaseNode>;

// The tree is a summation holding a layering operator, which holds a diffuse model; beside it the
// "Color" slot holds a multiplication of the two lookups A and B.
TEST(RepresentationNodeQueries, WalksAndHashesEndAtLinkCycles)
{
    SmallMaterial material;
    auto* layered = material.addRepresentation<YmfSummationOperatorNode>();
    auto* operands = getOrCreateOperandsNode(layered, true);
    auto* layering = dynamic_cast<YmfLayeringOperatorNode*>(operands->appendOfType(YmfLayeringOperatorNode::typeName()));
    ASSERT_NE(layering, nullptr);
    getOrCreateOperandsNode(layering, true)->appendOfType(YmfLambertDiffuseModelNode::typeName());
    auto* op = SmallMaterial::addOperator<YmfArithmeticResourceOperatorNode>(*layered, "Color");
    op->writeNarrowString("Operation", "mul");
    auto* opOperands = op->createChild<OperatorOperands>("Operands", false);
    for (const char* location : {"A", "B"})
        dynamic_cast<YmfResourceLookupOperatorNode*>(opOperands->appendOfType(YmfResourceLookupOperatorNode::typeName()))
            ->writeStringList("ResourceLocations", {location});
    // Taken before the links are added, so it stands for "(A mul B)" without a cycle.
    const std::size_t acyclicHash = resourceOperatorHash(op);
    EXPECT_NE(acyclicHash, 0u);

    // The layering operator's operands and the resource operator's operands
    // each get a link back to an ancestor.
    ASSERT_GE(H5Lcreate_hard(layered->getGroupId(), ".", getOperandsNode(layering)->getGroupId(), "1", H5P_DEFAULT,
                             H5P_DEFAULT),
              0);
    // The name "2" follows the two lookups already appended, which makes the multiplication its
    // own third operand.
    ASSERT_GE(H5Lcreate_hard(op->getGroupId(), ".", opOperands->getGroupId(), "2", H5P_DEFAULT, H5P_DEFAULT), 0);
    for (const bool lazy : {false, true}) {
        SCOPED_TRACE(lazy ? "lazy" : "whole tree");
        // Both modes are needed: in a lazily read tree an ancestor may come back as a new object,
        // which a comparison of pointers alone would not recognise.
        material.reopen(false, lazy);
        YmfRepresentationNode* top = material.materialNode().getRepresentation(0);
        std::vector<YmfLayeringOperatorNode*> layerings;
        collectLayeringOperators(top, layerings, false);
        EXPECT_EQ(layerings.size(), 1u);
        std::vector<YmfRepresentationNode*> representations;
        // The start node is left out of its own result although the link leads back to it;
        // otherwise the count would be three.
        collectRepresentationNodes(top, representations, false);
        EXPECT_EQ(representations.size(), 2u) << "the layering operator and the diffuse model";
        EXPECT_NE(findFirstRepresentationNode(top), nullptr);
        const auto* color = dynamic_cast<YmfResourceOperatorNode*>(top->findResources()->getChild("Color"));
        // The hash now covers A mul B mul 0, where the 0 comes from the operator met inside
        // itself.
        EXPECT_NE(resourceOperatorHash(color), acyclicHash) << "a third operand, hashed as 0";
        EXPECT_EQ(findDiffuseColorOperator(top), color) << "found by slot name alone";
        EXPECT_EQ(findNormalOperator(top), nullptr);
        std::vector<YmfResourceLookupOperatorNode*> lookups;
        collectResourceLookupOperators(top, lookups, false);
        EXPECT_EQ(lookups.size(), 2u) << "each stored lookup once, however many paths lead to it";
        EXPECT_FALSE(top->hasSpatialResources());
    }
}

TEST(RepresentationNodeQueries, EnergyCompensationVariantDefaultsToDassault)
{
    SmallMaterial material;
    auto* model = material.addRepresentation<YmfSpecularCompensationModelNode>();
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(readEnergyCompensationVariant(model, {}) == EnergyCompensationVariant::Dassault2019);
    EXPECT_TRUE(readEnergyCompensationVariant(model, EnergyCompensationVariant::KullaConty2017) ==
                EnergyCompensationVariant::KullaConty2017);
    // A stored empty text is a value of its own and wins over a default that is not empty.
    model->writeString("Variant", L"");
    EXPECT_TRUE(readEnergyCompensationVariant(model, EnergyCompensationVariant::KullaConty2017).empty());
    model->writeString("Variant", L"TabulatedAlbedos");
    EXPECT_TRUE(readEnergyCompensationVariant(model, {}) == EnergyCompensationVariant::TabulatedAlbedos);
}

} // namespace
} // namespace ymf
