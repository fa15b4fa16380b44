/*
 * Tests resource items from two sides: trees built in memory from uniform resources, and items
 * loaded from the nodes of a small material file. The in-memory tests check evaluation, copying,
 * sizes and semantics, often by comparing data pointers to tell sharing from copying. The loading
 * tests create lookup and operator nodes first, then load them through a ResourceCache and check
 * sharing, operands, cyclic links and read errors.
 */
#include "ymf/resource/YmfResourceItem.h"

#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <H5Lpublic.h>
#include <H5Ppublic.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace ymf::resource {
namespace {

using node_testing::SmallMaterial;
using OperatorOperands = YmfEnumerationNode<YmfResourceOperatorNode, YmfBaseNode>;

// Three equal channels, so firstValue can stand for the whole resource.
std::shared_ptr<Resource> uniform(float value)
{
    return makeUniformResourceOfType({value, value, value}, ResourceType::Color);
}

// EXPECT_TRUE does not end the function, so a failed read returns the -1 set here, which no test
// expects as a value.
float firstValue(const std::shared_ptr<Resource>& resource)
{
    float values[3] = {-1.0f, -1.0f, -1.0f};
    EXPECT_TRUE(resource->getValuesAt(values, 3, 0.5f, 0.5f, TextureOrigin(), 0, false, false));
    return values[0];
}

// An operator item of the kind over lookups of the given data.
std::unique_ptr<YmfResourceItem> operatorOver(ResourceOperatorType::value_type kind,
                                              const std::vector<std::shared_ptr<Resource>>& data)
{
    auto item = std::make_unique<YmfResourceItem>(ResourceOperatorType(kind));
    for (const auto& d : data)
        item->addOperand(std::make_unique<YmfResourceItem>(d, false));
    return item;
}

// Checks the mapping from index to type at 1 and 8, and that -1 and 10, on either side of the
// range, give a resource with an empty type.
TEST(YmfResourceItem, UniformResourceByTypeIndexHoldsOneTexelOfTheValues)
{
    const auto normal = makeUniformResource({0.0f, 0.0f, 1.0f}, 1);
    EXPECT_TRUE(normal->getType() == ResourceType::Normal);
    EXPECT_FALSE(normal->isSpatial());
    EXPECT_EQ(normal->getWidth(0), 1u);
    EXPECT_EQ(normal->getChannelCount(), 3u);
    float values[3] = {-1.0f, -1.0f, -1.0f};
    ASSERT_TRUE(normal->getValuesAt(values, 3, 0.5f, 0.5f, TextureOrigin(), 0, false, false));
    EXPECT_EQ(values[2], 1.0f);

    EXPECT_TRUE(makeUniformResource({1.5f}, 8)->getType() == ResourceType::IOR);
    for (const int outside : {-1, 10})
        EXPECT_TRUE(makeUniformResource({1.0f}, outside)->getType().empty()) << outside;
}

TEST(YmfResourceItem, SubtractionEvaluatesInOperandOrderOverEnabledOperands)
{
    // The cases share these three resources, so an evaluation that wrote into an operand's data
    // would upset the later cases as well as the check of a at the end.
    const auto a = uniform(10.0f);
    const auto b = uniform(3.0f);
    const auto c = uniform(2.0f);
    struct Case
    {
        std::string why;
        bool itemEnabled;
        std::vector<bool> operandsEnabled;
        float expected; // < 0: no data
    };
    const std::vector<Case> cases{
        {"A - B - C", true, {true, true, true}, 5.0f},
        {"B disabled: A - C", true, {true, false, true}, 8.0f},
        {"item disabled", false, {true, true, true}, -1.0f},
        {"all operands disabled", true, {false, false, false}, -1.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        auto item = operatorOver(ResourceOperatorType::sub, {a, b, c});
        item->setEnabled(k.itemEnabled);
        for (std::size_t i = 0; i < 3; ++i)
            item->operand(i)->setEnabled(k.operandsEnabled[i]);
        // An operator over disabled operands is itself disabled, so this agrees with the presence
        // of a result in all four cases.
        EXPECT_EQ(item->isEnabled(), k.expected >= 0.0f);
        bool copied = false;
        const auto result = item->evaluate(false, &copied);
        if (k.expected < 0.0f) {
            EXPECT_FALSE(result);
            continue;
        }
        ASSERT_TRUE(result);
        // At least two operands were combined in the cases that get here, so the result must be a
        // private copy.
        EXPECT_TRUE(copied);
        EXPECT_EQ(firstValue(result), k.expected);
    }
    EXPECT_EQ(firstValue(a), 10.0f) << "operands keep their data";
}

TEST(YmfResourceItem, ASingleUsableOperandIsSharedUnlessACopyIsForced)
{
    const auto a = uniform(4.0f);
    auto item = operatorOver(ResourceOperatorType::mul, {a, uniform(2.0f)});
    item->operand(1)->setEnabled(false);
    // Starts as true to prove that evaluate writes false when it hands out shared data.
    bool copied = true;
    EXPECT_EQ(item->evaluate(false, &copied), a);
    EXPECT_FALSE(copied);
    const auto forced = item->evaluate(true, &copied);
    EXPECT_NE(forced, a);
    EXPECT_TRUE(copied);
    EXPECT_EQ(firstValue(forced), 4.0f);
    // With the second operand disabled, the product stands for the first operand alone and must
    // hash like it.
    EXPECT_EQ(item->hash(true), item->operand(0)->hash(true));
}

TEST(YmfResourceItem, AFailedCombinationEvaluatesToNothing)
{
    // Combined on one pixel grid, the two would need more pixels than any
    // resampling may allocate.
    auto fine = std::make_shared<Resource>(1, ResourceType::Color, Resource::PhysicalSize{0.001, 0.001},
                                           TextureOrigin::TOP_LEFT, true);
    auto coarse = std::make_shared<Resource>(1, ResourceType::Color, Resource::PhysicalSize{1e5, 1e5},
                                             TextureOrigin::TOP_LEFT, true);
    // Each image is 4 pixels wide. Keeping the fine pitch of 0.001 / 4 = 0.00025 over an extent of
    // 1e5 would take 4e8 pixels along each side.
    for (const auto& r : {fine, coarse}) {
        vk::Image<float> image(4, 4, 1, 3);
        r->appendImageLayer(image, {}, {});
    }
    auto item = operatorOver(ResourceOperatorType::mul, {fine, coarse});
    EXPECT_FALSE(item->evaluate(false));
}

// Pins the start values of the folds, which come back unchanged without operands: the largest
// double for the minimum and zero for the maximum and the resolution.
TEST(YmfResourceItem, SizesOfAnOperatorWithoutOperands)
{
    const YmfResourceItem item{ResourceOperatorType(ResourceOperatorType::add)};
    const double largest = std::numeric_limits<double>::max();
    EXPECT_EQ(item.getMinSize(), (YmfItem::Size{largest, largest}));
    EXPECT_EQ(item.getMaxSize(), (YmfItem::Size{0.0, 0.0}));
    EXPECT_EQ(item.getResolution(), (YmfItem::Resolution{0, 0}));
}

TEST(YmfResourceItem, DeepClonesCopyEachDataObjectWhileDeepCopyKeepsSharing)
{
    const auto shared = uniform(1.0f);
    auto item = operatorOver(ResourceOperatorType::mul, {shared, shared});

    // A deep clone copies per item, so its two operands no longer share, although they did in the
    // source.
    const auto clone = item->clone(true);
    EXPECT_NE(clone->operand(0)->getData(), shared);
    EXPECT_NE(clone->operand(0)->getData(), clone->operand(1)->getData());

    deepCopyResources(item.get());
    EXPECT_NE(item->operand(0)->getData(), shared);
    EXPECT_EQ(item->operand(0)->getData(), item->operand(1)->getData());
    EXPECT_TRUE(itemsEqual(item.get(), item.get()));
    // itemsEqual compares data by object, so the clone differs even though its values are equal.
    EXPECT_FALSE(itemsEqual(item.get(), clone.get()));
}

// After assign the item has no parent link, although the parent still owns it in its operand list.
// The parameters and the node type name come from the source, and the data is shared because deep
// is false.
TEST(YmfResourceItem, AssignmentCopiesParametersButNotTheParent)
{
    YmfResourceItem parent{ResourceOperatorType(ResourceOperatorType::mul)};
    YmfResourceItem* child = parent.addOperand(std::make_unique<YmfResourceItem>(uniform(1.0f), false));
    YmfResourceItem other(uniform(2.0f), false);
    // Indexing creates the entry with a default value, which is read back as false below.
    other.getParameters()["Key"];
    other.setNodeTypeName("com.vemko.Unknown");

    child->assign(other, false);
    EXPECT_EQ(child->getParent(), nullptr);
    EXPECT_EQ(child->getNodeTypeName(), "com.vemko.Unknown");
    ASSERT_EQ(child->getParameters().count("Key"), 1u);
    EXPECT_EQ(boost::get<bool>(child->getParameters().at("Key")), false);
    EXPECT_EQ(child->getData(), other.getData());
}

// The same item is asked before and after its tree is placed in a representation: first it has
// semantic 37 and takes its type from the data, then semantic 3 decides both.
TEST(YmfResourceItem, SemanticComesFromTheTopResourceItemInItsRepresentation)
{
    YmfRepresentationItem representation(4, {1, 5, 0});
    auto product = operatorOver(ResourceOperatorType::mul, {uniform(1.0f)});
    YmfResourceItem* inner = product->addOperand(operatorOver(ResourceOperatorType::add, {uniform(2.0f)}));
    YmfResourceItem* deep = inner->operand(0);
    EXPECT_EQ(deep->getSemantic(), 37);
    EXPECT_TRUE(deep->resourceType() == ResourceType::Color) << "from the data without a semantic";
    // Ownership moves to the representation, but the items stay where they are on the heap, so
    // deep remains valid.
    representation.setResource(3, std::move(product));
    EXPECT_EQ(deep->getSemantic(), 3);
    EXPECT_TRUE(deep->resourceType() == ResourceType::SpecularAmount);
}

// Gives each test a material with one diffuse model and two uniform resources, A and B, both of
// value 0.5. The diffuse pointer is not owned here.
class ResourceItemLoadingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        diffuse = material.addRepresentation<YmfLambertDiffuseModelNode>();
        for (const char* name : {"A", "B"})
            material.materialResources().createChild<YmfUniformNode>(name, true)->writeUniformValues({0.5f});
    }

    SmallMaterial material;
    YmfLambertDiffuseModelNode* diffuse = nullptr;
};

TEST_F(ResourceItemLoadingTest, LookupsWithEqualLocationListsShareTheirData)
{
    auto* first = SmallMaterial::addLookup(*diffuse, "Color", {"A", "B"});
    auto* same = SmallMaterial::addLookup(*diffuse, "Normal", {"A", "B"});
    // The same locations in another order make a separate cache entry, so three lookups leave two
    // entries.
    auto* reversed = SmallMaterial::addLookup(*diffuse, "DiffuseHeight", {"B", "A"});
    const std::uint8_t off = 0;
    reversed->writeBooleanDataset("kelmiro.edit.enabled", &off, 0, nullptr);

    ResourceCache cache;
    const YmfResourceItem a(first, cache);
    const YmfResourceItem b(same, cache);
    const YmfResourceItem c(reversed, cache);
    EXPECT_TRUE(a.getKind() == ResourceOperatorType::lookup);
    EXPECT_TRUE(a.getEnabledFlag()) << "no flag stored";
    EXPECT_FALSE(c.getEnabledFlag());
    EXPECT_EQ(a.getLocations(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(a.getData(), b.getData());
    EXPECT_NE(a.getData(), c.getData());
    EXPECT_EQ(cache.size(), 2u);
}

TEST_F(ResourceItemLoadingTest, ArithmeticNodesLoadTheirOperandsAsItems)
{
    auto* op = SmallMaterial::addOperator<YmfArithmeticResourceOperatorNode>(*diffuse, "Color");
    op->writeNarrowString("Operation", "mul");
    auto* operands = op->createChild<OperatorOperands>("Operands", false);
    for (const char* location : {"A", "B"})
        dynamic_cast<YmfResourceLookupOperatorNode*>(operands->appendOfType(YmfResourceLookupOperatorNode::typeName()))
            ->writeStringList("ResourceLocations", {location});

    ResourceCache cache;
    YmfResourceItem item(op, cache);
    EXPECT_TRUE(item.getKind() == ResourceOperatorType::mul);
    ASSERT_EQ(item.operandCount(), 2u);
    EXPECT_EQ(item.operand(1)->getParent(), &item);
    // Both resources hold 0.5, and 0.5 * 0.5 = 0.25 is exact in binary, so comparing for equality
    // works.
    EXPECT_EQ(firstValue(item.evaluate(false)), 0.25f);
    std::set<std::string> locations;
    item.collectResourceLocations(locations);
    EXPECT_EQ(locations, (std::set<std::string>{"A", "B"}));

    // An operand linked to the operator itself is a missing entry, not an
    // endless descent.
    ASSERT_GE(H5Lcreate_hard(op->getGroupId(), ".", operands->getGroupId(), "2", H5P_DEFAULT, H5P_DEFAULT), 0);
    // The link is named 2, after the two appended operands. The load must drop it, keep the other
    // two and return false, whether nodes are read at once or on demand.
    for (const bool lazy : {false, true}) {
        SCOPED_TRACE(lazy ? "lazy" : "whole tree");
        material.reopen(false, lazy);
        // Fetched again through the reopened material instead of using op from before.
        auto* reread = dynamic_cast<YmfResourceOperatorNode*>(
            material.materialNode().getRepresentation(0)->findResources()->getChild("Color"));
        YmfResourceItem cyclic(ResourceOperatorType{});
        ResourceCache fresh;
        EXPECT_FALSE(cyclic.load(reread, fresh));
        EXPECT_EQ(cyclic.operandCount(), 2u);
    }
}

TEST_F(ResourceItemLoadingTest, UnreadableDataLeavesTheLoadThroughAnException)
{
    // The data node holds text where numbers are needed, so reading it fails while the Resource is
    // being built.
    material.materialResources().createChild<YmfDataNode>("Bad", true)->writeNarrowString("Data", "text");
    auto* lookup = SmallMaterial::addLookup(*diffuse, "Color", {"Bad"});
    ResourceCache cache;
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_THROW((YmfResourceItem{lookup, cache}), std::runtime_error);
}

} // namespace
} // namespace ymf::resource
