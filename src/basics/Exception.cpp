/*
 * Builds the narrow copy when the message is set, so what() can hand out a stored buffer without
 * allocating. That pointer lasts until the next setMessage().
 */
#include "basics/Exception.h"

#include "basics/Utf8ToWString.h"

#include <utility>

namespace Libraries::Basics::Exceptions {

void Exception::setMessage(std::wstring message)
{
    message_ = std::move(message);
    narrowText_.clear();
    narrowText_.reserve(message_.size());
    // The unsigned cast turns a negative wchar_t into a large value, which then becomes '?'.
    for (const wchar_t character : message_)
        narrowText_.push_back(static_cast<unsigned long>(character) <= 0xFF ? static_cast<char>(character) : '?');
}

void Exception::setDetails(std::string_view utf8Details)
{
    details_ = utf8ToWString(utf8Details);
}

void Exception::setDetails(std::wstring details)
{
    details_ = std::move(details);
}

const char* Exception::what() const noexcept
{
    return narrowText_.c_str();
}

} // namespace Libraries::Basics::Exceptions
