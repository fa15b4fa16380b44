/*
 * Checks what a whole-file write does where the Linux settings fs.protected_symlinks and
 * fs.protected_regular forbid following a link or making a file anew. Each test sets a protection
 * level, builds folders, links and files with chosen owners, and runs the write in a child process
 * that reports back as text. The test process, still root, then compares that report with what
 * lies on disk: content, names left behind and, for existing files, the owner. Two tests run
 * tables of cases through the fixture's write; the last one changes the folder from inside a
 * running write.
 */
#include "vk/base/WholeFileWriting.h"

#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/FolderContents.h"
#include "vk/base/testing/ProtectedRegularFiles.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/TestUsers.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using vk::testing::namesIn;
using vk::testing::wholeContentOf;

using vk::testing::otherUser;
using vk::testing::sharedGroup;
using vk::testing::writerUser;

// Who writes: the writer user (in the shared group), or root.
enum class Writer
{
    user,
    root,
};

// Uses lstat, so a link's own owner is given, not that of the file it leads to. An entry that
// cannot be read leaves the status zeroed and reads as uid 0.
uid_t ownerOf(const fs::path& entry)
{
    struct stat status {};
    ::lstat(entry.c_str(), &status);
    return status.st_uid;
}

class KernelProtections : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip raised in SetUp keeps the test body from running, so no test gets as far as its
        // first chown without root.
        if (::geteuid() != 0)
            GTEST_SKIP() << "setting the kernel's protections and taking other users' ids needs root";
        vk::testing::shareWithOtherUsers(root, aside);
    }

    // The write's report: "written", or the error's text.
    std::string write(Writer writer, const fs::path& target, const std::string& content)
    {
        // The ids and the aside folder are set in the child alone: the test process must stay root
        // to prepare the next case. Only the returned text comes back.
        return vk::testing::runInChildProcess([&] {
                   vk::setAsideFolderForTesting(aside);
                   if (writer == Writer::user && !vk::testing::takeIdentity(writerUser, sharedGroup))
                       return std::string("ids not taken");
                   try {
                       vk::writeWholeFile(target, content);
                   } catch (const vk::FileWriteError& error) {
                       return std::string(error.what());
                   }
                   return std::string("written");
               })
            .report;
    }

    // The mode is set by chmod after the folder is made, since the umask would take bits from a
    // mode given at creation: 01777 must arrive whole for the protections to apply.
    fs::path makeFolder(const std::string& name, uid_t owner, gid_t group, mode_t mode)
    {
        const fs::path folder = root / name;
        fs::create_directory(folder);
        EXPECT_EQ(::chown(folder.c_str(), owner, group), 0);
        EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
        return folder;
    }

    // lchown changes a link itself, but chmod follows links; callers therefore give a mode for
    // files and leave it out for links.
    static void own(const fs::path& entry, uid_t user, gid_t group, std::optional<mode_t> mode = {})
    {
        EXPECT_EQ(::lchown(entry.c_str(), user, group), 0);
        if (mode) {
            EXPECT_EQ(::chmod(entry.c_str(), *mode), 0);
        }
    }

    // The order of these three matters: members are initialised as declared, and root is built
    // from temporary, aside from root.
    vk::testing::StdTemporaryFolder temporary;
    fs::path root{temporary.path()};
    fs::path aside{root / "aside"};
};

TEST_F(KernelProtections, LinksAreFollowedOnlyWhereTheKernelFollowsThem)
{
    struct Case
    {
        const char* why;
        char level;
        // The folder the link lies in.
        uid_t folderOwner;
        mode_t folderMode;
        uid_t linkOwner;
        // Where it leads, in the writer's private folder; a missing file is
        // made there by a write that follows the link.
        const char* leadsTo;
        Writer writer;
        // Whether the kernel lets the writer through the link, and so whether the write must
        // succeed.
        bool followed;
    };
    // In a sticky, world-writable folder the kernel follows a link only if its owner is the
    // process's user or the folder's owner. So otherUser's link in root's folder stops writerUser
    // and root alike, while the same link passes once otherUser owns the folder too. Without the
    // sticky bit, or at level 0, ownership does not matter.
    const Case cases[] = {
        {"another user's link to the writer's file", '1', 0, 01777, otherUser, "precious", Writer::user, false},
        {"another user's link to a missing file", '1', 0, 01777, otherUser, "made.txt", Writer::user, false},
        {"root is refused alike", '1', 0, 01777, otherUser, "precious", Writer::root, false},
        {"the writer's own link", '1', 0, 01777, writerUser, "precious", Writer::user, true},
        {"the writer's own link to a missing file", '1', 0, 01777, writerUser, "made.txt", Writer::user, true},
        {"a link of the folder's owner", '1', otherUser, 01777, otherUser, "precious", Writer::user, true},
        {"a folder without the sticky bit", '1', 0, 0777, otherUser, "precious", Writer::user, true},
        {"the protection off", '0', 0, 01777, otherUser, "precious", Writer::user, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        vk::testing::ProtectedSymlinks protection(c.level);
        if (!protection.set())
            GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
        // Each case starts from empty folders: a made.txt left by an earlier case would make the
        // missing-file cases meaningless.
        fs::remove_all(root / "home");
        fs::remove_all(root / "shared");
        const fs::path home = makeFolder("home", writerUser, writerUser, 0700);
        const fs::path precious = home / "precious";
        std::ofstream(precious) << "precious";
        own(precious, writerUser, writerUser, 0600);
        const fs::path shared = makeFolder("shared", c.folderOwner, 0, c.folderMode);
        const fs::path link = shared / "report.txt";
        fs::create_symlink(home / c.leadsTo, link);
        own(link, c.linkOwner, 0);
        // The tests read the file by its direct path, because the kernel would refuse the link to
        // root as well.
        const fs::path reached = home / c.leadsTo;
        // Empty stands for a missing file, which works because "precious" is never empty. For
        // made.txt a refused write must leave it missing; for precious it must leave the file with
        // its old text.
        const std::string before = fs::exists(reached) ? wholeContentOf(reached) : std::string();

        const std::string report = write(c.writer, link, "new");

        // A write that renamed its new file over the link's name would leave a regular file here.
        EXPECT_TRUE(fs::is_symlink(link));
        if (c.followed) {
            EXPECT_EQ(report, "written");
            EXPECT_EQ(wholeContentOf(reached), "new");
        } else {
            // The error must name the path the caller gave, not the file it leads to.
            EXPECT_NE(report.find("\"" + link.string() + "\""), std::string::npos) << report;
            EXPECT_NE(report.find("another user's symbolic link in a shared sticky folder"), std::string::npos)
                << report;
            EXPECT_EQ(fs::exists(reached) ? wholeContentOf(reached) : std::string(), before);
            EXPECT_EQ(fs::exists(reached), before != "");
            EXPECT_EQ(namesIn(home), std::vector<std::string>{"precious"});
            EXPECT_EQ(namesIn(shared), std::vector<std::string>{"report.txt"});
        }
    }
}

// Here the link is a folder on the way, not the last part of the target, and the error is expected
// to carry the system's plain "Permission denied".
TEST_F(KernelProtections, AFolderReachedThroughAnotherUsersLinkIsRefused)
{
    vk::testing::ProtectedSymlinks protection('1');
    if (!protection.set())
        GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
    const fs::path home = makeFolder("home", writerUser, writerUser, 0700);
    std::ofstream(home / "precious") << "precious";
    const fs::path shared = makeFolder("shared", 0, 0, 01777);
    fs::create_directory_symlink(home, shared / "folder");
    own(shared / "folder", otherUser, 0);

    const std::string report = write(Writer::user, shared / "folder" / "precious", "new");

    EXPECT_NE(report.find("Permission denied"), std::string::npos) << report;
    EXPECT_EQ(wholeContentOf(home / "precious"), "precious");
    EXPECT_EQ(namesIn(home), std::vector<std::string>{"precious"});
}

TEST_F(KernelProtections, NoContentGoesIntoAFileTheKernelRefusesToCreateAnew)
{
    struct Case
    {
        const char* why;
        char level;
        uid_t folderOwner;
        // With mode 01770 the writer gets into the folder only through this group.
        gid_t folderGroup;
        mode_t folderMode;
        uid_t fileOwner;
        Writer writer;
        bool written;
    };
    // The kernel spares a file owned by the process's user or by the folder's owner. For others,
    // level 1 covers world-writable sticky folders and level 2 adds group-writable ones: 01770 is
    // thus written at level 1 and refused at level 2.
    const Case cases[] = {
        {"another user's file in a world-writable sticky folder", '2', 0, 0, 01777, otherUser, Writer::user, false},
        {"root is refused alike", '2', 0, 0, 01777, otherUser, Writer::root, false},
        {"at level 1 in a world-writable one", '1', 0, 0, 01777, otherUser, Writer::user, false},
        {"a group-writable sticky folder at level 2", '2', 0, sharedGroup, 01770, otherUser, Writer::user, false},
        {"a group-writable sticky folder at level 1", '1', 0, sharedGroup, 01770, otherUser, Writer::user, true},
        {"the protection off", '0', 0, 0, 01777, otherUser, Writer::user, true},
        {"root in the file owner's own sticky folder", '2', otherUser, 0, 01777, otherUser, Writer::root, true},
        {"the writer's own file", '2', 0, 0, 01777, writerUser, Writer::user, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        vk::testing::ProtectedRegularFiles protection(c.level);
        if (!protection.set())
            GTEST_SKIP() << "fs.protected_regular cannot be set here";
        fs::remove_all(root / "shared");
        const fs::path shared = makeFolder("shared", c.folderOwner, c.folderGroup, c.folderMode);
        const fs::path file = shared / "report.txt";
        // Filled before it is given away, since ofstream opens with creation and would itself be
        // refused on another user's file here. The mode 0666 set next lets the writer in by
        // permission bits, so that a refusal comes from the protection.
        std::ofstream(file) << "old content";
        own(file, c.fileOwner, sharedGroup, 0666);

        const std::string report = write(c.writer, file, "new");

        // The owner is kept either way: nothing is given to the file's owner.
        EXPECT_EQ(ownerOf(file), c.fileOwner);
        EXPECT_EQ(namesIn(shared), std::vector<std::string>{"report.txt"});
        if (c.written) {
            EXPECT_EQ(report, "written");
            EXPECT_EQ(wholeContentOf(file), "new");
        } else {
            EXPECT_NE(report.find("\"" + file.string() + "\""), std::string::npos) << report;
            EXPECT_NE(report.find("another user's file in a shared sticky folder"), std::string::npos) << report;
            EXPECT_EQ(wholeContentOf(file), "old content");
        }
        // Nothing aside: a kept copy's note goes with it, the user's own
        // folder may stay.
        for (const auto& entry : fs::recursive_directory_iterator(aside))
            EXPECT_TRUE(entry.is_directory()) << entry.path();
    }
}

// The target is missing when the write starts, so a check made only at the start would find
// nothing to refuse. The file appears while the content is being produced.
TEST_F(KernelProtections, AFileAnotherUserMakesWhileTheWriteRunsIsRefusedAtTheCommit)
{
    vk::testing::ProtectedRegularFiles protection('2');
    if (!protection.set())
        GTEST_SKIP() << "fs.protected_regular cannot be set here";
    const fs::path shared = makeFolder("shared", 0, 0, 01777);
    const fs::path file = shared / "report.txt";

    // Does not use the fixture's write, which takes finished content and not a callback. The child
    // stays root because the callback has to give the planted file to otherUser.
    const std::string report = vk::testing::runInChildProcess([&] {
                                   vk::setAsideFolderForTesting(aside);
                                   try {
                                       vk::writeWholeFile(file, [&](std::ostream& out) {
                                           std::ofstream(file) << "planted";
                                           own(file, otherUser, otherUser, 0666);
                                           out << "new";
                                       });
                                   } catch (const vk::FileWriteError& error) {
                                       return std::string(error.what());
                                   }
                                   return std::string("written");
                               }).report;

    EXPECT_NE(report.find("another user's file in a shared sticky folder"), std::string::npos) << report;
    // Neither the content nor the owner of the planted file may change, and the write's own new
    // file must be gone from the folder.
    EXPECT_EQ(wholeContentOf(file), "planted");
    EXPECT_EQ(ownerOf(file), otherUser);
    EXPECT_EQ(namesIn(shared), std::vector<std::string>{"report.txt"});
}

} // namespace
