/*
 * Checks that the parameters read back from a material match what an import stored there, and what
 * happens when entries or the whole node are absent. The metadata is produced in different ways:
 * from the shipped definitions with a few values set, from a converted XML description, or from a
 * document built by hand. The read then goes through one helper that starts from fixed defaults,
 * so an unchanged default shows that an entry was missing or rejected. The importer must know the
 * metadata node's name before reading; an import sets it, and tests that skip the import set it
 * themselves.
 */
#include "import/VeduMaterialImporter.h"

#include "import/MetaDataImportCallback.h"
#include "import/VeduMaterialGroups.h"
#include "import/testing/ImporterLogCapture.h"
#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocValueText.h"
#include "metadata/YmfDocument.h"
#include "metadata/xml/XmlDocWrapper.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMetaDataNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vedu_appearance_parameters_test {

using KELMIRO::import::MetaDataImportCallback;
using KELMIRO::import::VeduMaterialImporter;

// Imports the material's metadata from the shipped customer definitions,
// filled by a test's own step.
class TestImporter : public VeduMaterialImporter
{
public:
    using Fill = std::function<void(MetaDataImportCallback&)>;

    // The step is passed in because each test differs only in which values it sets; an empty
    // lambda leaves the definitions' own defaults.
    explicit TestImporter(Fill fill) : VeduMaterialImporter(L"M", nullptr), fill(std::move(fill)) {}

    using VeduMaterialImporter::metaDataNodeName;
    // Optional second step for tests that need the root entry as well as the callback. It runs
    // after fill and is skipped while unset.
    std::function<void(ymf::YmfDocEntry&, MetaDataImportCallback&)> fillEntry;

    std::wstring metaDataDefinitionsFileName() const override { return L"VeduMetaDataDefinitions.xml"; }
    bool fillMetaData(ymf::YmfDocEntry& root, MetaDataImportCallback& callback) override
    {
        // Remembers the name of the node being filled, because readAppearanceParameters looks the
        // node up by this member afterwards.
        metaDataNodeName = root.name;
        fill(callback);
        if (fillEntry)
            fillEntry(root, callback);
        return true;
    }
    // Reports success without doing anything, since these tests need only metadata.
    bool collectResources(ymf::YmfMaterialNode&, KELMIRO::utils::ProgressListener*) override { return true; }

private:
    Fill fill;
};

// The member values are the caller's defaults handed to the reader. A fresnel of 0 is none of the
// values a visual group can give, so it survives only when neither the group nor Fresnel0 was
// used.
struct Parameters
{
    float maxHeightMM = 0.5f;
    bool coated = false;
    float roughness = 1.0f;
    float anisotropy = 0.0f;
    float fresnel = 0.0f;
};

// Starts from fresh defaults on each call, so no result carries over between reads. Pass found to
// get the reader's return value; without it a failed read looks like a set of defaults.
Parameters read(VeduMaterialImporter& importer, ymf::YmfMaterialNode& material, bool* found = nullptr)
{
    Parameters p;
    const bool result
        = importer.readAppearanceParameters(material, p.maxHeightMM, p.coated, p.roughness, p.anisotropy, p.fresnel);
    if (found != nullptr)
        *found = result;
    return p;
}

// One row of the table test. The expected values are in the order of Parameters: height in mm,
// coated, roughness, anisotropy, fresnel.
struct Case
{
    const char* what;
    TestImporter::Fill fill;
    Parameters expected;
};

TEST(VeduAppearanceParameters, TheShippedDefinitionsCarryTheParametersTheImportReadsBack)
{
    // A description's groups survive the class dependencies.
    const auto group = [](const wchar_t* visual) {
        // The returned lambda keeps only the pointer, which is enough because the callers pass
        // string literals that live as long as the program.
        return [visual](MetaDataImportCallback& c) {
            c.skipDependenciesOf(L"MaterialGroup");
            c.setString(L"VisualMaterialGroup", visual);
        };
    };
    const auto height = [](double value, const wchar_t* unit) {
        return [value, unit](MetaDataImportCallback& c) {
            c.setFloat(L"MaxHeight", value);
            c.setString(L"MaxHeightUnit", unit);
        };
    };
    // Each row changes one or two inputs, so the other expected values stay at the defaults, apart
    // from the 0.25 that the default visual group gives. The unit rows show the conversion to
    // millimetres, for example 5000 nm times 0.000001 is 0.005, and an unknown unit leaves 3 as 3.
    const std::vector<Case> cases{
        {"defaults: the class Plastic gives its visual group",
         [](MetaDataImportCallback&) {},
         {0.5f, false, 1.0f, 0.0f, 0.25f}},
        {"solid lacquer in capitals", group(L"VMG_LACQUER_SOLID"), {0.5f, false, 1.0f, 0.0f, 0.5f}},
        {"metallic lacquer", group(L"vmg_Lacquer_Metallic"), {0.5f, false, 1.0f, 0.0f, 0.75f}},
        {"leather", group(L"vmg_Leather"), {0.5f, false, 1.0f, 0.0f, 0.25f}},
        {"the class Lacquer is coated solid lacquer",
         [](MetaDataImportCallback& c) { c.setString(L"MaterialGroup", L"Lacquer"); },
         {0.5f, true, 1.0f, 0.0f, 0.5f}},
        {"coated keeps the group's reflectance",
         [](MetaDataImportCallback& c) {
             c.setString(L"MaterialGroup", L"Lacquer");
             // Would give 0.9 on an uncoated material; here the class has set Coated, so the solid
             // lacquer's 0.5 stays.
             c.setFloat(L"Fresnel0", 0.9);
         },
         {0.5f, true, 1.0f, 0.0f, 0.5f}},
        {"uncoated takes Fresnel0 above 0.1",
         [](MetaDataImportCallback& c) {
             c.setString(L"MaterialGroup", L"Leather");
             c.setFloat(L"Fresnel0", 0.3);
         },
         {0.5f, false, 1.0f, 0.0f, 0.3f}},
        {"Fresnel0 up to 0.1 is ignored",
         [](MetaDataImportCallback& c) { c.setFloat(L"Fresnel0", 0.05); },
         {0.5f, false, 1.0f, 0.0f, 0.25f}},
        {"roughness and anisotropy",
         [](MetaDataImportCallback& c) {
             c.setFloat(L"Roughness", 0.3);
             c.setFloat(L"Anisotropy", 0.2);
         },
         {0.5f, false, 0.3f, 0.2f, 0.25f}},
        {"2.5 cm", height(2.5, L"cm"), {25.0f, false, 1.0f, 0.0f, 0.25f}},
        {"2.5 CM", height(2.5, L"CM"), {25.0f, false, 1.0f, 0.0f, 0.25f}},
        {"250 um", height(250, L"um"), {0.25f, false, 1.0f, 0.0f, 0.25f}},
        {"250 micro sign m", height(250, L"\u00B5m"), {0.25f, false, 1.0f, 0.0f, 0.25f}},
        {"5000 nm", height(5000, L"nm"), {0.005f, false, 1.0f, 0.0f, 0.25f}},
        {"3 of an unknown unit", height(3, L"inch"), {3.0f, false, 1.0f, 0.0f, 0.25f}},
        {"a height of 0 keeps the caller's", height(0, L"cm"), {0.5f, false, 1.0f, 0.0f, 0.25f}},
    };
    for (const Case& c : cases) {
        // Adds the row's description to a failure message, as all rows share the same
        // expectations.
        SCOPED_TRACE(c.what);
        // A new material and importer for each row keep one row's metadata from reaching the next.
        ymf::node_testing::SmallMaterial file;
        TestImporter importer(c.fill);
        // Stops the test at once on failure, because without stored metadata the following checks
        // would say nothing about the reader.
        ASSERT_TRUE(importer.importMetaData(file.materialNode()));
        bool found = false;
        const Parameters p = read(importer, file.materialNode(), &found);
        EXPECT_TRUE(found);
        EXPECT_FLOAT_EQ(p.maxHeightMM, c.expected.maxHeightMM);
        EXPECT_EQ(p.coated, c.expected.coated);
        EXPECT_FLOAT_EQ(p.roughness, c.expected.roughness);
        EXPECT_FLOAT_EQ(p.anisotropy, c.expected.anisotropy);
        EXPECT_FLOAT_EQ(p.fresnel, c.expected.fresnel);
    }
}

// Runs a measured description through the conversion and reads it back, then looks at the stored
// entries themselves to see how the group names were mapped.
TEST(VeduAppearanceParameters, ADescriptionConvertsOntoTheEntriesReadBack)
{
    const auto parsed = KELMIRO::xmlParseString(R"(<MeasuredMaterials>
        <Material><MaterialType>Lacquer_Metallic</MaterialType>
          <VisualMaterialGroup>Lacquer_Metallic</VisualMaterialGroup></Material>
        <Tags><Roughness>0.2</Roughness><Fresnel0>0.9</Fresnel0></Tags>
        <Measurement><MaxHeight><Height>250</Height><Unit>um</Unit></MaxHeight></Measurement>
      </MeasuredMaterials>)");
    base::logging::Logger logger{boost::log::keywords::channel = base::logging::EChannel(L"")};
    ymf::node_testing::SmallMaterial file;
    TestImporter importer([](MetaDataImportCallback&) {});
    // Captures by reference, which is sound because the import below calls it while parsed and
    // logger are still in scope.
    importer.fillEntry = [&](ymf::YmfDocEntry& root, MetaDataImportCallback& callback) {
        KELMIRO::import::fillFromCheckedDescription(KELMIRO::xmlGetRootElement(*parsed), root, false, false, callback,
                                                    logger);
    };
    ASSERT_TRUE(importer.importMetaData(file.materialNode()));
    const Parameters p = read(importer, file.materialNode());
    // The metallic group's 0.75 gives way to the uncoated material's own F0.
    EXPECT_FLOAT_EQ(p.fresnel, 0.9f);
    // The description has no Coated tag. Although the stored group is Lacquer, the material reads
    // as uncoated, and that is what lets the 0.9 above replace 0.75.
    EXPECT_FALSE(p.coated);
    EXPECT_FLOAT_EQ(p.roughness, 0.2f);
    // 250 um times 0.001 gives 0.25 mm, so number and unit both came through the conversion.
    EXPECT_FLOAT_EQ(p.maxHeightMM, 0.25f);

    // Opens the node by its literal name instead of the importer's member, so the test also pins
    // the name that the import stores under.
    ymf::YmfDocument stored(ymf::getMetaData(&file.materialNode(), "Vedu", false), nullptr, false);
    ASSERT_NE(stored.getRoot(), nullptr);
    // Returns empty text for an absent path, so a missing entry fails the comparison below instead
    // of dereferencing null.
    const auto text = [&](const char* path) {
        ymf::YmfDocEntry* entry = stored.getRoot()->findEntry(path);
        std::wstring value;
        if (entry != nullptr)
            ymf::docValueToWString(entry->getValue(L"XML2YMF.text"), value);
        return value;
    };
    EXPECT_EQ(text("Material/MaterialGroup"), L"Lacquer");
    EXPECT_EQ(text("Material/VisualMaterialGroup"), L"vmg_Lacquer_Metallic");
}

TEST(VeduAppearanceParameters, MissingEntriesKeepTheCallersValues)
{
    ymf::node_testing::SmallMaterial file;
    ymf::YmfDocument document("Custom", ymf::YmfMetaDataNode::typeName());
    ymf::YmfDocEntry* root = document.getRoot();
    // Walks the path from the root and adds only the levels that do not exist yet. The Roughness
    // and Fresnel0 calls therefore share one Tags entry, which the reader finds by a single
    // lookup.
    const auto entryAt = [&](const std::vector<std::string>& path) {
        ymf::YmfDocEntry* entry = root;
        for (const auto& name : path) {
            ymf::YmfDocEntry* existing = entry->findEntry(name);
            entry = existing != nullptr ? existing
                                        : entry->addEntry(name, ymf::YmfMetaDataNode::typeName(), true, nullptr);
        }
        return entry;
    };
    // A height without unit, no visual group, an unreadable roughness.
    entryAt({"Measurement", "MaxHeight", "Height"})->setValue(L"XML2YMF.text", ymf::YmfDocValue(3.0f), 0, false);
    entryAt({"Tags", "Roughness"})->setValue(L"XML2YMF.text", ymf::YmfDocValue(std::wstring(L"rough")), 0, false);
    // Not above 0.1, so it is ignored; with no visual group either, fresnel stays at the caller's
    // 0.
    entryAt({"Tags", "Fresnel0"})->setValue(L"XML2YMF.text", ymf::YmfDocValue(0.05f), 0, false);
    auto* collection = ymf::getMetaDataCollection(&file.materialNode(), true);
    ASSERT_NE(collection, nullptr);
    // The reader opens the node on the material, not this document, so the entries have to be
    // saved before the read.
    ASSERT_TRUE(document.saveToNode(collection, true));

    TestImporter importer([](MetaDataImportCallback&) {});
    // Set by hand because importMetaData does not run here, and it must equal the name the
    // document was created with.
    importer.metaDataNodeName = "Custom";
    const Parameters p = read(importer, file.materialNode());
    EXPECT_FLOAT_EQ(p.maxHeightMM, 0.5f);
    EXPECT_FLOAT_EQ(p.roughness, 1.0f);
    EXPECT_FLOAT_EQ(p.fresnel, 0.0f);
    EXPECT_FALSE(p.coated);
}

TEST(VeduAppearanceParameters, AMissingMetadataNodeIsAnErrorAndChangesNothing)
{
    ymf::node_testing::SmallMaterial file;
    TestImporter importer([](MetaDataImportCallback&) {});
    importer.metaDataNodeName = "Vedu";
    KELMIRO::import::testing::ImporterLogCapture log;
    // Starts as true so that the check below passes only if the reader's false was really handed
    // back.
    bool found = true;
    const Parameters p = read(importer, file.materialNode(), &found);
    EXPECT_FALSE(found);
    // Matches the complete list of captured lines, so a second message would fail the test too.
    EXPECT_THAT(log.lines(), ::testing::ElementsAre("error|Expected metadata node Vedu not found"));
    EXPECT_FLOAT_EQ(p.maxHeightMM, 0.5f);
    EXPECT_FLOAT_EQ(p.fresnel, 0.0f);
}

} // namespace vedu_appearance_parameters_test
