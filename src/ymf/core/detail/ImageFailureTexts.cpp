/*
 * Builds the failure sentences, each around the quoted path, with the system's text for the error
 * number where one is given. lacksRoom decides between the wording for a full place and the
 * wording for one that cannot be used for another cause.
 */
#include "ymf/core/detail/ImageFailureTexts.h"

#include "ymf/core/detail/CopyRoom.h"

#include <algorithm>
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
    // Memory can run out on the way to disk too; it then reads the same as for a copy into memory.
    if (error == ENOMEM)
        return noMemoryForACopy(path);
    return "Cannot write a private copy of " + quoted(path) + ": " + std::strerror(error);
}

std::string noPrivateCopy(const std::string& path, int error)
{
    if (lacksRoom(error))
        return "No room for a private copy of " + quoted(path) + ": " + std::strerror(error);
    return "No private copy of " + quoted(path) + " can be made: " + std::strerror(error);
}

std::string noPrivateCopyNorAWayInPlace(const std::string& path, const std::vector<CopyPlace>& places)
{
    const std::string notInPlace = ", and it cannot be read where it lies: no lease keeps it as it is, and the times"
                                   " of its file system cannot tell whether it changed";
    // One cause other than room is enough to leave this branch. With two full folders the sentence
    // goes on: in "/a" or "/b".
    if (std::all_of(places.begin(), places.end(), [](const CopyPlace& place) { return lacksRoom(place.cause); })) {
        std::string folders;
        for (const CopyPlace& place : places)
            folders += (folders.empty() ? " in " : " or ") + quoted(place.folder);
        return "No room for a private copy of " + quoted(path) + folders + notInPlace;
    }
    // Here each folder carries its own cause, so a full "/a" beside a failing "/b" gives: (no room
    // in "/a"; "/b": the system's text).
    std::string causes;
    for (const CopyPlace& place : places) {
        causes += causes.empty() ? "" : "; ";
        causes += lacksRoom(place.cause) ? "no room in " + quoted(place.folder)
                                         : quoted(place.folder) + ": " + std::strerror(place.cause);
    }
    return "No private copy of " + quoted(path) + " can be made (" + causes + ")" + notInPlace;
}

std::string lockHeldElsewhere(const std::string& path)
{
    return "Another program holds the lock of the file " + quoted(path);
}

} // namespace ymf::detail
