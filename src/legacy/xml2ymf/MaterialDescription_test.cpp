/*
 * Checks the conversion of XML material descriptions by parsing small texts, converting them into
 * in-memory documents and comparing the entries afterwards. MaterialDocument sets up entries with
 * values of chosen kinds, mainly to test how existing entries are filled. SectionLog starts from
 * empty entries and captures log records, to test how sections are copied. Values are compared as
 * "Kind:text", so a wrong kind fails a test as surely as a wrong content. The last test feeds in
 * descriptions that must be refused and then looks at what they left in the document.
 */
#include "legacy/xml2ymf/MaterialDescription.h"

#include "legacy/testing/AllocationCap.h"
#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocValueText.h"
#include "metadata/YmfDocument.h"
#include "metadata/xml/XmlDocWrapper.h"
#include "utils/logging/testing/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace KELMIRO::xml2ymf {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The same key that copySection gives to deeper entries, so a test that must tell the levels apart
// has to pass a different one.
const std::string kTypeKey = "com.vemko.MetaData";

// What the metadata definitions give a material: entries with values of
// their declared kinds.
class MaterialDocument : public ::testing::Test
{
protected:
    MaterialDocument()
        : document("com.vemko", kTypeKey)
    {
        material = document.getRoot()->addEntry("Material", kTypeKey, false, nullptr);
        thickness = material->addEntry("Thickness", kTypeKey, false, nullptr);
        // An Integer on purpose: a plain number in the XML is parsed as a Decimal, so the stored
        // kind shows whether the conversion took place.
        thickness->setValue(text(), ymf::YmfDocValue(std::int32_t{0}), -1, false);
        thickness->setValue(L"unit", ymf::YmfDocValue(std::wstring(L"mm")), -1, false);
        group = material->addEntry("MaterialGroup", kTypeKey, false, nullptr);
        group->setValue(text(), ymf::YmfDocValue(std::wstring()), -1, false);
        designSample = material->addEntry("DesignSample", kTypeKey, false, nullptr);
        designSample->setValue(text(), ymf::YmfDocValue(std::wstring(L"Serial")), -1, false);
        // Has no text value, which lets tests see one being added.
        note = material->addEntry("Note", kTypeKey, false, nullptr);
        version = material->addEntry("XMLVersion", kTypeKey, false, nullptr);
        version->setValue(text(), ymf::YmfDocValue(std::wstring(L"3.1")), -1, false);
        // Only two materials are defined, so a third "Material" element finds no entry to fill.
        multi = material->addEntry("MultiMaterial", kTypeKey, false, nullptr);
        for (const char* name : {"Material", "Material_01"})
            multi->addEntry(name, kTypeKey, false, nullptr)
                ->setValue(text(), ymf::YmfDocValue(std::wstring()), -1, false);
    }

    static std::wstring text() { return xml2YmfTextValueName(); }

    // Parses the text and converts it into `material`. The parsed document is held in a local
    // because the root element belongs to it. Repeated calls in one test work on the same entries,
    // so earlier results remain. Errors of the parser and of the conversion both reach the caller.
    void fill(const std::string& xml, const TagRenames& renames = {}, const ValueReplacements& replacements = {})
    {
        const auto parsed = xmlParseString(xml);
        convertMaterialDescription(xmlGetRootElement(*parsed), material, renames, replacements, kTypeKey);
    }

    ymf::YmfDocument document;
    // These pointers refer to entries inside `document`, which owns them; they are set once in the
    // constructor.
    ymf::YmfDocEntry* material = nullptr;
    ymf::YmfDocEntry* thickness = nullptr;
    ymf::YmfDocEntry* group = nullptr;
    ymf::YmfDocEntry* designSample = nullptr;
    ymf::YmfDocEntry* note = nullptr;
    ymf::YmfDocEntry* version = nullptr;
    ymf::YmfDocEntry* multi = nullptr;
};

std::wstring textOf(const ymf::YmfDocValue& value)
{
    std::wstring result;
    ymf::docValueToWString(value, result);
    return result;
}

// "Kind:text" of a value, "-" when the entry does not hold it.
std::string shown(const ymf::YmfDocBaseNode* entry, const std::wstring& name)
{
    // A null entry also gives "-", so a child that was not created shows up as a failed comparison
    // instead of a crash.
    if (entry == nullptr || !entry->hasValue(name))
        return "-";
    const ymf::YmfDocValue value = entry->getValue(name);
    // Each wide character is narrowed to one char below, so expected contents should stay within
    // ASCII.
    const std::wstring content = textOf(value);
    return ymf::docValueTypeName(value) + ":" + std::string(content.begin(), content.end());
}

TEST(Xml2YmfText, NamesTheReservedValue)
{
    EXPECT_EQ(xml2YmfTextValueName(), L"XML2YMF.text");
}

// The blank comment between "a" and "b" is left out, so the two join as "a;;b" without an empty
// part. The text of MaterialGroup is only spaces and counts as empty, so its value is not written.
TEST_F(MaterialDocument, TextKeepsTheDefinedKindAndCommentsNameItsType)
{
    fill(R"(<Material>
        <Thickness><!-- Decimal -->12</Thickness>
        <Note><!-- a --><!--   --><!-- b -->2.5</Note>
        <MaterialGroup>   </MaterialGroup>
    </Material>)");
    // Parsed as the Decimal 12, stored converted to the Integer the entry held.
    EXPECT_EQ(shown(thickness, text()), "Integer:12");
    EXPECT_EQ(thickness->comment, L"Decimal");
    // Two comments name no kind: recognised from the text.
    EXPECT_EQ(shown(note, text()), "Decimal:2.5");
    EXPECT_EQ(note->comment, L"a;;b");
    EXPECT_EQ(shown(group, text()), "String:");
    EXPECT_EQ(group->comment, L"");
}

TEST_F(MaterialDocument, DesignSampleTakesOnlyItsKnownTexts)
{
    // Accepted words keep the case of the file, as "prototype" shows. "Prototypes" makes sure that
    // the whole word is compared and not just its beginning.
    const struct
    {
        std::string text;
        std::string expected;
    } cases[] = {
        {"prototype", "String:prototype"},
        {"DESIGNSAMPLE", "String:DESIGNSAMPLE"},
        {"Sample", "String:Serial"},
        {"Prototypes", "String:Serial"},
    };
    for (const auto& c : cases) {
        // Back to "Serial" in each round, so a refused text is recognised by this value and not by
        // what the round before left.
        designSample->setValue(text(), ymf::YmfDocValue(std::wstring(L"Serial")), -1, false);
        fill("<Material><DesignSample>" + c.text + "</DesignSample></Material>");
        EXPECT_EQ(shown(designSample, text()), c.expected) << c.text;
    }
}

// Sends the same attributes through both walks: filling skips "extra" because the entry does not
// hold it, while copying adds it and recognises "1" as a Decimal.
TEST_F(MaterialDocument, OnlyDefinedAttributesAreSetWhileASectionTakesThemAll)
{
    fill(R"(<Material><Thickness unit="cm" extra="1" /></Material>)");
    EXPECT_EQ(shown(thickness, L"unit"), "String:cm");
    EXPECT_EQ(shown(thickness, L"extra"), "-");

    const auto parsed = xmlParseString(R"(<Thickness unit="in" extra="1"/>)");
    convertMultiMaterialSection(xmlGetRootElement(*parsed), thickness, {}, {}, kTypeKey);
    EXPECT_EQ(shown(thickness, L"unit"), "String:in");
    EXPECT_EQ(shown(thickness, L"extra"), "Decimal:1");
}

// The third element becomes "Material_02", which has no entry. The lookup that decides between
// filling and keeping used the plain name "Material", which exists, so "third" is dropped and no
// "Tag_Marked_Deprecated" appears.
TEST_F(MaterialDocument, RepeatedMaterialsFillTheNumberedEntriesThatExist)
{
    fill(R"(<Material><MultiMaterial>
        <Material>first</Material><Material>second</Material><Material>third</Material>
    </MultiMaterial></Material>)");
    EXPECT_EQ(shown(multi->findChild("Material"), text()), "String:first");
    EXPECT_EQ(shown(multi->findChild("Material_01"), text()), "String:second");
    EXPECT_EQ(multi->childNames(true), (std::vector<std::string>{"Material", "Material_01"}));
    EXPECT_FALSE(multi->hasChild("Tag_Marked_Deprecated"));
}

TEST_F(MaterialDocument, UndefinedElementsAreKeptBelowTagMarkedDeprecatedOnce)
{
    fill(R"(<Material>
        <Foo size="3"><!-- Integer -->7<Bar>deep</Bar></Foo>
        <Foo>second</Foo>
        <Note><XMLVersion>9</XMLVersion></Note>
        <XMLVersion>4.0</XMLVersion>
    </Material>)",
         {}, {});
    const ymf::YmfDocBaseNode* deprecated = material->findChild("Tag_Marked_Deprecated");
    ASSERT_NE(deprecated, nullptr);
    EXPECT_EQ(deprecated->typeKey, kTypeKey);
    const ymf::YmfDocBaseNode* foo = deprecated->findChild("Foo");
    ASSERT_NE(foo, nullptr);
    // The comment "Integer" fixes the kind of the text only; the attribute "size" of the same
    // element is still recognised by itself as a Decimal.
    EXPECT_EQ(shown(foo, text()), "Integer:7");
    EXPECT_EQ(foo->comment, L"Integer");
    EXPECT_EQ(shown(foo, L"size"), "Decimal:3");
    EXPECT_EQ(shown(foo->findChild("Bar"), text()), "String:deep");
    // One child means that the second "Foo" was dropped and that the material's own "XMLVersion"
    // was not moved here.
    EXPECT_EQ(deprecated->childCount(), 1u);

    // A defined XMLVersion is never filled; below an entry without it the
    // element is kept like any unknown one.
    EXPECT_EQ(shown(version, text()), "String:3.1");
    EXPECT_EQ(shown(note->findChild("Tag_Marked_Deprecated")->findChild("XMLVersion"), text()), "Decimal:9");
}

// An empty type key closes the branch that keeps unknown elements, so "Foo" leaves no trace, while
// its sibling "Thickness" is still filled.
TEST_F(MaterialDocument, WithoutTypeKeyUndefinedElementsAreIgnored)
{
    const auto parsed = xmlParseString("<Material><Foo>1</Foo><Thickness>5</Thickness></Material>");
    fillDefinedEntries(xmlGetRootElement(*parsed), material, {}, {}, "");
    EXPECT_FALSE(material->hasChild("Tag_Marked_Deprecated"));
    EXPECT_EQ(shown(thickness, text()), "Integer:5");

    // A null entry is left alone, whatever the element.
    fillDefinedEntries(xmlGetRootElement(*parsed), nullptr, {}, {}, kTypeKey);
    convertMultiMaterialSection(xmlGetRootElement(*parsed), nullptr, {}, {}, kTypeKey);
}

// The replacement for "Alcantara" is keyed by "MaterialGroup", the name after renaming, not by the
// tag "MaterialType". The "mm" replacement reaches the attribute of Thickness, while its text "3"
// matches no key and stays.
TEST_F(MaterialDocument, RenamedTagsAndReplacedValues)
{
    const TagRenames renames{{"MaterialType", "MaterialGroup"}};
    const ValueReplacements replacements{{{"MaterialGroup", L"Alcantara"}, L"Textile"}, {{"Thickness", L"mm"}, L"cm"}};
    fill(R"(<Material><MaterialType>Alcantara</MaterialType><Thickness unit="mm">3</Thickness></Material>)", renames,
         replacements);
    EXPECT_EQ(shown(group, text()), "String:Textile");
    EXPECT_EQ(shown(thickness, L"unit"), "String:cm");
    EXPECT_FALSE(material->hasChild("MaterialType"));
    EXPECT_FALSE(material->hasChild("Tag_Marked_Deprecated"));
}

// Holds two captures over the same period: `all` takes every record and `xml` only those of the
// "Xml" channel. When both hold the same text, each record went through that channel.
class SectionLog : public ::testing::Test
{
protected:
    std::string logged() const { return all.text(); }

    // The child names of a fresh entry filled from the section.
    std::vector<std::string> converted(const std::string& xml, const std::string& entryName)
    {
        // A new document for each call, so the child count that numbers the materials starts at
        // zero.
        ymf::YmfDocument document("com.vemko", kTypeKey);
        ymf::YmfDocEntry* entry = document.getRoot()->addEntry(entryName, kTypeKey, false, nullptr);
        const auto parsed = xmlParseString(xml);
        convertMultiMaterialSection(xmlGetRootElement(*parsed), entry, {}, {}, "custom.Type");
        for (std::uint32_t i = 0; i < entry->childCount(); ++i) {
            const ymf::YmfDocBaseNode* child = entry->getChildAt(static_cast<std::int32_t>(i), true);
            EXPECT_EQ(child->typeKey, "custom.Type");
            // The first level carries the key passed in, and the level below it the fixed
            // "com.vemko.MetaData".
            for (std::uint32_t j = 0; j < child->childCount(); ++j)
                EXPECT_EQ(child->getChildAt(static_cast<std::int32_t>(j), true)->typeKey, kTypeKey);
        }
        return entry->childNames(true);
    }

    KELMIRO::testing::LogCapture all{KELMIRO::testing::allRecords()};
    KELMIRO::testing::LogCapture xml{KELMIRO::testing::recordsOfChannels({base::logging::EChannel(L"Xml")})};
};

TEST_F(SectionLog, MaterialsOfAMultiMaterialSectionAreNumberedByTheEntryCount)
{
    EXPECT_THAT(converted("<MultiMaterial><Material/><Material/><Material><Layer/></Material></MultiMaterial>",
                          "MultiMaterial"),
                ElementsAre("Material", "Material_01", "Material_02"));
    // The entry's name decides, in any case, and not the section's tag "M". "Info" counts as a
    // child, so after "Info" and "Material" the count is 2 and "Material_01" is passed over.
    EXPECT_THAT(converted("<M><Info/><Material/><Material/><Material/></M>", "multimaterial"),
                ElementsAre("Info", "Material", "Material_02", "Material_03"));
    // A name the file took already gives no entry.
    EXPECT_THAT(converted("<M><Material_02>x</Material_02><Material/><Material>y</Material></M>", "MultiMaterial"),
                ElementsAre("Material_02", "Material"));
    // Covers the third section too: its last material asked for "Material_02", which was taken,
    // and was dropped without a record.
    EXPECT_EQ(logged(), "");
}

// The second "Color" is skipped as a whole: its text does not replace "red", and its child "Shade"
// is not added to the first.
TEST_F(SectionLog, RepeatedTagsOfASectionAreLoggedAndSkipped)
{
    ymf::YmfDocument document("com.vemko", kTypeKey);
    ymf::YmfDocEntry* entry = document.getRoot()->addEntry("Paint", kTypeKey, false, nullptr);
    const auto parsed = xmlParseString("<Paint><Color>red</Color><Color>blue<Shade/></Color></Paint>");
    convertMultiMaterialSection(xmlGetRootElement(*parsed), entry, {}, {}, kTypeKey);
    EXPECT_EQ(shown(entry->findChild("Color"), xml2YmfTextValueName()), "String:red");
    EXPECT_EQ(entry->findChild("Color")->childCount(), 0u);
    EXPECT_EQ(logged(), "warning|duplicate tag name -> cannot be dealt with currently\n");
    EXPECT_EQ(xml.text(), logged()) << "the XML code's channel";
}

// Gives `levels` "Material" elements, each inside the one before, the innermost one empty.
std::string nested(int levels)
{
    std::string xml;
    for (int i = 0; i < levels; ++i)
        xml += "<Material>";
    for (int i = 0; i < levels; ++i)
        xml += "</Material>";
    return xml;
}

// Some cases fail in the parser and others in the conversion. With 300 levels the parser's limit
// of 256 is met before the conversion's 64. In the second case "Foo" comes before the deep part,
// yet must not be added, because the depth is checked before any write.
TEST_F(MaterialDocument, HostileDescriptionsFailBeforeTheDocumentChanges)
{
    const struct
    {
        std::string xml;
        std::string error;
    } cases[] = {
        {nested(kMaxDescriptionDepth + 1), "Material description nested deeper than 64 levels"},
        {"<Material><Foo/><Note>" + nested(kMaxDescriptionDepth) + "</Note></Material>", "nested deeper than 64"},
        {nested(300), "nested deeper than 256 levels"},
        {R"(<!DOCTYPE Material [<!ENTITY e SYSTEM "file:///etc/passwd">]><Material><Note>&e;</Note></Material>)",
         "unable to open external entity"},
        {R"(<!DOCTYPE Material SYSTEM "http://127.0.0.1:9/m.dtd"><Material/>)", "unable to open DTD document"},
        {[] {
             // Ten references per level over seven levels: 10^7 copies of 1000 bytes.
             std::string xml = "<!DOCTYPE Material [<!ENTITY a \"" + std::string(1000, 'x') + "\">";
             // Each entity refers ten times to the one a letter earlier: "b" to "a", and so on up
             // to "h" to "g".
             for (char level = 'b'; level <= 'h'; ++level) {
                 std::string refs;
                 for (int i = 0; i < 10; ++i)
                     refs += std::string("&") + static_cast<char>(level - 1) + ";";
                 xml += std::string("<!ENTITY ") + level + " \"" + refs + "\">";
             }
             return xml + "]><Material><Note>&h;</Note></Material>";
         }(),
         "more than '1000' entity expansions"},
        {"<Material><Gr\xC3\xBCn/><\xE2\x82\xAC/></Material>", "outside Latin-1"},
    };
    // 64 << 20 is 67108864 bytes, far less than the roughly ten gigabytes that the fully expanded
    // entities would need.
    legacy::testing::AllocationCap cap(std::size_t{64} << 20);
    for (const auto& c : cases) {
        // Stays if nothing is thrown, so a description that converts after all fails the match
        // below.
        std::string outcome = "converted";
        try {
            fill(c.xml);
        } catch (const std::bad_alloc&) {
            outcome = "bad_alloc";
        } catch (const std::exception& error) {
            outcome = error.what();
        }
        EXPECT_THAT(outcome, HasSubstr(c.error)) << c.xml.substr(0, 120);
    }
    // The Latin-1 tag before the failing one was kept; nothing else changed.
    EXPECT_THAT(material->findChild("Tag_Marked_Deprecated")->childNames(true), ElementsAre("Gr\xFCn"));
    EXPECT_EQ(shown(note, text()), "-");

    // At the limit the description converts.
    fill("<Material><Foo>" + nested(kMaxDescriptionDepth - 2) + "</Foo></Material>");
    const ymf::YmfDocBaseNode* deepest = material->findChild("Tag_Marked_Deprecated")->findChild("Foo");
    // "Material" is level 1 and "Foo" level 2, so the 62 nested elements end exactly at level 64.
    // The loop takes 62 steps, one for each of them.
    for (int level = 3; level <= kMaxDescriptionDepth; ++level)
        deepest = deepest->findChild("Material");
    EXPECT_NE(deepest, nullptr);
}

} // namespace
} // namespace KELMIRO::xml2ymf
