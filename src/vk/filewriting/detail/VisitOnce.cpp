/*
 * Both overloads end in one linear search of the folders seen so far; the path form only opens
 * first.
 */
#include "vk/filewriting/detail/VisitOnce.h"

#include "vk/base/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace vk::detail {

void VisitOnce::operator()(int descriptor, const std::filesystem::path& path)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return;
    for (const auto& [device, inode] : visited)
        if (device == status.st_dev && inode == status.st_ino)
            return;
    // Recorded before the call, so a visit that throws or re-enters is not given this folder
    // again.
    visited.emplace_back(status.st_dev, status.st_ino);
    visit(descriptor, path);
}

void VisitOnce::operator()(const std::filesystem::path& path)
{
    const FileDescriptor folder(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // A path that cannot be opened is skipped unrecorded, so a later call can still visit it.
    if (folder)
        (*this)(folder.get(), path);
}

} // namespace vk::detail
