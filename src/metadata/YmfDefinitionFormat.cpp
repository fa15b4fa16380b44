/*
 * Turns the attribute texts of definition files into typed values. Bad data types, Booleans and
 * numbers come back as an empty optional, leaving the caller to report them, whereas a node path
 * accepts whatever text it is given.
 */
#include "metadata/YmfDefinitionFormat.h"

#include "metadata/xml/XmlUtilities.h"
#include "utils/StringEncoding.h"
#include "vk/base/NumberParsing.h"
#include "ymf/core/NodeNames.h"

#include <locale>

namespace Libraries::Materials::MetaData {

std::optional<YmfDataType> definitionDataType(const std::wstring& text)
{
    if (text.empty())
        return YmfDataType::String;
    // The index becomes the enum value, so the order must follow YmfDataType: "Boolean" at index 2
    // is code 2.
    static const wchar_t* const names[] = {L"String", L"DateTime", L"Boolean", L"Integer", L"Decimal", L"Enumeration"};
    for (std::size_t code = 0; code < std::size(names); ++code)
        if (KELMIRO::xmlTagMatches(text, names[code]))
            return static_cast<YmfDataType>(code);
    return std::nullopt;
}

std::optional<bool> parseDefinitionBoolean(const std::wstring& text)
{
    if (KELMIRO::xmlTagMatches(text, L"True") || KELMIRO::xmlTagMatches(text, L"Yes"))
        return true;
    if (KELMIRO::xmlTagMatches(text, L"False") || KELMIRO::xmlTagMatches(text, L"No"))
        return false;
    return std::nullopt;
}

std::optional<std::int32_t> parseDefinitionInteger(const std::wstring& text)
{
    if (text.empty())
        return std::nullopt;
    int value = 0;
    const auto [whole, error] = vk::fromString<int>(KELMIRO::utils::toPlainAscii(text), value);
    if (!whole || error != std::errc{})
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<float> parseDefinitionDecimal(const std::wstring& text)
{
    float value = 0.0f;
    // Both results count: the number must take up the whole text and also be in range, so "2.5 "
    // and "1e99" are both refused.
    const auto [whole, error] = vk::finiteFromString(text, value);
    if (!whole || error != std::errc{})
        return std::nullopt;
    return value;
}

YmfNodePath parseDefinitionNodePath(const std::wstring& text)
{
    // A copy of the global locale, which therefore decides what counts as white space.
    const std::locale locale;
    const auto isSeparator = [](wchar_t c) { return c == L'/' || c == L'\\'; };
    const auto trimmed = [&](std::wstring_view name) {
        while (!name.empty() && std::isspace(name.front(), locale))
            name.remove_prefix(1);
        while (!name.empty() && std::isspace(name.back(), locale))
            name.remove_suffix(1);
        return name;
    };

    YmfNodePath path;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < text.size() && !isSeparator(text[end]))
            ++end;
        path.push_back(ymf::escapeNodeName(trimmed(std::wstring_view(text).substr(start, end - start))));
        // Leaving before separators are skipped keeps a plain last name from being followed by an
        // empty one. For "a/" the first pass stores "a" and moves start to 2, the text's length;
        // the second stores the empty name and ends.
        if (end == text.size())
            break;
        while (end < text.size() && isSeparator(text[end]))
            ++end;
        start = end;
    }
    return path;
}

} // namespace Libraries::Materials::MetaData
