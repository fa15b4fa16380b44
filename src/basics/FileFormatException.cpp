#include "basics/FileFormatException.h"

#include "utils/logging/DisplayText.h"
#include "vk/base/Utf8BoostPath.h"

#include <boost/format.hpp>

#include <locale>

namespace Libraries::Basics::Exceptions {

FileFormatException::FileFormatException(const boost::filesystem::path& path, const std::wstring& details)
    : path_(path)
{
    setDetails(details);

    // The path and the details may come from a peer's job or file; the
    // message shows a bounded part of each.
    using KELMIRO::utils::cutForDisplay;
    std::wstring message = path_.empty()
        ? std::wstring(L"The file has an invalid format")
        : (boost::wformat(L"The file \"%s\" has an invalid format", std::locale::classic())
           % cutForDisplay(vk::displayPath(path_)))
              .str();
    if (!details.empty())
        message += L" (" + cutForDisplay(details) + L")";
    message += L".";
    setMessage(std::move(message));
}

} // namespace Libraries::Basics::Exceptions
