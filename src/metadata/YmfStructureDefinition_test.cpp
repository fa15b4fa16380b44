/*
 * Pins down that a cloned structure shares its members with the source, and that completing and
 * overriding leave the unit id and the member list alone.
 */
#include "metadata/YmfStructureDefinition.h"

#include "metadata/YmfDocValue.h"
#include "metadata/YmfValueDefinitions.h"
#include "metadata/testing/PropertyFields.h"

#include <gtest/gtest.h>

#include <memory>

namespace Libraries::Materials::MetaData {
namespace {

TEST(YmfStructureDefinition, CloneSharesTheMembers)
{
    YmfStructureDefinition structure;
    testing::fillSharedPropertyFields(structure);
    structure.unitId = L"Unit";
    structure.members = {std::make_shared<YmfFloatDefinition>(), std::make_shared<YmfStringDefinition>()};

    const auto clone = testing::cloneAs(structure);
    ASSERT_TRUE(clone);
    testing::expectSameSharedPropertyFields(*clone, structure);
    EXPECT_EQ(clone->unitId, std::optional<std::wstring>(L"Unit"));
    // Vectors of shared_ptr compare by address, so a deep copy would fail here even if its members
    // had equal contents.
    EXPECT_EQ(clone->members, structure.members) << "the same member objects, in order";
}

TEST(YmfStructureDefinition, HasNoDefaultAndCombinesOnlyThePropertyRules)
{
    YmfStructureDefinition structure;
    YmfStructureDefinition other;
    // The target has none of these three fields set, so a merge that took over unitId or members
    // would show below; only editable may arrive.
    other.unitId = L"Unit";
    other.members = {std::make_shared<YmfIntDefinition>()};
    other.editable = true;
    structure.completeFrom(other);
    structure.overrideFrom(other);
    EXPECT_EQ(structure.editable, std::optional<bool>(true));
    EXPECT_FALSE(structure.unitId);
    EXPECT_TRUE(structure.members.empty());
    EXPECT_FALSE(structure.getDefaultValue());
}

} // namespace
} // namespace Libraries::Materials::MetaData
