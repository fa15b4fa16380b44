#pragma once

#include <boost/format.hpp>

#include <cstddef>
#include <locale>
#include <string>

// Log and file-name texts of the refinement steps: printf-style formats in
// the classic locale, whatever the process locale.
namespace KELMIRO::translucency::detail {

inline boost::format classicFormat(const char* format)
{
    return boost::format(format, std::locale::classic());
}

inline boost::wformat classicWformat(const wchar_t* format)
{
    return boost::wformat(format, std::locale::classic());
}

// Debug files of data set i carry "_i", except those of the first.
inline std::string dataSetSuffix(std::size_t index)
{
    return index == 0 ? std::string() : "_" + std::to_string(index);
}

} // namespace KELMIRO::translucency::detail
