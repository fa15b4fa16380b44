#pragma once

#include "basics/Exception.h"

#include <exception>
#include <vector>

namespace Libraries::Basics::Exceptions {

// Several exceptions caught together. The list is the payload: message,
// details and what() stay empty.
class ExceptionList : public Exception
{
public:
    explicit ExceptionList(std::vector<std::exception_ptr> exceptions);

    const std::vector<std::exception_ptr>& exceptions() const noexcept { return exceptions_; }

private:
    std::vector<std::exception_ptr> exceptions_;
};

} // namespace Libraries::Basics::Exceptions
