#pragma once

#include "legacy/btfdecode/XmlValueReaders.h"
#include "metadata/xml/XmlUtilities.h"

#include <cstdint>
#include <string_view>

namespace KELMIRO::legacy::btfdecode::detail {

inline int intAttribute(const xercesc::DOMElement* element, const wchar_t* name, const wchar_t* defaultValue = L"")
{
    return parseXmlInt(xmlGetAttribute(element, name, defaultValue));
}

inline float numberAttribute(const xercesc::DOMElement* element, const wchar_t* name)
{
    return static_cast<float>(parseXmlDouble(xmlGetAttribute(element, name, L"")));
}

// White-space separated words: an upper bound of the numbers a text holds,
// counted without allocating, so sizes from a file can be checked first.
template <class Char>
std::uint64_t countWords(std::basic_string_view<Char> text)
{
    std::uint64_t count = 0;
    bool inWord = false;
    for (const Char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        if (!space && !inWord)
            ++count;
        inWord = !space;
    }
    return count;
}

} // namespace KELMIRO::legacy::btfdecode::detail
