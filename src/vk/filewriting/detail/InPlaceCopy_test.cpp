// How a copy in place lets a stop see its disk's pace: a stop waits for such
// a copy only while it makes progress.
#include "vk/filewriting/WholeFileWriting.h"
#include "vk/filewriting/testing/OwnAsideFolder.h"
#include "vk/filewriting/testing/WriterSeams.h"

#include "vk/base/FileDescriptor.h"
#include "vk/base/Utf8.h"
#include "vk/base/testing/FolderContents.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/TestFileSystem.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Stage = vk::InPlaceCopyProgress::Stage;
using vk::testing::FileSystemKind;
using vk::testing::wholeContentOf;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
// The most a wait for the disk may cover: a disk taking 100 kB/s takes it
// in about 5 s, within a stop's grace period of 10 s.
constexpr std::uint64_t longestWait = 512 * KiB;

// A wait of the copy for its disk, and the copy as a stop saw it then.
struct DiskWait
{
    std::uint64_t bytes = 0;
    std::optional<vk::InPlaceCopyProgress> seen;
    std::chrono::steady_clock::time_point ended;
};

std::mutex waitsMutex;
std::vector<DiskWait> waits;
// The wait that fails, with which errno.
std::size_t failingWait = SIZE_MAX;
int failure = 0;

// A disk that takes 16 MB/s.
int slowDisk(std::uint64_t bytes)
{
    DiskWait wait{bytes, std::nullopt, {}};
    if (const auto copies = vk::inPlaceCopiesUnderWay(); copies.size() == 1)
        wait.seen = copies.front();
    std::lock_guard guard(waitsMutex);
    const bool fails = waits.size() == failingWait;
    if (!fails)
        std::this_thread::sleep_for(std::chrono::microseconds(bytes / 16));
    wait.ended = std::chrono::steady_clock::now();
    waits.push_back(wait);
    return fails ? failure : 0;
}

struct SlowDiskSeam
{
    explicit SlowDiskSeam(std::size_t failing = SIZE_MAX, int error = 0)
    {
        waits.clear();
        failingWait = failing;
        failure = error;
        vk::setInPlaceCopyDiskHookForTesting(&slowDisk);
    }
    ~SlowDiskSeam() { vk::setInPlaceCopyDiskHookForTesting(nullptr); }
};

std::string contentOfSize(std::uint64_t size, char mark)
{
    std::string content(size, mark);
    for (std::uint64_t at = 0; at < size; at += 4096)
        content[at] = static_cast<char>('0' + (at / 4096) % 10);
    return content;
}

// "scan.ymf" in `folder` holding `content`, with a second link: a write goes
// over it in place.
fs::path twoLinkTarget(const fs::path& folder, const std::string& content)
{
    const fs::path target = folder / "scan.ymf";
    std::ofstream(target, std::ios::binary) << content;
    fs::create_hard_link(target, folder / "link.ymf");
    return target;
}

std::string namesOf(const std::set<Stage>& stages)
{
    std::string names;
    for (const Stage stage : stages)
        names += stage == Stage::growing ? " growing" : stage == Stage::copying ? " copying" : " syncing";
    return names;
}

std::uint64_t bytesOf(const std::vector<DiskWait>& seen)
{
    return std::accumulate(seen.begin(), seen.end(), std::uint64_t{0},
                           [](std::uint64_t sum, const DiskWait& wait) { return sum + wait.bytes; });
}

TEST(InPlaceCopy, ShowsProgressWhileASlowDiskTakesTheCopy)
{
    const struct
    {
        const char* why;
        FileSystemKind kind;
        std::uint64_t oldSize;
        std::uint64_t newSize;
        std::string stages;
    } cases[] = {
        {"a file rewritten past its size on a disk that reserves", FileSystemKind::ext4, 3 * MiB, 3 * MiB + 100 * KiB,
         " copying syncing"},
        {"a file first grown by zeros on a disk that cannot reserve", FileSystemKind::ext2, 1 * MiB + 5 * KiB,
         3 * MiB + 100 * KiB, " growing copying syncing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const vk::testing::TestFileSystem disk(c.kind, 32 * MiB);
        if (!disk.mounted())
            GTEST_SKIP() << disk.whyNot();
        const vk::testing::OwnAsideFolder aside;
        const fs::path target = twoLinkTarget(disk.path(), contentOfSize(c.oldSize, 'o'));
        const std::string content = contentOfSize(c.newSize, 'n');
        std::vector<DiskWait> seen;
        {
            const SlowDiskSeam seam;
            vk::writeWholeFile(target, content);
            seen = waits;
        }
        EXPECT_TRUE(wholeContentOf(target) == content);
        EXPECT_EQ(fs::hard_link_count(target), 2u);
        EXPECT_TRUE(aside.filesLeft().empty());

        ASSERT_FALSE(seen.empty());
        EXPECT_GE(bytesOf(seen), c.newSize) << "the disk was not waited for all the copy wrote";
        std::set<Stage> stages;
        std::uint64_t syncing = 0;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE("wait " + std::to_string(i) + " of " + std::to_string(seen.size()));
            EXPECT_LE(seen[i].bytes, longestWait);
            ASSERT_TRUE(seen[i].seen);
            stages.insert(seen[i].seen->stage);
            if (seen[i].seen->stage == Stage::syncing)
                syncing += seen[i].bytes;
            // What the disk took counts as progress before the copy waits
            // for it again.
            if (i > 0) {
                EXPECT_GE(seen[i].seen->lastProgress, seen[i - 1].ended);
            }
        }
        EXPECT_EQ(namesOf(stages), c.stages);
        EXPECT_LE(syncing, longestWait) << "the final sync was left most of the copy";
    }
}

// A failed wait for the disk either says the file system cannot write back
// ranges, which leaves it all to the final sync, or that the disk failed:
// the copy then fails with the target incomplete, since the final sync
// would not hear of it again.
TEST(InPlaceCopy, LeavesAWriteBackTheFileSystemRefusesToTheFinalSyncAndFailsOnAFailedOne)
{
    const struct
    {
        const char* why;
        std::size_t failingWait;
        int error;
        bool completes;
    } cases[] = {
        {"a file system without ranged write-back", 0, EINVAL, true},
        {"a file that cannot be written back in ranges", 0, ESPIPE, true},
        {"a disk that fails a write-back", 1, EIO, false},
    };
    constexpr std::uint64_t size = 2 * MiB + 3 * KiB;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const vk::testing::StdTemporaryFolder folder;
        const vk::testing::OwnAsideFolder aside;
        const std::string old = contentOfSize(size, 'o');
        const fs::path target = twoLinkTarget(folder.path(), old);
        const std::string content = contentOfSize(size, 'n');
        std::vector<DiskWait> seen;
        try {
            const SlowDiskSeam seam(c.failingWait, c.error);
            vk::writeWholeFile(target, content);
            seen = waits;
            ASSERT_TRUE(c.completes) << "the copy completed";
            EXPECT_TRUE(wholeContentOf(target) == content);
            ASSERT_EQ(seen.size(), 2u) << "write-back was tried again";
            EXPECT_EQ(seen.back().bytes, size) << "the final sync was not left what the write-back did not take";
            EXPECT_TRUE(aside.filesLeft().empty());
        } catch (const vk::FileWriteError& error) {
            EXPECT_FALSE(c.completes) << vk::toUtf8Replacing(error.message());
            EXPECT_EQ(error.reason(), std::error_code(c.error, std::generic_category()));
            EXPECT_EQ(error.targetState(), vk::TargetState::incomplete);
            EXPECT_TRUE(wholeContentOf(error.keptContent()) == content);
            // Only the kept copy is noted.
            EXPECT_EQ(aside.notedFiles(), std::vector<fs::path>{error.keptContent()});
        }
    }
}

const vk::testing::TestFileSystem* diskToFill = nullptr;

// Fills the disk before the copy's first piece, or its second.
void fillTheDiskBefore(std::uint64_t piece, std::uint64_t copied)
{
    if (copied != piece || !diskToFill)
        return;
    diskToFill->fillLeaving(0);
    // What the fill leaves, a file of the test takes a piece at a time.
    const std::string rest = (diskToFill->path() / ".filler-rest").string();
    const int fd = ::open(rest.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string zeros(64 * KiB, '\0');
    for (off_t at = 0; fd >= 0;) {
        ssize_t written = ::pwrite(fd, zeros.data(), zeros.size(), at);
        if (written <= 0) {
            // What the file system lent its pending writes comes back.
            ::syncfs(fd);
            written = ::pwrite(fd, zeros.data(), zeros.size(), at);
        }
        if (written <= 0)
            break;
        at += written;
    }
    if (fd >= 0)
        ::close(fd);
    diskToFill = nullptr;
}

void fillTheDiskBeforeTheFirstPiece(std::uint64_t copied)
{
    fillTheDiskBefore(0, copied);
}

void fillTheDiskBeforeTheSecondPiece(std::uint64_t copied)
{
    fillTheDiskBefore(MiB, copied);
}

// On btrfs every overwritten block takes new disk, which another program
// may take first: the error says what the copy reached.
TEST(InPlaceCopy, SaysWhatTheTargetHoldsWhereABtrfsDiskFillsDuringTheCopy)
{
    const struct
    {
        const char* why;
        vk::InPlaceCopyHook fill;
        vk::TargetState state;
    } cases[] = {
        {"filled before the first byte", &fillTheDiskBeforeTheFirstPiece, vk::TargetState::unchanged},
        {"filled after the first piece", &fillTheDiskBeforeTheSecondPiece, vk::TargetState::incomplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const vk::testing::TestFileSystem disk(FileSystemKind::btrfs, 128 * MiB);
        if (!disk.mounted())
            GTEST_SKIP() << disk.whyNot();
        const vk::testing::OwnAsideFolder aside;
        const std::string old = contentOfSize(8 * MiB, 'o');
        const fs::path target = twoLinkTarget(disk.path(), old);
        const std::string content = contentOfSize(8 * MiB, 'n');
        diskToFill = &disk;
        vk::setInPlaceCopyHookForTesting(c.fill);
        std::optional<vk::FileWriteError> failed;
        try {
            vk::writeWholeFile(target, content);
        } catch (const vk::FileWriteError& error) {
            failed = error;
        }
        vk::setInPlaceCopyHookForTesting(nullptr);
        diskToFill = nullptr;

        ASSERT_TRUE(failed) << "the copy completed on a full disk";
        const std::string text = failed->what();
        EXPECT_EQ(failed->reason(), std::make_error_code(std::errc::no_space_on_device)) << text;
        EXPECT_EQ(failed->targetState(), c.state) << text;
        std::set<std::string> names;
        for (const std::string& name : vk::testing::namesIn(disk.path()))
            if (name.rfind(".filler-", 0) != 0)
                names.insert(name);
        if (c.state == vk::TargetState::unchanged) {
            EXPECT_TRUE(wholeContentOf(target) == old);
            EXPECT_EQ(text.find("part of its new content"), std::string::npos) << text;
            EXPECT_EQ(names, (std::set<std::string>{"link.ymf", "scan.ymf"}));
            EXPECT_TRUE(aside.filesLeft().empty());
        } else {
            const std::string now = wholeContentOf(target);
            EXPECT_TRUE(now.compare(0, MiB, content, 0, MiB) == 0) << "the first piece is not in the target";
            EXPECT_FALSE(now == content);
            EXPECT_NE(text.find("part of its new content"), std::string::npos) << text;
            EXPECT_TRUE(wholeContentOf(failed->keptContent()) == content);
            EXPECT_EQ(names.size(), 3u);
            EXPECT_EQ(aside.notedFiles(), std::vector<fs::path>{failed->keptContent()});
        }
    }
}

std::atomic<int> writesBeforeTheFailure{0};

// Fails a write of the copy into its target, as a full disk refuses it:
// the first of the new content, or the second of the zeros the file grows by.
int refuseTheFirstContentWrite(std::uint64_t, bool zeros)
{
    return zeros ? 0 : ENOSPC;
}

int refuseTheSecondZerosWrite(std::uint64_t, bool zeros)
{
    return zeros && writesBeforeTheFailure-- == 0 ? ENOSPC : 0;
}

struct timespec timeOf(std::time_t seconds)
{
    struct timespec time {};
    time.tv_sec = seconds;
    return time;
}

// A copy that fails before its first byte says the file is unchanged: so are
// its modification and access times, or tools that compare times (make,
// rsync, backups) take the old file for a new one. Also where the disk took
// part of the write (zeros the file grew by, cut again), and where the file
// system takes no mark of the copy (ramfs has no user attributes).
TEST(InPlaceCopy, AFileACopyLeftUnchangedKeepsItsTimes)
{
    const struct
    {
        const char* why;
        FileSystemKind kind;
        std::uint64_t oldSize;
        std::uint64_t newSize;
        vk::InPlaceWriteHook fail;
    } cases[] = {
        {"the first write refused", FileSystemKind::ext4, 1 * MiB, 1 * MiB, &refuseTheFirstContentWrite},
        {"the first write refused on a file system without user attributes", FileSystemKind::ramfs, 1 * MiB,
         1 * MiB, &refuseTheFirstContentWrite},
        {"a grow by zeros that failed midway and was cut back", FileSystemKind::ext2, 1 * MiB, 3 * MiB,
         &refuseTheSecondZerosWrite},
    };
    const struct timespec accessed = timeOf(1000000000);
    const struct timespec modified = timeOf(1100000000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const vk::testing::TestFileSystem disk(c.kind, 32 * MiB);
        if (!disk.mounted())
            GTEST_SKIP() << disk.whyNot();
        const vk::testing::OwnAsideFolder aside;
        const std::string old = contentOfSize(c.oldSize, 'o');
        const fs::path target = twoLinkTarget(disk.path(), old);
        const struct timespec times[2] = {accessed, modified};
        ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
        writesBeforeTheFailure = 1;
        std::optional<vk::FileWriteError> failed;
        {
            vk::setInPlaceWriteHookForTesting(c.fail);
            const std::shared_ptr<void> unset(nullptr, [](void*) { vk::setInPlaceWriteHookForTesting(nullptr); });
            try {
                vk::writeWholeFile(target, contentOfSize(c.newSize, 'n'));
            } catch (const vk::FileWriteError& error) {
                failed = error;
            }
        }

        ASSERT_TRUE(failed) << "the refused write went unnoticed";
        EXPECT_EQ(failed->targetState(), vk::TargetState::unchanged) << failed->what();
        EXPECT_EQ(failed->reason(), std::make_error_code(std::errc::no_space_on_device)) << failed->what();
        // Looked at before the content is read, which may set the access time.
        struct stat after {};
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_mtim.tv_sec, modified.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, modified.tv_nsec);
        EXPECT_EQ(after.st_atim.tv_sec, accessed.tv_sec);
        EXPECT_EQ(after.st_atim.tv_nsec, accessed.tv_nsec);
        EXPECT_EQ(::getxattr(target.c_str(), "user.kelmiro.copies", nullptr, 0), -1) << "the copy's mark stayed";
        EXPECT_TRUE(wholeContentOf(target) == old);
        EXPECT_TRUE(aside.filesLeft().empty());
    }
}

// A copy that wrote every byte, but whose last look at the name fails, says
// that the file holds its new content, and keeps its copy of that content
// until a later write completes the file.
TEST(InPlaceCopy, AFailedLastLookAfterAWholeCopyKeepsTheCopyAndSaysTheFileIsWritten)
{
    const vk::testing::StdTemporaryFolder folder;
    const vk::testing::OwnAsideFolder aside;
    const std::string old = contentOfSize(2 * MiB, 'o');
    const std::string content = contentOfSize(2 * MiB, 'n');
    const fs::path target = twoLinkTarget(folder.path(), old);
    std::optional<vk::FileWriteError> failed;
    {
        vk::setLastLookHookForTesting([] { return EACCES; });
        const std::shared_ptr<void> unset(nullptr, [](void*) { vk::setLastLookHookForTesting(nullptr); });
        try {
            vk::writeWholeFile(target, content);
        } catch (const vk::FileWriteError& error) {
            failed = error;
        }
    }

    ASSERT_TRUE(failed) << "the failed look went unnoticed";
    const std::string text = failed->what();
    EXPECT_EQ(failed->targetState(), vk::TargetState::writtenNameUnchecked) << text;
    EXPECT_EQ(failed->reason(), std::make_error_code(std::errc::permission_denied)) << text;
    EXPECT_NE(text.find("was written whole"), std::string::npos) << text;
    EXPECT_TRUE(wholeContentOf(target) == content);
    ASSERT_FALSE(failed->keptContent().empty()) << text;
    EXPECT_TRUE(fs::exists(failed->keptContent())) << "the only other whole copy was discarded";
    if (fs::exists(failed->keptContent())) {
        EXPECT_TRUE(wholeContentOf(failed->keptContent()) == content);
    }

    // The next write that completes the file takes the copy away.
    vk::writeWholeFile(target, "newer");
    EXPECT_EQ(wholeContentOf(target), "newer");
    EXPECT_EQ(vk::testing::namesIn(folder.path()), (std::vector<std::string>{"link.ymf", "scan.ymf"}));
}

std::atomic<int> leaseBreaks{0};

void countLeaseBreak(int)
{
    ++leaseBreaks;
}

// A reader as the Ymf reader is: HDF5's shared flock and a read lease on
// the file. A copy in place waits for the flock without breaking the lease,
// which would make the reader copy the whole file to no use, and writes once
// the reader lets go.
TEST(InPlaceCopy, WaitsForAReadersLockWithoutBreakingItsLease)
{
    const vk::testing::StdTemporaryFolder folder;
    const vk::testing::OwnAsideFolder aside;
    const std::string old = contentOfSize(256 * KiB, 'o');
    const std::string content = contentOfSize(256 * KiB, 'n');
    const fs::path target = twoLinkTarget(folder.path(), old);

    struct sigaction handler {};
    struct sigaction previous {};
    handler.sa_handler = &countLeaseBreak;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    ASSERT_EQ(::sigaction(SIGIO, &handler, &previous), 0);
    const std::shared_ptr<void> restore(nullptr, [&](void*) { ::sigaction(SIGIO, &previous, nullptr); });
    leaseBreaks = 0;
    vk::FileDescriptor reader(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader);
    ASSERT_EQ(::flock(reader.get(), LOCK_SH), 0);
    if (::fcntl(reader.get(), F_SETLEASE, F_RDLCK) != 0)
        GTEST_SKIP() << "no read lease here: " << std::strerror(errno);

    std::optional<std::string> outcome;
    std::atomic<bool> waiting{false};
    std::thread writer([&] {
        vk::WholeFileOptions options;
        options.lockWait = std::chrono::seconds(20);
        // Asked as it waits for the lock.
        options.stopRequested = [&] {
            waiting = true;
            return false;
        };
        try {
            vk::writeWholeFile(target, content, options);
            outcome = "written";
        } catch (const std::exception& error) {
            outcome = error.what();
        }
    });
    // Until the writer waits for the lock, however slow the machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!waiting && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(waiting) << "the writer never waited for the reader's lock";
    EXPECT_EQ(::fcntl(reader.get(), F_GETLEASE), F_RDLCK) << "the writer's wait broke the reader's lease";
    EXPECT_EQ(leaseBreaks.load(), 0);
    EXPECT_TRUE(wholeContentOf(target) == old) << "the writer did not wait for the reader's lock";
    // The reader lets go.
    ::fcntl(reader.get(), F_SETLEASE, F_UNLCK);
    reader = vk::FileDescriptor();
    writer.join();

    EXPECT_EQ(outcome, "written");
    EXPECT_TRUE(wholeContentOf(target) == content);
}

} // namespace
