#include "vk/filewriting/detail/OwnFolders.h"

#include "vk/base/UserDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vk::detail {

bool isOwnFolder(int descriptor, bool othersMayWrite)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return false;
    if (othersMayWrite)
        return true;
    // A home made under the umask 002 of user private groups is
    // group-writable, and still no other user's to write where the group is
    // the user's alone.
    return (status.st_mode & S_IWOTH) == 0
           && ((status.st_mode & S_IWGRP) == 0 || !groupHasOtherMember(status.st_gid, ::geteuid()));
}

bool makePrivate(int descriptor)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return false;
    if ((status.st_mode & 077) == 0)
        return true;
    return ::fchmod(descriptor, 0700) == 0 && ::fstat(descriptor, &status) == 0 && (status.st_mode & 077) == 0
           && status.st_uid == ::geteuid();
}

int openStep(int parent, const std::string& name)
{
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace vk::detail
