/*
 * Checks how a layered representation derives its size from its layers, using node trees in a
 * temporary file. The fixture makes the layered node with an empty operands enumeration;
 * sizedLayer puts representations of known size beside it, and addLayer ties them in through
 * lookups.
 */
#include "ymf/nodes/YmfLayeredNode.h"

#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/YmfRepresentationLookupNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <H5Tpublic.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace ymf;

using Operands = YmfEnumerationNode<YmfRepresentationNode>;

void writeSize(YmfBaseNode& info, float widthMM, float heightMM, std::int32_t widthPixels, std::int32_t heightPixels)
{
    info.writeDataset("WidthMM", &widthMM, H5T_NATIVE_FLOAT, sizeof widthMM, 0, nullptr);
    info.writeDataset("HeightMM", &heightMM, H5T_NATIVE_FLOAT, sizeof heightMM, 0, nullptr);
    info.writeDataset("WidthPixel", &widthPixels, H5T_NATIVE_INT32, sizeof widthPixels, 0, nullptr);
    info.writeDataset("HeightPixel", &heightPixels, H5T_NATIVE_INT32, sizeof heightPixels, 0, nullptr);
}

class YmfLayeredNodeTest : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can use both pointers
    // without checking them.
    void SetUp() override
    {
        layered = file.root().createChild<YmfLayeredNode>("layered", false);
        ASSERT_NE(layered, nullptr);
        operands = layered->createChild<Operands>("com.vemko.Operands", false);
        ASSERT_NE(operands, nullptr);
    }

    // The layer lies below the root, not below the layered node, and its size is kept in its own
    // info node.
    YmfRepresentationNode* sizedLayer(const std::string& name, float widthMM, float heightMM, std::int32_t widthPixels,
                                      std::int32_t heightPixels)
    {
        auto* layer = file.root().createChild<YmfSvbrdfNode>(name, false);
        writeSize(*layer->createChild<YmfRepresentationInfoNode>("com.vemko.MetaData", false), widthMM, heightMM,
                  widthPixels, heightPixels);
        return layer;
    }

    void addLayer(const YmfBaseNode* destination)
    {
        // appendOfType names the lookups "0", "1", ... in the order of the calls, the naming by
        // which the size search finds them.
        auto* lookup = dynamic_cast<YmfRepresentationLookupNode*>(
            operands->appendOfType(YmfRepresentationLookupNode::typeName()));
        ASSERT_NE(lookup, nullptr);
        // Without a destination the lookup exists but has no link to follow.
        if (destination != nullptr)
            lookup->writeLink("LookupDestination", destination->getPath());
    }

    ymf::node_testing::TemporaryYmfFile file;
    YmfLayeredNode* layered = nullptr;
    Operands* operands = nullptr;
};

TEST_F(YmfLayeredNodeTest, TakesTheLargestSizeOfItsLayers)
{
    // The largest values are spread over both layers: "a" gives 40 mm of width and 800 pixels of
    // height, "b" gives 30 mm of height and 400 pixels of width.
    addLayer(sizedLayer("a", 40.0f, 10.0f, 100, 800));
    addLayer(nullptr); // leads nowhere: skipped
    addLayer(sizedLayer("b", 20.0f, 30.0f, 400, 200));
    operands->appendOfType(YmfSvbrdfNode::typeName()); // no lookup: skipped

    EXPECT_FLOAT_EQ(layered->widthMM(), 40.0f);
    EXPECT_FLOAT_EQ(layered->heightMM(), 30.0f);
    EXPECT_EQ(layered->widthPixels(), 400);
    EXPECT_EQ(layered->heightPixels(), 800);
}

TEST_F(YmfLayeredNodeTest, OwnInfoDecidesThePhysicalSizeButNotThePixels)
{
    addLayer(sizedLayer("a", 40.0f, 10.0f, 100, 800));
    auto* info = layered->createChild<YmfRepresentationInfoNode>("com.vemko.MetaData", false);
    ASSERT_NE(info, nullptr);
    // Without "WidthMM" the info node still decides: 0.
    EXPECT_FLOAT_EQ(layered->widthMM(), 0.0f);

    const float width = 12.5f;
    info->writeDataset("WidthMM", &width, H5T_NATIVE_FLOAT, sizeof width, 0, nullptr);
    EXPECT_FLOAT_EQ(layered->widthMM(), 12.5f);
    // "HeightMM" is still missing, so the answer is 0 and not the 10 of the layer.
    EXPECT_FLOAT_EQ(layered->heightMM(), 0.0f);
    EXPECT_EQ(layered->widthPixels(), 100);
    EXPECT_EQ(layered->heightPixels(), 800);
}

TEST_F(YmfLayeredNodeTest, LayerLeadingBackToItselfAddsNothing)
{
    addLayer(sizedLayer("a", 40.0f, 10.0f, 100, 800));
    // Measuring reaches the layered node again through layer "1". That inner call gives 0, so the
    // maximum stays at the 40 of layer "0"; without the guard the calls would not end.
    addLayer(layered);
    EXPECT_FLOAT_EQ(layered->widthMM(), 40.0f);
    EXPECT_EQ(layered->heightPixels(), 800);
}

} // namespace
