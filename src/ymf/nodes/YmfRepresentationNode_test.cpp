#include "ymf/nodes/YmfRepresentationNode.h"

#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfLayeredNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <H5Tpublic.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ymf;

using Operands = YmfEnumerationNode<YmfRepresentationNode>;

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

    svbrdf->setVersion({-1, -1, -1}, false, false);
    EXPECT_FALSE(svbrdf->hasDataset("Version"));
}

// outer (1.9.0) / "com.vemko.Operands" / "0" middle (1.5.0) / "com.vemko.Operands" / "0" inner
struct NestedRepresentations
{
    explicit NestedRepresentations(YmfRegularNode& root)
    {
        outer = root.createChild<YmfLayeredNode>("outer", false);
        middle = outer->createChild<Operands>("com.vemko.Operands", false)->appendOfType(YmfLayeredNode::typeName());
        inner = middle->createChild<Operands>("com.vemko.Operands", false)
                    ->appendOfType(YmfLambertDiffuseModelNode::typeName());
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

    tree.inner->setVersion({1, 8, 0}, false, false);
    EXPECT_EQ(tree.middle->getVersion(), (YmfVersion{1, 5, 0}));
}

TEST(YmfRepresentationNode, VersionWithUpdateFileRaisesTheFileVersion)
{
    ymf::node_testing::TemporaryYmfFile file;
    auto* materials = file.root().createChild<YmfCollectionNode<YmfMaterialNode>>("com.vemko.Materials", false);
    auto* representations =
        materials->create("material", false)->createChild<Operands>("com.vemko.Representations", false);
    YmfRepresentationNode* svbrdf = representations->appendOfType(YmfSvbrdfNode::typeName());
    ASSERT_NE(svbrdf, nullptr);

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
    auto* carpaint = file.root().createChild<YmfCarpaintNode>("carpaint", false);
    auto* operands = carpaint->createChild<Operands>("com.vemko.Operands", false);
    auto* lobe = dynamic_cast<YmfGGXSpecularModelNode*>(operands->appendOfType(YmfGGXSpecularModelNode::typeName()));
    ASSERT_NE(lobe, nullptr);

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
        if (c.stored != nullptr)
            lobe->writeNarrowString("RepresentationClass", c.stored);
        else
            lobe->removeDataset("RepresentationClass");
        const RepresentationClass resolved = lobe->getRepresentationClass(c.inherit);
        EXPECT_EQ(resolved.wstring(), c.expected);
        EXPECT_EQ(resolved.empty() ? -1 : resolved.entry()->index, c.expectedIndex);
    }
}

TEST(YmfRepresentationNode, EmptyStoredClassHidesTheDefaultClass)
{
    ymf::node_testing::TemporaryYmfFile file;
    auto* svbrdf = file.root().createChild<YmfSvbrdfNode>("svbrdf", false);
    EXPECT_EQ(svbrdf->getRepresentationClass(false).wstring(), L"SVBRDF");
    EXPECT_EQ(svbrdf->getRepresentationClass(true).wstring(), L"SVBRDF");
    EXPECT_EQ(svbrdf->displayName(), L"SVBRDF");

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
    auto* outerInfo = tree.outer->createChild<YmfRepresentationInfoNode>("com.vemko.MetaData", false);
    ASSERT_NE(outerInfo, nullptr);
    EXPECT_EQ(tree.inner->getRepresentationInfo(), outerInfo);

    const float width = 30.0f;
    const std::int32_t pixels = 64;
    outerInfo->writeDataset("WidthMM", &width, H5T_NATIVE_FLOAT, sizeof width, 0, nullptr);
    outerInfo->writeDataset("WidthPixel", &pixels, H5T_NATIVE_INT32, sizeof pixels, 0, nullptr);
    EXPECT_FLOAT_EQ(tree.inner->widthMM(), 30.0f);
    EXPECT_EQ(tree.inner->widthPixels(), 64);
    EXPECT_FLOAT_EQ(tree.inner->heightMM(), 0.0f);
    EXPECT_EQ(tree.inner->heightPixels(), 0);
}

} // namespace
