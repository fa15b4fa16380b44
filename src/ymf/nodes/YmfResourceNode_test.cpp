/*
 * Builds temporary files node by node and checks what a resource node answers for its size,
 * origin, type, layout, colour specification and users. The plain tests cover values stored on the
 * node, values taken from an enclosing resource, and what the setters write or refuse. The
 * LegacyFile fixture keeps older-style values outside the resource; they are reached from the
 * resource through the lookup operator that names it to the representation, its info and its
 * processing record. A read with noLegacy or ownOnly set shuts those places out.
 */
#include "ymf/nodes/YmfResourceNode.h"

#include "utils/Texture.h"
#include "vk/image/Image.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMetaDataNode.h"
#include "ymf/nodes/YmfProcessingInfoNode.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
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
using resource::ResourceType;

// Answers null when the collection cannot be made, so callers assert on the result before using
// it.
YmfMaterialNode* newMaterial(TemporaryYmfFile& file)
{
    auto* materials = file.root().createChild<YmfCollectionNode<YmfMaterialNode>>("com.vemko.Materials", false);
    return materials != nullptr ? materials->create("m", false) : nullptr;
}

// "parts" stores no size, origin or type itself, so a value from "outer" has to pass through it to
// reach the nested node; "alone" shows the answer without an enclosing resource.
TEST(YmfResourceNode, SizeOriginAndTypeComeFromTheNearestEnclosingResource)
{
    TemporaryYmfFile file;
    auto* outer = file.root().createChild<YmfResourceCollectionNode>("outer", false);
    auto* parts = outer->createChild<YmfResourceEnumerationNode>("parts", false);
    auto* nested = dynamic_cast<YmfDataNode*>(parts->appendOfType(YmfDataNode::typeName()));
    auto* alone = file.root().createChild<YmfDataNode>("alone", false);
    ASSERT_NE(nested, nullptr);
    ASSERT_NE(alone, nullptr);

    ASSERT_TRUE(outer->setWidthMM(12.5f));
    EXPECT_EQ(nested->widthMM(0.0f, true), 12.5f);
    EXPECT_EQ(alone->widthMM(0.0f, true), 0.0f);

    // Below a resource the origin is never empty; the outermost resource
    // answers the caller's default.
    EXPECT_EQ(nested->getTextureOrigin({}, true).wstring(), L"TOP_LEFT");
    EXPECT_TRUE(outer->getTextureOrigin({}, true).empty());
    ASSERT_TRUE(outer->setTextureOrigin(TextureOrigin(TextureOrigin::BOTTOM_LEFT)));
    // Written as raw text, past the setter. The reader cannot match the name and goes on to
    // "outer" instead of stopping here.
    nested->writeString("TextureOrigin", L"UPSIDE_DOWN");
    EXPECT_EQ(nested->getTextureOrigin({}, true).wstring(), L"BOTTOM_LEFT") << "an unknown name is ignored";
    ASSERT_TRUE(nested->setTextureOrigin({}));
    EXPECT_FALSE(nested->hasDataset("TextureOrigin"));

    ASSERT_TRUE(outer->setType(ResourceType(ResourceType::Normal), false));
    EXPECT_EQ(nested->getType({}, true).wstring(), L"Normal");
    // Unlike an unknown origin, a stored type ends the walk even when its text is empty: neither
    // "Normal" on "outer" nor the default Alpha is used.
    nested->writeString("Type", L"");
    EXPECT_TRUE(nested->getType(ResourceType(ResourceType::Alpha), true).empty()) << "an empty text decides";
    EXPECT_EQ(alone->getType(ResourceType(ResourceType::Alpha), true).wstring(), L"Alpha");
    // An unfamiliar type name is kept as text and handed back unchanged.
    nested->writeString("Type", L"Glitter");
    EXPECT_EQ(nested->getType({}, true).wstring(), L"Glitter");
    EXPECT_FALSE(nested->getType({}, true) == ResourceType::Color);

    // The outermost resource is left out of paths, so its own is empty and the nested node's
    // begins with "parts"; the enumeration named its first child "0".
    EXPECT_EQ(outer->getResourcePath(), "");
    EXPECT_EQ(nested->getResourcePath(), "parts/0");
}

// In the second case V is axis 0 and U is axis 2, so the order starts 0, 2 and goes on with the
// remaining axes 1 and 3; their extents in {4, 2, 6, 3} are 2 and 3, which gives the extra
// dimensions. Without a layout, rank 4 takes axis 1 as rows and axis 2 as columns, which leaves 0
// and 3.
TEST(YmfResourceNode, AxisOrderFollowsTheLayout)
{
    struct Case
    {
        const char* why;
        std::vector<hsize_t> shape;
        std::vector<std::wstring> layout;
        bool known;
        // Where no order can be found this is the preset 9, because the call must then leave the
        // vector alone.
        std::vector<int> order;
        // Empty below rank 4 and on failure. The vector starts with a 9, so an empty result proves
        // that the call cleared it.
        std::vector<std::uint64_t> extraDims;
    };
    const Case cases[] = {
        {"columns stored first", {6, 4, 3}, {L"U", L"V", L"R,G,B"}, true, {1, 0, 2}, {}},
        {"an index axis between", {4, 2, 6, 3}, {L"V", L"Index", L"U", L"R,G,B"}, true, {0, 2, 1, 3}, {2, 3}},
        {"no U axis", {4, 3}, {L"V", L"R,G,B"}, false, {9}, {}},
        {"rank 4 without layout", {2, 4, 6, 3}, {}, true, {1, 2, 0, 3}, {2, 3}},
        {"rank 3 without layout", {4, 6, 3}, {}, true, {0, 1, 2}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TemporaryYmfFile file;
        auto* data = file.root().createChild<YmfDataNode>("data", false);
        writeFloats(*data, "Data", c.shape, std::vector<float>(200, 0.0f));
        if (!c.layout.empty()) {
            ASSERT_TRUE(data->setLayout(c.layout));
        }
        std::vector<int> order{9};
        std::vector<std::uint64_t> extraDims{9};
        EXPECT_EQ(data->getAxisOrderAndExtraDims(order, extraDims), c.known);
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(extraDims, c.extraDims);
    }
}

TEST(YmfResourceNode, LayoutAndTypeSettersWriteWhereTheyApply)
{
    TemporaryYmfFile file;
    auto* data = file.root().createChild<YmfDataNode>("data", false);
    auto* uniform = file.root().createChild<YmfUniformNode>("uniform", false);
    writeFloats(*data, "Data", {4, 6, 3}, std::vector<float>(72, 0.0f));

    // The uniform stands for a resource that is not spatial. It refuses a layout set directly, yet
    // accepts a type with its layout requested: the type is stored, the layout is skipped and the
    // answer is still true.
    EXPECT_FALSE(uniform->setLayout({L"V", L"U"}));
    EXPECT_TRUE(uniform->setType(ResourceType(ResourceType::Color), true));
    EXPECT_FALSE(uniform->hasDataset("Layout"));

    ASSERT_TRUE(data->setType(ResourceType(ResourceType::Color), true));
    std::vector<std::wstring> layout;
    ASSERT_TRUE(data->getLayout(layout, true));
    EXPECT_EQ(layout, (std::vector<std::wstring>{L"V", L"U", L"R,G,B"}));
    std::uint32_t size = 0;
    ASSERT_TRUE(data->axisSizeByName(L"U", size));
    EXPECT_EQ(size, 6u);
    EXPECT_FALSE(data->axisSizeByName(L"W", size));

    ASSERT_TRUE(data->setType({}, true));
    EXPECT_FALSE(data->hasDataset("Type"));
    EXPECT_FALSE(data->hasDataset("Layout"));
    ASSERT_TRUE(data->setLayout({L"V", L"U", L"X"}));
    ASSERT_TRUE(data->setLayout({}));
    EXPECT_FALSE(data->hasDataset("Layout"));
}

TEST(YmfResourceNode, ReadsBackEveryWrittenProperty)
{
    TemporaryYmfFile file;
    auto* spec = file.file().getColorSpecs(true)->createChild<YmfColorSpecNode>("D65", false);
    auto* data = file.root().getFileResources(true)->createChild<YmfDataNode>("data", false);
    ASSERT_NE(spec, nullptr);
    ASSERT_TRUE(data->setWidthMM(21.5f));
    ASSERT_TRUE(data->setHeightMM(11.25f));
    ASSERT_TRUE(data->setTextureOrigin(TextureOrigin(TextureOrigin::BOTTOM_LEFT)));
    ASSERT_TRUE(data->setType(ResourceType(ResourceType::Height), false));
    ASSERT_TRUE(data->setLayout({L"V", L"U", L"Height"}));
    data->writeLink("ColorSpec", data->locationOf(spec, false, true));
    // Makes the reads below come from the file's contents. The earlier node pointers are not used
    // past this point: the data node is looked up again, and the specification is compared by
    // name.
    file.reopen(true, true);

    data = dynamic_cast<YmfDataNode*>(file.root().findFileResources()->getChild("data"));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->widthMM(0.0f, true), 21.5f);
    EXPECT_EQ(data->heightMM(0.0f, true), 11.25f);
    EXPECT_EQ(data->getTextureOrigin({}, true).wstring(), L"BOTTOM_LEFT");
    EXPECT_EQ(data->getType({}, true).wstring(), L"Height");
    std::vector<std::wstring> layout;
    ASSERT_TRUE(data->getLayout(layout, true));
    EXPECT_EQ(layout, (std::vector<std::wstring>{L"V", L"U", L"Height"}));
    ASSERT_NE(data->getColorSpec(true), nullptr);
    EXPECT_EQ(data->getColorSpec(true)->getName(), "D65");
}

TEST(YmfResourceNode, FindsItsColourSpecificationByLinkOrOlderName)
{
    TemporaryYmfFile file;
    auto* outer = file.root().createChild<YmfResourceCollectionNode>("outer", false);
    auto* data = outer->createChild<YmfDataNode>("data", false);
    outer->writeNarrowString("RColorSpec", "sRGB,E");
    data->writeNarrowString("RColorSpec", "sRGB,E");
    EXPECT_EQ(data->findColorSpecLink(), nullptr) << "no colour-spec collection yet";

    auto* colorSpecs = file.file().getColorSpecs(true);
    auto* srgb = colorSpecs->createChild<YmfColorSpecNode>("sRGB,E", false);
    auto* linked = colorSpecs->createChild<YmfColorSpecNode>("Linked", false);
    EXPECT_EQ(data->getColorSpec(true), srgb);

    // With its own name gone, "data" depends on "outer", which now has both a link and a name; the
    // link is tried first on the same node.
    data->removeDataset("RColorSpec");
    outer->writeLink("ColorSpec", outer->locationOf(linked, false, true));
    EXPECT_EQ(data->getColorSpec(true), linked) << "the enclosing resource's link comes before its older name";
    // The link now leads from "outer" to itself, a node of the wrong class, so the search falls
    // back to the name still stored on "outer".
    outer->writeLink("ColorSpec", outer->locationOf(outer, false, true));
    EXPECT_EQ(data->getColorSpec(true), srgb) << "a link that leads to no colour specification is passed over";
}

TEST(YmfResourceNode, SpectralValuesNeedAColourTypeAndASpectralSpecification)
{
    TemporaryYmfFile file;
    auto* colorSpecs = file.file().getColorSpecs(true);
    auto* spectral = colorSpecs->createChild<YmfColorSpecNode>("spectral", false);
    spectral->writeString("Type", L"Spectral");
    writeFloats(*spectral, "Wavelengths", {3}, {450, 550, 650});
    auto* trichromatic = colorSpecs->createChild<YmfColorSpecNode>("rgb", false);
    trichromatic->writeString("Type", L"NonSpectral");

    auto* uniform = file.root().getFileResources(true)->createChild<YmfUniformNode>("u", false);
    // The node is a uniform already, so the writer has no need to replace it and the pointer stays
    // usable.
    ASSERT_TRUE(uniform->writeUniformValues({0.1f, 0.2f, 0.3f}));
    uniform->writeLink("ColorSpec", uniform->locationOf(spectral, false, true));
    // Without a type the node is not spectral although its specification is. Spectra can still be
    // had, because a specification restricts only resources of type Color.
    EXPECT_FALSE(uniform->isSpectral()) << "no type";
    EXPECT_TRUE(uniform->canProvideSpectra(false));

    ASSERT_TRUE(uniform->setType(ResourceType(ResourceType::Color), false));
    EXPECT_TRUE(uniform->isSpectral());
    std::vector<float> wavelengths;
    std::vector<float> values;
    ASSERT_TRUE(uniform->readSpectrum(wavelengths, values));
    EXPECT_EQ(wavelengths, (std::vector<float>{450, 550, 650}));
    EXPECT_EQ(values, (std::vector<float>{0.1f, 0.2f, 0.3f}));

    uniform->writeLink("ColorSpec", uniform->locationOf(trichromatic, false, true));
    EXPECT_FALSE(uniform->isSpectral());
    EXPECT_FALSE(uniform->readWavelengths(wavelengths));
    EXPECT_FALSE(uniform->canProvideSpectra(false));
    EXPECT_TRUE(uniform->canProvideSpectra(true));
    YmfSpectrumArrayNode* matrix = trichromatic->getToSpectralMatrix(true, false);
    ASSERT_NE(matrix, nullptr);
    // Storing wavelengths is enough for the matrix to count as non-empty; until then only
    // assumeYes gave a positive answer.
    writeFloats(*matrix, "Wavelengths", {2}, {400, 700});
    EXPECT_TRUE(uniform->canProvideSpectra(false));
}

TEST(YmfResourceNode, FindsTheLookupOperatorsThatReferenceIt)
{
    TemporaryYmfFile file;
    YmfMaterialNode* material = newMaterial(file);
    ASSERT_NE(material, nullptr);
    auto* colour = getMaterialResources(material, true)->createChild<YmfDataNode>("Color", false);
    auto* op = material->createChild<YmfResourceLookupOperatorNode>("op", false);
    auto* other = material->createChild<YmfResourceLookupOperatorNode>("other", false);
    ASSERT_NE(colour, nullptr);
    // "Color" and "/Color/" resolve to the same resource, and "Missing" to none. The operator is
    // therefore listed twice, once per matching location, and "other" not at all.
    op->writeStringList("ResourceLocations", {"Color", "Missing", "/Color/"});
    other->writeStringList("ResourceLocations", {"Missing"});

    std::vector<YmfResourceLookupOperatorNode*> operators;
    colour->findReferencingLookupOperators(operators);
    EXPECT_EQ(operators, (std::vector<YmfResourceLookupOperatorNode*>{op, op}));
}

// A file of stored major version 0 with one material whose one
// representation reads the material's resource "Color" through a lookup
// operator, and keeps the legacy items in its info, processing record and
// the operator's metadata.
class LegacyFile : public ::testing::Test
{
protected:
    // An ASSERT that fails here ends SetUp, and GoogleTest then skips the test body, so the tests
    // need no null checks on representation, op and colour.
    void SetUp() override
    {
        YmfMaterialNode* material = newMaterial(file);
        ASSERT_NE(material, nullptr);
        representation = material->getOrCreateRepresentations(true)->appendOfType(YmfSvbrdfNode::typeName());
        ASSERT_NE(representation, nullptr);
        auto* info = representation->createChild<YmfRepresentationInfoNode>("com.vemko.MetaData", false);
        // Only the width is stored; the missing height lets a test see the caller's default win.
        writeFloats(*info, "WidthMM", {}, {33.0f});
        info->writeNarrowString("RColorSpec", "legacy");
        legacySpec = file.file().getColorSpecs(true)->createChild<YmfColorSpecNode>("legacy", false);
        auto* record = material->createChild<YmfProcessingInfoNode>("record", false);
        // This flag is what later yields the origin BOTTOM_LEFT.
        const std::uint8_t rightHanded = 1;
        record->writeDataset("RightHanded", &rightHanded, H5T_NATIVE_UINT8, 1, 0, nullptr);
        representation->writeLink("ProcessingInfo", representation->locationOf(record, false, true));

        op = representation->getResources(true)->createChild<YmfResourceLookupOperatorNode>("Diffuse", false);
        ASSERT_NE(op, nullptr);
        op->writeStringList("ResourceLocations", {"Color"});
        // The type and axis names of the resource sit on the operator that reads it, not on the
        // resource.
        auto* meta = op->createChild<YmfMetaDataNode>("com.vemko.MetaData", false);
        meta->writeString("Type", L"Normal");
        meta->writeWideStringList("Dimensions", {L"V", L"U", L"X,Y,Z"});
        container = getMaterialResources(material, true);
        colour = container->createChild<YmfDataNode>("Color", false);
        ASSERT_NE(colour, nullptr);
        // Stored major version 0 opens the gate for the fallbacks; reading it back makes sure that
        // the attribute took effect.
        const std::int32_t major = 0;
        file.root().writeAttribute("ymf.version.major", &major, H5T_NATIVE_INT32);
        ASSERT_EQ(file.file().readVersionMajor(), 0);
    }

    TemporaryYmfFile file;
    YmfRepresentationNode* representation = nullptr;
    YmfColorSpecNode* legacySpec = nullptr;
    YmfResourceLookupOperatorNode* op = nullptr;
    YmfResourceCollectionNode* container = nullptr;
    YmfDataNode* colour = nullptr;
};

TEST_F(LegacyFile, ReadsThePropertiesThatOlderFilesKeptElsewhere)
{
    std::vector<YmfRepresentationNode*> users;
    colour->findUsingRepresentations(users);
    EXPECT_EQ(users, std::vector<YmfRepresentationNode*>{representation});
    EXPECT_EQ(colour->findLegacyRepresentationInfo(), representation->getRepresentationInfo());

    // The values come from two places: size and colour specification from the representation's
    // info, type and axis names from the operator's metadata.
    EXPECT_EQ(colour->widthMM(0.0f, false), 33.0f);
    EXPECT_EQ(colour->heightMM(4.0f, false), 4.0f) << "the info has no height: its default ends the search";
    EXPECT_EQ(colour->getColorSpec(false), legacySpec);
    EXPECT_EQ(colour->getType({}, false).wstring(), L"Normal");
    std::vector<std::wstring> layout;
    ASSERT_TRUE(colour->getLayout(layout, false));
    EXPECT_EQ(layout, (std::vector<std::wstring>{L"V", L"U", L"X,Y,Z"}));
}

TEST_F(LegacyFile, TheOriginOfTheOutermostResourceFollowsTheRecordsHandedness)
{
    // The material's "com.vemko.Resources" is itself a resource, so the
    // origin of "Color" is that of the container, which no representation
    // reads here.
    EXPECT_EQ(colour->getTextureOrigin({}, false).wstring(), L"TOP_LEFT");
    EXPECT_TRUE(container->getTextureOrigin({}, false).empty());

    // A location of separators only names the container itself.
    op->writeStringList("ResourceLocations", {"Color", "/"});
    // Now the operator reaches the container too, and the record of its representation is
    // right-handed, which makes the origin BOTTOM_LEFT.
    EXPECT_EQ(container->getTextureOrigin({}, false).wstring(), L"BOTTOM_LEFT");
    EXPECT_EQ(colour->getTextureOrigin({}, true).wstring(), L"BOTTOM_LEFT") << "noLegacy counts at the outermost only";
    EXPECT_TRUE(container->getTextureOrigin({}, true).empty());
}

TEST_F(LegacyFile, NoLegacyAndCurrentFilesIgnoreTheOlderPlaces)
{
    EXPECT_EQ(colour->widthMM(0.0f, true), 0.0f);
    EXPECT_EQ(colour->getColorSpec(true), nullptr);
    EXPECT_TRUE(colour->getType({}, true).empty());
    std::vector<std::wstring> layout;
    EXPECT_FALSE(colour->getLayout(layout, true));

    // Turns the same file into one of major version 1. The older values stay in place, so the
    // closed gate alone accounts for the changed answers.
    const std::int32_t major = 1;
    file.root().writeAttribute("ymf.version.major", &major, H5T_NATIVE_INT32);
    // The container gets a reader, as in the test before, so the empty origin below is due to the
    // version and not to a missing reader.
    op->writeStringList("ResourceLocations", {"Color", "/"});
    EXPECT_TRUE(container->getTextureOrigin({}, false).empty());
    EXPECT_EQ(colour->widthMM(0.0f, false), 0.0f);
    EXPECT_FALSE(colour->getLayout(layout, false));
    EXPECT_EQ(colour->getColorSpec(false), legacySpec) << "the legacy colour specification has no version gate";
}

} // namespace
