#pragma once

#include "vk/base/WideMessage.h"

#include <exception>
#include <string>
#include <string_view>

namespace Libraries::Basics::Exceptions {

// A condition a user can meet and understand. The message is complete when
// the exception is thrown; the details are extra text for logs. `what()`
// gives a narrow copy of the message for code that only knows std::exception.
class Exception : public std::exception, public vk::WideMessage
{
public:
    Exception() = default;
    ~Exception() override = default;

    // The narrow copy has one byte per character: characters up to U+00FF keep
    // their value, any other becomes '?'.
    void setMessage(std::wstring message);

    // Narrow details are UTF-8; ill-formed UTF-8 is read one character per byte.
    void setDetails(std::string_view utf8Details);
    void setDetails(std::wstring details);

    const std::wstring& message() const noexcept override { return message_; }
    const std::wstring& details() const noexcept { return details_; }

    const char* what() const noexcept override;

private:
    std::wstring message_;
    std::wstring details_;
    std::string narrowText_;
};

} // namespace Libraries::Basics::Exceptions
