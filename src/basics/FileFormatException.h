#pragma once

#include "basics/Exception.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace Libraries::Basics::Exceptions {

// A file, or text read from memory (empty path), whose content is malformed;
// the details say what was wrong and are repeated in the message. A path or
// details longer than KELMIRO::utils::defaultDisplayLength are shown cut in
// the message; the accessors keep them whole.
class FileFormatException : public Exception
{
public:
    FileFormatException(const boost::filesystem::path& path, const std::wstring& details);

    const boost::filesystem::path& path() const noexcept { return path_; }

private:
    boost::filesystem::path path_;
};

} // namespace Libraries::Basics::Exceptions
