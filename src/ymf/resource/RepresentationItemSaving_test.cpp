/*
 * Saves small item trees through saveInto and checks the nodes that result. The fixture starts
 * with two Svbrdf representations at positions 0 and 1, and the expected indices and counts build
 * on that. Items are made by savedItem and then saved either into the material's list or into its
 * edit inputs. Within a test the cases share one material, so later ones see what earlier ones
 * wrote.
 */
#include "ymf/nodes/YmfKelmiroToolNodes.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/RepresentationNodeQueries.h"
#include "ymf/resource/RepresentationVersions.h"
#include "ymf/resource/ResourceItemWriting.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ymf::resource {
namespace {

using node_testing::SmallMaterial;
using Kind = RepresentationKind;

// The default version is high enough to be kept as it is by save, so the minimum version plays no
// part unless a test asks for it. An empty model leaves the parameter unset.
std::unique_ptr<YmfRepresentationItem> savedItem(Kind kind, const std::wstring& model = {},
                                                YmfVersion version = {1, 8, 0})
{
    auto item = std::make_unique<YmfRepresentationItem>(static_cast<std::int32_t>(kind), version);
    // Transmission items are looked up under a parameter name of their own; under "Model" their
    // type name would come out empty.
    if (!model.empty())
        item->setStringParameter(kind == Kind::TransmissionModel ? "TransmissionModel" : "Model", model);
    return item;
}

std::unique_ptr<YmfResourceItem> amountItem(float value)
{
    return std::make_unique<YmfResourceItem>(std::vector<float>{value}, ResourceType::SpecularAmount);
}

class RepresentationSaving : public ::testing::Test
{
protected:
    RepresentationSaving()
    {
        material().getOrCreateRepresentations(true)->appendOfType(YmfSvbrdfNode::typeName());
        material().getOrCreateRepresentations(true)->appendOfType(YmfSvbrdfNode::typeName());
    }

    YmfMaterialNode& material() { return file.materialNode(); }
    std::string typeAt(std::uint64_t i) { return material().getRepresentation(i)->getTypeName(); }

    // GoogleTest builds a new fixture for each test, so nodes saved by one test do not reach the
    // next.
    SmallMaterial file;
};

TEST_F(RepresentationSaving, IndexChoosesTheNode)
{
    const struct
    {
        std::int32_t index;
        std::int32_t expected;
        // The order matters, as the list grows: -1 appends at 2 and gives three nodes, 5 is then
        // past the end and appends at 3, and 0 retypes the first node without changing the count
        // of four.
        std::uint64_t count;
    } cases[] = {{-1, 2, 3}, {5, 3, 4}, {0, 0, 4}};
    for (const auto& c : cases) {
        auto item = savedItem(Kind::DiffuseModel, L"Lambert");
        std::int32_t index = c.index;
        EXPECT_TRUE(item->saveInto(&material(), index, 1, false, nullptr)) << c.index;
        EXPECT_EQ(index, c.expected) << c.index;
        EXPECT_EQ(item->getIndex(), c.expected) << c.index;
        EXPECT_EQ(material().numRepresentations(), c.count) << c.index;
        EXPECT_EQ(typeAt(c.expected), YmfLambertDiffuseModelNode::typeName()) << c.index;
    }
    // The node that no case addressed must keep its type.
    EXPECT_EQ(typeAt(1), YmfSvbrdfNode::typeName());
}

TEST_F(RepresentationSaving, EditInputsTakeTheNextFreeName)
{
    InputSemanticsCollection* inputs = material().getKelmiroEdit(true)->getOrCreateInputSemantics(true);
    ASSERT_NE(inputs, nullptr);
    // Two representations make the search start at "2"; that name and "3" are taken here, so 4 is
    // the first free one.
    inputs->createChild("2", YmfSvbrdfNode::typeName(), false);
    inputs->createChild("3", YmfSvbrdfNode::typeName(), false);
    auto item = savedItem(Kind::Svbrdf);
    std::int32_t index = -1;
    EXPECT_TRUE(item->saveInto(&material(), index, 1, true, nullptr));
    EXPECT_EQ(index, 4);
    ASSERT_NE(inputs->get("4"), nullptr);
    EXPECT_EQ(inputs->get("4")->getTypeName(), YmfSvbrdfNode::typeName());
    // Edit inputs lie outside the material's list, so its count stays at two.
    EXPECT_EQ(material().numRepresentations(), 2u);
}

TEST_F(RepresentationSaving, ItemsWithoutStoredFormAreRefused)
{
    const struct
    {
        // Covers models that are unknown, missing or not meant for storage, and kinds that have no
        // node type.
        Kind kind;
        const wchar_t* model;
    } cases[] = {{Kind::SpecularModel, L"Gaussian2"}, {Kind::SpecularModel, L""}, {Kind::DiffuseModel, L"Oren"},
                 {Kind::TransmissionModel, L"Other"}, {Kind::DecorrelatedFullMatrixFactorization, L""},
                 {Kind::Other, L""}};
    for (const auto& c : cases) {
        auto item = savedItem(c.kind, c.model);
        // A starting index other than -1 shows that the failed save resets it.
        item->setIndex(0);
        std::int32_t index = 0;
        EXPECT_EQ(item->targetNodeTypeName(), "") << static_cast<int>(c.kind);
        EXPECT_FALSE(item->saveInto(&material(), index, 1, false, nullptr));
        EXPECT_EQ(item->getIndex(), -1);
        // The refusal comes before the existing node at index 0 is recreated.
        EXPECT_EQ(typeAt(0), YmfSvbrdfNode::typeName());
    }
    // Spelled out as literals, so a change to either stored type name shows up here.
    EXPECT_EQ(savedItem(Kind::SubtractionOperator)->targetNodeTypeName(), "com.vemko.YmfSubtractionOperator");
    EXPECT_EQ(savedItem(Kind::TransmissionModel, L"GGX")->targetNodeTypeName(), "com.vemko.GGXTransmissionModel");
}

TEST_F(RepresentationSaving, FilterWithoutEnabledResourcesGivesWayToItsInput)
{
    // The same tree is stored in two ways: as an edit input the filter stays with its child as
    // input, in the material's list the child takes its place.
    for (const bool toEditInputs : {false, true}) {
        auto filter = savedItem(Kind::TransparencyFilter);
        filter->setDescription(L"outer");
        filter->setRepresentationClass(RepresentationClass::Layered);
        filter->addChild(savedItem(Kind::Svbrdf))->setDescription(L"inner");
        std::int32_t index = 0;
        EXPECT_TRUE(filter->saveInto(&material(), index, 1, toEditInputs, nullptr));
        // Index 0 is used as given in both modes, as the name "0" among the edit inputs and as the
        // first position in the list.
        YmfRepresentationNode* node =
            toEditInputs ? material().getKelmiroEdit(false)->findInputSemantics()->get("0")
                         : material().getRepresentation(0);
        ASSERT_NE(node, nullptr);
        if (toEditInputs) {
            EXPECT_EQ(node->getTypeName(), YmfTransparencyFilterNode::typeName());
            YmfRepresentationNode* input = getOrCreateInputNode(node, false, YmfSvbrdfNode::typeName());
            ASSERT_NE(input, nullptr);
            EXPECT_EQ(input->getTypeName(), YmfSvbrdfNode::typeName());
        } else {
            EXPECT_EQ(node->getTypeName(), YmfSvbrdfNode::typeName());
            // The inner item was saved with "inner"; reading "outer" proves that the skipped
            // filter's information is written afterwards.
            EXPECT_EQ(node->readWideStringOr("RepresentationDescription", L""), L"outer");
            EXPECT_EQ(node->readWideStringOr("RepresentationClass", L""), L"Layered");
        }
    }
    // A filter without input has nothing to stand for it.
    auto lonely = savedItem(Kind::ClearCoatFilter);
    std::int32_t index = 1;
    EXPECT_FALSE(lonely->saveInto(&material(), index, 1, false, nullptr));
}

TEST_F(RepresentationSaving, OperandsAreReusedByPosition)
{
    auto summation = savedItem(Kind::AdditionOperator);
    summation->addChild(savedItem(Kind::DiffuseModel, L"Lambert"));
    summation->addChild(savedItem(Kind::SpecularModel, L"GGX"));
    std::int32_t index = 0;
    ASSERT_TRUE(summation->saveInto(&material(), index, 1, false, nullptr));
    auto* node = material().getRepresentation(0);
    ASSERT_EQ(node->getTypeName(), YmfSummationOperatorNode::typeName());
    RepresentationOperands* operands = getOperandsNode(node);
    ASSERT_NE(operands, nullptr);
    // Held as a pointer to prove later that the node itself is reused, not just its type.
    YmfRepresentationNode* kept = getRepresentationAt(operands, 0);
    EXPECT_EQ(kept->getTypeName(), YmfLambertDiffuseModelNode::typeName());
    EXPECT_EQ(getRepresentationAt(operands, 1)->getTypeName(), YmfGGXSpecularModelNode::typeName());

    // Changes the second operand's type and adds a third that cannot be stored. The save reports
    // failure, yet the first two operands are written and no third node appears.
    summation->childAt(1)->setStringParameter("Model", L"Ward");
    summation->addChild(savedItem(Kind::SpecularModel, L"Gaussian2"));
    EXPECT_FALSE(summation->saveInto(&material(), index, 1, false, nullptr));
    // Fetched again because a save may recreate nodes, after which older pointers must not be
    // used.
    node = material().getRepresentation(0);
    operands = getOperandsNode(node);
    EXPECT_EQ(getRepresentationAt(operands, 0), kept);
    EXPECT_EQ(getRepresentationAt(operands, 1)->getTypeName(), YmfWardSpecularModelNode::typeName());
    EXPECT_EQ(getRepresentationAt(operands, 2), nullptr);
}

TEST_F(RepresentationSaving, CompensationBorrowsTheSpecularAmount)
{
    for (const bool ownModel : {false, true}) {
        auto summation = savedItem(Kind::AdditionOperator);
        summation->addChild(savedItem(Kind::SpecularModel, L"GGX"))->setResource(3, amountItem(0.5f));
        auto* compensation = summation->addChild(savedItem(Kind::SpecularEnergyCompensationModel));
        if (ownModel)
            compensation->setStringParameter("NonDefaultSpecularModel", L"x");
        // Index -1 appends, so the second pass does not meet operands left by the first.
        std::int32_t index = -1;
        ASSERT_TRUE(summation->saveInto(&material(), index, 1, false, nullptr));
        auto* node = getRepresentationAt(getOperandsNode(material().getRepresentation(index)), 1);
        ASSERT_NE(node, nullptr);
        // The amount of 0.5 is borrowed only if the compensation names no model of its own.
        EXPECT_EQ(findOperatorForSemantic(node, 3) != nullptr, !ownModel) << ownModel;
        // The borrowed copy must not stay behind in the item.
        EXPECT_EQ(compensation->resourceCount(), 0u);
    }
}

TEST_F(RepresentationSaving, NodeVersions)
{
    // Lies below 0.1.0 and therefore counts as unset.
    auto unset = savedItem(Kind::Svbrdf, {}, YmfVersion{-1, -1, -1});
    std::int32_t index = 0;
    ASSERT_TRUE(unset->saveInto(&material(), index, 1, false, nullptr));
    EXPECT_EQ(material().getRepresentation(0)->getVersion(), minimumVersionOfItem(unset.get()));

    // Saved over the same node, so this also shows that the version of the earlier save is
    // replaced.
    auto set = savedItem(Kind::Svbrdf, {}, YmfVersion{1, 2, 0});
    ASSERT_TRUE(set->saveInto(&material(), index, 1, false, nullptr));
    EXPECT_EQ(material().getRepresentation(0)->getVersion(), (YmfVersion{1, 2, 0}));
}

} // namespace
} // namespace ymf::resource
