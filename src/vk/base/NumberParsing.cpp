/*
 * Turns narrow and wide text into numbers and failed parses into exceptions. Integers go through a
 * hand-written digit loop, floating-point numbers through std::from_chars after the wide text has
 * been reduced to ASCII. Both routes parse into a local and store to the caller's value only on
 * success, which is what leaves it unchanged on an error. The finite variants add one check on top
 * of the wide route, and parseNumber joins the narrow integer route to the throwing functions.
 */
#include "vk/base/NumberParsing.h"

#include "vk/base/StringConversions.h"
#include "vk/base/Utf8.h"

#include <boost/core/demangle.hpp>

#include <charconv>
#include <cmath>

#include <cctype>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace vk {

namespace {

// Leading white space, one '+' (not followed by another sign) or a '-', then
// decimal digits up to the first other character; digits beyond the range
// are still consumed.
template <typename T>
std::pair<bool, std::errc> parseSignedDecimal(std::string_view text, T& value)
{
    std::size_t pos = 0;
    // The cast matters: std::isspace is undefined for negative values, which a plain char above
    // 127 may have.
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    if (pos == text.size())
        return {false, std::errc::invalid_argument};

    if (text[pos] == '+') {
        ++pos;
        // The end check also guards the look at text[pos] below. Refusing a second sign here stops
        // "+-1" from being read as -1.
        if (pos == text.size() || text[pos] == '+' || text[pos] == '-')
            return {false, std::errc::invalid_argument};
    }
    bool negative = false;
    if (text[pos] == '-') {
        negative = true;
        ++pos;
    }

    // The magnitude may reach max + 1 for a negative number.
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1u : 0u);
    std::uint64_t magnitude = 0;
    bool overflow = false;
    const std::size_t firstDigit = pos;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        if (!overflow) {
            const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
            // Tests magnitude * 10 + digit > limit without computing a product that could wrap.
            // For int the limit is 2147483647: after 214748364 a digit 7 gives a bound of
            // 214748364 and passes, while a digit 8 gives 214748363 and overflows. Once the flag
            // is set, the loop only skips the remaining digits, so the magnitude is no longer
            // meaningful.
            overflow = magnitude > (limit - digit) / 10;
            magnitude = magnitude * 10 + digit;
        }
    }
    const bool consumedAll = pos == text.size();
    // Catches a lone minus sign as well as text that starts with another character. It comes
    // before the overflow check, which needs at least one digit.
    if (pos == firstDigit)
        return {false, std::errc::invalid_argument};
    if (overflow)
        return {consumedAll, std::errc::result_out_of_range};

    // Negating in unsigned arithmetic keeps the minimum representable.
    value = negative ? static_cast<T>(0u - magnitude) : static_cast<T>(magnitude);
    return {consumedAll, std::errc{}};
}

} // namespace

template <>
std::pair<bool, std::errc> fromString<int>(std::string_view text, int& value)
{
    return parseSignedDecimal(text, value);
}

template <>
std::pair<bool, std::errc> fromString<long long>(std::string_view text, long long& value)
{
    return parseSignedDecimal(text, value);
}

namespace {

template <typename T>
std::pair<bool, std::errc> parseWideNumber(std::wstring_view text, T& value)
{
    const std::string ascii = to_plain_ascii_string(text, '?');
    const char* first = ascii.data();
    const char* const last = ascii.data() + ascii.size();
    while (first != last && std::isspace(static_cast<unsigned char>(*first)))
        ++first;
    // std::from_chars accepts a minus sign but no plus, so the plus is dropped here. Without the
    // check for a second sign, "+-1" would pass as -1.
    if (first != last && *first == '+') {
        ++first;
        if (first == last || *first == '+' || *first == '-')
            return {false, std::errc::invalid_argument};
    }
    T parsed{};
    const auto [end, error] = std::from_chars(first, last, parsed);
    // Unlike the integer route, an error here reports false for the whole text even when the
    // number reached its end: "1e99" as a float gives false and result_out_of_range.
    if (error != std::errc{})
        return {false, error};
    value = parsed;
    return {end == last, std::errc{}};
}

} // namespace

template <>
std::pair<bool, std::errc> fromString<float>(std::wstring_view text, float& value)
{
    return parseWideNumber(text, value);
}

template <>
std::pair<bool, std::errc> tryFromString<double>(std::wstring_view text, double& value)
{
    return parseWideNumber(text, value);
}

namespace {

template <typename T>
std::pair<bool, std::errc> parseFiniteWideNumber(std::wstring_view text, T& value)
{
    T parsed = value;
    const auto result = parseWideNumber(text, parsed);
    if (result.second != std::errc{})
        return result;
    // std::from_chars reads "nan" and "inf" without an error, so they have to be caught after the
    // parse. An overflow such as "1e999" has already returned above with its own error.
    if (!std::isfinite(parsed))
        return {false, std::errc::invalid_argument};
    value = parsed;
    return result;
}

} // namespace

std::pair<bool, std::errc> finiteFromString(std::wstring_view text, float& value)
{
    return parseFiniteWideNumber(text, value);
}

std::pair<bool, std::errc> finiteFromString(std::wstring_view text, double& value)
{
    return parseFiniteWideNumber(text, value);
}

void throwNumberParseError(std::errc error, std::string_view text, const std::type_info& type)
{
    std::string message = "failed to interpret \"";
    message.append(text);
    message += "\" as a number of type ";
    message += boost::core::demangle(type.name());
    // No error means the number was followed by other characters.
    if (error == std::errc{} || error == std::errc::invalid_argument)
        throw std::invalid_argument(message);
    if (error == std::errc::result_out_of_range)
        throw std::out_of_range(message);
    // Keeps the original condition in the exception's code, so a caller can still tell which one
    // it was.
    throw std::system_error(std::make_error_code(error), message);
}

void throwNumberParseError(std::errc error, std::wstring_view text, const std::type_info& type)
{
    // The text is whatever a file held; a value without a UTF-8 form must not
    // hide the parse error behind a conversion error.
    throwNumberParseError(error, toUtf8Replacing(text), type);
}

template <>
int parseNumber<int>(std::wstring_view text)
{
    int value = 0;
    // Trailing characters come back without an error, so both parts of the result must be tested:
    // "12 " stores 12 but is refused here.
    const auto [consumedAll, error] = fromString<int>(to_plain_ascii_string(text, '?'), value);
    if (consumedAll && error == std::errc{})
        return value;
    // Passes the original wide text, not the reduced one, so the message shows the real characters
    // and not question marks.
    throwNumberParseError<int>(error, text);
}

} // namespace vk
