/*
 * Checks how an enumeration looks up a stored text, is cloned, is combined with another definition
 * and reports its default. Most cases start from the same two-choice list of finishes. Lists are
 * compared as vectors of shared pointers, so equality means the same value objects in the same
 * order, not merely equal texts.
 */
#include "metadata/YmfEnumerationDefinition.h"

#include "metadata/YmfDocValue.h"
#include "metadata/testing/PropertyFields.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Libraries::Materials::MetaData {
namespace {

std::shared_ptr<YmfEnumerationValue> makeValue(const std::wstring& displayName, const std::wstring& ymfValue)
{
    auto value = std::make_shared<YmfEnumerationValue>();
    value->setDisplayName(displayName);
    value->setYmfValue(ymfValue);
    return value;
}

// Each call builds new value objects, so the lists of two results compare unequal although their
// texts agree.
YmfEnumerationDefinition finishes()
{
    YmfEnumerationDefinition enumeration;
    enumeration.values = {makeValue(L"Glossy finish", L"glossy"), makeValue(L"Matte finish", L"matte")};
    return enumeration;
}

TEST(YmfEnumerationDefinition, KnowsAValueByItsStoredTextOnly)
{
    const YmfEnumerationDefinition enumeration = finishes();
    const struct
    {
        std::wstring text;
        bool known;
        const char* why;
    } cases[] = {
        {L"matte", true, "stored text"},
        {L"Matte", false, "letter case counts"},
        {L"Matte finish", false, "display names do not count"},
        {L"matt", false, "a prefix is not the text"},
        {L"", false, "empty text"},
    };
    // The reason is printed on failure and tells which row broke.
    for (const auto& c : cases)
        EXPECT_EQ(enumeration.hasValue(c.text), c.known) << c.why;
    // With no values there is nothing to match, so even the empty text is unknown.
    EXPECT_FALSE(YmfEnumerationDefinition().hasValue(L""));
}

TEST(YmfEnumerationDefinition, CloneSharesTheValues)
{
    YmfEnumerationDefinition enumeration = finishes();
    testing::fillSharedPropertyFields(enumeration);
    enumeration.setDefaultValue(L"glossy");

    // The clone is made after the fields are filled, so a field dropped in copying would show up
    // as a difference.
    const auto clone = testing::cloneAs(enumeration);
    ASSERT_TRUE(clone);
    testing::expectSameSharedPropertyFields(*clone, enumeration);
    EXPECT_EQ(clone->defaultValue, std::optional<std::wstring>(L"glossy"));
    EXPECT_EQ(clone->values, enumeration.values) << "the same value objects, in order";
}

TEST(YmfEnumerationDefinition, CompletingTakesTheOthersValuesOnlyIntoAnEmptyList)
{
    const YmfEnumerationDefinition other = finishes();

    YmfEnumerationDefinition empty;
    empty.completeFrom(other);
    // Holds only if the pointers were taken over; copies of the two values would fail here.
    EXPECT_EQ(empty.values, other.values);

    YmfEnumerationDefinition own;
    own.values = {makeValue(L"Rough", L"rough")};
    // A copy of the pointers, kept to detect a later change of the list.
    const auto ownValues = own.values;
    own.completeFrom(other);
    // The single own entry stays alone: a merge would have given three entries, a replacement two.
    EXPECT_EQ(own.values, ownValues);

    own.completeFrom(YmfEnumerationDefinition());
    EXPECT_EQ(own.values, ownValues) << "an empty other list leaves the own values";

    own.defaultValue = L"rough";
    // Source and target are one object here, so the list and the default must survive being read
    // and written through the same definition.
    own.completeFrom(own);
    EXPECT_EQ(own.values, ownValues) << "completing from itself changes nothing";
    EXPECT_EQ(own.defaultValue, std::optional<std::wstring>(L"rough"));
}

TEST(YmfEnumerationDefinition, OverridingReplacesTheValuesOnlyWithANonEmptyList)
{
    YmfEnumerationDefinition own;
    own.values = {makeValue(L"Rough", L"rough")};
    own.defaultValue = L"rough";
    const auto ownValues = own.values;

    // The other definition has neither values nor a default, so overriding has nothing to put in
    // place of the own ones.
    own.overrideFrom(YmfEnumerationDefinition());
    EXPECT_EQ(own.values, ownValues);
    EXPECT_EQ(own.defaultValue, std::optional<std::wstring>(L"rough"));

    YmfEnumerationDefinition other = finishes();
    other.defaultValue = L"matte";
    own.overrideFrom(other);
    // The own entry is gone, not kept beside the two new ones.
    EXPECT_EQ(own.values, other.values);
    EXPECT_EQ(own.defaultValue, std::optional<std::wstring>(L"matte"));

    own.overrideFrom(own);
    EXPECT_EQ(own.values, other.values);
}

TEST(YmfEnumerationDefinition, GivesItsDefaultAsTheStoredText)
{
    YmfEnumerationDefinition enumeration = finishes();
    // The list has two choices, yet none of them serves as a default until one is set.
    EXPECT_FALSE(enumeration.getDefaultValue());

    enumeration.setDefaultValue(L"matte");
    const auto value = enumeration.getDefaultValue();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->kind(), ymf::YmfDocValueKind::String);
    EXPECT_EQ(std::get<std::wstring>(*value), L"matte");

    // Clearing must give an empty optional again, not a value holding an empty text.
    enumeration.setDefaultValue(std::nullopt);
    EXPECT_FALSE(enumeration.getDefaultValue());
}

} // namespace
} // namespace Libraries::Materials::MetaData
