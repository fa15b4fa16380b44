/*
 * Checks the rules that property definitions of every data type share: their starting values, the
 * sharing of node paths, the escaping of value names, and the two ways of combining definitions.
 * Completing lets a property keep what it has, overriding lets the other one win, and an unset
 * flag never wins in either. Tables of own, other and expected values run over the flags, and the
 * later tests fix what happens between unlike classes and which fields are never carried over.
 */
#include "metadata/YmfPropertyDefinition.h"

#include "metadata/YmfEnumerationDefinition.h"
#include "metadata/YmfGroupDefinition.h"
#include "metadata/YmfStructureDefinition.h"
#include "metadata/YmfValueDefinitions.h"
#include "metadata/testing/PropertyFields.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace Libraries::Materials::MetaData {
namespace {

// The switch has no default, so a compiler can warn when an enumerator is missing; the null return
// serves values outside the enumeration.
std::shared_ptr<YmfPropertyDefinition> makeProperty(YmfDataType type)
{
    switch (type) {
    case YmfDataType::String:
        return std::make_shared<YmfStringDefinition>();
    case YmfDataType::DateTime:
        return std::make_shared<YmfDateTimeDefinition>();
    case YmfDataType::Boolean:
        return std::make_shared<YmfBoolDefinition>();
    case YmfDataType::Integer:
        return std::make_shared<YmfIntDefinition>();
    case YmfDataType::Decimal:
        return std::make_shared<YmfFloatDefinition>();
    case YmfDataType::Enumeration:
        return std::make_shared<YmfEnumerationDefinition>();
    case YmfDataType::Structure:
        return std::make_shared<YmfStructureDefinition>();
    }
    return nullptr;
}

// Kept by hand: a new data type has to be added here too, or the tests that loop over this list
// pass it by.
constexpr YmfDataType allDataTypes[]
    = {YmfDataType::String,  YmfDataType::DateTime,    YmfDataType::Boolean,  YmfDataType::Integer,
       YmfDataType::Decimal, YmfDataType::Enumeration, YmfDataType::Structure};

TEST(YmfPropertyDefinition, NewDefinitionsShareOneEmptyNodePath)
{
    // Addresses are compared, not contents, because separate empty paths would be equal as well.
    // The shared path is static, so its address stays valid after the temporary definitions below
    // are gone.
    const YmfNodePath* shared = sharedEmptyYmfNodePath().get();
    EXPECT_TRUE(shared->empty());
    for (const YmfDataType type : allDataTypes)
        EXPECT_EQ(&makeProperty(type)->getYmfNodePath(), shared) << static_cast<int>(type);
    EXPECT_EQ(&YmfGroupDefinition().getYmfNodePath(), shared);
    EXPECT_EQ(&YmfListItemDefinition().getYmfNodePath(), shared);
    EXPECT_EQ(&YmfListDefinition().getYmfNodePath(), shared);
}

TEST(YmfPropertyDefinition, ReturnsTheNodePathAndNameItWasGiven)
{
    YmfStringDefinition property;
    property.setYmfNodePath({"Material", "Colour"});
    property.ymfProperty = L"Hue\u00e9";

    EXPECT_EQ(property.getYmfNodePath(), (YmfNodePath{"Material", "Colour"}));
    // Comparing addresses shows that the getter hands out the field itself and not a copy.
    EXPECT_EQ(&property.getYmfProperty(), &property.ymfProperty) << "returned by reference";
    EXPECT_EQ(property.getYmfProperty(), L"Hue\u00e9");
    EXPECT_TRUE(sharedEmptyYmfNodePath()->empty()) << "giving a path leaves the shared one empty";
    EXPECT_TRUE(YmfIntDefinition().getYmfNodePath().empty());
}

TEST(YmfPropertyDefinition, GivingACloneANewPathLeavesTheSourcesPath)
{
    YmfIntDefinition property;
    property.setYmfNodePath({"Scan"});
    const auto clone = std::static_pointer_cast<YmfIntDefinition>(property.clone());
    // A clone starts out with the same path object as its source, so this too compares addresses.
    EXPECT_EQ(&clone->getYmfNodePath(), &property.getYmfNodePath());

    // This gives the clone a new pointer; writing into the shared names would have changed the
    // source's path as well.
    clone->setYmfNodePath({"Scan", "Device"});
    EXPECT_EQ(property.getYmfNodePath(), YmfNodePath{"Scan"});
    EXPECT_EQ(clone->getYmfNodePath(), (YmfNodePath{"Scan", "Device"}));
}

TEST(YmfPropertyDefinition, NamesItsValueAsAYmfNodeStoresIt)
{
    // Characters that a node name cannot hold are written as code points in brackets. Neighbouring
    // ones share a pair of brackets: the two in the third name become one group, 00F6 and 00DF
    // joined by a plus sign.
    const struct
    {
        std::wstring name;
        std::string stored;
    } cases[] = {
        {L"Thickness", "Thickness"},
        {L"Width/Height", "Width<U+002F>Height"},
        {L"Gr\u00f6\u00dfe", "Gr<U+00F6+00DF>e"},
        {L"", ""},
    };
    for (const auto& c : cases) {
        YmfFloatDefinition property;
        property.ymfProperty = c.name;
        EXPECT_EQ(property.getYmfPropertyName(), c.stored);
    }
}

TEST(YmfPropertyDefinition, StartsWithTheDefaultsOfItsDataType)
{
    for (const YmfDataType type : allDataTypes) {
        const auto property = makeProperty(type);
        SCOPED_TRACE(static_cast<int>(type));
        EXPECT_EQ(property->getDataType(), type);
        EXPECT_TRUE(property->id.empty());
        EXPECT_TRUE(property->getDisplayName().empty());
        // For an optional flag this checks that it has no value, not that it is false. That is why
        // qlnApproval below is compared with an optional holding false.
        EXPECT_FALSE(property->visible);
        EXPECT_FALSE(property->dependencyOverride);
        EXPECT_TRUE(property->description.empty());
        EXPECT_TRUE(property->getYmfProperty().empty());
        EXPECT_FALSE(property->required);
        EXPECT_FALSE(property->editable);
        EXPECT_EQ(property->qlnApproval, std::optional<bool>(false)) << "set false, not unset";
        EXPECT_FALSE(property->searchable);
        EXPECT_FALSE(property->linkedProperty);
    }
}

using TriStateField = TriState YmfPropertyDefinition::*;

// Pointers to members let one table drive the same cases through each flag. The inherited visible
// fits in as well, since a pointer to a base member converts to one of the derived class.
const struct
{
    TriStateField field;
    const char* name;
} triStateFields[] = {
    {&YmfPropertyDefinition::visible, "visible"},
    {&YmfPropertyDefinition::required, "required"},
    {&YmfPropertyDefinition::editable, "editable"},
    {&YmfPropertyDefinition::qlnApproval, "qlnApproval"},
};

// A flag set to false counts as set: own false against other true stays false.
TEST(YmfPropertyDefinition, CompletingFillsOnlyUnsetFlags)
{
    const struct
    {
        TriState own;
        TriState other;
        TriState expected;
    } cases[] = {
        {std::nullopt, true, true}, {std::nullopt, false, false}, {std::nullopt, std::nullopt, std::nullopt},
        {false, true, false},       {true, false, true},
    };
    for (const auto& f : triStateFields) {
        for (const auto& c : cases) {
            YmfBoolDefinition property;
            YmfBoolDefinition other;
            // Assigned even when the case says unset, because qlnApproval would otherwise start as
            // false and not as unset.
            property.*f.field = c.own;
            other.*f.field = c.other;
            property.completeFrom(other);
            EXPECT_EQ(property.*f.field, c.expected) << f.name;
        }
    }
}

// Here a false from the other side does win over true, while an unset one changes nothing.
TEST(YmfPropertyDefinition, OverridingTakesOnlyFlagsTheOtherSets)
{
    const struct
    {
        TriState own;
        TriState other;
        TriState expected;
    } cases[] = {
        {true, std::nullopt, true},
        {false, std::nullopt, false},
        {true, false, false},
        {std::nullopt, true, true},
    };
    for (const auto& f : triStateFields) {
        for (const auto& c : cases) {
            YmfIntDefinition property;
            YmfIntDefinition other;
            property.*f.field = c.own;
            other.*f.field = c.other;
            property.overrideFrom(other);
            EXPECT_EQ(property.*f.field, c.expected) << f.name;
        }
    }
}

// Both results follow from approval starting as false and not unset: completing finds nothing to
// fill, and overriding with a new property withdraws an approval already given.
TEST(YmfPropertyDefinition, AFreshPropertyKeepsItsApprovalWhenCompletedAndWritesItWhenOverriding)
{
    YmfStringDefinition approved;
    approved.qlnApproval = true;

    YmfStringDefinition fresh;
    fresh.completeFrom(approved);
    EXPECT_EQ(fresh.qlnApproval, std::optional<bool>(false));

    approved.overrideFrom(YmfStringDefinition());
    EXPECT_EQ(approved.qlnApproval, std::optional<bool>(false));
}

// Display name and description follow the same rule, with an empty text taking the place of an
// unset flag, so each case sets both at once.
TEST(YmfPropertyDefinition, CompletingTakesTextsOnlyWhereTheyAreEmpty)
{
    const struct
    {
        std::wstring own;
        std::wstring other;
        std::wstring expected;
    } cases[] = {
        {L"", L"Other", L"Other"},
        {L"Own", L"Other", L"Own"},
        {L"Own", L"", L"Own"},
        {L"", L"", L""},
    };
    for (const auto& c : cases) {
        YmfIntDefinition property;
        YmfIntDefinition other;
        property.displayName = property.description = c.own;
        other.displayName = other.description = c.other;
        property.completeFrom(other);
        EXPECT_EQ(property.getDisplayName(), c.expected);
        EXPECT_EQ(property.description, c.expected);
    }
}

// Limits and defaults belong to one class and are not converted to another: the integer takes the
// texts and the required flag, but not 0.5, 2.0 or 1.0.
TEST(YmfPropertyDefinition, CombiningWithAnotherClassAppliesOnlyTheSharedRules)
{
    YmfFloatDefinition decimal;
    decimal.displayName = L"Decimal";
    decimal.description = L"From a decimal";
    decimal.required = true;
    decimal.minValue = 0.5f;
    decimal.maxValue = 2.0f;
    decimal.defaultValue = 1.0f;

    YmfIntDefinition integer;
    integer.completeFrom(decimal);
    EXPECT_EQ(integer.getDisplayName(), L"Decimal");
    EXPECT_EQ(integer.description, L"From a decimal");
    EXPECT_EQ(integer.required, std::optional<bool>(true));
    EXPECT_FALSE(integer.minValue);
    EXPECT_FALSE(integer.maxValue);
    EXPECT_FALSE(integer.defaultValue);

    // Overriding is no different, and the data type stays what the constructor set.
    integer.overrideFrom(decimal);
    EXPECT_FALSE(integer.defaultValue);
    EXPECT_EQ(integer.getDataType(), YmfDataType::Integer);
}

// A group is no property, so the combining ends after the base rule: display name and visibility
// pass over, and required stays as it was.
TEST(YmfPropertyDefinition, CombiningWithAGroupAppliesOnlyTheBaseRule)
{
    YmfGroupDefinition group;
    group.displayName = L"Group";
    group.visible = true;

    YmfStringDefinition property;
    property.completeFrom(group);
    EXPECT_EQ(property.getDisplayName(), L"Group");
    EXPECT_EQ(property.visible, std::optional<bool>(true));
    EXPECT_FALSE(property.required);

    // The property took true from the group above; switching the group to false shows that
    // overriding replaces a value already set.
    group.visible = false;
    property.required = true;
    property.overrideFrom(group);
    EXPECT_EQ(property.visible, std::optional<bool>(false));
    EXPECT_EQ(property.required, std::optional<bool>(true));
}

// ID, node path, value name, searchable and linked property say which property this is and where
// its value lies, so neither way of combining may copy them.
TEST(YmfPropertyDefinition, CombiningLeavesIdentityAndStorageFieldsAlone)
{
    YmfStringDefinition source;
    testing::fillSharedPropertyFields(source);
    // Made the opposite of the property's own value below, so that a copied flag would show.
    source.searchable = false;

    for (const bool overriding : {false, true}) {
        // A new property for each direction, so that the first pass leaves nothing behind for the
        // second.
        YmfStringDefinition property;
        property.id = L"Own";
        property.ymfProperty = L"OwnName";
        property.searchable = true;
        if (overriding)
            property.overrideFrom(source);
        else
            property.completeFrom(source);
        EXPECT_EQ(property.id, L"Own");
        EXPECT_FALSE(property.dependencyOverride);
        EXPECT_TRUE(property.getYmfNodePath().empty());
        EXPECT_EQ(property.ymfProperty, L"OwnName");
        EXPECT_TRUE(property.searchable);
        EXPECT_FALSE(property.linkedProperty);
    }
}

} // namespace
} // namespace Libraries::Materials::MetaData
