#include "vk/filewriting/detail/CarriedAttributes.h"

#include "vk/base/RegularFileOpening.h"
#include "vk/filewriting/detail/CopyMarks.h"
#include "vk/filewriting/detail/NamedFiles.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace vk::detail {
namespace {

// A file capability grants rights to whoever runs the file: content from
// elsewhere must not run with the rights the old program had. A content hash
// and a signature over the file's hash and attributes would make the
// integrity checks take the new content for a tampered copy of the old. The
// marks of copies in place tell which copies went over the old content.
constexpr std::string_view oldContentAttributes[] = {"security.capability", "security.ima", "security.evm",
                                                     copyMarksAttribute};

bool describesOldContent(const std::string& name)
{
    return std::find(std::begin(oldContentAttributes), std::end(oldContentAttributes), name)
           != std::end(oldContentAttributes);
}

// The inode flags a file's owner gives it (chattr), each of which needs only
// the owner's rights (data through the journal also CAP_SYS_RESOURCE): how
// it is backed up (no dump), read (no access time), written (synchronously,
// data through the journal, compressed or not, without copy on write, with
// direct access) and removed (secure deletion, undeletable, no tail merging).
constexpr unsigned carriedFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL
                                  | FS_NOCOMP_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_DAX_FL;

// Those that act on the data as it is written.
constexpr unsigned emptyFileFlags = FS_COMPR_FL | FS_NOCOMP_FL | FS_NOCOW_FL;

// Flags that are each file's own and not carried: how the file system
// stores it (extents, inline data, huge file, ...), what its folder gives it
// (encryption), what its content gives it (a verity hash, like a content
// hash) and flags that mean something for folders only. Any other flag
// (append-only, immutable, one unknown here) only the file itself keeps.
constexpr unsigned ownFlags = FS_DIRTY_FL | FS_COMPRBLK_FL | FS_ENCRYPT_FL | FS_INDEX_FL | FS_IMAGIC_FL
                              | FS_DIRSYNC_FL | FS_TOPDIR_FL | FS_HUGE_FILE_FL | FS_EXTENT_FL | FS_VERITY_FL
                              | FS_EA_INODE_FL | FS_EOFBLOCKS_FL | FS_INLINE_DATA_FL | FS_PROJINHERIT_FL
                              | FS_CASEFOLD_FL | FS_RESERVED_FL;

// The inode flags of the file at `descriptor`; none where its file system
// keeps none. 0 or the errno.
int flagsOf(int descriptor, unsigned& flags) noexcept
{
    int got = 0;
    if (::ioctl(descriptor, FS_IOC_GETFLAGS, &got) != 0) {
        flags = 0;
        return errno == ENOTTY || errno == ENOTSUP || errno == EINVAL ? 0 : errno;
    }
    flags = static_cast<unsigned>(got);
    return 0;
}

// The inode flags of the file at `path`, taken in `folder` (see nameIn), also
// one the process may write but not read. 0 or the errno.
int flagsOf(const std::filesystem::path& path, int folder, unsigned& flags)
{
    flags = 0;
    std::error_code error;
    const std::filesystem::path name = nameIn(folder, path);
    FileDescriptor file = openRegularFileAt(folder, name, O_RDONLY | O_NOFOLLOW, error);
    if (!file && error == std::errc::permission_denied)
        file = openRegularFileAt(folder, name, O_WRONLY | O_NOFOLLOW, error);
    if (!file)
        return error.value();
    return flagsOf(file.get(), flags);
}

// Makes `mask`'s flags of the file at `descriptor` those of `wanted`, where
// they differ, and gives its flags then. 0 or the errno.
int setFlags(int descriptor, unsigned mask, unsigned wanted, unsigned& flags) noexcept
{
    if (const int error = flagsOf(descriptor, flags); error != 0)
        return error;
    if ((flags & mask) == (wanted & mask))
        return 0;
    int given = static_cast<int>((flags & ~mask) | (wanted & mask));
    if (::ioctl(descriptor, FS_IOC_SETFLAGS, &given) != 0)
        return errno;
    // Some file systems leave a flag as it was without a word: btrfs a
    // file's copy on write once it has data.
    return flagsOf(descriptor, flags);
}

// Gives the new file the old one's carried flags. 0; -1 where only a copy
// in place keeps them; or the errno.
int carryFlags(int from, int to)
{
    unsigned old = 0;
    if (const int error = flagsOf(from, old); error != 0)
        return refusedByRights(error) ? -1 : error;
    if ((old & ~(carriedFlags | ownFlags)) != 0)
        return -1;
    unsigned flags = 0;
    if (const int error = setFlags(to, carriedFlags, old, flags); error != 0)
        return refusedByRights(error) || error == ENOTTY ? -1 : error;
    return (flags & carriedFlags) == (old & carriedFlags) ? 0 : -1;
}

// The names of a file's extended attributes; empty where the file system has
// none. 0 or the errno.
int attributeNames(const std::function<ssize_t(char*, std::size_t)>& list, std::vector<std::string>& names)
{
    names.clear();
    for (;;) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP ? 0 : errno;
        std::vector<char> buffer(static_cast<std::size_t>(size));
        const ssize_t got = list(buffer.data(), buffer.size());
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return errno;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            std::string name(buffer.data() + at);
            at += name.size() + 1;
            if (!describesOldContent(name))
                names.push_back(std::move(name));
        }
        return 0;
    }
}

// The renamed file then grants what the old one did, neither more (a
// folder's default ACL it inherited) nor less. 0 or the errno.
int copyExtendedAttributes(int from, int to)
{
    std::vector<std::string> wanted;
    std::vector<std::string> present;
    int error = attributeNames([&](char* list, std::size_t size) { return ::flistxattr(from, list, size); }, wanted);
    if (error == 0)
        error = attributeNames([&](char* list, std::size_t size) { return ::flistxattr(to, list, size); }, present);
    if (error != 0)
        return error;
    for (const std::string& name : present)
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() && ::fremovexattr(to, name.c_str()) != 0
            && errno != ENODATA)
            return errno;
    for (const std::string& name : wanted) {
        for (;;) {
            const ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
            // One removed since the listing is no longer the old file's.
            if (size < 0 && errno == ENODATA)
                break;
            if (size < 0)
                return errno;
            std::vector<char> value(static_cast<std::size_t>(size));
            const ssize_t got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
            if (got < 0 && errno == ERANGE)
                continue;
            if (got < 0 && errno == ENODATA)
                break;
            if (got < 0)
                return errno;
            if (::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0) != 0)
                return errno;
            break;
        }
    }
    return 0;
}

bool hasEffectiveCapability(int capability) noexcept
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

} // namespace

std::optional<mode_t> CarriedAttributes::modeFor(const struct stat& status) const noexcept
{
    if (!mode)
        return std::nullopt;
    mode_t given = *mode;
    if (setIdOwner && (status.st_uid != setIdOwner->user || status.st_gid != setIdOwner->group))
        given &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    return given;
}

bool mayChangeMode(const struct stat& status) noexcept
{
    return status.st_uid == ::geteuid() || hasEffectiveCapability(CAP_FOWNER);
}

void giveFlagsOfAnEmptyFile(const std::filesystem::path& from, int descriptor, int folder) noexcept
{
    try {
        unsigned old = 0;
        unsigned flags = 0;
        if (flagsOf(from, folder, old) == 0)
            (void)setFlags(descriptor, emptyFileFlags, old, flags);
    } catch (...) {
        // The commit finds the flags missing.
    }
}

bool refusedByRights(int error) noexcept
{
    return error == EPERM || error == EACCES || error == EINVAL || error == ENOTSUP;
}

int giveCarriedAttributes(int from, int descriptor, const CarriedAttributes& attributes)
{
    struct stat made {};
    if (::fstat(descriptor, &made) != 0)
        return errno;
    bool ownerChanged = false;
    const auto giveBack = [&] {
        // The process must still be able to remove its file, also in a
        // sticky folder it may not otherwise remove others' files from.
        if (ownerChanged)
            (void)::fchown(descriptor, made.st_uid, made.st_gid);
    };
    struct stat owned = made;
    if (const auto& owner = attributes.replacedOwner) {
        if (const int error = copyExtendedAttributes(from, descriptor); error != 0)
            return refusedByRights(error) ? -1 : error;
        // While the file is the process's own: giving flags needs the
        // owner's rights.
        if (const int given = carryFlags(from, descriptor); given != 0)
            return given;
        const uid_t user = made.st_uid == owner->user ? static_cast<uid_t>(-1) : owner->user;
        const gid_t group = made.st_gid == owner->group ? static_cast<gid_t>(-1) : owner->group;
        if (user != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) {
            if (::fchown(descriptor, user, group) != 0)
                return refusedByRights(errno) ? -1 : errno;
            ownerChanged = true;
        }
        owned.st_uid = owner->user;
        owned.st_gid = owner->group;
    }
    // After the owner: a change of owner drops the set-ID bits. Setting the
    // mode of a file the process no longer owns needs the right to act as
    // any file's owner.
    if (const std::optional<mode_t> mode = attributes.modeFor(owned); mode && ::fchmod(descriptor, *mode) != 0) {
        const int error = errno;
        giveBack();
        return ownerChanged && error == EPERM ? -1 : error;
    }
    return 0;
}

} // namespace vk::detail
