/*
 * Tests the container resources against real temporary files, building small trees of collections,
 * enumerations and data nodes and then querying them. The enumeration tests cover colours, texture
 * lists and the order in which a pixel width is looked up. The container tests cover sizes
 * inherited through nesting and a collection's refusal to read values. Size queries pass true for
 * noLegacy, which keeps the old-file lookup out of the expected results.
 */
#include "ymf/nodes/YmfResourceContainerNodes.h"

#include "utils/Texture.h"
#include "vk/image/Image.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/testing/NodeDatasets.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace ymf;
using ymf::node_testing::TemporaryYmfFile;
using ymf::node_testing::writeFloats;
using Texture = KELMIRO::utils::Texture<float>;

void writeInt(YmfBaseNode& node, const std::string& name, std::int32_t value)
{
    // Rank 0 with no dimensions stores a single value, which the size lookups read back as one
    // integer.
    node.writeDataset(name, &value, H5T_NATIVE_INT32, sizeof(value), 0, nullptr);
}

YmfResourceEnumerationNode* newEnumeration(TemporaryYmfFile& file, const std::string& name = "parts")
{
    return file.root().getFileResources(true)->createChild<YmfResourceEnumerationNode>(name, false);
}

TEST(YmfResourceEnumerationNode, ReadsAColourFromOneElementOrThreeScalars)
{
    TemporaryYmfFile file;
    auto* scalars = newEnumeration(file, "scalars");
    for (float value : {0.1f, 0.2f, 0.3f})
        ASSERT_TRUE(scalars->appendOfType(YmfUniformNode::typeName())->writeUniformScalar(value));
    auto* colour = newEnumeration(file, "colour");
    auto* rgb = dynamic_cast<YmfTrichromaticColorNode*>(colour->appendOfType(YmfTrichromaticColorNode::typeName()));
    ASSERT_NE(rgb, nullptr);
    writeFloats(*rgb, "Values", {3}, {0.7f, 0.8f, 0.9f});
    // The nodes are fetched again by name after reopening, so the checks below run on what was
    // stored in the file and not on the objects that wrote it.
    file.reopen(true, true);
    auto* resources = file.root().findFileResources();
    scalars = dynamic_cast<YmfResourceEnumerationNode*>(resources->getChild("scalars"));
    colour = dynamic_cast<YmfResourceEnumerationNode*>(resources->getChild("colour"));
    ASSERT_NE(scalars, nullptr);
    ASSERT_NE(colour, nullptr);

    float values[3] = {0, 0, 0};
    ASSERT_TRUE(scalars->readUniformColor(values));
    EXPECT_EQ(std::vector<float>(values, values + 3), (std::vector<float>{0.1f, 0.2f, 0.3f}));
    ASSERT_TRUE(colour->readUniformColor(values));
    EXPECT_EQ(std::vector<float>(values, values + 3), (std::vector<float>{0.7f, 0.8f, 0.9f}));
    // Rank and dimension are those of element 0, whose "Values" has shape {3}. The enumeration
    // adds no axis of its own.
    EXPECT_EQ(colour->dataRank(), 1);
    EXPECT_EQ(colour->dimension(0), 3u);
    float scalar = 0;
    EXPECT_FALSE(scalars->readScalar(&scalar)) << "three elements are no scalar";
}

TEST(YmfResourceEnumerationNode, TwoScalarsAreNoColour)
{
    TemporaryYmfFile file;
    auto* scalars = newEnumeration(file);
    for (float value : {0.1f, 0.2f})
        ASSERT_TRUE(scalars->appendOfType(YmfUniformNode::typeName())->writeUniformScalar(value));
    // The fives are markers: one still in place after the failed read shows that the output was
    // not written.
    float values[3] = {5, 5, 5};
    EXPECT_FALSE(scalars->readUniformColor(values));
    EXPECT_EQ(values[0], 5.0f);
}

TEST(YmfResourceEnumerationNode, ReadsOneTexturePerElementUntilTheFirstFailure)
{
    TemporaryYmfFile file;
    auto* empty = newEnumeration(file, "empty");
    // Starting with two textures shows that readTextures clears the list even when there is
    // nothing to read.
    std::vector<Texture> textures(2);
    EXPECT_TRUE(empty->readTextures(textures, false));
    EXPECT_TRUE(textures.empty());
    EXPECT_EQ(empty->dataRank(), 0);
    EXPECT_FALSE(empty->isStoredAsHalf());

    auto* levels = newEnumeration(file, "levels");
    auto* first = dynamic_cast<YmfDataNode*>(levels->appendOfType(YmfDataNode::typeName()));
    ASSERT_TRUE(first->writeImage(Texture(2, 2, 1, 1), false, true));
    // This gap in the middle makes readTextures stop after element 0, which is why one texture
    // remains in the list although the call returns false.
    levels->appendOfType(YmfDataNode::typeName()); // holds no "Data"
    auto* third = dynamic_cast<YmfDataNode*>(levels->appendOfType(YmfDataNode::typeName()));
    ASSERT_TRUE(third->writeImage(Texture(1, 1, 1, 1), false, true));

    EXPECT_FALSE(levels->readTextures(textures, false));
    EXPECT_EQ(textures.size(), 1u);
    EXPECT_FALSE(levels->isStoredAsHalf()) << "element 1 holds no half data";
    vk::Image<float> image;
    // A single level is read directly from its element, so the unreadable element 1 does not stand
    // in the way of element 2. With three elements, level 3 is the first one out of range.
    EXPECT_TRUE(levels->readImage(image, 2, false));
    EXPECT_FALSE(levels->readImage(image, 3, false));
    EXPECT_FALSE(levels->readImage(image, -1, false));
}

TEST(YmfResourceEnumerationNode, PixelSizeComesFromItsWalkThenElementZero)
{
    struct Case
    {
        const char* why;
        bool layout;
        bool elementWidth;
        bool ownWidth;
        std::uint32_t expected;
    };
    // The cases remove one source at a time, so each row shows which source answers next: 99 from
    // the enumeration, 6 from the layout, 42 from the element's dataset, then the default 7.
    const Case cases[] = {
        {"the enumeration's own WidthPixel", true, true, true, 99},
        {"element 0's layout axis U", true, true, false, 6},
        {"element 0's own WidthPixel", false, true, false, 42},
        {"the default", false, false, false, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TemporaryYmfFile file;
        auto* parts = newEnumeration(file);
        auto* element = dynamic_cast<YmfDataNode*>(parts->appendOfType(YmfDataNode::typeName()));
        ASSERT_NE(element, nullptr);
        // The shape needs 4 * 6 * 3 = 72 values. The axis sizes all differ, so picking the wrong
        // axis for U would give 4 or 3 instead of 6.
        writeFloats(*element, "Data", {4, 6, 3}, std::vector<float>(72, 0.0f));
        if (c.layout) {
            ASSERT_TRUE(element->setLayout({L"V", L"U", L"R,G,B"}));
        }
        if (c.elementWidth)
            writeInt(*element, "WidthPixel", 42);
        if (c.ownWidth)
            writeInt(*parts, "WidthPixel", 99);
        EXPECT_EQ(parts->widthPixels(7, true), c.expected);
    }
}

TEST(YmfResourceContainers, PhysicalSizeAndPixelSizeOfNestedContainers)
{
    TemporaryYmfFile file;
    auto* outer = file.root().getFileResources(true)->createChild<YmfResourceCollectionNode>("outer", false);
    auto* inner = outer->createChild<YmfResourceCollectionNode>("inner", false);
    ASSERT_NE(inner, nullptr);
    writeInt(*outer, "WidthPixel", 512);
    // The inner collection stores no width, so the walk finds 512 on the outer one. No resource on
    // the chain stores a height, so the default 3 comes back.
    EXPECT_EQ(inner->widthPixels(0, true), 512u);
    EXPECT_EQ(inner->heightPixels(3, true), 3u);

    ASSERT_TRUE(outer->setWidthMM(20.0f));
    auto* parts = outer->createChild<YmfResourceEnumerationNode>("parts", false);
    auto* element = dynamic_cast<YmfDataNode*>(parts->appendOfType(YmfDataNode::typeName()));
    ASSERT_NE(element, nullptr);
    // Sizes are added from the outside in, and each new one must take over: 20 from the
    // collection, 15 from element 0, then 10 from the enumeration itself.
    EXPECT_EQ(parts->widthMM(0.0f, true), 20.0f) << "the enclosing collection";
    ASSERT_TRUE(element->setWidthMM(15.0f));
    EXPECT_EQ(parts->widthMM(0.0f, true), 15.0f) << "element 0 before the enclosing resources";
    ASSERT_TRUE(parts->setWidthMM(10.0f));
    EXPECT_EQ(parts->widthMM(0.0f, true), 10.0f) << "its own size first";
    // The 10 on "parts" belongs to a sibling and is not on the chain of "inner", which still
    // inherits 20.
    EXPECT_EQ(inner->widthMM(1.0f, true), 20.0f);
}

TEST(YmfResourceCollectionNode, HoldsNoValues)
{
    TemporaryYmfFile file;
    auto* collection = file.root().getFileResources(true)->createChild<YmfResourceCollectionNode>("c", false);
    ASSERT_NE(collection, nullptr);
    // The child holds a readable scalar, so the failures below show that a collection does not
    // pass on its children's values.
    ASSERT_TRUE(collection->createChild<YmfUniformNode>("u", false)->writeUniformScalar(1.0f));
    float value = 0;
    std::vector<Texture> textures;
    vk::Image<float> image;
    EXPECT_FALSE(collection->readScalar(&value));
    EXPECT_FALSE(collection->readTextures(textures, false));
    EXPECT_FALSE(collection->readImage(image, 0, false));
    EXPECT_FALSE(collection->isSpectral());
    EXPECT_FALSE(collection->isStoredAsHalf());
    EXPECT_EQ(collection->dataRank(), 0);
    EXPECT_EQ(collection->resourceKind(), ResourceKind::Collection);
}

} // namespace
