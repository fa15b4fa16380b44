#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vk::detail {

// What identifies a file for good: across reboots, remounts and disks used
// one after the other in one slot (a USB port, a loop device), where the
// device number (st_dev) and often the inode repeat. It is its file system's
// lasting identity as the kernel reports it, its inode and, where the file
// system keeps one, its generation (a number given each inode anew when it is
// made).
struct LastingIdentity
{
    // "<f_type hex>:fsid:<hex>" where the file system derives its f_fsid
    // from its UUID (ext2/3/4, f2fs; btrfs mixes in the subvolume, whose
    // inodes are numbered on their own), "<f_type hex>:uuid:<hex>" where the
    // kernel reports a UUID (FS_IOC_GETFSUUID, xfs's geometry; tmpfs's is
    // made anew at each mount, as its files are), empty where the file
    // system has none (ramfs; a tmpfs of a kernel before 6.6).
    std::string fileSystem;
    // Names the file system only while it stays mounted: what a file system
    // without a lasting identity is matched by, and only while the file
    // compared lives on it.
    dev_t device = 0;
    ino_t inode = 0;
    std::optional<std::uint32_t> generation;

    // One line without spaces in the fields: "<file system or ->
    // <device hex> <inode> <generation or ->".
    std::string text() const;
    static std::optional<LastingIdentity> parse(std::string_view text);
};

// That of the file open at `descriptor` (not an O_PATH one, which takes no
// ioctl); none where it cannot be looked at.
std::optional<LastingIdentity> lastingIdentityOf(int descriptor) noexcept;

// Whether `recorded` identifies the file `now` identifies: the same file
// system, inode and generation. Where the file system has no lasting
// identity, only while the record lives on that file system itself
// (`recordOnItsFileSystem`), whose device number then names it.
bool sameFile(const LastingIdentity& recorded, const LastingIdentity& now, bool recordOnItsFileSystem) noexcept;

// Whether the change time `changed` is later than `begun`.
bool changedSince(const struct timespec& changed, const struct timespec& begun) noexcept;

// Whether `recorded` is of the file system that `now` is of, as above.
bool sameFileSystem(const LastingIdentity& recorded, const LastingIdentity& now,
                    bool recordOnItsFileSystem) noexcept;

} // namespace vk::detail
