/*
 * Fills in details and message on construction; the text is a format argument, so a '%' in it
 * stays literal.
 */
#include "basics/InternalException.h"

#include <boost/format.hpp>

#include <locale>

namespace Libraries::Basics::Exceptions {

InternalException::InternalException(const std::wstring& text)
{
    setDetails(text);
    setMessage((boost::wformat(L"Internal error: %s", std::locale::classic()) % text).str());
}

} // namespace Libraries::Basics::Exceptions
