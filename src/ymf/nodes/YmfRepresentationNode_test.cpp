/*
 * Checks how representation nodes behave on top of a real temporary YMF file: version propagation,
 * class resolution, physical and pixel sizes, and the collecting of resources and operators. The
 * plain tests build small trees straight under the file root, while the `MaterialFile` tests work
 * inside a material "m" that holds both a representation list and a resource collection. Lookups
 * and resources are tied together by location strings alone, so a lookup can be added before the
 * data it names. After a reopen the tests fetch their nodes again by index and carry over nothing
 * but plain strings.
 */
#include "ymf/nodes/YmfRepresentationNode.h"

#include "ymf/core/Table.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/YmfChunkLookupOperatorNode.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfLayeredNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfProcessingInfoNode.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/YmfSamplerNodes.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <H5Tpublic.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ymf;

using RepresentationList = YmfEnumerationNode<YmfRepresentationNode>;

// An unversioned node still answers getVersion(), with -1 in each part, so hasVersion() is the way
// to tell the two states apart.
TEST(YmfRepresentationNode, HasNoVersionUntilOneIsSet)
{
    ymf::node_testing::TemporaryYmfFile file;
    auto* svbrdf = file.root().createChild<YmfSvbrdfNode>("svbrdf", false);
    ASSERT_NE(svbrdf, nullptr);
    EXPECT_FALSE(svbrdf->hasVersion());
    EXPECT_EQ(svbrdf->getVersion(), (YmfVersion{-1, -1, -1}));

    svbrdf->setVersion({1, 0, 0}, false, false);
    EXPECT_TRUE(svbrdf->hasVersion());
    EXPECT_EQ(svbrdf->getVersion(), (YmfVersion{1, 0, 0}));

    // The value that stands for "no version" is not stored as such: setting it removes the
    // "Version" dataset, which returns the node to its initial state.
    svbrdf->setVersion({-1, -1, -1}, false, false);
    EXPECT_FALSE(svbrdf->hasDataset("Version"));
}

// outer (1.9.0) / "com.vemko.Operands" / "0" middle (1.5.0) / "com.vemko.Operands" / "0" inner
struct NestedRepresentations
{
    // A nested representation is an item of an operands enumeration, so its enclosing
    // representation is two levels up and not its direct parent. Propagation and inheritance have
    // to step over the enumeration in between.
    explicit NestedRepresentations(YmfRegularNode& root)
    {
        outer = root.createChild<YmfLayeredNode>("outer", false);
        middle = outer->createChild<RepresentationList>("com.vemko.Operands", false)->appendOfType(YmfLayeredNode::typeName());
        inner = middle->createChild<RepresentationList>("com.vemko.Operands", false)
                    ->appendOfType(YmfLambertDiffuseModelNode::typeName());
        // Both versions are set with the flags off, so each stays on its own node and the starting
        // values are exactly 1.9.0 and 1.5.0. The inner node is left without a version.
        outer->setVersion({1, 9, 0}, false, false);
        middle->setVersion({1, 5, 0}, false, false);
    }
    YmfRepresentationNode* outer = nullptr;
    YmfRepresentationNode* middle = nullptr;
    YmfRepresentationNode* inner = nullptr;
};

TEST(YmfRepresentationNode, PropagatedVersionRaisesEnclosingRepresentationsButNeverLowersThem)
{
    ymf::node_testing::TemporaryYmfFile file;
    NestedRepresentations tree(file.root());
    ASSERT_NE(tree.inner, nullptr);

    // 1.7.0 lies between the two enclosing versions, so one call shows both halves of the rule:
    // the middle node rises from 1.5.0 to 1.7.0, and the outer one keeps its higher 1.9.0.
    tree.inner->setVersion({1, 7, 0}, true, true);
    EXPECT_EQ(tree.inner->getVersion(), (YmfVersion{1, 7, 0}));
    EXPECT_EQ(tree.middle->getVersion(), (YmfVersion{1, 7, 0}));
    EXPECT_EQ(tree.outer->getVersion(), (YmfVersion{1, 9, 0}));
}

TEST(YmfRepresentationNode, VersionWithoutPropagateStaysWithTheNode)
{
    ymf::node_testing::TemporaryYmfFile file;
    NestedRepresentations tree(file.root());
    ASSERT_NE(tree.inner, nullptr);

    // 1.8.0 is above the middle node's 1.5.0, so it would show there if the call climbed the tree.
    tree.inner->setVersion({1, 8, 0}, false, false);
    EXPECT_EQ(tree.middle->getVersion(), (YmfVersion{1, 5, 0}));
}

TEST(YmfRepresentationNode, VersionWithUpdateFileRaisesTheFileVersion)
{
    ymf::node_testing::TemporaryYmfFile file;
    // The representation is placed in a proper materials collection here, not directly under the
    // root as in the tests above.
    auto* materials = file.root().createChild<YmfCollectionNode<YmfMaterialNode>>("com.vemko.Materials", false);
    auto* representations =
        materials->create("material", false)->createChild<RepresentationList>("com.vemko.Representations", false);
    YmfRepresentationNode* svbrdf = representations->appendOfType(YmfSvbrdfNode::typeName());
    ASSERT_NE(svbrdf, nullptr);

    // The first call, with both flags off, proves that the file is not at 1.7.0 already. Without
    // it the last check could pass although nothing had been written to the file version.
    svbrdf->setVersion({1, 7, 0}, false, false);
    EXPECT_NE(file.file().readVersion(), (YmfVersion{1, 7, 0}));
    svbrdf->setVersion({1, 7, 0}, true, true);
    EXPECT_EQ(file.file().readVersion(), (YmfVersion{1, 7, 0}));
}

struct ClassCase
{
    const char* stored; // null: no "RepresentationClass" dataset
    bool inherit;
    const wchar_t* expected;
    int expectedIndex; // -1: empty
};

TEST(YmfRepresentationNode, ResolvesItsRepresentationClass)
{
    ymf::node_testing::TemporaryYmfFile file;
    // The lobe is nested in a car paint so that its inherited class (CarPaint) differs from the
    // default of its own type (GGXSpecularModel).
    auto* carpaint = file.root().createChild<YmfCarpaintNode>("carpaint", false);
    auto* operands = carpaint->createChild<RepresentationList>("com.vemko.Operands", false);
    auto* lobe = dynamic_cast<YmfGGXSpecularModelNode*>(operands->appendOfType(YmfGGXSpecularModelNode::typeName()));
    ASSERT_NE(lobe, nullptr);

    // A stored name is matched exactly: "CPA2" resolves to VudUrira2, while "cpa2" and "CPA2 "
    // keep their text and get index 9, as does GGXSpecularModel. A stored text wins over
    // inheritance even when it is empty. With nothing stored, `inherit` decides between the
    // enclosing car paint's class and the lobe's own default.
    const ClassCase cases[] = {
        {"CPA2", false, L"VudUrira2", 4},
        {"cpa2", false, L"cpa2", 9},
        {"CPA2 ", false, L"CPA2 ", 9},
        {"Layered", true, L"Layered", 6},
        {"", true, L"", -1},
        {nullptr, true, L"CarPaint", 3},
        {nullptr, false, L"GGXSpecularModel", 9},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "(absent)") + (c.inherit ? " inherit" : ""));
        // One lobe serves all rows, so a row without a stored class has to remove the dataset that
        // the row before it left behind.
        if (c.stored != nullptr)
            lobe->writeNarrowString("RepresentationClass", c.stored);
        else
            lobe->removeDataset("RepresentationClass");
        const RepresentationClass resolved = lobe->getRepresentationClass(c.inherit);
        EXPECT_EQ(resolved.wstring(), c.expected);
        // The entry is asked for only when the class is not empty; -1 stands in for the empty
        // case.
        EXPECT_EQ(resolved.empty() ? -1 : resolved.entry()->index, c.expectedIndex);
    }
}

TEST(YmfRepresentationNode, EmptyStoredClassHidesTheDefaultClass)
{
    ymf::node_testing::TemporaryYmfFile file;
    auto* svbrdf = file.root().createChild<YmfSvbrdfNode>("svbrdf", false);
    // With no enclosing representation to inherit from, both calls end at the default of the
    // node's own type.
    EXPECT_EQ(svbrdf->getRepresentationClass(false).wstring(), L"SVBRDF");
    EXPECT_EQ(svbrdf->getRepresentationClass(true).wstring(), L"SVBRDF");
    EXPECT_EQ(svbrdf->displayName(), L"SVBRDF");

    // A present but empty dataset counts as a stored class, so the default is not consulted. The
    // display name is built from the class and becomes empty with it.
    svbrdf->writeNarrowString("RepresentationClass", "");
    EXPECT_TRUE(svbrdf->getRepresentationClass(true).empty());
    EXPECT_EQ(svbrdf->displayName(), L"");
}

TEST(YmfRepresentationNode, UsesTheNearestRepresentationInfo)
{
    ymf::node_testing::TemporaryYmfFile file;
    NestedRepresentations tree(file.root());
    ASSERT_NE(tree.inner, nullptr);
    EXPECT_EQ(tree.inner->getRepresentationInfo(), nullptr);

    // An info child of another class does not count.
    tree.middle->createChild("com.vemko.MetaData", YmfRegularNode::typeName(), false);
    // The search starts at the inner node, passes the middle node's child, which has the right
    // name but the wrong type, and goes on to the outer node.
    auto* outerInfo = tree.outer->createChild<YmfRepresentationInfoNode>("com.vemko.MetaData", false);
    ASSERT_NE(outerInfo, nullptr);
    EXPECT_EQ(tree.inner->getRepresentationInfo(), outerInfo);

    const float width = 30.0f;
    const std::int32_t pixels = 64;
    // Rank 0 with null dimensions writes a scalar.
    outerInfo->writeDataset("WidthMM", &width, H5T_NATIVE_FLOAT, sizeof width, 0, nullptr);
    outerInfo->writeDataset("WidthPixel", &pixels, H5T_NATIVE_INT32, sizeof pixels, 0, nullptr);
    // The inner node has no size data of its own, so these values come from the outer info. The
    // two heights were not written there and read as 0.
    EXPECT_FLOAT_EQ(tree.inner->widthMM(), 30.0f);
    EXPECT_EQ(tree.inner->widthPixels(), 64);
    EXPECT_FLOAT_EQ(tree.inner->heightMM(), 0.0f);
    EXPECT_EQ(tree.inner->heightPixels(), 0);
}

// Material "m" holding representations and resources, as the file stores
// them; the tests read back after reopening where storage matters.
class MaterialFile : public ::testing::Test
{
protected:
    // The material and its representation list are created up front, so each test can append to
    // them at once.
    MaterialFile() { file.file().getMaterials(true)->create("m", false)->getOrCreateRepresentations(true); }

    YmfMaterialNode* material() { return file.file().getMaterial("m"); }
    // The collection is created on first use, so callers need no separate setup before adding a
    // resource.
    YmfResourceCollectionNode* resources() { return material()->getResources(true); }
    YmfRepresentationNode* addRepresentation(const std::string& type)
    {
        return material()->getOrCreateRepresentations(true)->appendOfType(type);
    }
    // The index is the order in which the representations were added, which makes this the way
    // back to a node after reopen().
    YmfRepresentationNode* representation(std::uint64_t index) { return material()->getRepresentation(index); }

    // A lookup operator of the representation named `slot`, reading the
    // given locations.
    static YmfResourceLookupOperatorNode* addLookup(YmfRepresentationNode* representation, const std::string& slot,
                                                    const std::vector<std::string>& locations)
    {
        // The slot becomes the name of the child under the representation's resource operators.
        // The locations are stored as plain text, so they may name resources that are added later
        // or that do not exist at all.
        auto* lookup = dynamic_cast<YmfResourceLookupOperatorNode*>(
            representation->getResources(true)->createChild(slot, YmfResourceLookupOperatorNode::typeName(), false));
        lookup->writeStringList("ResourceLocations", locations);
        return lookup;
    }
    // A data resource of the material with "Data" of the given shape.
    YmfDataNode* addData(const std::string& location, const std::vector<std::uint64_t>& shape)
    {
        // Starting at 1 makes the product right for any rank: {4, 6, 3} gives 72 values, all of
        // them 0.5.
        std::uint64_t count = 1;
        for (std::uint64_t extent : shape)
            count *= extent;
        const std::vector<float> values(count, 0.5f);
        // With the last argument true a missing node is created, including one at a nested
        // location such as "Sub/Normal". The second call has it off and so returns the node found
        // after the write.
        getDataNodeAtPath(resources(), location, true)->writeData(values.data(), shape, false);
        return getDataNodeAtPath(resources(), location, false);
    }
    static YmfRepresentationInfoNode* info(YmfRepresentationNode* representation)
    {
        // An existing info node is reused, so several writes through info() in one test end up on
        // the same node.
        if (auto* existing = dynamic_cast<YmfRepresentationInfoNode*>(representation->getChild("com.vemko.MetaData")))
            return existing;
        return representation->createChild<YmfRepresentationInfoNode>("com.vemko.MetaData", true);
    }
    static void writeFloat(YmfBaseNode* node, const std::string& name, float value)
    {
        node->writeDataset(name, &value, H5T_NATIVE_FLOAT, sizeof value, 0, nullptr);
    }
    static void writeInt(YmfBaseNode* node, const std::string& name, std::int32_t value)
    {
        node->writeDataset(name, &value, H5T_NATIVE_INT32, sizeof value, 0, nullptr);
    }
    // Nodes fetched before this call are not used after it. The tests get them again through
    // representation(), or compare with paths saved as strings beforehand.
    void reopen() { file.reopen(true, false); }

    node_testing::TemporaryYmfFile file;
};

TEST_F(MaterialFile, DescriptionFallsBackToTheDisplayName)
{
    YmfRepresentationNode* svbrdf = addRepresentation(YmfSvbrdfNode::typeName());
    EXPECT_EQ(svbrdf->getRepresentationDescription(), L"SVBRDF");
    svbrdf->writeString("RepresentationDescription", L"");
    EXPECT_EQ(svbrdf->getRepresentationDescription(), L"") << "a stored empty text stays empty";
    // The umlaut checks that text outside ASCII survives being stored and read back.
    svbrdf->writeString("RepresentationDescription", L"Rotlack m\u00e4ttlich");
    reopen();
    EXPECT_EQ(representation(0)->getRepresentationDescription(), L"Rotlack m\u00e4ttlich");
}

TEST_F(MaterialFile, ResourcesAreFoundUnderTheOlderNameAndCreatedUnderTheCurrentOne)
{
    YmfRepresentationNode* older = addRepresentation(YmfSvbrdfNode::typeName());
    // The collection sits under the older name. Even getResources(true) must return it as it is
    // and not add a second, empty one under the current name.
    YmfBaseNode* sources =
        older->createChild("com.vemko.Sources", "com.vemko.Collection<com.vemko.ResourceOperator>", false);
    ASSERT_NE(sources, nullptr);
    EXPECT_EQ(older->findResources(), sources);
    EXPECT_EQ(older->getResources(true), sources);
    EXPECT_FALSE(older->hasChild("com.vemko.Resources"));

    YmfRepresentationNode* current = addRepresentation(YmfSvbrdfNode::typeName());
    EXPECT_EQ(current->getResources(false), nullptr);
    // A plain node now occupies the current name. Finding ignores it because of its class, yet
    // creating still has to deliver a collection of the right type under that same name.
    current->createChild("com.vemko.Resources", YmfRegularNode::typeName(), false);
    EXPECT_EQ(current->findResources(), nullptr) << "a child of another class does not count";
    ResourceOperatorCollection* created = current->getResources(true);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->getName(), "com.vemko.Resources");
    EXPECT_EQ(created->getTypeName(), "com.vemko.Collection<com.vemko.ResourceOperator>");
}

TEST_F(MaterialFile, HemisphereTablesPreferTheCollectionName)
{
    YmfRepresentationNode* svbrdf = addRepresentation(YmfSvbrdfNode::typeName());
    EXPECT_EQ(getHemisphereLUTs(svbrdf, false), nullptr);
    HemisphereLUTCollection* created = getHemisphereLUTs(svbrdf, true);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->getName(), "com.vemko.HemisphereLUTs");
    // Both names exist from here on. The "HemisphereLUTCollection" child wins although the other
    // one is older, and asking with create on does not change that.
    auto* preferred = svbrdf->createChild<HemisphereLUTCollection>("com.vemko.HemisphereLUTCollection", false);
    EXPECT_EQ(getHemisphereLUTs(svbrdf, true), preferred);
}

TEST_F(MaterialFile, SamplerIsMadeOnlyOfASamplerType)
{
    YmfRepresentationNode* svbrdf = addRepresentation(YmfSvbrdfNode::typeName());
    EXPECT_EQ(svbrdf->getSampler(), nullptr);
    // A type that is no sampler is refused, and the refusal must not leave a half-made
    // "com.vemko.Sampler" child behind.
    EXPECT_EQ(svbrdf->createSampler(YmfRegularNode::typeName()), nullptr);
    EXPECT_FALSE(svbrdf->hasChild("com.vemko.Sampler"));
    YmfAbstractSamplerNode* ward = svbrdf->createSampler("com.vemko.WardSampler");
    ASSERT_NE(ward, nullptr);
    // Creating a sampler while there is one replaces it: getSampler() then returns the factorized
    // one. `ward` is not touched after this call.
    YmfAbstractSamplerNode* factorized = svbrdf->createSampler("com.vemko.FactorizedSampler");
    ASSERT_NE(factorized, nullptr);
    EXPECT_EQ(svbrdf->getSampler(), factorized);
    EXPECT_NE(dynamic_cast<YmfFactorizedSamplerNode*>(svbrdf->getSampler()), nullptr);
}

TEST_F(MaterialFile, TopClassIsThatOfTheLastLayer)
{
    // The tree is layered / layering operator / [SVBRDF, car paint], with the clear coat filter as
    // an operand of the car paint. The last layer is the top one.
    YmfRepresentationNode* layered = addRepresentation(YmfLayeredNode::typeName());
    YmfRepresentationNode* layering =
        getOrCreateOperandsNode(layered, true)->appendOfType(YmfLayeringOperatorNode::typeName());
    RepresentationOperands* layers = getOrCreateOperandsNode(layering, true);
    layers->appendOfType(YmfSvbrdfNode::typeName());
    YmfRepresentationNode* carpaint = layers->appendOfType(YmfCarpaintNode::typeName());
    YmfClearCoatFilterNode* filter = dynamic_cast<YmfCarpaintNode*>(carpaint)->getClearCoatFilter(true);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(findLayeringOperator(layered), layering);
    // The question can be asked from the layered node or from a node deep inside a layer, and both
    // give the class of the top layer.
    EXPECT_EQ(getTopRepresentationClass(filter).wstring(), L"CarPaint");
    EXPECT_EQ(getTopRepresentationClass(layered).wstring(), L"CarPaint");

    // Without a layering operator the answer is the class of the enclosing SVBRDF, not that of the
    // Lambert model the question started from.
    YmfRepresentationNode* svbrdf = addRepresentation(YmfSvbrdfNode::typeName());
    YmfRepresentationNode* lambert =
        getOrCreateOperandsNode(svbrdf, true)->appendOfType(YmfLambertDiffuseModelNode::typeName());
    EXPECT_EQ(getTopRepresentationClass(lambert).wstring(), L"SVBRDF");
}

TEST_F(MaterialFile, SizeIsTheLargestOfItsResourcesAndItsInfo)
{
    YmfRepresentationNode* svbrdf = addRepresentation(YmfSvbrdfNode::typeName());
    // One lookup names two resources, neither of which exists yet. They are added on the next
    // lines.
    addLookup(svbrdf, "Color", {"Color", "Normal"});
    ASSERT_TRUE(addData("Color", {4, 6, 3})->setWidthMM(12.5f));
    ASSERT_TRUE(addData("Normal", {8, 2, 3})->setHeightMM(7.0f));
    writeFloat(info(svbrdf), "WidthMM", 10.0f);
    writeInt(info(svbrdf), "HeightPixel", 5);
    reopen();

    svbrdf = representation(0);
    // Each measure is the maximum on its own. Width in mm is max(12.5, 10) = 12.5, and height in
    // mm is the 7 of "Normal". Shapes are rows first, so {4, 6, 3} is 6 wide and 4 high, and {8,
    // 2, 3} is 2 wide and 8 high. That gives width 6 and height max(4, 8, 5) = 8, a combination
    // that no single resource has.
    EXPECT_FLOAT_EQ(svbrdf->widthMM(), 12.5f);
    EXPECT_FLOAT_EQ(svbrdf->heightMM(), 7.0f);
    EXPECT_EQ(svbrdf->widthPixels(), 6);
    EXPECT_EQ(svbrdf->heightPixels(), 8);
    std::vector<YmfResourceNode*> inputs;
    YmfRepresentationNode::collectInputResources(svbrdf, inputs);
    EXPECT_EQ(inputs.size(), 2u);
}

TEST_F(MaterialFile, InfoSizeWinsWhenItIsLarger)
{
    YmfRepresentationNode* svbrdf = addRepresentation(YmfSvbrdfNode::typeName());
    addLookup(svbrdf, "Color", {"Color"});
    ASSERT_TRUE(addData("Color", {4, 6, 3})->setWidthMM(12.5f));
    // The info exceeds the resource in both measures, 20 against 12.5 mm and 64 against 6 pixels.
    // This case also reads the sizes without reopening the file.
    writeFloat(info(svbrdf), "WidthMM", 20.0f);
    writeInt(info(svbrdf), "WidthPixel", 64);
    EXPECT_FLOAT_EQ(svbrdf->widthMM(), 20.0f);
    EXPECT_EQ(svbrdf->widthPixels(), 64);
}

TEST_F(MaterialFile, SecondCarPaintModelFallsBackToTheCarPaintResource)
{
    YmfRepresentationNode* cpa2 = addRepresentation(YmfSvbrdfNode::typeName());
    // "CPA2" is a stored spelling that resolves to the VudUrira2 class, so the fallback has to go
    // by the resolved class and not by the raw text.
    cpa2->writeString("RepresentationClass", L"CPA2");
    YmfRepresentationNode* svbrdf = addRepresentation(YmfSvbrdfNode::typeName());
    ASSERT_TRUE(addData("CARPAINT", {2, 2, 3})->setWidthMM(40.0f));
    // Neither representation has a lookup that names "CARPAINT", so a size of 40 can come only
    // from the fallback. Both get the same info, which leaves the class as the one difference
    // between them.
    for (YmfRepresentationNode* representation : {cpa2, svbrdf}) {
        writeFloat(info(representation), "WidthMM", 30.0f);
        writeFloat(info(representation), "HeightMM", 25.0f);
    }
    reopen();

    EXPECT_FLOAT_EQ(representation(0)->widthMM(), 40.0f);
    EXPECT_FLOAT_EQ(representation(0)->heightMM(), 25.0f) << "\"CARPAINT\" has no height";
    EXPECT_EQ(representation(0)->widthPixels(), 0) << "the rule is for millimetres only";
    EXPECT_FLOAT_EQ(representation(1)->widthMM(), 30.0f) << "not a VudUrira2 representation";
}

struct SpatialCase
{
    const char* why;
    std::vector<std::uint64_t> shape; // empty: a uniform resource
    // Also used as the height. A negative value means that no physical size is written.
    float widthMM;
    bool spatial;
};

// Both conditions are needed: more than one pixel, and a physical size. Each row after the first
// takes one of them away.
TEST_F(MaterialFile, SpatialResourcesCoverMoreThanOnePixelOverAPhysicalSize)
{
    const SpatialCase cases[] = {
        {"an image with a size", {4, 6, 3}, 10.0f, true},
        {"an image without a physical size", {4, 6, 3}, -1.0f, false},
        {"a single pixel", {1, 1, 3}, 10.0f, false},
        {"a uniform", {}, 10.0f, false},
    };
    int n = 0;
    for (const SpatialCase& c : cases) {
        SCOPED_TRACE(c.why);
        // The rows share one material, so each gets a location of its own ("R0", "R1", ...) and
        // does not read the data of an earlier row.
        std::string location = "R";
        location += std::to_string(n++);
        YmfRepresentationNode* svbrdf = addRepresentation(YmfSvbrdfNode::typeName());
        EXPECT_FALSE(svbrdf->hasSpatialResources()) << "no lookups";
        addLookup(svbrdf, "Color", {location});
        if (c.shape.empty()) {
            // A uniform holds plain values and no image, so this branch sets no physical size and
            // the row's 10 mm is not applied.
            ASSERT_TRUE(getDataNodeAtPath(resources(), location, true)->writeUniformValues({0.1f, 0.2f, 0.3f}));
        } else {
            YmfDataNode* data = addData(location, c.shape);
            if (c.widthMM >= 0.0f) {
                ASSERT_TRUE(data->setWidthMM(c.widthMM));
                ASSERT_TRUE(data->setHeightMM(c.widthMM));
            }
        }
        EXPECT_EQ(svbrdf->hasSpatialResources(), c.spatial);
    }
}

TEST_F(MaterialFile, SpectralDataNeedsVersionOneSix)
{
    YmfRepresentationNode* svbrdf = addRepresentation(YmfSvbrdfNode::typeName());
    addLookup(svbrdf, "Color", {"Spectrum"});
    // The spectrum is created directly in the material's collection under the name that the lookup
    // already refers to.
    auto* spectrum =
        dynamic_cast<YmfSpectrumNode*>(resources()->createChild("Spectrum", YmfSpectrumNode::typeName(), false));
    ASSERT_NE(spectrum, nullptr);
    EXPECT_FALSE(svbrdf->hasSpectralData()) << "no version";
    // 1.5.9 is just below the limit and 1.6.0 is exactly on it. This shows that the limit is
    // inclusive and that a high last part does not make up for a lower middle one.
    svbrdf->setVersion({1, 5, 9}, false, false);
    EXPECT_FALSE(svbrdf->hasSpectralData());
    svbrdf->setVersion({1, 6, 0}, false, false);
    EXPECT_TRUE(svbrdf->hasSpectralData());

    // The reverse case: the version is high enough, but the lookup leads to ordinary colour data,
    // so a recent version alone does not make a representation spectral.
    YmfRepresentationNode* plain = addRepresentation(YmfSvbrdfNode::typeName());
    plain->setVersion({1, 8, 0}, false, false);
    addLookup(plain, "Color", {"Color"});
    addData("Color", {2, 2, 3});
    EXPECT_FALSE(plain->hasSpectralData()) << "no spectral resource";
    EXPECT_FALSE(plain->materialHasExampleSpectra());
}

TEST_F(MaterialFile, ProcessingRecordIsLinkedOrNamed)
{
    YmfRepresentationNode* svbrdf = addRepresentation(YmfSvbrdfNode::typeName());
    EXPECT_EQ(svbrdf->getProcessingInfo(), nullptr);
    ProcessingInfoCollection* records = material()->getProcessingInfos(true);
    YmfProcessingInfoNode* named = records->create("named", false);
    YmfProcessingInfoNode* linked = records->create("linked", false);
    // The first way to refer to a record is by its name, stored as text in the representation's
    // info node.
    info(svbrdf)->writeNarrowString("RProcessingInfo", "named");
    EXPECT_EQ(svbrdf->getProcessingInfo(), named);
    // The second way is a link on the representation itself. The stored name still says "named",
    // so getting "linked" after the reopen shows that the link has priority.
    svbrdf->writeLink("ProcessingInfo", svbrdf->locationOf(linked, false, false));
    reopen();
    EXPECT_EQ(representation(0)->getProcessingInfo()->getName(), "linked");
}

TEST_F(MaterialFile, CountsTheSpecularLobes)
{
    YmfRepresentationNode* svbrdf = addRepresentation(YmfSvbrdfNode::typeName());
    // An SVBRDF without "NumLobes" counts as having one lobe. A car paint, further down, has no
    // such default and starts at 0.
    EXPECT_EQ(svbrdf->getNumLobes(), 1);
    writeInt(svbrdf, "NumLobes", 4);
    EXPECT_EQ(svbrdf->getNumLobes(), 4);

    YmfRepresentationNode* carpaint = addRepresentation(YmfCarpaintNode::typeName());
    EXPECT_EQ(carpaint->getNumLobes(), 0);
    // No resources "L0" and "L1" exist, so what is counted are the locations in the list and not
    // the nodes they lead to.
    addLookup(carpaint, "Lobes", {"L0", "L1"});
    EXPECT_EQ(carpaint->getNumLobes(), 2);

    // An arithmetic "Lobes" counts its largest lookup.
    YmfRepresentationNode* cpa2 = addRepresentation(YmfSvbrdfNode::typeName());
    // The stored class makes this SVBRDF node count through its "Lobes" operator, as the car paint
    // above does. By the plain SVBRDF rule it would give 1.
    cpa2->writeString("RepresentationClass", L"VudUrira2");
    YmfBaseNode* sum =
        cpa2->getResources(true)->createChild("Lobes", YmfArithmeticResourceOperatorNode::typeName(), false);
    auto* operands =
        sum->createChild("Operands", "com.vemko.Enumeration<com.vemko.ResourceOperator>", false);
    ASSERT_NE(operands, nullptr);
    operands->createChild("0", YmfResourceLookupOperatorNode::typeName(), false)
        ->writeStringList("ResourceLocations", {"A", "B"});
    operands->createChild("1", YmfResourceLookupOperatorNode::typeName(), false)
        ->writeStringList("ResourceLocations", {"C", "D", "E"});
    // The operands hold 2 and 3 locations. The result is the larger of the two, not the sum of 5.
    EXPECT_EQ(cpa2->getNumLobes(), 3);
}

TEST_F(MaterialFile, InputResourcesAreListedOnceEachInTheOrderTheyAreRead)
{
    YmfRepresentationNode* svbrdf = addRepresentation(YmfSvbrdfNode::typeName());
    YmfResourceNode* color = addData("Color", {2, 2, 3});
    YmfResourceNode* normal = addData("Sub/Normal", {2, 2, 3});
    addLookup(svbrdf, "A", {"Color", "Sub/Normal"});
    addLookup(svbrdf, "B", {"Color", "Sub/Normal"}); // the same list again
    // The empty location and "Missing" lead to no node and are passed over. The other two were
    // already seen through "A", so this lookup adds nothing to the inputs.
    addLookup(svbrdf, "C", {"Sub/Normal", "", "Missing", "Color"});
    // Paths are kept as strings because the nodes are compared across the reopen below.
    const std::string colorPath = color->getPath();
    const std::string normalPath = normal->getPath();
    reopen();
    svbrdf = representation(0);

    // The vector starts with a null entry so that the size check also proves that the call clears
    // what was there.
    std::vector<YmfResourceLookupOperatorNode*> lookups{nullptr};
    collectResourceOperators(svbrdf, lookups, true);
    ASSERT_EQ(lookups.size(), 2u) << "the list is cleared, the repeated list dropped";
    EXPECT_EQ(lookups[0]->getName(), "A");
    EXPECT_EQ(lookups[1]->getName(), "C");
    // With the flag off the repeated list is kept, and "A", "B" and "C" are all returned.
    collectResourceOperators(svbrdf, lookups, false);
    EXPECT_EQ(lookups.size(), 3u);

    std::vector<YmfResourceNode*> inputs{nullptr};
    YmfRepresentationNode::collectInputResources(svbrdf, inputs);
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0]->getPath(), colorPath);
    EXPECT_EQ(inputs[1]->getPath(), normalPath);
}

TEST_F(MaterialFile, ChunkTablesNameInputResourcesUnlessLookupsLieBelowAChunkLookup)
{
    addData("Color", {2, 2, 3});
    for (const char* chunk : {"Chunks/0", "Chunks/1"})
        addData(chunk, {2, 2, 3});
    // getName() gives the last part of a location, so "Chunks/1" shows up as "1" in the expected
    // lists.
    const auto namesOf = [](const std::vector<YmfResourceNode*>& nodes) {
        std::vector<std::string> names;
        for (const YmfResourceNode* node : nodes)
            names.push_back(node->getName());
        return names;
    };

    // The table names the material's resources; "/" names the collection
    // itself, which no chunk reads.
    YmfRepresentationNode* current = addRepresentation(YmfSvbrdfNode::typeName());
    addLookup(current, "Color", {"Color"});
    YmfChunkLookupOperatorNode* chunks = getChunkLookupOperator(current, true);
    // The two lists run in parallel, with one channel and chunk pair for each location.
    ASSERT_TRUE(chunks->writeChannelChunkPairs({"Chunks/1", "/", "Color", "Chunks/0"},
                                               {{0, 0}, {0, 1}, {1, 0}, {1, 1}}));

    // Older files keep a lookup per chunk below the chunk lookup; those are
    // read, and the table is not.
    YmfRepresentationNode* older = addRepresentation(YmfSvbrdfNode::typeName());
    chunks = getChunkLookupOperator(older, true);
    // The table names "Chunks/1" and the lookup below names "Chunks/0", so the result tells which
    // of the two was read.
    ASSERT_TRUE(chunks->writeChannelChunkPairs({"Chunks/1"}, {{0, 0}}));
    chunks->createChild<YmfResourceLookupOperatorNode>("0", false)->writeStringList("ResourceLocations",
                                                                                     {"Chunks/0"});

    // A table whose columns are of another type is skipped.
    YmfRepresentationNode* damaged = addRepresentation(YmfSvbrdfNode::typeName());
    chunks = getChunkLookupOperator(damaged, true);
    // The table is written by hand to give it float columns. The location itself names an existing
    // resource, so an empty result can only be due to the column type.
    chunks->writeStringList("ResourceLocations", {"Chunks/0"});
    Table table;
    table.emplace("Channel", std::vector<float>{0.0f});
    table.emplace("Chunk", std::vector<float>{0.0f});
    ASSERT_TRUE(chunks->writeTable("ChannelChunkPairs", table));
    reopen();

    std::vector<YmfResourceNode*> inputs;
    YmfRepresentationNode::collectInputResources(representation(0), inputs);
    // The "Color" lookup comes first, then the table in its own order: "1", nothing for "/",
    // "Color" again and therefore dropped, then "0".
    EXPECT_EQ(namesOf(inputs), (std::vector<std::string>{"Color", "1", "0"}));
    YmfRepresentationNode::collectInputResources(representation(1), inputs);
    EXPECT_EQ(namesOf(inputs), (std::vector<std::string>{"0"}));
    // `inputs` still holds a node from the call before, so the empty result also shows that the
    // vector is cleared when nothing is found.
    YmfRepresentationNode::collectInputResources(representation(2), inputs);
    EXPECT_TRUE(inputs.empty());
}

TEST(CollectChunkLookupOperators, AppendsInPreOrderAndSkipsBelowFoundOnRequest)
{
    node_testing::TemporaryYmfFile file;
    YmfRegularNode& root = file.root();
    // The tree is root / a / inner and root / b / c. `b` is a plain node, so reaching `c` requires
    // the walk to descend through nodes that do not match.
    auto* a = root.createChild<YmfChunkLookupOperatorNode>("a", false);
    auto* inner = a->createChild<YmfChunkLookupOperatorNode>("inner", false);
    YmfBaseNode* b = root.createChild("b", YmfRegularNode::typeName(), false);
    auto* c = b->createChild<YmfChunkLookupOperatorNode>("c", false);
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(c, nullptr);

    std::vector<YmfChunkLookupOperatorNode*> found{nullptr};
    collectChunkLookupOperators(&root, found, false);
    EXPECT_EQ(found, (std::vector<YmfChunkLookupOperatorNode*>{nullptr, a, inner, c})) << "appended, not cleared";
    found.clear();
    // With the flag on, the walk does not go below a found node, so `inner` is left out. `c` stays
    // because the `b` above it is no match.
    collectChunkLookupOperators(&root, found, true);
    EXPECT_EQ(found, (std::vector<YmfChunkLookupOperatorNode*>{a, c}));
    found.clear();
    // The start node neither counts as found nor stops the walk, so `inner` is reached although it
    // lies below a chunk lookup.
    collectChunkLookupOperators(a, found, true);
    EXPECT_EQ(found, (std::vector<YmfChunkLookupOperatorNode*>{inner})) << "the node itself is not listed";
}

} // namespace
