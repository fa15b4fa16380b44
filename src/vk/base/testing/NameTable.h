#pragma once

#include <string>

// The names the locale tests walk: a name beyond ASCII must read the same
// under "C" as under a UTF-8 locale, and a name the disk holds that is not
// UTF-8 must be refused by name.

namespace vk::testing {

struct Name
{
    const char* label;
    // Empty when the bytes are not UTF-8: no wide text stands for them.
    std::wstring wide;
    // As the disk holds the name.
    std::string bytes;
    // As messages show it: the wide form, or each byte that is not UTF-8 as \xNN.
    std::wstring shown;
};

inline const Name germanName{"German", L"Proben M\u00e4rz \u00dc", "Proben M\xc3\xa4rz \xc3\x9c",
                             L"Proben M\u00e4rz \u00dc"};
inline const Name japaneseName{"Japanese", L"\u8a66\u6599 \u65e5\u672c",
                               "\xe8\xa9\xa6\xe6\x96\x99 \xe6\x97\xa5\xe6\x9c\xac", L"\u8a66\u6599 \u65e5\u672c"};
inline const Name nameNotUtf8{"not UTF-8", L"", "bad \xff\xfe name", L"bad \\xff\\xfe name"};

inline const Name namesBeyondAscii[] = {germanName, japaneseName};
inline const Name namesOnDisk[] = {germanName, japaneseName, nameNotUtf8};

// How messages show nameNotUtf8, narrow and wide.
inline const std::string nameNotUtf8Shown = "bad \\xff\\xfe name";
inline const std::wstring nameNotUtf8ShownWide = nameNotUtf8.shown;

} // namespace vk::testing
