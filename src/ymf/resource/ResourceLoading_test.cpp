/*
 * Checks loading and saving of resources against small materials built for each test. The helpers
 * put data nodes into the material's resource container and lookup or arithmetic operators into a
 * representation; a test then loads through the operator and compares layers, attributes or
 * failure. Tests that depend on what the file really holds reopen it first and fetch their nodes
 * anew. The ramp data makes each element's value tell its position, so a wrong row, column or
 * channel shows up as a wrong number.
 */
#include "ymf/resource/Resource.h"

#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMipMapNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"

#include <H5Lpublic.h>
#include <H5Ppublic.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ymf::resource {
namespace {

using node_testing::SmallMaterial;
using OperatorOperands = YmfEnumerationNode<YmfResourceOperatorNode, YmfBaseNode>;

// A data node of height x width x channels values, element k holding first + k.
YmfDataNode* addRamp(YmfBaseNode& parent, const std::string& name, hsize_t width, hsize_t height, hsize_t channels,
                     float first)
{
    auto* data = parent.createChild<YmfDataNode>(name, true);
    std::vector<float> values(width * height * channels);
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = first + static_cast<float>(k);
    // The channel axis runs fastest, so the element at a row, column and channel holds first +
    // (row * width + column) * channels + channel.
    const hsize_t dims[3] = {height, width, channels};
    data->writeDataset("Data", values.data(), H5T_NATIVE_FLOAT, sizeof(float), 3, dims);
    return data;
}

// The number of values given is the number of channels; the node has no pixels, so by itself it
// does not make a resource spatial.
YmfUniformNode* addUniform(YmfBaseNode& parent, const std::string& name, const std::vector<float>& values)
{
    auto* uniform = parent.createChild<YmfUniformNode>(name, true);
    uniform->writeUniformValues(values);
    return uniform;
}

// An arithmetic operator in `slot` of the representation with lookup
// operands, one per location list.
YmfArithmeticResourceOperatorNode* addArithmetic(YmfRepresentationNode& representation, const std::string& slot,
                                                 const std::string& operation,
                                                 const std::vector<std::string>& operandLocations)
{
    auto* op = SmallMaterial::addOperator<YmfArithmeticResourceOperatorNode>(representation, slot);
    // Written as plain text and not through the operator type, so that tests can also store
    // unknown or empty operations.
    op->writeNarrowString("Operation", operation);
    auto* operands = op->createChild<OperatorOperands>("Operands", false);
    for (const std::string& location : operandLocations) {
        // Operands are named by their position, starting at "0"; two tests below rely on this when
        // they address the operand "1".
        auto* lookup = dynamic_cast<YmfResourceLookupOperatorNode*>(
            operands->appendOfType(YmfResourceLookupOperatorNode::typeName()));
        lookup->writeStringList("ResourceLocations", {location});
    }
    return op;
}

std::vector<float> valuesAt(const Resource& resource, std::size_t count, float u, float v)
{
    // The preset -1 makes a channel that was never written stand out in the comparison.
    std::vector<float> values(count, -1.0f);
    EXPECT_TRUE(resource.getValuesAt(values.data(), count, u, v, TextureOrigin(), 0, false, false));
    return values;
}

// Gives each test a material of its own with one Lambert diffuse representation, whose slots
// receive the operators under test.
class ResourceLoadingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        diffuse = material.addRepresentation<YmfLambertDiffuseModelNode>();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // pointer without checking it.
        ASSERT_NE(diffuse, nullptr);
    }
    YmfBaseNode& resources() { return material.materialResources(); }

    SmallMaterial material;
    // Belongs to the tree as first built. After reopen() the tests reach the representation
    // through the material again instead of using this pointer.
    YmfLambertDiffuseModelNode* diffuse = nullptr;
};

TEST_F(ResourceLoadingTest, LayersOfThreeAndOneChannelsMakeFourChannels)
{
    YmfDataNode* color = addRamp(resources(), "C", 4, 2, 3, 0.0f);
    addRamp(resources(), "A", 4, 2, 1, 100.0f);
    // Only the colour layer gets a size. The resource still reports 8 by 4, because loading takes
    // the maximum over the layers.
    color->setWidthMM(8.0f);
    color->setHeightMM(4.0f);
    auto* lookup = SmallMaterial::addLookup(*diffuse, "Color", {"C", "A"});

    const Resource resource(lookup, false, false);
    ASSERT_EQ(resource.getLayers().size(), 2u);
    EXPECT_EQ(resource.getChannelCount(), 4u);
    EXPECT_TRUE(resource.isSpatial());
    EXPECT_EQ(resource.getType(), ResourceType::Color);
    EXPECT_EQ(resource.getPhysicalWidth(), 8.0);
    EXPECT_EQ(resource.getPhysicalHeight(), 4.0);
    EXPECT_EQ(resource.getTextureOrigin(), TextureOrigin::TOP_LEFT);
    EXPECT_EQ(resource.getDimensionNames(), (std::vector<std::wstring>{L"V", L"U", L"R,G,B"}));
    // Column 0.3 * 4 = 1.2 gives 1 and row 0.7 * 2 = 1.4 gives 1, hence pixel 1 * 4 + 1 = 5. The
    // colour ramp holds 5 * 3 = 15 and the two values after it there, the other layer 100 + 5 =
    // 105.
    EXPECT_EQ(valuesAt(resource, 4, 0.3f, 0.7f), (std::vector<float>{15.0f, 16.0f, 17.0f, 105.0f}));
}

TEST_F(ResourceLoadingTest, ALocationWithoutDataGivesTheSemanticsDefaultInPlaceOfEarlierLayers)
{
    addRamp(resources(), "N", 2, 2, 3, 0.0f);
    // The node exists but has no dataset, which is the case that leads to a default; a location
    // without any node would merely be skipped.
    resources().createChild<YmfDataNode>("Empty", true);
    auto* lookup = SmallMaterial::addLookup(*diffuse, "Normal", {"N", "Empty"});

    const Resource resource(lookup, false, false);
    // One layer and not two: the default took the place of the ramp that had been read before it.
    ASSERT_EQ(resource.getLayers().size(), 1u);
    EXPECT_EQ(valuesAt(resource, 3, 0.5f, 0.5f), (std::vector<float>{0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(resource.getType(), ResourceType::Normal);
}

TEST_F(ResourceLoadingTest, TablesOverAnglesAreSpatialWhateverNodeHoldsThem)
{
    struct Case
    {
        std::string why;
        bool flakes;
        bool plainMap;
        float widthMM;
        double expectedWidth;
        bool expectedSpatial;
    };
    // All three cases read the same uniform node, so the semantic alone makes the difference. The
    // two tables get the substitute size of 10 by 10, the plain map loses size and axis names.
    const std::vector<Case> cases{
        {"flakes in a uniform node, no size", true, false, 0.0f, 10.0, true},
        {"tabulated BRDF in a uniform node", false, false, 0.0f, 10.0, true},
        {"a plain map stays uniform", false, true, 0.0f, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        addUniform(resources(), "U", {0.25f});
        YmfResourceLookupOperatorNode* lookup = nullptr;
        if (c.plainMap) {
            lookup = SmallMaterial::addLookup(*diffuse, "Color", {"U"});
        } else if (c.flakes) {
            auto* flakes = material.addRepresentation<YmfFlakesBtfNode>();
            lookup = SmallMaterial::addLookup(*flakes, semanticResourceName(22), {"U"});
        } else {
            auto* table = material.addRepresentation<YmfTabulatedBrdfNode>();
            lookup = SmallMaterial::addLookup(*table, semanticResourceName(21), {"U"});
        }
        const auto resource = loadResource(lookup, false, false);
        ASSERT_TRUE(resource);
        EXPECT_EQ(resource->isSpatial(), c.expectedSpatial);
        EXPECT_EQ(resource->getPhysicalWidth(), c.expectedWidth);
        // The expected width serves for the height too, since the substitute size is square.
        EXPECT_EQ(resource->getPhysicalHeight(), c.expectedWidth);
        if (c.flakes) {
            EXPECT_EQ(resource->getDimensionNames(), defaultLayoutForSemantic(22));
        }
        if (!c.expectedSpatial) {
            EXPECT_TRUE(resource->getDimensionNames().empty());
        }
    }
}

TEST_F(ResourceLoadingTest, StoredAxisNamesStayOnlyWhenTheyFitThePhysicalSize)
{
    YmfDataNode* sized = addRamp(resources(), "Sized", 2, 2, 3, 0.0f);
    sized->setWidthMM(5.0f);
    sized->setHeightMM(5.0f);
    addRamp(resources(), "Unsized", 2, 2, 3, 0.0f);
    // The same axis names are stored both times, so only the physical size can explain the
    // different results.
    for (const char* location : {"Sized", "Unsized"}) {
        SCOPED_TRACE(location);
        auto* lookup = SmallMaterial::addLookup(*diffuse, "Color", {location});
        lookup->setSourceLayout({L"V", L"U", L"X"}, ResourceCollectionKind::Material);
        const Resource resource(lookup, false, false);
        const bool sizedCase = std::string(location) == "Sized";
        // With 5 by 5 the names contain U and V as an area requires, and the unusual X is kept.
        // Without a size, names with U and V do not fit and the layout of the semantic replaces
        // them.
        EXPECT_EQ(resource.getDimensionNames(),
                  sizedCase ? (std::vector<std::wstring>{L"V", L"U", L"X"})
                            : (std::vector<std::wstring>{L"V", L"U", L"R,G,B"}));
        // An origin has a meaning only where there is an area, so the unsized resource reports an
        // empty one.
        EXPECT_EQ(resource.getTextureOrigin().empty(), !sizedCase);
    }
}

TEST_F(ResourceLoadingTest, ArithmeticNodesCombineTheirOperandsOrFail)
{
    addUniform(resources(), "Two", {2.0f, 2.0f, 2.0f});
    addUniform(resources(), "Three", {3.0f, 3.0f, 3.0f});
    addUniform(resources(), "Five", {5.0f, 5.0f, 5.0f});
    struct Case
    {
        std::string operation;
        std::vector<std::string> operands;
        bool loads;
        float expected;
    };
    // The sub row fixes the order of combination: (5 - 2) - 3 is 0, while 5 - (2 - 3) would be 6.
    // One operand loads even under "lookup", because it is passed through, but two are refused.
    // "Missing" resolves to no node, which leaves that operand without layers and fails the whole
    // product.
    const std::vector<Case> cases{
        {"mul", {"Two", "Three"}, true, 6.0f},
        {"add", {"Two", "Three"}, true, 5.0f},
        {"sub", {"Five", "Two", "Three"}, true, 0.0f},
        {"div", {"Three", "Two"}, true, 1.5f},
        {"lookup", {"Three"}, true, 3.0f},
        {"lookup", {"Two", "Three"}, false, 0.0f},
        {"pow", {"Two", "Three"}, false, 0.0f},
        {"", {"Two", "Three"}, false, 0.0f},
        {"mul", {}, false, 0.0f},
        {"mul", {"Two", "Missing"}, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation + " over " + std::to_string(c.operands.size()));
        auto* op = addArithmetic(*diffuse, "Color", c.operation, c.operands);
        const auto resource = loadResource(op, false, false);
        ASSERT_EQ(static_cast<bool>(resource), c.loads);
        if (resource) {
            EXPECT_EQ(valuesAt(*resource, 3, 0.5f, 0.5f), std::vector<float>(3, c.expected));
        }
    }
}

TEST_F(ResourceLoadingTest, AFailedCombinationFailsTheLoad)
{
    // Brought to one pixel grid the two would need far more pixels than
    // any resampling may allocate.
    YmfDataNode* fine = addRamp(resources(), "Fine", 4, 4, 3, 1.0f);
    YmfDataNode* coarse = addRamp(resources(), "Coarse", 4, 4, 3, 1.0f);
    // A pixel of Fine measures 0.001 / 4 = 0.00025 mm. Covering 100000 mm at that density takes
    // 400 million pixels along each axis.
    fine->setWidthMM(0.001f);
    fine->setHeightMM(0.001f);
    coarse->setWidthMM(100000.0f);
    coarse->setHeightMM(100000.0f);
    auto* op = addArithmetic(*diffuse, "Color", "mul", {"Fine", "Coarse"});
    // Loading the second operand, Coarse, by itself shows that its data is readable, so the
    // failure below is not due to that node.
    ASSERT_TRUE(loadResource(dynamic_cast<YmfResourceOperatorNode*>(op->getChild("Operands")->getChild("1")), false,
                             false));
    EXPECT_FALSE(loadResource(op, false, false));
}

TEST_F(ResourceLoadingTest, UnreadableDataNamesTheSemanticInTheError)
{
    // "Data" of a string type is there but cannot be read as values.
    auto* bad = resources().createChild<YmfDataNode>("Bad", true);
    // Because something is stored under "Data", the load must not fall back to the default colour
    // as it does for an empty node.
    bad->writeNarrowString("Data", "not an image");
    auto* lookup = SmallMaterial::addLookup(*diffuse, "Color", {"Bad"});
    try {
        const Resource resource(lookup, false, false);
        // Reached only if the constructor returns normally, which would mean that the failure went
        // unnoticed.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Initialization of resource \"DiffuseModel/Color\" failed.");
    }
}

TEST_F(ResourceLoadingTest, DataDeclaringMoreThanTheFileHoldsFailsWithoutAllocatingIt)
{
    auto* forged = resources().createChild<YmfDataNode>("Forged", true);
    // 48 GiB declared, no chunk stored.
    const hsize_t dims[3] = {65536, 65536, 3};
    const hsize_t chunk[3] = {64, 64, 3};
    // The null pointer means that no values are written; together with the chunk size it leaves a
    // dataset that has a shape but no contents.
    forged->writeDataset("Data", nullptr, H5T_NATIVE_FLOAT, sizeof(float), 3, dims, chunk);
    auto* lookup = SmallMaterial::addLookup(*diffuse, "Color", {"Forged"});
    // Expects an orderly empty pointer. An allocation error escaping from the load would fail the
    // test as well.
    EXPECT_FALSE(loadResource(lookup, false, false));
}

TEST_F(ResourceLoadingTest, DataOfInconsistentShapeFailsTheLoad)
{
    struct Case
    {
        std::string why;
        std::vector<hsize_t> dims;
        std::vector<std::wstring> layout;
    };
    // The first case differs from a node without data: there is a dataset with three axes, so it
    // must fail and not yield a default. In the other two the number of axis names does not match
    // the number of axes.
    const std::vector<Case> cases{
        {"an empty axis", {4, 0, 3}, {}},
        {"a layout of other length", {2, 2, 3}, {L"V", L"U"}},
        {"four axes under three names", {2, 2, 2, 3}, {L"V", L"U", L"Params"}},
    };
    auto* flakes = material.addRepresentation<YmfFlakesBtfNode>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto* data = resources().createChild<YmfDataNode>("Odd", true);
        hsize_t count = 1;
        // For the empty axis the product 4 * 0 * 3 is zero, so there are no values and the write
        // below receives a null pointer.
        for (hsize_t d : c.dims)
            count *= d;
        const std::vector<float> values(count, 1.0f);
        data->writeDataset("Data", values.empty() ? nullptr : values.data(), H5T_NATIVE_FLOAT, sizeof(float),
                           static_cast<int>(c.dims.size()), c.dims.data());
        if (!c.layout.empty())
            data->writeWideStringList("Layout", c.layout);
        auto* lookup = SmallMaterial::addLookup(*flakes, semanticResourceName(22), {"Odd"});
        EXPECT_FALSE(loadResource(lookup, false, false));
    }
}

TEST_F(ResourceLoadingTest, SavingIntoAReadOnlyFileFails)
{
    addUniform(resources(), "U", {0.5f, 0.5f, 0.5f});
    // The first location has a node and the second has none, so saving would have to overwrite one
    // and create the other.
    SmallMaterial::addLookup(*diffuse, "Color", {"U", "V"});
    material.reopen(true);
    // The lookup has to be fetched again, as the one made before reopening belongs to the writable
    // file.
    auto* lookup = dynamic_cast<YmfResourceLookupOperatorNode*>(
        material.materialNode().getRepresentation(0)->findResources()->getChild("Color"));
    Resource resource(0, ResourceType::Color, {0.0, 0.0}, TextureOrigin(), false);
    resource.assignImage({0.1f, 0.2f, 0.3f});
    // The second layer matters: with a single layer and two locations, saveToNode would split by
    // channel instead of writing one layer per location.
    resource.appendImageLayer(vk::Image<float>(1, 1, 1, 1), {}, {});
    EXPECT_FALSE(resource.saveToNode(lookup, ResourceCollectionKind::Material));
}

TEST_F(ResourceLoadingTest, OperandsLinkedIntoTheirOwnOperatorEndTheLoad)
{
    addUniform(resources(), "Two", {2.0f, 2.0f, 2.0f});
    auto* op = addArithmetic(*diffuse, "Color", "mul", {"Two"});
    auto* operands = dynamic_cast<OperatorOperands*>(op->getChild("Operands"));
    ASSERT_NE(operands, nullptr);
    // Adds the operator's own group as operand "1" beside the genuine operand "0", so following
    // the operands leads back to the operator. The link is made directly through HDF5, and
    // reopening lets the node tree pick it up.
    ASSERT_GE(H5Lcreate_hard(op->getGroupId(), ".", operands->getGroupId(), "1", H5P_DEFAULT, H5P_DEFAULT), 0);
    // The cycle could be met while the tree is built or only while the resource is loaded, so both
    // ways of opening the file are tried. Either way the load has to end with a failure.
    for (const bool lazy : {false, true}) {
        SCOPED_TRACE(lazy ? "lazy" : "whole tree");
        material.reopen(false, lazy);
        auto* reread = material.materialNode().getRepresentation(0)->findResources()->getChild("Color");
        EXPECT_FALSE(loadResource(dynamic_cast<YmfResourceOperatorNode*>(reread), false, false));
    }
}

TEST_F(ResourceLoadingTest, AColorSpecOfOtherChannelCountIsReplacedBySRGB)
{
    addRamp(resources(), "C", 2, 2, 3, 0.0f);
    auto* lookup = SmallMaterial::addLookup(*diffuse, "Color", {"C"});
    // Spectral over five wavelengths, on three channels.
    const auto spectral = makeSpectralColorSpec(std::vector<float>{400, 450, 500, 550, 600}, "five");
    lookup->setSourceColorSpec(spectral->writeToFile(&material.file(), YmfVersion::current()),
                               ResourceCollectionKind::Material);
    // Has to exist before the resource is loaded, as the warning is issued during construction.
    testing::CapturedLog log;
    const Resource resource(lookup, false, false);
    EXPECT_TRUE(log.contains(
        "Resource (3 channels) has a non-matching color spec (5 channels), assuming sRGB,E instead"));
    ASSERT_TRUE(resource.getColorSpec());
    EXPECT_EQ(resource.getColorSpec()->getName(), colorSpecSRGB_E()->getName());
}

TEST_F(ResourceLoadingTest, StoredSpectraReadAsTheyAreOrReconstructedInSRGB)
{
    auto* spectrum = resources().createChild<YmfSpectrumNode>("S", true);
    const std::vector<float> wavelengths{400.0f, 500.0f, 600.0f, 700.0f};
    const std::vector<float> values{0.2f, 0.4f, 0.6f, 0.8f};
    const hsize_t four = 4;
    // Wavelengths and values share the length 4; the load passes over spectra whose two lengths
    // differ when it collects examples.
    spectrum->writeDataset("Wavelengths", wavelengths.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, &four);
    spectrum->writeDataset("Data", values.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, &four);
    auto* lookup = SmallMaterial::addLookup(*diffuse, "Color", {"S"});

    // No colour spec is linked to the lookup, so one is made from the stored wavelengths under the
    // name "spectral", and the four samples become four channels.
    const Resource stored(lookup, false, false);
    ASSERT_TRUE(stored.getColorSpec());
    EXPECT_TRUE(stored.isSpectral());
    EXPECT_EQ(stored.getColorSpec()->getName(), "spectral");
    EXPECT_EQ(stored.getChannelCount(), 4u);

    // Now the stored spectrum is both converted to sRGB, giving three channels, and used as an
    // example for the way back from colour to spectrum.
    const Resource reconstructed(lookup, false, true);
    ASSERT_TRUE(reconstructed.getColorSpec());
    EXPECT_FALSE(reconstructed.isSpectral());
    EXPECT_TRUE(reconstructed.getColorSpec()->hasSpectralReconstruction(true));
    EXPECT_EQ(reconstructed.getChannelCount(), 3u);
}

TEST_F(ResourceLoadingTest, SavedLayersReadBackWithTheirAttributes)
{
    Resource resource(1, ResourceType::Color, {20.0, 10.0}, TextureOrigin::BOTTOM_LEFT, true);
    auto layer = std::make_shared<Resource::Layer>();
    // Sizes 4, 2 and 1 form a complete chain of three levels, which is what makes the saved node a
    // mip map.
    for (std::uint64_t size : {4u, 2u, 1u}) {
        Resource::Level level;
        level.resize(size, size, 1, 3);
        // The values are eighths, at most 47 / 8 = 5.875. These are exact in binary floating
        // point, so storing and reading them back can be compared for equality.
        for (std::uint64_t k = 0; k < level.elementCount(); ++k)
            level.data()[k] = static_cast<float>(k) / 8.0f;
        layer->push_back(level);
    }
    resource.appendLayer(layer, {}, {});
    resource.setColorSpec(colorSpecSRGB_E());
    // Nothing exists at this location yet, so saving must create the node.
    auto* lookup = SmallMaterial::addLookup(*diffuse, "Color", {"New/Color"});
    ASSERT_TRUE(resource.saveToNode(lookup, ResourceCollectionKind::Material));

    auto* stored = findResourceNode(lookup, readResourceLocation(lookup, 0));
    ASSERT_NE(dynamic_cast<YmfMipMapNode*>(stored), nullptr);
    // The spec can be reached from the stored node as well as from the lookup, which is why the
    // last step below checks that this link is gone too.
    EXPECT_NE(stored->getColorSpec(true), nullptr);

    // Reading from the reopened file shows that the values were really stored and not just kept in
    // the node objects.
    material.reopen();
    auto* reread = dynamic_cast<YmfResourceLookupOperatorNode*>(
        material.materialNode().getRepresentation(0)->findResources()->getChild("Color"));
    const Resource loaded(reread, false, false);
    EXPECT_TRUE(loaded.isEqualTo(std::make_shared<Resource>(resource)));
    EXPECT_EQ(loaded.getLayers().front()->size(), 3u);
    EXPECT_EQ(loaded.getPhysicalWidth(), 20.0);
    EXPECT_EQ(loaded.getTextureOrigin(), TextureOrigin::BOTTOM_LEFT);
    ASSERT_TRUE(loaded.getColorSpec());
    EXPECT_TRUE(loaded.getColorSpec()->isEquivalent(*colorSpecSRGB_E()));

    // Without a spec the links go.
    Resource uncoloured(loaded);
    uncoloured.setColorSpec({});
    // Saves over the node written before, so the spec from the first save would remain if it were
    // not removed.
    ASSERT_TRUE(uncoloured.saveToNode(reread, ResourceCollectionKind::Material));
    EXPECT_EQ(findResourceNode(reread, readResourceLocation(reread, 0))->getColorSpec(true), nullptr);
}

TEST_F(ResourceLoadingTest, OlderFilesGetSplitLayersInTheirOwnOrigin)
{
    struct Case
    {
        TextureOrigin origin;
        bool mirrored;
    };
    for (const Case& c : {Case{TextureOrigin::BOTTOM_LEFT, false}, Case{TextureOrigin::TOP_LEFT, true}}) {
        SCOPED_TRACE(c.mirrored ? "mirrored" : "unchanged");
        // Major version 0 makes saveToNode keep the file's own origin, which is BOTTOM_LEFT here:
        // an image of that origin is stored unchanged and a TOP_LEFT one upside down.
        material.file().writeVersion({0, 0, 0});
        Resource resource(1, ResourceType::Color, {2.0, 2.0}, c.origin, true);
        Resource::Level level;
        // One pixel wide, two rows high and two channels deep, the smallest image that shows both
        // the mirroring and the split.
        level.resize(1, 2, 1, 2);
        const float values[4] = {1.0f, 2.0f, 3.0f, 4.0f}; // rows (1, 2) and (3, 4)
        std::copy(values, values + 4, level.data());
        resource.appendLayer(std::make_shared<Resource::Layer>(1, level), {}, {});
        // One layer with two locations takes the path that splits by channel, so A receives the
        // first channel and B the second.
        auto* lookup = SmallMaterial::addLookup(*diffuse, "Color", {"Split/A", "Split/B"});
        ASSERT_TRUE(resource.saveToNode(lookup, ResourceCollectionKind::Material));

        vk::Image<float> first;
        ASSERT_TRUE(findResourceNode(lookup, "Split/A")->readImage(first, 0, true));
        ASSERT_EQ(first.elementCount(), 2u);
        // The first channel is 1 in the upper row and 3 in the lower. Node A therefore holds 1, 3
        // when unchanged and 3, 1 when mirrored; a split in the wrong order would show 2 or 4.
        EXPECT_EQ(first.data()[0], c.mirrored ? 3.0f : 1.0f);
        EXPECT_EQ(first.data()[1], c.mirrored ? 1.0f : 3.0f);
    }
}

} // namespace
} // namespace ymf::resource
