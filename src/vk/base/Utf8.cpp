#include "vk/base/Utf8.h"

#include "vk/base/StringConversions.h"

#include <cstdio>
#include <stdexcept>

namespace vk {
namespace {

constexpr char32_t replacementCharacter = 0xFFFD;
constexpr std::size_t wellFormed = std::string_view::npos;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool isSurrogate(char32_t value) { return value >= 0xD800 && value <= 0xDFFF; }

// Decodes the sequence starting at bytes[pos]. On success returns the code
// point and the sequence length; on failure the code point is 0 and the
// length is that of the maximal ill-formed subpart (at least 1).
struct Decoded
{
    char32_t codePoint;
    std::size_t length;
    bool valid;
};

Decoded decodeAt(std::string_view bytes, std::size_t pos)
{
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80)
        return {lead, 1, true};

    std::size_t length = 0;
    char32_t value = 0;
    // The allowed range of the second byte excludes overlong forms (E0, F0),
    // surrogates (ED) and values above U+10FFFF (F4) up front.
    unsigned char secondMin = 0x80;
    unsigned char secondMax = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            secondMin = 0xA0;
        else if (lead == 0xED)
            secondMax = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            secondMin = 0x90;
        else if (lead == 0xF4)
            secondMax = 0x8F;
    } else {
        return {0, 1, false};
    }

    std::size_t consumed = 1;
    for (; consumed < length; ++consumed) {
        if (pos + consumed >= bytes.size())
            return {0, consumed, false};
        const auto byte = static_cast<unsigned char>(bytes[pos + consumed]);
        const bool inRange = consumed == 1 ? (byte >= secondMin && byte <= secondMax) : isContinuation(byte);
        if (!inRange)
            return {0, consumed, false};
        value = (value << 6) | (byte & 0x3F);
    }
    return {value, length, true};
}

// Returns the offset of the first ill-formed sequence, or wellFormed.
std::size_t decode(std::string_view bytes, bool replace, std::wstring& text)
{
    text.clear();
    text.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Decoded d = decodeAt(bytes, pos);
        if (!d.valid && !replace)
            return pos;
        text.push_back(static_cast<wchar_t>(d.valid ? d.codePoint : replacementCharacter));
        pos += d.length;
    }
    return wellFormed;
}

void appendUtf8(std::string& out, char32_t value)
{
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (value >> 6)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (value >> 12)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (value >> 18)));
        out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
}

std::string encode(std::wstring_view text, bool replace)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto value = static_cast<char32_t>(text[i]);
        if (value > 0x10FFFF || isSurrogate(value)) {
            if (!replace) {
                char message[96];
                std::snprintf(message, sizeof message, "character value 0x%X at position %zu has no UTF-8 form",
                              static_cast<unsigned>(value), i);
                throw std::range_error(message);
            }
            appendUtf8(out, replacementCharacter);
        } else {
            appendUtf8(out, value);
        }
    }
    return out;
}

} // namespace

std::wstring fromUtf8(std::string_view bytes)
{
    std::wstring text;
    const std::size_t errorAt = decode(bytes, false, text);
    if (errorAt != wellFormed)
        throw std::range_error("invalid UTF-8 sequence at byte offset " + std::to_string(errorAt));
    return text;
}

std::optional<std::wstring> tryFromUtf8(std::string_view bytes)
{
    std::wstring text;
    if (decode(bytes, false, text) != wellFormed)
        return std::nullopt;
    return text;
}

std::wstring fromUtf8Replacing(std::string_view bytes)
{
    std::wstring text;
    decode(bytes, true, text);
    return text;
}

std::wstring fromUtf8Escaping(std::string_view bytes)
{
    static constexpr wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    text.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Decoded d = decodeAt(bytes, pos);
        if (d.valid) {
            text.push_back(static_cast<wchar_t>(d.codePoint));
        } else {
            for (std::size_t i = 0; i < d.length; ++i) {
                const auto byte = static_cast<unsigned char>(bytes[pos + i]);
                text += L"\\x";
                text.push_back(digits[byte >> 4]);
                text.push_back(digits[byte & 0x0F]);
            }
        }
        pos += d.length;
    }
    return text;
}

std::string toUtf8(std::wstring_view text) { return encode(text, false); }

std::string toUtf8Replacing(std::wstring_view text) { return encode(text, true); }

std::wstring fromUtf8OrLatin1(std::string_view bytes)
{
    if (auto wide = tryFromUtf8(bytes))
        return std::move(*wide);
    return latin1_to_wstring(bytes);
}

} // namespace vk
