#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vk {

// A wide path for std::filesystem, encoded as UTF-8 whatever the locale: the
// wchar_t constructor converts with the global locale and, under "C",
// refuses every name beyond ASCII. Through char32_t the conversion is fixed.
inline std::filesystem::path utf8Path(std::wstring_view path)
{
    return std::filesystem::path(std::u32string(path.begin(), path.end()));
}

} // namespace vk
