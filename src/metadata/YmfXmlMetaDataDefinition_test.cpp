/*
 * Exercises the metadata reader from both ends: short XML texts go through readString or readFile,
 * and the resulting document, lookups and "Xml" channel records are compared with exact
 * expectations. Most tests wrap their fragment in a root element through one helper and then find
 * entries either by property ID or by walking the document, so that both routes are seen to reach
 * the same entry. The dependency tests share a fixture that reads the properties from XML but
 * fills in the texts and the dependency by hand. The last fixture works on real files in a
 * temporary folder, including a FIFO and input that has to be refused with one error and limited
 * memory.
 */
#include "metadata/YmfXmlMetaDataDefinition.h"

#include "metadata/BuiltInDefinitions.h"
#include "metadata/YmfDocValueText.h"
#include "utils/logging/testing/LogCapture.h"
#include "vk/base/testing/NonFiles.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <sstream>

namespace KELMIRO {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = boost::filesystem;

// Collects the records of the "Xml" channel as "severity|message" lines.
class XmlLogCapture
{
public:
    // Splits everything captured so far at line breaks, so a later call also returns the earlier
    // records again, in the order they were logged.
    std::vector<std::string> lines()
    {
        std::vector<std::string> result;
        std::istringstream text(log.text());
        for (std::string line; std::getline(text, line);)
            result.push_back(line);
        return result;
    }
    // Keeps only lines that begin with "error|". The info records that the reader writes for
    // skipped elements therefore do not count where a test expects a number of errors.
    std::vector<std::string> errors()
    {
        std::vector<std::string> result;
        for (const std::string& line : lines())
            if (line.starts_with("error|"))
                result.push_back(line);
        return result;
    }

private:
    // Capturing is tied to the lifetime of this member, so a test declares its XmlLogCapture ahead
    // of the call whose records it checks.
    KELMIRO::testing::LogCapture log{KELMIRO::testing::recordsOfChannels({base::logging::EChannel(L"Xml")})};
};

// Both arguments are pasted in unescaped, so they must already be well-formed XML. With the
// default attributes the document root gets a first child "com.set", which the expected child
// lists below have to include.
std::string definitions(const std::string& content,
                        const std::string& rootAttributes = R"(ID="Set" DisplayName="Shown" YmfNode="com.set")")
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<YmfMetaDataDefinitions " + rootAttributes + ">" + content
        + "</YmfMetaDataDefinitions>";
}

// Comparing through text loses the type of the value: a false value and the string "0" look alike.
// Tests that care about the type use docValuesEqual instead.
std::wstring textOf(const ymf::YmfDocValue& value)
{
    std::wostringstream stream;
    ymf::writeDocValueText(stream, value);
    return stream.str();
}

TEST(YmfXmlMetaDataDefinition, ReadsTheRootAttributesWithTheirDefaults)
{
    struct Case
    {
        const char* why;
        std::string rootAttributes;
        std::wstring id, displayName, ymfNode, xmlNode, encoding, version;
    };
    // The second row shows where the defaults come from: DisplayName falls back to ID "I" and
    // XmlNode to YmfNode "a/b". In the third row XmlNode falls back to a YmfNode that is itself
    // absent, so both end up empty.
    const Case cases[] = {
        {"all given", R"(ID="I" DisplayName="D" YmfNode="a/b" XmlNode="X" XmlEncoding="latin1" Version="2.0")", L"I",
         L"D", L"a/b", L"X", L"latin1", L"2.0"},
        {"defaults", R"(ID="I" YmfNode="a/b")", L"I", L"I", L"a/b", L"a/b", L"utf-8", L"1.00"},
        {"empty attributes read as absent", R"(ID="I" DisplayName="" XmlNode="")", L"I", L"I", L"", L"", L"utf-8",
         L"1.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        YmfXmlMetaDataDefinition reader;
        ASSERT_TRUE(reader.readString(definitions("", c.rootAttributes)));
        EXPECT_EQ(reader.ID, c.id);
        EXPECT_EQ(reader.DisplayName, c.displayName);
        // The member holds the escaped form of the name while the table holds the plain one, so
        // the expectation has to be escaped before comparing.
        EXPECT_EQ(reader.YmfNode, ymf::escapeNodeName(c.ymfNode));
        EXPECT_EQ(reader.XmlNode, c.xmlNode);
        EXPECT_EQ(reader.XmlEncoding, c.encoding);
        EXPECT_EQ(reader.Version, c.version);
        ASSERT_NE(reader.document, nullptr);
        EXPECT_EQ(reader.document->getRoot()->name, "root");
        EXPECT_EQ(reader.document->getRoot()->typeKey, "");
        // The entry for the root element is created only when there is a YmfNode to name it; the
        // third row therefore leaves the document root without children.
        EXPECT_EQ(reader.document->getRoot()->childCount(), c.ymfNode.empty() ? 0u : 1u);
    }
}

TEST(YmfXmlMetaDataDefinition, AcceptsTheRootTagInAnyCaseAndRefusesOthers)
{
    YmfXmlMetaDataDefinition lower;
    EXPECT_TRUE(lower.readString("<ymfmetadatadefinitions ID=\"L\"/>"));
    EXPECT_EQ(lower.ID, L"L");

    // Created after the accepted read, so the list of errors below covers the two failing reads
    // alone.
    XmlLogCapture log;
    YmfXmlMetaDataDefinition other;
    // A refused root leaves the reader as constructed: no ID is taken over from the element and no
    // document is created.
    EXPECT_FALSE(other.readString("<MetaDataDefinitions ID=\"M\"/>"));
    EXPECT_EQ(other.ID, L"");
    EXPECT_EQ(other.document, nullptr);
    EXPECT_FALSE(other.readString("<Broken"));
    // The first message is compared in full, the second only up to the point where the parser's
    // own wording begins.
    EXPECT_THAT(log.errors(),
                ElementsAre("error|Invalid XML tag <MetaDataDefinitions found. Expected <YmfMetaDataDefinitions>.",
                            ::testing::StartsWith("error|Initialization of XML document failed: Error parsing XML: ")));
}

TEST(YmfXmlMetaDataDefinition, PutsEachPropertyOnTheEntryItsPathNames)
{
    // The fragment covers the path rules one by one. A YmfNode on a property replaces the
    // inherited path instead of extending it, so "Replaced" lands on "c" and not on "a/b/c", while
    // its siblings without a YmfNode stay on the path of the Group.
    YmfXmlMetaDataDefinition reader;
    ASSERT_TRUE(reader.readString(definitions(R"(<Properties>
      <Group ID="G" YmfNode="a/b">
        <Property ID="Replaced" YmfNode="c" YmfProperty="p" DataType="Integer" DefaultValue="7"/>
        <Property ID="First" YmfProperty="one" DataType="String" DefaultValue="x" Description="first"/>
        <Property ID="Second" YmfProperty="two" DataType="Decimal" DefaultValue="2.5" Description="second"/>
        <Property YmfProperty="three" DataType="Boolean" DefaultValue="yes"/>
      </Group>
      <Group YmfNode="a//b"><Property ID="Doubled" YmfProperty="d"/></Group>
      <Group YmfNode="/lead"><Property ID="Lead" YmfProperty="l"/></Group>
      <Group YmfNode=""><Property ID="Empty" YmfProperty="e" DefaultValue="04-03-2021"/></Group>
      <Structure><Property ID="Top" YmfProperty="t" DataType="Integer" DefaultValue="12.5"/></Structure>
    </Properties>)")));

    ymf::YmfDocEntry* root = reader.document->getRoot();
    // The root's YmfNode entry comes first; the properties' paths start at the
    // document root, not below it.
    EXPECT_EQ(root->childNames(true), (std::vector<std::string>{"com.set", "c", "a", ""}));
    // Although the Group with "a/b" opens before the property on "c", entry "a" comes after "c" in
    // the list above: a Group creates no entry itself, the first property that needs the path
    // does.
    auto* ab = reader.document->getRoot()->findByPath("a/b");
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(reader.getNodeById(L"Replaced"), root->findChild("c"));
    EXPECT_TRUE(ymf::docValuesEqual(root->findChild("c")->getValue(L"p"), ymf::YmfDocValue(std::int32_t{7})));

    EXPECT_EQ(reader.getNodeById(L"First"), ab);
    EXPECT_EQ(reader.getNodeById(L"Second"), ab);
    // "a//b" leads to the same entry as "a/b", so an empty name in the middle of a path is
    // dropped. A leading slash is different, as "Lead" shows further down.
    EXPECT_EQ(reader.getNodeById(L"Doubled"), ab);
    EXPECT_EQ(reader.getYmfPropertyById(L"First"), L"one");
    EXPECT_EQ(reader.getYmfPropertyById(L"Second"), L"two");
    EXPECT_EQ(reader.getYmfPropertyById(L"Unknown"), L"");
    EXPECT_EQ(reader.getNodeById(L"Unknown"), nullptr);
    EXPECT_TRUE(ymf::docValuesEqual(ab->getValue(L"one"), ymf::YmfDocValue(std::wstring(L"x"))));
    // The expected type matters as much as the number: Decimal gives a float, Integer an
    // std::int32_t.
    EXPECT_TRUE(ymf::docValuesEqual(ab->getValue(L"two"), ymf::YmfDocValue(2.5f)));
    EXPECT_TRUE(ymf::docValuesEqual(ab->getValue(L"three"), ymf::YmfDocValue(true)));
    EXPECT_EQ(ab->id, L"Doubled") << "the last property with an ID names the entry";
    // "Doubled" reached this entry later but has no Description, and a missing one does not clear
    // the comment already there.
    EXPECT_EQ(ab->comment, L"second");

    // The path "/lead" starts with an empty name, which is kept: the entry "lead" sits below a
    // child of the root whose name is empty.
    auto* lead = root->findChild("");
    ASSERT_NE(lead, nullptr);
    EXPECT_EQ(reader.getNodeById(L"Lead"), lead->findChild("lead"));
    EXPECT_EQ(reader.getNodeById(L"Empty"), lead) << "an empty YmfNode is one empty name";
    // This property has no DataType, so its form is taken from the text. "04-03-2021" is read day
    // first and becomes the fourth of March with a midnight time.
    EXPECT_TRUE(ymf::docValuesEqual(lead->getValue(L"e"), ymf::YmfDocValue(std::wstring(L"2021-03-04T00:00:00"))));
    // Without a YmfNode of their own, properties inherit the root's.
    auto* set = root->findChild("com.set");
    EXPECT_EQ(reader.getNodeById(L"Top"), set);
    // "12.5" is not a valid Integer and yields 0; it is not cut down to 12.
    EXPECT_TRUE(ymf::docValuesEqual(set->getValue(L"t"), ymf::YmfDocValue(std::int32_t{0})));
}

TEST(YmfXmlMetaDataDefinition, SkipsListsUnknownElementsAndSkippedIds)
{
    XmlLogCapture log;
    YmfXmlMetaDataDefinition reader;
    // Has to be set before the read, because the IDs are consulted while the properties are being
    // walked.
    reader.skippedIds = {L"VeduApproval"};
    ASSERT_TRUE(reader.readString(definitions(R"(<Properties>
      <List ID="L" YmfNode="list"><ListItem><Property ID="InList" YmfProperty="i"/></ListItem></List>
      <Group ID="VeduApproval" YmfNode="approval"><Property ID="Approved" YmfProperty="a"/></Group>
      <Property ID="Kept" YmfNode="kept" YmfProperty="k"/>
    </Properties>)")));
    // A List is not descended into, so the property inside it is never registered, even though its
    // own element would be understood elsewhere.
    EXPECT_EQ(reader.getNodeById(L"InList"), nullptr);
    EXPECT_EQ(reader.getNodeById(L"Approved"), nullptr);
    EXPECT_NE(reader.getNodeById(L"Kept"), nullptr);
    // Skipped elements leave no trace in the document either: there is no "list" and no "approval"
    // entry.
    EXPECT_EQ(reader.document->getRoot()->childNames(true), (std::vector<std::string>{"com.set", "kept"}));
    const auto lines = log.lines();
    EXPECT_THAT(lines, ::testing::Contains("info|Skipped XML-tag <List> in MetaDataDefinitions"));
    EXPECT_THAT(lines,
                ::testing::Contains("info|Skipped XML-tag <Group> with ID='VeduApproval' in MetaDataDefinitions"));
    // Skipping is normal operation and is logged as info, so the read succeeds without an error
    // record.
    EXPECT_THAT(log.errors(), ElementsAre());
}

TEST(YmfXmlMetaDataDefinition, AddsTheXmlVersionEntryForVeduSets)
{
    YmfXmlMetaDataDefinition vedu;
    ASSERT_TRUE(vedu.readString(definitions("", R"(ID="myveduSet" YmfNode="com.vedu" Version="3.1")")));
    // The extra entries hang below the entry of the root's YmfNode, and the innermost one carries
    // the Version attribute as a string, here "3.1".
    auto* version = vedu.document->getRoot()->findByPath("com.vedu/XMLVersion/Version");
    ASSERT_NE(version, nullptr);
    EXPECT_TRUE(ymf::docValuesEqual(version->getValue(L"XML2YMF.text"), ymf::YmfDocValue(std::wstring(L"3.1"))));
    // The test sets no typeKey, so this is the key the reader starts out with. The document root
    // itself keeps an empty key.
    EXPECT_EQ(version->typeKey, "com.vemko.MetaData");

    YmfXmlMetaDataDefinition other;
    ASSERT_TRUE(other.readString(definitions("", R"(ID="Other" YmfNode="com.other")")));
    EXPECT_EQ(other.document->getRoot()->findChild("com.other")->childCount(), 0u);
}

TEST(YmfXmlMetaDataDefinition, ReadsDependenciesAndDedicatedProperties)
{
    YmfXmlMetaDataDefinition reader;
    ASSERT_TRUE(reader.readString(definitions(R"(<Properties>
      <Property ID="Kind" YmfNode="kind" YmfProperty="k"/>
      <Property ID="Size" YmfNode="size" YmfProperty="s"/>
    </Properties>
    <Dependencies>
      <Dependency SourceID="Kind"><SourceValue YmfValue="old"/></Dependency>
      <Dependency SourceID="Kind">
        <SourceValue YmfValue="big"><Property ID="Size" DefaultValue="10"/><Property ID="Nowhere" DefaultValue="1"/></SourceValue>
        <SourceValue YmfValue="big"><Property ID="Size" DefaultValue="12"/></SourceValue>
      </Dependency>
      <Dependency><SourceValue YmfValue="x"/></Dependency>
    </Dependencies>
    <DedicatedProperties><MaterialName ID="Kind"/><Other ID=""/><MaterialName ID="Size"/></DedicatedProperties>)")));

    // Three Dependency elements leave one map entry: two share the source ID "Kind", and the one
    // without a SourceID is not stored.
    ASSERT_EQ(reader.dependencies.size(), 1u);
    const auto& kind = *reader.dependencies.at(L"Kind");
    ASSERT_EQ(kind.sourceValues.size(), 1u) << "the second Dependency replaced the first";
    const auto& big = *kind.sourceValues.at(L"big");
    // The value "big" occurs twice with "Size" as a target each time, yet one property remains: a
    // repeated SourceValue does not append to the earlier one.
    ASSERT_EQ(big.properties.size(), 1u);
    EXPECT_EQ(big.properties[0].targetId, L"Size");
    // No "XML2YMF.text" on the target: the value is parsed as a Boolean.
    EXPECT_TRUE(ymf::docValuesEqual(big.properties[0].value, ymf::YmfDocValue(false)));
    // "MaterialName" is given twice, first for "Kind" and then for "Size"; the later element wins.
    EXPECT_EQ(reader.getDedicatedPropertyId(L"MaterialName"), L"Size");
    // An empty ID in the table and an unknown tag give the same answer, so a caller cannot tell
    // them apart.
    EXPECT_EQ(reader.getDedicatedPropertyId(L"Other"), L"");
    EXPECT_EQ(reader.getDedicatedPropertyId(L"materialname"), L"") << "tags compare exactly";
}

// Provides one source property, "Kind", and four targets that differ only in their text: filled,
// empty, without any value, and filled but never listed as fill-only.
class ApplyingDependencies : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(reader.readString(definitions(R"(<Properties>
          <Property ID="Kind" YmfNode="kind" YmfProperty="k"/>
          <Property ID="Filled" YmfNode="filled" YmfProperty="f"/>
          <Property ID="Empty" YmfNode="empty" YmfProperty="e"/>
          <Property ID="Absent" YmfNode="absent" YmfProperty="a"/>
          <Property ID="Plain" YmfNode="plain" YmfProperty="p"/>
        </Properties>)")));
        // The pointer and the texts can only be set after the read, since reading starts from an
        // empty document.
        root = reader.document->getRoot();
        set(L"Kind", std::wstring(L"big"));
        set(L"Filled", std::wstring(L"kept"));
        set(L"Empty", std::wstring());
        set(L"Plain", std::wstring(L"old"));
        // The dependency as read after the targets had texts.
        auto dependency = std::make_shared<YmfXmlMetaDataDefinition::Dependency>();
        // Built by hand because a dependency read from this XML would meet targets without
        // "XML2YMF.text", and its values would then be parsed as Booleans instead of the string
        // "new".
        dependency->sourceId = L"Kind";
        auto big = std::make_shared<YmfXmlMetaDataDefinition::SourceValueProperties>();
        big->sourceValue = L"big";
        // The order of this list is the order in which the targets are set, which the log
        // expectation relies on.
        for (const wchar_t* target : {L"Filled", L"Empty", L"Absent", L"Plain"})
            big->properties.push_back({target, ymf::YmfDocValue(std::wstring(L"new"))});
        // The map key is what the text of the source entry is looked up by, so it must equal the
        // "big" given to "Kind" above.
        dependency->sourceValues[L"big"] = big;
        reader.dependencies[L"Kind"] = dependency;
    }

    // Writes the text that dependencies compare and change, not the value named by YmfProperty.
    // The ID must belong to a property read in SetUp, as getNodeById answers null for others.
    void set(const std::wstring& id, const ymf::YmfDocValue& value)
    {
        reader.getNodeById(id)->setValue(L"XML2YMF.text", value, 0, false);
    }
    // Asks hasValue first so that a missing text shows as "(none)"; reading it directly would give
    // false, which prints as "0".
    std::wstring textOfId(const std::wstring& id) const
    {
        auto* entry = reader.getNodeById(id);
        return entry->hasValue(L"XML2YMF.text") ? textOf(entry->getValue(L"XML2YMF.text")) : L"(none)";
    }

    YmfXmlMetaDataDefinition reader;
    // Not owned: it points into the document held by the reader.
    ymf::YmfDocEntry* root = nullptr;
};

TEST_F(ApplyingDependencies, SetsTheTargetsOfTheMatchingSourceValue)
{
    XmlLogCapture log;
    // The walk starts at the document root and acts when it meets the entry with the ID "Kind".
    // The targets are siblings of that entry, not children, so they are reached through their IDs.
    reader.applyDependencies(root, {}, {});
    for (const wchar_t* target : {L"Filled", L"Empty", L"Absent", L"Plain"})
        EXPECT_EQ(textOfId(target), L"new") << target;
    // The property has neither DataType nor DefaultValue, so its own value is the empty string
    // from the read and must still be so.
    EXPECT_TRUE(ymf::docValuesEqual(reader.getNodeById(L"Plain")->getValue(L"p"), ymf::YmfDocValue(std::wstring())))
        << "values named by YmfProperty are never touched";
    EXPECT_THAT(
        log.lines(),
        ElementsAre("info|Found dependency Kind", "info|Found matching source value big",
                    "info|Applied dependent value new to ID Filled", "info|Applied dependent value new to ID Empty",
                    "info|Applied dependent value new to ID Absent", "info|Applied dependent value new to ID Plain"));
}

TEST_F(ApplyingDependencies, FillsOnlyEmptyTextsOfTheListedTargets)
{
    // "Filled" keeps its text because it is not empty, "Empty" is set, and "Plain" is overwritten
    // despite its "old" because it is not in the list.
    reader.applyDependencies(root, {}, {L"Filled", L"Empty", L"Absent"});
    EXPECT_EQ(textOfId(L"Filled"), L"kept");
    EXPECT_EQ(textOfId(L"Empty"), L"new");
    EXPECT_EQ(textOfId(L"Absent"), L"(none)") << "no value reads as false, whose text 0 is not empty";
    EXPECT_EQ(textOfId(L"Plain"), L"new");
}

TEST_F(ApplyingDependencies, IgnoresListedSourcesAndUnmatchedValues)
{
    // The ignore list names sources, not targets: listing "Kind" switches off its whole
    // dependency.
    reader.applyDependencies(root, {L"Kind"}, {});
    EXPECT_EQ(textOfId(L"Plain"), L"old");
    set(L"Kind", std::wstring(L"small"));
    // "small" has no entry among the source values, so nothing is applied. The targets still hold
    // their first texts here because the previous call changed nothing.
    reader.applyDependencies(root, {}, {});
    EXPECT_EQ(textOfId(L"Plain"), L"old");
}

TEST(YmfXmlMetaDataDefinition, ASecondReadStartsFromEmptyLookups)
{
    YmfXmlMetaDataDefinition reader;
    ASSERT_TRUE(reader.readString(definitions(R"(<Properties><Property ID="A" YmfNode="a" YmfProperty="a"/></Properties>
      <Dependencies><Dependency SourceID="A"><SourceValue YmfValue="1"/></Dependency></Dependencies>
      <DedicatedProperties><MaterialName ID="A"/></DedicatedProperties>)")));
    // The second text has no Dependencies and no DedicatedProperties, so whatever was left in
    // those tables would have to come from the first read.
    ASSERT_TRUE(reader.readString(
        definitions(R"(<Properties><Property ID="B" YmfNode="b" YmfProperty="b"/></Properties>)", R"(ID="Second")")));
    EXPECT_EQ(reader.getNodeById(L"A"), nullptr);
    EXPECT_EQ(reader.getYmfPropertyById(L"A"), L"");
    EXPECT_TRUE(reader.dependencies.empty());
    EXPECT_TRUE(reader.dedicatedProperties.empty());
    EXPECT_EQ(reader.getNodeById(L"B"), reader.document->getRoot()->findChild("b"));
}

TEST(YmfXmlMetaDataDefinition, ReadsTheBuiltInDefinitions)
{
    // The document is UTF-16 with a byte-order mark; the parser detects it.
    std::string bytes;
    // Each unit is written low byte first, which makes the text little-endian: the mark U+FEFF
    // becomes the bytes FF FE. The result contains zero bytes, so it has to travel as a
    // std::string with its length.
    for (const char16_t unit : Libraries::Materials::MetaData::builtInDefinitionsDocument()) {
        bytes += static_cast<char>(unit & 0xff);
        bytes += static_cast<char>(unit >> 8);
    }
    YmfXmlMetaDataDefinition reader;
    ASSERT_TRUE(reader.readString(bytes));
    auto* vemko = reader.document->getRoot()->findChild("com.vemko");
    ASSERT_NE(vemko, nullptr);
    EXPECT_EQ(vemko->childNames(true),
              (std::vector<std::string>{"MaterialIdentification", "MeasuringDevice", "ProcessingSoftware",
                                        "ProcessingOptions"}));
    // Without this check an empty lookup would let the loop below pass without comparing anything.
    ASSERT_FALSE(reader.nodesById.empty());
    // Ties the two lookups together: every ID leads to an entry directly below "com.vemko", and
    // that entry holds a value under the name registered for the same ID.
    for (const auto& [id, entry] : reader.nodesById) {
        EXPECT_EQ(entry->parent, vemko) << std::string(id.begin(), id.end());
        EXPECT_TRUE(entry->hasValue(reader.getYmfPropertyById(id)));
    }
    EXPECT_TRUE(reader.dependencies.empty());
    EXPECT_TRUE(reader.dedicatedProperties.empty());
}

class ReadingLightweightDefinitionsFiles : public ::testing::Test
{
protected:
    // On Linux ru_maxrss is in KiB and is the highest value the process has reached so far. It
    // never falls, so the difference of two readings cannot wrap below zero and shows only growth
    // beyond the earlier peak.
    static std::size_t peakResidentKiB()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<std::size_t>(usage.ru_maxrss);
    }

    vk::testing::TemporaryFolder folder;
};

TEST_F(ReadingLightweightDefinitionsFiles, ReadsAFileAndReportsOneThatCannotBeOpened)
{
    // The Property stands directly below the root element, without a Properties element around it,
    // and is read all the same. Having no DataType, "5" becomes the float 5.
    folder.writeFile("set.xml", definitions(R"(<Property ID="P" YmfNode="p" YmfProperty="v" DefaultValue="5"/>)"));
    YmfXmlMetaDataDefinition reader;
    ASSERT_TRUE(reader.readFile(folder.path() / "set.xml"));
    EXPECT_TRUE(ymf::docValuesEqual(reader.getNodeById(L"P")->getValue(L"v"), ymf::YmfDocValue(5.0f)));

    XmlLogCapture log;
    YmfXmlMetaDataDefinition absent;
    const fs::path missing = folder.path() / "absent.xml";
    EXPECT_FALSE(absent.readFile(missing));
    EXPECT_THAT(log.errors(), ElementsAre("error|Opening of XML file " + missing.string() + " failed"));
}

// An ifstream would wait on a FIFO for a writer for ever; the read runs in a
// child that is killed where it waits.
TEST_F(ReadingLightweightDefinitionsFiles, ReportsAFifoAtOnceSayingWhatItIs)
{
    const fs::path pipe = folder.path() / "pipe.xml";
    vk::testing::makeFifo(pipe.string());
    // The lambda runs in the child process, so the capture and the reader are created there and
    // only the returned string comes back, as the report.
    const vk::testing::ChildOutcome outcome = vk::testing::runBounded([&] {
        XmlLogCapture log;
        YmfXmlMetaDataDefinition reader;
        if (reader.readFile(pipe))
            return std::string("read");
        const std::vector<std::string> errors = log.errors();
        // Returns the message if there is exactly one error and otherwise the count, so that a
        // failing comparison shows what happened in the child.
        return errors.size() == 1 ? errors[0] : std::string("errors: ") + std::to_string(errors.size());
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.report, "error|Opening of XML file " + pipe.string() + " failed: Is a FIFO");
}

TEST_F(ReadingLightweightDefinitionsFiles, RecordsOneErrorForEachHostileFileInBoundedMemory)
{
    // The entity in the content refers to a file outside the document; the expected result is a
    // failed read, not a document with that content left out.
    const std::string externalEntity = R"(<?xml version="1.0"?>
<!DOCTYPE YmfMetaDataDefinitions [<!ENTITY secret SYSTEM "file:///etc/hostname">]>
<YmfMetaDataDefinitions ID="X" YmfNode="x"><Properties>&secret;</Properties></YmfMetaDataDefinitions>)";
    std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE YmfMetaDataDefinitions [\n<!ENTITY e0 \"laughs\">\n";
    // Each entity consists of ten references to the one before: e1 stands for 10 copies of
    // "laughs", e2 for 100 and e12 for 10 to the power of 12.
    for (int level = 1; level <= 12; ++level) {
        bomb += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i)
            bomb += "&e" + std::to_string(level - 1) + ";";
        bomb += "\">\n";
    }
    // The reference sits in an attribute of the root element, so it comes up as soon as the root's
    // start tag is parsed.
    bomb += "]>\n<YmfMetaDataDefinitions ID=\"B\" DisplayName=\"&e12;\" YmfNode=\"b\"/>";
    // Every Group is closed again, so the text is well-formed and its nesting depth of 10000 is
    // what sets it apart.
    std::string deep = "<YmfMetaDataDefinitions ID=\"D\" YmfNode=\"d\"><Properties>";
    for (int level = 0; level < 10000; ++level)
        deep += "<Group>";
    for (int level = 0; level < 10000; ++level)
        deep += "</Group>";
    deep += "</Properties></YmfMetaDataDefinitions>";
    folder.writeFile("external.xml", externalEntity);
    folder.writeFile("bomb.xml", bomb);
    folder.writeFile("deep.xml", deep);
    {
        // The surrounding block closes the stream, so the whole file is on disk before it is read.
        std::ofstream huge((folder.path() / "huge.xml").native(), std::ios::binary);
        huge << "<YmfMetaDataDefinitions ID=\"H\" DisplayName=\"";
        // One hundred blocks of 1 MiB exceed maxFileSize, which is 64 MiB. Writing the same block
        // repeatedly also keeps the test itself from holding 100 MiB, which would raise the peak
        // before it is measured.
        const std::string block(1 << 20, 'a');
        for (int i = 0; i < 100; ++i)
            huge << block;
        huge << "\" YmfNode=\"h\"/>";
    }

    // Taken after the inputs are built, so the memory they needed is already part of the peak. The
    // limit below works out as 256 MiB, since the readings are in KiB.
    const std::size_t peakBefore = peakResidentKiB();
    for (const char* name : {"external.xml", "bomb.xml", "deep.xml", "huge.xml"}) {
        SCOPED_TRACE(name);
        // A new capture and a new reader for each file, so the single expected error belongs to
        // that file alone.
        XmlLogCapture log;
        YmfXmlMetaDataDefinition reader;
        EXPECT_FALSE(reader.readFile(folder.path() / name));
        EXPECT_EQ(reader.document, nullptr);
        EXPECT_EQ(log.errors().size(), 1u);
    }
    // Generous: the bomb expanded would be gigabytes and the huge file 100 MB.
    EXPECT_LT(peakResidentKiB() - peakBefore, 256u * 1024);
}

} // namespace
} // namespace KELMIRO
