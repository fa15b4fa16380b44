#pragma once

#include <string>
#include <string_view>

namespace KELMIRO::utils {

// Encodes `text` as Windows-1252 into `out` (cleared first). Characters below
// 0x80 and from 0xA0 to 0xFF are their own byte. In strict mode any other
// character fails (the text is then Latin-1 without the C1 range); otherwise
// it is looked up in the code page's 0x80..0x9F table, where U+FFFD takes the
// first undefined position 0x81. Returns false at the first character without
// a code; `out` then holds the bytes written before it.
bool toWindows1252(std::wstring_view text, std::string& out, bool strict);

} // namespace KELMIRO::utils
