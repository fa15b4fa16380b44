/*
 * Reads and writes named, typed values stored as child elements, where the tag gives the type, a
 * name attribute identifies the entry, and the value sits in a value attribute or in the text.
 * Writers look for an entry of a compatible type and add a new one if there is none; readers
 * convert the text and compare it with the caller's old value. Lists such as vectors and matrices
 * are separated by semicolons. A reader returns true only if change reporting was asked for and
 * the value differs, so false does not mean that the entry is missing.
 */
#include "metadata/XmlEntries.h"

#include "metadata/xml/XmlUtilities.h"
#include "utils/NumberFormatting.h"
#include "utils/StringEncoding.h"
#include "vk/base/NumberParsing.h"
#include "vk/base/StringConversions.h"
#include "vk/base/Utf8.h"

#include <boost/algorithm/string/trim.hpp>
#include <xercesc/dom/DOM.hpp>

#include <cctype>
#include <charconv>
#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace KELMIRO {

namespace {

const std::wstring entryValueAttribute = L"value";

// Empty fields are dropped, so "1;;2" and "1;2;" both give two fields. A field of blanks is kept,
// and later fails as a number.
std::vector<std::wstring> splitEntryFields(const std::wstring& text, wchar_t delimiter)
{
    std::vector<std::wstring> tokens;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // find gives npos after the last delimiter; the minimum turns that into the end of the
        // text.
        const std::size_t end = std::min(text.find(delimiter, pos), text.size());
        if (end > pos) {
            tokens.push_back(text.substr(pos, end - pos));
        }
        pos = end + 1;
    }
    return tokens;
}

// Leading white space and one '+' (not followed by a sign) are skipped; the
// rest must be one number and nothing else.
template <typename T> T parseEntryNumber(const std::wstring& text)
{
    // A character outside ASCII becomes '?', which no number contains, so the text is refused
    // instead of being read in part.
    const std::string ascii = vk::to_plain_ascii_string(text, '?');
    std::size_t pos = 0;
    while (pos < ascii.size() && std::isspace(static_cast<unsigned char>(ascii[pos]))) {
        ++pos;
    }
    std::errc error = std::errc::invalid_argument;
    // from_chars accepts a leading '-' but no '+', so the plus is skipped by hand. Without the
    // look at the next character "+-5" would pass as -5.
    bool plusOk = true;
    if (pos < ascii.size() && ascii[pos] == '+') {
        ++pos;
        plusOk = pos < ascii.size() && ascii[pos] != '+' && ascii[pos] != '-';
    }
    if (plusOk) {
        const char* const end = ascii.data() + ascii.size();
        T value{};
        const auto result = std::from_chars(ascii.data() + pos, end, value);
        // from_chars reads "nan" and "inf" too, which no entry means.
        const bool finite = !std::is_floating_point_v<T> || std::isfinite(static_cast<double>(value));
        // Requiring the end of the text refuses "1.5x", where from_chars alone would be content
        // with 1.5.
        if (result.ec == std::errc{} && result.ptr == end && finite) {
            return value;
        }
        // A number that was read but is followed by other text, or is not finite, counts as
        // invalid; an overflow such as "1e999" keeps its own out-of-range code.
        error = result.ec == std::errc{} ? std::errc::invalid_argument : result.ec;
    }
    vk::throwNumberParseError<T>(error, vk::toUtf8Replacing(text));
}

// NaN on either side counts as a change, so a caller can start from NaN and see the first value
// read reported.
template <typename T> bool numberChanged(T before, T after)
{
    return std::isnan(before) || std::isnan(after) || before != after;
}

// Widens char by char, which is right for ASCII only; the callers pass formatted numbers.
std::wstring asciiToWide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// An entry found under a compatible type keeps its tag and only its value changes: writing a float
// to an existing int entry leaves it an int element. The new tag applies when no entry matches.
xercesc::DOMElement* writeTypedEntry(xercesc::DOMElement* element, const std::wstring& name,
                                     const std::wstring& typeList, const std::wstring& newTag, const std::wstring& text)
{
    xercesc::DOMElement* entry = xmlFindEntry(element, name, typeList);
    if (entry == nullptr) {
        entry = xmlAddChildElement(element, newTag);
        if (entry == nullptr) {
            return nullptr;
        }
        xmlSetAttribute(entry, L"name", name);
    }
    xmlSetEntryValue(entry, text);
    return entry;
}

// The value text of the entry, or nothing when there is none.
const xercesc::DOMElement* findTypedEntry(const xercesc::DOMElement* element, const std::wstring& name,
                                          const std::wstring& typeList, xercesc::DOMElement** found)
{
    // The optional output is set even when nothing is found, to null, which lets a caller tell a
    // missing entry from an unchanged value.
    xercesc::DOMElement* entry = xmlFindEntry(element, name, typeList);
    if (found != nullptr) {
        *found = entry;
    }
    return entry;
}

template <std::size_t N>
bool readNumberFields(const xercesc::DOMElement* entry, double (&values)[N], bool reportChange, bool transpose,
                      const char* countError)
{
    const std::vector<std::wstring> fields = splitEntryFields(xmlGetEntryValue(entry), L';');
    // Checked before any number is stored, so a wrong count leaves the caller's array as it was.
    if (fields.size() != N) {
        throw std::runtime_error(countError);
    }
    bool changed = false;
    for (std::size_t i = 0; i < N; ++i) {
        // Swaps row and column of a 3 by 3 matrix: field 1 goes to index 3 and field 5 to 2 * 3 +
        // 1 = 7. It makes sense for nine values, and the vec3 reader passes false.
        const std::size_t target = transpose ? (i % 3) * 3 + i / 3 : i;
        const double value = parseEntryNumber<double>(boost::algorithm::trim_copy(fields[i]));
        changed = changed || numberChanged(values[target], value);
        values[target] = value;
    }
    return reportChange && changed;
}

} // namespace

// The order of the type list decides before the order in the document: with "string|float" a
// string entry wins even if a float of the same name stands before it. Within one tag the first
// match is taken.
xercesc::DOMElement* xmlFindEntry(const xercesc::DOMElement* element, const std::wstring& name,
                                  const std::wstring& typeList)
{
    for (const std::wstring& tag : splitEntryFields(typeList, L'|')) {
        XmlElementList candidates;
        xmlGetChildElements(element, candidates, tag);
        for (xercesc::DOMElement* candidate : candidates) {
            if (xmlTagMatches(xmlGetAttribute(candidate, L"name", L""), name)) {
                return candidate;
            }
        }
    }
    return nullptr;
}

// The attribute has priority even when it is empty; the element text counts only if the attribute
// is absent. xmlSetEntryValue makes the same choice, so what is written is what is read back.
std::wstring xmlGetEntryValue(const xercesc::DOMElement* entry)
{
    if (xmlHasAttribute(entry, entryValueAttribute)) {
        return xmlGetAttribute(entry, entryValueAttribute, L"");
    }
    return xmlGetText(entry, false);
}

void xmlSetEntryValue(xercesc::DOMElement* entry, const std::wstring& text)
{
    if (xmlHasAttribute(entry, entryValueAttribute)) {
        xmlSetAttribute(entry, entryValueAttribute, text);
    } else {
        // New entries come here, as they carry only a name attribute at that point.
        xmlSetTextNode(entry, text);
    }
}

xercesc::DOMElement* xmlWriteStringEntry(xercesc::DOMElement* element, const std::wstring& name,
                                         const std::wstring& text)
{
    return writeTypedEntry(element, name, L"string|float|vec3|int|bool", L"string", text);
}

xercesc::DOMElement* xmlWriteFloatEntry(xercesc::DOMElement* element, const std::wstring& name, double value)
{
    return writeTypedEntry(element, name, L"float|int|bool", L"float", asciiToWide(utils::toStringChecked(value)));
}

xercesc::DOMElement* xmlWriteVec3Entry(xercesc::DOMElement* element, const std::wstring& name,
                                       const double (&values)[3])
{
    std::ostringstream text;
    // The classic locale keeps the decimal point and avoids digit grouping, whatever the global
    // locale is; parsing accepts nothing else.
    text.imbue(std::locale::classic());
    // Six decimals are fixed, so 0.1 is written as 0.100000 and 1.23456789 as 1.234568.
    text << std::fixed << std::setprecision(6) << values[0] << ';' << values[1] << ';' << values[2];
    return writeTypedEntry(element, name, L"floats|vec3", L"vec3", asciiToWide(text.str()));
}

xercesc::DOMElement* xmlWriteMat33Entry(xercesc::DOMElement* element, const std::wstring& name,
                                        const double (&values)[9])
{
    // Written in array order without transposing, so it is read back unchanged when the reader's
    // transpose is false.
    std::string text;
    for (std::size_t i = 0; i < 9; ++i) {
        if (i != 0)
            text += ';';
        text += utils::toStringChecked(values[i]);
    }
    return writeTypedEntry(element, name, L"floats|mat33", L"mat33", asciiToWide(text));
}

bool xmlReadFloatEntry(const xercesc::DOMElement* element, const std::wstring& name, double& value, bool reportChange,
                       xercesc::DOMElement** found)
{
    const xercesc::DOMElement* entry = findTypedEntry(element, name, L"float|int|bool", found);
    if (entry == nullptr) {
        return false;
    }
    // Trimming allows white space after the number too, which the parser would refuse. The
    // caller's value is assigned after parsing, so a bad text throws and leaves it alone.
    const double read = parseEntryNumber<double>(boost::algorithm::trim_copy(xmlGetEntryValue(entry)));
    const bool changed = numberChanged(value, read);
    value = read;
    return reportChange && changed;
}

bool xmlReadStringEntry(const xercesc::DOMElement* element, const std::wstring& name, std::wstring& value,
                        bool reportChange, xercesc::DOMElement** found)
{
    // Accepts numeric and matrix entries as well and hands out their raw text without checking it
    // as a number.
    const xercesc::DOMElement* entry = findTypedEntry(element, name, L"string|float|vec3|int|bool|mat33", found);
    if (entry == nullptr) {
        return false;
    }
    std::wstring read = xmlGetEntryValue(entry);
    const bool changed = read != value;
    value = std::move(read);
    return reportChange && changed;
}

bool xmlReadLatin1StringEntry(const xercesc::DOMElement* element, const std::wstring& name, std::string& value,
                              bool reportChange, xercesc::DOMElement** found)
{
    const xercesc::DOMElement* entry = findTypedEntry(element, name, L"string|float|vec3|int|bool|mat33", found);
    if (entry == nullptr) {
        return false;
    }
    // The conversion comes before the assignment, so if it throws the caller's string is
    // unchanged.
    std::string read = utils::toLatin1Strict(xmlGetEntryValue(entry));
    const bool changed = read != value;
    value = std::move(read);
    return reportChange && changed;
}

bool xmlReadVec3Entry(const xercesc::DOMElement* element, const std::wstring& name, double (&values)[3],
                      bool reportChange, xercesc::DOMElement** found)
{
    const xercesc::DOMElement* entry = findTypedEntry(element, name, L"floats|vec3", found);
    if (entry == nullptr) {
        return false;
    }
    return readNumberFields(entry, values, reportChange, false, "Entry for vec3 does not contain three values");
}

// Transposing happens while storing, and changes are judged against the target positions, so the
// caller's old matrix is compared in its own layout.
bool xmlReadMat33Entry(const xercesc::DOMElement* element, const std::wstring& name, double (&values)[9],
                       bool reportChange, bool transpose, xercesc::DOMElement** found)
{
    const xercesc::DOMElement* entry = findTypedEntry(element, name, L"floats|mat33", found);
    if (entry == nullptr) {
        return false;
    }
    return readNumberFields(entry, values, reportChange, transpose, "Entry for mat33 does not contain nine values");
}

void xmlSetFloatAttribute(xercesc::DOMElement* element, const std::wstring& attributeName, float value)
{
    xmlSetAttribute(element, attributeName, asciiToWide(utils::toStringChecked(value)));
}

bool xmlReadFloatAttribute(const xercesc::DOMElement* element, const std::wstring& attributeName, float& value,
                           bool reportChange)
{
    // A missing attribute is no error: the caller's value stays, which lets it serve as the
    // default.
    if (!xmlHasAttribute(element, attributeName)) {
        return false;
    }
    // Parsed directly as float, so "1e39" is out of range here although it would fit a double.
    const float read
        = parseEntryNumber<float>(boost::algorithm::trim_copy(xmlGetAttribute(element, attributeName, L"")));
    const bool changed = numberChanged(value, read);
    value = read;
    return reportChange && changed;
}

bool xmlReadStringAttribute(const xercesc::DOMElement* element, const std::wstring& attributeName, std::wstring& value,
                            bool reportChange)
{
    // An attribute that is present but empty replaces the value with an empty string, unlike a
    // missing one.
    if (!xmlHasAttribute(element, attributeName)) {
        return false;
    }
    std::wstring read = xmlGetAttribute(element, attributeName, L"");
    const bool changed = read != value;
    value = std::move(read);
    return reportChange && changed;
}

} // namespace KELMIRO
