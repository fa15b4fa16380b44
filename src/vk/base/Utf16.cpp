#include "vk/base/Utf16.h"

namespace vk {
namespace {

constexpr char32_t firstSupplementary = 0x10000;
constexpr char32_t lastCodePoint = 0x10FFFF;

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

} // namespace

std::size_t utf16Length(std::wstring_view text) noexcept
{
    std::size_t length = 0;
    for (wchar_t c : text) {
        const auto value = static_cast<char32_t>(c);
        length += (value >= firstSupplementary && value <= lastCodePoint) ? 2 : 1;
    }
    return length;
}

std::u16string toUtf16(std::wstring_view text)
{
    std::u16string units;
    units.reserve(utf16Length(text));
    for (wchar_t c : text) {
        const auto value = static_cast<char32_t>(c);
        if (value >= firstSupplementary && value <= lastCodePoint) {
            const char32_t offset = value - firstSupplementary;
            units.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
        } else {
            // Values beyond U+10FFFF cannot be represented; keep the low unit
            // rather than dropping the character silently.
            units.push_back(static_cast<char16_t>(value & 0xFFFF));
        }
    }
    return units;
}

std::wstring fromUtf16(std::u16string_view units)
{
    std::wstring text;
    text.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (isHighSurrogate(unit) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
            const char32_t value = firstSupplementary + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
            text.push_back(static_cast<wchar_t>(value));
            ++i;
        } else {
            text.push_back(static_cast<wchar_t>(unit));
        }
    }
    return text;
}

} // namespace vk
