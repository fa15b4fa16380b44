#pragma once

#include <string>
#include <string_view>

namespace Libraries::Basics {

// Narrow text from libraries and the operating system: decoded as UTF-8 when
// it is well-formed, otherwise read as Latin-1 (one character per byte), so
// that no text is ever lost and the call never fails.
std::wstring utf8ToWString(std::string_view text);

} // namespace Libraries::Basics
