/*
 * Checks that both overloads of indexOfName return the first exact match, and nothing for a
 * missing name or an empty collection.
 */
#include "import/IndexOfName.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using KELMIRO::import::indexOfName;

TEST(IndexOfName, FindsTheFirstEntryOfTheNameInWideOrLatin1Form)
{
    const std::vector<std::wstring> names{L"Red", L"Gr\u00FCn", L"Blue", L"Gr\u00FCn", L"\u20AC"};
    const auto nameAt = [&](std::size_t i) { return names.at(i); };

    EXPECT_EQ(indexOfName(names.size(), nameAt, std::wstring_view(L"Gr\u00FCn")), 1u);
    EXPECT_EQ(indexOfName(names.size(), nameAt, std::string_view("Gr\xFCn")), 1u);
    EXPECT_EQ(indexOfName(names.size(), nameAt, std::wstring_view(L"Blue")), 2u);
    EXPECT_FALSE(indexOfName(names.size(), nameAt, std::wstring_view(L"blue")));
    // A lossy narrowing could turn the last entry, U+20AC, into "?" and match here.
    EXPECT_FALSE(indexOfName(names.size(), nameAt, std::string_view("?")));
    EXPECT_FALSE(indexOfName(0, nameAt, std::wstring_view(L"Red")));
}

} // namespace
