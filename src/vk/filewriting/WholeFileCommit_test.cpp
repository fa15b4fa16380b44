#include "vk/filewriting/WholeFileWriting.h"
#include "vk/filewriting/testing/OwnAsideFolder.h"
#include "vk/filewriting/testing/WriterSeams.h"

#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/FolderContents.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/TestUsers.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace commit_trials {

namespace fs = std::filesystem;

using vk::testing::namesIn;
using vk::testing::wholeContentOf;

unsigned permissionsOf(const fs::path& file)
{
    struct stat status {};
    ::stat(file.c_str(), &status);
    return status.st_mode & 07777;
}

void writeFile(const fs::path& file, const std::string& content, mode_t mode)
{
    std::ofstream(file, std::ios::binary) << content;
    ::chmod(file.c_str(), mode);
}

std::vector<std::string> keptCopiesIn(const fs::path& folder)
{
    std::vector<std::string> kept;
    for (const std::string& name : namesIn(folder))
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".kept") == 0)
            kept.push_back(name);
    return kept;
}

// What the write does is decided on the target as it is when the write puts
// its content in place, not as it was when the write began: a long write
// meets files that were re-moded, linked, moved or removed meanwhile.
class WholeFileCommit : public ::testing::Test
{
protected:
    vk::testing::TemporaryFolder owner;
    fs::path root{owner.path().native()};
    fs::path target{root / "sample.ymf"};
    fs::path other{root / "other.ymf"};
    // The writer's files aside, in this process and its children.
    const vk::testing::OwnAsideFolder ownAside;
    // Not the usual 022: a created file's mode differs from the old file's 0644.
    mode_t umaskBefore = ::umask(027);

    ~WholeFileCommit() override { ::umask(umaskBefore); }

    std::string write(const std::string& content, const vk::WholeFileOptions& options = {},
                      const std::function<void()>& meanwhile = {})
    {
        try {
            vk::writeWholeFile(
                target,
                [&](std::ostream& out) {
                    out << content;
                    if (meanwhile)
                        meanwhile();
                },
                options);
        } catch (const vk::FileWriteError& error) {
            return error.what();
        }
        return "written";
    }
};

TEST_F(WholeFileCommit, TakesTheModeLinksAndPresenceOfTheTargetAsTheyAreWhenTheContentGoesInPlace)
{
    enum class Meanwhile
    {
        madePrivate,
        linked,
        removed,
        made,
        madeWithASecondLink,
    };
    struct Case
    {
        const char* why;
        bool present;
        bool secondLink;
        std::optional<mode_t> given;
        Meanwhile meanwhile;
        mode_t mode;
        // The content of the second name at the end; none where it has none.
        const char* otherContent;
        // As on a share whose rename cannot refuse to replace a name.
        bool shareLike;
    };
    const Case cases[] = {
        {"made private during a renaming write", true, false, {}, Meanwhile::madePrivate, 0600, nullptr, false},
        {"made private during a copy in place", true, true, {}, Meanwhile::madePrivate, 0600, "new", false},
        {"given permissions win over a change during the write", true, false, 0660, Meanwhile::madePrivate, 0660,
         nullptr, false},
        {"a link made during the write stays one file", true, false, {}, Meanwhile::linked, 0644, "new", false},
        // As a write of a new file creates it, with 0666 less the umask.
        {"removed during a renaming write", true, false, {}, Meanwhile::removed, 0640, nullptr, false},
        {"removed during a renaming write on a share", true, false, {}, Meanwhile::removed, 0640, nullptr, true},
        {"removed during a copy in place", true, true, {}, Meanwhile::removed, 0640, "old content", false},
        {"made private at the path of a new file", false, false, {}, Meanwhile::made, 0600, nullptr, false},
        {"made with a second link at the path of a new file", false, false, {}, Meanwhile::madeWithASecondLink, 0600,
         "new", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        vk::setNoReplaceRenameForTesting(!c.shareLike);
        fs::remove(target);
        fs::remove(other);
        if (c.present)
            writeFile(target, "old content", 0644);
        if (c.secondLink)
            fs::create_hard_link(target, other);
        vk::WholeFileOptions options;
        if (c.given)
            options.permissions = fs::perms(*c.given);

        const std::string outcome = write("new", options, [&] {
            switch (c.meanwhile) {
            case Meanwhile::madePrivate:
                ::chmod(target.c_str(), 0600);
                break;
            case Meanwhile::linked:
                fs::create_hard_link(target, other);
                break;
            case Meanwhile::removed:
                fs::remove(target);
                break;
            case Meanwhile::made:
                writeFile(target, "made", 0600);
                break;
            case Meanwhile::madeWithASecondLink:
                writeFile(target, "made", 0600);
                fs::create_hard_link(target, other);
                break;
            }
        });
        vk::setNoReplaceRenameForTesting(true);
        EXPECT_EQ(outcome, "written");
        EXPECT_EQ(wholeContentOf(target), "new");
        EXPECT_EQ(permissionsOf(target), c.mode);
        if (c.otherContent) {
            EXPECT_EQ(wholeContentOf(other), c.otherContent);
            EXPECT_EQ(permissionsOf(other), std::string(c.otherContent) == "new" ? c.mode : 0644u);
            EXPECT_EQ(namesIn(root), (std::vector<std::string>{"other.ymf", "sample.ymf"}));
        } else {
            EXPECT_EQ(namesIn(root), std::vector<std::string>{"sample.ymf"});
        }
    }
}

TEST_F(WholeFileCommit, AWriteThatWaitedForTheTargetWritesTheFileItsPathNamesThen)
{
    enum class Meanwhile
    {
        // Moved to another name, a private file of one link put at the path.
        movedAway,
        // Another writer's rename put a file of two links at the path.
        replacedByTwoLinks,
        removed,
        // Each time the write waits, a new file the holder locks takes the path.
        replacedAtEveryWait,
    };
    struct Case
    {
        const char* why;
        bool secondLink;
        int lock;
        Meanwhile meanwhile;
        // Those of the files at the end: the path, "moved.ymf", "link.ymf",
        // "other-link.ymf" (empty where it is not there).
        std::vector<std::string> contents;
        mode_t mode;
        bool fails;
    };
    const Case cases[] = {
        {"a copy in place waiting for a reader, the file moved away", true, LOCK_SH, Meanwhile::movedAway,
         {"new", "old content", "old content", ""}, 0600, false},
        {"a copy in place waiting for a reader, the file replaced", true, LOCK_SH, Meanwhile::replacedByTwoLinks,
         {"new", "", "old content", "new"}, 0644, false},
        {"a copy in place waiting for a reader, the file removed", true, LOCK_SH, Meanwhile::removed,
         {"new", "", "old content", ""}, 0640, false},
        {"a rename waiting for a writer, the file moved away", false, LOCK_EX, Meanwhile::movedAway,
         {"new", "old content", "", ""}, 0600, false},
        {"a rename whose target is replaced at every wait", false, LOCK_EX, Meanwhile::replacedAtEveryWait,
         {"other", "", "", ""}, 0644, true},
    };
    const fs::path moved = root / "moved.ymf";
    const fs::path link = root / "link.ymf";
    const fs::path otherLink = root / "other-link.ymf";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        for (const fs::path& file : {target, moved, link, otherLink})
            fs::remove(file);
        writeFile(target, "old content", 0644);
        if (c.secondLink)
            fs::create_hard_link(target, link);
        // A reader, or a program writing the file (HDF5 holds its flock
        // exclusively then).
        int holder = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, c.lock), 0);

        int waits = 0;
        vk::WholeFileOptions options;
        // Asked while the write waits for the holder, the target open.
        options.stopRequested = [&] {
            if (waits++ > 0 && c.meanwhile != Meanwhile::replacedAtEveryWait)
                return false;
            const fs::path made = root / "made.tmp";
            switch (c.meanwhile) {
            case Meanwhile::movedAway:
                fs::rename(target, moved);
                writeFile(target, "other", 0600);
                break;
            case Meanwhile::replacedByTwoLinks:
                writeFile(made, "other", 0644);
                fs::create_hard_link(made, otherLink);
                fs::rename(made, target);
                break;
            case Meanwhile::removed:
                fs::remove(target);
                break;
            case Meanwhile::replacedAtEveryWait: {
                writeFile(made, "other", 0644);
                const int next = ::open(made.c_str(), O_RDONLY | O_CLOEXEC);
                ::flock(next, c.lock);
                fs::rename(made, target);
                ::close(holder);
                holder = next;
                return false;
            }
            }
            ::close(holder);
            holder = -1;
            return false;
        };
        const std::string outcome = write("new", options);
        if (holder >= 0)
            ::close(holder);

        if (c.fails) {
            EXPECT_NE(outcome.find("The file \"" + target.string() + "\" could not be written."), std::string::npos)
                << outcome;
            EXPECT_NE(outcome.find("replaced it each time"), std::string::npos) << outcome;
        } else {
            EXPECT_EQ(outcome, "written");
        }
        const fs::path files[] = {target, moved, link, otherLink};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(fs::exists(files[i]), !c.contents[i].empty()) << files[i];
            EXPECT_EQ(wholeContentOf(files[i]), c.contents[i]) << files[i];
        }
        EXPECT_EQ(permissionsOf(target), c.mode);
        EXPECT_TRUE(keptCopiesIn(root).empty());
    }
}

// A target that is a link names the file the link leads to when the content
// goes in place: one pointed elsewhere while the write ran or waited has
// that file written, and the file it led to before keeps its content.
TEST_F(WholeFileCommit, ALinkPointedElsewhereMeanwhileHasTheFileItLeadsToThenWritten)
{
    enum class When
    {
        whileWritten,
        whileWaitingForAReader,
        whileWaitingForAWriter,
    };
    struct Case
    {
        const char* why;
        When when;
        // A second link of the first file: its writes are copies in place.
        bool secondLink;
    };
    const Case cases[] = {
        {"pointed elsewhere while the content is written", When::whileWritten, false},
        {"pointed elsewhere while a copy in place waits for a reader", When::whileWaitingForAReader, true},
        {"pointed elsewhere while a rename waits for a writer", When::whileWaitingForAWriter, false},
    };
    const fs::path first = root / "first.ymf";
    const fs::path second = root / "second.ymf";
    const fs::path firstLink = root / "first-link.ymf";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        for (const fs::path& file : {target, first, second, firstLink})
            fs::remove(file);
        writeFile(first, "first content", 0644);
        writeFile(second, "second content", 0644);
        if (c.secondLink)
            fs::create_hard_link(first, firstLink);
        fs::create_symlink("first.ymf", target);
        const auto pointElsewhere = [&] {
            fs::remove(target);
            fs::create_symlink("second.ymf", target);
        };

        int holder = -1;
        vk::WholeFileOptions options;
        std::function<void()> meanwhile;
        if (c.when == When::whileWritten) {
            meanwhile = pointElsewhere;
        } else {
            holder = ::open(first.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(::flock(holder, c.when == When::whileWaitingForAReader ? LOCK_SH : LOCK_EX), 0);
            options.stopRequested = [&] {
                if (holder >= 0) {
                    pointElsewhere();
                    ::close(holder);
                    holder = -1;
                }
                return false;
            };
        }
        const std::string outcome = write("new", options, meanwhile);
        if (holder >= 0)
            ::close(holder);

        EXPECT_EQ(outcome, "written");
        EXPECT_TRUE(fs::is_symlink(target));
        EXPECT_EQ(wholeContentOf(second), "new");
        EXPECT_EQ(wholeContentOf(first), "first content");
        EXPECT_TRUE(keptCopiesIn(root).empty());
        EXPECT_EQ(namesIn(root).size(), c.secondLink ? 4u : 3u);
    }
}

std::vector<std::string> keptAtTheRename;

void lookAtKeptCopies(const fs::path& replaced)
{
    keptAtTheRename = keptCopiesIn(replaced.parent_path());
}

void killAfterTheFirstPiece(std::uint64_t copied)
{
    if (copied > 0)
        ::raise(SIGKILL);
}

// A writer that fills the new file through its descriptor, as HDF5's file
// driver does, reaches the file made, and the commit puts it in place, even
// where the target's folder was moved and another put in its way meanwhile.
TEST_F(WholeFileCommit, AWriterThroughTheNewFilesDescriptorReachesTheFileMadeWhateverBecameOfItsFolder)
{
    writeFile(target, "old content", 0644);
    vk::NewWholeFile file = vk::createNewWholeFile(target);
    const fs::path moved = root.string() + ".moved";
    fs::rename(root, moved);
    fs::create_directory(root);
    ASSERT_EQ(file.keepRoomFor(0, 3), 0);
    ASSERT_EQ(::pwrite(file.descriptor(), "new", 3, 0), 3) << std::strerror(errno);
    vk::commitWholeFile(file);
    EXPECT_TRUE(namesIn(root).empty());
    EXPECT_EQ(wholeContentOf(moved / target.filename()), "new");
    fs::remove_all(root);
    fs::rename(moved, root);
}

TEST_F(WholeFileCommit, KeepsTheCopiesOfEarlierWritesUntilTheRenameThatCompletesTheTargetIsOnTheDisk)
{
    writeFile(target, std::string(3 << 20, 'o'), 0644);
    fs::create_hard_link(target, other);
    const vk::testing::ChildOutcome killed = vk::testing::runInChildProcess([&] {
        vk::setInPlaceCopyHookForTesting(&killAfterTheFirstPiece);
        vk::writeWholeFile(target, std::string(3 << 20, 'n'));
        return std::string("not killed");
    });
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.report;
    const std::vector<std::string> kept = keptCopiesIn(root);
    ASSERT_EQ(kept.size(), 1u);
    // One link: the next write renames.
    fs::remove(other);

    vk::setRenamedHookForTesting(&lookAtKeptCopies);
    const std::string outcome = write("whole");
    vk::setRenamedHookForTesting(nullptr);
    EXPECT_EQ(outcome, "written");
    // Until the folder is synced, a power cut may bring the old name back,
    // mixed content and all: its journal must still be there.
    EXPECT_EQ(keptAtTheRename, kept);
    EXPECT_EQ(wholeContentOf(target), "whole");
    EXPECT_TRUE(keptCopiesIn(root).empty());
}

// What the file's owner does while a copy in place runs, in the writing
// thread before the copy's second piece.
std::function<void()> duringTheCopy;

void actDuringTheCopy(std::uint64_t copied)
{
    if (copied > 0 && duringTheCopy)
        std::exchange(duringTheCopy, nullptr)();
}

// A copy in place runs for a while: what the file's owner changes meanwhile
// stands, and a name taken from the file is given the content again.
TEST_F(WholeFileCommit, TheCopyInPlaceKeepsWhatTheOwnerChangesWhileItRuns)
{
    enum class During
    {
        madePrivate,
        nameRemoved,
    };
    struct Case
    {
        const char* why;
        std::optional<mode_t> given;
        During during;
        mode_t mode;
        // The second link's mode at the end.
        mode_t otherMode;
    };
    const Case cases[] = {
        {"made private during the copy", {}, During::madePrivate, 0600, 0600},
        {"made private during a copy given permissions", 0640, During::madePrivate, 0600, 0600},
        // The name is given the content as a write of a new file makes it:
        // 0666 less the umask.
        {"its name removed during the copy", {}, During::nameRemoved, 0640, 0644},
    };
    const std::string content(3 << 20, 'n');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove(target);
        fs::remove(other);
        writeFile(target, std::string(3 << 20, 'o'), 0644);
        fs::create_hard_link(target, other);
        vk::WholeFileOptions options;
        if (c.given)
            options.permissions = fs::perms(*c.given);
        duringTheCopy = [&] {
            if (c.during == During::madePrivate)
                ::chmod(target.c_str(), 0600);
            else
                fs::remove(target);
        };
        vk::setInPlaceCopyHookForTesting(&actDuringTheCopy);
        const std::string outcome = write(content, options);
        vk::setInPlaceCopyHookForTesting(nullptr);

        EXPECT_EQ(outcome, "written");
        EXPECT_TRUE(wholeContentOf(target) == content);
        EXPECT_TRUE(wholeContentOf(other) == content);
        EXPECT_EQ(permissionsOf(target), c.mode);
        EXPECT_EQ(permissionsOf(other), c.otherMode);
        EXPECT_EQ(namesIn(root), (std::vector<std::string>{"other.ymf", "sample.ymf"}));
    }
}

class WholeFileCommitAside : public WholeFileCommit
{
protected:
    static constexpr uid_t nodeUser = vk::testing::writerUser;
    static constexpr gid_t nodeGroup = vk::testing::writerGroup;
    fs::path folder{root / "shared"};
    fs::path aside{root / "aside"};

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "setting owners and taking other users' ids needs root";
        vk::testing::shareWithOtherUsers(root, aside);
    }

    // What the node user's own aside folder holds; none where it is not there.
    std::vector<std::string> namesInTheNodesAsideFolder() const
    {
        const fs::path own = aside / ("kelmiro-" + std::to_string(nodeUser));
        return fs::exists(own) ? namesIn(own) : std::vector<std::string>{};
    }
};

TEST_F(WholeFileCommitAside, ATargetRemovedWhileItsContentIsMadeAsideIsCreatedWhereItsFolderLetsIt)
{
    struct Case
    {
        const char* why;
        // The folder's mode from the removal on.
        mode_t folderMode;
        const char* outcome;
    };
    const Case cases[] = {
        {"the folder takes no new files", 0755, "Permission denied"},
        {"the folder takes new files by then", 0777, "written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(folder);
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        const fs::path file = folder / "data.cxf";
        writeFile(file, "old content", 0644);
        ASSERT_EQ(::chown(file.c_str(), nodeUser, nodeGroup), 0);

        const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
            vk::setAsideFolderForTesting(aside);
            if (!vk::testing::takeIdentity(nodeUser, nodeGroup))
                return std::string("ids not taken");
            try {
                vk::writeWholeFile(file, [&](std::ostream& out) {
                    out << "new";
                    // Root removes the file and may open the folder.
                    if (::seteuid(0) != 0 || !fs::remove(file) || ::chmod(folder.c_str(), c.folderMode) != 0
                        || ::seteuid(nodeUser) != 0)
                        throw std::runtime_error("not removed");
                });
            } catch (const vk::FileWriteError& error) {
                return error.reason().message();
            }
            return std::string("written");
        });
        EXPECT_EQ(outcome.report, c.outcome);
        if (std::string(c.outcome) == "written") {
            EXPECT_EQ(wholeContentOf(file), "new");
            struct stat made {};
            ASSERT_EQ(::stat(file.c_str(), &made), 0);
            EXPECT_EQ(made.st_uid, nodeUser);
            EXPECT_EQ(made.st_mode & 07777, 0640u);
            EXPECT_EQ(namesIn(folder), std::vector<std::string>{"data.cxf"});
        } else {
            EXPECT_TRUE(namesIn(folder).empty());
        }
        EXPECT_TRUE(namesInTheNodesAsideFolder().empty());
    }
}

int failingFolderSync(const fs::path&, bool)
{
    return EIO;
}

fs::path watchedFolder;
const char* watchedFolderSynced = "";

int watchFolderSync(const fs::path& folder, bool wholeFileSystem)
{
    if (folder == watchedFolder)
        watchedFolderSynced = wholeFileSystem ? ", its file system synced" : ", its folder synced";
    return 0;
}

TEST_F(WholeFileCommitAside, AFolderSyncThatFailsFailsTheWriteAndKeepsTheCopiesOfEarlierWrites)
{
    struct Case
    {
        const char* why;
        mode_t folderMode;
        bool diskFails;
        std::string outcome;
    };
    const fs::path file = folder / "data.cxf";
    const fs::path link = folder / "link.cxf";
    // Until the folder is on the disk, a crash may bring back the old file.
    const std::string failed = "The file \"" + file.string()
                               + "\" could not be written. Input/output error. Its folder could not be synced to the "
                                 "disk: until it is, the file holds its old or its new content, and the new content is "
                                 "kept nowhere else. (either version)";
    const Case cases[] = {
        {"a folder the writer may read", 0700, true, failed},
        // Its file system is synced through the new file.
        {"a folder the writer may write but not read", 0300, true, failed},
        {"a folder the writer may write but not read, on a disk that works", 0300, false,
         "written, its file system synced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(folder);
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), nodeUser, nodeGroup), 0);
        writeFile(file, std::string(3 << 20, 'o'), 0644);
        ASSERT_EQ(::chown(file.c_str(), nodeUser, nodeGroup), 0);
        // A second link: the first write copies in place, and is killed
        // midway, its whole content kept beside the file.
        fs::create_hard_link(file, link);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const auto asTheNode = [&](const std::function<std::string()>& body) {
            return vk::testing::runInChildProcess([&] {
                vk::setAsideFolderForTesting(aside);
                if (!vk::testing::takeIdentity(nodeUser, nodeGroup))
                    return std::string("ids not taken");
                return body();
            });
        };
        const vk::testing::ChildOutcome killed = asTheNode([&] {
            vk::setInPlaceCopyHookForTesting(&killAfterTheFirstPiece);
            vk::writeWholeFile(file, std::string(3 << 20, 'n'));
            return std::string("not killed");
        });
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.report;
        const std::vector<std::string> kept = keptCopiesIn(folder);
        ASSERT_EQ(kept.size(), 1u);
        // One link: the next write renames.
        fs::remove(link);

        const vk::testing::ChildOutcome outcome = asTheNode([&] {
            watchedFolder = folder;
            vk::setFolderSyncHookForTesting(c.diskFails ? &failingFolderSync : &watchFolderSync);
            try {
                vk::writeWholeFile(file, "whole");
            } catch (const vk::FileWriteError& error) {
                return std::string(error.what())
                       + (error.targetState() == vk::TargetState::eitherVersion ? " (either version)" : " (another state)");
            }
            return std::string("written") + watchedFolderSynced;
        });
        EXPECT_EQ(outcome.report, c.outcome);
        EXPECT_EQ(wholeContentOf(file), "whole");
        // Until the rename is on the disk, a power cut may bring back the
        // part old, part new file: its whole new content must stay.
        EXPECT_EQ(keptCopiesIn(folder), c.diskFails ? kept : std::vector<std::string>{});
    }
}

} // namespace commit_trials

namespace commit_trials {

// The right to write the file is the file's as it is once the write has
// waited for it: its owner may have made it read-only meanwhile, which
// refuses the write as it refuses one that begins then.
TEST_F(WholeFileCommitAside, AFileMadeReadOnlyWhileTheWriteWaitsForItIsRefused)
{
    struct Case
    {
        const char* why;
        // The file's owner; another user shares it through its group.
        uid_t owner;
        bool secondLink;
        // Held by a reader, or a program writing the file.
        int lock;
    };
    const Case cases[] = {
        {"another user's file whose copy in place waits for a reader", vk::testing::otherUser, true, LOCK_SH},
        {"the writer's own file whose rename waits for a writer", nodeUser, false, LOCK_EX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(folder);
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        const fs::path file = folder / "data.cxf";
        const fs::path link = folder / "link.cxf";
        writeFile(file, "old content", 0664);
        ASSERT_EQ(::chown(file.c_str(), c.owner, vk::testing::sharedGroup), 0);
        if (c.secondLink)
            fs::create_hard_link(file, link);

        const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
            vk::setAsideFolderForTesting(aside);
            int holder = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (holder < 0 || ::flock(holder, c.lock) != 0)
                return std::string("not held");
            if (!vk::testing::takeIdentity(nodeUser, nodeGroup, {nodeGroup, vk::testing::sharedGroup}))
                return std::string("ids not taken");
            vk::WholeFileOptions options;
            // The owner makes the file read-only while the write waits for
            // the holder, who then lets go.
            options.stopRequested = [&] {
                if (holder < 0)
                    return false;
                if (::seteuid(0) != 0 || ::seteuid(c.owner) != 0 || ::chmod(file.c_str(), 0444) != 0
                    || ::seteuid(0) != 0 || ::seteuid(nodeUser) != 0)
                    throw std::runtime_error("not made read-only");
                ::close(holder);
                holder = -1;
                return false;
            };
            try {
                vk::writeWholeFile(file, "new", options);
            } catch (const vk::FileWriteError& error) {
                return error.reason().message();
            }
            return std::string("written");
        });
        EXPECT_EQ(outcome.report, "Permission denied");
        EXPECT_EQ(wholeContentOf(file), "old content");
        EXPECT_EQ(permissionsOf(file), 0444u);
        EXPECT_EQ(namesIn(folder), c.secondLink ? (std::vector<std::string>{"data.cxf", "link.cxf"})
                                                : std::vector<std::string>{"data.cxf"});
        EXPECT_TRUE(namesIn(aside).empty());
    }
}

} // namespace commit_trials
