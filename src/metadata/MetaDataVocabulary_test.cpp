/*
 * Pins down the vocabulary's lookup tables, which are tied to their enums only by position. The
 * tests probe both ends of the tables and selected entries between, so a missing or shifted row
 * shows up as a wrong name or type.
 */
#include "metadata/MetaDataVocabulary.h"

#include <gtest/gtest.h>

namespace Libraries::Materials::MetaData {
namespace {

TEST(MetaDataVocabulary, NamesTheDataTypesAndNothingBeyondStructure)
{
    EXPECT_EQ(dataTypeName(0), L"String");
    EXPECT_EQ(dataTypeName(5), L"Enumeration");
    EXPECT_EQ(dataTypeName(6), L"Structure");
    // Code 7 is the first one past the seven names, although the key table uses it for the colour
    // triples.
    EXPECT_EQ(dataTypeName(7), L"?");
    EXPECT_EQ(dataTypeName(0xffffffffu), L"?");
}

TEST(MetaDataVocabulary, ListsTheStandardKeysInIndexOrder)
{
    const auto keys = allStandardKeys();
    // Has to stop the test on failure, because keys[29] and keys[66] are read without a bounds
    // check below.
    ASSERT_EQ(keys.size(), 67u);
    for (std::size_t index = 0; index < keys.size(); ++index)
        EXPECT_EQ(keys[index].entry()->index, static_cast<std::int32_t>(index));
    EXPECT_EQ(standardKeyName(keys[29]), L"MaterialName");
    EXPECT_EQ(standardKeyName(keys[66]), L"SubMaterialsList");
}

TEST(MetaDataVocabulary, GivesEachKeyTheDataTypeOfItsProperty)
{
    // The two nullopt rows differ in cause: SubMaterialsList is a standard key marked -1 in the
    // table, while the last name is not a standard key.
    const struct
    {
        const wchar_t* key;
        std::optional<std::uint32_t> type;
    } cases[] = {
        {L"CreationTimeStamp", 1u},
        {L"DeviceType", 0u},
        {L"ProcessingSelectedSubstrate", 0u},
        {L"ProcessingSampleThickness", 4u},
        {L"ProcessingFresnelVariation", 5u},
        {L"ProcessingClearCoatRefraction", 2u},
        {L"Approved", 2u},
        {L"ApprovalDate", 1u},
        {L"MaterialDominantColorLabD65", 7u},
        {L"MaterialDominantColorLabD65_a", 4u},
        {L"MaterialDominantColorRgbD50", 7u},
        {L"MaterialDominantColorRgbD50_B", 3u},
        {L"MaterialWidth", 4u},
        {L"MaterialRoughnessMapGeometricUnit", 5u},
        {L"MaterialRoughnessMapHeight", 4u},
        {L"SubMaterialsList", std::nullopt},
        {L"NotAStandardKey", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(standardKeyDataType(MetaDataKey(std::wstring(c.key))), c.type) << c.key;
    // An empty key is answered before its index is looked up.
    EXPECT_EQ(standardKeyDataType(MetaDataKey()), std::nullopt);
}

TEST(MetaDataVocabulary, HasTwelveMaterialClasses)
{
    EXPECT_EQ(std::size(MaterialClassBase::names), 12u);
    EXPECT_EQ(MaterialClass(MaterialClassBase::Alcantara).wstring(), L"Alcantara");
    // ColoredCoating is the last class, so it would get a wrong name if any earlier one were
    // missing from the names.
    EXPECT_EQ(MaterialClass(MaterialClassBase::ColoredCoating).wstring(), L"ColoredCoating");
}

} // namespace
} // namespace Libraries::Materials::MetaData
