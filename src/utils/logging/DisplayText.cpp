/*
 * Prepares text for messages and logs by two independent steps, one limiting its length and one
 * spelling out characters that would act on the display; neither calls the other, so a caller that
 * needs both applies both.
 */
#include "utils/logging/DisplayText.h"

#include <cstdint>

namespace KELMIRO::utils {
namespace {

// Compared as unsigned, so a negative wchar_t becomes a large value and not a control character.
bool isControlCharacter(wchar_t c)
{
    const auto value = static_cast<std::uint32_t>(c);
    return value <= 0x1F || (value >= 0x7F && value <= 0x9F);
}

// Characters that break a line in some viewers (the line and paragraph
// separators) or reorder what follows them on the line (the bidirectional
// marks, embeddings, overrides and isolates).
bool isLayoutCharacter(wchar_t c)
{
    const auto value = static_cast<std::uint32_t>(c);
    return value == 0x200E || value == 0x200F || value == 0x2028 || value == 0x2029
        || (value >= 0x202A && value <= 0x202E) || (value >= 0x2066 && value <= 0x2069);
}

} // namespace

std::wstring cutForDisplay(std::wstring_view text, std::size_t maximumLength)
{
    if (text.size() <= maximumLength)
        return std::wstring(text);
    // The notice comes on top of the limit, so the result is longer than maximumLength.
    return std::wstring(text.substr(0, maximumLength)) + L"[... cut, " + std::to_wstring(text.size())
           + L" characters in all]";
}

std::wstring escapeControlCharacters(std::wstring_view text)
{
    static constexpr wchar_t hexDigits[] = L"0123456789abcdef";
    std::wstring escaped;
    escaped.reserve(text.size());
    for (const wchar_t c : text) {
        // Tested first, since these are not control characters and the next branch would copy them
        // unchanged.
        if (isLayoutCharacter(c)) {
            escaped += L"\\u";
            // Shifts of 12, 8, 4 and 0 give U+202E as 2, 0, 2, e.
            for (int shift = 12; shift >= 0; shift -= 4)
                escaped.push_back(hexDigits[(static_cast<std::uint32_t>(c) >> shift) & 0xF]);
            continue;
        }
        if (!isControlCharacter(c)) {
            escaped.push_back(c);
            continue;
        }
        switch (c) {
        case L'\t': escaped += L"\\t"; break;
        case L'\n': escaped += L"\\n"; break;
        case L'\r': escaped += L"\\r"; break;
        default:
            // Two digits suffice, as control characters end at 0x9F.
            escaped += L"\\x";
            escaped.push_back(hexDigits[(static_cast<std::uint32_t>(c) >> 4) & 0xF]);
            escaped.push_back(hexDigits[static_cast<std::uint32_t>(c) & 0xF]);
            break;
        }
    }
    return escaped;
}

} // namespace KELMIRO::utils
