/*
 * Turns attribute and element texts of the XML header into numbers, vectors, matrices and spectra.
 * The scalar parsers narrow wide text to ASCII and then read it without the process locale; the
 * element readers build on them or on a list of floats taken from the element's text. Failure is
 * handled in two ways: the plain int and double readers fall back to 0, while vectors, matrices,
 * channels and matrix sizes that do not fit throw. Counts and indices taken from the file are
 * checked before they size or address an array.
 */
#include "legacy/btfdecode/XmlValueReaders.h"

#include "legacy/btfdecode/detail/XmlAttributes.h"
#include "metadata/xml/XmlText.h"
#include "metadata/xml/XmlUtilities.h"
#include "utils/StringEncoding.h"
#include "utils/XmlFloatList.h"
#include "vk/base/NumberParsing.h"
#include "vk/base/StringConversions.h"

#include <xercesc/dom/DOMElement.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace KELMIRO::legacy::btfdecode {

namespace {

std::wstring elementText(const xercesc::DOMElement* element)
{
    return xmlToWString(element->getTextContent());
}

// Skips white space and one '+' that no sign follows; null when the '+'
// rule is broken.
const char* skipSpaceAndPlus(const char* first, const char* last)
{
    // The cast matters because std::isspace is undefined for negative char values.
    while (first != last && std::isspace(static_cast<unsigned char>(*first)))
        ++first;
    if (first != last && *first == '+') {
        ++first;
        // std::from_chars takes a '-' but no '+', so the plus is removed here. Without this check
        // "+-5" would then read as -5.
        if (first == last || *first == '+' || *first == '-')
            return nullptr;
    }
    return first;
}

// " +1.5" gives 1.5, but "1.5 " gives nothing because the trailing space is left over. Empty text
// and values outside the range of double give nothing as well.
std::optional<double> readWholeDouble(std::string_view text)
{
    const char* const last = text.data() + text.size();
    const char* first = skipSpaceAndPlus(text.data(), last);
    if (first == nullptr)
        return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc{} || end != last)
        return std::nullopt;
    return value;
}

// Returns however many numbers the text yields; callers compare the size with what they need.
std::vector<float> floatsOf(const xercesc::DOMElement* element)
{
    std::vector<float> values;
    utils::parseFloatList(elementText(element), values);
    return values;
}

// Copies at most the spectrum's width of numbers into row `row`.
void fillSpectrum(vk::SpectrumArray& spectra, Eigen::Index row, const xercesc::DOMElement* element)
{
    // Surplus numbers are dropped, and a short list leaves the rest of the row as it was after the
    // resize.
    const std::vector<float> values = floatsOf(element);
    const Eigen::Index count = std::min<Eigen::Index>(spectra.wavelengthCount(), static_cast<Eigen::Index>(values.size()));
    for (Eigen::Index i = 0; i < count; ++i)
        spectra.values()(row, i) = values[static_cast<std::size_t>(i)];
}

} // namespace

bool CaseInsensitiveLess::operator()(const std::string& left, const std::string& right) const
{
    // Neither of "sRGB" and "SRGB" is less than the other, so a map treats them as one key.
    const auto upper = [](char c) { return std::toupper(c, std::locale::classic()); };
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                        [&](char a, char b) { return upper(a) < upper(b); });
}

// "12" gives 12 and "12a" gives 0, so a caller cannot tell a broken number from a real zero.
int parseXmlInt(std::wstring_view text)
{
    int value = 0;
    const auto [complete, error] = vk::fromString<int>(vk::to_plain_ascii_string(text, '?'), value);
    return complete && error == std::errc{} ? value : 0;
}

std::optional<double> tryParseXmlDouble(std::wstring_view text)
{
    return readWholeDouble(vk::to_plain_ascii_string(text, '?'));
}

std::optional<double> tryParseDouble(std::string_view text)
{
    return readWholeDouble(text);
}

double parseXmlDouble(std::wstring_view text)
{
    return tryParseXmlDouble(text).value_or(0.0);
}

// Trailing text is not an error here: "12px" stores 12 and returns false with no error code, which
// leaves the decision to the caller.
std::pair<bool, std::errc> parseUInt64(std::wstring_view text, std::uint64_t& value)
{
    const std::string ascii = vk::to_plain_ascii_string(text, '?');
    const char* const last = ascii.data() + ascii.size();
    const char* pos = skipSpaceAndPlus(ascii.data(), last);
    if (pos == nullptr || pos == last)
        return {false, std::errc::invalid_argument};
    const char* const firstDigit = pos;
    std::uint64_t parsed = 0;
    bool overflow = false;
    for (; pos != last && *pos >= '0' && *pos <= '9'; ++pos) {
        const auto digit = static_cast<std::uint64_t>(*pos - '0');
        // Tests before multiplying, since the product itself could wrap. With 1844674407370955161
        // parsed, a next digit 5 still fits and gives the largest 64-bit value, while 6 overflows.
        if (!overflow && parsed > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            overflow = true;
        // After an overflow the loop goes on without adding, so that the first part of the result
        // still tells whether the digits reached the end.
        if (!overflow)
            parsed = parsed * 10 + digit;
    }
    const bool complete = pos == last;
    if (pos == firstDigit)
        return {complete, std::errc::invalid_argument};
    if (overflow)
        return {complete, std::errc::result_out_of_range};
    value = parsed;
    return {complete, std::errc{}};
}

namespace {

// The "x" attribute alone chooses the form. Once it is present the text is ignored, and a missing
// or unreadable "y" counts as 0 without an error; the text form is strict and throws unless it
// holds exactly Count numbers.
template <std::size_t Count>
std::array<float, Count> readXmlVector(const xercesc::DOMElement* element, const char* brokenMessage)
{
    static constexpr const wchar_t* names[] = {L"x", L"y", L"z", L"w"};
    std::array<float, Count> result{};
    if (xmlHasAttribute(element, L"x")) {
        for (std::size_t i = 0; i < Count; ++i)
            result[i] = static_cast<float>(parseXmlDouble(xmlGetAttribute(element, names[i], L"")));
        return result;
    }
    const std::vector<float> values = floatsOf(element);
    if (values.size() != Count)
        throw std::runtime_error(brokenMessage);
    std::copy(values.begin(), values.end(), result.begin());
    return result;
}

} // namespace

vk::MatrixT<float, 3, 1> readXmlVec3(const xercesc::DOMElement* element)
{
    const auto values = readXmlVector<3>(element, "Broken Vec3 in XML");
    return {values[0], values[1], values[2]};
}

std::array<float, 4> readXmlVec4(const xercesc::DOMElement* element)
{
    return readXmlVector<4>(element, "Broken Vec4 in XML");
}

vk::MatrixT<float, 3, 3> readXmlMatrix3(const xercesc::DOMElement* element)
{
    const std::vector<float> values = floatsOf(element);
    if (values.size() != 9)
        throw std::runtime_error("Broken 3x3 matrix in XML");
    vk::MatrixT<float, 3, 3> matrix;
    // Row r starts at 3 * r, so the sixth number, index 5, lands in (1, 2).
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            matrix(r, c) = values[static_cast<std::size_t>(3 * r + c)];
    return matrix;
}

ColorMatrixSet readXmlColorMatrices(const xercesc::DOMElement* element)
{
    ColorMatrixSet matrices;
    XmlElementList children;
    xmlGetChildElements(element, children, L"colormatrix");
    for (const xercesc::DOMElement* child : children) {
        const std::string space = utils::toLatin1Strict(xmlGetAttribute(child, L"space", L""));
        // operator[] keeps the key of the first insertion.
        matrices[space] = readXmlMatrix3(child);
    }
    return matrices;
}

vk::SpectrumArray readXmlSpectralResponse(const xercesc::DOMElement* element)
{
    vk::SpectrumArray result;
    const xercesc::DOMElement* wavelengths = xmlGetChildElement(element, L"wavelengths");
    XmlElementList responses;
    xmlGetChildElements(element, responses, L"response");
    if (wavelengths == nullptr || responses.empty())
        return result;

    // From here on there is at least one response, so count - 1 in the message below is a valid
    // channel.
    const Eigen::VectorXf lambda = utils::readXmlFloatVector(wavelengths);
    const auto count = static_cast<Eigen::Index>(responses.size());
    // Channels are checked before the array is made: a stray channel would
    // otherwise index past the responses.
    std::vector<int> channels;
    for (const xercesc::DOMElement* response : responses) {
        // A missing or unreadable channel becomes 0. Two responses with the same channel both pass
        // the check; the later one overwrites the numbers of the earlier.
        const int channel = parseXmlInt(xmlGetAttribute(response, L"channel", L"0"));
        if (channel < 0 || channel >= count)
            throw std::runtime_error("Spectral response channel " + std::to_string(channel) + " outside 0 to " +
                                     std::to_string(count - 1) + " in XML");
        channels.push_back(channel);
    }
    // The wavelength count comes first and the spectrum count second, whereas values() is
    // addressed by spectrum first.
    result.resize(lambda.size(), count);
    result.wavelengths() = lambda;
    // Both loops walk the responses in the same order, so channels[i] belongs to the i-th
    // response.
    std::size_t i = 0;
    for (const xercesc::DOMElement* response : responses)
        fillSpectrum(result, channels[i++], response);
    return result;
}

vk::SpectrumArray readXmlSpectra(const xercesc::DOMElement* element, const std::wstring& tag)
{
    vk::SpectrumArray result;
    const xercesc::DOMElement* wavelengths = xmlGetChildElement(element, L"wavelengths");
    if (wavelengths == nullptr)
        return result;
    XmlElementList children;
    xmlGetChildElements(element, children, tag);
    const Eigen::VectorXf lambda = utils::readXmlFloatVector(wavelengths);
    // Without matching children the result keeps its wavelengths and has no spectra.
    result.resize(lambda.size(), static_cast<Eigen::Index>(children.size()));
    result.wavelengths() = lambda;
    Eigen::Index row = 0;
    for (const xercesc::DOMElement* child : children)
        fillSpectrum(result, row++, child);
    return result;
}

void readXmlDenseMatrix(const xercesc::DOMElement* element, DenseMatrix& matrix)
{
    std::uint64_t sizes[2] = {0, 0};
    const wchar_t* names[2] = {L"M", L"N"};
    for (int i = 0; i < 2; ++i) {
        const std::wstring text = xmlGetAttribute(element, names[i], L"");
        // Only the error decides, so a size such as "12px" is taken as 12. An absent attribute
        // reads as empty text and ends in the throw below.
        const auto [complete, error] = parseUInt64(text, sizes[i]);
        (void)complete;
        if (error != std::errc{})
            vk::throwNumberParseError<std::uint64_t>(error, utils::toNarrowString(text, utils::StringEncoding::AnsiCodePage));
    }
    const std::uint64_t rows = sizes[0];
    const std::uint64_t columns = sizes[1];

    // The sizes come from the file: they must fit what the text can hold
    // before the matrix is allocated.
    const std::wstring text = elementText(element);
    // Each number needs a word of its own, so the word count is an upper limit for the values the
    // text can supply.
    const std::uint64_t available = detail::countWords(std::wstring_view(text));
    constexpr auto maxIndex = static_cast<std::uint64_t>(std::numeric_limits<Eigen::Index>::max());
    // Dividing avoids a product that could wrap: 2^33 x 2^33 would come out as 0 in 64 bits. For 2
    // x 3, six words pass as 6 / 3 = 2, while five are refused as 5 / 3 = 1. The comparison with
    // maxIndex keeps the casts below from turning negative.
    if (rows > maxIndex || columns > maxIndex || (columns != 0 && rows > available / columns))
        throw std::runtime_error("Matrix of " + std::to_string(rows) + " x " + std::to_string(columns) +
                                 " values in XML holds only " + std::to_string(available) + " numbers");

    // Words that are not numbers pass the count but stop the stream; the elements after that point
    // keep the zeros set here.
    matrix.setZero(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(columns));
    std::wistringstream stream(text);
    // A new stream takes the global locale, which might expect a decimal comma.
    stream.imbue(std::locale::classic());
    for (Eigen::Index i = 0; i < matrix.rows(); ++i)
        for (Eigen::Index j = 0; j < matrix.cols(); ++j)
            stream >> matrix(i, j);
}

} // namespace KELMIRO::legacy::btfdecode
