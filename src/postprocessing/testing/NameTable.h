#pragma once

// The names the steps' locale tests walk: paths of jobs and names on the disk
// beyond ASCII, which a process started without a locale must handle as the
// same UTF-8 bytes.

#include <string>

namespace Libraries::Devices::Postprocessing::testing {

struct NameCase
{
    std::wstring wide;
    std::string bytes; // the UTF-8 form, as on the disk
};

inline const NameCase namesBeyondAscii[] = {
    {L"Proben M\u00e4rz \u00dc", "Proben M\xc3\xa4rz \xc3\x9c"},
    {L"\u8a66\u6599 \u65e5\u672c", "\xe8\xa9\xa6\xe6\x96\x99 \xe6\x97\xa5\xe6\x9c\xac"},
};

// A name on the disk that has no wide form, and how messages show it.
inline const std::string nameNotUtf8 = "bad \xff\xfe name";
inline const std::wstring nameNotUtf8Shown = L"bad \\xff\\xfe name";

} // namespace Libraries::Devices::Postprocessing::testing
