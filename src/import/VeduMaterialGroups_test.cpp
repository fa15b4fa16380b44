/*
 * Tests how a material gets its class and visual group, from its description or, without one, from
 * its node name. The first tests call the list parser, the translation table and the name matching
 * directly. GroupedMetaData then builds a small metadata document in memory, passes parsed
 * descriptions to the conversion and reads the stored texts back, while RecordingCallback notes
 * which properties were protected. MigratedMetaData goes through the importer with description
 * files on disk, so reading and checking the file run as well. Entry and callback last for one
 * whole test: cases in a loop overwrite the same entry, and recorded calls add up.
 */
#include "import/VeduMaterialGroups.h"

#include "import/MetaDataImportCallback.h"
#include "import/VeduMaterialImporter.h"
#include "import/testing/ImporterLogCapture.h"
#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocValue.h"
#include "metadata/YmfDocValueText.h"
#include "metadata/YmfDocument.h"
#include "metadata/xml/XmlDocWrapper.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace KELMIRO::import {
namespace {

TEST(VeduMaterialCodes, ListHasTwoHundredOneLinesAndMapsTwoHundredTenCodes)
{
    // 201 entry lines plus the empty line at the end give 202 line feeds.
    EXPECT_EQ(std::count(MaterialCodeList.begin(), MaterialCodeList.end(), '\n'), 202);
    EXPECT_TRUE(MaterialCodeList.ends_with("\n\n"));
    const MaterialCodeMap codes = parseMaterialCodes(MaterialCodeList);
    // The map can be larger than the list because a code with a dash is entered under two keys,
    // while a repeated code adds none.
    EXPECT_EQ(codes.size(), 210u);
    for (const auto& [code, materialClass] : codes)
        EXPECT_EQ(code.size(), 3u) << std::string(code.begin(), code.end());
}

TEST(VeduMaterialCodes, DashedCodesAlsoMapWithUnderscores)
{
    const MaterialCodeMap codes = parseMaterialCodes(MaterialCodeList);
    // The dash is replaced at each place in the code, not just the first: "K--" is also found as
    // "K__". Codes without a dash, such as "K09", have a single key.
    const struct
    {
        const wchar_t* code;
        const wchar_t* materialClass;
    } cases[] = {
        {L"AL-", L"Alu"},     {L"AL_", L"Alu"},    {L"K--", L"Plastic"}, {L"K__", L"Plastic"},
        {L"L--", L"Lacquer"}, {L"W__", L"Carpet"}, {L"K09", L"Plastic"}, {L"BVD", L"Alcantara"},
        {L"YSH", L"Leather"}, {L"TBT", L"Flag"},   {L"HLK", L"Wood"},    {L"FGU", L"Leather"},
    };
    for (const auto& c : cases) {
        const auto found = codes.find(c.code);
        // A missing code yields a readable text in the failure message instead of dereferencing
        // end().
        EXPECT_EQ(found == codes.end() ? L"<absent>" : found->second, c.materialClass);
    }
    EXPECT_EQ(codes.count(L"XYZ"), 0u);
    // The lookup is exact, so a lower-case spelling of a listed code is not found.
    EXPECT_EQ(codes.count(L"al-"), 0u);
}

TEST(VeduMaterialCodes, OnlyLinesOfTwoFieldsAreEntriesAndLaterLinesWin)
{
    // The second "A-B" line overwrites both spellings, so "A_B" is "Two" as well. "bad" has one
    // field and "x;y;z" three, so neither is entered. The empty line does not end the parsing:
    // ";Empty" after it still counts, as two fields with an empty code.
    const MaterialCodeMap codes = parseMaterialCodes("A-B;One\nA-B;Two\nbad\nx;y;z\n\n;Empty\n");
    const MaterialCodeMap expected{{L"A-B", L"Two"}, {L"A_B", L"Two"}, {L"", L"Empty"}};
    EXPECT_EQ(codes, expected);
}

TEST(VeduGroupTranslation, TranslatesClassesAndVisualGroupsSeparately)
{
    const auto table = groupTranslationTable();
    EXPECT_EQ(table.size(), 39u);
    EXPECT_EQ(table.at({"MaterialGroup", L"Seat_Cover_Alcantara"}), L"Alcantara");
    EXPECT_EQ(table.at({"VisualMaterialGroup", L"Seat_Cover_Alcantara"}), L"vmg_Alcantara");
    EXPECT_EQ(table.at({"MaterialGroup", L"Trims_Decorative_Plastic"}), L"Plastic");
    EXPECT_EQ(table.at({"VisualMaterialGroup", L"Trims_Decorative_Aluminum_Brushed"}), L"vmg_Alu_Brushed");
    EXPECT_EQ(table.at({"VisualMaterialGroup", L"Carpet"}), L"vmg_Carpet");
    // "Carpet" has a translation as visual group but none as class, so the two properties must be
    // looked up under their own keys. A group without an entry is stored as the description spells
    // it.
    EXPECT_EQ(table.count({"MaterialGroup", L"Carpet"}), 0u);
    EXPECT_EQ(table.count({"MaterialGroup", L"Seat_Cover_Textile"}), 0u);
    // The property name comes first in the key, so the class values stand before the "vmg_"
    // values. The name matching depends on this: it takes the first value in table order that
    // occurs in the name.
    EXPECT_EQ(table.begin()->first.first, "MaterialGroup");
    EXPECT_EQ(table.rbegin()->first.first, "VisualMaterialGroup");
    EXPECT_EQ(descriptionEntryNames(), (xml2ymf::TagRenames{{"MaterialType", "MaterialGroup"}}));
}

TEST(VeduMaterialClassOfName, CodeThenWholeValueThenLongestRun)
{
    const MaterialCodeMap codes = parseMaterialCodes(MaterialCodeList);
    const auto table = groupTranslationTable();
    // The rows follow the order of the steps: code, whole value, longest run, default. A run must
    // be longer than half of the table's value, not of the name: "Lacq" shares 4 of the 7
    // characters of "Lacquer" and counts, "Lac" shares 3 and does not, and "Wo" is exactly half of
    // "Wood" and fails too. "vmg_Alu_Brushed" occurs whole in its name, yet "Alu" is met earlier
    // in the table. Names shorter than a code, empty or not valid UTF-8 must still end in
    // "Plastic".
    const struct
    {
        const char* name;
        const wchar_t* materialClass;
        const char* why;
    } cases[] = {
        {"K09_black_grain", L"Plastic", "code K09"},
        {"AL-_brushed", L"Alu", "dashed code"},
        {"AL__brushed", L"Alu", "dashed code spelt with an underscore"},
        {"BVD_grey", L"Alcantara", "code before any name match"},
        {"XYZ Leather sample", L"Leather", "value occurs whole in the name"},
        {"Lacqu_red", L"Lacquer", "5 of 7 characters shared"},
        {"Lacq_red", L"Lacquer", "4 of 7 characters is more than half"},
        {"Lac_red", L"Plastic", "3 of 7 characters is not"},
        {"ab", L"Plastic", "default"},
        {"", L"Plastic", "empty name"},
        {"my vmg_Alu_Brushed", L"Alu", "the first whole value in table order wins"},
        {"Wo", L"Plastic", "exactly half of Wood is not enough"},
        {"Woo", L"Wood", "three of four"},
        {"Rubb\xc3\xa4", L"Rubber", "non-ASCII name"},
        {"\xff\xfe", L"Plastic", "bytes that are no UTF-8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(materialClassOfName(c.name, codes, table), c.materialClass) << c.why;
}

// Records which properties the migration protects from the dependencies.
class RecordingCallback : public MetaDataImportCallback
{
public:
    // The setters store nothing and report false; the tests read results from the document itself,
    // not from the callback.
    bool setBoolAt(const std::string&, bool) override { return false; }
    bool setIntAt(const std::string&, std::int32_t) override { return false; }
    bool setFloatAt(const std::string&, double) override { return false; }
    bool setDateTimeAt(const std::string&, TimePoint) override { return false; }
    bool setStringAt(const std::string&, const std::wstring&) override { return false; }
    bool setValueAt(const std::string&, const Value&) override { return false; }
    bool setInt(const std::wstring&, std::int32_t) override { return false; }
    bool setBool(const std::wstring&, bool) override { return false; }
    bool setFloat(const std::wstring&, double) override { return false; }
    bool setDateTime(const std::wstring&, TimePoint) override { return false; }
    bool setString(const std::wstring&, const std::wstring&) override { return false; }
    bool setString(const std::wstring&, const wchar_t*) override { return false; }
    bool setString(const std::wstring&, const char*) override { return false; }
    bool setValue(const std::wstring&, const Value&) override { return false; }
    std::wstring propertyIdForKey(const Libraries::Materials::MetaData::MetaDataKey&) override { return {}; }
    std::wstring propertyIdForKeyName(const std::wstring&) override { return {}; }
    void skipDependenciesOf(const std::wstring& property) override { skipped.push_back(property); }
    void keepValueOf(const std::wstring& property) override { kept.push_back(property); }

    // Calls are kept in order and with repeats, so a test can check how often a property was
    // registered, not just whether it was.
    std::vector<std::wstring> skipped;
    std::vector<std::wstring> kept;
};

// The material entry as the definitions lay it out: "Material" with the two
// group entries.
class GroupedMetaData : public ::testing::Test
{
protected:
    GroupedMetaData()
        : document("com.vemko", "com.vemko.MetaData")
    {
        entry = document.getRoot()->addEntry("Vedu", "com.vemko.MetaData", false, nullptr);
        auto* material = entry->addEntry("Material", "com.vemko.MetaData", false, nullptr);
        // Both entries start with an empty text. They have to exist beforehand because
        // setMaterialGroupText fills an existing entry and creates none; the empty text also lets
        // a test tell "untouched" from "absent".
        for (const char* name : {"MaterialGroup", "VisualMaterialGroup"})
            material->addEntry(name, "com.vemko.MetaData", false, nullptr)
                ->setValue(xml2YmfTextValueName(), ymf::YmfDocValue(std::wstring()), -1, false);
    }

    // A description as the check leaves it (the visual group already added).
    void fill(const std::string& material, bool isMultiMaterial = false, bool noTypeOrGroup = false)
    {
        // The parsed document stays in a local so that the root element handed to the conversion
        // remains valid during the call.
        const auto parsed
            = xmlParseString("<MeasuredMaterials><Material>" + material + "</Material></MeasuredMaterials>");
        fillFromCheckedDescription(xmlGetRootElement(*parsed), *entry, isMultiMaterial, noTypeOrGroup, callback,
                                   logger);
    }

    std::wstring valueOf(const char* path, const std::wstring& name) const
    {
        // A missing node and a node without the value both read as "<absent>", which differs from
        // the empty text the fixture starts with.
        const ymf::YmfDocBaseNode* node = entry->findByPath(path);
        if (node == nullptr || !node->hasValue(name))
            return L"<absent>";
        std::wstring text;
        ymf::docValueToWString(node->getValue(name), text);
        return text;
    }
    std::wstring textOf(const char* path) const { return valueOf(path, xml2YmfTextValueName()); }

    ymf::YmfDocument document;
    ymf::YmfDocEntry* entry = nullptr;
    RecordingCallback callback;
    base::logging::Logger logger{boost::log::keywords::channel = base::logging::EChannel(L"")};
};

TEST_F(GroupedMetaData, CustomerGroupsBecomeClassAndVisualGroup)
{
    // Type and visual group are translated independently, as the last row shows with two different
    // groups. "Seat_Cover_Textile" is not in the table and passes through unchanged for both.
    const struct
    {
        const char* type;
        const char* visual;
        const wchar_t* materialGroup;
        const wchar_t* visualGroup;
    } cases[] = {
        {"Seat_Cover_Alcantara", "Seat_Cover_Alcantara", L"Alcantara", L"vmg_Alcantara"},
        {"Trims_Decorative_Plastic", "Trims_Decorative_Plastic", L"Plastic", L"vmg_Plastic"},
        {"Carpet", "Carpet", L"Carpet", L"vmg_Carpet"},
        {"Seat_Cover_Textile", "Seat_Cover_Textile", L"Seat_Cover_Textile", L"Seat_Cover_Textile"},
        {"Lacquer_Solid", "Trims_Decorative_Aluminum_Brushed", L"Lacquer", L"vmg_Alu_Brushed"},
    };
    for (const auto& c : cases) {
        fill(std::string("<MaterialType>") + c.type + "</MaterialType><VisualMaterialGroup>" + c.visual
             + "</VisualMaterialGroup>");
        EXPECT_EQ(textOf("Material/MaterialGroup"), c.materialGroup) << c.type;
        EXPECT_EQ(textOf("Material/VisualMaterialGroup"), c.visualGroup) << c.type;
    }
    // One registration per case, five in all, including the case whose groups were not translated:
    // protection depends on the group coming from the description, not on its translation.
    EXPECT_EQ(callback.skipped, std::vector<std::wstring>(5, L"MaterialGroup"));
    EXPECT_EQ(callback.kept, std::vector<std::wstring>(5, L"VisualMaterialGroup"));
}

TEST_F(GroupedMetaData, MultiMaterialIsMarkedWhateverItsTypeAndRegistersNothing)
{
    // The type in the description would give a class of its own, but the multi-material flag wins.
    // The visual group is still translated as usual, and neither property is protected from the
    // dependencies.
    fill("<MaterialType>Seat_Cover_Leather</MaterialType><VisualMaterialGroup>Seat_Cover_Leather"
         "</VisualMaterialGroup><MultiMaterial><Material><FAKOM>A</FAKOM></Material></MultiMaterial>",
         true);
    EXPECT_EQ(textOf("Material/MaterialGroup"), L"MultiMaterial");
    EXPECT_EQ(textOf("Material/VisualMaterialGroup"), L"vmg_Leather");
    EXPECT_TRUE(callback.skipped.empty());
    EXPECT_TRUE(callback.kept.empty());
}

TEST_F(GroupedMetaData, DescriptionWithoutTypeOrGroupIsNotConverted)
{
    // With the last flag set, no group comes from the description, so the class keeps its initial
    // empty text and there is nothing to protect.
    fill("<Note>x</Note>", false, true);
    EXPECT_EQ(textOf("Material/MaterialGroup"), L"");
    EXPECT_TRUE(callback.skipped.empty());
    EXPECT_TRUE(callback.kept.empty());
}

TEST_F(GroupedMetaData, ConversionErrorIsLoggedAndTheImportGoesOn)
{
    // The capture must exist before the conversion runs, or the logged error would be missed.
    testing::ImporterLogCapture log;
    std::string deep;
    // Builds the nesting from the inside out, each pass wrapping the previous text once, which
    // ends two levels beyond the permitted depth and makes the conversion fail.
    for (int i = 0; i < xml2ymf::kMaxDescriptionDepth + 2; ++i)
        deep = "<Deep>" + deep + "</Deep>";
    fill("<MaterialType>Rubber</MaterialType><VisualMaterialGroup>Rubber</VisualMaterialGroup>" + deep);
    EXPECT_THAT(log.lines(), ::testing::Contains(::testing::StartsWith("error|Encountered error during XML import: ")));
    // The class taken from the description stays protected although the conversion broke off with
    // an error.
    EXPECT_EQ(callback.skipped, std::vector<std::wstring>{L"MaterialGroup"});
}

TEST_F(GroupedMetaData, MaterialGroupTextNeedsTheDefinedEntry)
{
    setMaterialGroupText(*entry, L"Leather");
    EXPECT_EQ(textOf("Material/MaterialGroup"), L"Leather");

    // An entry without "Material" below it must stay empty: the missing path is not created on the
    // way.
    ymf::YmfDocEntry* bare = document.getRoot()->addEntry("Bare", "com.vemko.MetaData", false, nullptr);
    setMaterialGroupText(*bare, L"Leather");
    EXPECT_EQ(bare->childCount(), 0u);
}

// Importer that can be driven without a real import: the file set, the child list and the node
// name are made public so that tests can set them directly, and resource collection is replaced by
// a stub.
class MigratingImporter : public VeduMaterialImporter
{
public:
    MigratingImporter()
        : VeduMaterialImporter(L"main", std::make_shared<const MaterialCodeMap>(parseMaterialCodes(MaterialCodeList)))
    {
        // The main material needs a name of its own, since migrateMetaData tells children from the
        // main material by the name it is given.
        materialFiles.name = "main";
    }
    bool collectResources(ymf::YmfMaterialNode&, utils::ProgressListener*) override { return false; }

    using VeduMaterialImporter::childMaterials;
    using VeduMaterialImporter::materialFiles;
    using VeduMaterialImporter::metaDataNodeName;
};

// Adds real description files and an importer to the metadata entry of the base fixture, so a test
// covers the way from the file to the stored groups.
class MigratedMetaData : public GroupedMetaData
{
protected:
    std::wstring write(const std::string& name, const std::string& content) const
    {
        const auto path = directory / name;
        // The stream is a temporary and closes at the end of this statement, so the content is on
        // disk before the importer opens the file. Binary mode keeps the bytes as given.
        std::ofstream(path.native(), std::ios::binary) << content;
        return vk::widePath(path);
    }

    static std::string description(const std::string& material)
    {
        // The version element is required here, unlike in fill(), because the importer checks the
        // description first and rejects one without version information.
        return "<MeasuredMaterials><XMLVersion><Version>1.7</Version></XMLVersion><Material>" + material
            + "</Material></MeasuredMaterials>";
    }

    // Must be declared before the reference below, which is initialised from it; members are
    // initialised in declaration order.
    vk::testing::TemporaryFolder folder;
    const boost::filesystem::path& directory = folder.path();
    MigratingImporter importer;
};

TEST_F(MigratedMetaData, NameGivesTheClassWithoutDescription)
{
    // No description file is set, so the class comes from the name alone, by the same rules as in
    // materialClassOfName.
    const struct
    {
        const char* name;
        const wchar_t* materialClass;
    } cases[] = {
        {"K09_black_grain", L"Plastic"}, {"AL-_brushed", L"Alu"}, {"XYZ Leather sample", L"Leather"},
        {"Lacqu_red", L"Lacquer"},       {"ab", L"Plastic"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(importer.migrateMetaData(*entry, c.name, callback));
        EXPECT_EQ(textOf("Material/MaterialGroup"), c.materialClass) << c.name;
    }
    EXPECT_EQ(importer.metaDataNodeName, "Vedu");
    // A class derived from the name is not protected, so the definitions' dependencies still apply
    // to it.
    EXPECT_TRUE(callback.skipped.empty());
    EXPECT_TRUE(callback.kept.empty());
}

TEST_F(MigratedMetaData, TypeAloneGivesClassAndVisualGroup)
{
    // The description names no visual group. The check adds it from the type before the
    // conversion, which is why both properties are filled and protected.
    importer.materialFiles.xmlFile = write("a.xml", description("<MaterialType>Seat_Cover_Alcantara</MaterialType>"));
    EXPECT_TRUE(importer.fillMetaData(*entry, callback));
    EXPECT_EQ(textOf("Material/MaterialGroup"), L"Alcantara");
    EXPECT_EQ(textOf("Material/VisualMaterialGroup"), L"vmg_Alcantara");
    EXPECT_EQ(callback.skipped, std::vector<std::wstring>{L"MaterialGroup"});
    EXPECT_EQ(callback.kept, std::vector<std::wstring>{L"VisualMaterialGroup"});
}

TEST_F(MigratedMetaData, ChildTakesItsOwnDescriptionOrItsNamesClass)
{
    // Three sources are set up with different results: "Rubber" for the main material, "Carpet"
    // for child A, and for the second child the code "BVD", which gives "Alcantara". The result
    // therefore shows which source was used.
    importer.materialFiles.xmlFile = write("main.xml", description("<MaterialType>Rubber</MaterialType>"));
    VeduMaterialFiles withDescription;
    withDescription.name = "A";
    withDescription.xmlFile = write("a.xml", description("<MaterialType>Carpet</MaterialType>"));
    VeduMaterialFiles withoutDescription;
    withoutDescription.name = "BVD_seat";
    importer.childMaterials = {withDescription, withoutDescription};

    EXPECT_TRUE(importer.migrateMetaData(*entry, "A", callback));
    EXPECT_EQ(textOf("Material/MaterialGroup"), L"Carpet");
    EXPECT_EQ(textOf("Material/VisualMaterialGroup"), L"vmg_Carpet");

    // A child without a description falls back to its own name, not to the description of the main
    // material.
    EXPECT_TRUE(importer.migrateMetaData(*entry, "BVD_seat", callback));
    EXPECT_EQ(textOf("Material/MaterialGroup"), L"Alcantara");

    // A name that is no child keeps the main description.
    EXPECT_TRUE(importer.migrateMetaData(*entry, "other", callback));
    EXPECT_EQ(textOf("Material/MaterialGroup"), L"Rubber");
}

TEST_F(MigratedMetaData, UnusableDescriptionsFailAndLeaveTheEntry)
{
    // Covers a file that is not well-formed, a path with no file behind it and a well-formed file
    // without version information. The missing file fails without a log line, hence its empty
    // list.
    const struct
    {
        std::string file;
        std::string content;
        bool written;
        std::vector<std::string> lines;
    } cases[] = {
        {"broken.xml",
         "<MeasuredMaterials><Material>",
         true,
         {"error|Loading XML file \"" + (directory / "broken.xml").string() + "\" failed"}},
        {"missing.xml", "", false, {}},
        {"other.xml",
         "<Other><Material><MaterialType>Rubber</MaterialType></Material></Other>",
         true,
         {"error|checkXML: No valid version info found"}},
    };
    for (const auto& c : cases) {
        const std::wstring path = c.written ? write(c.file, c.content) : vk::widePath(directory / c.file);
        importer.materialFiles.xmlFile = path;
        // Cleared for each case, so the check below proves that the node name is set again even
        // when the description cannot be used.
        importer.metaDataNodeName.clear();
        testing::ImporterLogCapture log;
        EXPECT_FALSE(importer.fillMetaData(*entry, callback)) << c.file;
        EXPECT_EQ(importer.metaDataNodeName, "Vedu") << c.file;
        EXPECT_EQ(log.lines(), c.lines) << c.file;
        // The text is still the empty one from the fixture, so a failed description does not fall
        // back to a class from the name.
        EXPECT_EQ(textOf("Material/MaterialGroup"), L"") << c.file;
    }
    EXPECT_TRUE(callback.skipped.empty());
}

} // namespace
} // namespace KELMIRO::import
