/*
 * Checks that metadata setters land in the document built from a small definitions text, and that
 * times are printed as whole UTC seconds. The fixture parses the text before each test; a handler
 * made on it then writes either by property ID, resolved through the definitions, or by a path
 * walked down from the top entry. Both ways change the same document, so the tests write through
 * the handler and read back from the document's nodes.
 */
#include "import/MetaDataImportHandler.h"

#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocValue.h"
#include "metadata/YmfDocument.h"
#include "metadata/YmfXmlMetaDataDefinition.h"

#include <gtest/gtest.h>

namespace metadata_import_handler_test {

using namespace KELMIRO::import;
using Libraries::Materials::MetaData::MetaDataKeyBase;

// IDs and Ymf names differ in case (`Ratio` against `ratio`), so reading `ratio` after setting
// `Ratio` shows that the mapping was used. `NoName` has an ID but no YmfProperty.
const char* const definitionsText = R"(<?xml version="1.0" encoding="utf-8"?>
<YmfMetaDataDefinitions ID="Test" YmfNode="com.test">
  <Properties>
    <Property ID="Top" YmfProperty="top" DataType="Integer" DefaultValue="1"/>
    <Group ID="Options" YmfNode="com.test/options">
      <Property ID="Ratio" YmfProperty="ratio" DataType="Decimal"/>
      <Property ID="Name" YmfProperty="name" DataType="String" DefaultValue="x"/>
      <Property ID="NoName" DataType="String"/>
    </Group>
  </Properties>
  <DedicatedProperties><EncoderVersion ID="Name"/></DedicatedProperties>
</YmfMetaDataDefinitions>
)";

class MetaDataImportHandlerTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with a
    // document that was not read.
    void SetUp() override { ASSERT_TRUE(definitions.readString(definitionsText)); }

    // Takes the full path from the document's root, including `com.test`; the handler's own paths
    // start one level lower, at the entry.
    ymf::YmfDocBaseNode* options() { return definitions.document->getRoot()->findByPath("com.test/options"); }

    // A fixture member, so it outlives the handler on each test's stack, which keeps a reference
    // to it.
    KELMIRO::YmfXmlMetaDataDefinition definitions;
};

TEST_F(MetaDataImportHandlerTest, PropertySettersWriteWhereTheDefinitionsSay)
{
    MetaDataImportHandler handler(definitions);
    ASSERT_NE(handler.entry(), nullptr);
    EXPECT_EQ(handler.entry()->name, "com.test");

    EXPECT_TRUE(handler.setFloat(L"Ratio", 0.1));
    EXPECT_EQ(std::get<float>(options()->getValue(L"ratio")), 0.1f) << "stored as the float nearest to 0.1";
    EXPECT_TRUE(handler.setString(L"Name", "caf\xe9"));
    EXPECT_EQ(std::get<std::wstring>(options()->getValue(L"name")), L"caf\u00e9") << "narrow text is Latin-1";
    EXPECT_TRUE(handler.setString(L"Top", L"12")) << "converted to the kind of the value there";
    EXPECT_EQ(std::get<std::int32_t>(handler.entry()->getValue(L"top")), 12);

    EXPECT_FALSE(handler.setInt(L"Unknown", 1));
    EXPECT_FALSE(handler.setString(L"NoName", L"a")) << "a property without a Ymf name";

    // An empty Value removes the stored value, so the name is then absent and not an empty text.
    EXPECT_TRUE(handler.setValue(L"Name", std::nullopt));
    EXPECT_FALSE(options()->hasValue(L"name"));

    EXPECT_EQ(handler.propertyIdForKey(MetaDataKeyBase::EncoderVersion), L"Name");
    EXPECT_EQ(handler.propertyIdForKey(MetaDataKeyBase::Approved), L"");
}

TEST_F(MetaDataImportHandlerTest, PathSettersDescendFromTheEntry)
{
    MetaDataImportHandler handler(definitions);
    EXPECT_TRUE(handler.setIntAt("direct", 5));
    EXPECT_EQ(std::get<std::int32_t>(handler.entry()->getValue(L"direct")), 5) << "one component: on the entry";
    EXPECT_TRUE(handler.setBoolAt("options\\flag", true));
    EXPECT_TRUE(std::get<bool>(options()->getValue(L"flag")));
    EXPECT_TRUE(handler.setStringAt("options/name", L"y"));
    EXPECT_EQ(std::get<std::wstring>(options()->getValue(L"name")), L"y");
    EXPECT_FALSE(handler.setIntAt("missing/value", 1)) << "a path through a missing entry";
    EXPECT_TRUE(handler.setValueAt("options/name", std::nullopt));
    EXPECT_FALSE(options()->hasValue(L"name"));

    // Never read, so it holds no document: the entry is null and writing must report false.
    KELMIRO::YmfXmlMetaDataDefinition empty;
    MetaDataImportHandler without(empty);
    EXPECT_EQ(without.entry(), nullptr);
    EXPECT_FALSE(without.setIntAt("direct", 1));
    EXPECT_FALSE(without.saveToNode(nullptr));
}

TEST(IsoDateTimeText, WholeUtcSecondsTruncated)
{
    using namespace std::chrono;
    struct Case
    {
        system_clock::duration sinceEpoch;
        const wchar_t* expected;
    };
    // 999 ms past a second still prints that second; rounding would turn the second case into
    // 00:00:01.
    const Case cases[] = {
        {seconds(0), L"1970-01-01T00:00:00Z"},
        {milliseconds(999), L"1970-01-01T00:00:00Z"},
        {seconds(1700000000) + milliseconds(999), L"2023-11-14T22:13:20Z"},
        {seconds(1700000001), L"2023-11-14T22:13:21Z"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isoDateTimeText(system_clock::time_point(c.sinceEpoch)), c.expected);
}

} // namespace metadata_import_handler_test
