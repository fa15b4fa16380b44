#include "ymf/core/detail/ChangeStamps.h"

#include "vk/base/testing/TemporaryFolder.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

namespace ymf::detail {
namespace {

struct stat withChangeTime(long nanoseconds)
{
    struct stat file {};
    file.st_ctim.tv_sec = 1'800'000'000;
    file.st_ctim.tv_nsec = nanoseconds;
    return file;
}

// Which file systems' change times alone tell a later change; all others
// take the byte check.
TEST(ChangeStamps, OnlyLocalFileSystemsThatKeepNanosecondsAreTrustedByTheirStamps)
{
    constexpr long smb2 = 0xFE534D42;
    constexpr long cifs = 0xFF534D42;
    struct Case
    {
        const char* why;
        long type;
        long nanoseconds;
        bool tell;
    };
    const Case cases[] = {
        {"ext4, large inodes", EXT4_SUPER_MAGIC, 123'456'789, true},
        {"ext2/3/4, 128-byte inodes: whole seconds", EXT4_SUPER_MAGIC, 0, false},
        {"xfs", XFS_SUPER_MAGIC, 0, true},
        {"btrfs", BTRFS_SUPER_MAGIC, 5, true},
        {"f2fs", F2FS_SUPER_MAGIC, 5, true},
        {"tmpfs", TMPFS_MAGIC, 5, true},
        {"vfat: two seconds, and a creation time", MSDOS_SUPER_MAGIC, 0, false},
        {"exFAT: ten milliseconds", EXFAT_SUPER_MAGIC, 10'000'000, false},
        {"NFS: cached attributes", NFS_SUPER_MAGIC, 5, false},
        {"SMB", smb2, 5, false},
        {"CIFS", cifs, 5, false},
        {"FUSE", FUSE_SUPER_MAGIC, 5, false},
        {"overlay", OVERLAYFS_SUPER_MAGIC, 5, false},
        {"unknown", 0x12345678, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ChangeStamps stamps = changeStampsOf(c.type, withChangeTime(c.nanoseconds));
        EXPECT_EQ(stamps.tell, c.tell);
        // A tick of the coarse clock: a few milliseconds, never nothing.
        if (c.tell) {
            EXPECT_GE(stamps.step, std::chrono::milliseconds(1));
            EXPECT_LE(stamps.step, std::chrono::milliseconds(100));
        }
    }
}

// The moment a copy begins is read from the clock files are stamped with:
// a file made after it never carries an earlier time, as one read from the
// real clock, ahead of the coarse one by up to a tick, would have it.
TEST(ChangeStamps, AChangeAfterTheMomentIsNeverStampedBeforeIt)
{
    const vk::testing::StdTemporaryFolder folder;
    for (int i = 0; i < 200; ++i) {
        const std::string path = (folder.path() / ("file-" + std::to_string(i))).string();
        const std::chrono::nanoseconds moment = stampClockNow();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << std::system_error(errno, std::generic_category()).what();
        struct stat made {};
        ASSERT_EQ(::fstat(fd, &made), 0);
        struct statfs fileSystem {};
        ASSERT_EQ(::fstatfs(fd, &fileSystem), 0);
        ::close(fd);
        if (!changeStampsOf(long(fileSystem.f_type), made).tell)
            GTEST_SKIP() << "the temporary folder's file system keeps no nanoseconds";
        ASSERT_GE(sinceEpoch(made.st_ctim), moment) << "file " << i;
    }
}

} // namespace
} // namespace ymf::detail
