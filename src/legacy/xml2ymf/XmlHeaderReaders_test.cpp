/*
 * Checks the header readers against small XML snippets and the node helpers against an in-memory
 * document and a temporary Ymf file. The cases concentrate on the borders between accepted,
 * defaulted and refused input. Each test builds its own data, but within a test the steps often
 * depend on each other: a later expectation relies on what an earlier call stored or left alone.
 */
#include "legacy/xml2ymf/XmlHeaderReaders.h"

#include "legacy/xml2ymf/testing/HeaderTesting.h"
#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocValueText.h"
#include "metadata/YmfDocument.h"
#include "metadata/xml/XmlDocWrapper.h"
#include "metadata/xml/XmlUtilities.h"
#include "vk/base/NumberParsing.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace KELMIRO::xml2ymf {
namespace {

using testing::ParsedXml;

vk::MatrixT<float, 3, 1> vec3(float x, float y, float z)
{
    return {x, y, z};
}

TEST(XmlHeaderReaders, VectorsFromAttributesOrText)
{
    // The missing "y" becomes 0 and does not make the vector broken, as the attribute form has no
    // count check.
    EXPECT_EQ(readVec3(ParsedXml(R"(<v x="1" z="3"/>)").root()), vec3(1, 0, 3));
    EXPECT_EQ(readVec3(ParsedXml("<v>1 2 3</v>").root()), vec3(1, 2, 3));
    // An empty "x" still selects the attribute form.
    EXPECT_EQ(readVec3(ParsedXml(R"(<v x="">4 5 6</v>)").root()), vec3(0, 0, 0));
    // Text after an attribute's number is ignored.
    EXPECT_EQ(readVec3(ParsedXml(R"(<v x="2mm" y="+2.5" z="++2"/>)").root()), vec3(2, 2.5, 0));
    const std::array<float, 4> four{1, 2, 3, 4};
    // Line breaks separate numbers just as blanks do, and blanks at either end add no value.
    EXPECT_EQ(readVec4(ParsedXml("<v> 1 2\n3 4 </v>").root()), four);

    // One number too few and one too many, since the text form demands the exact count.
    const struct
    {
        const char* xml;
        const char* message;
    } broken[] = {
        {"<v>1 2</v>", "Broken Vec3 in XML"},
        {"<v>1 2 3 4</v>", "Broken Vec3 in XML"},
    };
    for (const auto& c : broken) {
        try {
            readVec3(ParsedXml(c.xml).root());
            // Reached only if no exception came, so a silent success is reported together with its
            // snippet.
            ADD_FAILURE() << c.xml;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_THROW(readVec4(ParsedXml("<v>1 2 3</v>").root()), std::runtime_error);
}

TEST(XmlHeaderReaders, NumbersFollowTheSignRules)
{
    EXPECT_EQ(parseFloatOr(L"+2.5", 7.0f), 2.5f);
    EXPECT_EQ(parseFloatOr(L"  3 apples", 7.0f), 3.0f);
    // At most one sign is allowed, a sign alone is no number, and non-finite words are refused in
    // either case and with or without a sign. Each of them must give back the default 7.
    for (const wchar_t* text : {L"++2", L"+", L"", L"-", L"abc", L"nan", L"-inf", L"Infinity", L"+NaN"})
        EXPECT_EQ(parseFloatOr(text, 7.0f), 7.0f);

    long long value = 5;
    // The first member of the result tells whether the whole text was used up: false here because
    // of "abc", true for the full number below. Trailing text is not an error in itself.
    EXPECT_EQ(vk::fromString<long long>("1abc", value), std::make_pair(false, std::errc{}));
    EXPECT_EQ(value, 1);
    EXPECT_EQ(vk::fromString<long long>("-9223372036854775808", value), std::make_pair(true, std::errc{}));
    EXPECT_EQ(value, std::numeric_limits<long long>::min());
    // One more than the largest long long, so it overflows, while the smallest value above still
    // fits.
    EXPECT_EQ(vk::fromString<long long>("9223372036854775808", value).second, std::errc::result_out_of_range);
    EXPECT_EQ(vk::fromString<long long>("x", value).second, std::errc::invalid_argument);
    // Neither of the two failed calls touched the output, which still holds the smallest value
    // from before.
    EXPECT_EQ(value, std::numeric_limits<long long>::min());

    EXPECT_EQ(lastIndexOfCount(640), 639u);
    EXPECT_THROW(lastIndexOfCount(0), std::invalid_argument);
}

TEST(XmlHeaderReaders, CalibrationFromChildrenOrCameraFile)
{
    const ParsedXml children(R"(<zoom><intrinsic>2 0 1 0 2 1 0 0 1</intrinsic>
        <translation x="1" y="2" z="3"/><rotation x="0" y="0" z="1.5707963"/></zoom>)");
    const auto fromChildren = readCalibration(children.root());
    EXPECT_EQ(fromChildren.intrinsic(0, 0), 2.0f);
    EXPECT_EQ(fromChildren.distortion, (std::array<float, 4>{}));
    // The rotation is a quarter turn about z, so the element in row 0, column 1 is minus the sine
    // of 90 degrees, about -1. The tolerance covers the shortened value of the angle.
    EXPECT_NEAR(fromChildren.rotationMatrix(0, 1), -1.0f, 1e-6f);
    // C = -R^T t
    const vk::MatrixT<float, 3, 1> center = -fromChildren.rotationMatrix.transpose() * fromChildren.translation;
    // With the translation (1, 2, 3) and this quarter turn, the centre comes out near (-2, 1, -3).
    // It shows that the centre was updated from both the translation and the rotation.
    EXPECT_TRUE(fromChildren.center.isApprox(center));

    // Without "translation" the text is a camera file.
    const ParsedXml file(R"(<zoom>0 0 0 0 0 0 0 0 0 0 0 0 any-word 5 0 0 0 5 0 0 0 1 0.1 0.2 0.3 0.4 7 8 9 0 0 0 <intrinsic>1 0 0 0 1 0 0 0 1</intrinsic><rotation>0 0 0</rotation></zoom>)");
    // The text holds twelve numbers, one word, nine matrix values, four distortion values, the
    // translation and the rotation. The expected 5 shows that the matrix comes from this sequence
    // and not from the "intrinsic" child, which would give 1.
    const auto fromFile = readCalibration(file.root());
    EXPECT_EQ(fromFile.intrinsic(0, 0), 5.0f);
    EXPECT_EQ(fromFile.distortion[3], 0.4f);
    EXPECT_EQ(fromFile.translation, vec3(7, 8, 9));
    // A zero rotation is the identity, so the centre is simply the negated translation.
    EXPECT_EQ(fromFile.center, vec3(-7, -8, -9));
    // A word beyond Latin-1 is still just the unused word.
    const ParsedXml euroWord("<zoom>0 0 0 0 0 0 0 0 0 0 0 0 \xE2\x82\xAC 4 0 0 0 4 0 0 0 1</zoom>");
    // The text ends right after the nine matrix values, so the parts that follow them may be left
    // out.
    EXPECT_EQ(readCalibration(euroWord.root()).intrinsic(1, 1), 4.0f);

    try {
        // Three numbers do not reach the matrix, and that is an error.
        readCalibration(ParsedXml("<zoom>1 2 3</zoom>").root());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "camera file invalid");
    }
}

TEST(XmlHeaderReaders, ColorMatricesKeepTheCaseOfTheirSpace)
{
    const ParsedXml xml(R"(<m><colormatrix space="XYZ">1 0 0 0 1 0 0 0 1</colormatrix>
        <colormatrix space="xyz">2 0 0 0 2 0 0 0 2</colormatrix>
        <colormatrix space="XYZ">3 0 0 0 3 0 0 0 3</colormatrix></m>)");
    const ColorMatrices matrices = readColorMatrices(xml.root());
    // Three children give two entries: "XYZ" and "xyz" stay apart, and the third child replaces
    // the first matrix.
    ASSERT_EQ(matrices.size(), 2u);
    EXPECT_EQ(matrices.at("XYZ")(0, 0), 3.0f);
    EXPECT_EQ(matrices.at("xyz")(0, 0), 2.0f);
    // Two numbers cannot fill a matrix of nine, and the exception passes through the reader.
    EXPECT_THROW(readColorMatrices(ParsedXml(R"(<m><colormatrix>1 2</colormatrix></m>)").root()), std::runtime_error);
}

TEST(XmlHeaderReaders, ResponseChannelsTakeTheirLeadingDigits)
{
    const ParsedXml xml(R"(<r><wavelengths>400 500</wavelengths>
        <response channel="1abc">1 2</response><response>3 4</response><response channel="x">5 6</response></r>)");
    const vk::SpectrumArray curves = readResponseCurves(xml.root());
    // There are three rows because there are three responses, although only rows 0 and 1 are
    // filled.
    ASSERT_EQ(curves.spectrumCount(), 3);
    EXPECT_EQ(curves.values()(1, 1), 2.0f);
    // Without a usable channel both later curves go to row 0; the later wins.
    EXPECT_EQ(curves.values()(0, 0), 5.0f);
    // No response named channel 2, so its row is expected to read as zero.
    EXPECT_EQ(curves.values()(2, 0), 0.0f);

    // Missing wavelengths give an empty result, not an exception.
    EXPECT_EQ(readResponseCurves(ParsedXml("<r><response>1</response></r>").root()).spectrumCount(), 0);
    // In order: a channel equal to the number of responses, a negative channel, and a curve with
    // one value for two wavelengths.
    for (const char* bad : {
             R"(<r><wavelengths>400</wavelengths><response channel="1">1</response></r>)",
             R"(<r><wavelengths>400</wavelengths><response channel="-1">1</response></r>)",
             R"(<r><wavelengths>400 500</wavelengths><response>1</response></r>)",
         })
        EXPECT_THROW(readResponseCurves(ParsedXml(bad).root()), std::runtime_error) << bad;
}

TEST(XmlHeaderReaders, MetaDataValuesMatchOrAreSet)
{
    ymf::YmfDocument document("Root", "com.vemko.MetaData");
    ymf::YmfDocEntry* group = document.getRoot()->addEntry("MaterialIdentification", "com.vemko.MetaData", true, nullptr);
    // One value starts empty and the other filled, to cover both the setting and the comparing
    // path.
    group->setValue(L"TimeStamp", ymf::YmfDocValue(std::wstring()), 0, false);
    group->setValue(L"Owner", ymf::YmfDocValue(std::wstring(L"Ann")), 0, false);

    auto text = [&](const wchar_t* name) {
        std::wstring value;
        ymf::docValueToWString(group->getValue(name), value);
        return value;
    };
    EXPECT_TRUE(matchOrSetMetaDataValue(document.getRoot(), "MaterialIdentification", L"TimeStamp", L"2020-01-31"));
    EXPECT_EQ(text(L"TimeStamp"), L"2020-01-31");
    EXPECT_TRUE(matchOrSetMetaDataValue(document.getRoot(), "MaterialIdentification", L"TimeStamp", L"2020-01-31"));
    // The same day in another notation is a conflict, and the next line checks that the stored
    // text survived it.
    EXPECT_FALSE(matchOrSetMetaDataValue(document.getRoot(), "MaterialIdentification", L"TimeStamp", L"2020/1/31"));
    EXPECT_EQ(text(L"TimeStamp"), L"2020-01-31");
    // Unlike tag names, values are compared with their case.
    EXPECT_FALSE(matchOrSetMetaDataValue(document.getRoot(), "MaterialIdentification", L"Owner", L"ann"));
    EXPECT_FALSE(matchOrSetMetaDataValue(document.getRoot(), "Missing", L"Owner", L"Ann"));
}

TEST(XmlHeaderReaders, TransformationsAreFoundByTheirExactAngle)
{
    ymf::node_testing::TemporaryYmfFile file;
    ymf::YmfBaseNode* table = file.root().createChild("Table", ymf::YmfRegularNode::typeName(), false);
    // A lookup without creation on an empty table finds nothing.
    EXPECT_EQ(transformationForAngle(table, 10.0, false), nullptr);
    ymf::YmfRegularNode* first = transformationForAngle(table, 10.0, true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getName(), "0");
    // Asking to create an angle that exists must return the same node and add no second one.
    EXPECT_EQ(transformationForAngle(table, 10.0, true), first);
    // One entry exists at this point, so the new one is named "1". The last line then finds it by
    // its angle without creating.
    EXPECT_EQ(transformationForAngle(table, 20.0, true)->getName(), "1");
    EXPECT_EQ(transformationForAngle(table, 20.0, false)->getName(), "1");
}

} // namespace
} // namespace KELMIRO::xml2ymf
