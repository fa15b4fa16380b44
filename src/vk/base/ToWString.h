#pragma once

#include <locale>
#include <sstream>
#include <string>
#include <typeinfo>

namespace vk {

namespace detail {
[[noreturn]] void throwToWStringError(const std::type_info& type);
}

// The value's wide stream output in the classic locale, so no digit grouping
// or other locale-dependent form leaks into the text.
template <typename T>
std::wstring toWString(const T& value)
{
    std::wostringstream stream;
    stream.imbue(std::locale::classic());
    stream << value;
    if (stream.fail())
        detail::throwToWStringError(typeid(T));
    return stream.str();
}

} // namespace vk
