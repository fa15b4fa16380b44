/*
 * Feeds small XML documents to the reader and checks how links between properties and dedicated
 * properties are resolved. Each test builds its own reader, passes it a document through readText,
 * and then compares the collected error messages, the definitions found by ID and the returned
 * set. Errors do not prevent a set from being returned, so one document can hold several faulty
 * entries next to valid ones. The expected messages are compared in order, which also fixes the
 * order in which the reader works.
 */
#include "metadata/YmfMetaDataDefinitionsReader.h"

#include "metadata/YmfGroupDefinition.h"
#include "metadata/YmfValueDefinitions.h"
#include "metadata/testing/DefinitionsReading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Libraries::Materials::MetaData {
namespace {

using testing::definitionsDocument;
using ::testing::ElementsAre;
using testing::errorDetails;
using testing::lookUp;
using testing::readText;

TEST(LinkedProperties, CompleteFromTheirTargetOrReportWhyNot)
{
    YmfMetaDataDefinitionsReader reader;
    const auto set = readText(reader, definitionsDocument(R"(<Properties><Group ID="G" YmfNode="g">
      <Property ID="A" DisplayName="Shown" Description="About A" DefaultValue="a"/>
      <Property ID="B" LinkedProperty="A" Description="About B"/>
      <Property ID="Self" LinkedProperty="Self"/>
      <Property ID="Missing" LinkedProperty="Nowhere"/>
      <Property ID="ToGroup" LinkedProperty="G"/>
      <Property ID="ToDecimal" LinkedProperty="D"/>
      <Property ID="D" DataType="Decimal"/>
    </Group></Properties>)"));
    // Four links in this document are faulty, yet the set is still delivered.
    ASSERT_TRUE(set);
    // Resolved in the order of the IDs, not of the document.
    EXPECT_THAT(errorDetails(reader),
                ElementsAre(L"Linked property \"Nowhere\" not found", L"The property \"Self\" is linked to itself",
                            L"Linked property \"D\" has different data type",
                            L"Linked property \"G\" is not a property"));
    const auto a = lookUp<YmfStringDefinition>(reader, L"A");
    const auto b = lookUp<YmfStringDefinition>(reader, L"B");
    // The link must point to the registered definition of A itself, since shared pointers compare
    // by address.
    EXPECT_EQ(b->linkedProperty, a);
    EXPECT_EQ(b->displayName, L"Shown");
    // B has a description of its own, which completion must not overwrite; the display name and
    // the default were missing and come from A.
    EXPECT_EQ(b->description, L"About B");
    EXPECT_EQ(b->defaultValue, L"a");
    // Completion goes one way: the target gets neither a link back nor any text from B.
    EXPECT_EQ(a->linkedProperty, nullptr);
    EXPECT_EQ(a->description, L"About A");
    // A failed link must be cleared and not left with the provisional definition.
    for (const wchar_t* id : {L"Self", L"Missing", L"ToGroup", L"ToDecimal"})
        EXPECT_EQ(lookUp<YmfPropertyDefinition>(reader, id)->linkedProperty, nullptr) << id;
}

TEST(LinkedProperties, PassAChainOnOnlyInTheOrderOfTheIds)
{
    YmfMetaDataDefinitionsReader reader;
    // C -> B -> A: B sorts before C, so C gets A's text through B; Z -> Y -> X
    // the other way round: Z is completed from Y before Y takes X's text.
    readText(reader, definitionsDocument(R"(<Properties>
      <Property ID="A" DisplayName="from A"/><Property ID="B" LinkedProperty="A"/>
      <Property ID="C" LinkedProperty="B"/>
      <Property ID="Y" LinkedProperty="X"/><Property ID="X" DisplayName="from X"/>
      <Property ID="W" LinkedProperty="Y"/></Properties>)"));
    // A chain that is completed only in part is not reported as an error.
    EXPECT_TRUE(reader.errors.empty());
    EXPECT_EQ(lookUp<YmfPropertyDefinition>(reader, L"C")->displayName, L"from A");
    // W sorts before Y, so it is completed while the display name of Y is still empty. Y takes the
    // text from X afterwards, and W is not visited again.
    EXPECT_EQ(lookUp<YmfPropertyDefinition>(reader, L"W")->displayName, L"");
    EXPECT_EQ(lookUp<YmfPropertyDefinition>(reader, L"Y")->displayName, L"from X");
}

// Covers valid, unknown and mistyped targets at once. The first matching element wins whatever its
// letter case: materialname leads to Name, so the following MaterialName with the Decimal property
// Width is not even reported.
TEST(DedicatedProperties, MapStandardKeysToPropertiesOfTheirDataType)
{
    YmfMetaDataDefinitionsReader reader;
    const auto set = readText(reader, definitionsDocument(R"(
      <Properties><Group ID="G" YmfNode="g">
        <Property ID="Name"/><Property ID="Width" DataType="Decimal"/>
        <Property ID="Thickness" DataType="Decimal"/>
        <List ID="Parts"><ListItem><Property ID="Part"/></ListItem></List>
        <Structure ID="S"><Property ID="Member" Visible="true"/></Structure>
      </Group></Properties>
      <DedicatedProperties>
        <materialname ID="Name"/>
        <MaterialName ID="Width"/>
        <MaterialWidth ID="Width"/>
        <MaterialHeight ID="Name"/>
        <DeviceType ID="Nothing"/>
        <DeviceModel ID="G"/>
        <ProcessingSampleThickness ID="Thickness"/>
        <MaterialDominantColorLabD65 ID="Width"/>
        <EncoderVersion ID="Part"/>
        <DeviceRevision ID="Member"/>
        <SubMaterialsList ID="Name"/>
        <Unknown ID="Name"/>
      </DedicatedProperties>)"));
    ASSERT_TRUE(set);
    // The structure error comes first because it arises while the properties are read. The rest
    // follow the order of the standard keys: MaterialHeight is reported after DeviceType although
    // it stands before it in the document. The list is read last.
    EXPECT_THAT(errorDetails(reader),
                ElementsAre(L"Structure \"S\": the attributes Required, Editable, Visible and Searchable must not be "
                            L"specified in each property, but in the structure itself",
                            L"Property ID \"Nothing\" for dedicated property \"DeviceType\" not found",
                            L"Property ID \"G\" for dedicated property \"DeviceModel\" not found",
                            L"Unexpected data type for dedicated property \"MaterialDominantColorLabD65\"",
                            L"Unexpected data type for dedicated property \"MaterialHeight\"",
                            L"Property ID \"Name\" for dedicated list property \"SubMaterialsList\" not found"));
    // These lookups are dereferenced directly, so a missing entry would crash the test and not
    // just fail it.
    EXPECT_EQ(set->getDedicatedProperty(MetaDataKeyBase::MaterialName)->id, L"Name");
    EXPECT_EQ(set->getDedicatedProperty(MetaDataKeyBase::MaterialWidth)->id, L"Width");
    EXPECT_EQ(set->getDedicatedProperty(MetaDataKeyBase::ProcessingSampleThickness)->id, L"Thickness");
    // Members of lists and dropped structure members stay registered.
    EXPECT_EQ(set->getDedicatedProperty(MetaDataKeyBase::EncoderVersion)->id, L"Part");
    EXPECT_EQ(set->getDedicatedProperty(MetaDataKeyBase::DeviceRevision)->id, L"Member");
    // Three properties directly in the group, one list member and one structure member make five.
    // The failed keys, whose readers returned null, leave no entry.
    EXPECT_EQ(set->dedicatedDefinitions.size(), 5u);
}

// The positive case for the list, which the test above covers only with a wrong target. The
// upper-case element shows that letter case does not matter here either.
TEST(DedicatedProperties, NameTheSubMaterialsList)
{
    YmfMetaDataDefinitionsReader reader;
    const auto set = readText(reader, definitionsDocument(R"(
      <Properties><List ID="Parts" YmfNode="p"><ListItem><Property ID="Part"/></ListItem></List></Properties>
      <DedicatedProperties><SUBMATERIALSLIST ID="Parts"/></DedicatedProperties>)"));
    ASSERT_TRUE(set);
    EXPECT_TRUE(reader.errors.empty());
    // ASSERT and not EXPECT, because the next line dereferences the pointer.
    ASSERT_TRUE(set->getDedicatedList(MetaDataKeyBase::SubMaterialsList));
    EXPECT_EQ(set->getDedicatedList(MetaDataKeyBase::SubMaterialsList)->id, L"Parts");
}

} // namespace
} // namespace Libraries::Materials::MetaData
