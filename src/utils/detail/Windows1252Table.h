#pragma once

#include <array>

namespace KELMIRO::utils::detail {

// Characters of the Windows-1252 bytes 0x80..0x9F. The five bytes the code
// page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to U+FFFD.
inline constexpr std::array<wchar_t, 32> windows1252HighControls = {
    L'\u20AC', L'\uFFFD', L'\u201A', L'\u0192', L'\u201E', L'\u2026', L'\u2020', L'\u2021',
    L'\u02C6', L'\u2030', L'\u0160', L'\u2039', L'\u0152', L'\uFFFD', L'\u017D', L'\uFFFD',
    L'\uFFFD', L'\u2018', L'\u2019', L'\u201C', L'\u201D', L'\u2022', L'\u2013', L'\u2014',
    L'\u02DC', L'\u2122', L'\u0161', L'\u203A', L'\u0153', L'\uFFFD', L'\u017E', L'\u0178',
};

} // namespace KELMIRO::utils::detail
