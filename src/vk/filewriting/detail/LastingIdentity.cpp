/*
 * Builds an identity for an open file that can be written down as text, read back and compared
 * later, when device numbers may have changed. It joins an identity of the file system, taken from
 * its fsid or UUID, with the device, inode and, where the file system gives one, generation. The
 * comparisons trust the device number only where neither side has a file system identity. text and
 * parse must change together, since each relies on the other's order of fields and number bases.
 */
#include "vk/filewriting/detail/LastingIdentity.h"

#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

// Linux 6.5's generic ioctl for a file system's UUID; the headers of older
// systems lack it, while the kernel they run may have it.
#ifndef FS_IOC_GETFSUUID
struct fsuuid2
{
    __u8 len;
    __u8 uuid[16];
};
#define FS_IOC_GETFSUUID _IOR(0x15, 0, struct fsuuid2)
#endif

namespace vk::detail {
namespace {

// xfs's geometry, which holds its UUID on kernels before FS_IOC_GETFSUUID.
struct XfsGeometryV1
{
    // The order and widths of the fields must stay as the kernel lays them out: it fills the
    // struct by position, and _IOR puts the struct's size into the request number.
    std::uint32_t blocksize, rtextsize, agblocks, agcount, logblocks, sectsize, inodesize, imaxpct;
    std::uint64_t datablocks, rtblocks, rtextents, logstart;
    unsigned char uuid[16];
    std::uint32_t sunit, swidth;
    std::int32_t version;
    std::uint32_t flags, logsectsize, rtsectsize, dirblocksize;
};
constexpr unsigned long xfsGeometryV1Request = _IOR('X', 100, XfsGeometryV1);
constexpr long xfsMagic = 0x58465342;

// Two digits for each byte, high half first, so 0x0a gives "0a" and the length is always twice the
// size.
std::string hexOf(const unsigned char* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The text begins with the file system's type in hex and has no space in it, which parse relies
// on. Empty means that no lasting identity was found.
std::string fileSystemIdentityOf(int descriptor)
{
    struct statfs system {};
    if (::fstatfs(descriptor, &system) != 0)
        return {};
    char type[24];
    std::snprintf(type, sizeof type, "%lx:", static_cast<unsigned long>(system.f_type));
    unsigned char fsid[sizeof system.f_fsid];
    std::memcpy(fsid, &system.f_fsid, sizeof fsid);
    const bool anyFsid = std::any_of(std::begin(fsid), std::end(fsid), [](unsigned char b) { return b != 0; });
    // These derive f_fsid from the UUID on the disk (btrfs also from the
    // subvolume): it lasts, whatever number the disk gets.
    if ((system.f_type == EXT4_SUPER_MAGIC || system.f_type == BTRFS_SUPER_MAGIC) && anyFsid)
        return type + std::string("fsid:") + hexOf(fsid, sizeof fsid);
    // Elsewhere f_fsid may be the device number (xfs, f2fs, ramfs): the UUID.
    fsuuid2 uuid{};
    uuid.len = sizeof uuid.uuid;
    // The length comes from the kernel, so it is checked against the array before that many bytes
    // are read.
    if (::ioctl(descriptor, FS_IOC_GETFSUUID, &uuid) == 0 && uuid.len > 0 && uuid.len <= sizeof uuid.uuid)
        return type + std::string("uuid:") + hexOf(uuid.uuid, uuid.len);
    if (system.f_type == xfsMagic) {
        XfsGeometryV1 geometry{};
        if (::ioctl(descriptor, xfsGeometryV1Request, &geometry) == 0)
            return type + std::string("uuid:") + hexOf(geometry.uuid, sizeof geometry.uuid);
    }
    return {};
}

} // namespace

// Four fields parted by single spaces: file system, device in hex, inode and generation in
// decimal, with "-" for a missing first or last one. Device 0x801, inode 42 and generation 7
// without a file system identity give "- 801 42 7".
std::string LastingIdentity::text() const
{
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, " %llx %llu ", static_cast<unsigned long long>(device),
                  static_cast<unsigned long long>(inode));
    return (fileSystem.empty() ? std::string("-") : fileSystem) + numbers
           + (generation ? std::to_string(*generation) : std::string("-"));
}

std::optional<LastingIdentity> LastingIdentity::parse(std::string_view text)
{
    std::vector<std::string_view> fields;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        fields.push_back(text.substr(0, space));
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    }
    // Two spaces in a row make an empty field, which either raises the count or fails as a number.
    if (fields.size() != 4 || fields[0].empty())
        return std::nullopt;
    // The whole field must be a number that fits the type: "12x" stops early and is refused, as
    // are an empty field and an overflow.
    const auto number = [](std::string_view field, int base, auto& value) {
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, base);
        return error == std::errc() && end == field.data() + field.size();
    };
    LastingIdentity identity;
    if (fields[0] != "-")
        identity.fileSystem = fields[0];
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (!number(fields[1], 16, device) || !number(fields[2], 10, inode))
        return std::nullopt;
    identity.device = static_cast<dev_t>(device);
    identity.inode = static_cast<ino_t>(inode);
    if (fields[3] != "-") {
        std::uint32_t generation = 0;
        if (!number(fields[3], 10, generation))
            return std::nullopt;
        identity.generation = generation;
    }
    return identity;
}

// Building the strings may throw, and the catch turns that into no identity to keep noexcept true.
std::optional<LastingIdentity> lastingIdentityOf(int descriptor) noexcept
{
    try {
        struct stat status {};
        if (::fstat(descriptor, &status) != 0)
            return std::nullopt;
        LastingIdentity identity;
        identity.fileSystem = fileSystemIdentityOf(descriptor);
        identity.device = status.st_dev;
        identity.inode = status.st_ino;
        int generation = 0;
        // Not every file system answers this; the generation then stays empty, which is not the
        // same as 0.
        if (::ioctl(descriptor, FS_IOC_GETVERSION, &generation) == 0)
            identity.generation = static_cast<std::uint32_t>(generation);
        return identity;
    } catch (...) {
        return std::nullopt;
    }
}

bool sameFileSystem(const LastingIdentity& recorded, const LastingIdentity& now, bool recordOnItsFileSystem) noexcept
{
    // If only one side has an identity the two differ, even where the device numbers agree.
    if (!recorded.fileSystem.empty() || !now.fileSystem.empty())
        return recorded.fileSystem == now.fileSystem;
    // Another such file system may have the number by now; one the record
    // lives on is the one it was made on.
    return recordOnItsFileSystem && recorded.device == now.device;
}

// Inodes are reused, so the generation must match too; two missing generations count as equal.
bool sameFile(const LastingIdentity& recorded, const LastingIdentity& now, bool recordOnItsFileSystem) noexcept
{
    return sameFileSystem(recorded, now, recordOnItsFileSystem) && recorded.inode == now.inode
           && recorded.generation == now.generation;
}

// Strictly later: equal times give false. The nanoseconds decide only within the same second, so 5
// s 10 ns is after 5 s 9 ns.
bool changedSince(const struct timespec& changed, const struct timespec& begun) noexcept
{
    return changed.tv_sec != begun.tv_sec ? changed.tv_sec > begun.tv_sec : changed.tv_nsec > begun.tv_nsec;
}

} // namespace vk::detail
