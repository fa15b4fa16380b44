/*
 * Forwards to the shared decoder, which leaves one place for the fallback rule.
 */
#include "basics/Utf8ToWString.h"

#include "vk/base/Utf8.h"

namespace Libraries::Basics {

std::wstring utf8ToWString(std::string_view text)
{
    return vk::fromUtf8OrLatin1(text);
}

} // namespace Libraries::Basics
