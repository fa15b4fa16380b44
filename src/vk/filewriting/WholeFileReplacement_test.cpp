// Trials of replacing a file whole, run alike on every way a write puts a
// file in place (the rename, and the copy in place taken for a file with a
// second link), on every kind of file system, and with every kind of
// neighbour: another user's files under the write's names, a writer whose
// locks this process does not see, and a program that holds the file
// locked while it writes it, as HDF5 does.
#include "vk/filewriting/WholeFileWriting.h"
#include "vk/filewriting/testing/WriterSeams.h"

#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/FileSizeLimit.h"
#include "vk/base/testing/FolderContents.h"
#include "vk/base/testing/TestFileSystem.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace replacement_trials {

namespace fs = std::filesystem;

using vk::testing::FileSystemKind;
using vk::testing::namesIn;
using vk::testing::wholeContentOf;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// Content that shows which write and which part of it a byte came from.
std::string contentOfSize(std::size_t size, char mark)
{
    std::string content(size, mark);
    for (std::size_t at = 0; at < size; at += 4096)
        content[at] = static_cast<char>('0' + (at / 4096) % 10);
    return content;
}

enum class Way
{
    rename,
    copyInPlace,
};

enum class Neighbour
{
    none,
    otherUsersFiles,
    unseenWriter,
    lockingProgram,
};

// A file system, and whether it lacks a rename that refuses to replace an
// existing name, as NFS and SMB shares do: a kept copy is named by a link.
struct Disk
{
    FileSystemKind kind;
    bool likeAShare = false;
};

using Setting = std::tuple<Disk, Way, Neighbour>;

std::string settingName(const ::testing::TestParamInfo<Setting>& info)
{
    static const std::map<Way, std::string> ways{{Way::rename, "Rename"}, {Way::copyInPlace, "CopyInPlace"}};
    static const std::map<Neighbour, std::string> neighbours{{Neighbour::none, "Alone"},
                                                            {Neighbour::otherUsersFiles, "BesideOtherUsersFiles"},
                                                            {Neighbour::unseenWriter, "BesideAnUnseenWriter"},
                                                            {Neighbour::lockingProgram, "BesideALockingProgram"}};
    return ways.at(std::get<1>(info.param)) + neighbours.at(std::get<2>(info.param));
}

// Called before each piece of a copy in place.
std::atomic<int> pieceDelayMilliseconds{0};
constexpr std::int64_t never = -1;
std::atomic<std::int64_t> killAtBytes{never};
std::atomic<std::uint64_t> fileSizeLimitAfterBytes{0};

void trialHook(std::uint64_t copied)
{
    if (const std::int64_t kill = killAtBytes.load(); kill != never && copied >= static_cast<std::uint64_t>(kill))
        ::raise(SIGKILL);
    if (fileSizeLimitAfterBytes != 0 && copied >= fileSizeLimitAfterBytes)
        vk::testing::limitFileSize(fileSizeLimitAfterBytes);
    if (const int delay = pieceDelayMilliseconds.load(); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}

// One file system of each kind for the whole test program: loop mounts take
// tens of milliseconds each. 64 MiB leaves every kind room for the largest
// trial (an 8 MiB target shared with a copy, and 24 MiB free beside it).
vk::testing::TestFileSystem& diskOf(FileSystemKind kind)
{
    static std::map<FileSystemKind, std::unique_ptr<vk::testing::TestFileSystem>> disks;
    auto& disk = disks[kind];
    if (!disk)
        disk = std::make_unique<vk::testing::TestFileSystem>(kind, 64 * MiB);
    return *disk;
}

// The shared aside folder of the test program: the notes its writes leave in
// the user's own folder there are of this program's disks only, which other
// test programs, in mount namespaces of their own, do not see.
const fs::path& asideOfThisProgram()
{
    static const vk::testing::StdTemporaryFolder folder;
    static const fs::path path = folder.path();
    return path;
}

// The notes of kept copies in this user's own aside folder of the program.
std::size_t keptCopyNotes()
{
    const fs::path own = asideOfThisProgram() / ("kelmiro-" + std::to_string(::geteuid()));
    std::error_code missing;
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(own, missing)) {
        const std::string name = entry.path().filename().string();
        count += name.size() > 10 && name.compare(name.size() - 10, 10, ".kept-note") == 0 ? 1 : 0;
    }
    return count;
}

constexpr uid_t otherUser = 1234;

// What lives beside the target while a trial runs, from one target made to
// the next: made by begin(), checked by end().
class NeighbourAtWork
{
public:
    NeighbourAtWork(Neighbour kind, fs::path target) : kind(kind), target(std::move(target)) {}
    NeighbourAtWork(const NeighbourAtWork&) = delete;
    NeighbourAtWork& operator=(const NeighbourAtWork&) = delete;

    void begin()
    {
        switch (kind) {
        case Neighbour::none:
            break;
        case Neighbour::otherUsersFiles:
            plantOtherUsersFiles();
            break;
        case Neighbour::unseenWriter:
            unseenWriter = std::make_unique<vk::testing::PausedChildProcess>([this] {
                vk::setLockingForTesting(vk::LockingForTesting::unseen);
                auto file = std::make_shared<vk::NewWholeFile>(vk::createNewWholeFile(target));
                const std::string content = "the unseen writer's content";
                if (::write(file->descriptor(), content.data(), content.size())
                    != static_cast<ssize_t>(content.size()))
                    throw std::runtime_error("cannot write");
                return std::function<void()>([file] {
                    try {
                        vk::commitWholeFile(*file);
                    } catch (const vk::FileWriteError& error) {
                        std::_Exit(error.targetState() == vk::TargetState::unchanged ? 3 : 4);
                    }
                });
            });
            ASSERT_TRUE(unseenWriter->waits());
            break;
        case Neighbour::lockingProgram:
            // It reads the file, holds it as HDF5 holds a file it writes, and
            // says at the end whether the file it has open is still the one
            // the name leads to, with the content it read: an edit it made
            // now would be lost otherwise.
            lockingProgram = std::make_unique<vk::testing::PausedChildProcess>([this] {
                const int file = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
                if (file < 0 || ::flock(file, LOCK_EX | LOCK_NB) != 0)
                    throw std::runtime_error("cannot hold the file");
                const std::string read = wholeContentOf(target);
                return std::function<void()>([this, file, read] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    struct stat open {};
                    struct stat named {};
                    std::string now(read.size() + 1, '\0');
                    const ssize_t got = ::pread(file, now.data(), now.size(), 0);
                    now.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
                    const bool intact = ::fstat(file, &open) == 0 && ::stat(target.c_str(), &named) == 0
                                        && open.st_ino == named.st_ino && now == read;
                    std::_Exit(intact ? 0 : 5);
                });
            });
            ASSERT_TRUE(lockingProgram->waits());
            // The program lets go after a while; the trial goes on meanwhile.
            lockingProgramEnd = std::thread([this] { lockingProgramOutcome = lockingProgram->finish(true); });
            break;
        }
    }

    void end()
    {
        if (unseenWriter) {
            const std::string before = wholeContentOf(target);
            EXPECT_EQ(unseenWriter->finish(true), 3) << "the unseen writer's commit did not fail leaving the target";
            EXPECT_TRUE(wholeContentOf(target) == before) << "the unseen writer changed the target";
            unseenWriter.reset();
        }
        if (lockingProgramEnd.joinable()) {
            lockingProgramEnd.join();
            EXPECT_EQ(lockingProgramOutcome, 0) << "the file was replaced under a program that held it";
            lockingProgram.reset();
        }
        for (const fs::path& planted : plantedFiles) {
            struct stat status {};
            EXPECT_EQ(::lstat(planted.c_str(), &status), 0) << planted << " was removed";
            EXPECT_EQ(status.st_uid, otherUser) << planted;
            EXPECT_EQ(wholeContentOf(planted), "planted") << planted;
        }
    }

    // Whether `name` is one of the neighbour's files.
    bool owns(const std::string& name) const
    {
        return std::any_of(plantedFiles.begin(), plantedFiles.end(),
                           [&](const fs::path& planted) { return planted.filename() == name; });
    }

private:
    // Files of another user under every name the writes of the target take
    // first, new and kept, as anyone may make them in a shared folder.
    void plantOtherUsersFiles()
    {
        if (!plantedFiles.empty())
            return;
        std::string name;
        {
            vk::NewWholeFile probe = vk::createNewWholeFile(target);
            name = probe.path().filename().string();
        }
        // ".<name>.<identity>.<slot>.tmp"
        const std::string stem = name.substr(0, name.size() - std::string("0.tmp").size());
        for (const char* kind : {"tmp", "kept"})
            for (const char slot : std::string("0123456789abcdef")) {
                const fs::path planted = target.parent_path() / (stem + slot + "." + kind);
                std::ofstream(planted) << "planted";
                if (::chown(planted.c_str(), otherUser, otherUser) != 0 || ::chmod(planted.c_str(), 0600) != 0)
                    throw std::runtime_error("cannot plant " + planted.string());
                plantedFiles.push_back(planted);
            }
    }

    Neighbour kind;
    fs::path target;
    std::vector<fs::path> plantedFiles;
    std::unique_ptr<vk::testing::PausedChildProcess> unseenWriter;
    std::unique_ptr<vk::testing::PausedChildProcess> lockingProgram;
    std::thread lockingProgramEnd;
    int lockingProgramOutcome = -1;
};
class ReplacementTrial : public ::testing::TestWithParam<Setting>
{
protected:
    void SetUp() override
    {
        vk::testing::TestFileSystem& disk = diskOf(fileSystem());
        if (!disk.mounted())
            GTEST_SKIP() << disk.whyNot();
        if (neighbourKind() == Neighbour::otherUsersFiles && ::geteuid() != 0)
            GTEST_SKIP() << "making files of another user needs root";
        static int trials = 0;
        folder = disk.path() / ("trial-" + std::to_string(trials++));
        fs::create_directory(folder);
        // A shared folder, as the system's temporary folder is.
        fs::permissions(folder, fs::perms(neighbourKind() == Neighbour::otherUsersFiles ? 01777 : 0755));
        target = folder / "sample.ymf";
        link = folder / "second-link.ymf";
        neighbour = std::make_unique<NeighbourAtWork>(neighbourKind(), target);
        vk::setInPlaceCopyHookForTesting(&trialHook);
        vk::setNoReplaceRenameForTesting(!std::get<0>(GetParam()).likeAShare);
        vk::setAsideFolderForTesting(asideOfThisProgram());
    }

    void TearDown() override
    {
        if (neighbour)
            neighbour->end();
        neighbour.reset();
        vk::setInPlaceCopyHookForTesting(nullptr);
        vk::setNoReplaceRenameForTesting(true);
        vk::setAsideFolderForTesting({});
        pieceDelayMilliseconds = 0;
        killAtBytes = never;
        fileSizeLimitAfterBytes = 0;
        std::error_code ignored;
        if (!folder.empty())
            fs::remove_all(folder, ignored);
        removeFiller();
    }

    void removeFiller()
    {
        if (!filled)
            return;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(diskOf(fileSystem()).path()))
            if (entry.path().filename().string().rfind(".filler-", 0) == 0)
                fs::remove(entry.path(), ignored);
        filled = false;
    }

    FileSystemKind fileSystem() const { return std::get<0>(GetParam()).kind; }
    bool inPlace() const { return std::get<1>(GetParam()) == Way::copyInPlace; }
    Neighbour neighbourKind() const { return std::get<2>(GetParam()); }
    bool hasSize() const { return fileSystem() != FileSystemKind::ramfs; }
    // Where the file system cannot reserve without growing it, a copy in
    // place grows the target (by zeros past its end) before it copies.
    bool growsBeforeTheCopy() const
    {
        return inPlace() && (fileSystem() == FileSystemKind::ext2 || fileSystem() == FileSystemKind::ramfs);
    }

    // The target holding `content`, with a second link beside it where it is
    // copied in place, and the neighbour at work beside it.
    void makeTarget(const std::string& content, mode_t mode = 0644)
    {
        neighbour->end();
        fs::remove(link);
        fs::remove(target);
        std::ofstream(target, std::ios::binary) << content;
        fs::permissions(target, fs::perms(mode));
        if (inPlace())
            fs::create_hard_link(target, link);
        neighbour->begin();
    }

    // Fills the disk so that `left` bytes stay free.
    void leaveFree(std::size_t left)
    {
        filled = true;
        diskOf(fileSystem()).fillLeaving(left);
    }

    // The target holds `content`, through every link.
    void expectTargetHolds(const std::string& content, const char* what)
    {
        EXPECT_TRUE(wholeContentOf(target) == content) << what << ": the target is not that whole version";
        if (inPlace()) {
            EXPECT_TRUE(wholeContentOf(link) == content) << what << ": the second link";
        }
    }

    // The names in the folder that are not the neighbour's.
    std::vector<std::string> trialNames() const
    {
        std::vector<std::string> names = namesIn(folder);
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [this](const std::string& name) { return neighbour->owns(name); }),
                    names.end());
        return names;
    }

    std::vector<std::string> targetNames() const
    {
        return inPlace() ? std::vector<std::string>{"sample.ymf", "second-link.ymf"}
                         : std::vector<std::string>{"sample.ymf"};
    }

    // Whether a file other than the target holds `content` whole.
    bool keptElsewhere(const std::string& content) const
    {
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path() != target && entry.path() != link && wholeContentOf(entry.path()) == content)
                return true;
        return false;
    }

    fs::path folder;
    fs::path target;
    fs::path link;
    std::unique_ptr<NeighbourAtWork> neighbour;
    bool filled = false;
};

auto everyWayAndNeighbourOn(Disk disk)
{
    return ::testing::Combine(::testing::Values(disk), ::testing::Values(Way::rename, Way::copyInPlace),
                              ::testing::Values(Neighbour::none, Neighbour::otherUsersFiles, Neighbour::unseenWriter,
                                                Neighbour::lockingProgram));
}

// Each group of trials is a suite of its own on each kind of disk
// ("Btrfs/WholeFileReplacementOnAFullDisk"), so that CTest runs each as an
// entry of its own and a developer can run one alone.
#define VK_REPLACEMENT_TRIALS_ON(Group, Kind, kind) \
    INSTANTIATE_TEST_SUITE_P(Kind, Group, everyWayAndNeighbourOn({FileSystemKind::kind}), settingName)
#define VK_REPLACEMENT_TRIALS_ON_EVERY_DISK(Group)                                                           \
    VK_REPLACEMENT_TRIALS_ON(Group, Ext4, ext4);                                                              \
    /* Reserves no disk without growing the file, as shares that lack it. */                                 \
    VK_REPLACEMENT_TRIALS_ON(Group, Ext2, ext2);                                                              \
    VK_REPLACEMENT_TRIALS_ON(Group, Tmpfs, tmpfs);                                                            \
    /* No size and no reservations at all. */                                                                \
    VK_REPLACEMENT_TRIALS_ON(Group, Ramfs, ramfs);                                                            \
    /* Copy on write: a reservation does not guarantee room for overwrites. */                               \
    VK_REPLACEMENT_TRIALS_ON(Group, Btrfs, btrfs);                                                            \
    VK_REPLACEMENT_TRIALS_ON(Group, Xfs, xfs);                                                                \
    /* A share: no rename without replacing, and no reservation either. */                                   \
    INSTANTIATE_TEST_SUITE_P(ShareLike, Group, everyWayAndNeighbourOn({FileSystemKind::ext2, true}), settingName)

// Where the disk has no room for the new content, or for the overwrite.
class WholeFileReplacementOnAFullDisk : public ReplacementTrial
{
};
VK_REPLACEMENT_TRIALS_ON_EVERY_DISK(WholeFileReplacementOnAFullDisk);

TEST_P(WholeFileReplacementOnAFullDisk, AFullDiskLeavesOneWholeVersionWithItsOwnPermissionsAndNothingElse)
{
    struct Case
    {
        const char* why;
        std::size_t oldSize;
        std::size_t newSize;
        std::size_t free;
    };
    const Case cases[] = {
        {"room for the content aside only", 300 * KiB, 600 * KiB, 700 * KiB},
        {"no room for the content aside", 300 * KiB, 800 * KiB, 700 * KiB},
        // Where overwritten blocks are written anew, the overwrite takes as
        // much disk again.
        {"room for the content aside and half of it again", 8 * MiB, 8 * MiB, 12 * MiB},
    };
    // A private file that the new content would make readable to all.
    vk::WholeFileOptions options;
    options.permissions = fs::perms(0644);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string oldContent = contentOfSize(c.oldSize, 'o');
        const std::string newContent = contentOfSize(c.newSize, 'n');
        makeTarget(oldContent, 0600);
        const std::size_t notesBefore = keptCopyNotes();
        std::optional<vk::FileWriteError> failure;
        if (hasSize()) {
            leaveFree(c.free);
            try {
                vk::writeWholeFile(target, newContent, options);
            } catch (const vk::FileWriteError& error) {
                failure = error;
            }
            removeFiller();
            if (failure) {
                EXPECT_EQ(failure->reason(), std::errc::no_space_on_device) << failure->what();
            }
        } else {
            // A file system without a size: a limit on the file's size, set
            // once the new content is complete, stands for the disk that
            // fills as the target grows.
            const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
                try {
                    vk::writeWholeFile(
                        target,
                        [&](std::ostream& out) {
                            out << newContent;
                            out.flush();
                            if (!vk::testing::limitFileSize(c.oldSize))
                                throw std::runtime_error("no limit");
                        },
                        options);
                } catch (const vk::FileWriteError& error) {
                    return error.reason().message() + (error.targetState() == vk::TargetState::unchanged ? "" : "!");
                }
                return std::string("written");
            });
            if (outcome.report != "written") {
                EXPECT_EQ(outcome.report, "File too large");
                failure = vk::FileWriteError(target, std::make_error_code(std::errc::file_too_large));
            }
        }
        struct stat status {};
        ASSERT_EQ(::stat(target.c_str(), &status), 0);
        if (failure) {
            EXPECT_EQ(failure->targetState(), vk::TargetState::unchanged) << failure->what();
            expectTargetHolds(oldContent, "after the failed write");
            EXPECT_EQ(status.st_mode & 07777, 0600u) << "the refused write changed the permissions";
            // Nor is a copy kept, nor a note of one.
            EXPECT_EQ(keptCopyNotes(), notesBefore);
        } else {
            expectTargetHolds(newContent, "after the write");
            EXPECT_EQ(status.st_mode & 07777, 0644u);
        }
        EXPECT_EQ(trialNames(), targetNames());
    }
}

// A target whose blocks a copy of it shares: only the kinds that share blocks.
class WholeFileReplacementOfSharedBlocks : public ReplacementTrial
{
};
VK_REPLACEMENT_TRIALS_ON(WholeFileReplacementOfSharedBlocks, Btrfs, btrfs);
VK_REPLACEMENT_TRIALS_ON(WholeFileReplacementOfSharedBlocks, Xfs, xfs);

TEST_P(WholeFileReplacementOfSharedBlocks, ATargetSharingItsBlocksIsRefusedOnlyWhereTheDiskLacksRoomForANewCopy)
{
    struct Case
    {
        const char* why;
        std::size_t free;
        bool fits;
    };
    // An 8 MiB target that shares its blocks with a copy of it: overwriting
    // it takes 8 MiB anew, on top of the 8 MiB of the new content aside.
    const Case cases[] = {
        {"room for both", 24 * MiB, true},
        {"room for the content aside only", 12 * MiB, false},
    };
    const fs::path copy = folder / "shared-copy.ymf";
    {
        const fs::path probe = folder / "probe";
        std::ofstream(probe) << "probe";
        const bool shares = vk::testing::makeReflinkedCopy(probe, copy);
        fs::remove(probe);
        fs::remove(copy);
        if (!shares)
            GTEST_SKIP() << "the file system shares no blocks between files";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string oldContent = contentOfSize(8 * MiB, 'o');
        const std::string newContent = contentOfSize(8 * MiB, 'n');
        makeTarget(oldContent);
        fs::remove(copy);
        ASSERT_TRUE(vk::testing::makeReflinkedCopy(target, copy));
        leaveFree(c.free);
        const std::size_t notesBefore = keptCopyNotes();
        std::optional<vk::FileWriteError> failure;
        try {
            vk::writeWholeFile(target, newContent);
        } catch (const vk::FileWriteError& error) {
            failure = error;
        }
        removeFiller();
        // A write that left the target as it was keeps no copy, nor a note
        // of one.
        EXPECT_EQ(keptCopyNotes(), notesBefore);
        if (c.fits) {
            EXPECT_FALSE(failure) << failure->what();
        }
        if (failure) {
            EXPECT_EQ(failure->reason(), std::errc::no_space_on_device) << failure->what();
            EXPECT_EQ(failure->targetState(), vk::TargetState::unchanged) << failure->what();
            expectTargetHolds(oldContent, "after the refused write");
        } else {
            expectTargetHolds(newContent, "after the write");
        }
        EXPECT_TRUE(wholeContentOf(copy) == oldContent) << "the copy sharing the blocks changed";
        fs::remove(copy);
        EXPECT_EQ(trialNames(), targetNames());
    }
}

// A write that stops, is killed or fails before it completes.
class WholeFileReplacementInterrupted : public ReplacementTrial
{
};
VK_REPLACEMENT_TRIALS_ON_EVERY_DISK(WholeFileReplacementInterrupted);

TEST_P(WholeFileReplacementInterrupted, AWriterStoppedMidwayLeavesTheOldFileAndNothingElse)
{
    makeTarget("old content");
    EXPECT_THROW(vk::writeWholeFile(target,
                                    [](std::ostream& out) {
                                        out << contentOfSize(3 * MiB, 'n');
                                        throw std::runtime_error("stopped");
                                    }),
                 std::runtime_error);
    expectTargetHolds("old content", "after the stop");
    EXPECT_EQ(trialNames(), targetNames());
}

TEST_P(WholeFileReplacementInterrupted, AWriteKilledAtItsLastStepLeavesAWholeVersionThatFailedWritesKeep)
{
    struct Case
    {
        const char* why;
        std::int64_t killAt;
    };
    // In place the kill comes in the copy over the target; a rename has no
    // such step, so it comes when the content is complete.
    const Case cases[] = {
        {"before the first byte of the copy", 0},
        {"midway through the copy", MiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        makeTarget(contentOfSize(2 * MiB, 'o'));
        const std::string oldContent = wholeContentOf(target);
        const std::string newContent = contentOfSize(3 * MiB, 'n');
        const vk::testing::ChildOutcome killed = vk::testing::runInChildProcess([&] {
            killAtBytes = c.killAt;
            vk::writeWholeFile(target, [&](std::ostream& out) {
                out << newContent;
                out.flush();
                if (!inPlace())
                    ::raise(SIGKILL);
            });
            return std::string("not killed");
        });
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.report;
        const bool oldWhole = wholeContentOf(target) == oldContent;
        EXPECT_TRUE(oldWhole || keptElsewhere(newContent)) << "neither version is whole anywhere";
        // The target changes only once the copy begins.
        if (c.killAt == 0 && !growsBeforeTheCopy()) {
            EXPECT_TRUE(oldWhole) << "the target changed before the copy began";
        }

        // Writes that fail must not take the only whole copy: one whose
        // writer gives up, and one that meets a full disk when it takes the
        // room for its larger content, after it made its own kept copy.
        EXPECT_THROW(vk::writeWholeFile(target,
                                        [](std::ostream& out) {
                                            out << "partial";
                                            throw std::runtime_error("stopped");
                                        }),
                     std::runtime_error);
        EXPECT_TRUE((oldWhole && wholeContentOf(target) == oldContent) || keptElsewhere(newContent))
            << "a write whose writer gave up removed the only whole version";
        const std::string largerContent = contentOfSize(10 * MiB, 'l');
        const vk::testing::ChildOutcome full = vk::testing::runInChildProcess([&] {
            try {
                vk::writeWholeFile(target, [&](std::ostream& out) {
                    out << largerContent;
                    out.flush();
                    if (!vk::testing::limitFileSize(2 * MiB))
                        throw std::runtime_error("no limit");
                });
            } catch (const vk::FileWriteError& error) {
                return std::string(error.what());
            }
            return std::string("written");
        });
        if (full.report == "written") {
            expectTargetHolds(largerContent, "after the larger write");
        } else {
            EXPECT_TRUE((oldWhole && wholeContentOf(target) == oldContent) || keptElsewhere(newContent))
                << "a write that met a full disk removed the only whole version: " << full.report;
        }

        // One that completes leaves the target whole, and then nothing else.
        vk::writeWholeFile(target, "whole again");
        expectTargetHolds("whole again", "after a complete write");
        EXPECT_EQ(trialNames(), targetNames());
    }
}

TEST_P(WholeFileReplacementInterrupted, ACopyThatFailsMidwayKeepsTheNewContentAndSaysWhere)
{
    makeTarget(contentOfSize(2 * MiB, 'o'));
    const std::string newContent = contentOfSize(3 * MiB, 'n');
    const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
        // A write past 1 MiB fails from the second piece of the copy on,
        // as an I/O error would.
        fileSizeLimitAfterBytes = MiB;
        try {
            vk::writeWholeFile(target, newContent);
        } catch (const vk::FileWriteError& error) {
            return std::string(error.what()) + "|" + error.keptContent().string();
        }
        return std::string("written");
    });
    if (!inPlace()) {
        EXPECT_EQ(outcome.report, "written");
        expectTargetHolds(newContent, "renamed");
        return;
    }
    const std::size_t bar = outcome.report.find('|');
    ASSERT_NE(bar, std::string::npos) << outcome.report;
    const fs::path kept = outcome.report.substr(bar + 1);
    EXPECT_EQ(outcome.report.substr(0, bar),
              "The file \"" + target.string()
                  + "\" could not be written. File too large. The copy over it stopped midway: it holds part of its "
                    "new content, and the whole new content is kept in \""
                  + kept.string() + "\".");
    EXPECT_EQ(kept.parent_path(), folder);
    EXPECT_TRUE(wholeContentOf(kept) == newContent);

    vk::writeWholeFile(target, "whole again");
    expectTargetHolds("whole again", "after a complete write");
    EXPECT_EQ(trialNames(), targetNames());
}

// Another writer, or a program that holds the file, at work at the same time.
class WholeFileReplacementBesideOtherWriters : public ReplacementTrial
{
};
VK_REPLACEMENT_TRIALS_ON_EVERY_DISK(WholeFileReplacementBesideOtherWriters);

TEST_P(WholeFileReplacementBesideOtherWriters, TwoWritersAtOnceEachLeaveOneWholeVersion)
{
    makeTarget("old content");
    const std::string first = contentOfSize(3 * MiB, 'a');
    const std::string second = contentOfSize(3 * MiB - 100 * KiB, 'b');
    // Slow copies overlap for sure where nothing keeps them apart.
    pieceDelayMilliseconds = 30;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::atomic<int> ready{0};
        const auto writer = [&](const std::string& content, std::optional<std::string>& failure) {
            ++ready;
            while (ready < 2)
                std::this_thread::yield();
            try {
                vk::writeWholeFile(target, content);
            } catch (const vk::FileWriteError& error) {
                failure = error.what();
            }
        };
        std::optional<std::string> firstFailure;
        std::optional<std::string> secondFailure;
        std::thread one([&] { writer(first, firstFailure); });
        std::thread two([&] { writer(second, secondFailure); });
        one.join();
        two.join();
        EXPECT_FALSE(firstFailure) << *firstFailure;
        EXPECT_FALSE(secondFailure) << *secondFailure;
        const std::string held = wholeContentOf(target);
        EXPECT_TRUE(held == first || held == second) << "the target mixes both writes";
        expectTargetHolds(held, "through both links");
        EXPECT_EQ(trialNames(), targetNames());
    }
}

TEST_P(WholeFileReplacementBesideOtherWriters, AProgramHoldingTheFileLockedIsWaitedForOrNamedInTheFailure)
{
    makeTarget("old content");
    // As HDF5 holds a file it writes.
    const auto holdTarget = [this] {
        return [this] {
            const int holder = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
            if (holder < 0 || ::flock(holder, LOCK_EX) != 0)
                throw std::runtime_error("cannot hold the file");
            return std::function<void()>([] {});
        };
    };
    vk::WholeFileOptions options;
    {
        // Long enough for a slow machine; the holder lets go meanwhile.
        options.lockWait = std::chrono::seconds(30);
        vk::testing::PausedChildProcess holder(holdTarget());
        ASSERT_TRUE(holder.waits());
        std::thread letGo([&holder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            holder.finish(true);
        });
        vk::writeWholeFile(target, "new after the wait", options);
        letGo.join();
        expectTargetHolds("new after the wait", "once the lock was let go");
    }

    vk::testing::PausedChildProcess holder(holdTarget());
    ASSERT_TRUE(holder.waits());
    options.lockWait = std::chrono::milliseconds(300);
    try {
        vk::writeWholeFile(target, "new while held", options);
        ADD_FAILURE() << "the write went on under the holder's lock";
    } catch (const vk::FileWriteError& error) {
        EXPECT_TRUE(error.heldElsewhere());
        EXPECT_EQ(error.target(), target);
        EXPECT_EQ(error.reason(), std::errc::resource_unavailable_try_again);
        EXPECT_EQ(error.targetState(), vk::TargetState::unchanged);
        const std::string said = error.what();
        EXPECT_EQ(said.rfind("The file \"" + target.string()
                                 + "\" could not be written. Another program holds it locked (process ",
                             0),
                  0u)
            << said;
    }
    expectTargetHolds("new after the wait", "while held");

    // A stop during the wait ends it at once.
    const auto start = std::chrono::steady_clock::now();
    options.lockWait = std::chrono::seconds(60);
    options.stopRequested = [] { return true; };
    try {
        vk::writeWholeFile(target, "new after a stop", options);
        ADD_FAILURE() << "the stopped write went on";
    } catch (const vk::FileWriteError& error) {
        EXPECT_TRUE(error.stopped()) << error.what();
        EXPECT_EQ(error.targetState(), vk::TargetState::unchanged);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    expectTargetHolds("new after the wait", "after the stop");
    holder.finish(true);
    EXPECT_EQ(trialNames(), targetNames());
}

} // namespace replacement_trials

