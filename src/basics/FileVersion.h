#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Libraries::Basics {

// The version text that the program file carries.
inline constexpr std::wstring_view buildVersionText = L"2023.2 (28415) SP1";

// What a file's version resource says; zeros and an empty text when it has none.
struct FileVersion
{
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t build = 0;
    std::int32_t revision = 0;
    std::wstring text;

    // The text when there is one, else "major.minor.build.revision".
    std::wstring toString() const;
};

// Double quotes in the name are ignored; an empty name means the running
// program. Only the running program file has a version resource: other files
// read as 0.0.0.0.
FileVersion readFileVersion(std::wstring fileName);

} // namespace Libraries::Basics
