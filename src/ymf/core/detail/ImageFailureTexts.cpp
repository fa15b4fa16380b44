#include "ymf/core/detail/ImageFailureTexts.h"

#include <cerrno>
#include <cstring>

namespace ymf::detail {

std::string quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

std::string cannotRead(const std::string& path, int error)
{
    return "Cannot read " + quoted(path) + ": " + std::strerror(error);
}

std::string changedWhileRead(const std::string& path)
{
    return "The file " + quoted(path) + " changed while it was read";
}

std::string noMemoryForACopy(const std::string& path)
{
    return "No memory for a copy of " + quoted(path);
}

std::string cannotWriteACopy(const std::string& path, int error)
{
    if (error == ENOMEM)
        return noMemoryForACopy(path);
    return "Cannot write a private copy of " + quoted(path) + ": " + std::strerror(error);
}

std::string heldForWritingElsewhere(const std::string& path)
{
    return "Another program holds the file " + quoted(path) + " open for writing";
}

} // namespace ymf::detail
