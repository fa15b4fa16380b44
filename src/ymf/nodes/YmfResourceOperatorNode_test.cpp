/*
 * Exercises the operator nodes that a representation's resources hold: lookups that name sources
 * by location, and arithmetic nodes that combine operands. Sources sit in the material's resources
 * and operators in the representation's, so a lookup's answer for size, spatial extent or spectra
 * follows from what its location strings resolve to. An arithmetic node in turn asks its operands.
 * Answers follow later writes to the same nodes, so tests change a dataset and ask again. Where a
 * test reopens the file, it fetches the nodes anew before checking them.
 */
#include "ymf/nodes/YmfResourceOperatorNode.h"

#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMetaDataNode.h"
#include "ymf/nodes/YmfRepresentationInfoNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace ymf;
using ymf::node_testing::SmallMaterial;
using OperatorOperands = YmfEnumerationNode<YmfResourceOperatorNode, YmfBaseNode>;

// The type follows the "Operation" dataset at every call: an absent dataset and an empty string
// both give an empty type, and a rewrite shows at once.
TEST(YmfArithmeticResourceOperatorNode, OperatorTypeIsTheStoredOperation)
{
    ymf::node_testing::TemporaryYmfFile file;
    auto* op = file.root().createChild<YmfArithmeticResourceOperatorNode>("op", false);
    ASSERT_NE(op, nullptr);
    EXPECT_TRUE(op->operatorType().empty());

    op->writeNarrowString("Operation", "");
    EXPECT_TRUE(op->operatorType().empty());

    const char* const operations[] = {"mul", "add", "div", "sub"};
    for (const char* operation : operations) {
        op->writeNarrowString("Operation", operation);
        // Widens character by character, which is enough for these ASCII names.
        EXPECT_EQ(op->operatorType().wstring(), std::wstring(operation, operation + std::strlen(operation)));
    }
    // Relies on "sub" being the last entry of the array, as the loop leaves that operation stored.
    EXPECT_TRUE(op->operatorType() == resource::ResourceOperatorType::sub);

    // An operation outside the four above keeps its text and still has an entry, here at index 6.
    op->writeNarrowString("Operation", "pow");
    EXPECT_EQ(op->operatorType().wstring(), L"pow");
    EXPECT_EQ(op->operatorType().entry()->index, 6);
}

TEST(YmfArithmeticResourceOperatorNode, WithoutOperandsItHasAnEmptySizeAndNoSpectra)
{
    ymf::node_testing::TemporaryYmfFile file;
    auto* op = file.root().createChild<YmfArithmeticResourceOperatorNode>("op", false);
    // Start values other than zero prove that the calls write the outputs themselves.
    PixelSize pixels{7, 7};
    PhysicalSize physical{7.0, 7.0};
    // No operands counts as a known size of zero, hence true; an operand that lacks a size gives
    // false instead.
    EXPECT_TRUE(op->pixelSize(pixels));
    EXPECT_EQ(pixels, (PixelSize{0, 0}));
    EXPECT_TRUE(op->physicalSize(physical));
    EXPECT_EQ(physical, (PhysicalSize{0.0, 0.0}));
    EXPECT_FALSE(op->isSpectral());
    EXPECT_FALSE(op->canProvideSpectra(true));
    EXPECT_EQ(op->numOperands(), 0u);
    // Index 0 is already past the end here, and the answer is null.
    EXPECT_EQ(op->getOperand(0), nullptr);
}

// A material whose SVBRDF reads "Small" (80 x 120 pixels, 8 x 12 mm) and
// "Large" (100 x 50 pixels, 10 x 5 mm) through lookups.
struct SizedSources
{
    // Large is the wider source and Small the taller one, so a maximum taken per axis, 100 x 120
    // pixels and 10 x 12 mm, matches neither source alone.
    SizedSources()
    {
        svbrdf = material.addRepresentation<YmfSvbrdfNode>();
        YmfDataNode* small = SmallMaterial::addData(material.materialResources(), "Small", 80, 120);
        YmfDataNode* large = SmallMaterial::addData(material.materialResources(), "Large", 100, 50);
        small->setWidthMM(8.0f);
        small->setHeightMM(12.0f);
        large->setWidthMM(10.0f);
        large->setHeightMM(5.0f);
        // Resolves as a source but gets neither data nor millimetres, so it has no size to offer.
        material.materialResources().createChild<YmfDataNode>("Unsized", false);
    }
    SmallMaterial material;
    // Points into the material; after a reopen the tests fetch the representation again instead of
    // using this pointer.
    YmfSvbrdfNode* svbrdf = nullptr;
};

TEST(YmfResourceLookupOperatorNode, SizeIsTheLargestOfTheSourcesThatKnowTheirs)
{
    SizedSources fixture;
    // The empty, missing and unsized entries are passed over without failing the query. Width
    // comes from Large (100 against 80) and height from Small (120 against 50).
    auto* lookup = SmallMaterial::addLookup(*fixture.svbrdf, "Alpha", {"Large", "", "Missing", "Unsized", "Small"});
    PixelSize pixels;
    PhysicalSize physical;
    ASSERT_TRUE(lookup->pixelSize(pixels));
    EXPECT_EQ(pixels, (PixelSize{100, 120}));
    ASSERT_TRUE(lookup->physicalSize(physical));
    EXPECT_EQ(physical, (PhysicalSize{10.0, 12.0}));
    EXPECT_TRUE(lookup->isSpatial());

    fixture.material.reopen(false, true);
    auto* reread = dynamic_cast<YmfResourceLookupOperatorNode*>(
        fixture.material.materialNode().getRepresentation(0)->findResources()->getChild("Alpha"));
    ASSERT_NE(reread, nullptr);
    ASSERT_TRUE(reread->pixelSize(pixels));
    EXPECT_EQ(pixels, (PixelSize{100, 120}));
}

// When no source has a size, the lookup falls back on the info node of the representation that
// holds it, and needs both width and height there.
TEST(YmfResourceLookupOperatorNode, WithoutSizedSourcesTheRepresentationInfoTells)
{
    SizedSources fixture;
    auto* lookup = SmallMaterial::addLookup(*fixture.svbrdf, "Alpha", {"Unsized"});
    PixelSize pixels;
    PhysicalSize physical;
    EXPECT_FALSE(lookup->pixelSize(pixels)) << "no info yet";
    EXPECT_FALSE(lookup->physicalSize(physical));

    auto* info = fixture.svbrdf->createChild<YmfRepresentationInfoNode>("com.vemko.MetaData", true);
    const std::int32_t width = 640;
    const std::int32_t height = 480;
    const float widthMM = 64.0f;
    // Rank 0 with null dimensions stores a single scalar.
    info->writeDataset("WidthPixel", &width, H5T_NATIVE_INT32, sizeof width, 0, nullptr);
    info->writeDataset("WidthMM", &widthMM, H5T_NATIVE_FLOAT, sizeof widthMM, 0, nullptr);
    EXPECT_FALSE(lookup->pixelSize(pixels)) << "an absent height counts as -1";
    EXPECT_FALSE(lookup->physicalSize(physical));

    info->writeDataset("HeightPixel", &height, H5T_NATIVE_INT32, sizeof height, 0, nullptr);
    // Reuses the 64 mm width as height, so the expected physical size is square.
    info->writeDataset("HeightMM", &widthMM, H5T_NATIVE_FLOAT, sizeof widthMM, 0, nullptr);
    ASSERT_TRUE(lookup->pixelSize(pixels));
    EXPECT_EQ(pixels, (PixelSize{640, 480}));
    ASSERT_TRUE(lookup->physicalSize(physical));
    EXPECT_EQ(physical, (PhysicalSize{64.0, 64.0}));

    // 65536 x 65536 pixels are spatial although their 32-bit product is 0.
    const std::int32_t large = 65536;
    // The product is 2^32, which wraps to 0 in 32 bits and would look like no pixels. The 64 x 64
    // mm written above remain and supply the area that a spatial answer also needs.
    info->writeDataset("WidthPixel", &large, H5T_NATIVE_INT32, sizeof large, 0, nullptr);
    info->writeDataset("HeightPixel", &large, H5T_NATIVE_INT32, sizeof large, 0, nullptr);
    EXPECT_TRUE(lookup->isSpatial());
}

// An empty selector means the first location and "[n]" counts from zero. An index past the end, a
// negative one, a bare number or a tuple gives null.
TEST(YmfResourceLookupOperatorNode, SelectorsNameLocations)
{
    SizedSources fixture;
    auto* lookup = SmallMaterial::addLookup(*fixture.svbrdf, "Alpha", {"Large", "Small"});
    YmfBaseNode* large = fixture.material.materialResources().getChild("Large");
    YmfBaseNode* small = fixture.material.materialResources().getChild("Small");
    const struct
    {
        std::string selector;
        YmfBaseNode* expected;
    } cases[] = {
        {"", large}, {"[0]", large}, {"[1]", small}, {"[2]", nullptr},
        {"[-1]", nullptr}, {"1", nullptr}, {"(0,1)", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookup->lookup(c.selector), c.expected) << "selector " << c.selector;
}

// An empty list is not spectral, whereas a list with entries that resolve to nothing is.
TEST(YmfResourceLookupOperatorNode, SpectraOfAnEmptyList)
{
    SizedSources fixture;
    auto* lookup = SmallMaterial::addLookup(*fixture.svbrdf, "Alpha", {});
    EXPECT_FALSE(lookup->isSpectral());
    EXPECT_TRUE(lookup->canProvideSpectra(false));

    auto* spectra = SmallMaterial::addLookup(*fixture.svbrdf, "Spectra", {"Missing"});
    EXPECT_TRUE(spectra->isSpectral()) << "no source resolves, none contradicts";
    fixture.material.materialResources().createChild<YmfSpectrumNode>("Spectrum", false);
    // Large resolves to plain data and outweighs the spectrum listed before it; once it is dropped
    // from the list the answer turns true again.
    spectra->writeStringList("ResourceLocations", {"Spectrum", "Large"});
    EXPECT_FALSE(spectra->isSpectral());
    spectra->writeStringList("ResourceLocations", {"Spectrum"});
    EXPECT_TRUE(spectra->isSpectral());
}

// One pixel is not spatial, but 2 x 1 is. A zero width leaves no area, while 10 x 0.5 mm gives 5
// square mm and counts, so a side below one millimetre must not be rounded down to zero.
TEST(YmfResourceOperatorNode, SpatialNeedsMoreThanOnePixelAndAnArea)
{
    const struct
    {
        hsize_t width, height;
        float widthMM, heightMM;
        bool spatial;
    } cases[] = {
        {1, 1, 10.0f, 10.0f, false}, {2, 1, 10.0f, 10.0f, true}, {4, 4, 0.0f, 10.0f, false},
        {4, 4, 10.0f, 0.5f, true},
    };
    for (const auto& c : cases) {
        // A new material per row lets each one reuse the names "Data" and "Alpha".
        SmallMaterial material;
        auto* svbrdf = material.addRepresentation<YmfSvbrdfNode>();
        YmfDataNode* data = SmallMaterial::addData(material.materialResources(), "Data", c.width, c.height);
        data->setWidthMM(c.widthMM);
        data->setHeightMM(c.heightMM);
        auto* lookup = SmallMaterial::addLookup(*svbrdf, "Alpha", {"Data"});
        EXPECT_EQ(lookup->isSpatial(), c.spatial) << c.width << "x" << c.height << " " << c.widthMM;
    }
}

TEST(YmfArithmeticResourceOperatorNode, CombinesItsOperandsInIndexOrder)
{
    SizedSources fixture;
    auto* arithmetic = SmallMaterial::addOperator<YmfArithmeticResourceOperatorNode>(*fixture.svbrdf, "Alpha");
    arithmetic->writeNarrowString("Operation", "mul");
    // The operands live in an enumeration child named "Operands"; the arithmetic node counts and
    // indexes what is appended there.
    auto* operands = arithmetic->createChild<OperatorOperands>("Operands", false);
    auto* first = dynamic_cast<YmfResourceLookupOperatorNode*>(
        operands->appendOfType(YmfResourceLookupOperatorNode::typeName()));
    auto* second = dynamic_cast<YmfResourceLookupOperatorNode*>(
        operands->appendOfType(YmfResourceLookupOperatorNode::typeName()));
    first->writeStringList("ResourceLocations", {"Large"});
    second->writeStringList("ResourceLocations", {"Small"});

    EXPECT_EQ(arithmetic->numOperands(), 2u);
    EXPECT_EQ(arithmetic->getOperand(1), second);
    PixelSize pixels;
    PhysicalSize physical;
    ASSERT_TRUE(arithmetic->pixelSize(pixels));
    // Sizes combine by the maximum per axis even though the operation is "mul": 100 from the first
    // operand, 120 from the second.
    EXPECT_EQ(pixels, (PixelSize{100, 120}));
    ASSERT_TRUE(arithmetic->physicalSize(physical));
    EXPECT_EQ(physical, (PhysicalSize{10.0, 12.0}));
    // Being able to provide spectra and being spectral are separate answers: two lookups of plain
    // data give true here and false below.
    EXPECT_TRUE(arithmetic->canProvideSpectra(false));
    EXPECT_FALSE(arithmetic->isSpectral());

    // An operand without a size ends the answer with the maxima so far.
    auto* unsized = dynamic_cast<YmfResourceLookupOperatorNode*>(
        operands->appendOfType(YmfResourceLookupOperatorNode::typeName()));
    unsized->writeStringList("ResourceLocations", {"Unsized"});
    // The size still reads 100 x 120 after a false result, so a caller has to go by the return
    // value and not by the contents.
    EXPECT_FALSE(arithmetic->pixelSize(pixels));
    EXPECT_EQ(pixels, (PixelSize{100, 120}));

    fixture.material.reopen(true, true);
    auto* reread = dynamic_cast<YmfArithmeticResourceOperatorNode*>(
        fixture.material.materialNode().getRepresentation(0)->findResources()->getChild("Alpha"));
    ASSERT_NE(reread, nullptr);
    EXPECT_TRUE(reread->operatorType() == resource::ResourceOperatorType::mul);
    // The unsized operand counts too; it spoils the size but remains an operand.
    ASSERT_EQ(reread->numOperands(), 3u);
    auto* rereadSecond = dynamic_cast<YmfResourceLookupOperatorNode*>(reread->getOperand(1));
    ASSERT_NE(rereadSecond, nullptr);
    // Finding Small through operand 1 shows that the order of appending survives the reopen and
    // that locations resolve in the reopened material.
    EXPECT_EQ(rereadSecond->lookup(""), fixture.material.materialResources().getChild("Small"));
}

// Looking for the metadata child leaves the node unchanged; it appears once asked for with true,
// and later searches return that same node.
TEST(YmfResourceOperatorNode, MetaDataChildIsCreatedOnlyOnRequest)
{
    SmallMaterial material;
    auto* svbrdf = material.addRepresentation<YmfSvbrdfNode>();
    auto* lookup = SmallMaterial::addLookup(*svbrdf, "Alpha", {"A"});
    EXPECT_EQ(lookup->findMetaData(), nullptr);
    EXPECT_EQ(lookup->getMetaData(false), nullptr);
    YmfMetaDataNode* metaData = lookup->getMetaData(true);
    ASSERT_NE(metaData, nullptr);
    EXPECT_EQ(metaData->getName(), "com.vemko.MetaData");
    EXPECT_EQ(lookup->findMetaData(), metaData);
}

} // namespace
