#include "basics/FileFormatException.h"

#include <boost/format.hpp>

#include <locale>

namespace Libraries::Basics::Exceptions {

FileFormatException::FileFormatException(const boost::filesystem::path& path, const std::wstring& details)
    : path_(path)
{
    setDetails(details);

    std::wstring message = path_.empty()
        ? std::wstring(L"The file has an invalid format")
        : (boost::wformat(L"The file \"%s\" has an invalid format", std::locale::classic()) % path_.generic_wstring())
              .str();
    if (!details.empty())
        message += L" (" + details + L")";
    message += L".";
    setMessage(std::move(message));
}

} // namespace Libraries::Basics::Exceptions
