/*
 * Mounts small disks of six kinds of file system through TestFileSystem and compares what the
 * kernel reports with what each kind is expected to do. The parameterised tests take one row of a
 * shared table, mount a disk of their own, skip with its reason where it could not be mounted, and
 * then test mounting, reserving, filling, block sharing or teardown. The helpers look from outside
 * the class, through the mount list and plain system calls. The last test has no parameter: it
 * mounts from many child processes at once.
 */
#include "vk/base/testing/TestFileSystem.h"

#include "vk/base/testing/ChildProcess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace file_system_kinds {

namespace fs = std::filesystem;
using vk::testing::FileSystemKind;
using vk::testing::TestFileSystem;

constexpr std::uint64_t MiB = 1024 * 1024;

struct Kind
{
    FileSystemKind kind;
    // Whether fallocate(FALLOC_FL_KEEP_SIZE) can reserve disk for a file.
    bool reserves;
    // Whether copies can share their blocks (FICLONE).
    bool reflinks;
};

// What a kind is expected to do stands here, and the tests branch on it. A kind without a row is
// not run by the parameterised tests.
const Kind kinds[] = {
    {FileSystemKind::ext4, true, false},  {FileSystemKind::ext2, false, false}, {FileSystemKind::tmpfs, true, false},
    {FileSystemKind::ramfs, false, false}, {FileSystemKind::btrfs, true, true}, {FileSystemKind::xfs, true, true},
};

// GoogleTest puts this after the test's name, so nameOf must give letters, digits or underscores
// and a different name for each kind.
std::string kindName(const ::testing::TestParamInfo<Kind>& info)
{
    return vk::testing::nameOf(info.param.kind);
}

std::string readWhole(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Mount
{
    std::string source;
    std::string type;
};

// What this process sees mounted on `folder`: empty when nothing.
Mount mountOn(const fs::path& folder)
{
    std::ifstream mounts("/proc/self/mounts");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        Mount mount;
        std::string target;
        if (fields >> mount.source >> target >> mount.type && target == folder.string())
            return mount;
    }
    return {};
}

// Writes `bytes` at the end of `file` and gives errno of the first write
// that failed, 0 when all went.
int appendBytes(const fs::path& file, std::uint64_t bytes)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    const std::string chunk(MiB, 'z');
    int error = 0;
    for (std::uint64_t done = 0; done < bytes && error == 0;) {
        // The last write is trimmed to what remains: 2.5 MiB goes as 1, 1 and 0.5 MiB. A short
        // write counts for what it wrote, and the next one then reports why no more went.
        const ssize_t written = ::write(fd, chunk.data(), std::min<std::uint64_t>(chunk.size(), bytes - done));
        if (written <= 0)
            error = errno;
        else
            done += static_cast<std::uint64_t>(written);
    }
    // A file system may allocate blocks only on writing back, so a full disk can show up here
    // although every write succeeded. The error is kept before close can change errno.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    return error;
}

class TestFileSystemTest : public ::testing::TestWithParam<Kind>
{
};

INSTANTIATE_TEST_SUITE_P(EveryKind, TestFileSystemTest, ::testing::ValuesIn(kinds), kindName);

TEST_P(TestFileSystemTest, MountsAnEmptyRootOwnedFileSystemOfTheKindAndSize)
{
    const std::string type = vk::testing::nameOf(GetParam().kind);
    const TestFileSystem disk(GetParam().kind, 64 * MiB);
    // A machine that cannot mount this kind skips the test rather than failing it; GTEST_SKIP
    // returns from the test.
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();

    EXPECT_EQ(mountOn(disk.path()).type, type);
    struct stat root {};
    ASSERT_EQ(::stat(disk.path().c_str(), &root), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so a sticky
    // root would fail too.
    EXPECT_EQ(root.st_mode & 07777, 0755u);
    EXPECT_EQ(root.st_uid, 0u);
    // A fresh ext2 or ext4 has a lost+found folder, which must be gone for this to hold.
    EXPECT_TRUE(fs::is_empty(disk.path()));

    const std::string content = "what was written\n";
    // The temporary stream closes at the end of the statement, so the bytes are written before
    // they are read back.
    std::ofstream(disk.path() / "file", std::ios::binary) << content;
    EXPECT_EQ(readWhole(disk.path() / "file"), content);

    // ramfs has no size limit and reports no block counts, hence 0.
    if (GetParam().kind == FileSystemKind::ramfs) {
        EXPECT_EQ(disk.freeBytes(), 0u);
    } else {
        EXPECT_LE(disk.freeBytes(), 64 * MiB);
        // Allows the file system up to 16 of the 64 MiB for its own structures.
        EXPECT_GE(disk.freeBytes(), 48 * MiB);
    }
}

TEST_P(TestFileSystemTest, ReservesDiskWithoutGrowingTheFileWhereTheKindCan)
{
    const TestFileSystem disk(GetParam().kind, 32 * MiB);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();

    const fs::path file = disk.path() / "reserved";
    const std::uint64_t freeBefore = disk.freeBytes();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const int result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 4 * MiB);
    // Kept at once, since the calls below may overwrite errno.
    const int error = errno;
    // btrfs counts the blocks as used once they are committed.
    ::syncfs(fd);
    ::close(fd);
    if (GetParam().reserves) {
        EXPECT_EQ(result, 0) << std::strerror(error);
        // With 30 MiB free before, at most 26 MiB and 64 KiB may be free now. Adding on both sides
        // keeps the unsigned values from wrapping below zero.
        EXPECT_LE(disk.freeBytes() + 4 * MiB, freeBefore + 64 * 1024);
    } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(error, EOPNOTSUPP) << std::strerror(error);
    }
    // Holds in both branches: a reservation keeps the size, and a refused one changes nothing.
    EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_P(TestFileSystemTest, FillingLeavesAboutWhatWasAskedAndNoMore)
{
    const TestFileSystem disk(GetParam().kind, 64 * MiB);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();
    // Without a limit there is no free space to bring down to a target.
    if (GetParam().kind == FileSystemKind::ramfs) {
        EXPECT_THROW(disk.fillLeaving(12 * MiB), std::logic_error);
        return;
    }

    const std::uint64_t left = disk.fillLeaving(12 * MiB);
    // The result may lie between 11.75 MiB and 12 MiB plus 64 KiB.
    EXPECT_LE(left, 12 * MiB + 64 * 1024);
    EXPECT_GE(left, 12 * MiB - 256 * 1024);
    EXPECT_EQ(disk.freeBytes(), left);
    // The order matters: 10 MiB fit in the 11.75 MiB left at least, and then about 2 MiB remain,
    // too few for the 4 MiB of the next file.
    EXPECT_EQ(appendBytes(disk.path() / "fits", 10 * MiB), 0);
    EXPECT_EQ(appendBytes(disk.path() / "does-not-fit", 4 * MiB), ENOSPC);
}

TEST_P(TestFileSystemTest, ReflinkedCopiesOnlyWhereTheKindSharesBlocks)
{
    const TestFileSystem disk(GetParam().kind, 32 * MiB);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();

    const std::string content(MiB, 'r');
    std::ofstream(disk.path() / "original", std::ios::binary) << content;
    const std::uint64_t freeBefore = disk.freeBytes();
    EXPECT_EQ(vk::testing::makeReflinkedCopy(disk.path() / "original", disk.path() / "copy"), GetParam().reflinks);
    if (GetParam().reflinks) {
        EXPECT_EQ(readWhole(disk.path() / "copy"), content);
        // A copy of its own would take another MiB.
        EXPECT_GT(disk.freeBytes() + MiB / 2, freeBefore);
    } else {
        // A refused copy must not leave an empty target behind.
        EXPECT_FALSE(fs::exists(disk.path() / "copy"));
    }
    // A missing source gives false on every kind, not an exception.
    EXPECT_FALSE(vk::testing::makeReflinkedCopy(disk.path() / "missing", disk.path() / "other"));
}

TEST_P(TestFileSystemTest, LeavesNoMountNorBoundLoopDeviceBehind)
{
    // Held in an optional so that the destructor can run in the middle of the test.
    std::optional<TestFileSystem> disk(std::in_place, GetParam().kind, 16 * MiB);
    if (!disk->mounted())
        GTEST_SKIP() << disk->whyNot();
    const fs::path folder = disk->path();
    // Read while the disk is mounted, as the entry goes with the mount.
    const std::string source = mountOn(folder).source;
    const bool onLoop = source.rfind("/dev/loop", 0) == 0;
    // For /dev/loop3 this is /sys/block/loop3/loop/backing_file, where the kernel names the image
    // bound to the device.
    const fs::path backingFile = fs::path("/sys/block") / fs::path(source).filename() / "loop" / "backing_file";
    const std::string image = onLoop ? readWhole(backingFile) : std::string();
    if (onLoop) {
        // The kernel adds this mark once the image is unlinked, so the image's name is already
        // gone while the disk is in use.
        EXPECT_NE(image.find("(deleted)"), std::string::npos) << image;
    }

    disk.reset();
    EXPECT_EQ(mountOn(folder).type, "");
    EXPECT_FALSE(fs::exists(folder));
    // The loop device lets go once the kernel has released the file system;
    // another test may bind it again at once, to an image of its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // An unbound device has no such file, which reads as empty and so differs from the image.
    while (onLoop && readWhole(backingFile) == image && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (onLoop) {
        EXPECT_NE(readWhole(backingFile), image);
    }
}

// CTest runs suites as processes at once, all asking for a free loop device:
// one that another process took first must not fail the test.
TEST(TestFileSystemInParallelTest, ProcessesMountingAtOnceAllGetADisk)
{
    {
        // The inner scope unmounts the probe before the children start.
        const TestFileSystem probe(FileSystemKind::ext4, 4 * MiB);
        if (!probe.mounted())
            GTEST_SKIP() << probe.whyNot();
    }
    // Sized before the threads start, so the references they hold stay valid; each thread writes
    // its own element.
    std::vector<vk::testing::ChildOutcome> outcomes(16);
    std::vector<std::thread> starters;
    for (vk::testing::ChildOutcome& outcome : outcomes)
        starters.emplace_back([&outcome] {
            outcome = vk::testing::runInChildProcess([] {
                const TestFileSystem disk(FileSystemKind::ext2, 4 * MiB);
                // An empty report means the disk was mounted; otherwise it carries the reason to
                // the parent.
                return disk.mounted() ? std::string() : disk.whyNot();
            });
        });
    for (std::thread& starter : starters)
        starter.join();
    for (const vk::testing::ChildOutcome& outcome : outcomes) {
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.report, "");
    }
}

} // namespace file_system_kinds
