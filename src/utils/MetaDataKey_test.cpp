/*
 * Pins selected keys to fixed indexes and names, from the first to the last, so that a shifted
 * enumerator or name is noticed. It also looks at what happens just past the standard range.
 */
#include "utils/MetaDataKey.h"

#include <gtest/gtest.h>

namespace {

using Libraries::Materials::MetaData::MetaDataKey;

TEST(MetaDataKey, NamesAreStoredKeysInIndexOrder)
{
    const struct
    {
        MetaDataKey::value_type value;
        int index;
        const wchar_t* name;
    } cases[] = {
        {MetaDataKey::CreationTimeStamp, 0, L"CreationTimeStamp"},
        {MetaDataKey::DeviceSDKVersion, 5, L"DeviceSDKVersion"},
        {MetaDataKey::ProcessingCPAFormat, 24, L"ProcessingCPAFormat"},
        {MetaDataKey::MaterialDominantColorLabD65_L, 31, L"MaterialDominantColorLabD65_L"},
        {MetaDataKey::MaterialDominantColorRgbD50_B, 42, L"MaterialDominantColorRgbD50_B"},
        {MetaDataKey::MaterialRoughnessMapHeight, 65, L"MaterialRoughnessMapHeight"},
        {MetaDataKey::SubMaterialsList, 66, L"SubMaterialsList"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(c.value), c.index) << c.name;
        EXPECT_EQ(MetaDataKey(c.value).wstring(), c.name);
        // Looking up by name must lead back to the same key as the enumerator.
        EXPECT_EQ(MetaDataKey(c.name), MetaDataKey(c.value)) << c.name;
    }
    // 67 is one past the last enumerator and has no name.
    EXPECT_TRUE(MetaDataKey(static_cast<MetaDataKey::value_type>(67)).empty());
    // An unknown name still gets an entry, numbered directly after the standard ones.
    EXPECT_EQ(MetaDataKey(L"VendorKey").entry()->index, 67);
}

} // namespace
