#pragma once

#include "basics/Exception.h"

#include <string>

namespace Libraries::Basics::Exceptions {

// A fault of the program itself; the text is kept as the details and shown
// after "Internal error: ".
class InternalException : public Exception
{
public:
    explicit InternalException(const std::wstring& text);
};

} // namespace Libraries::Basics::Exceptions
