/*
 * Checks the scalar property definitions one behaviour at a time: cloning, initial values,
 * completing, overriding and giving the default as a document value. The merge tests set some
 * fields on both sides and some on one side only, so that keeping, filling and replacing can be
 * told apart. Each test builds its own objects, so the order of the tests does not matter.
 */
#include "metadata/YmfValueDefinitions.h"

#include "metadata/YmfDocValue.h"
#include "metadata/testing/PropertyFields.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace Libraries::Materials::MetaData {
namespace {

using testing::cloneAs;
using testing::expectSameSharedPropertyFields;
using testing::fillSharedPropertyFields;

TEST(YmfValueDefinitions, ClonesCopyEveryFieldOfTheirClass)
{
    YmfStringDefinition text;
    fillSharedPropertyFields(text);
    // The values set in this test differ from those a new object starts with; otherwise a clone
    // that dropped a field and fell back to its initial value would pass unnoticed.
    text.defaultValue = L"none";
    text.minLength = 1;
    text.maxLength = 64;
    // The condition keeps a failed clone from being dereferenced and still lets the classes
    // further down be checked.
    if (const auto clone = cloneAs(text)) {
        expectSameSharedPropertyFields(*clone, text);
        EXPECT_EQ(clone->defaultValue, text.defaultValue);
        EXPECT_EQ(clone->minLength, text.minLength);
        EXPECT_EQ(clone->maxLength, text.maxLength);
    }

    YmfDateTimeDefinition dateTime;
    fillSharedPropertyFields(dateTime);
    // The flag starts as false, so only true can prove that it was copied.
    dateTime.useCurrentAsDefault = true;
    if (const auto clone = cloneAs(dateTime)) {
        expectSameSharedPropertyFields(*clone, dateTime);
        EXPECT_TRUE(clone->useCurrentAsDefault);
    }

    YmfBoolDefinition boolean;
    fillSharedPropertyFields(boolean);
    // A set false must survive as a set value; the comparison with an optional holding false fails
    // if the clone's default is unset.
    boolean.defaultValue = false;
    boolean.falseText = L"No";
    boolean.trueText = L"Yes";
    if (const auto clone = cloneAs(boolean)) {
        expectSameSharedPropertyFields(*clone, boolean);
        EXPECT_EQ(clone->defaultValue, std::optional<bool>(false));
        EXPECT_EQ(clone->falseText, L"No");
        EXPECT_EQ(clone->trueText, L"Yes");
    }

    YmfIntDefinition integer;
    fillSharedPropertyFields(integer);
    integer.minValue = -3;
    integer.maxValue = 30;
    integer.defaultValue = 7;
    integer.stepSize = 3;
    if (const auto clone = cloneAs(integer)) {
        expectSameSharedPropertyFields(*clone, integer);
        EXPECT_EQ(clone->minValue, integer.minValue);
        EXPECT_EQ(clone->maxValue, integer.maxValue);
        EXPECT_EQ(clone->defaultValue, integer.defaultValue);
        EXPECT_EQ(clone->stepSize, 3);
    }

    YmfFloatDefinition decimal;
    fillSharedPropertyFields(decimal);
    decimal.minValue = -0.5f;
    decimal.maxValue = 9.5f;
    decimal.defaultValue = 0.25f;
    // Both differ from the initial 2 and 1.0, for the reason given at the top of the test.
    decimal.decimals = 4;
    decimal.stepSize = 0.125f;
    if (const auto clone = cloneAs(decimal)) {
        expectSameSharedPropertyFields(*clone, decimal);
        EXPECT_EQ(clone->minValue, decimal.minValue);
        EXPECT_EQ(clone->maxValue, decimal.maxValue);
        EXPECT_EQ(clone->defaultValue, decimal.defaultValue);
        EXPECT_EQ(clone->decimals, 4);
        // Copying a float does not round it, so an exact comparison is right here.
        EXPECT_EQ(clone->stepSize, 0.125f);
    }
}

TEST(YmfValueDefinitions, StartWithTheirOwnDefaults)
{
    const YmfStringDefinition text;
    // The optionals are tested for being set, not for their value, so a limit that started at 0
    // would fail as well.
    EXPECT_FALSE(text.defaultValue || text.minLength || text.maxLength);
    EXPECT_FALSE(YmfDateTimeDefinition().useCurrentAsDefault);
    const YmfBoolDefinition boolean;
    EXPECT_FALSE(boolean.defaultValue);
    EXPECT_TRUE(boolean.falseText.empty() && boolean.trueText.empty());
    const YmfIntDefinition integer;
    EXPECT_FALSE(integer.minValue || integer.maxValue || integer.defaultValue);
    EXPECT_EQ(integer.stepSize, 1);
    const YmfFloatDefinition decimal;
    EXPECT_FALSE(decimal.minValue || decimal.maxValue || decimal.defaultValue);
    EXPECT_EQ(decimal.decimals, 2);
    EXPECT_EQ(decimal.stepSize, 1.0f);
}

TEST(YmfValueDefinitions, CompletingFillsOnlyUnsetDefaultsAndLimits)
{
    YmfStringDefinition text, otherText;
    // Set on both sides with different numbers: the own 2 has to win over 5. The two fields set
    // only on the other side have to be filled in.
    text.minLength = 2;
    otherText.minLength = 5;
    otherText.maxLength = 10;
    otherText.defaultValue = L"x";
    text.completeFrom(otherText);
    EXPECT_EQ(text.minLength, 2);
    EXPECT_EQ(text.maxLength, 10);
    EXPECT_EQ(text.defaultValue, L"x");

    YmfBoolDefinition boolean, otherBoolean;
    // The own default is false, which is set. Code that tested the value instead of its presence
    // would wrongly take the other's true.
    boolean.defaultValue = false;
    boolean.trueText = L"On";
    otherBoolean.defaultValue = true;
    otherBoolean.falseText = L"No";
    otherBoolean.trueText = L"Yes";
    boolean.completeFrom(otherBoolean);
    EXPECT_EQ(boolean.defaultValue, std::optional<bool>(false));
    EXPECT_EQ(boolean.falseText, L"No");
    EXPECT_EQ(boolean.trueText, L"On");

    YmfIntDefinition integer, otherInteger;
    // Limits are completed one by one, so the result is the range 1 to 4, with the lower end from
    // the other definition and the upper end from the target.
    integer.maxValue = 4;
    otherInteger.minValue = 1;
    otherInteger.maxValue = 9;
    otherInteger.defaultValue = 3;
    otherInteger.stepSize = 5;
    integer.completeFrom(otherInteger);
    EXPECT_EQ(integer.minValue, 1);
    EXPECT_EQ(integer.maxValue, 4);
    EXPECT_EQ(integer.defaultValue, 3);
    EXPECT_EQ(integer.stepSize, 1) << "step sizes are never taken";

    YmfFloatDefinition decimal, otherDecimal;
    // Covers three cases at once: a default set on both sides, a minimum only on the other, and a
    // maximum on neither, which has to stay unset.
    decimal.defaultValue = 0.5f;
    otherDecimal.minValue = -1.0f;
    otherDecimal.defaultValue = 0.75f;
    // The target keeps its initial 2 even though nobody set it, because decimals takes no part in
    // completing.
    otherDecimal.decimals = 5;
    decimal.completeFrom(otherDecimal);
    EXPECT_EQ(decimal.minValue, -1.0f);
    EXPECT_FALSE(decimal.maxValue);
    EXPECT_EQ(decimal.defaultValue, 0.5f);
    EXPECT_EQ(decimal.decimals, 2);
}

TEST(YmfValueDefinitions, OverridingTakesTheDefaultButKeepsLimitsAndTexts)
{
    YmfStringDefinition text, otherText;
    text.defaultValue = L"own";
    // The other's limit of 2 is shorter than its own default text, yet the target keeps 8:
    // overriding compares nothing with the limits.
    text.maxLength = 8;
    otherText.defaultValue = L"other";
    otherText.maxLength = 2;
    text.overrideFrom(otherText);
    EXPECT_EQ(text.defaultValue, L"other");
    EXPECT_EQ(text.maxLength, 8);
    // A freshly built definition has no default, so this second call must leave the value taken by
    // the first one.
    text.overrideFrom(YmfStringDefinition());
    EXPECT_EQ(text.defaultValue, L"other") << "an unset default clears nothing";

    YmfBoolDefinition boolean, otherBoolean;
    boolean.defaultValue = true;
    boolean.trueText = L"On";
    // The incoming default is false, so this also shows that overriding goes by presence and not
    // by truth.
    otherBoolean.defaultValue = false;
    otherBoolean.trueText = L"Yes";
    boolean.overrideFrom(otherBoolean);
    EXPECT_EQ(boolean.defaultValue, std::optional<bool>(false));
    EXPECT_EQ(boolean.trueText, L"On");

    YmfIntDefinition integer, otherInteger;
    integer.minValue = 0;
    otherInteger.minValue = 10;
    otherInteger.defaultValue = 12;
    integer.overrideFrom(otherInteger);
    EXPECT_EQ(integer.minValue, 0);
    EXPECT_EQ(integer.defaultValue, 12);

    YmfFloatDefinition decimal, otherDecimal;
    // The target has no maximum at all, and still must not receive this one; filling gaps in the
    // limits belongs to completeFrom.
    otherDecimal.maxValue = 1.0f;
    otherDecimal.defaultValue = 0.5f;
    decimal.overrideFrom(otherDecimal);
    EXPECT_FALSE(decimal.maxValue);
    EXPECT_EQ(decimal.defaultValue, 0.5f);
}

TEST(YmfValueDefinitions, GiveTheirDefaultAsADocumentValueOfTheirKind)
{
    YmfStringDefinition text;
    YmfBoolDefinition boolean;
    YmfIntDefinition integer;
    YmfFloatDefinition decimal;
    YmfDateTimeDefinition dateTime;
    // Set so that the loop below proves that date-times give no default even when the current time
    // is asked for.
    dateTime.useCurrentAsDefault = true;
    // Pointers to the base class make the loop go through the virtual getter; the data type
    // printed on failure tells which class broke.
    const YmfPropertyDefinition* unset[] = {&text, &boolean, &integer, &decimal, &dateTime};
    for (const auto* property : unset)
        EXPECT_FALSE(property->getDefaultValue()) << static_cast<int>(property->getDataType());

    text.setDefaultValue(L"Matte");
    // False and a negative number are easily mistaken for missing values, so they are used here to
    // show that they come through.
    boolean.defaultValue = false;
    integer.defaultValue = -4;
    decimal.defaultValue = 0.3f;

    const auto textValue = text.getDefaultValue();
    ASSERT_TRUE(textValue);
    EXPECT_EQ(textValue->kind(), ymf::YmfDocValueKind::String);
    // std::get throws if the value holds another alternative, so a wrong type fails the test even
    // after the kind matched.
    EXPECT_EQ(std::get<std::wstring>(*textValue), L"Matte");

    const auto boolValue = boolean.getDefaultValue();
    ASSERT_TRUE(boolValue);
    EXPECT_EQ(boolValue->kind(), ymf::YmfDocValueKind::Boolean);
    EXPECT_FALSE(std::get<bool>(*boolValue));

    const auto intValue = integer.getDefaultValue();
    ASSERT_TRUE(intValue);
    EXPECT_EQ(intValue->kind(), ymf::YmfDocValueKind::Integer);
    EXPECT_EQ(std::get<std::int32_t>(*intValue), -4);

    const auto floatValue = decimal.getDefaultValue();
    ASSERT_TRUE(floatValue);
    EXPECT_EQ(floatValue->kind(), ymf::YmfDocValueKind::Decimal);
    // The f suffix matters: 0.3 as a double is a different number from 0.3f and would not compare
    // equal.
    EXPECT_EQ(std::get<float>(*floatValue), 0.3f);

    // Clearing has to reach both the field and the getter, which would otherwise still report
    // "Matte".
    text.setDefaultValue(std::nullopt);
    EXPECT_FALSE(text.defaultValue);
    EXPECT_FALSE(text.getDefaultValue());
}

} // namespace
} // namespace Libraries::Materials::MetaData
