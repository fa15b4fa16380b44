#pragma once

#include <string>
#include <vector>

namespace Libraries::Materials::testing {

// Names beyond ASCII that the browser must handle whatever the locale.
struct Name
{
    std::wstring wide;
    std::string bytes; // the same name as it is on the disk
};

inline const std::vector<Name>& names()
{
    static const std::vector<Name> table = {
        {L"Proben M\u00e4rz \u00dc", "Proben M\xc3\xa4rz \xc3\x9c"},
        {L"\u8a66\u6599 \u65e5\u672c", "\xe8\xa9\xa6\xe6\x96\x99 \xe6\x97\xa5\xe6\x9c\xac"},
    };
    return table;
}

// A name a disk can hold that is not UTF-8, and how messages show it.
inline const std::string invalidName = "bad \xff\xfe name";
inline const std::string invalidNameShown = "bad \\xff\\xfe name";

} // namespace Libraries::Materials::testing
