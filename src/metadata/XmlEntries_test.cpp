/*
 * Reads and writes named entries and attributes of one small parsed document, checking the
 * returned change flag, the value stored and the XML text that results. GoogleTest builds a new
 * fixture for each test, so entries changed by one test are back in their first state for the
 * next.
 */
#include "metadata/XmlEntries.h"

#include "metadata/xml/XmlDocWrapper.h"
#include "metadata/xml/XmlUtilities.h"

#include <gtest/gtest.h>
#include <xercesc/dom/DOM.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace KELMIRO {
namespace {

class XmlEntries : public ::testing::Test
{
protected:
    // Must stay declared before root_: members are initialised in declaration order, and root_ is
    // taken from this document.
    const boost::shared_ptr<XmlDocWrapperClass> doc_
        = xmlParseString("<Root scale=\" 0.25 \" empty=\"\">"
                         "<float name=\"Gain\"> 2.5 </float>"
                         "<bool name=\"on\">true</bool>"
                         "<floats name=\"dir\">1;2;3</floats>"
                         "<vec3 name=\"short\">1;;2</vec3>"
                         "<mat33 name=\"m\">1;2;3;4;5;6;7;8;9</mat33>"
                         "<string name=\"both\" value=\"attr\">text</string>"
                         "<string name=\"latin\">caf\xc3\xa9</string>"
                         "</Root>");
    xercesc::DOMElement* root_ = xmlGetRootElement(*doc_);
};

TEST_F(XmlEntries, ReadsNumbersAndReportsOnlyChanges)
{
    double gain = 0;
    xercesc::DOMElement* found = nullptr;
    // The name matches in spite of its case, and the blanks around 2.5 do not disturb the number.
    EXPECT_TRUE(xmlReadFloatEntry(root_, L"gain", gain, true, &found));
    EXPECT_EQ(gain, 2.5);
    EXPECT_EQ(xmlGetTagName(found), L"float");
    EXPECT_FALSE(xmlReadFloatEntry(root_, L"Gain", gain, true));
    // Without reportChange the result is false even though the variable goes from 1 to 2.5.
    gain = 1;
    EXPECT_FALSE(xmlReadFloatEntry(root_, L"Gain", gain, false));
    EXPECT_EQ(gain, 2.5);
    gain = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(xmlReadFloatEntry(root_, L"Gain", gain, true));

    // found still points to the Gain element here, so the null check below proves that a miss
    // resets it.
    double missing = 7;
    EXPECT_FALSE(xmlReadFloatEntry(root_, L"none", missing, true, &found));
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(missing, 7);
    // The number reader accepts the bool tag too, so the entry is found and its text "true" then
    // fails to parse.
    EXPECT_THROW(xmlReadFloatEntry(root_, L"on", missing, true), std::invalid_argument);

    float scale = 0;
    EXPECT_TRUE(xmlReadFloatAttribute(root_, L"scale", scale, true));
    EXPECT_EQ(scale, 0.25f);
    EXPECT_FALSE(xmlReadFloatAttribute(root_, L"absent", scale, true));
    std::wstring text = L"x";
    // An empty attribute still exists, so "x" is replaced by the empty text and that counts as a
    // change.
    EXPECT_TRUE(xmlReadStringAttribute(root_, L"empty", text, true));
    EXPECT_EQ(text, L"");
}

TEST_F(XmlEntries, ReadsVectorsAndMatrices)
{
    double dir[3] = {0, 0, 0};
    EXPECT_TRUE(xmlReadVec3Entry(root_, L"dir", dir, true));
    EXPECT_EQ(dir[2], 3);
    // "1;;2" has two separators, but the empty middle does not count as a value. The nines would
    // reveal a partly stored result.
    double shortOne[3] = {9, 9, 9};
    try {
        xmlReadVec3Entry(root_, L"short", shortOne, true);
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Entry for vec3 does not contain three values");
    }
    EXPECT_EQ(shortOne[0], 9);

    double m[9] = {};
    EXPECT_TRUE(xmlReadMat33Entry(root_, L"m", m, true, true));
    // With transpose, field 1 (the value 2) goes to position (1 mod 3) * 3 + 1 div 3 = 3.
    const double transposed[9] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(m[i], transposed[i]) << i;
    }
    // The floats tag is accepted for a matrix as well, so "dir" is found and refused only for its
    // three fields.
    EXPECT_THROW(xmlReadMat33Entry(root_, L"dir", m, true, false), std::runtime_error);
}

TEST_F(XmlEntries, WritesInPlaceOrAppends)
{
    // The entry "dir" is updated and keeps its floats tag, which the lookup below relies on.
    xmlWriteVec3Entry(root_, L"DIR", {1, 2, 3});
    xercesc::DOMElement* dir = xmlFindEntry(root_, L"dir", L"floats");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(xmlGetText(dir, false), L"1.000000;2.000000;3.000000");

    xercesc::DOMElement* added = xmlWriteFloatEntry(root_, L"new", 0.1);
    EXPECT_EQ(xmlGetTagName(added), L"float");
    EXPECT_EQ(xmlGetText(added, false), L"0.1");
    EXPECT_FALSE(xmlHasAttribute(added, L"value"));

    // The string writer also finds entries of other types: the float element stays a float element
    // but now holds "loud".
    xmlWriteStringEntry(root_, L"gain", L"loud");
    xercesc::DOMElement* gain = xmlFindEntry(root_, L"Gain", L"float");
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(xmlGetText(gain, false), L"loud");

    // This entry carries a value attribute, so the attribute is rewritten and the text child stays
    // "text".
    xmlWriteStringEntry(root_, L"both", L"new");
    std::wstring both;
    EXPECT_TRUE(xmlReadStringEntry(root_, L"both", both, true));
    EXPECT_EQ(both, L"new");
    EXPECT_EQ(xmlGetText(xmlFindEntry(root_, L"both", L"string"), false), L"text");

    xercesc::DOMElement* matrix = xmlWriteMat33Entry(root_, L"m2", {1, 0.5, 0, 0, 1, 0, 0, 0, 1e-7});
    EXPECT_EQ(xmlGetTagName(matrix), L"mat33");
    EXPECT_EQ(xmlGetText(matrix, false), L"1;0.5;0;0;1;0;0;0;1e-07");

    // The text is the shortest for a float; widened to double, 0.1f would need many more digits.
    xmlSetFloatAttribute(root_, L"f", 0.1f);
    EXPECT_EQ(xmlGetAttribute(root_, L"f", L""), L"0.1");
}

TEST_F(XmlEntries, ReadsLatin1Strings)
{
    std::string latin;
    EXPECT_TRUE(xmlReadLatin1StringEntry(root_, L"latin", latin, true));
    // The two UTF-8 bytes c3 a9 in the document are one character, U+00E9, and so one Latin-1
    // byte.
    EXPECT_EQ(latin, "caf\xe9");
    EXPECT_FALSE(xmlReadLatin1StringEntry(root_, L"latin", latin, true));
    xmlWriteStringEntry(root_, L"latin", L"\u20ac");
    EXPECT_THROW(xmlReadLatin1StringEntry(root_, L"latin", latin, true), std::range_error);
}

} // namespace
} // namespace KELMIRO
