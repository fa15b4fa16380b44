/*
 * Checks the colour specification node against real temporary files, both through its own methods
 * and through raw dataset access that pins down the stored layout. The fixture creates one node in
 * a writable file; tests write to it, and some reopen the file to see what was really stored. Data
 * that the setters would not produce, such as old versions, unlisted texts or children of another
 * class, is written directly through the base node. Two tables of lambdas run the modifying calls
 * through shared checks, one for dropping the cache and one for writes refused on a read-only
 * file.
 */
#include "ymf/nodes/YmfColorSpecNode.h"

#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <H5Dpublic.h>
#include <H5Tpublic.h>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace ymf;
using resource::CIEIlluminant;
using resource::CIEObserver;
using resource::ColorSpecType;
using resource::TristimulusMethod;
using Chromaticity = YmfColorSpecNode::Chromaticity;
using ColorMatrix = YmfColorSpecNode::ColorMatrix;

// Row-major, so index 3 (0.2126) starts the second row, whose values sum to 1.
const ColorMatrix srgbToXyz{0.4124f, 0.3576f, 0.1805f, 0.2126f, 0.7152f, 0.0722f, 0.0193f, 0.1192f, 0.9505f};
const Chromaticity red{0.64f, 0.33f};
const Chromaticity green{0.30f, 0.60f};
const Chromaticity blue{0.15f, 0.06f};
// A third has no exact float form, but the value is stored and read as float without conversion,
// so the tests can compare with plain equality.
const Chromaticity equalEnergy{1.0f / 3.0f, 1.0f / 3.0f};

// Bypasses the node's setters, so a test can store shapes and sizes they would not write. Without
// dims the dataset gets one dimension as long as the values.
void writeValues(YmfBaseNode& node, const std::string& name, const std::vector<float>& values,
                 std::vector<hsize_t> dims = {})
{
    if (dims.empty())
        dims = {values.size()};
    node.writeDataset(name, values.data(), H5T_NATIVE_FLOAT, sizeof(float), static_cast<int>(dims.size()),
                      dims.data());
}

// A failed read gives an empty vector, which then differs from any non-empty expectation.
std::vector<float> readFloats(const YmfBaseNode& node, const std::string& name)
{
    std::vector<float> values(node.datasetSize(name));
    if (!node.readFloatData(name, values.data(), values.size()))
        values.clear();
    return values;
}

std::vector<hsize_t> shapeOf(const YmfBaseNode& node, const std::string& name)
{
    std::vector<hsize_t> dims;
    node.readDatasetShape(name, dims);
    return dims;
}

// Element class and size as HDF5 stores them.
std::pair<H5T_class_t, std::size_t> storedElementType(const YmfBaseNode& node, const std::string& name)
{
    // Goes to HDF5 directly because a read through the node names the type it wants in memory and
    // would not reveal the one on disk.
    const hid_t dataset = H5Dopen2(node.getGroupId(), name.c_str(), H5P_DEFAULT);
    if (dataset < 0)
        return {H5T_NO_CLASS, 0};
    const hid_t type = H5Dget_type(dataset);
    // Class and size have to be taken before H5Tclose, after which the type identifier is no
    // longer valid.
    const std::pair<H5T_class_t, std::size_t> result{H5Tget_class(type), H5Tget_size(type)};
    H5Tclose(type);
    H5Dclose(dataset);
    return result;
}

// The cache only needs some concrete specification; a spectral one needs no
// projection.
class NamedColorSpec : public resource::SpectralColorSpec
{
public:
    explicit NamedColorSpec(std::string name)
        : SpectralColorSpec(std::move(name), Eigen::VectorXf())
    {
    }
};

// The file owns the tree and node merely points into it. Reopening replaces the tree, so the path
// is kept as the means to find the node again.
class YmfColorSpecNodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        node = addNode("sRGB,E");
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can
        // use node without checking it first.
        ASSERT_NE(node, nullptr);
        path = node->getPath();
    }

    YmfColorSpecNode* addNode(const std::string& name)
    {
        // Asks for the collection with creation, since a new file may not have one yet.
        auto* collection = file.file().getColorSpecs(true);
        return collection ? collection->createChild<YmfColorSpecNode>(name, true) : nullptr;
    }

    // Reopens the file and finds the node again, so that reads see what was stored.
    YmfColorSpecNode* reopened(bool readOnly, bool lazy)
    {
        // Pointers to nodes obtained before this call must not be used afterwards. If the path is
        // gone or holds another class, node becomes null, so callers assert on the result.
        file.reopen(readOnly, lazy);
        node = dynamic_cast<YmfColorSpecNode*>(file.file().getNodeAtPath(path));
        return node;
    }

    node_testing::TemporaryYmfFile file;
    YmfColorSpecNode* node = nullptr;
    std::string path;
};

TEST_F(YmfColorSpecNodeTest, NonSpectralSpecIsStoredWithoutTypeOrVersion)
{
    // Fills every part of the layout except "Type" and "Wavelengths", so the checks below cover
    // all the child nodes at once.
    ASSERT_TRUE(node->setColorMatrix("XYZ", srgbToXyz, false, false));
    ASSERT_TRUE(node->setPrimaries(red, green, blue, false));
    ASSERT_TRUE(node->setWhitePoint(equalEnergy, false));
    ASSERT_TRUE(node->setIlluminant(CIEIlluminant::D65, false));
    ASSERT_TRUE(node->setTristimulusMethod(TristimulusMethod::Default, false));
    ASSERT_TRUE(node->setObserver(CIEObserver::CIE1960_10Degree, false));
    // Spectral children alone do not make a specification spectral: the required version stays at
    // 1.0.0 and the type is still NonSpectral after reopening.
    YmfSpectralSpecNode* spectral = node->getSpectralSpec(true, false);
    ASSERT_NE(spectral, nullptr);
    ASSERT_NE(spectral->getSpectralResponse(true), nullptr);
    ASSERT_NE(spectral->getLightSpectrum(true), nullptr);
    ASSERT_NE(node->getToSpectralMatrix(true, false), nullptr);
    EXPECT_EQ(node->requiredFileVersion(), (YmfVersion{1, 0, 0}));
    // Setting 1.0.0 leaves no version on the node, which hasVersion confirms after the reopening.
    node->setVersion(node->requiredFileVersion(), false, false);

    // Runs the same reads on a lazily opened file and on one loaded whole, since a lazy file may
    // open children only when they are looked up. The last round leaves the whole tree open, and
    // the layout checks after the loop use the node from it.
    for (const bool lazy : {true, false}) {
        SCOPED_TRACE(lazy ? "lazy" : "whole tree");
        ASSERT_NE(reopened(true, lazy), nullptr);
        EXPECT_FALSE(node->hasDataset("Type"));
        EXPECT_FALSE(node->hasVersion());
        EXPECT_EQ(node->getType(), ColorSpecType::NonSpectral);

        std::map<std::string, ColorMatrix> matrices;
        ASSERT_TRUE(node->readColorMatrices(matrices));
        EXPECT_EQ(matrices, (std::map<std::string, ColorMatrix>{{"XYZ", srgbToXyz}}));
        std::vector<Chromaticity> primaries;
        ASSERT_TRUE(node->readPrimaries(primaries));
        EXPECT_EQ(primaries, (std::vector<Chromaticity>{red, green, blue}));
        Chromaticity white{};
        ASSERT_TRUE(node->readWhitePoint(white));
        EXPECT_EQ(white, equalEnergy);
        EXPECT_EQ(node->getIlluminant(), CIEIlluminant::D65);
        EXPECT_EQ(node->getTristimulusMethod(), TristimulusMethod::Default);
        EXPECT_EQ(node->getObserver(), CIEObserver::CIE1960_10Degree);

        YmfSpectralSpecNode* spectralSpec = node->findSpectralSpec();
        ASSERT_NE(spectralSpec, nullptr);
        EXPECT_EQ(spectralSpec->getName(), "com.vemko.SpectralSpec");
        EXPECT_NE(spectralSpec->getSpectralResponse(false), nullptr);
        EXPECT_NE(spectralSpec->getLightSpectrum(false), nullptr);
        EXPECT_NE(node->findToSpectralMatrix(), nullptr);
    }

    // The layout other readers of the format rely on.
    YmfBaseNode* matrices = node->getChild("com.vemko.ColorMatrices");
    // From here on the names are spelled out as literals, so that a changed constant in the
    // implementation makes the test fail.
    YmfBaseNode* chromaticities = node->getChild("com.vemko.Chromaticities");
    YmfBaseNode* tristimulus = node->getChild("com.vemko.TristimulusSpec");
    ASSERT_NE(matrices, nullptr);
    ASSERT_NE(chromaticities, nullptr);
    ASSERT_NE(tristimulus, nullptr);
    // The list is in alphabetical order, not in the order of creation, in which the matrices came
    // first.
    EXPECT_EQ(node->childNames(YmfRegularNode::typeName()),
              (std::vector<std::string>{"com.vemko.Chromaticities", "com.vemko.ColorMatrices",
                                        "com.vemko.TristimulusSpec"}));
    EXPECT_EQ(node->childNames("com.vemko.SpectralSpec"), std::vector<std::string>{"com.vemko.SpectralSpec"});
    EXPECT_EQ(node->childNames("com.vemko.SpectrumArray"), std::vector<std::string>{"ToSpectralMatrix"});
    YmfBaseNode* spectralSpec = node->getChild("com.vemko.SpectralSpec");
    EXPECT_EQ(spectralSpec->childNames("com.vemko.SpectrumArray"),
              std::vector<std::string>{"com.vemko.SpectralResponse"});
    EXPECT_EQ(spectralSpec->childNames("com.vemko.Spectrum"), std::vector<std::string>{"com.vemko.LightSpectrum"});

    EXPECT_EQ(shapeOf(*matrices, "XYZ"), (std::vector<hsize_t>{3, 3}));
    EXPECT_EQ(storedElementType(*matrices, "XYZ"), std::make_pair(H5T_FLOAT, sizeof(float)));
    EXPECT_EQ(readFloats(*matrices, "XYZ"), std::vector<float>(srgbToXyz.begin(), srgbToXyz.end()));
    // setColorMatrix clears the datatype tags after writing, so no flag may remain on the dataset.
    EXPECT_EQ(matrices->getFlags("XYZ"), 0);
    for (const char* name : {"RedPrimary", "GreenPrimary", "BluePrimary", "WhitePoint"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(shapeOf(*chromaticities, name), std::vector<hsize_t>{2});
        EXPECT_EQ(storedElementType(*chromaticities, name), std::make_pair(H5T_FLOAT, sizeof(float)));
    }
    // Read as plain text and not through the getters, which fixes the exact spelling on disk.
    EXPECT_EQ(tristimulus->readStringOr("Illuminant", ""), "D65");
    EXPECT_EQ(tristimulus->readStringOr("Method", ""), "Default");
    EXPECT_EQ(tristimulus->readStringOr("Observer", ""), "CIE1960_10Degree");
}

TEST_F(YmfColorSpecNodeTest, SpectralSpecIsStoredWithTypeAndVersion161)
{
    // The colour-spec storage writes "Type" and "Wavelengths" itself.
    node->writeString("Type", L"Spectral");
    // The wavelengths do not affect the required version; the "Type" text written above is enough
    // for 1.6.1.
    writeValues(*node, "Wavelengths", {400.0f, 500.0f, 600.0f, 700.0f});
    EXPECT_EQ(node->requiredFileVersion(), (YmfVersion{1, 6, 1}));
    node->setVersion(node->requiredFileVersion(), false, false);

    ASSERT_NE(reopened(true, true), nullptr);
    EXPECT_EQ(node->readStringOr("Type", ""), "Spectral");
    std::array<std::int32_t, 3> version{};
    // Reads the version as three raw 32-bit integers, so the stored form is checked apart from
    // getVersion.
    ASSERT_TRUE(node->readDataset("Version", version.data(), 3, H5T_NATIVE_INT32));
    EXPECT_EQ(version, (std::array<std::int32_t, 3>{1, 6, 1}));
    EXPECT_EQ(node->getVersion(), (YmfVersion{1, 6, 1}));
    EXPECT_EQ(node->getType(), ColorSpecType::Spectral);
    EXPECT_EQ(node->requiredFileVersion(), (YmfVersion{1, 6, 1}));
}

// One row of the version rules: what is written to a fresh node and what the node must answer. An
// absent optional means that the dataset is not written at all, which differs from an empty text.
struct TypeCase
{
    const char* why;
    std::optional<YmfVersion> version;
    std::optional<std::wstring> type;
    // Zero writes no dataset.
    std::size_t wavelengths;
    std::optional<ColorSpecType> expectedType; // nullopt: the empty value
    // Depends on the type text alone, so it can disagree with the expected type.
    YmfVersion expectedRequired;
};

TEST_F(YmfColorSpecNodeTest, TypeFollowsTheVersionRules)
{
    const YmfVersion v100{1, 0, 0};
    const YmfVersion v161{1, 6, 1};
    const ColorSpecType spectral = ColorSpecType::Spectral;
    const ColorSpecType nonSpectral = ColorSpecType::NonSpectral;
    // The two expectations part where the version overrides the text. At 1.6.0 with "NonSpectral"
    // and three wavelengths, getType answers Spectral, while requiredFileVersion sees the text and
    // stays at 1.0.0. At 1.5.0 with "Spectral" it is the other way round: NonSpectral, but 1.6.1
    // required.
    const TypeCase cases[] = {
        {"no version, no type: non-spectral", {}, {}, 0, nonSpectral, v100},
        {"no version follows the type", {}, L"Spectral", 0, spectral, v161},
        {"stored NonSpectral", {}, L"NonSpectral", 3, nonSpectral, v100},
        {"empty type text", {}, L"", 0, std::nullopt, v100},
        {"unlisted type text", {}, L"Trichromatic", 0, ColorSpecType(L"Trichromatic"), v100},
        {"1.5.0 ignores a spectral type", YmfVersion{1, 5, 0}, L"Spectral", 3, nonSpectral, v161},
        {"1.6.0 with wavelengths and no type", YmfVersion{1, 6, 0}, {}, 3, spectral, v100},
        {"1.6.0 with wavelengths overrides the type", YmfVersion{1, 6, 0}, L"NonSpectral", 3, spectral, v100},
        {"1.6.0 without wavelengths", YmfVersion{1, 6, 0}, L"Spectral", 0, nonSpectral, v161},
        {"1.6.1 follows the type", v161, L"Spectral", 0, spectral, v161},
        {"1.6.1 non-spectral", v161, L"NonSpectral", 3, nonSpectral, v100},
        {"1.9.0 follows the type", YmfVersion{1, 9, 0}, L"Spectral", 3, spectral, v161},
    };
    int index = 0;
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.why);
        // Each row gets its own node, "case0", "case1" and so on, so nothing written for one row
        // can reach the next.
        YmfColorSpecNode* spec = addNode("case" + std::to_string(index++));
        ASSERT_NE(spec, nullptr);
        // Written as plain integers, so the version on the node is exactly the one in the table.
        if (c.version)
            spec->writeInt3("Version", c.version->major, c.version->minor, c.version->revision);
        // Tests whether there is a text, not whether it has characters, so the row with the empty
        // text does write its dataset.
        if (c.type)
            spec->writeString("Type", *c.type);
        // The values are all 500 because the rule looks at the size of the dataset and not at its
        // contents.
        if (c.wavelengths > 0)
            writeValues(*spec, "Wavelengths", std::vector<float>(c.wavelengths, 500.0f));

        const ColorSpecType type = spec->getType();
        if (c.expectedType)
            EXPECT_EQ(type, *c.expectedType);
        else
            EXPECT_TRUE(type.empty());
        EXPECT_EQ(spec->requiredFileVersion(), c.expectedRequired);
    }
}

TEST_F(YmfColorSpecNodeTest, UnlistedTypeTextIsOneValuePastTheListedOnes)
{
    node->writeString("Type", L"Trichromatic");
    const ColorSpecType type = node->readType();
    ASSERT_FALSE(type.empty());
    // The two listed types take the indices before 2, and an unlisted text gets the next one. It
    // is therefore not empty, yet equals neither listed type.
    EXPECT_EQ(type.entry()->index, 2);
    EXPECT_EQ(type.wstring(), L"Trichromatic");
}

TEST_F(YmfColorSpecNodeTest, ReadTypeGivesTheDefaultOnlyWhenTypeIsAbsent)
{
    // Nothing is stored and the default is empty, so the built-in fallback applies.
    EXPECT_EQ(node->readType(), ColorSpecType::NonSpectral);
    EXPECT_EQ(node->readType(ColorSpecType::Spectral), ColorSpecType::Spectral);
    node->writeString("Type", L"");
    // An empty text that is stored counts as an answer and wins over the given default.
    EXPECT_TRUE(node->readType(ColorSpecType::Spectral).empty());
}

TEST_F(YmfColorSpecNodeTest, ColorMatrixIsKeptWithoutOverwriteAndReplacedWithIt)
{
    // Differs from the first matrix, so the reads below show which of the two is stored.
    const ColorMatrix identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_TRUE(node->setColorMatrix("XYZ", srgbToXyz, false, false));

    // The refusal must leave the old values in place, not merely answer false.
    EXPECT_FALSE(node->setColorMatrix("XYZ", identity, false, false));
    std::map<std::string, ColorMatrix> matrices;
    ASSERT_TRUE(node->readColorMatrices(matrices));
    EXPECT_EQ(matrices.at("XYZ"), srgbToXyz);

    EXPECT_TRUE(node->setColorMatrix("XYZ", identity, true, false));
    ASSERT_TRUE(node->readColorMatrices(matrices));
    EXPECT_EQ(matrices.at("XYZ"), identity);
}

TEST_F(YmfColorSpecNodeTest, ReadsOnlyMatricesOfNineValues)
{
    // The stale entry shows that the map is cleared even when there is no matrix child and the
    // call fails.
    std::map<std::string, ColorMatrix> matrices{{"stale", {}}};
    EXPECT_FALSE(node->readColorMatrices(matrices));
    EXPECT_TRUE(matrices.empty());

    ASSERT_TRUE(node->setColorMatrix("XYZ", srgbToXyz, false, false));
    YmfBaseNode* stored = node->getChild("com.vemko.ColorMatrices");
    // Two by two makes four values where nine are required. The dataset is left out without
    // spoiling the result for "XYZ".
    writeValues(*stored, "short", {1.0f, 2.0f, 3.0f, 4.0f}, {2, 2});

    ASSERT_TRUE(node->readColorMatrices(matrices));
    EXPECT_EQ(matrices, (std::map<std::string, ColorMatrix>{{"XYZ", srgbToXyz}}));
}

TEST_F(YmfColorSpecNodeTest, ReadPrimariesStopsAtTheFirstMissingPrimary)
{
    // Five pairs show that the vector also shrinks to three, and that this happens although there
    // is no chromaticities child.
    std::vector<Chromaticity> primaries(5, Chromaticity{9.0f, 9.0f});
    EXPECT_FALSE(node->readPrimaries(primaries));
    EXPECT_EQ(primaries.size(), 3u);

    YmfBaseNode* chromaticities = node->createChild("com.vemko.Chromaticities", YmfRegularNode::typeName(), false);
    ASSERT_NE(chromaticities, nullptr);
    // With just red stored, the read succeeds for the first pair and stops at green.
    writeValues(*chromaticities, "RedPrimary", {red[0], red[1]});
    primaries.assign(5, Chromaticity{9.0f, 9.0f});

    EXPECT_FALSE(node->readPrimaries(primaries));
    ASSERT_EQ(primaries.size(), 3u);
    EXPECT_EQ(primaries[0], red);
    Chromaticity white{};
    // The child exists by now, so this failure comes from the missing dataset and not from the
    // lookup.
    EXPECT_FALSE(node->readWhitePoint(white));
}

TEST_F(YmfColorSpecNodeTest, ChromaticitiesOfAnotherClassAreNotReadButReplacedOnWrite)
{
    // A plain collection is no regular node.
    YmfBaseNode* foreign = node->createChild("com.vemko.Chromaticities",
                                             YmfCollectionNode<YmfColorSpecNode>::typeName(), false);
    ASSERT_NE(foreign, nullptr);
    // The foreign child holds a well-formed white point, so the failed read can be due to its
    // class alone.
    writeValues(*foreign, "WhitePoint", {equalEnergy[0], equalEnergy[1]});
    Chromaticity white{};
    EXPECT_FALSE(node->readWhitePoint(white));

    ASSERT_TRUE(node->setWhitePoint(equalEnergy, false));
    // The name is now listed under the regular type, so the write has put a regular node in the
    // place of the collection.
    EXPECT_EQ(node->childNames(YmfRegularNode::typeName()), std::vector<std::string>{"com.vemko.Chromaticities"});
    EXPECT_TRUE(node->readWhitePoint(white));
}

TEST_F(YmfColorSpecNodeTest, EmptyTristimulusValueRemovesTheStoredOneAndCreatesNothing)
{
    // Removing a value that was never stored counts as success and must not leave an empty child
    // behind.
    EXPECT_TRUE(node->setObserver(CIEObserver(), false));
    EXPECT_FALSE(node->hasChild("com.vemko.TristimulusSpec"));
    EXPECT_TRUE(node->getObserver().empty());

    ASSERT_TRUE(node->setObserver(CIEObserver::CIE2006, false));
    // The illuminant lives in the same child as the observer and has to survive the observer's
    // removal.
    ASSERT_TRUE(node->setIlluminant(CIEIlluminant::FL12, false));
    EXPECT_TRUE(node->setObserver(CIEObserver(), false));

    EXPECT_TRUE(node->getObserver().empty());
    EXPECT_FALSE(node->getChild("com.vemko.TristimulusSpec")->hasDataset("Observer"));
    EXPECT_EQ(node->getIlluminant(), CIEIlluminant::FL12);
}

TEST_F(YmfColorSpecNodeTest, UnlistedIlluminantTextBecomesValue13)
{
    YmfBaseNode* tristimulus = node->createChild("com.vemko.TristimulusSpec", YmfRegularNode::typeName(), false);
    ASSERT_NE(tristimulus, nullptr);
    // Written past the setter, as a text from some other writer could appear in a file.
    tristimulus->writeString("Illuminant", L"LED-B3");
    tristimulus->writeString("Method", L"");

    const CIEIlluminant illuminant = node->getIlluminant();
    ASSERT_FALSE(illuminant.empty());
    // Unlisted texts take the index that follows the listed illuminants; the text itself stays
    // available through wstring.
    EXPECT_EQ(illuminant.entry()->index, 13);
    EXPECT_EQ(illuminant.wstring(), L"LED-B3");
    // An empty text reads as the empty value and not as an unlisted one.
    EXPECT_TRUE(node->getTristimulusMethod().empty());
}

TEST_F(YmfColorSpecNodeTest, OlderSpectralSpecChildIsUsedAndNothingIsCreated)
{
    auto* older = node->createChild<YmfSpectralSpecNode>("SpectralSpec", false);
    ASSERT_NE(older, nullptr);

    // Creation is requested, yet the older child is returned, and the list of names below proves
    // that no second one appeared.
    EXPECT_EQ(node->getSpectralSpec(true, false), older);
    EXPECT_EQ(node->findSpectralSpec(), older);
    EXPECT_EQ(node->childNames(), std::vector<std::string>{"SpectralSpec"});

    auto* current = node->createChild<YmfSpectralSpecNode>("com.vemko.SpectralSpec", false);
    // With both children present, the current name takes precedence over the older one.
    EXPECT_EQ(node->findSpectralSpec(), current);
}

TEST_F(YmfColorSpecNodeTest, ChildOfAnotherClassIsReplacedOnlyWhenCreating)
{
    // The assertion returns from the lambda alone, so a failure here is recorded but does not end
    // the test.
    const auto addForeign = [this](YmfBaseNode& parent, const std::string& name) {
        ASSERT_NE(parent.createChild(name, YmfRegularNode::typeName(), true), nullptr);
    };
    addForeign(*node, "com.vemko.SpectralSpec");
    addForeign(*node, "ToSpectralMatrix");
    // Without creation the foreign children are neither returned nor replaced.
    EXPECT_EQ(node->getSpectralSpec(false, false), nullptr);
    EXPECT_EQ(node->getToSpectralMatrix(false, false), nullptr);
    EXPECT_EQ(node->findToSpectralMatrix(), nullptr);

    // The same lookup with creation replaces the foreign child under its own name.
    YmfSpectralSpecNode* spectral = node->getSpectralSpec(true, false);
    ASSERT_NE(spectral, nullptr);
    EXPECT_EQ(spectral->getName(), "com.vemko.SpectralSpec");
    EXPECT_NE(node->getToSpectralMatrix(true, false), nullptr);

    // Repeats the rule one level down, for the children of the spectral node.
    addForeign(*spectral, "com.vemko.SpectralResponse");
    addForeign(*spectral, "com.vemko.LightSpectrum");
    EXPECT_EQ(spectral->getSpectralResponse(false), nullptr);
    EXPECT_EQ(spectral->getLightSpectrum(false), nullptr);
    EXPECT_NE(spectral->getSpectralResponse(true), nullptr);
    EXPECT_NE(spectral->getLightSpectrum(true), nullptr);
}

// A modifying operation with its arguments fixed and the flag left open, so that one loop can run
// them all with and without invalidation.
struct ModifyingCall
{
    const char* name;
    std::function<void(YmfColorSpecNode&, bool invalidate)> call;
};

// The lambdas discard the results because the effect on the cache is all that matters here.
// Several rows are chosen to write nothing: a refused matrix, an empty illuminant and two lookups
// without creation.
const ModifyingCall modifyingCalls[] = {
    {"setColorMatrix refused without overwrite",
     [](YmfColorSpecNode& n, bool invalidate) { n.setColorMatrix("XYZ", srgbToXyz, false, invalidate); }},
    {"setPrimaries", [](YmfColorSpecNode& n, bool invalidate) { n.setPrimaries(red, green, blue, invalidate); }},
    {"setWhitePoint", [](YmfColorSpecNode& n, bool invalidate) { n.setWhitePoint(equalEnergy, invalidate); }},
    {"setIlluminant with nothing to remove",
     [](YmfColorSpecNode& n, bool invalidate) { n.setIlluminant(CIEIlluminant(), invalidate); }},
    {"setTristimulusMethod",
     [](YmfColorSpecNode& n, bool invalidate) { n.setTristimulusMethod(TristimulusMethod::Default, invalidate); }},
    {"setObserver",
     [](YmfColorSpecNode& n, bool invalidate) { n.setObserver(CIEObserver::CIE1931_2Degree, invalidate); }},
    {"getSpectralSpec without creating",
     [](YmfColorSpecNode& n, bool invalidate) { n.getSpectralSpec(false, invalidate); }},
    {"getToSpectralMatrix without creating",
     [](YmfColorSpecNode& n, bool invalidate) { n.getToSpectralMatrix(false, invalidate); }},
};

TEST_F(YmfColorSpecNodeTest, InvalidatingCallsDropTheCachedSpecEvenWhenWritingNothing)
{
    // Needed before the loop, since the first row is refused only if "XYZ" already exists.
    ASSERT_TRUE(node->setColorMatrix("XYZ", srgbToXyz, false, false));
    for (const ModifyingCall& c : modifyingCalls) {
        SCOPED_TRACE(c.name);
        // A new specification for each row, because the row before has dropped its own from the
        // cache.
        const auto spec = boost::make_shared<NamedColorSpec>("sRGB,E");
        file.file().cacheColorSpec(path, spec);

        c.call(*node, false);
        // The call without the flag must keep the cached entry; this ties the drop below to the
        // flag and not to the write.
        EXPECT_EQ(file.file().findCachedColorSpec(path), spec);

        c.call(*node, true);
        EXPECT_EQ(file.file().findCachedColorSpec(path), nullptr);
        // Dropping the entry also has to detach the specification from the file, as a caller may
        // still hold it.
        EXPECT_EQ(spec->cachedFile(), nullptr);
    }
}

// A setter whose boolean answer is checked, unlike the calls in the table above.
struct RefusedSetter
{
    const char* name;
    std::function<bool(YmfColorSpecNode&)> call;
};

TEST_F(YmfColorSpecNodeTest, SettersReportWritesRefusedOnAReadOnlyFile)
{
    // Every plain child exists already, so only the writes into it are refused.
    ASSERT_TRUE(node->setColorMatrix("XYZ", srgbToXyz, false, false));
    ASSERT_TRUE(node->setPrimaries(red, green, blue, false));
    ASSERT_TRUE(node->setWhitePoint(equalEnergy, false));
    ASSERT_TRUE(node->setIlluminant(CIEIlluminant::D65, false));
    // Read-only and loaded whole. Everything stored before this point is what the refused calls
    // must leave unchanged.
    ASSERT_NE(reopened(true, false), nullptr);

    // Several rows repeat data already in the file, such as D65 or the same primaries. For them a
    // check for presence or size alone would report success, so false shows that the read-only
    // state is taken into account.
    const RefusedSetter setters[] = {
        {"setColorMatrix overwriting",
         [](YmfColorSpecNode& n) { return n.setColorMatrix("XYZ", srgbToXyz, true, false); }},
        {"setColorMatrix new name",
         [](YmfColorSpecNode& n) { return n.setColorMatrix("sRGB", srgbToXyz, false, false); }},
        {"setPrimaries", [](YmfColorSpecNode& n) { return n.setPrimaries(red, green, blue, false); }},
        {"setWhitePoint", [](YmfColorSpecNode& n) { return n.setWhitePoint(equalEnergy, false); }},
        {"setIlluminant", [](YmfColorSpecNode& n) { return n.setIlluminant(CIEIlluminant::D65, false); }},
        {"setIlluminant removing", [](YmfColorSpecNode& n) { return n.setIlluminant(CIEIlluminant(), false); }},
        {"setObserver", [](YmfColorSpecNode& n) { return n.setObserver(CIEObserver::CIE2006, false); }},
    };
    for (const RefusedSetter& setter : setters) {
        SCOPED_TRACE(setter.name);
        // Created anew for each setter, so the warning found must come from that call.
        ymf::testing::CapturedLog log;
        EXPECT_FALSE(setter.call(*node));
        EXPECT_TRUE(log.contains(ymf::testing::readOnlyWarning));
    }
    // These children do not exist yet, so creation itself is refused and the answer is null.
    EXPECT_EQ(node->getSpectralSpec(true, false), nullptr);
    EXPECT_EQ(node->getToSpectralMatrix(true, false), nullptr);
    std::map<std::string, ColorMatrix> matrices;
    ASSERT_TRUE(node->readColorMatrices(matrices));
    // One matrix is left: the overwriting call did not remove "XYZ", and "sRGB" was not added. The
    // illuminant has likewise survived the attempt to remove it.
    EXPECT_EQ(matrices.size(), 1u);
    EXPECT_EQ(node->getIlluminant(), CIEIlluminant::D65);
}

} // namespace
