#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <typeinfo>
#include <utility>

namespace vk {

// Reads a whole narrow text as a number of type T. The result tells whether
// the number reached the end of the text (trailing characters make it false
// but still store the value) and the error: std::errc{} (0) when none,
// invalid_argument when there is no number, result_out_of_range when it does
// not fit T. On an error the value is left unchanged.
template <typename T>
std::pair<bool, std::errc> fromString(std::string_view text, T& value);

// Leading white space, then one '+' (not followed by another sign) or a '-',
// then decimal digits; the digits are consumed even when they overflow.
template <>
std::pair<bool, std::errc> fromString<int>(std::string_view text, int& value);
template <>
std::pair<bool, std::errc> fromString<long long>(std::string_view text, long long& value);

// Reads a wide text as a number, as the importers and definition readers take
// numbers typed by people: the text is reduced to plain ASCII (other
// characters become '?'), leading white space is skipped and one '+' may
// lead, but not as the last character nor before another sign (then
// invalid_argument). The rest is read as by the narrow form.
template <typename T>
std::pair<bool, std::errc> fromString(std::wstring_view text, T& value);

template <>
std::pair<bool, std::errc> fromString<float>(std::wstring_view text, float& value);

// The wide form under the name the measurement and CxF code use: the same
// rules, never throws for bad input.
template <typename T>
std::pair<bool, std::errc> tryFromString(std::wstring_view text, T& value);

template <>
std::pair<bool, std::errc> tryFromString<double>(std::wstring_view text, double& value);

// As fromString<float> and tryFromString<double>, but a non-finite result
// ("nan", "inf", "infinity" in any case and with any sign) gives
// invalid_argument and leaves the value unchanged: for numbers read from
// files and peers, where only a finite value has a meaning.
std::pair<bool, std::errc> finiteFromString(std::wstring_view text, float& value);
std::pair<bool, std::errc> finiteFromString(std::wstring_view text, double& value);

// Throws for a failed parse of `text`: std::invalid_argument for no error
// (trailing characters) and invalid_argument, std::out_of_range for
// result_out_of_range, std::system_error otherwise.
[[noreturn]] void throwNumberParseError(std::errc error, std::string_view text, const std::type_info& type);

template <typename T>
[[noreturn]] void throwNumberParseError(std::errc error, std::string_view text)
{
    throwNumberParseError(error, text, typeid(T));
}

// The wide text appears in the message as UTF-8.
[[noreturn]] void throwNumberParseError(std::errc error, std::wstring_view text, const std::type_info& type);

template <typename T>
[[noreturn]] void throwNumberParseError(std::errc error, std::wstring_view text)
{
    throwNumberParseError(error, text, typeid(T));
}

// The whole wide text as a number: reduced to plain ASCII ('?' for other
// characters), then read by the narrow fromString. Anything after the digits,
// an overflow or no digits at all throw as throwNumberParseError does, with
// the given text in the message.
template <typename T>
T parseNumber(std::wstring_view text);

template <>
int parseNumber<int>(std::wstring_view text);

} // namespace vk
