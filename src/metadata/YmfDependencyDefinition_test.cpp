/*
 * Tests dependencies in two stages: first the classes filled by hand, then the lists the reader
 * builds from definition texts. The reading tests append a Dependencies section to the same set of
 * properties and compare the resulting lists by ID, or the reported errors by text and order.
 * Together they show that the reader goes on after an error and keeps the valid parts.
 */
#include "metadata/YmfDependencyDefinition.h"

#include "basics/FileFormatException.h"
#include "metadata/YmfEnumerationDefinition.h"
#include "metadata/YmfGroupDefinition.h"
#include "metadata/YmfMetaDataDefinitionsReader.h"
#include "metadata/YmfValueDefinitions.h"
#include "metadata/testing/DefinitionsReading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Libraries::Materials::MetaData {
namespace {

using testing::definitionsDocument;
using ::testing::ElementsAre;
using testing::errorDetails;
using testing::readText;

// The ids of a list with a mark for overrides, such as "P*".
std::vector<std::wstring> describe(const YmfDefinitionList& list)
{
    std::vector<std::wstring> texts;
    for (const auto& definition : *list)
        texts.push_back(definition->id + (definition->dependencyOverride ? L"*" : L""));
    return texts;
}

// Any concrete definition would do, since the tests using it look only at IDs and at which list is
// returned.
std::shared_ptr<YmfBaseDefinition> definition(std::wstring id)
{
    auto group = std::make_shared<YmfGroupDefinition>();
    group->id = std::move(id);
    return group;
}

TEST(YmfDependencyDefinition, AnswersTheListOfAValueOrTheDefaults)
{
    YmfBoolDependency dependency(std::make_shared<YmfBoolDefinition>());
    // With neither a stored value nor defaults the answer is an empty list, not null, so it can be
    // used directly.
    EXPECT_TRUE(dependency.getDefinitions(std::nullopt)->empty());
    EXPECT_FALSE(dependency.containsDefinition(L"A"));

    const YmfDefinitionList forTrue = std::make_shared<std::vector<std::shared_ptr<YmfBaseDefinition>>>(
        std::vector<std::shared_ptr<YmfBaseDefinition>>{definition(L"A")});
    const YmfDefinitionList defaults = std::make_shared<std::vector<std::shared_ptr<YmfBaseDefinition>>>(
        std::vector<std::shared_ptr<YmfBaseDefinition>>{definition(L"D")});
    dependency.addSourceValue(true, forTrue);
    dependency.setDefaultDefinitions(defaults);
    EXPECT_EQ(dependency.getDefinitions(ymf::YmfDocValue(true)), forTrue);
    EXPECT_EQ(dependency.getDefinitions(ymf::YmfDocValue(false)), defaults);
    // An integer is never a key of a Boolean dependency, so it gets the defaults instead of an
    // error.
    EXPECT_EQ(dependency.getDefinitions(ymf::YmfDocValue(std::int32_t{1})), defaults);
    EXPECT_EQ(dependency.getDefinitions(std::nullopt), defaults);
    EXPECT_TRUE(dependency.containsDefinition(L"A"));
    // "D" is in the default list only, which the search leaves out.
    EXPECT_FALSE(dependency.containsDefinition(L"D"));

    // The text is refused and nothing is stored, which the count of two below confirms: only true
    // and false are keys.
    EXPECT_FALSE(dependency.setDefinitions(ymf::YmfDocValue(std::wstring(L"x")), defaults));
    EXPECT_TRUE(dependency.setDefinitions(ymf::YmfDocValue(false), defaults));
    ASSERT_EQ(dependency.getSourceValues().size(), 2u);
    // false was added last but comes first, because the map sorts its keys.
    EXPECT_EQ(std::get<bool>(dependency.getSourceValues()[0]), false);

    const auto copy = dependency.clone();
    // Compares pointers: the clone hands out the very same list and source property.
    EXPECT_EQ(copy->getDefinitions(ymf::YmfDocValue(true)), forTrue);
    EXPECT_EQ(copy->getSourceProperty(), dependency.getSourceProperty());

    // Clearing drops the defaults as well, so the answer for true is an empty list again, while
    // the clone keeps its entries.
    dependency.clear();
    EXPECT_TRUE(dependency.getDefinitions(ymf::YmfDocValue(true))->empty());
    EXPECT_TRUE(copy->containsDefinition(L"A"));
}

TEST(YmfDependencyDefinition, RefusesASourceValueTwice)
{
    auto source = std::make_shared<YmfEnumerationDefinition>();
    source->id = L"Kind";
    YmfEnumerationDependency dependency(source);
    // A null list is enough here, since the check concerns only the key.
    dependency.addSourceValue(L"a", nullptr);
    try {
        dependency.addSourceValue(L"a", nullptr);
        FAIL() << "a source value was taken twice";
    } catch (const Basics::Exceptions::FileFormatException& error) {
        EXPECT_EQ(error.details(), L"Duplicate source value \"a\" found in dependency \"Kind\"");
    }
    // The constructor does not look at the source's data type, so the enumeration source can be
    // reused for the Boolean case.
    YmfBoolDependency boolean(source);
    boolean.addSourceValue(true, nullptr);
    EXPECT_THROW(boolean.addSourceValue(true, nullptr), Basics::Exceptions::FileFormatException);
}

// Holds a property of each data type, a structure and a group, so that the tests can try each kind
// as a source or as a target.
const char* const kProperties = R"(<Properties>
    <Group ID="G" YmfNode="g">
      <Property ID="Flag" DataType="Boolean"/>
      <Property ID="Kind" DataType="Enumeration"><Value YmfValue="a"/><Value YmfValue="b"/></Property>
      <Property ID="P" DataType="Integer"/>
      <Property ID="Q" DataType="Enumeration"><Value YmfValue="q1"/><Value YmfValue="q2"/></Property>
      <Property ID="Text"/>
      <Property ID="When" DataType="DateTime"/>
      <Property ID="Amount" DataType="Decimal"/>
      <Structure ID="S"><Property ID="Member"/></Structure>
    </Group></Properties>)";

// Every target overridden anywhere in a dependency appears in the list of each source value, as an
// override where that value has one and otherwise as its base definition. Switching the source
// thus also undoes the overrides of the value held before.
TEST(ReadingDependencies, CompletesEveryListWithTheBaseDefinitions)
{
    YmfMetaDataDefinitionsReader reader;
    const auto set = readText(reader, definitionsDocument(std::string(kProperties) + R"(<Dependencies>
      <Dependency SourceID="Flag" ApplyDefaultValues="yes">
        <SourceValue YmfValue="Yes">
          <Group ID="G" Visible="false"/>
          <Property ID="P" DefaultValue="3" Required="true"/>
        </SourceValue>
        <SourceValue YmfValue="no"><Group ID="G" Visible="true"/></SourceValue>
      </Dependency>
      <Dependency SourceID="Kind">
        <SourceValue YmfValue="b">
          <Property ID="S" DefaultValue="x"/><Property ID="When" UseCurrentAsDefault="true"/>
          <Property ID="Amount" DefaultValue="2.5"/><Property ID="Text" DefaultValue="t"/>
        </SourceValue>
      </Dependency>
    </Dependencies>)"));
    ASSERT_TRUE(set);
    EXPECT_THAT(errorDetails(reader), ElementsAre());
    ASSERT_EQ(set->dependencies.size(), 2u);

    const auto& flag = dynamic_cast<YmfBoolDependency&>(*set->dependencies.at(L"Flag"));
    EXPECT_TRUE(flag.applyDefaultValues);
    // Property overrides come before group overrides, although the text names the group first.
    EXPECT_THAT(describe(flag.getDefinitions(ymf::YmfDocValue(true))), ElementsAre(L"P*", L"G*"));
    // The value "no" overrides only G, so P follows as its unmarked base definition.
    EXPECT_THAT(describe(flag.getDefinitions(ymf::YmfDocValue(false))), ElementsAre(L"G*", L"P"));
    // Without a value the default list applies: the base definitions of both targets.
    EXPECT_THAT(describe(flag.getDefinitions(std::nullopt)), ElementsAre(L"G", L"P"));
    const auto& override = dynamic_cast<YmfIntDefinition&>(*flag.getDefinitions(ymf::YmfDocValue(true))->at(0));
    EXPECT_EQ(override.defaultValue, 3);
    EXPECT_EQ(override.required, true);
    // An attribute the override does not mention stays unset, so it can be told apart from one set
    // to false.
    EXPECT_EQ(override.editable, std::nullopt);
    // The override leaves the node path empty and does not repeat that of the base property.
    EXPECT_TRUE(override.getYmfNodePath().empty());

    const auto& kind = *set->dependencies.at(L"Kind");
    const auto list = kind.getDefinitions(ymf::YmfDocValue(std::wstring(L"b")));
    ASSERT_EQ(list->size(), 4u);
    // A structure is overridden by a String definition carrying its ID.
    EXPECT_TRUE(std::dynamic_pointer_cast<YmfStringDefinition>(list->at(0)));
    EXPECT_EQ(std::dynamic_pointer_cast<YmfStringDefinition>(list->at(0))->id, L"S");
    EXPECT_TRUE(std::dynamic_pointer_cast<YmfDateTimeDefinition>(list->at(1))->useCurrentAsDefault);
    EXPECT_EQ(std::dynamic_pointer_cast<YmfFloatDefinition>(list->at(2))->defaultValue, 2.5f);
    // No SourceValue element exists for "a", so this is the default list with the base definitions
    // of all four targets.
    EXPECT_EQ(kind.getDefinitions(ymf::YmfDocValue(std::wstring(L"a")))->size(), 4u);
}

// Each faulty element adds its own message and reading continues, so the order of the messages
// follows the document. Sources must be Boolean or Enumeration properties: a structure is found
// but refused for its type, while a group ID is not found at all.
TEST(ReadingDependencies, ReportsEachBreachAndReadsOn)
{
    YmfMetaDataDefinitionsReader reader;
    const auto set = readText(reader, definitionsDocument(std::string(kProperties) + R"(<Dependencies>
      <Dependency SourceID="Text"/>
      <Dependency SourceID="When"/>
      <Dependency SourceID="P"/>
      <Dependency SourceID="Amount"/>
      <Dependency SourceID="S"/>
      <Dependency SourceID="Nothing"/>
      <Dependency SourceID="G"/>
      <Dependency SourceID="Flag">
        <SourceValue YmfValue="1"/>
        <SourceValue YmfValue="True"><Property ID="Missing"/><Group ID="P"/></SourceValue>
        <SourceValue YmfValue="yes"/>
      </Dependency>
      <Dependency SourceID="Flag"/>
      <Dependency SourceID="Q">
        <SourceValue YmfValue="q1">
          <Property ID="Kind" DefaultValue="a"/>
          <Property ID="Kind" DefaultValue="c"><Value YmfValue="c"/></Property>
          <Property ID="Kind" DefaultValue="d"><Value YmfValue="d"/></Property>
          <Group ID="G"/><Group ID="G"/>
        </SourceValue>
        <SourceValue YmfValue="zz"/>
        <SourceValue YmfValue="q1"/>
      </Dependency>
      <Dependency SourceID="Kind"><SourceValue YmfValue="c"/><SourceValue YmfValue="a"/></Dependency>
    </Dependencies>)"));
    ASSERT_TRUE(set);
    // "yes" repeats "True" because both read as the Boolean true, and "True" stays registered
    // although its two children were refused. For Kind, the default "a" is rejected since that
    // override lists no values itself, even though the base property has "a"; the next override
    // brings its own "c" and is taken, which makes the third a duplicate.
    EXPECT_THAT(
        errorDetails(reader),
        ElementsAre(
            L"Dependencies for data type 0 not supported", L"Dependencies for data type 1 not supported",
            L"Dependencies for data type 3 not supported", L"Dependencies for data type 4 not supported",
            L"Dependencies for data type 6 not supported", L"Dependency source property ID \"Nothing\" not found",
            L"Dependency source property ID \"G\" not found",
            L"Attribute \"YmfValue\" of <SourceValue> has an invalid value \"1\"",
            L"No source value defined for dependency \"Flag\"",
            L"Dependency base property ID \"Missing\" for source value \"True\" not found",
            L"Dependency base group ID \"P\" for source value \"True\" not found",
            L"Duplicate source value found for dependency \"Flag\"", L"Duplicate source property ID found: \"Flag\"",
            L"Unknown default value \"a\" found for dependency property ID \"Kind\"",
            L"Duplicate dependency property ID \"Kind\" found for source value \"q1\"",
            L"Duplicate dependency group ID \"G\" found for source value \"q1\"",
            L"Unknown source value \"zz\" found for dependency \"Q\"",
            L"Duplicate source value \"q1\" found for dependency \"Q\""));
    // Flag, Q and Kind remain; the second Flag dependency is dropped without replacing the first.
    ASSERT_EQ(set->dependencies.size(), 3u);
    const auto& q = *set->dependencies.at(L"Q");
    const auto list = q.getDefinitions(ymf::YmfDocValue(std::wstring(L"q1")));
    // One override of Kind and one of G survive from the five elements given for q1.
    ASSERT_EQ(list->size(), 2u);
    const auto& kind = dynamic_cast<YmfEnumerationDefinition&>(*list->at(0));
    // Shows that the second Kind element was the one kept: the first failed on its default and the
    // third came too late.
    EXPECT_EQ(kind.defaultValue, L"c");
    // A value added by an override is a valid source value of a later dependency.
    EXPECT_EQ(set->dependencies.at(L"Kind")->getSourceValues().size(), 2u);
}

} // namespace
} // namespace Libraries::Materials::MetaData
