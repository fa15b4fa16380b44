/*
 * Converts between wide and narrow strings one character at a time. The Latin-1 and ASCII
 * functions look at character values alone; the locale pair goes through mbrtowc and wcrtomb and
 * so depends on the calling thread's LC_CTYPE. Each locale call starts with a fresh mbstate_t, so
 * no shift state carries over to the next call.
 */
#include "vk/base/StringConversions.h"

#include <climits>
#include <cstdio>
#include <cwchar>
#include <stdexcept>

namespace vk {

std::wstring latin1_to_wstring(std::string_view text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (char byte : text)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
    return wide;
}

std::string to_plain_ascii_string(std::wstring_view text, char replacement)
{
    std::string narrow;
    narrow.reserve(text.size());
    for (wchar_t c : text) {
        // Unsigned, so that a negative value of a signed wchar_t compares as large and is replaced
        // instead of passing the test below 0x80.
        const auto value = static_cast<char32_t>(c);
        narrow.push_back(value < 0x80 ? static_cast<char>(value) : replacement);
    }
    return narrow;
}

std::string wstring_to_latin1_strict(std::wstring_view text)
{
    std::string narrow;
    narrow.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto value = static_cast<char32_t>(text[i]);
        if (value > 0xFF) {
            char message[96];
            std::snprintf(message, sizeof message, "character U+%04X at position %zu is outside Latin-1",
                          static_cast<unsigned>(value), i);
            // The exception copies the text, so the local buffer may end here.
            throw std::range_error(message);
        }
        narrow.push_back(static_cast<char>(value));
    }
    return narrow;
}

std::wstring current_locale_to_wstring(std::string_view text)
{
    std::wstring wide;
    wide.reserve(text.size());
    std::mbstate_t state{};
    std::size_t pos = 0;
    while (pos < text.size()) {
        wchar_t c = 0;
        const std::size_t result = std::mbrtowc(&c, text.data() + pos, text.size() - pos, &state);
        if (result == static_cast<std::size_t>(-1)) {
            // Skip one byte and resynchronise on the next.
            wide.push_back(L'\uFFFD');
            // After an error the conversion state is unspecified and must not be used again.
            state = std::mbstate_t{};
            ++pos;
        } else if (result == static_cast<std::size_t>(-2)) {
            // The text ends inside a multibyte sequence.
            wide.push_back(L'\uFFFD');
            // The call was offered all the remaining bytes, so a cut sequence gives one U+FFFD,
            // however many of its bytes are there.
            break;
        } else {
            wide.push_back(c);
            // 0 means an embedded zero byte, which is kept.
            pos += result == 0 ? 1 : result;
        }
    }
    return wide;
}

std::string wstring_to_current_locale(std::wstring_view text)
{
    std::string narrow;
    narrow.reserve(text.size());
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (wchar_t c : text) {
        const std::size_t result = std::wcrtomb(buffer, c, &state);
        if (result == static_cast<std::size_t>(-1)) {
            narrow.push_back('?');
            state = std::mbstate_t{};
        } else {
            // wcrtomb adds no terminator, so the length comes from its result; L'\0' itself gives
            // one zero byte, which is kept.
            narrow.append(buffer, result);
        }
    }
    return narrow;
}

} // namespace vk
