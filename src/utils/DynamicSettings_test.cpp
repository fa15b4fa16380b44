/*
 * Exercises the string-keyed settings through their public interface. The tests cover typed reads
 * of matching and other kinds, replacement of a value by one of another kind, and the separation
 * of choice lists from values.
 */
#include "utils/DynamicSettings.h"

#include <gtest/gtest.h>

namespace {

using Settings = KELMIRO::utils::DynamicSettings<std::string>;
using KELMIRO::utils::SettingValue;

TEST(DynamicSettings, TypedGettersReadOnlyTheKindTheKeyHolds)
{
    Settings settings;
    // The braces name the exact type, and with it the variant alternative that getInt later asks
    // for.
    settings.setValue("FlakeTextureSize", std::int32_t{512});
    settings.setValue("IOR", 1.5f);
    settings.setValue("TranslucentThickness", std::vector<float>{0.5f, 1.25f});
    settings.setValue("ClearCoat", false);
    settings.setValue("Representation", std::wstring(L"SVBRDF"));

    EXPECT_EQ(settings.getInt("FlakeTextureSize"), 512);
    EXPECT_EQ(settings.getFloat("FlakeTextureSize"), std::nullopt) << "an integer is no float";
    EXPECT_EQ(settings.getFloat("IOR"), 1.5f);
    EXPECT_EQ(settings.getInt("IOR"), std::nullopt);
    EXPECT_EQ(settings.getFloatVector("TranslucentThickness"), (std::vector<float>{0.5f, 1.25f}));
    EXPECT_EQ(settings.getFloatList("TranslucentThickness"), settings.getFloatVector("TranslucentThickness"));
    // An empty optional does not compare equal to false, so this tells a stored false from an
    // unset key.
    EXPECT_EQ(settings.getBool("ClearCoat"), false) << "a stored false is a value";
    EXPECT_EQ(settings.getWString("Representation"), L"SVBRDF");
    EXPECT_EQ(settings.getBool("Unset"), std::nullopt);
    EXPECT_EQ(settings.getWString("IOR"), std::nullopt);
}

TEST(DynamicSettings, SetValueReplacesAnyKindAndTryGetValueLeavesTheOutputWhenUnset)
{
    Settings settings;
    settings.setValue("IOR", std::int32_t{1});
    settings.setValue("IOR", 1.4f);
    // Starts as a bool, so the successful read below must change the kind as well as the value.
    SettingValue value = true;
    EXPECT_TRUE(settings.tryGetValue("IOR", value));
    EXPECT_EQ(value, SettingValue(1.4f));
    EXPECT_FALSE(settings.tryGetValue("Unset", value));
    // Still the 1.4 from the read of IOR: the failed lookup did not touch it.
    EXPECT_EQ(value, SettingValue(1.4f));
    // One entry shows that the second setValue replaced the first and that looking up an unset key
    // added none.
    EXPECT_EQ(settings.values().size(), 1u);
}

TEST(DynamicSettings, ChoicesAreCreatedEmptyOnFirstUseAndKeepTheirOrder)
{
    Settings settings;
    EXPECT_TRUE(settings.choices("IOR").empty());
    // in_place_type picks the float alternative by name and leaves nothing to conversion.
    settings.choices("IOR").emplace_back(std::in_place_type<float>, 1.4f);
    settings.choices("IOR").emplace_back(std::in_place_type<float>, 1.5f);
    const auto& offered = settings.choiceLists().at("IOR");
    // Must stop the test on failure, because the lines below index both elements.
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(std::get<float>(offered[0]), 1.4f);
    EXPECT_EQ(std::get<float>(offered[1]), 1.5f);
    SettingValue value;
    EXPECT_FALSE(settings.tryGetValue("IOR", value)) << "a choice list is no value";
}

} // namespace
