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

std::string noRoomForACopy(const std::string& path, int error)
{
    return "No room for a private copy of " + quoted(path) + ": " + std::strerror(error);
}

std::string noRoomForACopyNorAWayInPlace(const std::string& path, const std::string& largeTemporaryFolder,
                                         const std::string& fileFolder)
{
    return "No room for a private copy of " + quoted(path) + " in " + quoted(largeTemporaryFolder) + " or "
        + quoted(fileFolder)
        + ", and it cannot be read where it lies: no lease keeps it as it is, and the times of its file system"
          " cannot tell whether it changed";
}

std::string heldForWritingElsewhere(const std::string& path)
{
    return "Another program holds the file " + quoted(path) + " open for writing";
}

} // namespace ymf::detail
