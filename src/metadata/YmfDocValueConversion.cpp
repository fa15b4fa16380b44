/*
 * Converts a metadata value into the kind another value already has, with warnings for lossy steps
 * and an exception where no rule exists. convertDocValue copies when the kinds match and otherwise
 * picks the function for the target's kind; that function switches on the source's kind and passes
 * text and arrays on to helpers. The text helpers turn a failed parse into a warning plus a
 * default. No state is kept here, and the context serves only to name the value in warnings.
 */
#include "metadata/YmfDocValueConversion.h"

#include "metadata/YmfDocValueText.h"
#include "utils/logging/LoggingEnumerations.h"
#include "vk/base/Utf8.h"
#include "ymf/core/YmfLogger.h"

#include <boost/log/sources/record_ostream.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace ymf {

namespace {

// Marked noreturn so that the switches below can end in it without returning a value.
[[noreturn]] void throwUnsupportedConversion()
{
    throw std::runtime_error("type not supported for conversion");
}

// The message must end in an opening bracket, since only the closing one is added: "...
// information (" with the context n.v is logged as "... information (n.v)".
void warnConversion(const char* message, const std::wstring& context)
{
    BOOST_LOG_SEV(logger(), base::logging::ESeverity::warning) << message << vk::toUtf8Replacing(context) << ")";
}

// Unlike warnConversion this quotes the text that failed and names the type it should have become.
void warnTextConversion(const std::wstring& text, const char* target, const std::wstring& context)
{
    BOOST_LOG_SEV(logger(), base::logging::ESeverity::warning)
        << "Conversion of string '" << vk::toUtf8Replacing(text) << "' to " << target
        << " failed: possible loss of information (" << vk::toUtf8Replacing(context) << ")";
}

// Casting a float that does not fit into int32 is undefined, so the range is tested first. The
// upper test is strict because 2147483648 is the first float too large; the largest int32 itself
// has no exact float. 2.7 gives 2 and -2.7 gives -2, while NaN, infinities and anything out of
// range give the smallest int32.
std::int32_t truncateToInt(float value)
{
    // NaN fails both comparisons.
    if (value >= -2147483648.0f && value < 2147483648.0f) {
        return static_cast<std::int32_t>(value);
    }
    return std::numeric_limits<std::int32_t>::min();
}

// Takes the first element and warns only when others are dropped: {4, 5} gives 4 with a warning,
// {4} gives 4 and an empty array gives 0, both silently.
template <typename T> std::int32_t firstAsInt(const std::vector<T>& values, const std::wstring& context)
{
    if (values.empty()) {
        return 0;
    }
    if (values.size() > 1) {
        warnConversion("Convert array to single value: loss of information (", context);
    }
    if constexpr (std::is_same_v<T, float>) {
        // A lost fraction is not reported here, so the one-element array {5.5} gives 5 without a
        // warning.
        return truncateToInt(values.front());
    } else {
        return values.front();
    }
}

template <typename T> float firstAsFloat(const std::vector<T>& values, const std::wstring& context)
{
    if (values.empty()) {
        return 0.0f;
    }
    if (values.size() > 1) {
        warnConversion("Convert array to single value: loss of information (", context);
    }
    // Integers beyond 2^24 in magnitude may round, silently: 16777217 becomes 16777216.
    return static_cast<float>(values.front());
}

template <typename T> DocVec3 arrayToVec3(const std::vector<T>& values, const std::wstring& context)
{
    if (values.size() > 3) {
        warnConversion("Convert array with more than 3 elements to Vec3f: loss of information (", context);
    } else if (values.size() < 3) {
        warnConversion("Convert array with less than 3 elements to Vec3f: missing values are set to 0 (", context);
    }
    // Starting from zero fills the missing components, so {1, 2} gives (1, 2, 0) and an empty
    // array the zero vector. The loop stops at three, so {1, 2, 3, 4} gives (1, 2, 3).
    DocVec3 result = DocVec3::Zero();
    for (std::size_t i = 0; i < values.size() && i < 3; ++i) {
        result(static_cast<int>(i)) = static_cast<float>(values[i]);
    }
    return result;
}

} // namespace

std::int32_t textToInt(const std::wstring& text, const std::wstring& context)
{
    // The optional tells a parsed zero from a failure: "0" gives 0 silently, "abc" gives 0 with
    // the warning.
    if (const auto number = parseIntText(text)) {
        return *number;
    }
    warnConversion("Conversion of string to int failed: possible loss of information (", context);
    return 0;
}

bool textToBool(const std::wstring& text, const std::wstring& context)
{
    // The text rule accepts only the numbers 0 and 1, so the word "true" ends up as false with a
    // warning.
    if (const auto flag = parseBoolText(text)) {
        return *flag;
    }
    warnTextConversion(text, "bool", context);
    return false;
}

float textToFloat(const std::wstring& text, const std::wstring& context)
{
    if (const auto number = parseFloatText(text)) {
        return *number;
    }
    warnTextConversion(text, "float", context);
    return 0.0f;
}

std::vector<float> textToFloatArray(const std::wstring& text, const std::wstring& context)
{
    // A failed text gives no element at all, whereas textsToFloatArray puts a 0 in its place.
    if (const auto number = parseFloatText(text)) {
        return {*number};
    }
    warnTextConversion(text, "float", context);
    return {};
}

std::vector<float> textsToFloatArray(const std::vector<std::wstring>& texts, const std::wstring& context)
{
    std::vector<float> result;
    result.reserve(texts.size());
    for (const std::wstring& text : texts) {
        // Pushing the 0 of a failed text keeps later elements at their index: "1", "x", "3" gives
        // {1, 0, 3}, with one warning for "x".
        result.push_back(textToFloat(text, context));
    }
    return result;
}

bool docValueToBool(const YmfDocValue& source, const std::wstring& context)
{
    switch (source.kind()) {
    // convertDocValue does not get here, as it copies values of equal kind itself; the case serves
    // direct callers.
    case YmfDocValueKind::Boolean:
        return std::get<bool>(source);
    case YmfDocValueKind::Integer:
        // Logged for every integer, even for 0 and 1, which lose nothing.
        warnConversion("Convert int to bool value: possible loss of information (", context);
        return std::get<std::int32_t>(source) != 0;
    case YmfDocValueKind::Decimal:
        warnConversion("Convert float to bool value: loss of information (", context);
        return std::get<float>(source) != 0.0f;
    case YmfDocValueKind::ArrayInt1D: {
        const auto& values = std::get<std::vector<std::int32_t>>(source);
        // Returning ahead of the warning keeps an empty array silent.
        if (values.empty()) {
            return false;
        }
        // Logged even for a single element, unlike in firstAsInt, which warns from two elements
        // on.
        warnConversion("Convert int array to single bool value: loss of information (", context);
        return values.front() != 0;
    }
    case YmfDocValueKind::ArrayDec1D: {
        const auto& values = std::get<std::vector<float>>(source);
        if (values.empty()) {
            return false;
        }
        warnConversion("Convert float array to single bool value: loss of information (", context);
        return values.front() != 0.0f;
    }
    case YmfDocValueKind::String:
        return textToBool(std::get<std::wstring>(source), context);
    default:
        throwUnsupportedConversion();
    }
}

std::int32_t docValueToInt(const YmfDocValue& source, const std::wstring& context)
{
    switch (source.kind()) {
    case YmfDocValueKind::Boolean:
        return std::get<bool>(source) ? 1 : 0;
    case YmfDocValueKind::Integer:
        return std::get<std::int32_t>(source);
    case YmfDocValueKind::Decimal:
        // Logged whatever the value, so a whole number such as 2.0 warns as well.
        warnConversion("Convert float to int: possible loss of information (", context);
        return truncateToInt(std::get<float>(source));
    case YmfDocValueKind::ArrayInt1D:
        return firstAsInt(std::get<std::vector<std::int32_t>>(source), context);
    case YmfDocValueKind::ArrayDec1D:
        return firstAsInt(std::get<std::vector<float>>(source), context);
    case YmfDocValueKind::String:
        return textToInt(std::get<std::wstring>(source), context);
    default:
        throwUnsupportedConversion();
    }
}

float docValueToFloat(const YmfDocValue& source, const std::wstring& context)
{
    switch (source.kind()) {
    case YmfDocValueKind::Boolean:
        return std::get<bool>(source) ? 1.0f : 0.0f;
    case YmfDocValueKind::Integer:
        return static_cast<float>(std::get<std::int32_t>(source));
    case YmfDocValueKind::Decimal:
        return std::get<float>(source);
    case YmfDocValueKind::ArrayInt1D:
        return firstAsFloat(std::get<std::vector<std::int32_t>>(source), context);
    case YmfDocValueKind::ArrayDec1D:
        return firstAsFloat(std::get<std::vector<float>>(source), context);
    case YmfDocValueKind::String:
        return textToFloat(std::get<std::wstring>(source), context);
    default:
        throwUnsupportedConversion();
    }
}

// Boolean has no case here and throws, although it converts to a single int or float.
std::vector<float> docValueToFloatArray(const YmfDocValue& source, const std::wstring& context)
{
    switch (source.kind()) {
    case YmfDocValueKind::Integer:
        return {static_cast<float>(std::get<std::int32_t>(source))};
    case YmfDocValueKind::Decimal:
        return {std::get<float>(source)};
    case YmfDocValueKind::ArrayInt1D: {
        const auto& values = std::get<std::vector<std::int32_t>>(source);
        return std::vector<float>(values.begin(), values.end());
    }
    case YmfDocValueKind::ArrayDec1D:
        return std::get<std::vector<float>>(source);
    case YmfDocValueKind::String:
        return textToFloatArray(std::get<std::wstring>(source), context);
    case YmfDocValueKind::ArrayString:
        return textsToFloatArray(std::get<std::vector<std::wstring>>(source), context);
    case YmfDocValueKind::Vec2D: {
        const auto& vec = std::get<DocVec3>(source);
        return {vec(0), vec(1), vec(2)};
    }
    case YmfDocValueKind::SizeInt: {
        const auto& size = std::get<vk::SizeT<std::int32_t>>(source);
        // The width comes first: 640 by 480 gives {640, 480}.
        return {static_cast<float>(size.width), static_cast<float>(size.height)};
    }
    default:
        throwUnsupportedConversion();
    }
}

DocVec3 intArrayToVec3(const std::vector<std::int32_t>& source, const std::wstring& context)
{
    return arrayToVec3(source, context);
}

DocVec3 floatArrayToVec3(const std::vector<float>& source, const std::wstring& context)
{
    return arrayToVec3(source, context);
}

std::wstring docValueToText(const YmfDocValue& source, const std::wstring& /*context*/)
{
    std::wstring text;
    // The return value can be dropped because docValueToWString returns true for every kind.
    docValueToWString(source, text);
    return text;
}

void convertDocValue(YmfDocValue& target, const YmfDocValue& source, const std::wstring& context)
{
    // The only way into target kinds without a branch below, such as Mat33, SizeInt or ArrayInt1D:
    // they accept a source of their own kind and nothing else.
    if (target.kind() == source.kind()) {
        target = source;
        return;
    }
    // Each branch computes the result before it touches the target, so a
    // throw leaves the target as it was.
    switch (target.kind()) {
    case YmfDocValueKind::Boolean:
        // The converter's return type selects the variant alternative, here bool, and that is what
        // keeps the target's kind unchanged.
        target = YmfDocValue(docValueToBool(source, context));
        return;
    case YmfDocValueKind::Integer:
        target = YmfDocValue(docValueToInt(source, context));
        return;
    case YmfDocValueKind::Decimal:
        target = YmfDocValue(docValueToFloat(source, context));
        return;
    case YmfDocValueKind::ArrayDec1D:
        target = YmfDocValue(docValueToFloatArray(source, context));
        return;
    case YmfDocValueKind::String:
        target = YmfDocValue(docValueToText(source, context));
        return;
    case YmfDocValueKind::Vec2D:
        // A single number fills all three components, so 0.5 gives (0.5, 0.5, 0.5), while arrays
        // go through arrayToVec3 with its warnings. Text and Boolean have no rule for this target.
        switch (source.kind()) {
        case YmfDocValueKind::Integer:
            target = YmfDocValue(DocVec3::Constant(static_cast<float>(std::get<std::int32_t>(source))).eval());
            return;
        case YmfDocValueKind::Decimal:
            target = YmfDocValue(DocVec3::Constant(std::get<float>(source)).eval());
            return;
        case YmfDocValueKind::ArrayInt1D:
            target = YmfDocValue(intArrayToVec3(std::get<std::vector<std::int32_t>>(source), context));
            return;
        case YmfDocValueKind::ArrayDec1D:
            target = YmfDocValue(floatArrayToVec3(std::get<std::vector<float>>(source), context));
            return;
        default:
            throwUnsupportedConversion();
        }
    default:
        throwUnsupportedConversion();
    }
}

} // namespace ymf
