#pragma once

#include <locale>
#include <string_view>

namespace KELMIRO::utils {

// Same length, and every character equal after upper-casing both in the
// locale: how factories match the type names of settings files.
bool equalsIgnoreCase(std::string_view a, std::string_view b, const std::locale& locale = std::locale());

} // namespace KELMIRO::utils
