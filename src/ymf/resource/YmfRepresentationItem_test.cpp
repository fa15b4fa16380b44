/*
 * Pins down how a representation item stores, orders, copies and converts its content, using small
 * trees built by hand and, in the last test, nodes of a sample material. The builder functions
 * return owning pointers, while the tests keep the raw pointers that addChild and setResource hand
 * back; these stay usable only as long as the owning item keeps the object. Kinds and semantics
 * are passed as plain integers, so the expected values depend on the numbering of the
 * enumerations.
 */
#include "ymf/resource/YmfRepresentationItem.h"

#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/ItemTree.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfResourceItem.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace ymf::resource {
namespace {

using Item = YmfRepresentationItem;

constexpr std::int32_t svbrdf = 1;
constexpr std::int32_t diffuseModel = 3;
constexpr std::int32_t specularModel = 4;
constexpr std::int32_t transparencyFilter = 9;
constexpr std::int32_t displacementFilter = 10;
constexpr std::int32_t summation = 11;
constexpr std::int32_t layering = 15;

// Builds a new item on each call because setResource takes ownership, so one result cannot be
// stored under two semantics.
std::unique_ptr<YmfResourceItem> uniformItem(float value)
{
    return std::make_unique<YmfResourceItem>(std::vector<float>{value}, ResourceType::Alpha);
}

// A layering operator with n operands below a top item.
std::unique_ptr<Item> layered(std::size_t n)
{
    auto top = std::make_unique<Item>(2, YmfVersion{1, 7, 0});
    // The returned pointer is borrowed: top owns the operator, and the operator owns the operands
    // added below. Operands are appended, so operand i is child i.
    Item* op = top->addChild(std::make_unique<Item>(layering, YmfVersion{1, 7, 0}));
    for (std::size_t i = 0; i < n; ++i)
        op->addChild(std::make_unique<Item>(svbrdf, YmfVersion{1, 7, 0}));
    return top;
}

TEST(YmfRepresentationItem, AFreshItemHoldsNothing)
{
    Item item(svbrdf, {1, 0, 0});
    EXPECT_EQ(item.childCount(), 0u);
    EXPECT_TRUE(item.getRepresentationClass(true).empty());
    EXPECT_EQ(item.getIndex(), -1);
    EXPECT_EQ(item.getResolution(), (YmfItem::Resolution{0, 0}));
    EXPECT_EQ(item.getMaxSize(), (YmfItem::Size{0.0, 0.0}));
    // With nothing to measure, the minimum is the largest double, the neutral start for taking
    // minima, whereas the maximum above starts at zero.
    const double largest = std::numeric_limits<double>::max();
    EXPECT_EQ(item.getMinSize(), (YmfItem::Size{largest, largest}));
    EXPECT_EQ(Item(diffuseModel, {1, 0, 0}).getVersion(), (YmfVersion{1, 0, 0}));
}

TEST(YmfRepresentationItem, ValidVersionsLieBetween0_1_0AndTheCurrentVersion)
{
    // Kind 23 is noKind and fails even with a good version. For a real kind both ends of the range
    // are inclusive: 0.0.9 lies just below the lower end, 0.1.0 and the current version pass. The
    // last row needs the current version to be below 1.9.1, so raising the format version that far
    // means changing this row.
    const struct
    {
        std::int32_t kind;
        YmfVersion version;
        bool valid;
    } cases[] = {
        {23, {1, 0, 0}, false},  {svbrdf, {-1, -1, -1}, false}, {svbrdf, {0, 0, 9}, false},
        {svbrdf, {0, 1, 0}, true}, {svbrdf, YmfVersion::current(), true}, {svbrdf, {1, 9, 1}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Item(c.kind, c.version).hasValidVersion(), c.valid)
            << c.kind << " " << c.version.major << "." << c.version.minor << "." << c.version.revision;
}

TEST(YmfRepresentationItem, ResourceItemsComeBeforeChildrenInSemanticOrder)
{
    Item item(svbrdf, {1, 0, 0});
    // Semantic 3 is stored before semantic 0 so that the positions checked below can only come
    // from key order, not from insertion order.
    YmfResourceItem* amount = item.setResource(3, uniformItem(1.0f));
    YmfResourceItem* color = item.setResource(0, uniformItem(0.0f));
    Item* child = item.addChild(std::make_unique<Item>(diffuseModel, YmfVersion{1, 0, 0}));
    EXPECT_EQ(item.child(0), color);
    EXPECT_EQ(item.child(1), amount);
    EXPECT_EQ(item.child(2), child);
    EXPECT_EQ(item.child(3), nullptr);
    EXPECT_EQ(item.semanticOf(amount), 3);
    // 37 is noSemantic, the answer for an item that is not found, null included.
    EXPECT_EQ(item.semanticOf(nullptr), 37);
    EXPECT_EQ(child->getParent(), &item);
    EXPECT_EQ(amount->getParent(), &item);
    // The tree walk uses the same order as child(): from the last resource item it goes on to the
    // first child representation. With true it does not descend, so the parentless root has no
    // successor although it has children.
    EXPECT_EQ(nextItemInTree(color, false), amount);
    EXPECT_EQ(nextItemInTree(amount, false), child);
    EXPECT_EQ(nextItemInTree(&item, true), nullptr);
}

TEST(YmfRepresentationItem, DeepAssignmentCopiesSharedDataOnceAndKeepsItShared)
{
    Item source(svbrdf, {1, 0, 0});
    // One resource is stored under two semantics, which lets the loop below tell sharing within
    // the copy from sharing with the source.
    const auto data = makeUniformResourceOfType({0.5f}, ResourceType::Alpha);
    source.setResource(25, std::make_unique<YmfResourceItem>(data, false));
    source.setResource(33, std::make_unique<YmfResourceItem>(data, false));
    source.getParameters()["Model"] = std::wstring(L"GGX");

    for (const int deep : {0, 1}) {
        SCOPED_TRACE(deep);
        // Starts with another kind than the source, so the kind check shows that assign overwrites
        // it.
        Item copy(diffuseModel, {1, 0, 0});
        copy.assign(source, deep);
        EXPECT_EQ(copy.getKind(), svbrdf);
        EXPECT_EQ(getStringParameter(&copy, "Model", L""), L"GGX");
        const auto& a = copy.findResource(25, false)->getData();
        // Both lookups must still point to one resource. A deep copy that duplicated the data per
        // semantic would pass the next check but fail here.
        EXPECT_EQ(a, copy.findResource(33, false)->getData());
        EXPECT_EQ(a == data, deep == 0);
    }
}

TEST(YmfRepresentationItem, AssigningFromItsOwnDescendantKeepsTheSourceAlive)
{
    Item item(svbrdf, {1, 0, 0});
    Item* child = item.addChild(std::make_unique<Item>(diffuseModel, YmfVersion{1, 2, 0}));
    child->setResource(0, uniformItem(0.25f));
    // The source is owned by the target, and assigning replaces the target's children. The source
    // has to outlive the reading of its kind, version and resources; afterwards the child pointer
    // must not be used.
    item.assign(*child, 0);
    EXPECT_EQ(item.getKind(), diffuseModel);
    EXPECT_EQ(item.getVersion(), (YmfVersion{1, 2, 0}));
    EXPECT_EQ(item.numChildren(), 0u);
    ASSERT_TRUE(item.hasResource(0));
    // Content taken over from the child must be linked to its new owner, or walks up the tree
    // would go wrong.
    EXPECT_EQ(item.findResource(0, false)->getParent(), &item);
}

TEST(YmfRepresentationItem, SettingResourceDataReusesOrReplacesTheStoredItem)
{
    const auto d = makeUniformResourceOfType({0.5f}, ResourceType::Color);
    const auto f = makeUniformResourceOfType({2.0f}, ResourceType::Color);
    Item item(diffuseModel, {1, 0, 0});

    // The factor becomes operand 0 and the data operand 1, the reverse of the argument order.
    YmfResourceItem* product = item.setResourceData(0, d, f);
    ASSERT_TRUE(product->getKind() == ResourceOperatorType::mul);
    EXPECT_EQ(product->operand(0)->getData(), f);
    EXPECT_EQ(product->operand(1)->getData(), d);
    // Disabled on purpose: reusing the product must switch its operands on again, not just
    // exchange their data.
    product->operand(0)->setEnabled(false);
    // With the arguments swapped, d is now the factor and therefore lands in operand 0 of the same
    // product.
    EXPECT_EQ(item.setResourceData(0, f, d), product) << "a two-lookup product is reused";
    EXPECT_EQ(product->operand(0)->getData(), d);
    EXPECT_TRUE(product->operand(0)->getEnabledFlag());

    // Without a factor a plain lookup is enough, so the product is not kept; its pointer is not
    // used from here on.
    YmfResourceItem* lookup = item.setResourceData(0, d, nullptr);
    EXPECT_TRUE(lookup->getKind() == ResourceOperatorType::lookup);
    EXPECT_EQ(lookup->getData(), d);
    // A leftover location would describe the old data, so setting new data on the reused lookup
    // has to clear it.
    lookup->setLocations({"Old"});
    EXPECT_EQ(item.setResourceData(0, nullptr, f), lookup) << "a factor alone is taken as data";
    EXPECT_EQ(lookup->getData(), f);
    EXPECT_TRUE(lookup->getLocations().empty());
}

TEST(YmfRepresentationItem, LayerRolesFollowTheOperandsOfTheLayeringOperator)
{
    // Without a layering operator the item counts as a single top layer.
    EXPECT_EQ(Item(svbrdf, {1, 0, 0}).layerRoles(), (std::vector<std::int32_t>{0}));
    // The last operand is the top layer with role 0, and those before it get role 1. Three
    // operands give 1, 1, 0; an operator without operands gives no roles, unlike an item without
    // an operator.
    const struct
    {
        std::size_t operands;
        std::vector<std::int32_t> roles;
    } cases[] = {{0, {}}, {1, {0}}, {3, {1, 1, 0}}};
    for (const auto& c : cases) {
        auto top = layered(c.operands);
        EXPECT_EQ(top->layerRoles(), c.roles) << c.operands;
        EXPECT_EQ(top->operandCount(), c.operands);
    }

    auto top = layered(3);
    Item* op = top->findChildByType(layering);
    EXPECT_EQ(top->getLayer(0), op->childAt(2));
    EXPECT_EQ(top->getLayer(1), op->childAt(1));
    EXPECT_EQ(top->getLayer(2), top.get());
    EXPECT_EQ(getLayerRole(op->childAt(2)), 0);
    EXPECT_EQ(getLayerRole(op->childAt(1)), 1);
    // layerRoles lists 1 for this operand, but getLayerRole answers from the layers getLayer can
    // return. With three operands these are operands 2 and 1, so operand 0 gets 3, meaning none.
    EXPECT_EQ(getLayerRole(op->childAt(0)), 3) << "below the two layers that have roles";
    EXPECT_EQ(getLayerIndex(op->childAt(1)), 1);
    EXPECT_EQ(getLayerRole(top.get()), 3);
    EXPECT_EQ(getLayerIndex(nullptr), -1);
}

TEST(YmfRepresentationItem, FiltersStandForTheRepresentationTheyFilter)
{
    // A filter that has nothing below it yet yields null instead of itself.
    Item transparency(transparencyFilter, {1, 5, 0});
    EXPECT_EQ(transparency.getOperand(0), nullptr);
    Item* displacement = transparency.addChild(std::make_unique<Item>(displacementFilter, YmfVersion{1, 5, 0}));
    Item* inner = displacement->addChild(std::make_unique<Item>(svbrdf, YmfVersion{1, 5, 0}));
    // The lookup passes through both nested filters and returns the first representation that is
    // not one; the displacement filter in between is never reported as an operand.
    EXPECT_EQ(transparency.getOperand(0), inner);
    EXPECT_EQ(transparency.getOperand(1), nullptr);
}

TEST(YmfRepresentationItem, ResourcesByLayerFileAlternativeSemanticsUnderThePlainOnes)
{
    auto top = layered(2);
    Item* lower = top->findChildByType(layering)->childAt(0);
    Item* upper = top->findChildByType(layering)->childAt(1);
    // Semantic 34 on operand 0 is filed under (0, 26) when canonical is set, and under (0, 34)
    // otherwise. Semantic 25 on operand 1 is already a plain one and keeps its key.
    YmfResourceItem* height = lower->setResource(34, uniformItem(1.0f));
    YmfResourceItem* alpha = upper->setResource(25, uniformItem(1.0f));
    const auto canonical = collectResourcesByLayer(top.get(), true);
    EXPECT_EQ(canonical.at({0, 26}), height);
    EXPECT_EQ(canonical.at({1, 25}), alpha);
    EXPECT_EQ(collectResourcesByLayer(top.get(), false).count({0, 34}), 1u);
}

// An "SVBRDF" transparency filter over one summation of a diffuse and a
// specular model, as older files need it flattened.
std::unique_ptr<Item> filteredSvbrdf(std::int32_t specularSemantic)
{
    auto filter = std::make_unique<Item>(transparencyFilter, YmfVersion{1, 4, 0});
    filter->setRepresentationClass(RepresentationClass::SVBRDF);
    filter->setDescription(L"Filtered");
    filter->setResource(25, uniformItem(0.5f));
    Item* sum = filter->addChild(std::make_unique<Item>(summation, YmfVersion{1, 4, 0}));
    sum->addChild(std::make_unique<Item>(diffuseModel, YmfVersion{1, 4, 0}));
    Item* specular = sum->addChild(std::make_unique<Item>(specularModel, YmfVersion{1, 4, 0}));
    // A negative semantic leaves the specular model without resources, which is the variant that
    // can be flattened.
    if (specularSemantic >= 0)
        specular->setResource(specularSemantic, uniformItem(1.0f));
    return filter;
}

TEST(YmfRepresentationItem, ConversionForOlderFilesFlattensASingleSummation)
{
    const auto item = filteredSvbrdf(-1);
    // An equal version counts as not older, so the result is a plain copy that keeps the filter
    // kind.
    const auto same = createRepresentationItem(*item, item->getVersion());
    ASSERT_TRUE(same);
    EXPECT_EQ(same->getKind(), transparencyFilter);

    const auto old = createRepresentationItem(*item, {1, 0, 0});
    ASSERT_TRUE(old);
    EXPECT_EQ(old->getKind(), svbrdf);
    EXPECT_EQ(old->getVersion(), (YmfVersion{1, 0, 0}));
    EXPECT_TRUE(old->getOwnRepresentationClass() == RepresentationClass::SVBRDF);
    EXPECT_EQ(old->getDescription(), L"Filtered");
    // The source holds its only resource under 25, on the filter. In the flattened item, semantic
    // 33 must be filled, and the two models of the summation become direct children.
    EXPECT_TRUE(old->hasResource(33));
    EXPECT_EQ(old->numChildren(), 2u);

    EXPECT_FALSE(createRepresentationItem(*filteredSvbrdf(6), {1, 0, 0})) << "Fresnel on the specular model";
    EXPECT_FALSE(createRepresentationItem(*filteredSvbrdf(9), {1, 0, 0})) << "specular IOR";
    // Same tree as the convertible one; the representation class alone makes the conversion return
    // null.
    auto carPaint = filteredSvbrdf(-1);
    carPaint->setRepresentationClass(RepresentationClass::VudUrira2);
    EXPECT_FALSE(createRepresentationItem(*carPaint, {1, 0, 0}));
}

TEST(YmfRepresentationItem, ParametersAreTypedAndGettersNeverInsert)
{
    Item item(specularModel, {1, 5, 0});
    EXPECT_EQ(item.intParameter("NumLobes", 1), 1);
    // Checked after the getter above, which returned its default: reading an absent name must not
    // create an entry.
    EXPECT_FALSE(item.hasParameter("NumLobes"));
    item.setIntParameter("NumLobes", 2);
    EXPECT_EQ(item.intParameter("NumLobes", 1), 2);
    // The default covers absent names only. A stored int read as a float throws instead of being
    // converted.
    EXPECT_THROW(item.floatParameter("NumLobes", 0.0f), boost::bad_get);
    // Replaces the int by a string. The Latin-1 byte e4 is one character, which takes the two
    // bytes c3 a4 in UTF-8.
    item.setLatin1StringParameter("NumLobes", "zwei \xe4");
    EXPECT_EQ(item.utf8StringParameter("NumLobes"), "zwei \xc3\xa4");
    EXPECT_EQ(item.utf8StringParameter("Absent"), "");
}

TEST(YmfRepresentationItem, TheIndexOfALoadedItemIsTheLeadingNumberOfItsNodeName)
{
    node_testing::SmallMaterial material;
    auto* representations = material.materialNode().getOrCreateRepresentations(true);
    // Created directly under the material, outside the collection of representations, with a name
    // that would parse as 7.
    auto* outside = material.materialNode().createChild<YmfSvbrdfNode>("7", false);
    const struct
    {
        std::string name;
        // Leading blanks and a sign are accepted and trailing text is ignored, so " +7a" gives 7.
        // A name without a number gives 0, and so does 99999999999, which exceeds the 32-bit
        // maximum of 2147483647.
        std::int32_t index;
    } cases[] = {{"12", 12}, {"x", 0}, {" +7a", 7}, {"-3", -3}, {"99999999999", 0}};
    for (const auto& c : cases) {
        auto* node = dynamic_cast<YmfRepresentationNode*>(
            representations->createChild(c.name, YmfSvbrdfNode::typeName(), false));
        ASSERT_NE(node, nullptr) << c.name;
        // A new item per case starts at -1, so a result of 0 shows that the index was really set.
        Item item(svbrdf, {1, 0, 0});
        item.readNodeIdentity(*node);
        EXPECT_EQ(item.getIndex(), c.index) << c.name;
    }
    Item item(svbrdf, {1, 0, 0});
    item.readNodeIdentity(*outside);
    // The name alone is not enough: outside a collection of representations the index stays -1.
    EXPECT_EQ(item.getIndex(), -1);
}

} // namespace
} // namespace ymf::resource
