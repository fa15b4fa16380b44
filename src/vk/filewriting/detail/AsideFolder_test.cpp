#include "vk/filewriting/detail/AsideFolder.h"

#include "vk/base/DiskRoom.h"
#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/FolderContents.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/TestFileSystem.h"
#include "vk/base/testing/TestUsers.h"
#include "vk/filewriting/FileWriteError.h"
#include "vk/filewriting/WholeFileWriting.h"
#include "vk/filewriting/testing/WriterSeams.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

using vk::testing::namesIn;
using vk::testing::otherUser;
using vk::testing::wholeContentOf;
using vk::testing::writerGroup;
using vk::testing::writerUser;

const fs::path asideSteps = "Vemko/KELMIRO Processing Node/aside";

void give(const fs::path& path, uid_t user, gid_t group, unsigned mode)
{
    if (::chown(path.c_str(), user, group) != 0 || ::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot give " + path.string());
}

struct statvfs fileSystemOf(const fs::path& folder)
{
    struct statvfs status {};
    if (::statvfs(folder.c_str(), &status) != 0)
        throw std::runtime_error("cannot look at the disk of " + folder.string());
    return status;
}

// Every file under `folder`, as paths relative to it.
std::vector<std::string> filesUnder(const fs::path& folder)
{
    std::vector<std::string> files;
    std::error_code missing;
    for (const auto& entry : fs::recursive_directory_iterator(folder, missing))
        if (!entry.is_directory())
            files.push_back(fs::relative(entry.path(), folder).string());
    return files;
}

std::string listed(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// What the writing child saw while it wrote, added to its report.
std::string seenInTheChild;
fs::path lastAsideWrittenIn;

// What a writer streams at a time.
constexpr std::size_t piece = 1 << 20;

// Writes of the writer user's file in a folder of root's it may not create
// files in: each is a copy in place whose content is made aside, in the
// aside folder's places the case gives it.
class AsideFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the writer's and other users' folders need root";
        vk::testing::shareWithOtherUsers(root, shared, fs::perms(01777));
        fs::create_directory(root / "folder");
        std::ofstream(target, std::ios::binary) << "old content";
        give(target, writerUser, writerGroup, 0600);
    }

    void TearDown() override { vk::setAsideFolderForTesting({}); }

    // Writes `content` over the target in a child, as the writer with
    // `stateHome` as XDG_STATE_HOME and no HOME, and `sharedFolder` as the
    // shared folder; `inTheChild` runs there first. "written", or the
    // error, and what the child saw.
    vk::testing::ChildOutcome write(const std::string& content, const fs::path& stateHome,
                                    const std::function<void()>& inTheChild = {}, fs::path sharedFolder = {})
    {
        if (sharedFolder.empty())
            sharedFolder = shared;
        return vk::testing::runInChildProcess([&] {
            if (!vk::testing::takeIdentity(writerUser, writerGroup))
                return std::string("ids not taken");
            ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
            ::unsetenv("HOME");
            vk::setAsideFolderForTesting(sharedFolder, true);
            if (inTheChild)
                inTheChild();
            try {
                // A piece at a time, as a writer streams its content.
                vk::writeWholeFile(target, [&](std::ostream& stream) {
                    for (std::size_t at = 0; at < content.size(); at += piece)
                        stream.write(content.data() + at, static_cast<std::streamsize>(std::min(piece, content.size() - at)));
                });
            } catch (const vk::FileWriteError& error) {
                return error.what() + seenInTheChild;
            }
            return "written" + seenInTheChild;
        });
    }

    vk::testing::StdTemporaryFolder owner;
    const fs::path root{owner.path()};
    // As "/var/tmp" is.
    const fs::path shared{root / "shared"};
    const fs::path target{root / "folder" / "data.bin"};
};

// The writer's state home lies below a shared project tree that every user
// may write (no sticky bit): between the check of the aside folder and its
// use, another user may swap a folder on its way for a link to a tree of
// their own, with the same steps, open to all. The write makes, keeps and
// removes its content aside only in the folder it checked, which has moved
// with the swap: nothing lands in the other user's tree.
TEST_F(AsideFolder, FilesAsideAreMadeKeptAndRemovedOnlyInTheFolderChecked)
{
    const fs::path project = root / "project";
    fs::create_directory(project);
    give(project, 0, 0, 0777);
    // The other user's tree.
    const fs::path theirs = root / "theirs";
    fs::create_directory(theirs);
    give(theirs, otherUser, otherUser, 0777);

    struct Case
    {
        const char* why;
        // Below the project tree.
        fs::path stateHome;
        // The folder swapped for a link to the other user's.
        fs::path swapped;
    };
    const Case cases[] = {
        {"the state home swapped", "state", "state"},
        {"a folder above it swapped", "sub/state", "sub"},
    };
    const std::string content(3 << 20, 'n');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::create_directories(project / c.stateHome);
        for (fs::path step = project; const fs::path& name : c.stateHome)
            give(step /= name, writerUser, writerGroup, name == c.stateHome.filename() ? 0700 : 0755);
        const fs::path theirAside = theirs / c.stateHome / asideSteps;
        fs::create_directories(theirAside);
        for (fs::path step = theirs; const fs::path& name : c.stateHome / asideSteps)
            give(step /= name, otherUser, otherUser, 0777);
        const fs::path swapped = project / c.swapped;
        const fs::path moved = project / "moved";
        const fs::path checked = moved / fs::relative(project / c.stateHome, swapped) / asideSteps;
        const vk::testing::ChildOutcome outcome = write(content, project / c.stateHome, [&] {
            vk::setAsideFolderOpenedHookForTesting([&](const fs::path&) {
                vk::setAsideFolderOpenedHookForTesting(nullptr);
                // What any user may do in the project tree.
                fs::rename(swapped, moved);
                fs::create_directory_symlink(theirs / c.swapped, swapped);
            });
            vk::setInPlaceCopyHookForTesting([&](std::uint64_t) {
                const std::vector<std::string> there = filesUnder(theirAside);
                if (!there.empty())
                    seenInTheChild = "; theirs held " + listed(there);
                const std::vector<std::string> kept = filesUnder(checked);
                if (std::none_of(kept.begin(), kept.end(),
                                 [](const std::string& name) { return fs::path(name).extension() == ".kept"; }))
                    seenInTheChild += "; no kept copy in the folder checked";
            });
        });
        EXPECT_EQ(outcome.report, "written");
        EXPECT_TRUE(wholeContentOf(target) == content);
        EXPECT_EQ(listed(filesUnder(theirs)), "");
        EXPECT_EQ(listed(filesUnder(moved)), "");
        fs::remove(swapped);
        fs::remove_all(moved);
        fs::remove_all(theirs / *c.stateHome.begin());
        std::ofstream(target, std::ios::binary) << "old content";
    }
}

// A state home on a disk that another user all but filled: the content made
// aside goes to the next place with room to spare, never below the room
// each disk keeps free for others (a tenth, or 1 GiB), also where that room
// runs out midway or the user's quota refuses a write; only where no place
// has room is the write refused, saying where it looked, and then nothing is
// left anywhere.
TEST_F(AsideFolder, AHomeWithoutRoomPassesTheContentAsideOnToAPlaceWithRoom)
{
    const std::string content(8 << 20, 'n');
    struct Case
    {
        const char* why;
        // Free on the home's disk before the write.
        std::uint64_t leftInTheHome;
        int quotaRefusesTheHome;
        bool sharedOnAFullDisk;
        // The places the content was written in, in turn, and where it is
        // kept while it is copied over the target; empty where the write is
        // refused.
        const char* wroteIn;
        const char* keptIn;
    };
    constexpr std::uint64_t MiB = 1 << 20;
    const Case cases[] = {
        {"a home with less than the room kept free", 1 * MiB, 0, false, "shared", "shared"},
        {"a home with room for part of the content", 5 * MiB, 0, false, "home, shared", "shared"},
        {"a home whose quota refuses the content", 0, EDQUOT, false, "home, shared", "shared"},
        {"no place with room", 1 * MiB, 0, true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        vk::testing::TestFileSystem homeDisk(vk::testing::FileSystemKind::ext4, 16 * MiB);
        if (!homeDisk.mounted())
            GTEST_SKIP() << homeDisk.whyNot();
        const fs::path stateHome = homeDisk.path() / "state";
        fs::create_directory(stateHome);
        give(stateHome, writerUser, writerGroup, 0700);
        if (c.leftInTheHome != 0) {
            const std::uint64_t left = homeDisk.fillLeaving(c.leftInTheHome);
            const std::uint64_t kept = vk::roomKeptFree(fileSystemOf(homeDisk.path()));
            // What the case is about.
            ASSERT_LT(left, kept + content.size());
            ASSERT_EQ(left < kept, c.leftInTheHome < 2 * MiB) << left << " free, " << kept << " kept free";
        }
        std::optional<vk::testing::TestFileSystem> sharedDisk;
        fs::path sharedFolder = shared;
        if (c.sharedOnAFullDisk) {
            sharedDisk.emplace(vk::testing::FileSystemKind::ext4, 16 * MiB);
            if (!sharedDisk->mounted())
                GTEST_SKIP() << sharedDisk->whyNot();
            sharedFolder = sharedDisk->path() / "shared";
            fs::create_directory(sharedFolder);
            fs::permissions(sharedFolder, fs::perms(01777));
            sharedDisk->fillLeaving(1 * MiB);
        }
        const fs::path inTheHome = stateHome / asideSteps;
        const fs::path inShared = sharedFolder / ("kelmiro-" + std::to_string(writerUser));
        const vk::testing::ChildOutcome outcome = write(
            content, stateHome,
            [&] {
                vk::setAsideWriteHookForTesting([&](const fs::path& aside) {
                    if (aside != lastAsideWrittenIn)
                        seenInTheChild += (lastAsideWrittenIn.empty() ? "; wrote in " : ", ")
                                          + std::string(aside == inTheHome ? "home" : aside == inShared ? "shared" : "?");
                    lastAsideWrittenIn = aside;
                    return aside == inTheHome ? c.quotaRefusesTheHome : 0;
                });
                vk::setInPlaceCopyHookForTesting([&](std::uint64_t copied) {
                    if (copied != 0)
                        return;
                    for (const auto& [name, place] : {std::pair{"home", inTheHome}, std::pair{"shared", inShared}})
                        for (const std::string& file : filesUnder(place))
                            if (fs::path(file).extension() == ".kept")
                                seenInTheChild += std::string("; kept in ") + name;
                });
            },
            sharedFolder);
        if (*c.keptIn != '\0') {
            EXPECT_EQ(outcome.report, std::string("written; wrote in ") + c.wroteIn + "; kept in " + c.keptIn);
            EXPECT_TRUE(wholeContentOf(target) == content);
        } else {
            const std::string report = outcome.report;
            EXPECT_NE(report.find("No space left on device"), std::string::npos) << report;
            EXPECT_NE(report.find("looked in \"" + inTheHome.string() + "\", \"" + inShared.string() + "\""),
                      std::string::npos)
                << report;
            EXPECT_EQ(wholeContentOf(target), "old content");
        }
        EXPECT_EQ(listed(filesUnder(inTheHome)), "");
        EXPECT_EQ(listed(filesUnder(inShared)), "");
        std::ofstream(target, std::ios::binary) << "old content";
    }
}

// Writers in several processes write aside at once, eight into a shared
// folder with room above what its disk keeps free for two and a half of their
// writes, each streaming its content as a program does that makes it as it
// goes, so they all run short at about the same moment: the writes that fit
// complete, the others are refused naming the place they looked in, nothing
// is left aside, and at no moment is the disk below the room kept free.
TEST_F(AsideFolder, WritersAtOnceOnANearlyFullDiskCompleteThoseThatFit)
{
    constexpr std::uint64_t MiB = 1 << 20;
    constexpr unsigned writers = 8;
    const std::string content(16 << 20, 'w');
    vk::testing::TestFileSystem disk(vk::testing::FileSystemKind::ext4, 128 * MiB);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();
    const fs::path sharedFolder = disk.path() / "shared";
    fs::create_directory(sharedFolder);
    fs::permissions(sharedFolder, fs::perms(01777));
    const std::uint64_t kept = vk::roomKeptFree(fileSystemOf(disk.path()));
    disk.fillLeaving(kept + 5 * content.size() / 2);
    std::vector<fs::path> targets;
    for (unsigned i = 0; i < writers; ++i) {
        targets.push_back(root / "folder" / ("data-" + std::to_string(i) + ".bin"));
        std::ofstream(targets.back(), std::ios::binary) << "old content";
        give(targets.back(), writerUser, writerGroup, 0600);
    }
    void* shared = ::mmap(nullptr, sizeof(pthread_barrier_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* start = static_cast<pthread_barrier_t*>(shared);
    pthread_barrierattr_t acrossProcesses;
    pthread_barrierattr_init(&acrossProcesses);
    pthread_barrierattr_setpshared(&acrossProcesses, PTHREAD_PROCESS_SHARED);
    pthread_barrier_init(start, &acrossProcesses, writers);

    std::atomic<bool> done{false};
    std::uint64_t leastFree = std::numeric_limits<std::uint64_t>::max();
    std::thread watcher([&] {
        while (!done.load())
            leastFree = std::min(leastFree, disk.freeBytes());
    });
    std::vector<std::pair<pid_t, int>> children;
    for (const fs::path& target : targets) {
        int channel[2];
        ASSERT_EQ(::pipe(channel), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(channel[0]);
            std::string report = "ids not taken";
            if (vk::testing::takeIdentity(writerUser, writerGroup)) {
                ::unsetenv("HOME");
                vk::setAsideFolderForTesting(sharedFolder);
                pthread_barrier_wait(start);
                try {
                    vk::writeWholeFile(target, [&](std::ostream& stream) {
                        for (std::size_t at = 0; at < content.size() && stream; at += piece / 4) {
                            stream.write(content.data() + at, static_cast<std::streamsize>(piece / 4));
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        }
                    });
                    report = "written";
                } catch (const vk::FileWriteError& error) {
                    report = error.what();
                }
            }
            (void)!::write(channel[1], report.data(), report.size());
            std::_Exit(0);
        }
        ::close(channel[1]);
        children.emplace_back(pid, channel[0]);
    }
    std::vector<std::string> reports;
    for (const auto& [pid, channel] : children) {
        std::string report;
        char buffer[4096];
        for (ssize_t got; (got = ::read(channel, buffer, sizeof buffer)) > 0;)
            report.append(buffer, static_cast<std::size_t>(got));
        ::close(channel);
        ::waitpid(pid, nullptr, 0);
        reports.push_back(report);
    }
    done = true;
    watcher.join();
    ::munmap(shared, sizeof(pthread_barrier_t));

    const fs::path inShared = sharedFolder / ("kelmiro-" + std::to_string(writerUser));
    unsigned written = 0;
    for (unsigned i = 0; i < writers; ++i) {
        SCOPED_TRACE(targets[i].string());
        if (reports[i] == "written") {
            ++written;
            EXPECT_TRUE(wholeContentOf(targets[i]) == content);
            continue;
        }
        EXPECT_NE(reports[i].find("No space left on device"), std::string::npos) << reports[i];
        EXPECT_NE(reports[i].find("looked in \"" + inShared.string() + "\""), std::string::npos) << reports[i];
        EXPECT_EQ(wholeContentOf(targets[i]), "old content");
    }
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(listed(filesUnder(inShared)), "");
    EXPECT_GE(leastFree, kept) << "the disk went below the room kept free";
}

// A taking of room ahead that fails midway, as another program writes on a
// nearly full disk while it is made, gives back what it took by cutting the
// file aside to its size, which frees the room earlier takings held ahead of
// the writes too; meanwhile others take what is free. The write that follows
// is judged for all it writes past the file's end: it does not write into
// the room given back as if it still held it, taking the disk below the room
// kept free for others, but is refused here, where no place has the room.
TEST_F(AsideFolder, RoomGivenBackByAFailedTakingAheadIsJudgedAgainBeforeItIsWritten)
{
    constexpr std::uint64_t KiB = 1 << 10;
    constexpr std::uint64_t MiB = 1 << 20;
    // The first write takes its room and 1 MiB ahead (up to 2.5 MiB); the
    // second writes 1 MiB into the room held ahead and takes its last 0.5 MiB
    // and 1 MiB ahead again.
    constexpr std::size_t written = 3 * MiB / 2;
    constexpr std::uint64_t secondTakingAhead = 3 * MiB / 2;
    const std::string content(2 * written, 'g');
    vk::testing::TestFileSystem disk(vk::testing::FileSystemKind::ext4, 64 * MiB);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();
    const fs::path sharedFolder = disk.path() / "shared";
    fs::create_directory(sharedFolder);
    fs::permissions(sharedFolder, fs::perms(01777));
    const fs::path inShared = sharedFolder / ("kelmiro-" + std::to_string(writerUser));
    const std::uint64_t kept = vk::roomKeptFree(fileSystemOf(disk.path()));
    disk.fillLeaving(kept + 8 * MiB);

    std::atomic<bool> done{false};
    std::uint64_t leastFree = std::numeric_limits<std::uint64_t>::max();
    std::thread watcher([&] {
        while (!done.load())
            leastFree = std::min(leastFree, disk.freeBytes());
    });
    const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
        if (!vk::testing::takeIdentity(writerUser, writerGroup))
            return std::string("ids not taken");
        ::unsetenv("HOME");
        vk::setAsideFolderForTesting(sharedFolder);
        // Another program, which takes no turns: it allocates until `left`
        // bytes are free, in pieces small enough that the moment an
        // allocation is counted twice does not take the disk below the room
        // kept free.
        const int other = ::open((sharedFolder / "other").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        off_t otherSize = 0;
        const auto takeLeaving = [&](std::uint64_t left) {
            for (std::uint64_t free; (free = disk.freeBytes()) > left;) {
                const off_t piece = static_cast<off_t>((std::min(free - left, 16 * KiB) + 4095) / 4096 * 4096);
                if (::fallocate(other, 0, otherSize, piece) != 0)
                    throw std::runtime_error("the other program cannot write");
                otherSize += piece;
            }
        };
        int writes = 0;
        int stage = 0;
        vk::setAsideWriteHookForTesting([&](const fs::path&) {
            if (++writes == 2)
                stage = 1;
            return 0;
        });
        // Once the second write has taken all it asks for, the other program
        // leaves less free than the taking keeps above the floor.
        vk::setRoomStepHookForTesting([&](std::uint64_t taken) {
            if (stage == 1 && taken == secondTakingAhead) {
                stage = 2;
                takeLeaving(kept + 32 * KiB);
            }
        });
        std::string seen;
        // The failed taking gave back all the file held past its end; the
        // other program takes part of it before the exact room is taken.
        vk::setRoomTakingHookForTesting([&](unsigned) {
            if (stage != 2)
                return;
            stage = 3;
            for (const std::string& name : filesUnder(inShared)) {
                struct stat file {};
                if (::stat((inShared / name).c_str(), &file) == 0
                    && static_cast<std::uint64_t>(file.st_blocks) * 512
                           > (static_cast<std::uint64_t>(file.st_size) + 4095) / 4096 * 4096)
                    seen += "; room still held past the end of " + name;
            }
            takeLeaving(kept + 1 * MiB);
        });
        std::string report = "written";
        try {
            vk::writeWholeFile(target, [&](std::ostream& stream) {
                for (std::size_t at = 0; at < content.size(); at += written)
                    stream.write(content.data() + at, static_cast<std::streamsize>(written));
            });
        } catch (const vk::FileWriteError& error) {
            report = error.what();
        }
        ::close(other);
        return report + "; reached stage " + std::to_string(stage) + seen;
    });
    done = true;
    watcher.join();

    const std::string report = outcome.report;
    EXPECT_NE(report.find("; reached stage 3"), std::string::npos) << report;
    EXPECT_EQ(report.find("room still held"), std::string::npos) << report;
    EXPECT_GE(leastFree, kept) << "the disk went " << (kept - std::min(leastFree, kept)) / KiB
                               << " KiB below the room kept free (" << kept / KiB << " KiB)";
    // The second write needs more than is free above the floor.
    EXPECT_NE(report.find("No space left on device"), std::string::npos) << report;
    EXPECT_NE(report.find("looked in \"" + inShared.string() + "\""), std::string::npos) << report;
    EXPECT_TRUE(wholeContentOf(target) == "old content");
    EXPECT_EQ(listed(filesUnder(inShared)), "");
}

} // namespace
