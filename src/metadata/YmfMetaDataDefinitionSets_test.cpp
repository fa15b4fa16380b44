/*
 * Checks the uniqueness rule of the set collection, the start state and assignment of a definition
 * set, its dedicated definitions and dependencies, and the order of metadata keys. No files are
 * read; the sets are built in memory. Refusals take two forms: the collection returns false, while
 * a definition set throws a format exception.
 */
#include "metadata/YmfMetaDataDefinitionSets.h"

#include "basics/FileFormatException.h"
#include "metadata/YmfGroupDefinition.h"
#include "metadata/YmfValueDefinitions.h"

#include <gtest/gtest.h>

namespace Libraries::Materials::MetaData {
namespace {

// Fills only the two fields that decide a conflict.
std::shared_ptr<YmfMetaDataDefinitions> makeSet(std::wstring id, std::string ymfNode)
{
    auto set = std::make_shared<YmfMetaDataDefinitions>();
    set->id = std::move(id);
    set->ymfNode = std::move(ymfNode);
    return set;
}

TEST(YmfMetaDataDefinitionSets, RefusesASetOfAHeldIdentifierOrRootNode)
{
    YmfMetaDataDefinitionSets sets;
    ASSERT_TRUE(sets.insertUnique(makeSet(L"A", "a")));
    // Refused for the root node "a" alone; the next one is refused for the identifier "A" alone.
    EXPECT_FALSE(sets.insertUnique(makeSet(L"B", "a")));
    EXPECT_FALSE(sets.insertUnique(makeSet(L"A", "b")));
    // Letter case counts in both fields, so "a" with node "A" conflicts with nothing.
    EXPECT_TRUE(sets.insertUnique(makeSet(L"a", "A")));
    ASSERT_TRUE(sets.insertUnique(makeSet(L"", "e")));
    // Two empty identifiers count as equal, although the root nodes differ.
    EXPECT_FALSE(sets.insertUnique(makeSet(L"", "f")));
    // Held are "A", "a" and the one with the empty identifier; the three refused sets left no
    // trace.
    ASSERT_EQ(sets.sets.size(), 3u);
    EXPECT_EQ(sets.sets[1]->id, L"a");
}

TEST(YmfMetaDataDefinitions, StartsWithARootGroupAndUtf8)
{
    const YmfMetaDataDefinitions set;
    ASSERT_TRUE(set.rootGroup);
    EXPECT_EQ(set.rootGroup->id, L"Root");
    EXPECT_EQ(set.xmlEncoding, L"utf-8");
}

TEST(YmfMetaDataDefinitions, AssignmentSharesTheDefinitions)
{
    YmfMetaDataDefinitions source;
    source.id = L"S";
    source.xmlText = "<x/>";
    source.addDedicatedDefinition(MetaDataKeyBase::MaterialName, std::make_shared<YmfStringDefinition>());
    YmfMetaDataDefinitions copy;
    // Assigns to an existing object, so assignment is tested and not the copy constructor.
    copy = source;
    EXPECT_EQ(copy.id, L"S");
    EXPECT_EQ(copy.xmlText, "<x/>");
    // Every new set has a root group of its own, so equal pointers show that the copy gave up its
    // own for the source's.
    EXPECT_EQ(copy.rootGroup, source.rootGroup);
    EXPECT_EQ(copy.getDedicatedProperty(MetaDataKeyBase::MaterialName),
              source.getDedicatedProperty(MetaDataKeyBase::MaterialName));
}

TEST(YmfMetaDataDefinitions, LooksUpDedicatedDefinitionsByKind)
{
    YmfMetaDataDefinitions set;
    auto name = std::make_shared<YmfStringDefinition>();
    auto list = std::make_shared<YmfListDefinition>();
    set.addDedicatedDefinition(MetaDataKeyBase::MaterialName, name);
    set.addDedicatedDefinition(MetaDataKeyBase::SubMaterialsList, list);
    // A null definition is accepted without an error but adds no entry, which is why the count
    // below is two after three calls.
    set.addDedicatedDefinition(MetaDataKeyBase::DeviceType, nullptr);

    EXPECT_EQ(set.getDedicatedProperty(MetaDataKeyBase::MaterialName), name);
    // A key held by the other kind of definition gives null, not an error, and the same holds for
    // the list key asked as a property.
    EXPECT_EQ(set.getDedicatedList(MetaDataKeyBase::MaterialName), nullptr);
    EXPECT_EQ(set.getDedicatedList(MetaDataKeyBase::SubMaterialsList), list);
    EXPECT_EQ(set.getDedicatedProperty(MetaDataKeyBase::SubMaterialsList), nullptr);
    EXPECT_EQ(set.getDedicatedProperty(MetaDataKeyBase::DeviceType), nullptr);
    EXPECT_EQ(set.dedicatedDefinitions.size(), 2u);
}

TEST(YmfMetaDataDefinitions, RefusesASecondDedicatedDefinitionOrDependency)
{
    YmfMetaDataDefinitions set;
    set.addDedicatedDefinition(MetaDataKeyBase::MaterialName, std::make_shared<YmfStringDefinition>());
    try {
        set.addDedicatedDefinition(MetaDataKeyBase::MaterialName, std::make_shared<YmfStringDefinition>());
        // Reached only if nothing was thrown; without it a missing exception would let the test
        // pass.
        FAIL() << "a second dedicated definition was taken";
    } catch (const Basics::Exceptions::FileFormatException& error) {
        EXPECT_EQ(error.details(), L"More than one dedicated property defined for enum MaterialName");
        // The definition set does not know which file it came from, so the error carries no path.
        EXPECT_TRUE(error.path().empty());
    }
    auto source = std::make_shared<YmfBoolDefinition>();
    set.addDependency(L"P", std::make_shared<YmfBoolDependency>(source));
    try {
        // A different dependency object for the same source name "P" is still a second one.
        set.addDependency(L"P", std::make_shared<YmfBoolDependency>(source));
        FAIL() << "a second dependency was taken";
    } catch (const Basics::Exceptions::FileFormatException& error) {
        EXPECT_EQ(error.details(), L"More than one dependencies defined for source value \"P\"");
    }
}

TEST(MetaDataKeyLess, OrdersByIndexThenNameWithTheEmptyKeyLast)
{
    const MetaDataKeyLess less;
    const MetaDataKey first(MetaDataKeyBase::CreationTimeStamp);
    const MetaDataKey last(MetaDataKeyBase::SubMaterialsList);
    const MetaDataKey customA(std::wstring(L"CustomA"));
    const MetaDataKey customB(std::wstring(L"CustomB"));
    EXPECT_TRUE(less(first, last));
    // The last enumerated key still sorts before a custom name.
    EXPECT_TRUE(less(last, customA));
    EXPECT_TRUE(less(customA, customB));
    EXPECT_TRUE(less(customB, MetaDataKey()));
    // A key must not sort before itself, as sorted standard containers require of their
    // comparison.
    EXPECT_FALSE(less(MetaDataKey(), MetaDataKey()));
    EXPECT_FALSE(less(MetaDataKey(), first));
}

} // namespace
} // namespace Libraries::Materials::MetaData
