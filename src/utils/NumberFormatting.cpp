/*
 * Converts numbers to text with std::to_chars and throws when that fails. The one-argument form
 * supplies a stack buffer and calls the form that takes a span, where the work is done. NaNs take
 * a separate path that reads their bits to choose the spelling. On failure, the value is printed
 * again by other means for the exception message.
 */
#include "utils/NumberFormatting.h"

#include <boost/core/demangle.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <typeinfo>

namespace KELMIRO::utils {
namespace {

// Ample for the supported types: the shortest exact text of a double needs at most 24 characters,
// a long long at most 20.
constexpr std::size_t bufferSize = 50;

// Left undefined, so a floating type without a specialization fails to compile.
template <typename T>
struct FloatBits;

// Bits 0 to 22 are the mantissa, and its top bit tells a quiet NaN from a signalling one.
template <>
struct FloatBits<float>
{
    using Word = std::uint32_t;
    static constexpr Word signBit = Word(1) << 31;
    static constexpr Word mantissa = (Word(1) << 23) - 1;
    static constexpr Word quietBit = Word(1) << 22;
};

template <>
struct FloatBits<double>
{
    using Word = std::uint64_t;
    static constexpr Word signBit = Word(1) << 63;
    static constexpr Word mantissa = (Word(1) << 52) - 1;
    static constexpr Word quietBit = Word(1) << 51;
};

// std::to_chars spells every NaN "nan" or "-nan"; the stored texts
// distinguish signalling NaNs and the NaN of an invalid operation.
template <typename T>
std::to_chars_result writeNaN(T value, char* first, char* last)
{
    using Bits = FloatBits<T>;
    // A NaN compares false with every number, so its sign has to be read from the bits.
    const auto word = std::bit_cast<typename Bits::Word>(value);
    const bool negative = (word & Bits::signBit) != 0;
    const auto payload = word & Bits::mantissa;
    const char* spelling = "nan";
    // For float, 0x7F800001 gives "nan(snan)", 0xFFC00000 gives "-nan(ind)" and 0x7FC00000 gives
    // "nan".
    if ((payload & Bits::quietBit) == 0)
        spelling = "nan(snan)";
    else if (negative && payload == Bits::quietBit)
        spelling = "nan(ind)";

    const std::size_t length = (negative ? 1 : 0) + std::strlen(spelling);
    // Fails in the same form as std::to_chars, so the caller handles both results alike.
    if (static_cast<std::size_t>(last - first) < length)
        return {last, std::errc::value_too_large};
    char* out = first;
    if (negative)
        *out++ = '-';
    out = std::copy(spelling, spelling + std::strlen(spelling), out);
    return {out, std::errc{}};
}

template <typename T>
std::string valueForMessage(T value)
{
    char text[400]; // "%f" of the largest double has 316 characters
    if constexpr (std::is_floating_point_v<T>)
        std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    else
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
}

} // namespace

namespace detail {

template <typename T>
std::string toStringChecked(T value, std::span<char> buffer)
{
    char* const first = buffer.data();
    char* const last = buffer.data() + buffer.size();
    std::to_chars_result result;
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(value))
            result = writeNaN(value, first, last);
        else
            result = std::to_chars(first, last, value);
    } else {
        result = std::to_chars(first, last, value);
    }
    // No terminating NUL is written, so the end of the text comes from result.ptr.
    if (result.ec == std::errc{})
        return std::string(first, result.ptr);

    // For the int 12345 and three characters of space, the text names the value, the type int and
    // the size 3.
    const std::string message = "failed to print number (" + valueForMessage(value) + ") of type "
                                + boost::core::demangle(typeid(T).name()) + " to string buffer of size "
                                + std::to_string(buffer.size());
    if (result.ec == std::errc::value_too_large)
        throw std::range_error(message);
    throw std::system_error(std::make_error_code(result.ec), message);
}

// The template bodies are visible only here, so another type needs its own line in both
// instantiation lists.
template std::string toStringChecked<int>(int, std::span<char>);
template std::string toStringChecked<long long>(long long, std::span<char>);
template std::string toStringChecked<float>(float, std::span<char>);
template std::string toStringChecked<double>(double, std::span<char>);

} // namespace detail

template <typename T>
std::string toStringChecked(T value)
{
    char buffer[bufferSize];
    return detail::toStringChecked(value, std::span<char>(buffer));
}

template std::string toStringChecked<int>(int);
template std::string toStringChecked<long long>(long long);
template std::string toStringChecked<float>(float);
template std::string toStringChecked<double>(double);

} // namespace KELMIRO::utils
