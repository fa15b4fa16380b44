/*
 * Turns text into metadata values and values into text. Numbers in text go through one strict rule
 * that drops leading white space and a plus sign and then requires the rest to be a number to its
 * last character. parseDocValue picks a rule by data type name and, for a name it does not know,
 * tries number, date and plain text in turn. Writing visits the held alternative and streams it,
 * and docValueToWString wraps this with a fixed locale. toBool and toFloat share the text rules
 * but report failure through their return value.
 */
#include "metadata/YmfDocValueText.h"

#include "utils/logging/LoggingEnumerations.h"
#include "vk/base/StringConversions.h"
#include "vk/base/Utf8.h"
#include "ymf/core/YmfLogger.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <locale>
#include <sstream>
#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>

namespace ymf {

namespace {

// The part of the plain-ASCII text a number rule reads: after leading white
// space and one '+'; nothing when the '+' is followed by a sign or nothing.
std::optional<std::string> numberPart(const std::wstring& text)
{
    const std::string ascii = vk::to_plain_ascii_string(text, '?');
    std::size_t pos = 0;
    // std::from_chars skips neither white space nor a plus sign, so both are removed here. The
    // cast matters because isspace is undefined for negative char values.
    while (pos < ascii.size() && std::isspace(static_cast<unsigned char>(ascii[pos]))) {
        ++pos;
    }
    if (pos < ascii.size() && ascii[pos] == '+') {
        ++pos;
        // Without this check "+-5" would lose its plus and be read as -5.
        if (pos == ascii.size() || ascii[pos] == '+' || ascii[pos] == '-') {
            return std::nullopt;
        }
    }
    // Trailing white space stays in, so "5 " later fails as not fully read.
    return ascii.substr(pos);
}

// Reads the text as a T or gives nothing. For an integer type "12" and " +12" give 12, while
// "12a", "2.5" and an empty text fail.
template <typename T> std::optional<T> parseWholeNumber(const std::wstring& text)
{
    const std::optional<std::string> part = numberPart(text);
    if (!part) {
        return std::nullopt;
    }
    // Both pointers reach into part, which has to stay alive until stop has been compared with
    // end.
    const char* const begin = part->data();
    const char* const end = begin + part->size();
    T value{};
    // from_chars ignores the locale, so the decimal mark is a point everywhere. It also reports
    // overflow as an error: 2147483648 fails as an int32 rather than wrapping.
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    // from_chars reads "nan" and "inf" too, which no stored number means.
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value))
            return std::nullopt;
    }
    return value;
}

struct DateFormat
{
    const wchar_t* format;
    // Characters that must all occur somewhere in the text before the format is tried.
    const wchar_t* required;
    std::locale locale;
};

const std::array<DateFormat, 4>& dateFormats()
{
    // The facets are built once; the locales that own them are immutable.
    static const std::array<DateFormat, 4> formats = [] {
        const auto make = [](const wchar_t* format, const wchar_t* required) {
            // A facet made with the default reference count is deleted by the last locale that
            // holds it, so the bare new needs no matching delete.
            return DateFormat{format, required,
                              std::locale(std::locale::classic(), new boost::posix_time::wtime_input_facet(format))};
        };
        // The order counts, as the first format that parses wins: a text with '-', 'T' and ':'
        // also has the separators of the second and the last format.
        return std::array<DateFormat, 4>{make(L"%Y-%m-%dT%H:%M:%S", L"-T:"), make(L"%Y-%m-%d %H:%M:%S", L"-:"),
                                         make(L"%Y/%m/%d %H:%M:%S", L"/:"), make(L"%d-%m-%Y", L"-")};
    }();
    return formats;
}

void writeFloatList(std::wostream& stream, const float* values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) {
            stream << L' ';
        }
        stream << values[i];
    }
}

// Writes {4, 5} as "[4 5]" and an empty array as nothing at all, not as "[]".
template <typename T> void writeBracketed(std::wostream& stream, const std::vector<T>& values)
{
    if (values.empty()) {
        return;
    }
    stream << L'[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) {
            stream << L' ';
        }
        stream << values[i];
    }
    stream << L']';
}

// Puts each row in its own brackets with nothing between them: two rows of two give "[1 2][3 4]".
// Rows without columns leave no trace. It accepts any two-dimensional view, so slices of a 3D
// array can use it too.
template <typename Rows> void writeRows(std::wostream& stream, const Rows& rows)
{
    for (std::size_t r = 0; r < rows.shape()[0]; ++r) {
        if (rows.shape()[1] == 0) {
            continue;
        }
        stream << L'[';
        for (std::size_t c = 0; c < rows.shape()[1]; ++c) {
            if (c != 0) {
                stream << L' ';
            }
            stream << rows[r][c];
        }
        stream << L']';
    }
}

} // namespace

std::optional<std::int32_t> parseIntText(const std::wstring& text)
{
    return parseWholeNumber<std::int32_t>(text);
}

std::optional<bool> parseBoolText(const std::wstring& text)
{
    // 300 already fails to parse as an int8, and 2 parses but is turned down by the next test. "
    // +1" is true, whereas "1.0" and "true" fail.
    const std::optional<std::int8_t> number = parseWholeNumber<std::int8_t>(text);
    if (!number || (*number != 0 && *number != 1)) {
        return std::nullopt;
    }
    return *number == 1;
}

std::optional<float> parseFloatText(const std::wstring& text)
{
    return parseWholeNumber<float>(text);
}

// Tries the formats in order and writes to time only on success, so the caller's value survives a
// miss.
bool recognizeDate(const std::wstring& text, boost::posix_time::ptime& time)
{
    for (const DateFormat& candidate : dateFormats()) {
        bool hasSeparators = true;
        for (const wchar_t* c = candidate.required; *c != L'\0'; ++c) {
            // Rules out formats the text cannot have before a stream is built; a text with none of
            // the separators skips every format.
            hasSeparators = hasSeparators && text.find(*c) != std::wstring::npos;
        }
        if (!hasSeparators) {
            continue;
        }
        // A new stream for each format, so that the failure state and read position of one attempt
        // do not reach the next.
        std::wistringstream stream(text);
        stream.imbue(candidate.locale);
        boost::posix_time::ptime parsed(boost::posix_time::not_a_date_time);
        try {
            stream >> parsed;
        } catch (const std::exception&) {
            continue;
        }
        // A read can fail without throwing. As parsed starts out as not_a_date_time, which is
        // special, such a miss moves on to the next format.
        if (!parsed.is_special()) {
            time = parsed;
            return true;
        }
    }
    return false;
}

YmfDocValue parseDocValue(const std::wstring& text, const std::wstring& dataTypeName)
{
    using boost::algorithm::iequals;
    if (iequals(dataTypeName, L"Boolean")) {
        // The words count only under the type name Boolean, since parseBoolText knows just 0 and
        // 1. Any other text gives false.
        if (iequals(text, L"yes") || iequals(text, L"true")) {
            return YmfDocValue(true);
        }
        if (iequals(text, L"no") || iequals(text, L"false")) {
            return YmfDocValue(false);
        }
        return YmfDocValue(parseBoolText(text).value_or(false));
    }
    if (iequals(dataTypeName, L"Decimal")) {
        // A named type decides the kind even when the text does not fit: "abc" as Decimal becomes
        // 0 without a warning.
        return YmfDocValue(parseFloatText(text).value_or(0.0f));
    }
    if (iequals(dataTypeName, L"Integer")) {
        return YmfDocValue(parseIntText(text).value_or(0));
    }
    if (iequals(dataTypeName, L"String") || iequals(dataTypeName, L"Enumeration")) {
        return YmfDocValue(text);
    }
    // From here on the type name is unknown and the text decides. The float rule goes first, so
    // "1" becomes Decimal 1, not an Integer or a Boolean.
    if (const auto number = parseFloatText(text)) {
        return YmfDocValue(*number);
    }
    if (const auto number = parseIntText(text)) {
        return YmfDocValue(*number);
    }
    if (const auto flag = parseBoolText(text)) {
        return YmfDocValue(*flag);
    }
    boost::posix_time::ptime time;
    if (recognizeDate(text, time)) {
        // A date stays a String, but rewritten to ISO form, so the stored text can differ from the
        // one given; the log line records both.
        const std::wstring iso = boost::posix_time::to_iso_extended_wstring(time);
        BOOST_LOG_SEV(logger(), base::logging::ESeverity::info)
            << "recognized " << vk::toUtf8Replacing(text) << " as date and converted to iso standard "
            << vk::toUtf8Replacing(iso);
        return YmfDocValue(iso);
    }
    return YmfDocValue(text);
}

// Floats follow the precision and locale of the stream passed in. At the default of six
// significant digits 0.1234567 comes out as "0.123457", so reading the text back may not restore
// the value.
void writeDocValueText(std::wostream& stream, const YmfDocValue& value)
{
    std::visit(
        [&stream](const auto& held) {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, bool>) {
                // Picking the character by hand makes the result independent of the stream's
                // boolalpha flag.
                stream << (held ? L'1' : L'0');
            } else if constexpr (std::is_same_v<
                                     T, std::int32_t> || std::is_same_v<T, float> || std::is_same_v<T, std::wstring>) {
                stream << held;
            } else if constexpr (
                std::is_same_v<
                    T,
                    std::vector<
                        std::
                            int32_t>> || std::is_same_v<T, std::vector<float>> || std::is_same_v<T, std::vector<std::wstring>>) {
                writeBracketed(stream, held);
            } else if constexpr (std::is_same_v<T, boost::multi_array<float, 2>>) {
                using Range = boost::multi_array_types::index_range;
                writeRows(stream, held[boost::indices[Range()][Range()]]);
            } else if constexpr (std::is_same_v<T, boost::multi_array<float, 3>>) {
                if (held.shape()[0] == 0) {
                    return;
                }
                using Range = boost::multi_array_types::index_range;
                // Slices are parted by a space, rows within a slice by nothing: a 2x2x2 array of 1
                // to 8 gives "[[1 2][3 4] [5 6][7 8]]".
                stream << L'[';
                for (std::size_t s = 0; s < held.shape()[0]; ++s) {
                    if (s != 0) {
                        stream << L' ';
                    }
                    // A plain index in the first place removes that dimension and leaves the
                    // two-dimensional view writeRows needs.
                    writeRows(stream,
                              held[boost::indices[static_cast<boost::multi_array_types::index>(s)][Range()][Range()]]);
                }
                stream << L']';
            } else if constexpr (std::is_same_v<T, MultiDimArrayFloat>) {
                // The product over an empty shape would be 1, so that case is set to 0 and writes
                // nothing.
                std::uint64_t count = held.shape.empty() ? 0 : 1;
                for (const std::uint64_t size : held.shape) {
                    count *= size;
                }
                // Capped at the floats actually held, so that a shape larger than its data does
                // not read past the end: shape {2, 2} with three floats writes three.
                count = std::min<std::uint64_t>(count, held.data.size());
                if (count == 0) {
                    return;
                }
                stream << L'[';
                // The shape does not show in the text: 1 to 4 with shape {2, 2} gives "[1 2 3 4]".
                writeFloatList(stream, held.data.data(), count);
                stream << L']';
            } else if constexpr (std::is_same_v<T, vk::MatrixT<float, 3, 3>>) {
                // One line per row, without brackets and without a line break after the last.
                for (int r = 0; r < 3; ++r) {
                    if (r != 0) {
                        stream << L'\n';
                    }
                    stream << held(r, 0) << L' ' << held(r, 1) << L' ' << held(r, 2);
                }
            } else if constexpr (std::is_same_v<T, vk::MatrixT<float, 3, 1>>) {
                stream << held(0) << L' ' << held(1) << L' ' << held(2);
            } else {
                // Only SizeT is left for this branch, and 640 by 480 gives "640 x 480". An
                // alternative added to the variant lands here too and fails to compile unless it
                // has a width and a height.
                stream << held.width << L" x " << held.height;
            }
        },
        static_cast<const YmfDocValueVariant&>(value));
}

bool docValueToWString(const YmfDocValue& value, std::wstring& text)
{
    if (const auto* held = std::get_if<std::wstring>(&value)) {
        text = *held;
        return true;
    }
    std::wostringstream stream;
    // A new stream starts with the global locale, which may group digits or use a decimal comma.
    // The classic locale keeps the text the same whatever the program has set.
    stream.imbue(std::locale::classic());
    writeDocValueText(stream, value);
    text = stream.str();
    return true;
}

bool YmfDocValue::toBool(bool& out, bool fallback) const
{
    switch (kind()) {
    case YmfDocValueKind::Boolean:
        out = std::get<bool>(*this);
        return true;
    case YmfDocValueKind::Integer:
        out = std::get<std::int32_t>(*this) != 0;
        return true;
    case YmfDocValueKind::Decimal:
        out = std::get<float>(*this) != 0.0f;
        return true;
    case YmfDocValueKind::String:
        if (const auto flag = parseBoolText(std::get<std::wstring>(*this))) {
            out = *flag;
            return true;
        }
        // A text that fails its rule shares the fallback below with the kinds that have no rule.
        break;
    default:
        break;
    }
    out = fallback;
    return false;
}

bool YmfDocValue::toFloat(float& out, float fallback) const
{
    switch (kind()) {
    case YmfDocValueKind::Boolean:
        out = std::get<bool>(*this) ? 1.0f : 0.0f;
        return true;
    case YmfDocValueKind::Integer:
        out = static_cast<float>(std::get<std::int32_t>(*this));
        return true;
    case YmfDocValueKind::Decimal:
        out = std::get<float>(*this);
        return true;
    case YmfDocValueKind::String:
        // Nothing is logged on failure, unlike in textToFloat, so only the return value tells a
        // fallback from a number that was read.
        if (const auto number = parseFloatText(std::get<std::wstring>(*this))) {
            out = *number;
            return true;
        }
        break;
    default:
        break;
    }
    out = fallback;
    return false;
}

} // namespace ymf
