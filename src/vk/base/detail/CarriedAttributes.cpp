#include "vk/base/detail/CarriedAttributes.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vk::detail {
namespace {

// A file capability grants rights to whoever runs the file: content from
// elsewhere must not run with the rights the old program had.
constexpr const char* fileCapability = "security.capability";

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
            if (name != fileCapability)
                names.push_back(std::move(name));
        }
        return 0;
    }
}

// The renamed file then grants what the old one did, neither more (a
// folder's default ACL it inherited) nor less. 0 or the errno.
int copyExtendedAttributes(const std::filesystem::path& from, int to)
{
    std::vector<std::string> wanted;
    std::vector<std::string> present;
    int error = attributeNames([&](char* list, std::size_t size) { return ::llistxattr(from.c_str(), list, size); },
                               wanted);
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
            const ssize_t size = ::lgetxattr(from.c_str(), name.c_str(), nullptr, 0);
            // One removed since the listing is no longer the old file's.
            if (size < 0 && errno == ENODATA)
                break;
            if (size < 0)
                return errno;
            std::vector<char> value(static_cast<std::size_t>(size));
            const ssize_t got = ::lgetxattr(from.c_str(), name.c_str(), value.data(), value.size());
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

bool refusedByRights(int error) noexcept
{
    return error == EPERM || error == EACCES || error == EINVAL || error == ENOTSUP;
}

int giveCarriedAttributes(const std::filesystem::path& from, int descriptor, const CarriedAttributes& attributes)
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
