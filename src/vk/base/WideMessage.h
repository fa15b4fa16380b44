#pragma once

#include <string>

namespace vk {

// An exception whose whole text is wide. Its what() may be a lossy narrow
// copy, so code that reports exceptions asks for this first.
class WideMessage
{
public:
    virtual const std::wstring& message() const noexcept = 0;

protected:
    WideMessage() = default;
    WideMessage(const WideMessage&) = default;
    WideMessage& operator=(const WideMessage&) = default;
    ~WideMessage() = default;
};

} // namespace vk
