/*
 * Pins how XML text and elements turn into integers, doubles, vectors, matrices and spectra. The
 * scalar tests call the parsers directly on wide or narrow strings, while the others parse a
 * literal document through ParsedXml and hand its root or a child to a reader. Malformed input has
 * two outcomes here: a fallback value such as 0 or an empty result, or an exception whose type or
 * message is checked. The tests share no state, so they can run in any order.
 */
#include "legacy/btfdecode/XmlValueReaders.h"

#include "metadata/xml/XmlDocWrapper.h"
#include "metadata/xml/XmlUtilities.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace KELMIRO::legacy::btfdecode {
namespace {

using ::testing::HasSubstr;

// Holds the parsed document for as long as its elements are used. The pointer from root() belongs
// to that document, so it must not outlive this object.
struct ParsedXml
{
    explicit ParsedXml(const std::string& xml) : doc(xmlParseString(xml)) {}
    xercesc::DOMElement* root() const { return xmlGetRootElement(*doc); }
    boost::shared_ptr<XmlDocWrapperClass> doc;
};

TEST(XmlValueReaders, IntsReadOnlyWhenTheWholeTextIsOneNumber)
{
    // Leading blanks and one plus sign are accepted, a trailing blank is not. 2147483648 is one
    // above the int range and gives 0 instead of wrapping, so a caller cannot tell rejected text
    // from a real 0.
    const struct
    {
        const wchar_t* text;
        int expected;
    } cases[] = {
        {L"42", 42},          {L"  42", 42},        {L"42 ", 0},           {L"+7", 7},
        {L"+-7", 0},          {L"+", 0},            {L"-2147483648", -2147483648},
        {L"2147483648", 0},   {L"12abc", 0},        {L"", 0},              {L"\u00e942", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseXmlInt(c.text), c.expected) << std::wstring(c.text).size();
}

TEST(XmlValueReaders, DoublesMustEndTheText)
{
    // The expected values are exact in binary, so plain equality is enough.
    EXPECT_EQ(tryParseXmlDouble(L"-0.5"), -0.5);
    EXPECT_EQ(tryParseXmlDouble(L" +2.5"), 2.5);
    EXPECT_EQ(tryParseXmlDouble(L"1.5 "), std::nullopt);
    EXPECT_EQ(tryParseXmlDouble(L"+-1"), std::nullopt);
    EXPECT_EQ(tryParseXmlDouble(L"1\u00b5"), std::nullopt);
    EXPECT_EQ(tryParseXmlDouble(L"1,5"), std::nullopt);
    EXPECT_EQ(tryParseDouble("12.5"), 12.5);
    EXPECT_EQ(tryParseDouble("30 "), std::nullopt);
    // Where the try form returns nullopt, this one falls back to 0.0.
    EXPECT_EQ(parseXmlDouble(L"x"), 0.0);
}

TEST(XmlValueReaders, UnsignedSizesReportCompletenessAndErrors)
{
    // Completeness and error are independent: " +2x" yields 2 without an error but is incomplete,
    // while twenty nines are consumed to the end and still overflow.
    const struct
    {
        const wchar_t* text;
        bool complete;
        std::errc error;
        std::uint64_t value;
    } cases[] = {
        {L"2", true, std::errc{}, 2},
        {L" +2x", false, std::errc{}, 2},
        {L"18446744073709551615", true, std::errc{}, 18446744073709551615ull},
        {L"99999999999999999999", true, std::errc::result_out_of_range, 7},
        {L"", false, std::errc::invalid_argument, 7},
        {L"   ", false, std::errc::invalid_argument, 7},
        {L"-1", false, std::errc::invalid_argument, 7},
        {L"+", false, std::errc::invalid_argument, 7},
    };
    for (const auto& c : cases) {
        // The start value 7 returns in the failing cases, which shows that a failed parse leaves
        // the output untouched.
        std::uint64_t value = 7;
        const auto [complete, error] = parseUInt64(c.text, value);
        EXPECT_EQ(complete, c.complete) << std::wstring(c.text).size();
        EXPECT_EQ(error, c.error) << std::wstring(c.text).size();
        EXPECT_EQ(value, c.value) << std::wstring(c.text).size();
    }
}

TEST(XmlValueReaders, VectorsFromAttributesOrText)
{
    // Elements a and c differ in whether x is present. With x, the attributes win over the text
    // and a missing y becomes 0, giving (1, 0, 3); without x, the y and z of c are ignored and its
    // text gives (4, 5, 6).
    ParsedXml xml(R"(<r><a x="1" z="3">9 9 9</a><b>1 2 3</b><c y="5" z="6">4 5 6</c>
                     <d>1 2</d><e x="1" y="2" z="3" w="q"/><f>1 2 3 4</f><g>1 2 3 4 5 6 7 8 9</g><h>1 2 3</h></r>)");
    const auto child = [&](const wchar_t* tag) { return xmlGetChildElement(xml.root(), tag); };
    EXPECT_EQ(readXmlVec3(child(L"a")), (vk::MatrixT<float, 3, 1>(1, 0, 3)));
    EXPECT_EQ(readXmlVec3(child(L"b")), (vk::MatrixT<float, 3, 1>(1, 2, 3)));
    EXPECT_EQ(readXmlVec3(child(L"c")), (vk::MatrixT<float, 3, 1>(4, 5, 6)));
    EXPECT_THROW(
        {
            try {
                readXmlVec3(child(L"d"));
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Broken Vec3 in XML");
                // Rethrown so that the surrounding EXPECT_THROW still sees the exception after its
                // message was compared.
                throw;
            }
        },
        std::runtime_error);
    // The w attribute "q" is not a number and reads as 0 without an exception.
    EXPECT_EQ(readXmlVec4(child(L"e")), (std::array<float, 4>{1, 2, 3, 0}));
    EXPECT_EQ(readXmlVec4(child(L"f")), (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_THROW(readXmlVec4(child(L"b")), std::runtime_error);

    const auto m = readXmlMatrix3(child(L"g"));
    // The text fills rows first: 3 ends the first row and 7 starts the last. Column order would
    // swap these two values.
    EXPECT_EQ(m(0, 2), 3);
    EXPECT_EQ(m(2, 0), 7);
    try {
        readXmlMatrix3(child(L"h"));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Broken 3x3 matrix in XML");
    }
}

TEST(XmlValueReaders, ColourMatrixKeysIgnoreCaseAndKeepTheFirstSpelling)
{
    // The first two entries differ only in case, in tag as well as key, so they share one slot:
    // the later matrix replaces the value, but the key stays "sRGB".
    ParsedXml xml(R"(<colormatrices><colormatrix space="sRGB">1 0 0 0 1 0 0 0 1</colormatrix>
                     <ColorMatrix space="SRGB">2 0 0 0 2 0 0 0 2</ColorMatrix>
                     <colormatrix space="Adobe">3 0 0 0 3 0 0 0 3</colormatrix></colormatrices>)");
    const ColorMatrixSet matrices = readXmlColorMatrices(xml.root());
    // Fatal on a mismatch because the lines below dereference the first and second entries.
    ASSERT_EQ(matrices.size(), 2u);
    EXPECT_EQ(matrices.begin()->first, "Adobe");
    EXPECT_EQ(std::next(matrices.begin())->first, "sRGB");
    EXPECT_EQ(matrices.at("srgb")(1, 1), 2);
}

TEST(XmlValueReaders, ResponsesArePlacedAtTheirChannels)
{
    // Four wavelengths set the row length: the fifth number 99 is dropped, and "5 6" is filled up
    // with zeros. The response without a channel lands in row 0 although it comes second.
    ParsedXml xml(R"(<spectralresp><wavelengths>400 500 600 700</wavelengths>
                     <response channel="1">1 2 3 4 99</response><response>5 6</response></spectralresp>)");
    const vk::SpectrumArray response = readXmlSpectralResponse(xml.root());
    ASSERT_EQ(response.wavelengthCount(), 4);
    ASSERT_EQ(response.spectrumCount(), 2);
    EXPECT_EQ(response.wavelengths()[3], 700);
    EXPECT_EQ(response.values().row(1), Eigen::RowVector4f(1, 2, 3, 4));
    EXPECT_EQ(response.values().row(0), Eigen::RowVector4f(5, 6, 0, 0));

    // Without a response the wavelengths are dropped too, unlike readXmlSpectra, which keeps them
    // when there are no spectra.
    ParsedXml noResponse(R"(<spectralresp><wavelengths>400</wavelengths></spectralresp>)");
    EXPECT_EQ(readXmlSpectralResponse(noResponse.root()).wavelengthCount(), 0);
}

TEST(XmlValueReaders, ResponseChannelOutsideTheResponsesIsRefused)
{
    // Two responses allow channels 0 and 1, so these are the nearest values outside on both sides.
    for (const char* channel : {"2", "-1"}) {
        ParsedXml xml(std::string(R"(<s><wavelengths>400 500</wavelengths><response>1 2</response>
                     <response channel=")") + channel + R"(">1 2</response></s>)");
        try {
            readXmlSpectralResponse(xml.root());
            ADD_FAILURE() << channel;
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr("Spectral response channel"));
        }
    }
}

TEST(XmlValueReaders, SpectraInDocumentOrder)
{
    // The wavelengths stand between the spectra to show that their position does not matter. The
    // short second spectrum is padded to (3, 0).
    ParsedXml xml(R"(<spectra><spectrum>1 2</spectrum><wavelengths>400 500</wavelengths><spectrum>3</spectrum></spectra>)");
    const vk::SpectrumArray spectra = readXmlSpectra(xml.root(), L"spectrum");
    ASSERT_EQ(spectra.spectrumCount(), 2);
    EXPECT_EQ(spectra.values().row(0), Eigen::RowVector2f(1, 2));
    EXPECT_EQ(spectra.values().row(1), Eigen::RowVector2f(3, 0));

    ParsedXml onlyWavelengths(R"(<spectra><wavelengths>400 500</wavelengths></spectra>)");
    const vk::SpectrumArray empty = readXmlSpectra(onlyWavelengths.root(), L"spectrum");
    EXPECT_EQ(empty.wavelengthCount(), 2);
    EXPECT_EQ(empty.spectrumCount(), 0);
    // Without wavelengths there is no row length, and the spectrum present is not returned.
    ParsedXml noWavelengths(R"(<spectra><spectrum>1</spectrum></spectra>)");
    EXPECT_EQ(readXmlSpectra(noWavelengths.root(), L"spectrum").spectrumCount(), 0);
}

TEST(XmlValueReaders, DenseMatricesRowByRow)
{
    DenseMatrix matrix;
    // The M value "2x" counts as 2: digits followed by other characters are accepted here, whereas
    // parseXmlInt turns such text into 0.
    ParsedXml xml(R"(<matrix M="2x" N="3">1 2 3 4 5 6</matrix>)");
    readXmlDenseMatrix(xml.root(), matrix);
    ASSERT_EQ(matrix.rows(), 2);
    ASSERT_EQ(matrix.cols(), 3);
    EXPECT_EQ(matrix.row(0), Eigen::RowVector3f(1, 2, 3));
    EXPECT_EQ(matrix.row(1), Eigen::RowVector3f(4, 5, 6));

    ParsedXml missingN(R"(<matrix M="2">1 2</matrix>)");
    // This type and std::out_of_range below derive from std::logic_error, so a handler for
    // std::runtime_error alone would miss both.
    EXPECT_THROW(readXmlDenseMatrix(missingN.root(), matrix), std::invalid_argument);
    ParsedXml hugeM(R"(<matrix M="99999999999999999999" N="1">1</matrix>)");
    EXPECT_THROW(readXmlDenseMatrix(hugeM.root(), matrix), std::out_of_range);
}

TEST(XmlValueReaders, DenseMatrixLargerThanItsTextIsRefusedBeforeAllocating)
{
    // The text holds five numbers. 3 x 2 needs six, just one too many; 4294967296 squared is 2^64,
    // which wraps to 0 in 64 bits; and 2^63 x 0 has no elements at all, so checking the bare
    // product would let the last two through.
    const struct
    {
        const char* m;
        const char* n;
    } cases[] = {{"3", "2"}, {"1000000", "1000000"}, {"4294967296", "4294967296"}, {"9223372036854775808", "0"}};
    for (const auto& c : cases) {
        ParsedXml xml(std::string("<matrix M=\"") + c.m + "\" N=\"" + c.n + "\">1 2 3 4 5</matrix>");
        DenseMatrix matrix;
        try {
            readXmlDenseMatrix(xml.root(), matrix);
            ADD_FAILURE() << c.m << " x " << c.n;
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr("holds only 5 numbers")) << c.m;
        }
        // Still empty after the exception, so the refusal came before the matrix was resized.
        EXPECT_EQ(matrix.size(), 0);
    }
}

} // namespace
} // namespace KELMIRO::legacy::btfdecode
