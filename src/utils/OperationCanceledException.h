#pragma once

#include <stdexcept>

namespace base {

// Thrown by an operation that finds its progress handle cancelled.
class OperationCanceledException : public std::runtime_error
{
public:
    OperationCanceledException();
};

} // namespace base
