/*
 * Writes whole files through links and in folders shared with other users, at chosen levels of the
 * kernel's protections, and checks both the report and what is left on disk. The test process
 * stays root, so that it can build folders, hand entries to other users and read the outcome. The
 * write itself runs in a child process, which takes the writer's ids where a case asks for it and
 * sends its result back as text. The case loops set their files up again for each case, while the
 * aside folder serves the whole test. Tests that set a protection skip where it cannot be set.
 */
#include "vk/filewriting/WholeFileWriting.h"
#include "vk/filewriting/testing/WriterSeams.h"

#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/FolderContents.h"
#include "vk/base/testing/NonFiles.h"
#include "vk/base/testing/ProtectedRegularFiles.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/TestUsers.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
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

// Uses lstat, so a link gives its own owner and not that of the file it names. If lstat fails, the
// zeroed status gives 0, which is root's id.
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
        // A skip here returns before the folder is shared, and googletest then does not run the
        // test's body.
        if (::geteuid() != 0)
            GTEST_SKIP() << "setting the kernel's protections and taking other users' ids needs root";
        vk::testing::shareWithOtherUsers(root, aside);
    }

    // The write's report: "written", or the error's text.
    std::string write(Writer writer, const fs::path& target, const std::string& content)
    {
        // Taking another user's ids in the child leaves the parent root for the next case. Only
        // FileWriteError becomes text here; "ids not taken" keeps a failed change of ids from
        // passing for a result of the write.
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

    // The mode is set by chmod, since the one create_directory gives is cut by the umask and lacks
    // the sticky bit. The name may hold a slash, as "shared/folder" does, if its parent exists
    // already.
    fs::path makeFolder(const std::string& name, uid_t owner, gid_t group, mode_t mode)
    {
        const fs::path folder = root / name;
        fs::create_directory(folder);
        EXPECT_EQ(::chown(folder.c_str(), owner, group), 0);
        EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
        return folder;
    }

    // Changes the owner of a link itself, not of what it names. Leave `mode` out for a link: chmod
    // follows it and would change the file it leads to.
    static void own(const fs::path& entry, uid_t user, gid_t group, std::optional<mode_t> mode = {})
    {
        EXPECT_EQ(::lchown(entry.c_str(), user, group), 0);
        if (mode) {
            EXPECT_EQ(::chmod(entry.c_str(), *mode), 0);
        }
    }

    // The order of these members matters: root is made from temporary, and aside from root.
    vk::testing::StdTemporaryFolder temporary;
    fs::path root{temporary.path()};
    fs::path aside{root / "aside"};
};

// Where the kernel's walk of a link ends is read back from /proc. One that is
// not the kernel's (none, or a copy whose self/fd holds links or files of its
// own) must not lead the write elsewhere: the file the link names is written.
TEST_F(KernelProtections, ALinkedTargetIsWrittenWhereItLeadsWhateverProcHolds)
{
    const fs::path decoy = root / "decoy.ymf";
    const fs::path real = root / "real.ymf";
    const fs::path link = root / "link.ymf";
    // The link's content is relative, so a write that follows it step by step has to look the name
    // up in the link's own folder.
    fs::create_symlink(real.filename(), link);
    enum class Entries
    {
        none,
        linksToAnotherFile,
        files,
    };
    struct Case
    {
        const char* why;
        Entries entries;
    };
    const Case cases[] = {
        {"no /proc", Entries::none},
        {"links to another file under self/fd", Entries::linksToAnotherFile},
        {"files under self/fd", Entries::files},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::ofstream(decoy, std::ios::binary) << "decoy";
        std::ofstream(real, std::ios::binary) << "old";
        const vk::testing::ChildOutcome outcome = vk::testing::runBounded(
            [&] {
                vk::setAsideFolderForTesting(aside);
                // Runs in the child, where the case decides what the path under /proc holds before
                // the write looks at it.
                if (c.entries != Entries::none)
                    fs::create_directories("/proc/self/fd");
                // Fills the numbers 0 to 255, so that whichever descriptor below 256 the write
                // opens, it finds an entry under that number.
                for (int number = 0; c.entries != Entries::none && number < 256; ++number) {
                    const fs::path entry = "/proc/self/fd/" + std::to_string(number);
                    // A regular file cannot be read as a link, so reading it fails with EINVAL. A
                    // link can be read but gives the decoy, whose inode is not that of the file
                    // reached. Both must send the write back to following the link itself.
                    if (c.entries == Entries::files)
                        std::ofstream(entry, std::ios::binary);
                    else
                        fs::create_symlink(decoy, entry);
                }
                try {
                    vk::writeWholeFile(link, "new");
                } catch (const vk::FileWriteError& error) {
                    return std::string(error.what());
                }
                return std::string("written");
            },
            true);
        EXPECT_EQ(outcome.report, "written");
        EXPECT_EQ(wholeContentOf(real), "new");
        EXPECT_EQ(wholeContentOf(decoy), "decoy");
        // The link must outlive the write: it is the file behind it that gets replaced.
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
        EXPECT_EQ(namesIn(root), (std::vector<std::string>{"aside", "decoy.ymf", "link.ymf", "real.ymf"}));
    }
}

// Checks that a write follows a link just where fs.protected_symlinks lets the kernel follow it,
// and that a refused write changes neither the link's folder nor the one it leads to.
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
        bool followed;
    };
    // At level 1 a link is refused when its folder is both sticky and world-writable and the
    // link's owner is neither the writer nor the folder's owner. The refused rows meet all of
    // this; each later row breaks one condition. With folder and link both owned by otherUser, for
    // example, the owners match and the link is followed.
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
        // An earlier case may have written "new" into precious or made made.txt, so both folders
        // start afresh.
        fs::remove_all(root / "home");
        fs::remove_all(root / "shared");
        const fs::path home = makeFolder("home", writerUser, writerUser, 0700);
        const fs::path precious = home / "precious";
        std::ofstream(precious) << "precious";
        own(precious, writerUser, writerUser, 0600);
        const fs::path shared = makeFolder("shared", c.folderOwner, 0, c.folderMode);
        const fs::path link = shared / "report.txt";
        fs::create_symlink(home / c.leadsTo, link);
        // No mode is given, since chmod would go through the link to the writer's file.
        own(link, c.linkOwner, 0);
        const fs::path reached = home / c.leadsTo;
        // Empty stands for a missing file. That is unambiguous here because the one file made
        // beforehand holds "precious", and the check for existence below relies on it.
        const std::string before = fs::exists(reached) ? wholeContentOf(reached) : std::string();

        const std::string report = write(c.writer, link, "new");

        EXPECT_TRUE(fs::is_symlink(link));
        if (c.followed) {
            EXPECT_EQ(report, "written");
            EXPECT_EQ(wholeContentOf(reached), "new");
        } else {
            // The error has to name the link the caller passed, in quotes, not the file it leads
            // to.
            EXPECT_NE(report.find("\"" + link.string() + "\""), std::string::npos) << report;
            EXPECT_NE(report.find("another user's symbolic link in a shared sticky folder"), std::string::npos)
                << report;
            EXPECT_EQ(fs::exists(reached) ? wholeContentOf(reached) : std::string(), before);
            EXPECT_EQ(fs::exists(reached), before != "");
            // Also shows that a refused write through the link to made.txt did not create that
            // file.
            EXPECT_EQ(namesIn(home), std::vector<std::string>{"precious"});
            EXPECT_EQ(namesIn(shared), std::vector<std::string>{"report.txt"});
        }
    }
}

// The kernel follows a link that is not the last on a path whoever owns it;
// the folder it leads to is refused as the kernel refuses it as the last.
// A folder swapped for such a link once the write has checked it does not
// lead the write into the folder the link names: the write goes on in the
// folder it checked.
TEST_F(KernelProtections, AFolderReachedThroughAnotherUsersLinkIsRefused)
{
    enum class Swapped
    {
        // A link from the start.
        never,
        whileTheContentIsWritten,
        // The file has a second link: its copy in place waits for a reader,
        // who lets go once the folder is swapped.
        whileACopyInPlaceWaitsForAReader,
    };
    struct Case
    {
        const char* why;
        Swapped swapped;
        // For a link from the start this need only occur within the report; for the swapped cases
        // it is the whole report.
        const char* report;
    };
    const Case cases[] = {
        {"a link from the start", Swapped::never, "Permission denied"},
        {"a folder swapped for a link while the content is written", Swapped::whileTheContentIsWritten, "written"},
        {"a folder swapped for a link while a copy in place waits", Swapped::whileACopyInPlaceWaitsForAReader,
         "written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        vk::testing::ProtectedSymlinks protection('1');
        if (!protection.set())
            GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
        for (const char* name : {"home", "shared"})
            fs::remove_all(root / name);
        const fs::path home = makeFolder("home", writerUser, writerUser, 0700);
        std::ofstream(home / "report.txt") << "precious";
        own(home / "report.txt", writerUser, writerUser, 0600);
        const fs::path shared = makeFolder("shared", 0, 0, 01777);
        const fs::path folder = shared / "folder";
        const fs::path moved = shared / "moved";
        // Puts a link to the writer's private folder where the shared folder's path was, owned by
        // the other user. The path must be free, so swap renames the folder away first.
        const auto plantLink = [&] {
            fs::create_directory_symlink(home, folder);
            own(folder, otherUser, 0);
        };
        std::vector<std::string> names{"report.txt"};
        if (c.swapped == Swapped::never) {
            plantLink();
        } else {
            // The other user's folder, which the writer may write to.
            makeFolder("shared/folder", otherUser, otherUser, 0777);
            std::ofstream(folder / "report.txt") << "old content";
            own(folder / "report.txt", writerUser, writerUser, 0644);
            if (c.swapped == Swapped::whileACopyInPlaceWaitsForAReader) {
                fs::create_hard_link(folder / "report.txt", folder / "link.txt");
                // The list is compared in order with the folder's names, so link.txt goes in front
                // of report.txt.
                names.insert(names.begin(), "link.txt");
            }
        }
        // As the other user, who owns the folder.
        const auto swap = [&] {
            // In root's sticky folder only root or the entry's owner may rename it, so the
            // writer's effective id gives way to root's for the swap. For an unprivileged process
            // that works only while its real or saved id is still 0.
            if (::seteuid(0) != 0)
                throw std::runtime_error("not swapped");
            fs::rename(folder, moved);
            plantLink();
            // Back to the writer, so that the rest of the write is judged by the writer's
            // permissions. A failure throws runtime_error, which the handler for FileWriteError
            // does not turn into a report.
            if (::seteuid(writerUser) != 0)
                throw std::runtime_error("not swapped");
        };

        const std::string report
            = vk::testing::runInChildProcess([&] {
                  vk::setAsideFolderForTesting(aside);
                  int reader = -1;
                  if (c.swapped == Swapped::whileACopyInPlaceWaitsForAReader) {
                      // Opened and locked before the ids change. The shared lock makes this
                      // descriptor the reader that the copy in place waits for.
                      reader = ::open((folder / "report.txt").c_str(), O_RDONLY | O_CLOEXEC);
                      if (reader < 0 || ::flock(reader, LOCK_SH) != 0)
                          return std::string("not read");
                  }
                  if (!vk::testing::takeIdentity(writerUser, sharedGroup))
                      return std::string("ids not taken");
                  vk::WholeFileOptions options;
                  // The write asks this while it waits. The first call swaps the folder and closes
                  // the reader, which drops the lock; setting reader to -1 keeps later calls from
                  // swapping again. Returning false lets the write go on, and without a reader the
                  // call does nothing else.
                  options.stopRequested = [&] {
                      if (reader >= 0) {
                          swap();
                          ::close(reader);
                          reader = -1;
                      }
                      return false;
                  };
                  try {
                      vk::writeWholeFile(
                          folder / "report.txt",
                          [&](std::ostream& out) {
                              out << "new";
                              // By the time content is asked for, the write has already settled on
                              // its folder, so the path now leads to home while the write must
                              // still end in the moved folder.
                              if (c.swapped == Swapped::whileTheContentIsWritten)
                                  swap();
                          },
                          options);
                  } catch (const vk::FileWriteError& error) {
                      return std::string(error.what());
                  }
                  return std::string("written");
              }).report;

        if (c.swapped == Swapped::never) {
            EXPECT_NE(report.find(c.report), std::string::npos) << report;
        } else {
            EXPECT_EQ(report, c.report);
            // With a hard link both names must show the new content, which holds only if the file
            // was written in place and not replaced by another.
            for (const std::string& name : names)
                EXPECT_EQ(wholeContentOf(moved / name), "new") << name;
            EXPECT_EQ(namesIn(moved), names);
        }
        // Holds for every case: had the write followed the planted link, this file of the same
        // name would have been overwritten.
        EXPECT_EQ(wholeContentOf(home / "report.txt"), "precious");
        EXPECT_EQ(namesIn(home), std::vector<std::string>{"report.txt"});
        // Nothing aside but the user's own folder.
        for (const auto& entry : fs::recursive_directory_iterator(aside))
            EXPECT_TRUE(entry.is_directory()) << entry.path();
    }
}

// Checks the write against fs.protected_regular. A refused write must leave the old content, the
// owner and the folder's names as they were.
TEST_F(KernelProtections, NoContentGoesIntoAFileTheKernelRefusesToCreateAnew)
{
    struct Case
    {
        const char* why;
        char level;
        uid_t folderOwner;
        gid_t folderGroup;
        mode_t folderMode;
        uid_t fileOwner;
        Writer writer;
        bool written;
    };
    // Level 1 protects files in world-writable sticky folders, level 2 also those in
    // group-writable ones. So mode 01770 is refused at level 2 and written at level 1. Root is
    // refused like anyone else, unless the file's owner also owns the folder, as in the row where
    // both are otherUser.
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
        std::ofstream(file) << "old content";
        // Mode 0666 lets everybody write, so a refusal can come only from the kernel's protection.
        // The content goes in before the file is handed over, while it is still root's.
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

// The target is missing when the write begins, so a check made at the start has nothing to refuse;
// the file must be caught when the write is committed. The child keeps root's ids, and root counts
// as another user here because the file is otherUser's and the folder is root's.
TEST_F(KernelProtections, AFileAnotherUserMakesWhileTheWriteRunsIsRefusedAtTheCommit)
{
    vk::testing::ProtectedRegularFiles protection('2');
    if (!protection.set())
        GTEST_SKIP() << "fs.protected_regular cannot be set here";
    const fs::path shared = makeFolder("shared", 0, 0, 01777);
    const fs::path file = shared / "report.txt";

    const std::string report = vk::testing::runInChildProcess([&] {
                                   vk::setAsideFolderForTesting(aside);
                                   try {
                                       vk::writeWholeFile(file, [&](std::ostream& out) {
                                           // Content first, owner second: an ofstream opens with
                                           // O_CREAT, which the protection would refuse even to
                                           // root once the file is otherUser's.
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
    // The planted file must stay as its owner left it, neither replaced nor removed in cleaning
    // up.
    EXPECT_EQ(wholeContentOf(file), "planted");
    EXPECT_EQ(ownerOf(file), otherUser);
    EXPECT_EQ(namesIn(shared), std::vector<std::string>{"report.txt"});
}

} // namespace
