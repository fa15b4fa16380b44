/*
 * Converts text between narrow and wide strings by picking a library conversion for the requested
 * encoding. Both directions handle empty text first, then switch over the enumeration. Whether bad
 * input throws or is replaced depends on the conversion chosen.
 */
#include "utils/StringEncoding.h"

#include "vk/base/StringConversions.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>

namespace KELMIRO::utils {
namespace {

// Each byte is sign-extended to a 16-bit unit, so 0x80..0xFF become
// 0xFF80..0xFFFF; for the ASCII texts callers pass this is the identity.
std::wstring widenSignedBytes(std::string_view text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (char byte : text) {
        // The step through int8_t makes the sign extension independent of whether plain char is
        // signed; the step through uint16_t keeps the result to 16 bits. 0xE9 becomes -23, then
        // 0xFFE9, not 0xFFFFFFE9.
        const auto unit = static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<std::int8_t>(byte)));
        wide.push_back(static_cast<wchar_t>(unit));
    }
    return wide;
}

} // namespace

std::wstring toWideString(std::string_view text, StringEncoding encoding)
{
    if (text.empty())
        return {};
    switch (encoding) {
    case StringEncoding::Utf8:
        return vk::fromUtf8(text);
    case StringEncoding::CurrentLocale:
        return vk::current_locale_to_wstring(text);
    case StringEncoding::AnsiCodePage:
    case StringEncoding::ConsoleOutputCodePage:
    case StringEncoding::ConsoleInputCodePage:
        return vk::fromUtf8Replacing(text);
    case StringEncoding::Path:
        return vk::widePath(boost::filesystem::path(text.begin(), text.end()));
    case StringEncoding::PlainAscii:
        return widenSignedBytes(text);
    }
    // Reached only by a value outside the enumeration, as each case returns.
    return {};
}

std::string toNarrowString(std::wstring_view text, StringEncoding encoding)
{
    if (text.empty())
        return {};
    switch (encoding) {
    case StringEncoding::Utf8:
        return vk::toUtf8(text);
    case StringEncoding::CurrentLocale:
        return vk::wstring_to_current_locale(text);
    case StringEncoding::AnsiCodePage:
    case StringEncoding::ConsoleOutputCodePage:
    case StringEncoding::ConsoleInputCodePage:
        return vk::toUtf8Replacing(text);
    case StringEncoding::Path:
        // The same strict conversion as Utf8; only the widening direction goes through a path
        // object.
        return vk::toUtf8(text);
    case StringEncoding::PlainAscii:
        // The output is ASCII, so bytes from 0x80 up, once widened, do not survive the way back.
        return vk::to_plain_ascii_string(text, '?');
    }
    return {};
}

std::wstring latin1ToWString(std::string_view text) { return vk::latin1_to_wstring(text); }

std::string toPlainAscii(std::wstring_view text) { return vk::to_plain_ascii_string(text, '?'); }

std::string toLatin1Strict(std::wstring_view text) { return vk::wstring_to_latin1_strict(text); }

} // namespace KELMIRO::utils
