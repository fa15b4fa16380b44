#pragma once

#include <string>
#include <vector>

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

// No place for a copy to disk, which failed with `error`.
std::string noPrivateCopy(const std::string& path, int error);

// A folder where a copy was to go, and the errno that tells why none went
// there.
struct CopyPlace
{
    std::string folder;
    int cause = 0;
};

// No place for a copy in any of `places`, each with its cause, and no way
// to read the file where it lies.
std::string noPrivateCopyNorAWayInPlace(const std::string& path, const std::vector<CopyPlace>& places);

// Another program holds the file's lock, exclusive: HDF5 takes it so while
// it has the file open read-write.
std::string lockHeldElsewhere(const std::string& path);

} // namespace ymf::detail
