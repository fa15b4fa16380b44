#pragma once

#include "basics/Exception.h"

#include <cstdint>

namespace Libraries::Basics::Exceptions {

// An exception with a code from a fixed message table. A subclass builds the
// message from its table with setMessage at the end of its constructor.
template <typename Code>
class UserException : public Exception
{
public:
    explicit UserException(Code code) : code_(static_cast<std::int32_t>(code)) {}

    Code code() const noexcept { return static_cast<Code>(code_); }

private:
    std::int32_t code_;
};

} // namespace Libraries::Basics::Exceptions
