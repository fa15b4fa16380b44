#include "import/VeduMaterialGroups.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace KELMIRO::import {
namespace {

TEST(VeduMaterialCodes, ListHasTwoHundredOneLinesAndMapsTwoHundredTenCodes)
{
    EXPECT_EQ(std::count(MaterialCodeList.begin(), MaterialCodeList.end(), '\n'), 202);
    EXPECT_TRUE(MaterialCodeList.ends_with("\n\n"));
    const MaterialCodeMap codes = parseMaterialCodes(MaterialCodeList);
    EXPECT_EQ(codes.size(), 210u);
    for (const auto& [code, materialClass] : codes)
        EXPECT_EQ(code.size(), 3u) << std::string(code.begin(), code.end());
}

TEST(VeduMaterialCodes, DashedCodesAlsoMapWithUnderscores)
{
    const MaterialCodeMap codes = parseMaterialCodes(MaterialCodeList);
    const struct {
        const wchar_t* code;
        const wchar_t* materialClass;
    } cases[] = {
        {L"AL-", L"Alu"},      {L"AL_", L"Alu"},     {L"K--", L"Plastic"}, {L"K__", L"Plastic"},
        {L"L--", L"Lacquer"},  {L"W__", L"Carpet"},  {L"K09", L"Plastic"}, {L"BVD", L"Alcantara"},
        {L"YSH", L"Leather"},  {L"TBT", L"Flag"},    {L"HLK", L"Wood"},    {L"FGU", L"Leather"},
    };
    for (const auto& c : cases) {
        const auto found = codes.find(c.code);
        EXPECT_EQ(found == codes.end() ? L"<absent>" : found->second, c.materialClass);
    }
    EXPECT_EQ(codes.count(L"XYZ"), 0u);
    EXPECT_EQ(codes.count(L"al-"), 0u);
}

TEST(VeduMaterialCodes, OnlyLinesOfTwoFieldsAreEntriesAndLaterLinesWin)
{
    const MaterialCodeMap codes = parseMaterialCodes("A-B;One\nA-B;Two\nbad\nx;y;z\n\n;Empty\n");
    const MaterialCodeMap expected{{L"A-B", L"Two"}, {L"A_B", L"Two"}, {L"", L"Empty"}};
    EXPECT_EQ(codes, expected);
}

TEST(VeduGroupTranslation, TranslatesClassesAndVisualGroupsSeparately)
{
    const auto table = groupTranslationTable();
    EXPECT_EQ(table.size(), 39u);
    EXPECT_EQ(table.at({"MaterialGroup", L"Seat_Cover_Alcantara"}), L"Alcantara");
    EXPECT_EQ(table.at({"VisualMaterialGroup", L"Seat_Cover_Alcantara"}), L"vmg_Alcantara");
    EXPECT_EQ(table.at({"MaterialGroup", L"Trims_Decorative_Plastic"}), L"Plastic");
    EXPECT_EQ(table.at({"VisualMaterialGroup", L"Trims_Decorative_Aluminum_Brushed"}), L"vmg_Alu_Brushed");
    EXPECT_EQ(table.at({"VisualMaterialGroup", L"Carpet"}), L"vmg_Carpet");
    EXPECT_EQ(table.count({"MaterialGroup", L"Carpet"}), 0u);
    EXPECT_EQ(table.count({"MaterialGroup", L"Seat_Cover_Textile"}), 0u);
    EXPECT_EQ(table.begin()->first.first, "MaterialGroup");
    EXPECT_EQ(table.rbegin()->first.first, "VisualMaterialGroup");
    EXPECT_EQ(descriptionEntryNames(), (xml2ymf::TagRenames{{"MaterialType", "MaterialGroup"}}));
}

TEST(VeduMaterialClassOfName, CodeThenWholeValueThenLongestRun)
{
    const MaterialCodeMap codes = parseMaterialCodes(MaterialCodeList);
    const auto table = groupTranslationTable();
    const struct {
        const char* name;
        const wchar_t* materialClass;
        const char* why;
    } cases[] = {
        {"K09_black_grain", L"Plastic", "code K09"},
        {"AL-_brushed", L"Alu", "dashed code"},
        {"AL__brushed", L"Alu", "dashed code spelt with an underscore"},
        {"BVD_grey", L"Alcantara", "code before any name match"},
        {"XYZ Leather sample", L"Leather", "value occurs whole in the name"},
        {"Lacqu_red", L"Lacquer", "5 of 7 characters shared"},
        {"Lacq_red", L"Lacquer", "4 of 7 characters is more than half"},
        {"Lac_red", L"Plastic", "3 of 7 characters is not"},
        {"ab", L"Plastic", "default"},
        {"", L"Plastic", "empty name"},
        {"my vmg_Alu_Brushed", L"Alu", "the first whole value in table order wins"},
        {"Wo", L"Plastic", "exactly half of Wood is not enough"},
        {"Woo", L"Wood", "three of four"},
        {"Rubb\xc3\xa4", L"Rubber", "non-ASCII name"},
        {"\xff\xfe", L"Plastic", "bytes that are no UTF-8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(materialClassOfName(c.name, codes, table), c.materialClass) << c.why;
}

} // namespace
} // namespace KELMIRO::import
