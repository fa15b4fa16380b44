#include "ymf/core/detail/WriteCheckingDriver.h"

#include "basics/FilesystemException.h"
#include "vk/base/DiskRoom.h"
#include "vk/base/Utf8.h"
#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/TestFileSystem.h"
#include "vk/base/testing/TestUsers.h"
#include "vk/filewriting/testing/WriterSeams.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfMaterialNode.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ymf::detail {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t MiB = 1 << 20;

// Floats that deflate cannot shrink much: `bytes` of them make a file about
// that large.
std::vector<float> noise(std::uint64_t bytes)
{
    std::vector<float> values(bytes / sizeof(float));
    std::uint32_t state = 12345;
    for (float& value : values) {
        state = state * 1664525u + 1013904223u;
        value = static_cast<float>(state >> 8);
    }
    return values;
}

// Writes the file whole, holding the material "new" and `bytes` of data:
// "written", or what the open or the close said.
std::string saveNew(const fs::path& path, std::uint64_t bytes)
{
    YmfFile file(vk::fromUtf8(path.native()), true, false, false);
    if (!file.isOpen())
        return "not opened: " + (file.openFailure() ? file.openFailure()->text : std::string());
    file.getMaterials(true)->create("new", false);
    const std::vector<float> values = noise(bytes);
    const hsize_t count = values.size();
    file.getRoot()->writeDataset("data", values.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, &count);
    try {
        file.close();
    } catch (const Libraries::Basics::Exceptions::FilesystemException& error) {
        return std::string("refused: ") + error.what() + " [" + vk::toUtf8Replacing(error.details()) + "]";
    }
    return "written";
}

void writeMaterial(const fs::path& path, const std::string& name)
{
    YmfFile file(vk::fromUtf8(path.native()), false, false, false);
    file.getMaterials(true)->create(name, false);
    file.close();
}

std::vector<std::string> materialsIn(const fs::path& path)
{
    YmfFile file(vk::fromUtf8(path.native()), false, true, false);
    return file.isOpen() ? file.findMaterials()->childNames() : std::vector<std::string>{"<does not open>"};
}

std::vector<std::string> namesUnder(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code missing;
    for (const auto& entry : fs::recursive_directory_iterator(folder, missing))
        if (!entry.is_directory())
            names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string listed(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// In a child: mounts of its own, so what it does to /proc stays there.
bool ownMounts()
{
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// A chroot or a minimal container has no /proc, or one that is not the
// kernel's: the new file of a write is reached through the writer's own
// descriptor, never through a name under /proc, so the target gets the
// content and nothing goes anywhere else.
TEST(WriteCheckingDriver, AFileWrittenWholeReachesItsTargetWhateverProcHolds)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing /proc in a mount namespace needs root";
    struct Case
    {
        const char* why;
        std::function<bool()> changeProc;
        // What the child finds in /proc/self/fd after the write.
        const char* leftInProc;
    };
    const Case cases[] = {
        {"no /proc", [] { return ::umount2("/proc", MNT_DETACH) == 0; }, "<none>"},
        {"a tmpfs holding self/fd",
         [] {
             std::error_code failed;
             return ::mount("none", "/proc", "tmpfs", 0, "mode=0755") == 0
                    && fs::create_directories("/proc/self/fd", failed);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const vk::testing::StdTemporaryFolder folder;
        const fs::path target = folder.path() / "t.ymf";
        writeMaterial(target, "old");
        const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
            if (!ownMounts() || !c.changeProc())
                return std::string("cannot change /proc: ") + std::strerror(errno);
            const std::string saved = saveNew(target, MiB);
            std::error_code none;
            const std::string left
                = fs::exists("/proc/self/fd", none) ? listed(namesUnder("/proc/self/fd")) : std::string("<none>");
            return saved + "; in /proc: " + left;
        });
        EXPECT_EQ(outcome.report, std::string("written; in /proc: ") + c.leftInProc);
        EXPECT_EQ(materialsIn(target), std::vector<std::string>{"new"});
        EXPECT_EQ(namesUnder(folder.path()), std::vector<std::string>{"t.ymf"});
    }
}

// A write that fails names the target, also in the library's details.
TEST(WriteCheckingDriver, AFailedWriteOfAFileWrittenWholeNamesTheTargetAndNoDescriptor)
{
    const vk::testing::StdTemporaryFolder folder;
    const fs::path target = folder.path() / "t.ymf";
    writeMaterial(target, "old");
    const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        rlimit limit{MiB, MiB};
        if (::sigaction(SIGXFSZ, &ignore, nullptr) != 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return std::string("cannot limit the file size");
        return saveNew(target, 4 * MiB);
    });
    const std::string& report = outcome.report;
    EXPECT_EQ(report.rfind("refused: The file \"" + target.string() + "\" could not be written. File too large.", 0),
              0u)
        << report;
    EXPECT_NE(report.find("of \"" + target.string() + "\" failed]"), std::string::npos) << report;
    EXPECT_EQ(report.find("/proc/"), std::string::npos) << report;
    EXPECT_EQ(materialsIn(target), std::vector<std::string>{"old"});
}

struct statvfs fileSystemOf(const fs::path& folder)
{
    struct statvfs status {};
    if (::statvfs(folder.c_str(), &status) != 0)
        throw std::runtime_error("cannot look at the disk of " + folder.string());
    return status;
}

std::uint64_t freeOn(const fs::path& folder)
{
    const struct statvfs status = fileSystemOf(folder);
    return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

// The least free space a disk had while `run` ran, looked at all the time.
std::uint64_t leastFreeWhile(const fs::path& disk, const std::function<void()>& run)
{
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> least{std::numeric_limits<std::uint64_t>::max()};
    std::thread watcher([&] {
        while (!done) {
            const std::uint64_t now = freeOn(disk);
            if (now < least)
                least = now;
        }
    });
    run();
    done = true;
    watcher.join();
    return least;
}

// The writer's file in a folder of root's that it may not create files in:
// the new content is made aside, in the home on a small disk first, then in
// the shared place. HDF5's writes take their room as the writer's own do.
TEST(WriteCheckingDriver, ContentThatHdf5WritesAsideTakesItsRoomAsItIsWrittenAndMovesOnOrIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the writer's and other users' folders need root";
    using vk::testing::writerGroup;
    using vk::testing::writerUser;
    struct Case
    {
        const char* why;
        // Free on the home's disk before the write.
        std::uint64_t leftInTheHome;
        bool sharedOnAFullDisk;
        const char* outcome;
    };
    const Case cases[] = {
        {"the home runs out while HDF5 writes", 3 * MiB, false, "written"},
        {"no place has room past the home's", 3 * MiB, true, "refused: "},
        {"no place has room to begin with", 1 * MiB, true, "not opened: "},
    };
    const std::uint64_t content = 4 * MiB;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        vk::testing::StdTemporaryFolder owner;
        const fs::path root = owner.path();
        vk::testing::shareWithOtherUsers(root, root / "shared", fs::perms(01777));
        fs::create_directory(root / "folder");
        const fs::path target = root / "folder" / "t.ymf";
        writeMaterial(target, "old");
        ASSERT_EQ(::chown(target.c_str(), writerUser, writerGroup), 0);

        vk::testing::TestFileSystem homeDisk(vk::testing::FileSystemKind::ext4, 16 * MiB);
        if (!homeDisk.mounted())
            GTEST_SKIP() << homeDisk.whyNot();
        const fs::path stateHome = homeDisk.path() / "state";
        fs::create_directory(stateHome);
        ASSERT_EQ(::chown(stateHome.c_str(), writerUser, writerGroup), 0);
        fs::permissions(stateHome, fs::perms(0700));
        homeDisk.fillLeaving(c.leftInTheHome);
        const std::uint64_t kept = vk::roomKeptFree(fileSystemOf(homeDisk.path()));
        const std::uint64_t freeBefore = freeOn(homeDisk.path());
        std::optional<vk::testing::TestFileSystem> sharedDisk;
        fs::path shared = root / "shared";
        if (c.sharedOnAFullDisk) {
            sharedDisk.emplace(vk::testing::FileSystemKind::ext4, 16 * MiB);
            shared = sharedDisk->path() / "shared";
            fs::create_directory(shared);
            fs::permissions(shared, fs::perms(01777));
            sharedDisk->fillLeaving(1 * MiB);
        }
        const fs::path inTheHome = stateHome / "Vemko/KELMIRO Processing Node/aside";
        const fs::path inShared = shared / ("kelmiro-" + std::to_string(writerUser));

        vk::testing::ChildOutcome outcome;
        const std::uint64_t least = leastFreeWhile(homeDisk.path(), [&] {
            outcome = vk::testing::runInChildProcess([&] {
                if (!vk::testing::takeIdentity(writerUser, writerGroup))
                    return std::string("ids not taken");
                ::setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
                ::unsetenv("HOME");
                vk::setAsideFolderForTesting(shared, true);
                return saveNew(target, content);
            });
        });
        const std::string& report = outcome.report;
        EXPECT_EQ(report.rfind(c.outcome, 0), 0u) << report;
        if (std::string(c.outcome) == "written") {
            EXPECT_EQ(materialsIn(target), std::vector<std::string>{"new"});
        } else {
            // The writer's whole text: the target, the reason, the places.
            EXPECT_NE(report.find("The file \"" + target.string() + "\" could not be written. No space left on "
                                  "device. No folder for its new content aside had room to spare"),
                      std::string::npos)
                << report;
            EXPECT_NE(report.find("looked in \"" + inTheHome.string() + "\", \"" + inShared.string() + "\""),
                      std::string::npos)
                << report;
            EXPECT_EQ(materialsIn(target), std::vector<std::string>{"old"});
        }
        // The content takes nothing of a disk already below the room kept
        // free; the aside folder's own folders, made on the way, a few blocks.
        const std::uint64_t folders = 64 << 10;
        EXPECT_GE(least + folders, std::min(kept, freeBefore)) << "below the room kept free on the home's disk";
        EXPECT_EQ(listed(namesUnder(inTheHome)), "");
        EXPECT_EQ(listed(namesUnder(inShared)), "");
        EXPECT_EQ(namesUnder(root / "folder"), std::vector<std::string>{"t.ymf"});
    }
}

} // namespace
} // namespace ymf::detail
