#pragma once

#include <string>

// The sentences of an ImageFailure, each naming the file.
namespace ymf::detail {

std::string quoted(const std::string& path);

// A read or a look at the file that failed with `error`.
std::string cannotRead(const std::string& path, int error);

// The file changed during every copy or look.
std::string changedWhileRead(const std::string& path);

std::string noMemoryForACopy(const std::string& path);

// A copy to disk that failed with `error` for another cause than room.
std::string cannotWriteACopy(const std::string& path, int error);

// No room for a copy to disk, which failed with `error`.
std::string noRoomForACopy(const std::string& path, int error);

// No room for a copy in either folder, and no way to read the file where it
// lies.
std::string noRoomForACopyNorAWayInPlace(const std::string& path, const std::string& largeTemporaryFolder,
                                         const std::string& fileFolder);

// Another program holds the file's lock for writing.
std::string heldForWritingElsewhere(const std::string& path);

} // namespace ymf::detail
