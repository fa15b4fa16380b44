#pragma once

#include <string>
#include <vector>

namespace KELMIRO::import::testing {

// Names as a user's disk holds them: letters beyond ASCII, read the same
// whatever the process's locale, and bytes that are not UTF-8, which no
// wide text stands for.
struct DiskName
{
    const char* why;
    std::string bytes;
    // Empty when the bytes are not UTF-8.
    std::wstring wide;
};

inline const std::vector<DiskName>& diskNames()
{
    static const std::vector<DiskName> names = {
        {"German", "Proben M\xC3\xA4rz \xC3\x9C", L"Proben M\u00e4rz \u00dc"},
        {"Japanese", "\xE8\xA9\xA6\xE6\x96\x99 \xE6\x97\xA5\xE6\x9C\xAC", L"\u8a66\u6599 \u65e5\u672c"},
        {"not UTF-8", "bad \xFF\xFE name", L""},
    };
    return names;
}

} // namespace KELMIRO::import::testing
