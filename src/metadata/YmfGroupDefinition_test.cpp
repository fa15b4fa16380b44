/*
 * Checks that clones of groups, lists and list items share their parts, that combining them
 * touches only base fields, and that removal keeps order. Child definitions are compared by
 * pointer, so a deep copy would fail. Two helpers fill and compare the base fields, which the
 * group and list types have in common.
 */
#include "metadata/YmfGroupDefinition.h"

#include "metadata/YmfValueDefinitions.h"
#include "metadata/testing/PropertyFields.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace Libraries::Materials::MetaData {
namespace {

// Sets values that differ from those of a new definition, so that a field missed by a clone can be
// noticed.
void fillBaseFields(YmfBaseDefinition& definition)
{
    definition.id = L"Layers";
    definition.displayName = L"Layers";
    definition.visible = true;
    definition.dependencyOverride = true;
}

void expectSameBaseFields(const YmfBaseDefinition& copy, const YmfBaseDefinition& source)
{
    EXPECT_EQ(copy.id, source.id);
    EXPECT_EQ(copy.getDisplayName(), source.getDisplayName());
    EXPECT_EQ(copy.visible, source.visible);
    EXPECT_EQ(copy.dependencyOverride, source.dependencyOverride);
}

TEST(YmfGroupDefinition, CloneSharesTheChildDefinitions)
{
    YmfGroupDefinition group;
    fillBaseFields(group);
    group.setYmfNodePath({"Appearance"});
    group.groups = {std::make_shared<YmfGroupDefinition>()};
    group.lists = {std::make_shared<YmfListDefinition>()};
    group.properties = {std::make_shared<YmfIntDefinition>(), std::make_shared<YmfBoolDefinition>()};

    const auto clone = testing::cloneAs(group);
    ASSERT_TRUE(clone);
    expectSameBaseFields(*clone, group);
    // Compares addresses: the clone must refer to the same path object, not to an equal one.
    EXPECT_EQ(&clone->getYmfNodePath(), &group.getYmfNodePath());
    EXPECT_EQ(clone->groups, group.groups);
    EXPECT_EQ(clone->lists, group.lists);
    EXPECT_EQ(clone->properties, group.properties);
    EXPECT_EQ(clone->properties[1].get(), group.properties[1].get());
}

TEST(YmfGroupDefinition, ListAndItemClonesKeepTheirClassAndShareTheirParts)
{
    auto item = std::make_shared<YmfListItemDefinition>();
    fillBaseFields(*item);
    item->properties = {std::make_shared<YmfStringDefinition>(), std::make_shared<YmfFloatDefinition>()};
    // The default is one of the item's own properties, here the second, so the clone has to keep
    // both references to it.
    item->defaultProperty = item->properties[1];

    const auto itemClone = testing::cloneAs<YmfGroupDefinition>(*item);
    ASSERT_TRUE(itemClone);
    expectSameBaseFields(*itemClone, *item);
    EXPECT_EQ(itemClone->properties, item->properties);
    // The cast is unchecked and relies on the clone being a list item, as the source is.
    EXPECT_EQ(std::static_pointer_cast<YmfListItemDefinition>(itemClone)->defaultProperty, item->defaultProperty);

    YmfListDefinition list;
    fillBaseFields(list);
    list.setYmfNodePath({"SubMaterials", "List"});
    list.itemDefinition = item;
    const auto listClone = testing::cloneAs(list);
    ASSERT_TRUE(listClone);
    expectSameBaseFields(*listClone, list);
    EXPECT_EQ(&listClone->getYmfNodePath(), &list.getYmfNodePath());
    // The address check above would also hold if both had lost their path, so the content is
    // checked as well.
    EXPECT_EQ(listClone->getYmfNodePath(), (YmfNodePath{"SubMaterials", "List"}));
    EXPECT_EQ(listClone->itemDefinition, item);
}

TEST(YmfGroupDefinition, CombiningAppliesOnlyTheBaseRule)
{
    YmfGroupDefinition other;
    other.displayName = L"Other";
    other.visible = false;
    other.properties = {std::make_shared<YmfIntDefinition>()};
    other.setYmfNodePath({"Other"});

    YmfGroupDefinition group;
    group.completeFrom(other);
    EXPECT_EQ(group.getDisplayName(), L"Other");
    EXPECT_EQ(group.visible, std::optional<bool>(false));
    // Children and node path are not part of combining: the other group's property and its path
    // "Other" stay behind, even though the target has none.
    EXPECT_TRUE(group.properties.empty());
    EXPECT_TRUE(group.getYmfNodePath().empty());

    YmfListDefinition list;
    list.visible = true;
    // A list is overridden from a group here; the two classes share only the base, and that is
    // enough for the visibility to pass from true to false.
    list.overrideFrom(other);
    EXPECT_EQ(list.visible, std::optional<bool>(false));
    EXPECT_TRUE(list.getDisplayName().empty()) << "overriding takes no display name";
    EXPECT_FALSE(list.itemDefinition);
}

TEST(YmfGroupDefinition, RemovingPropertiesKeepsTheOthersInOrder)
{
    YmfGroupDefinition group;
    for (int i = 0; i < 5; ++i)
        group.properties.push_back(std::make_shared<YmfIntDefinition>());
    const auto before = group.properties;

    // Never added to the group, so naming it for removal must have no effect.
    YmfIntDefinition stranger;
    group.removeProperties({before[0].get(), before[3].get(), &stranger});
    // Of the five properties 0 to 4, numbers 0 and 3 go, leaving 1, 2 and 4.
    EXPECT_EQ(group.properties, (std::vector{before[1], before[2], before[4]}));

    // An empty set removes nothing, so the three remain.
    group.removeProperties({});
    EXPECT_EQ(group.properties.size(), 3u);
}

} // namespace
} // namespace Libraries::Materials::MetaData
