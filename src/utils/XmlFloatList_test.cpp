/*
 * Checks the float list parser on plain text and on an XML element. The first test makes the
 * global locale write decimals with a comma, so a parser that followed it would misread the lists.
 */
#include "utils/XmlFloatList.h"

#include "metadata/xml/XmlDocWrapper.h"

#include <gtest/gtest.h>

#include <locale>
#include <stdexcept>
#include <string>

namespace KELMIRO::utils {
namespace {

struct CommaDecimal : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
};
// The parser reads from a wide stream, which asks for the wchar_t facet, so the narrow one alone
// would not put it to the test.
struct WideCommaDecimal : std::numpunct<wchar_t>
{
    wchar_t do_decimal_point() const override { return L','; }
};

TEST(XmlFloatList, ReadsListsInTheClassicLocaleAndRefusesOtherWords)
{
    const std::locale previous = std::locale::global(
        std::locale(std::locale(std::locale::classic(), new CommaDecimal), new WideCommaDecimal));
    // Puts the earlier locale back when the test ends, also if an unexpected exception leaves it,
    // so later tests are not affected.
    struct Restore
    {
        std::locale locale;
        ~Restore() { std::locale::global(locale); }
    } restore{previous};

    std::vector<float> values;
    parseFloatList(L"  1.5 -2\t3e2\n ", values);
    EXPECT_EQ(values, (std::vector<float>{1.5f, -2.0f, 300.0f}));

    values.clear();
    parseFloatList(L"", values);
    EXPECT_TRUE(values.empty());

    // In "1,5" the 1 is read as a float, then the comma cannot start another one.
    for (const wchar_t* text : {L"1 2 x", L"1,5", L"abc"}) {
        values.clear();
        try {
            parseFloatList(text, values);
            ADD_FAILURE() << "no error for a word in the list";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Meta data interpretation error: can't read floats");
        }
    }
}

TEST(XmlFloatList, ReadsTheWholeTextOfAnElement)
{
    // The comment splits the text into two nodes, so the three values are found only if the text
    // on both sides is joined.
    const auto doc = xmlParseString("<r>1 2<!-- between -->  3.25 </r>");
    const Eigen::VectorXf values = readXmlFloatVector(xmlGetRootElement(*doc));
    ASSERT_EQ(values.size(), 3);
    EXPECT_EQ(values[2], 3.25f);
    EXPECT_EQ(readXmlFloatVector(nullptr).size(), 0);
}

} // namespace
} // namespace KELMIRO::utils
