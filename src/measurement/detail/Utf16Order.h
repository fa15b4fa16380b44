#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace KELMIRO::cxf::detail {

// Orders wide texts as their UTF-16 forms compare unit by unit, as the CxF
// documents' identifiers are ordered: characters above U+FFFF (surrogate
// pairs) come before U+E000 to U+FFFF.
struct Utf16Less
{
    static std::uint64_t weight(wchar_t c) noexcept
    {
        const auto code = static_cast<std::uint32_t>(c);
        return code >= 0x10000 ? (std::uint64_t{0xD800} << 21) + code : std::uint64_t{code} << 21;
    }

    bool operator()(const std::wstring& left, const std::wstring& right) const noexcept
    {
        return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                            [](wchar_t a, wchar_t b) { return weight(a) < weight(b); });
    }
};

} // namespace KELMIRO::cxf::detail
