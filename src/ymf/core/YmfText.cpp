/*
 * Converts between wide text and the bytes stored in a file, trying the one-byte form first and
 * falling back to UTF-8 when a character does not fit. The utf8 flag set on that fallback steers
 * every later conversion back, so bytes and flag must stay together. Lists follow the same path
 * with a single flag, and the remaining helpers serve table columns and optional names.
 */
#include "ymf/core/YmfText.h"

#include "utils/StringEncoding.h"
#include "utils/Windows1252.h"
#include "vk/base/Utf8.h"

#include <cstring>

namespace ymf {

namespace {

// The final true refuses characters such as the euro sign, which tryToWindows1252 accepts by
// passing false and stores as byte 0x80.
bool toLatin1(std::wstring_view text, std::string& bytes)
{
    return KELMIRO::utils::toWindows1252(text, bytes, true);
}

std::wstring decode(const std::string& bytes, bool utf8)
{
    return utf8 ? vk::fromUtf8Replacing(bytes) : latin1ToWide(bytes);
}

} // namespace

YmfText YmfText::fromWide(std::wstring_view text)
{
    YmfText result;
    if (toLatin1(text, result.bytes))
        return result;
    // Replaces whatever the failed attempt may have left in the bytes.
    result.bytes = vk::toUtf8Replacing(text);
    result.utf8 = true;
    return result;
}

std::wstring YmfText::toWide() const
{
    return decode(bytes, utf8);
}

std::string YmfText::toNarrow() const
{
    if (!utf8)
        return bytes;
    return KELMIRO::utils::toLatin1Strict(vk::fromUtf8Replacing(bytes));
}

std::string YmfText::toTypeKey() const
{
    if (!utf8)
        return bytes;
    return KELMIRO::utils::toPlainAscii(vk::fromUtf8Replacing(bytes));
}

YmfTextList YmfTextList::fromWide(const std::vector<std::wstring>& texts)
{
    YmfTextList result;
    result.bytes.reserve(texts.size());
    for (const auto& text : texts) {
        std::string bytes;
        if (!toLatin1(text, bytes)) {
            // One flag for the whole list: once one text needs UTF-8, all get it.
            result.bytes.clear();
            for (const auto& each : texts)
                result.bytes.push_back(vk::toUtf8Replacing(each));
            result.utf8 = true;
            return result;
        }
        result.bytes.push_back(std::move(bytes));
    }
    return result;
}

void YmfTextList::toWide(std::vector<std::wstring>& out) const
{
    out.clear();
    out.reserve(bytes.size());
    for (const auto& each : bytes)
        out.push_back(decode(each, utf8));
}

std::optional<std::string> tryToWindows1252(std::wstring_view text)
{
    std::string bytes;
    if (!KELMIRO::utils::toWindows1252(text, bytes, false))
        return std::nullopt;
    return bytes;
}

std::wstring latin1ToWide(std::string_view text)
{
    return KELMIRO::utils::latin1ToWString(text);
}

std::vector<std::string> splitFixedWidthStrings(const char* buffer, std::size_t offset, std::size_t stride,
                                                std::size_t count)
{
    std::vector<std::string> result;
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const char* field = buffer + offset + i * stride;
        // The search is bounded by the stride, so a field that fills its whole width does not run
        // into the next record: with stride 4, "cdef" has no NUL and yields all four characters.
        const void* nul = std::memchr(field, '\0', stride);
        const std::size_t length = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : stride;
        result.emplace_back(field, length);
    }
    return result;
}

const std::string& nameOrEmpty(const std::string* text) noexcept
{
    // Static, so the returned reference stays valid after the call.
    static const std::string empty;
    return text ? *text : empty;
}

} // namespace ymf
