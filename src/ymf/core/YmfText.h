#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ymf {

// The stored form of a text attribute or string dataset: Latin-1 bytes
// (characters 0..127 and 160..255) when the text allows it, UTF-8 otherwise.
// The flag travels in the file as the character set of the HDF5 string type.
struct YmfText
{
    std::string bytes;
    bool utf8 = false;

    static YmfText fromWide(std::wstring_view text);

    std::wstring toWide() const;
    // Latin-1 bytes; throws std::range_error for a UTF-8 text with a
    // character above U+00FF.
    std::string toNarrow() const;
    // The form of a stored type name: plain ASCII, '?' for anything else.
    std::string toTypeKey() const;
};

// A list of texts with one encoding flag for all of them.
struct YmfTextList
{
    std::vector<std::string> bytes;
    bool utf8 = false;

    static YmfTextList fromWide(const std::vector<std::wstring>& texts);

    // `out` is cleared first.
    void toWide(std::vector<std::wstring>& out) const;
};

// Windows-1252 bytes of the text, or nothing when a character has no code.
std::optional<std::string> tryToWindows1252(std::wstring_view text);

std::wstring latin1ToWide(std::string_view text);

// The string columns of table records: string i starts at
// offset + i * stride and ends at its first NUL, at the latest after stride
// bytes. The caller guarantees that the buffer covers every record.
std::vector<std::string> splitFixedWidthStrings(const char* buffer, std::size_t offset, std::size_t stride,
                                                std::size_t count);

// The text `text` points at, or a shared empty text for null.
const std::string& nameOrEmpty(const std::string* text) noexcept;

} // namespace ymf
