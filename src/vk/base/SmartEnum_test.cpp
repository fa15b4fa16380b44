/*
 * Checks SmartEnum through small enumerations, each with a registry of its own that lasts for the
 * whole process. Names added by one test therefore stay for later ones, and the tests compare
 * entries and indices without relying on a registry being fresh; the concurrency test, which does
 * need a first use, has an enumeration to itself. Many checks compare entry pointers, since one
 * name must lead to one entry.
 */
#include "vk/base/SmartEnum.h"

#include <gtest/gtest.h>

#include <barrier>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The order of `names` must match the enumerators, because a value is used directly as the index
// into the registry's predefined entries.
struct ColourBase
{
    enum value_type { red, green, blue };
    static const char* const names[3];
};
const char* const ColourBase::names[3] = {"red", "green", "blue"};
using Colour = vk::SmartEnum<ColourBase>;

// Shares the name "red" with ColourBase and has a Latin-1 name.
struct ShapeBase
{
    enum value_type { circle, red, star };
    static const char* const names[3];
};
const char* const ShapeBase::names[3] = {"circle", "red", "\xE9toile"};
using Shape = vk::SmartEnum<ShapeBase>;

// The first two enumerators share a name and so end up as the same value, while `third` keeps
// index 2 and does not move up.
struct DuplicateBase
{
    enum value_type { first, second, third };
    static const char* const names[3];
};
const char* const DuplicateBase::names[3] = {"same", "same", "other"};
using Duplicate = vk::SmartEnum<DuplicateBase>;

// Used by the concurrency test only, so its registry is built there.
struct FreshBase
{
    enum value_type { one, two };
    static const char* const names[2];
};
const char* const FreshBase::names[2] = {"one", "two"};
using Fresh = vk::SmartEnum<FreshBase>;

TEST(SmartEnum, PredefinedNameEqualsValueAssignedFromItsIndex)
{
    const struct
    {
        const wchar_t* name;
        Colour::value_type value;
    } cases[] = {{L"red", Colour::red}, {L"green", Colour::green}, {L"blue", Colour::blue}};
    for (const auto& c : cases) {
        const Colour byName(c.name);
        const Colour byIndex(c.value);
        // Compares the entry pointers, so the lookup by name and the one by index must meet in the
        // same object.
        EXPECT_EQ(byName, byIndex) << c.name;
        EXPECT_TRUE(byName == c.value) << c.name;
        EXPECT_EQ(byName.entry()->index, static_cast<int>(c.value)) << c.name;
        EXPECT_EQ(byIndex.wstring(), c.name);
    }
    EXPECT_FALSE(Colour(L"red") == Colour::green);
}

TEST(SmartEnum, OutOfRangeIndexAndEmptyNameGiveEmptyValue)
{
    const struct
    {
        long long index;
        const char* why;
    } cases[] = {{3, "N itself"}, {1000, "large index"}, {-1, "negative, compared unsigned"}};
    for (const auto& c : cases) {
        // Starting from a predefined value shows that assign itself empties it.
        Colour value(Colour::red);
        value.assign(static_cast<Colour::value_type>(c.index));
        EXPECT_TRUE(value.empty()) << c.why;
        EXPECT_EQ(value.wstring(), L"") << c.why;
        EXPECT_EQ(value, Colour()) << c.why;
        EXPECT_FALSE(value == Colour::red) << c.why;
    }
    EXPECT_TRUE(Colour(L"").empty());
    EXPECT_TRUE(Colour().empty());
}

TEST(SmartEnum, UnknownNameBecomesOwnValueThatKeepsItsName)
{
    const Colour purple(L"purple");
    const Colour again(L"purple");
    ASSERT_FALSE(purple.empty());
    EXPECT_EQ(purple.entry(), again.entry());
    // Three predefined names take 0 to 2, so every name added later gets 3.
    EXPECT_EQ(purple.entry()->index, 3);
    EXPECT_EQ(purple.wstring(), L"purple");
    for (auto known : {Colour::red, Colour::green, Colour::blue}) {
        EXPECT_FALSE(purple == known);
        EXPECT_NE(purple, Colour(known));
    }

    const Colour capitalised(L"Red");
    EXPECT_EQ(capitalised.entry()->index, 3) << "names are case-sensitive";
    EXPECT_NE(capitalised, Colour(Colour::red));
    // Both have index 3, yet they differ, because two SmartEnum values compare by entry and not by
    // index.
    EXPECT_NE(capitalised, purple);
}

TEST(SmartEnum, EachBaseHasItsOwnRegistry)
{
    EXPECT_EQ(Colour(L"red").entry()->index, 0);
    EXPECT_EQ(Shape(L"red").entry()->index, 1);
    // Neither enumeration predefines "triangle", so each registry adds an entry of its own.
    EXPECT_NE(static_cast<const void*>(Colour(L"triangle").entry()), static_cast<const void*>(Shape(L"triangle").entry()));
    EXPECT_EQ(Shape(L"\u00E9toile"), Shape(Shape::star)) << "predefined names are read as Latin-1";
}

TEST(SmartEnum, DuplicatePredefinedNameKeepsItsFirstEntry)
{
    EXPECT_EQ(Duplicate(Duplicate::second).entry(), Duplicate(Duplicate::first).entry());
    EXPECT_EQ(Duplicate(Duplicate::second).entry()->index, 0);
    EXPECT_EQ(Duplicate(L"same").entry()->index, 0);
    EXPECT_EQ(Duplicate(Duplicate::third).entry()->index, 2);
}

TEST(SmartEnum, StreamsNameAsUtf8)
{
    std::ostringstream text;
    // The empty value in the middle writes nothing, which leaves the two bars side by side. The
    // accented letter is the single byte E9 in Latin-1 and becomes C3 A9 in UTF-8.
    text << Shape(Shape::star) << '|' << Shape() << '|' << Shape(L"caf\u00E9");
    EXPECT_EQ(text.str(), "\xC3\xA9toile||caf\xC3\xA9");
}

TEST(SmartEnum, ConcurrentFirstUseGivesOneEntryPerName)
{
    constexpr int threadCount = 8;
    constexpr int nameCount = 40;
    // Holds the threads back until all eight have arrived, so that they compete to build the
    // registry and to add the names.
    std::barrier start(threadCount);
    // Sized before the threads start; each thread appends only to its own inner vector, which
    // needs no lock.
    std::vector<std::vector<const vk::SmartEnumEntry*>> seen(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < nameCount; ++i) {
                // Interleave lookups by index with lookups and inserts by name.
                seen[t].push_back(Fresh(i % 2 ? Fresh::two : Fresh::one).entry());
                // Thread t starts at name t and wraps round after 39, so each thread covers all 40
                // names while the threads keep meeting on names that others are just adding.
                seen[t].push_back(Fresh(L"name" + std::to_wstring((i + t) % nameCount)).entry());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    std::map<std::wstring, const vk::SmartEnumEntry*> byName;
    for (const auto& entries : seen) {
        for (const auto* entry : entries) {
            ASSERT_NE(entry, nullptr);
            // emplace keeps the first pointer seen for a name, so a second entry for it shows up
            // as a mismatch in the next check.
            auto [position, inserted] = byName.emplace(entry->name, entry);
            EXPECT_EQ(position->second, entry) << "two entries for one name";
        }
    }
    // The 40 added names and the two predefined ones make 42.
    EXPECT_EQ(byName.size(), static_cast<std::size_t>(nameCount + 2));
    EXPECT_EQ(byName[L"one"]->index, 0);
    EXPECT_EQ(byName[L"two"]->index, 1);
    // Added at run time, so its index is the number of predefined names, here 2, whatever the
    // order of insertion.
    EXPECT_EQ(byName[L"name7"]->index, 2);
}

} // namespace
