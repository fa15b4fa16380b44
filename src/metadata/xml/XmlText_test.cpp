/*
 * Checks that the two text conversions undo each other and that null is accepted.
 */
#include "metadata/xml/XmlText.h"

#include <gtest/gtest.h>

namespace KELMIRO {
namespace {

TEST(XmlText, CarriesCharactersAboveTheBasicPlaneAsSurrogatePairs)
{
    const std::wstring text = L"a\u00e4\u20ac\U0001F600";
    const std::u16string units = xmlFromWString(text);
    EXPECT_EQ(units, u"a\u00e4\u20ac\U0001F600");
    // Four characters give five units, as U+1F600 needs a surrogate pair.
    EXPECT_EQ(units.size(), 5u);
    EXPECT_EQ(xmlToWString(units.c_str()), text);
}

TEST(XmlText, NullTextReadsAsEmpty)
{
    EXPECT_EQ(xmlToWString(nullptr), L"");
}

} // namespace
} // namespace KELMIRO
