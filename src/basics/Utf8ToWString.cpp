#include "basics/Utf8ToWString.h"

#include "vk/base/StringConversions.h"
#include "vk/base/Utf8.h"

namespace Libraries::Basics {

std::wstring utf8ToWString(std::string_view text)
{
    if (auto wide = vk::tryFromUtf8(text))
        return std::move(*wide);
    return vk::latin1_to_wstring(text);
}

} // namespace Libraries::Basics
