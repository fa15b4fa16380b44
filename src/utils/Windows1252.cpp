/*
 * Encodes wide text one character at a time: a character is its own byte, is looked up in the
 * table for 0x80 to 0x9F, or ends the conversion.
 */
#include "utils/Windows1252.h"

#include "utils/detail/Windows1252Table.h"

#include <algorithm>

namespace KELMIRO::utils {

bool toWindows1252(std::wstring_view text, std::string& out, bool strict)
{
    out.clear();
    out.reserve(text.size());
    const auto& table = detail::windows1252HighControls;
    for (wchar_t c : text) {
        const auto value = static_cast<char32_t>(c);
        if (value < 0x80 || (value >= 0xA0 && value <= 0xFF)) {
            out.push_back(static_cast<char>(value));
            continue;
        }
        if (strict)
            return false;
        const auto found = std::find(table.begin(), table.end(), c);
        if (found == table.end())
            return false;
        // The table index is the byte's offset from 0x80, so a match at index 2 is written as
        // 0x82.
        out.push_back(static_cast<char>(0x80 + (found - table.begin())));
    }
    return true;
}

} // namespace KELMIRO::utils
