/*
 * Checks how definition XML becomes a set of groups, lists and properties, and what is reported
 * when it does not. Documents reach the reader as text, as single files, as folders or as a raw
 * stream. The reader gathers refusals in its errors vector as exception pointers and reads on, so
 * the tests compare the returned set, the definitions found by ID and the error list together. By
 * contrast, readDefinitionsFromText throws when it cannot build a set. Cases on disk share a
 * fixture that gives each test a folder and a reader of its own.
 */
#include "metadata/YmfMetaDataDefinitionsReader.h"

#include "basics/FileFormatException.h"
#include "basics/FilesystemException.h"
#include "metadata/YmfEnumerationDefinition.h"
#include "metadata/YmfGroupDefinition.h"
#include "metadata/YmfStructureDefinition.h"
#include "metadata/YmfValueDefinitions.h"
#include "metadata/testing/DefinitionsReading.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/Utf8.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/NonFiles.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <map>
#include <set>
#include <streambuf>

namespace Libraries::Materials::MetaData {
namespace {

using testing::definitionsDocument;
using ::testing::ElementsAre;
using testing::errorDetails;
using ::testing::HasSubstr;
using testing::lookUp;
using testing::readText;
namespace fs = boost::filesystem;

// The document's own root attributes give the set the ID "Set", which the rebuilding test below
// relies on.
std::string properties(const std::string& content)
{
    return definitionsDocument("<Properties>" + content + "</Properties>");
}

// ID, DisplayName and YmfNode must be present, but presence is not the same as content: the next
// test reads roots with an empty DisplayName and an empty YmfNode.
TEST(YmfMetaDataDefinitionsReader, RefusesADocumentWithoutTheExactRootAndItsAttributes)
{
    // The first root differs from a good one only in the case of its first letter; each of the
    // others lacks one attribute.
    const char* const roots[] = {
        R"(<ymfMetaDataDefinitions ID="S" DisplayName="S" YmfNode="s"/>)",
        R"(<YmfMetaDataDefinitions ID="S" YmfNode="s"/>)",
        R"(<YmfMetaDataDefinitions ID="S" DisplayName="S"/>)",
        R"(<YmfMetaDataDefinitions DisplayName="S" YmfNode="s"/>)",
    };
    for (const char* root : roots) {
        // A new reader for each root keeps the error list down to what this one document caused.
        YmfMetaDataDefinitionsReader reader;
        EXPECT_EQ(readText(reader, root), nullptr) << root;
        EXPECT_THAT(errorDetails(reader), ElementsAre(L"The file has an invalid format.")) << root;
    }
}

// XmlNode and XmlEncoding are optional. Without them the set takes YmfNode as written and "utf-8";
// the second document gives both and sees its own values kept.
TEST(YmfMetaDataDefinitionsReader, FillsTheSetFromTheRoot)
{
    YmfMetaDataDefinitionsReader reader;
    const auto set = readText(reader, R"(<YmfMetaDataDefinitions ID="Vemko" DisplayName="" YmfNode="com.vemko/x"/>)");
    ASSERT_TRUE(set);
    EXPECT_TRUE(reader.errors.empty());
    EXPECT_EQ(set->id, L"Vemko");
    // The root node is one name, so its slash is escaped and does not split it in two, while
    // xmlNode below keeps the plain text.
    EXPECT_EQ(set->ymfNode, ymf::escapeNodeName(L"com.vemko/x"));
    EXPECT_EQ(set->xmlNode, L"com.vemko/x");
    EXPECT_EQ(set->xmlEncoding, L"utf-8");
    EXPECT_THAT(set->xmlText, HasSubstr("YmfMetaDataDefinitions"));
    // A set read from text has no file behind it, so its path stays empty.
    EXPECT_TRUE(set->filePath.empty());

    const auto empty = readText(reader, R"(<YmfMetaDataDefinitions ID="E" DisplayName="E" YmfNode=""
      XmlNode="n" XmlEncoding="latin1"/>)");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->ymfNode, "");
    EXPECT_EQ(empty->xmlNode, L"n");
    EXPECT_EQ(empty->xmlEncoding, L"latin1");
}

// Covers how a path is handed down: a property, structure or list without a YmfNode takes its
// group's path, while properties inside a list item or outside any group keep the empty one.
TEST(YmfMetaDataDefinitionsReader, ReadsGroupsListsAndPropertiesWithTheirPaths)
{
    YmfMetaDataDefinitionsReader reader;
    // The lower-case property element is passed over without an error, since element names are
    // case-sensitive. The blank before the 2 in MinLength is accepted.
    const auto set = readText(reader, properties(R"(
      <Group ID="G" DisplayName="General" YmfNode="com.set/General">
        <Property ID="Name" YmfProperty="Name" DefaultValue="x" MinLength=" 2"/>
        <property ID="Ignored"/>
        <Structure ID="Size" UnitID="Unit">
          <Property ID="Width" DataType="decimal"/>
          <Property ID="Unit"/>
        </Structure>
        <Property ID="Rooted" YmfNode="/a//b "/>
        <Property ID="EmptyPath" YmfNode=""/>
        <List ID="Layers">
          <ListItem DefaultProperty="Layer"><Property ID="Layer"/></ListItem>
        </List>
        <Group ID="Inner" Visible="no"/>
      </Group>
      <Property ID="Top" DataType="Boolean" FalseText="No"/>)"));
    ASSERT_TRUE(set);
    EXPECT_THAT(errorDetails(reader), ElementsAre());

    const auto& root = *set->rootGroup;
    ASSERT_EQ(root.groups.size(), 1u);
    ASSERT_EQ(root.properties.size(), 1u);
    const auto& group = *root.groups[0];
    EXPECT_EQ(group.displayName, L"General");
    EXPECT_EQ(group.visible, true);
    // A slash in a group's YmfNode separates node names, so "com.set/General" gives two.
    EXPECT_EQ(group.getYmfNodePath(), (YmfNodePath{"com.set", "General"}));
    // The four are Name, Size, Rooted and EmptyPath: a structure counts as a property of its
    // group, but its members and the list's Layer do not.
    ASSERT_EQ(group.properties.size(), 4u);
    EXPECT_EQ(group.properties[1]->id, L"Size");
    EXPECT_EQ(group.groups[0]->visible, false);
    EXPECT_EQ(lookUp<YmfBaseDefinition>(reader, L"Ignored"), nullptr);

    const auto name = lookUp<YmfStringDefinition>(reader, L"Name");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->getYmfNodePath(), group.getYmfNodePath());
    EXPECT_EQ(name->defaultValue, L"x");
    EXPECT_EQ(name->minLength, 2);
    EXPECT_TRUE(name->searchable);
    // Unset, although the group is visible by default: a property's flag stays open so that it can
    // still be filled in later.
    EXPECT_EQ(name->visible, std::nullopt);
    // A new property starts with approval set to false, so finding it unset here means that
    // reading an element without the attribute clears that start value.
    EXPECT_EQ(name->qlnApproval, std::nullopt);

    const auto size = lookUp<YmfStructureDefinition>(reader, L"Size");
    ASSERT_TRUE(size);
    // The property named by UnitID is still an ordinary member, so Width and Unit make two.
    ASSERT_EQ(size->members.size(), 2u);
    EXPECT_EQ(size->members[0]->getDataType(), YmfDataType::Decimal);
    EXPECT_EQ(size->members[0]->getYmfNodePath(), group.getYmfNodePath());

    // A path of its own replaces the group's. In "/a//b " the leading slash yields an empty first
    // name, the doubled slash adds no further name, and the trailing blank is dropped.
    EXPECT_EQ(lookUp<YmfPropertyDefinition>(reader, L"Rooted")->getYmfNodePath(), (YmfNodePath{"", "a", "b"}));
    // An empty attribute is not a missing one: it gives a path with one empty name and does not
    // fall back to the group's path.
    EXPECT_EQ(lookUp<YmfPropertyDefinition>(reader, L"EmptyPath")->getYmfNodePath(), (YmfNodePath{""}));

    ASSERT_EQ(group.lists.size(), 1u);
    const auto& list = *group.lists[0];
    EXPECT_EQ(list.getYmfNodePath(), group.getYmfNodePath());
    ASSERT_TRUE(list.itemDefinition->defaultProperty);
    EXPECT_EQ(list.itemDefinition->defaultProperty->id, L"Layer");
    // The list itself took the group's path, but the properties of its item do not.
    EXPECT_TRUE(list.itemDefinition->defaultProperty->getYmfNodePath().empty());

    const auto top = lookUp<YmfBoolDefinition>(reader, L"Top");
    ASSERT_TRUE(top);
    // FalseText comes from the attribute; TrueText was not given and keeps its default.
    EXPECT_EQ(top->falseText, L"No");
    EXPECT_EQ(top->trueText, L"True");
    EXPECT_TRUE(top->getYmfNodePath().empty());
}

// A bad value costs only the attribute it stands in. The definition is still built and registered,
// with the default in that field.
TEST(YmfMetaDataDefinitionsReader, ReportsInvalidAttributeValuesAndKeepsTheDefaults)
{
    YmfMetaDataDefinitionsReader reader;
    // 2147483648 is one more than a signed 32-bit integer can hold. "+-5" has two signs, and "5 "
    // shows that a trailing blank is refused although a leading one is accepted.
    const auto set = readText(reader, properties(R"(
      <Group ID="G" Visible="1"/>
      <Property ID="I" DataType="Integer" MinValue="+-5" MaxValue="5 " StepSize="2147483648"/>
      <Property ID="D" DataType="Decimal" StepSize="abc" Decimals="abc"/>
      <Property Visible=""/>)"));
    ASSERT_TRUE(set);
    // Decimals is reported before StepSize although it stands after it in the element, so within
    // one element the errors follow the order in which the reader asks for attributes. An element
    // without an ID is named by its tag alone.
    EXPECT_THAT(errorDetails(reader),
                ElementsAre(L"Attribute \"Visible\" of <Group ID = G> has an invalid value \"1\"",
                            L"Attribute \"MinValue\" of <Property ID = I> has an invalid value \"+-5\"",
                            L"Attribute \"MaxValue\" of <Property ID = I> has an invalid value \"5 \"",
                            L"Attribute \"StepSize\" of <Property ID = I> has an invalid value \"2147483648\"",
                            L"Attribute \"Decimals\" of <Property ID = D> has an invalid value \"abc\"",
                            L"Attribute \"StepSize\" of <Property ID = D> has an invalid value \"abc\"",
                            L"Attribute \"Visible\" of <Property> has an invalid value \"\""));
    EXPECT_EQ(set->rootGroup->groups[0]->visible, true);
    const auto integer = lookUp<YmfIntDefinition>(reader, L"I");
    EXPECT_EQ(integer->minValue, std::nullopt);
    EXPECT_EQ(integer->stepSize, 1);
    const auto decimal = lookUp<YmfFloatDefinition>(reader, L"D");
    EXPECT_EQ(decimal->stepSize, 1.0f);
    EXPECT_EQ(decimal->decimals, 2);
    // A property without an ID is still registered, under the empty string.
    EXPECT_EQ(lookUp<YmfStringDefinition>(reader, L"")->visible, std::nullopt);
}

// IDs are unique across the whole document, not just within one group: the top-level A collides
// with the A inside G.
TEST(YmfMetaDataDefinitionsReader, RefusesDuplicatesAndUnknownDataTypes)
{
    YmfMetaDataDefinitionsReader reader;
    const auto set = readText(reader, properties(R"(
      <Group ID="G"><Property ID="A"/></Group>
      <Group ID="G"><Property ID="B"/></Group>
      <Property ID="A"/>
      <Property ID="S" DataType="structure"/>
      <Property ID="E" DataType="Enumeration" DefaultValue="z"><Value YmfValue="x"/><value YmfValue="x"/></Property>
      <Property ID="E" DataType="Enumeration"><Value YmfValue="y"/></Property>)"));
    ASSERT_TRUE(set);
    // The bad default "z" is reported while the first E is being read, and therefore before the
    // second E is found to be a duplicate.
    EXPECT_THAT(errorDetails(reader),
                ElementsAre(L"Duplicate ID \"G\" found", L"Duplicate ID \"A\" found",
                            L"Unknown data type \"structure\" found",
                            L"Unknown default value \"z\" found for property ID \"E\"", L"Duplicate ID \"E\" found"));
    EXPECT_EQ(set->rootGroup->groups.size(), 1u);
    // A refused group is dropped with its contents, so the B inside the second G was never
    // registered.
    EXPECT_EQ(lookUp<YmfBaseDefinition>(reader, L"B"), nullptr);
    EXPECT_EQ(lookUp<YmfBaseDefinition>(reader, L"S"), nullptr);
    const auto enumeration = lookUp<YmfEnumerationDefinition>(reader, L"E");
    // The second E is refused as a definition, yet its value joins the first one's: x and y make
    // two. The lower-case value element adds nothing.
    EXPECT_EQ(enumeration->values.size(), 2u);
    EXPECT_EQ(enumeration->defaultValue, std::nullopt);
    EXPECT_EQ(reader.enumerationValues.at(L"E"), (std::set<std::wstring>{L"x", L"y"}));
}

// Errors here have different reach. Some refuse the whole list or structure, others drop only the
// offending property and keep the rest, and the checks on the group below tell the two apart.
TEST(YmfMetaDataDefinitionsReader, ChecksListsAndStructures)
{
    YmfMetaDataDefinitionsReader reader;
    // NoPath stands outside any group and names no node, so there is no path it could take. The
    // other lists inherit "g" and fail, where they do, for other reasons.
    const auto set = readText(reader, properties(R"(
      <List ID="NoPath"><ListItem><Property ID="P1"/></ListItem></List>
      <Group ID="G" YmfNode="g">
        <List ID="Mixed"><ListItem DefaultProperty="Missing">
          <Property ID="When" DataType="DateTime"/><Property ID="Text"/><Property ID="Count" DataType="Integer"/>
        </ListItem></List>
        <List ID="Empty"/>
        <List ID="Nested"><ListItem><Property ID="P2"/><Group ID="InList"/></ListItem></List>
        <Structure ID="Flagged" UnitID="Unit">
          <Property ID="Value"/><Property ID="Unit" Searchable="false"/>
        </Structure>
        <Structure ID="Approved" QLNApproval="true">
          <Property ID="Own" QLNApproval="false"/><Property ID="Kept"/>
        </Structure>
      </Group>)"));
    ASSERT_TRUE(set);
    // Flagged yields two errors from one cause: Unit is dropped for carrying Searchable, and then
    // the UnitID finds no such member. That second error refuses the structure, whereas Approved
    // merely loses Own.
    EXPECT_THAT(
        errorDetails(reader),
        ElementsAre(L"No Ymf node path defined for list \"NoPath\"",
                    L"List \"Mixed\": lists only support String, Boolean, Integer, Decimal and Enumeration properties",
                    L"Default list item property \"Missing\" not found", L"No list items defined for list \"Empty\"",
                    L"List \"Nested\": groups or lists in lists are not supported",
                    L"Structure \"Flagged\": the attributes Required, Editable, Visible and Searchable must not be "
                    L"specified in each property, but in the structure itself",
                    L"Unit ID \"Unit\" not found in structure \"Flagged\"",
                    L"Structure \"Approved\": the attributes QLNApproval must not be specified in property when "
                    L"specified in the structure itself"));
    EXPECT_TRUE(set->rootGroup->lists.empty());
    const auto& group = *set->rootGroup->groups[0];
    // Only Mixed survives of the three lists in the group. Its DateTime property is gone, so Text
    // moves up to index 0 and Count to index 1.
    ASSERT_EQ(group.lists.size(), 1u);
    const auto& item = *group.lists[0]->itemDefinition;
    ASSERT_EQ(item.properties.size(), 2u);
    EXPECT_EQ(item.properties[0]->id, L"Text");
    EXPECT_EQ(item.properties[1]->id, L"Count");
    // A DefaultProperty that names no property of the item is reported and left null; the list is
    // kept.
    EXPECT_EQ(item.defaultProperty, nullptr);
    ASSERT_EQ(group.properties.size(), 1u);
    EXPECT_EQ(lookUp<YmfStructureDefinition>(reader, L"Approved")->members.size(), 1u);

    // Refused lists and structures give their IDs back; what was read inside
    // stays registered. A list without a path is refused before its item is read.
    for (const wchar_t* id : {L"NoPath", L"P1", L"Empty", L"Nested", L"Flagged"})
        EXPECT_EQ(lookUp<YmfBaseDefinition>(reader, id), nullptr) << id;
    // When and Own were dropped from parents that were kept, the others belonged to refused ones;
    // in both cases the ID remains taken.
    for (const wchar_t* id : {L"When", L"P2", L"InList", L"Unit", L"Own"})
        EXPECT_NE(lookUp<YmfBaseDefinition>(reader, id), nullptr) << id;
}

// A duplicate ID does not stop the rebuilding, because a set still results; an exception is thrown
// when none can be built.
TEST(YmfMetaDataDefinitionsReader, RebuildsASetFromItsTextOrThrows)
{
    YmfMetaDataDefinitionsReader reader;
    const auto original = readText(reader, properties(R"(<Property ID="A"/><Property ID="A"/>)"));
    ASSERT_TRUE(original);
    const auto rebuilt = readDefinitionsFromText(original->xmlText);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->id, L"Set");
    // The kept text still holds both A elements, so the second reading has to refuse the duplicate
    // again.
    EXPECT_EQ(rebuilt->rootGroup->properties.size(), 1u);
    EXPECT_EQ(rebuilt->xmlText, original->xmlText);

    // Three ways to end up without a set: markup that breaks off, a well-formed document with the
    // wrong root, and no text at all.
    EXPECT_THROW(readDefinitionsFromText("<Broken"), Basics::Exceptions::FileFormatException);
    EXPECT_THROW(readDefinitionsFromText("<Other/>"), Basics::Exceptions::FileFormatException);
    EXPECT_THROW(readDefinitionsFromText(""), Basics::Exceptions::FileFormatException);
}

// The text is compared with the input after each of two passes, so neither a single change nor one
// that grows with every pass goes unnoticed.
TEST(YmfMetaDataDefinitionsReader, TextRoundTripGivesBackWhatWasRead)
{
    // Mixed content and unindented markup, which a pretty printer would
    // indent anew on every pass.
    const std::string text
        = properties(R"(<Property ID="A"><Description>Mixed <b>bold</b> text</Description></Property>)");
    const auto first = readDefinitionsFromText(text);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->xmlText, text);
    const auto second = readDefinitionsFromText(first->xmlText);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->xmlText, text);
    EXPECT_EQ(second->rootGroup->properties.size(), 1u);
}

// Hostile and broken files: each one gives one error naming the file, and the
// other files of the folder are still read.
class ReadingDefinitionsFiles : public ::testing::Test
{
protected:
    // Linux gives ru_maxrss in kibibytes. It is a high-water mark for the whole process and never
    // falls, so the difference of two readings shows only growth beyond the earlier peak.
    static std::size_t peakResidentKiB()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<std::size_t>(usage.ru_maxrss);
    }

    vk::testing::TemporaryFolder folder;
    YmfMetaDataDefinitionsReader reader;
};

// The name need only end in the letters xml, in any case: "cxml" has no dot and is read, while
// "d.xml.bak" is not. A directory with a fitting name is passed over without an error.
TEST_F(ReadingDefinitionsFiles, ReadsEveryFileWhoseNameEndsInXml)
{
    folder.writeFile("a.xml", definitionsDocument("", R"(ID="A" DisplayName="" YmfNode="a")"));
    folder.writeFile("B.XML", definitionsDocument("", R"(ID="B" DisplayName="" YmfNode="b")"));
    folder.writeFile("cxml", definitionsDocument("", R"(ID="C" DisplayName="" YmfNode="c")"));
    folder.writeFile("d.xml.bak", definitionsDocument("", R"(ID="D" DisplayName="" YmfNode="d")"));
    folder.makeFolder("e.xml");
    // The missing folder comes first, to show that it does not keep the next one from being read.
    const auto sets = reader.readDefinitionsFolders({folder.path() / "missing", folder.path()});
    EXPECT_TRUE(reader.errors.empty());
    // Directory iteration has no fixed order, so the IDs are compared as a set.
    std::set<std::wstring> ids;
    for (const auto& set : sets->sets) {
        ids.insert(set->id);
        EXPECT_EQ(vk::utf8BoostPath(set->filePath).parent_path(), folder.path());
    }
    EXPECT_EQ(ids, (std::set<std::wstring>{L"A", L"B", L"C"}));
}

// A list of folders may name some that do not exist, and they are skipped silently; asking for one
// particular missing folder records an error.
TEST_F(ReadingDefinitionsFiles, ReportsAMissingFolderOnlyWhenReadAlone)
{
    EXPECT_TRUE(reader.readDefinitionsFolders({}).get()->sets.empty());
    EXPECT_TRUE(reader.readDefinitionsFolders({folder.path() / "missing"})->sets.empty());
    EXPECT_TRUE(reader.errors.empty());
    reader.readDefinitionsFolder(folder.path() / "missing");
    ASSERT_EQ(reader.errors.size(), 1u);
    EXPECT_THROW(std::rethrow_exception(reader.errors[0]), Basics::Exceptions::FilesystemException);
}

TEST_F(ReadingDefinitionsFiles, KeepsTheFirstSetOfAnIdentifier)
{
    folder.writeFile("one.xml", definitionsDocument("", R"(ID="Same" DisplayName="" YmfNode="one")"));
    folder.writeFile("two.xml", definitionsDocument("", R"(ID="Same" DisplayName="" YmfNode="two")"));
    const auto sets = reader.readDefinitionsFolder(folder.path());
    ASSERT_EQ(sets->sets.size(), 1u);
    // Which file comes first depends on the directory's order, so the refused one is worked out
    // from the one kept: if the set has node "one", the error must name two.xml and node "two".
    const std::string refused = sets->sets[0]->ymfNode == "one" ? "two.xml" : "one.xml";
    ASSERT_EQ(reader.errors.size(), 1u);
    // An error of any other type would pass this handler and fail the test.
    try {
        std::rethrow_exception(reader.errors[0]);
    } catch (const Basics::Exceptions::FileFormatException& error) {
        EXPECT_EQ(error.path(), folder.path() / refused);
        const std::wstring node = refused == "two.xml" ? L"two" : L"one";
        EXPECT_THAT(error.details(),
                    HasSubstr(L"A definition set with identifier \"Same\" or Ymf root node "
                              L"specification \""
                              + node + L"\" already exists"));
    }
}

TEST_F(ReadingDefinitionsFiles, RecordsOneErrorNamingEachBrokenOrHostileFile)
{
    // Reading the entity would pull a local file's content into the document.
    const std::string externalEntity = R"(<?xml version="1.0"?>
<!DOCTYPE YmfMetaDataDefinitions [<!ENTITY secret SYSTEM "file:///etc/hostname">]>
<YmfMetaDataDefinitions ID="X" DisplayName="" YmfNode="x"><Properties>&secret;</Properties></YmfMetaDataDefinitions>)";
    // Each level names the one below it ten times, so e1 stands for 10 words, e2 for 100 and e12
    // for 10 to the power of 12, all from a file of a few lines.
    std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE YmfMetaDataDefinitions [\n<!ENTITY e0 \"laughs\">\n";
    for (int level = 1; level <= 12; ++level) {
        bomb += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i)
            bomb += "&e" + std::to_string(level - 1) + ";";
        bomb += "\">\n";
    }
    bomb += "]>\n<YmfMetaDataDefinitions ID=\"B\" DisplayName=\"&e12;\" YmfNode=\"b\"/>";
    // The tags balance, so the document is well formed and its trouble is depth: a reader that
    // recursed without a limit would use more stack at each of the 10000 levels.
    std::string deep = "<YmfMetaDataDefinitions ID=\"D\" DisplayName=\"\" YmfNode=\"d\"><Properties>";
    for (int level = 0; level < 10000; ++level)
        deep += "<Group>";
    for (int level = 0; level < 10000; ++level)
        deep += "</Group>";
    deep += "</Properties></YmfMetaDataDefinitions>";

    folder.writeFile("external.xml", externalEntity);
    folder.writeFile("bomb.xml", bomb);
    folder.writeFile("deep.xml", deep);
    folder.writeFile("malformed.xml", "<YmfMetaDataDefinitions ID=\"M\"");
    folder.writeFile("good.xml", definitionsDocument("", R"(ID="Good" DisplayName="" YmfNode="good")"));
    {
        // An attribute of 100 MB, written in pieces.
        std::ofstream huge((folder.path() / "huge.xml").native(), std::ios::binary);
        huge << "<YmfMetaDataDefinitions ID=\"H\" DisplayName=\"";
        // One block is 1 MiB, so a hundred of them exceed the reader's 64 MiB bound.
        const std::string block(1 << 20, 'a');
        for (int i = 0; i < 100; ++i)
            huge << block;
        // The stream is closed at the end of this block, so the file is complete before the folder
        // is read.
        huge << "\" YmfNode=\"h\"/>";
    }

    // Measured after the documents are built, so that their own memory is already in the peak and
    // does not count against the reader.
    const std::size_t peakBefore = peakResidentKiB();
    const auto sets = reader.readDefinitionsFolder(folder.path());
    // Generous: the bomb expanded would be gigabytes and the huge file 100 MB.
    EXPECT_LT(peakResidentKiB() - peakBefore, 256u * 1024);

    ASSERT_EQ(sets->sets.size(), 1u);
    EXPECT_EQ(sets->sets[0]->id, L"Good");
    std::set<fs::path> named;
    for (const auto& error : reader.errors) {
        // Rethrowing is the way to get at the exception behind the pointer; one of another type
        // would leave the loop and fail the test.
        try {
            std::rethrow_exception(error);
        } catch (const Basics::Exceptions::FileFormatException& exception) {
            named.insert(exception.path().filename());
            EXPECT_THAT(exception.message(), HasSubstr(vk::widePath(exception.path().filename())));
        }
    }
    // The count and the set of names are needed together: five errors with five distinct names
    // leave exactly one for each broken file.
    EXPECT_EQ(reader.errors.size(), 5u);
    EXPECT_EQ(named, (std::set<fs::path>{"external.xml", "bomb.xml", "deep.xml", "malformed.xml", "huge.xml"}));
}

// Produces characters without end, like a device file would.
class EndlessBuffer : public std::streambuf
{
public:
    EndlessBuffer()
        : block(1 << 16, ' ')
    {
        // The get area points into the string, so the block must be built first and must not be
        // resized afterwards.
        setg(block.data(), block.data(), block.data() + block.size());
    }

protected:
    // Called when the block has been used up. Pointing back to its start offers the same 64 KiB
    // again, so end of file is never returned.
    int_type underflow() override
    {
        setg(block.data(), block.data(), block.data() + block.size());
        // The conversion keeps a character from being mistaken for the end-of-file value.
        return traits_type::to_int_type(block[0]);
    }

private:
    std::string block;
};

// The stream never ends, so the bound has to be checked while reading; 1024 blocks of 64 KiB reach
// it. The size is reported, not the format, although blanks alone are no XML document either.
TEST_F(ReadingDefinitionsFiles, StopsReadingAStreamBeyondTheSizeBound)
{
    EndlessBuffer buffer;
    std::istream endless(&buffer);
    EXPECT_EQ(reader.parseDefinitionsFile(endless), nullptr);
    EXPECT_THAT(errorDetails(reader), ElementsAre(L"The file is larger than 64 MiB"));
}

// A file that cannot be opened gives a FilesystemException, unlike bad content, which gives a
// FileFormatException.
TEST_F(ReadingDefinitionsFiles, ReportsAFileThatCannotBeRead)
{
    EXPECT_EQ(reader.readDefinitionsFile(folder.path() / "absent.xml"), nullptr);
    ASSERT_EQ(reader.errors.size(), 1u);
    EXPECT_THROW(std::rethrow_exception(reader.errors[0]), Basics::Exceptions::FilesystemException);
}

// An ifstream would wait on a FIFO for a writer for ever; each read runs in a
// child that is killed where it waits.
TEST_F(ReadingDefinitionsFiles, ReportsWhatIsNotAFileAtOnceSayingWhatItIs)
{
    vk::testing::makeFifo((folder.path() / "pipe.xml").string());
    boost::filesystem::create_directory(folder.path() / "folder.xml");
    // The message must say what kind of thing the path is, and a directory counts as an error here
    // although the folder reading skips one.
    const struct
    {
        boost::filesystem::path path;
        std::string message;
    } cases[] = {
        {folder.path() / "pipe.xml", "The file \"" + (folder.path() / "pipe.xml").string() + "\" could not be read. Is a FIFO."},
        {folder.path() / "folder.xml",
         "The file \"" + (folder.path() / "folder.xml").string() + "\" could not be read. Is a directory."},
        {"/dev/zero", "The file \"/dev/zero\" could not be read. Is a device."},
    };
    for (const auto& c : cases) {
        const vk::testing::ChildOutcome outcome = vk::testing::runBounded([&] {
            YmfMetaDataDefinitionsReader fresh;
            // The outcome is handed over as text, so "read" stands for any result other than a
            // null set with one error; it matches none of the expected messages.
            if (fresh.readDefinitionsFile(c.path) != nullptr || fresh.errors.size() != 1)
                return std::string("read");
            try {
                std::rethrow_exception(fresh.errors[0]);
            } catch (const Basics::Exceptions::FilesystemException& error) {
                return vk::toUtf8(error.message());
            }
        });
        EXPECT_EQ(outcome.status, 0) << c.path;
        EXPECT_EQ(outcome.report, c.message);
    }
}

// Registered under C.UTF-8 and under C: names are UTF-8 bytes whatever the
// locale; a name that is not UTF-8 is refused by name and the rest of its
// folder is read.
using ReadingDefinitionsFilesInAnyLocale = ReadingDefinitionsFiles;

TEST_F(ReadingDefinitionsFilesInAnyLocale, ReadsFilesOfAnyNameAndRefusesNamesThatAreNotUtf8)
{
    const auto& names = vk::testing::namesBeyondAscii;
    const std::string invalid = vk::testing::nameNotUtf8.bytes + ".xml";
    std::vector<fs::path> folders;
    // Each name serves as folder and as file name, with a good and a malformed file in each
    // folder, so both successes and errors have to carry it.
    for (const auto& name : names) {
        folders.push_back(folder.path() / name.bytes);
        const std::string id = name.label;
        const std::string set = "ID=\"" + id + "\" DisplayName=\"\" YmfNode=\"" + id + "\"";
        folder.writeFile(fs::path(name.bytes) / (name.bytes + ".xml"), definitionsDocument("", set));
        folder.writeFile(fs::path(name.bytes) / ("malformed " + name.bytes + ".xml"), "<YmfMetaDataDefinitions");
    }
    // The invalid name sits beside good files of the first folder, which must still be read.
    folder.writeFile(fs::path(names[0].bytes) / invalid,
                     definitionsDocument("", R"(ID="Bad" DisplayName="" YmfNode="bad")"));

    const auto sets = reader.readDefinitionsFolders(folders);

    std::map<std::wstring, std::wstring> files;
    for (const auto& set : sets->sets)
        files[set->id] = set->filePath;
    const std::wstring root = vk::widePath(folder.path());
    // The folder part and the file part must both come back as the right wide characters, not only
    // the ID.
    EXPECT_EQ(files,
              (std::map<std::wstring, std::wstring>{
                  {L"German", root + L"/" + names[0].wide + L"/" + names[0].wide + L".xml"},
                  {L"Japanese", root + L"/" + names[1].wide + L"/" + names[1].wide + L".xml"}}));

    std::set<std::string> refused;
    for (const auto& error : reader.errors) {
        try {
            std::rethrow_exception(error);
        } catch (const Basics::Exceptions::FileFormatException& exception) {
            refused.insert(exception.path().filename().string());
            EXPECT_THAT(exception.message(), HasSubstr(vk::widePath(exception.path().filename())));
        } catch (const vk::InvalidPathName& exception) {
            // The raw bytes are compared because this name has no valid UTF-8 reading; the message
            // shows a printable form instead.
            refused.insert(fs::path(exception.bytes()).filename().string());
            EXPECT_THAT(exception.message(), HasSubstr(vk::testing::nameNotUtf8ShownWide + L".xml"));
        }
    }
    // Two malformed files, one in each folder, and the one invalid name.
    EXPECT_EQ(reader.errors.size(), 3u);
    EXPECT_EQ(refused,
              (std::set<std::string>{"malformed " + names[0].bytes + ".xml", "malformed " + names[1].bytes + ".xml",
                                     invalid}));
}

} // namespace
} // namespace Libraries::Materials::MetaData
