#pragma once

#include <string>

// Folder names beyond ASCII, as a setting gives them (wide) and as the disk
// holds them (UTF-8 bytes), for the tests that run under "C" as well as a
// UTF-8 locale.

namespace KELMIRO::fitting::testing {

struct FolderName
{
    std::wstring wide;
    std::string bytes;
};

inline const FolderName folderNames[] = {
    {L"Proben M\u00e4rz \u00dc", "Proben M\xc3\xa4rz \xc3\x9c"},
    {L"\u8a66\u6599 \u65e5\u672c", "\xe8\xa9\xa6\xe6\x96\x99 \xe6\x97\xa5\xe6\x9c\xac"},
};

} // namespace KELMIRO::fitting::testing
