/*
 * Runs the whole-file writer against real files in a temporary folder and checks what is left on
 * disk: the content, the names in the folder and, where it matters, inode, owner, mode, access
 * list and attributes. Writes that get killed, hit a size limit or act as another user run in
 * child processes, because signals, limits and ids would otherwise strike the test process; a
 * child answers with a status and a text that the parent compares. The second fixture extends the
 * first with users, groups and an aside folder, and skips its tests unless run as root. Umask,
 * locking mode and the removal callback belong to the whole process, so tests that change them
 * here set them back.
 */
#include "vk/filewriting/WholeFileWriting.h"
#include "vk/filewriting/detail/AsideFolder.h"
#include "vk/filewriting/detail/NewFileNames.h"
#include "vk/filewriting/testing/OwnAsideFolder.h"
#include "vk/filewriting/testing/WriterSeams.h"

#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/FileSizeLimit.h"
#include "vk/base/testing/FolderContents.h"
#include "vk/base/testing/ProtectedRegularFiles.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/TestUsers.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>
#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;

using vk::testing::namesIn;
using vk::testing::wholeContentOf;

// Follows links, and masks off the file type so that the result compares with a plain octal mode:
// a regular file's 0100640 & 07777 gives 0640. The set-ID and sticky bits stay in.
unsigned permissionsOf(const fs::path& file)
{
    struct stat status {};
    ::stat(file.c_str(), &status);
    return status.st_mode & 07777;
}

// Looks at a link itself, not at what it leads to. Tests take this before and after a write to
// compare inode, link count and owner.
struct stat statusOf(const fs::path& file)
{
    struct stat status {};
    ::lstat(file.c_str(), &status);
    return status;
}

// A writer in another process: it makes its new file of `target`, writes
// "live" into it and holds it until told to put it in place.
std::function<void()> holdLiveWrite(const fs::path& target)
{
    // std::function needs a callable that can be copied, so the new file sits behind a shared
    // pointer: every copy of the returned function refers to the same one, and it outlives this
    // call.
    auto file = std::make_shared<vk::NewWholeFile>(vk::createNewWholeFile(target));
    // A short write counts as a failure too; otherwise the test would later compare against
    // content that was never complete.
    if (::write(file->descriptor(), "live", 4) != 4)
        throw std::runtime_error("cannot write the live file");
    // Nothing reaches the target until the returned function is called, which is when the parent
    // lets the child finish.
    return [file] { vk::commitWholeFile(*file); };
}

// At namespace scope because the callback is a plain function with no object to store into. It
// outlives a single test, so a test clears it before use.
std::vector<fs::path> reportedRemovals;

void noteRemoval(const fs::path& removed)
{
    reportedRemovals.push_back(removed);
}

// googletest builds a new fixture object for each test, so files made by one test are not seen by
// the next.
class WholeFileWriting : public ::testing::Test
{
protected:
    // The order of the members matters: `root` is built from `owner`, and `target` from `root`, in
    // the order of declaration.
    vk::testing::TemporaryFolder owner;
    fs::path root{owner.path().native()};
    fs::path target{root / "sample.ymf"};
    // The writer's files aside, in this process and its children.
    const vk::testing::OwnAsideFolder ownAside;

    // The stream is a temporary, closed at the end of the statement, so the content is in the file
    // before the next line runs. An existing file is truncated, which lets loops call this again
    // to start afresh.
    void writeOld() { std::ofstream(target, std::ios::binary) << "old content"; }
};

TEST_F(WholeFileWriting, ReplacesTheTargetThroughAHiddenFileBesideIt)
{
    writeOld();
    std::vector<std::string> duringTheWrite;
    vk::writeWholeFile(target, [&](std::ostream& out) {
        out << "new";
        // Taken inside the callback, since the new file has its temporary name only while the
        // write is under way.
        duringTheWrite = namesIn(root);
    });
    EXPECT_EQ(wholeContentOf(target), "new");
    EXPECT_EQ(namesIn(root), std::vector<std::string>{"sample.ymf"});

    // A folder scan that looks for materials must not take the new file for one.
    ASSERT_EQ(duringTheWrite.size(), 2u);
    // Relies on sorted names: '.' comes before 's', so the hidden file is at index 0 and the
    // target at index 1. The size check above keeps both indexes in range.
    const std::string& temporary = duringTheWrite[0];
    EXPECT_EQ(temporary.front(), '.');
    EXPECT_NE(temporary.substr(temporary.size() - 4), ".ymf") << temporary;
    EXPECT_EQ(duringTheWrite[1], "sample.ymf");
}

TEST_F(WholeFileWriting, LargeWritesAndSeeksBackLandInTheFile)
{
    const std::string block(200000, 'a');
    vk::writeWholeFile(target, [&](std::ostream& out) {
        out << "header:????";
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        const auto end = out.tellp();
        // "header:" is 7 characters long, so this lands on the first '?', and "1234" replaces
        // exactly offsets 7 to 10.
        out.seekp(7);
        out << "1234";
        // `end` is 200011. Without going back there, the "!" would overwrite the first 'a' at
        // offset 11 instead of extending the file.
        out.seekp(end);
        out << "!";
    });
    EXPECT_EQ(wholeContentOf(target), "header:1234" + block + "!");
}

TEST_F(WholeFileWriting, AFailedWriteKeepsTheOldFileRemovesTheNewOneAndNamesTheTargetAndReason)
{
    writeOld();
    // The writer goes on after the failure and ends in an error of its own:
    // the failed call is what gets reported.
    const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
        // The limit holds for the rest of the process's life, hence the child. Trouble in the
        // child travels back as the report text, where the parent's comparison fails and shows it.
        if (!vk::testing::limitFileSize(1000))
            return std::string("no limit");
        try {
            vk::writeWholeFile(target, [](std::ostream& out) {
                out << std::string(5000, 'n');
                // Pushes the 5000 bytes out while the callback still runs, so that the limit of
                // 1000 is hit here and the stream's state shows it on the next line.
                out.flush();
                if (!out)
                    throw std::runtime_error("the writer's own error");
            });
        } catch (const vk::FileWriteError& error) {
            // Joins message and target with '|', since a child hands back a single string.
            return std::string(error.what()) + "|" + error.target().string();
        }
        return std::string("no exception");
    });
    EXPECT_EQ(outcome.status, 0);
    // The reason is the system's text for the failed call, not "the writer's own error", although
    // that exception was thrown later.
    EXPECT_EQ(outcome.report,
              "The file \"" + target.string() + "\" could not be written. File too large.|" + target.string());
    EXPECT_EQ(wholeContentOf(target), "old content");
    EXPECT_EQ(namesIn(root), std::vector<std::string>{"sample.ymf"});
}

TEST_F(WholeFileWriting, AWriterThatThrowsLeavesTheOldFileAndNoNewOne)
{
    writeOld();
    // The callback's own exception type comes out unchanged when no system call has failed, unlike
    // in the test before, where the failed call takes precedence.
    EXPECT_THROW(vk::writeWholeFile(target,
                                    [](std::ostream& out) {
                                        out << std::string(100000, 'x');
                                        throw std::logic_error("the writer gives up");
                                    }),
                 std::logic_error);
    EXPECT_EQ(wholeContentOf(target), "old content");
    EXPECT_EQ(namesIn(root), std::vector<std::string>{"sample.ymf"});
}

TEST_F(WholeFileWriting, AWriterThatRefusesLeavesTheOldFileAndNoNewOne)
{
    // Refusal comes first and acceptance second, each over a fresh old file, so that the same
    // callback shows both outcomes.
    for (const bool accepted : {false, true}) {
        writeOld();
        // A callback that returns bool decides whether its file is put in place, and the call
        // passes that answer on.
        const bool written = vk::writeWholeFile(target, [&](std::ostream& out) {
            out << std::string(100000, 'x');
            return accepted;
        });
        EXPECT_EQ(written, accepted);
        EXPECT_EQ(wholeContentOf(target), accepted ? std::string(100000, 'x') : "old content") << accepted;
        EXPECT_EQ(namesIn(root), std::vector<std::string>{"sample.ymf"}) << accepted;
    }
    // A failed system call is no refusal.
    fs::create_directory(root / "folder");
    // A target that is a folder cannot be replaced, even though the callback accepts. This must
    // surface as an exception, because a plain false would look like the callback's refusal.
    EXPECT_THROW(vk::writeWholeFile(root / "folder", [](std::ostream&) { return true; }), vk::FileWriteError);
}

TEST_F(WholeFileWriting, TargetsThatCannotBeReplacedFailNamingTheTarget)
{
    struct Case
    {
        fs::path target;
        const char* reason;
    };
    fs::create_directory(root / "folder");
    // Opening a pipe for writing normally waits until someone reads it, so a writer that merely
    // tried to open this one would hang.
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
    const Case cases[] = {
        {root / "missing" / "a.cxf", "No such file or directory"},
        {root / "folder", "Is a directory"},
        {root / "pipe", "Operation not supported"},
    };
    // Each row must fail; the ADD_FAILURE catches a write that returns normally. The message is
    // built from the quoted target and the system's error text, closed by a full stop.
    for (const Case& c : cases) {
        try {
            vk::writeWholeFile(c.target, "data");
            ADD_FAILURE() << "no exception for " << c.target;
        } catch (const vk::FileWriteError& error) {
            EXPECT_EQ(error.target(), c.target);
            EXPECT_EQ(std::string(error.what()),
                      "The file \"" + c.target.string() + "\" could not be written. " + c.reason + ".");
        }
    }
    // Also shows that the absent parent folder "missing" was not created and that no temporary
    // file stayed behind.
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{"folder", "pipe"}));
    EXPECT_TRUE(fs::is_fifo(root / "pipe"));
}

TEST_F(WholeFileWriting, PermissionsAreTheReplacedFilesOrTheGivenOnes)
{
    writeOld();
    fs::permissions(target, fs::perms(0640));
    // No permissions are given here, so the new file has to take over 0640 from the one it
    // replaces.
    vk::writeWholeFile(target, "kept mode");
    EXPECT_EQ(permissionsOf(target), 0640u);

    vk::WholeFileOptions given;
    // Given permissions win over those of the replaced file, which is at 0640 at this point.
    given.permissions = fs::perms(0604);
    vk::writeWholeFile(target, "given mode", given);
    EXPECT_EQ(permissionsOf(target), 0604u);

    const fs::path created = root / "new.cxf";
    // Fixes the umask so that the result does not depend on the caller's environment: 0666 with
    // 022 removed is 0644. The old mask is put back right after the write, before any check.
    const mode_t mask = ::umask(022);
    vk::writeWholeFile(created, "created");
    ::umask(mask);
    EXPECT_EQ(permissionsOf(created), 0644u);
}

TEST_F(WholeFileWriting, AWriteProtectedTargetIsRefusedUnlessThatDoesNotStopTheProcess)
{
    writeOld();
    fs::permissions(target, fs::perms(0444));
    const bool protectedFromUs = ::access(target.c_str(), W_OK) != 0; // root writes anyway
    // Renaming over a file needs write permission on its folder, not on the file, so the kernel
    // would let a rename through. The refusal has to come from the writer itself.
    if (protectedFromUs) {
        EXPECT_THROW(vk::writeWholeFile(target, "new"), vk::FileWriteError);
        EXPECT_EQ(wholeContentOf(target), "old content");
    } else {
        vk::writeWholeFile(target, "new");
        EXPECT_EQ(wholeContentOf(target), "new");
    }
    EXPECT_EQ(namesIn(root), std::vector<std::string>{"sample.ymf"});
}

TEST_F(WholeFileWriting, ALinkStaysAndTheFileItPointsToIsReplaced)
{
    fs::create_directory(root / "real");
    const fs::path real = root / "real" / "data.cxf";
    std::ofstream(real) << "old";
    fs::create_symlink(real, target);
    vk::writeWholeFile(target, "new");
    // symlink_status looks at the link itself. Renaming onto the link's name would have put a
    // regular file there and left the file in "real" untouched.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)));
    EXPECT_EQ(wholeContentOf(real), "new");
    // Nothing but the data file may be left in the folder where the link leads.
    EXPECT_EQ(namesIn(root / "real"), std::vector<std::string>{"data.cxf"});
}

TEST_F(WholeFileWriting, LinksStayAndTheMissingFileTheyNameIsCreated)
{
    fs::create_directory(root / "real");
    // Relative to the link's folder, reached through a second link.
    fs::create_symlink(fs::path("real") / "data.cxf", target);
    // The path is "chain.ymf" to "sample.ymf" to "real/data.cxf". The last step is relative and
    // must be resolved against `root`, not against the current folder of the process.
    const fs::path chain = root / "chain.ymf";
    fs::create_symlink(target, chain);
    vk::writeWholeFile(chain, "new");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(chain)));
    EXPECT_EQ(wholeContentOf(root / "real" / "data.cxf"), "new");
    EXPECT_EQ(namesIn(root / "real"), std::vector<std::string>{"data.cxf"});

    // Links that lead to each other name no file to write.
    const fs::path loop = root / "loop.ymf";
    // A link may name something that does not exist yet, so the first of the two can be made
    // before the second.
    fs::create_symlink(root / "back.ymf", loop);
    fs::create_symlink(loop, root / "back.ymf");
    EXPECT_THROW(vk::writeWholeFile(loop, "new"), vk::FileWriteError);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(loop)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root / "back.ymf")));
}

TEST_F(WholeFileWriting, AWriteRemovesTheTemporaryFilesOfKilledWritesOfItsTargetButNotThoseOfLiveOnes)
{
    writeOld();
    // Starts before the killed write, so that the later write meets a live file and a leftover of
    // the same target side by side.
    vk::testing::PausedChildProcess live([&] { return holdLiveWrite(target); });
    ASSERT_TRUE(live.waits());
    // The target and the live writer's new file. This list is the baseline from which the killed
    // writer's file is found below.
    const std::vector<std::string> heldByLive = namesIn(root);
    ASSERT_EQ(heldByLive.size(), 2u);

    // SIGKILL cannot be caught, so no destructor or cleanup runs in the child. The flush before it
    // makes sure that all 100000 bytes are in the leftover file.
    const vk::testing::ChildOutcome killed = vk::testing::runInChildProcess([&] {
        vk::writeWholeFile(target, [](std::ostream& out) {
            out << std::string(100000, 'k');
            out.flush();
            ::raise(SIGKILL);
        });
        return std::string("not killed");
    });
    // A death by signal is reported as 128 plus the signal number, so 137 for SIGKILL.
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.report;
    std::vector<std::string> left;
    const std::vector<std::string> afterTheKill = namesIn(root);
    // set_difference needs both lists sorted. What remains is the one name that appeared since the
    // live writer started.
    std::set_difference(afterTheKill.begin(), afterTheKill.end(), heldByLive.begin(), heldByLive.end(),
                        std::back_inserter(left));
    ASSERT_EQ(left.size(), 1u);
    const fs::path leftByKilled = root / left[0];
    EXPECT_EQ(wholeContentOf(leftByKilled), std::string(100000, 'k'));

    // Of another target, or named nearly as the target's are: kept.
    // ".sample.ymf.<identity>.<slot>.tmp"
    const std::string stem = ".sample.ymf";
    // rfind with position 0 tests for a prefix. The substr below relies on it.
    ASSERT_EQ(left[0].rfind(stem + ".", 0), 0u) << left[0];
    // Keeps the leading dot: the rest has the form ".<identity>.<slot>.tmp".
    const std::string identityAndSlot = left[0].substr(stem.size());
    std::string upperCase = identityAndSlot;
    // Raises just the letters a to f, so ".3fa.0.tmp" would become ".3FA.0.tmp"; "tmp" holds none
    // of these letters and stays as it is.
    std::transform(upperCase.begin(), upperCase.end(), upperCase.begin(),
                   [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; });
    // Three names that miss the pattern by little: another target's stem, an identity short of its
    // first character (substr(2) skips the dot and that character), and an extra ending after
    // ".tmp".
    std::vector<std::string> nearNames = {".other.ymf" + identityAndSlot, stem + "." + identityAndSlot.substr(2),
                                          stem + identityAndSlot + ".x"};
    // An identity made of digits alone has no upper-case form. The name would then be the
    // leftover's own, and the loop below would overwrite it and expect it to be kept.
    if (upperCase != identityAndSlot)
        nearNames.push_back(stem + upperCase);
    std::vector<std::string> kept = heldByLive;
    for (const std::string& name : nearNames) {
        std::ofstream(root / name) << "other";
        kept.push_back(name);
    }
    // The final comparison is with a sorted listing, and the near names were appended at the end.
    std::sort(kept.begin(), kept.end());

    reportedRemovals.clear();
    // The callback is set around this one write and taken away again, so that the list holds the
    // removals of this write alone.
    vk::reportRemovedTemporaryFilesTo(&noteRemoval);
    vk::writeWholeFile(target, "new");
    vk::reportRemovedTemporaryFilesTo(nullptr);
    EXPECT_EQ(wholeContentOf(target), "new");
    // Exactly one removal is reported, the killed writer's file. Neither the live file nor a near
    // name may show up here.
    EXPECT_EQ(reportedRemovals, std::vector<fs::path>{leftByKilled});
    EXPECT_EQ(namesIn(root), kept);

    // The live writer's file was left whole.
    EXPECT_EQ(live.finish(true), 0);
    // The live writer commits after "new" was put in place, so its content replaces that: the last
    // commit wins.
    EXPECT_EQ(wholeContentOf(target), "live");
}

// Adds what is needed to write as other users: ids, a child runner that takes them, and a folder
// for the files made away from the target. The tests prepare files as root and judge the result as
// root.
class WholeFileOwnership : public WholeFileWriting
{
protected:
    // Distinct numbers, none of them root's, so that a wrong owner or group shows in the checks.
    // chown takes plain numbers, so no accounts need to exist for them.
    static constexpr uid_t otherUser = 1234;
    static constexpr uid_t nodeUser = 1235;
    static constexpr gid_t sharedGroup = 2000;
    static constexpr gid_t nodeGroup = 2001;

    // `group` is the primary group and `groups` the whole list handed over with it. A user can
    // thus belong to the shared group with or without it being the primary one.
    struct Identity
    {
        uid_t user;
        gid_t group;
        std::vector<gid_t> groups;
    };

    // Runs `body` in a child with `who`'s effective ids (as it is for none);
    // its aside folder is `aside`.
    vk::testing::ChildOutcome runAs(const std::optional<Identity>& who, const std::function<std::string()>& body)
    {
        // The ids are taken in the child, so the parent stays root and can still inspect and
        // change everything. The aside folder is set before the ids change, and `body` runs last,
        // with both in effect.
        return vk::testing::runInChildProcess([&] {
            vk::setAsideFolderForTesting(aside);
            if (who && !vk::testing::takeIdentity(who->user, who->group, who->groups))
                return std::string("ids not taken");
            return body();
        });
    }

    // Only the path is set here. The tests create the folder themselves, as each needs its own
    // owner and mode.
    fs::path folder{root / "shared"};
    fs::path aside{root / "aside"};

    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running.
        if (::geteuid() != 0)
            GTEST_SKIP() << "setting owners and taking other users' ids needs root";
        // The writers below are other users.
        vk::testing::shareWithOtherUsers(root, aside);
    }

    // The files under the aside folder, in each user's own folder there.
    std::vector<fs::path> filesAside() const
    {
        // Folders are left out, so a user's own empty folder does not count as something left
        // behind.
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(aside))
            if (!entry.is_directory())
                files.push_back(entry.path());
        return files;
    }
};

TEST_F(WholeFileOwnership, AReplacedFileKeepsItsOwnersLinksAndMode)
{
    // One row describes the folder, the file, who writes and what is asked for, then the expected
    // outcome. No `writer` means root, no `given` means keep the mode, and a null `failure` means
    // that the write succeeds.
    struct Case
    {
        const char* why;
        mode_t folderMode;
        gid_t folderGroup;
        uid_t fileUser;
        gid_t fileGroup;
        mode_t fileMode;
        bool secondLink;
        std::optional<Identity> writer;
        std::optional<mode_t> given;
        // Whether the old inode must survive: true for a copy over the existing file, false where
        // a new file is renamed onto the name.
        bool inPlace;
        const char* failure;
    };
    // The sticky rows are about the rights of a copy in place; the kernel's
    // refusal of such targets is tested on its own.
    vk::testing::ProtectedRegularFiles unprotected('0');
    const Identity node{nodeUser, nodeGroup, {nodeGroup, sharedGroup}};
    const Identity nodeInSharedGroup{nodeUser, sharedGroup, {sharedGroup}};
    // A renamed file belongs to its writer, and an ordinary user cannot give a file away, so
    // another user's file has to be copied in place. A second link also forces this, since a
    // rename would separate the two names. Only the owner or root may change a mode: for another
    // user's 0664 file a given 0664 needs no change and succeeds, while 0644 fails.
    const Case cases[] = {
        {"root sets owner and group back", 0755, 0, otherUser, sharedGroup, 0660, false, {}, {}, false, nullptr},
        {"a member sets the group back", 0770, sharedGroup, nodeUser, sharedGroup, 0660, false, node, {}, false,
         nullptr},
        {"another user's file in a group-shared folder", 0770, sharedGroup, otherUser, sharedGroup, 0660, false, node,
         {}, true, nullptr},
        {"another user's file in a sticky shared folder", 01777, 0, otherUser, sharedGroup, 0664, false,
         nodeInSharedGroup, 0664, true, nullptr},
        {"permissions another user's file cannot be given", 01777, 0, otherUser, sharedGroup, 0664, false,
         nodeInSharedGroup, 0644, true, "Operation not permitted"},
        {"a file with a second link", 0755, 0, 0, 0, 0640, true, {}, 0604, true, nullptr},
        {"a writable file in a read-only folder", 0555, 0, nodeUser, nodeGroup, 0644, false, node, {}, true,
         nullptr},
        // A write in place drops the bits, and only the owner may give them back.
        {"another user's set-user-ID file copied in place", 0770, sharedGroup, otherUser, sharedGroup, 04770, true,
         node, {}, true, "Operation not permitted"},
        // The bit the write dropped is no change of the owner's: it comes back.
        {"the writer's own set-user-ID file copied in place", 0770, sharedGroup, nodeUser, sharedGroup, 04770, true,
         node, {}, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(folder);
        fs::create_directory(folder);
        const fs::path file = folder / "data.cxf";
        const fs::path link = root / "link.cxf";
        std::ofstream(file) << "old content";
        // Clears the previous row's link; removing one that is not there is no error.
        fs::remove(link);
        if (c.secondLink)
            fs::create_hard_link(file, link);
        ASSERT_EQ(::chown(file.c_str(), c.fileUser, c.fileGroup), 0);
        // After the chown on purpose: changing the owner can clear the set-user-ID bit, and the
        // 04770 rows would lose it in the other order.
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chown(folder.c_str(), 0, c.folderGroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        // Taken once the setup is complete, so that later differences come from the write alone.
        const struct stat before = statusOf(file);

        const vk::testing::ChildOutcome outcome = runAs(c.writer, [&] {
            vk::WholeFileOptions options;
            if (c.given)
                options.permissions = fs::perms(*c.given);
            try {
                vk::writeWholeFile(file, "new", options);
            } catch (const vk::FileWriteError& error) {
                // The bare system text without the path, which is what the `failure` column holds.
                return error.reason().message();
            }
            return std::string("written");
        });
        EXPECT_EQ(outcome.report, c.failure ? c.failure : "written");
        // A failed write must leave the old content, also where it would have been copied in
        // place.
        const std::string content = c.failure ? "old content" : "new";
        EXPECT_EQ(wholeContentOf(file), content);
        if (c.secondLink) {
            EXPECT_EQ(wholeContentOf(link), content);
        }
        const struct stat after = statusOf(file);
        // The same inode number means that the file was written in place or not touched; a rename
        // brings in another one.
        EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace || c.failure);
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        EXPECT_EQ(after.st_uid, c.fileUser);
        EXPECT_EQ(after.st_gid, c.fileGroup);
        // Given permissions count only after a successful write. In the other cases the mode must
        // be the original one, set-ID bits included.
        EXPECT_EQ(after.st_mode & 07777, c.given && !c.failure ? *c.given : c.fileMode);
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"data.cxf"});
        EXPECT_TRUE(filesAside().empty());
        // Undoes a row's folder mode, such as 0555, before the next round removes the folder.
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
}

// The file's access ACL as text, empty where it has none beyond its mode.
std::string accessListOf(const fs::path& file)
{
    // Returns 1 just when there are entries that the mode bits cannot express.
    if (::acl_extended_file(file.c_str()) != 1)
        return {};
    acl_t list = ::acl_get_file(file.c_str(), ACL_TYPE_ACCESS);
    if (list == nullptr)
        return "unreadable";
    char* text = ::acl_to_text(list, nullptr);
    // Copied into a string first, because the library owns both the text and the list, and both
    // are released below.
    std::string result = text ? text : "unreadable";
    ::acl_free(text);
    ::acl_free(list);
    return result;
}

// Gives false both for a text that cannot be parsed and for a file system that refuses the list.
// ACL_TYPE_DEFAULT applies to folders and sets what new files in them inherit.
bool setAccessList(const fs::path& file, const char* text, acl_type_t type = ACL_TYPE_ACCESS)
{
    acl_t list = ::acl_from_text(text);
    if (list == nullptr)
        return false;
    const bool set = ::acl_set_file(file.c_str(), type, list) == 0;
    ::acl_free(list);
    return set;
}

TEST_F(WholeFileOwnership, AReplacedFileCarriesItsAccessListAndAttributesAndGrantsNoMore)
{
    fs::create_directory(folder);
    const fs::path file = folder / "data.cxf";
    std::ofstream(file) << "old content";
    ASSERT_EQ(::chown(file.c_str(), otherUser, sharedGroup), 0);
    // With a mask present, the group bits of the mode show the mask: this file reads as 0660
    // although its group may only read. Copying the mode without the list would therefore give the
    // group write access.
    const std::string named = "u::rw-,u:" + std::to_string(nodeUser) + ":rw-,g::r--,m::rw-,o::---";
    if (!setAccessList(file, named.c_str()) || ::setxattr(file.c_str(), "user.note", "kept", 4, 0) != 0)
        GTEST_SKIP() << "the file system has no ACLs or user attributes";
    const std::string listBefore = accessListOf(file);
    const unsigned modeBefore = permissionsOf(file);

    vk::writeWholeFile(file, "new");
    EXPECT_EQ(wholeContentOf(file), "new");
    EXPECT_EQ(accessListOf(file), listBefore);
    EXPECT_EQ(permissionsOf(file), modeBefore);
    // The attribute is stored as 4 bytes without a terminator. The zeroed buffer supplies one for
    // the string built from it.
    char note[16] = {};
    EXPECT_EQ(::getxattr(file.c_str(), "user.note", note, sizeof note), 4);
    EXPECT_EQ(std::string(note), "kept");
    // What counts is who may write: the named user still, the group not.
    const auto mayWrite = [&](const Identity& who) {
        // Asks the kernel by really opening the file as that user. There is no O_TRUNC, so the
        // content stays as it is.
        return runAs(who, [&] {
                   const int opened = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
                   if (opened >= 0)
                       ::close(opened);
                   return std::string(opened >= 0 ? "yes" : "no");
               }).report;
    };
    EXPECT_EQ(mayWrite({nodeUser, nodeGroup, {nodeGroup}}), "yes");
    // User 1244 is neither the owner nor the named user, so the group entry decides, and that
    // grants reading only.
    EXPECT_EQ(mayWrite({otherUser + 10, sharedGroup, {sharedGroup}}), "no");

    // A folder's default ACL gives a new file entries the old one lacked.
    const fs::path plain = folder / "plain.cxf";
    std::ofstream(plain) << "old";
    ASSERT_EQ(::chmod(plain.c_str(), 0640), 0);
    // As the folder's default list, this would give a file created there an entry for nodeUser.
    // The replaced file had none, so after the write the list must be empty again and the mode a
    // plain 0640.
    const std::string wide = "u::rwx,u:" + std::to_string(nodeUser) + ":rw-,g::r-x,m::rwx,o::r-x";
    ASSERT_TRUE(setAccessList(folder, wide.c_str(), ACL_TYPE_DEFAULT));
    vk::writeWholeFile(plain, "new");
    EXPECT_EQ(wholeContentOf(plain), "new");
    EXPECT_EQ(accessListOf(plain), "");
    EXPECT_EQ(permissionsOf(plain), 0640u);
}

// Under this kernel setting, opening an existing file with O_CREAT in a sticky shared folder is
// refused, even to root, unless the file belongs to the opener or to the folder's owner. The
// target is otherUser's, so it is refused in root's folder and accepted in otherUser's own. The
// writer must settle this when it creates the new file, before a library opens that by name.
TEST_F(WholeFileOwnership, AWriterThatOpensTheNewFileByNameIsRefusedWhereTheKernelRefusesItsTarget)
{
    vk::testing::ProtectedRegularFiles protection('2');
    if (!protection.set())
        GTEST_SKIP() << "fs.protected_regular cannot be set here";
    // Sticky and open to all: root's, as the system's temporary folder is,
    // and then the file owner's own.
    for (const uid_t folderOwner : {uid_t(0), otherUser}) {
        SCOPED_TRACE(folderOwner);
        fs::remove_all(folder);
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), folderOwner, 0), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
        const fs::path file = folder / "data.ymf";
        std::ofstream(file) << "old content";
        ASSERT_EQ(::chown(file.c_str(), otherUser, sharedGroup), 0);

        // Stays empty if the creation throws, which is how the code below tells the two rounds
        // apart.
        vk::NewWholeFile created;
        try {
            created = vk::createNewWholeFile(file);
        } catch (const vk::FileWriteError& error) {
            // Ties the refusal to root's folder; the matching check below ties success to the
            // folder of the file's owner.
            EXPECT_EQ(folderOwner, 0u) << error.what();
            EXPECT_NE(std::string(error.what()).find("another user's file in a shared sticky folder"),
                      std::string::npos)
                << error.what();
        }
        if (!created.empty()) {
            EXPECT_EQ(folderOwner, otherUser);
            // As HDF5 does: it truncates the new file by name.
            const int reopened = ::open(created.path().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            EXPECT_GE(reopened, 0) << std::strerror(errno);
            if (reopened >= 0) {
                EXPECT_EQ(::write(reopened, "new", 3), 3);
                ::close(reopened);
            }
            // The content came through a second descriptor. The commit still works, since
            // truncating by name kept the same file.
            vk::commitWholeFile(created);
        }
        EXPECT_EQ(wholeContentOf(file), folderOwner == 0 ? "old content" : "new");
        // Root created the new file, but the owner and group of the old one must be back on it.
        EXPECT_EQ(statusOf(file).st_uid, otherUser);
        EXPECT_EQ(statusOf(file).st_gid, sharedGroup);
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"data.ymf"});
    }
}

// Drops `capability` from the process's effective and permitted sets.
bool dropCapability(int capability)
{
    // This version of the interface spreads the capabilities over two 32-bit words, hence the
    // array of two. Pid 0 means the caller itself.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    // Reads the present sets first, so that the other capabilities are written back unchanged.
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // Word and bit follow from the number: CAP_FOWNER is 3, so word 0, bit 3. It leaves the
    // permitted set too, since the process could otherwise raise it again.
    data[capability / 32].effective &= ~(1u << (capability % 32));
    data[capability / 32].permitted &= ~(1u << (capability % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

TEST_F(WholeFileOwnership, RootWithoutTheRightToReplaceOthersFilesCopiesInPlaceAndLeavesNothing)
{
    // Another user's sticky folder: only its owner, or a process that may
    // act as any file's owner, may replace the file there.
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), otherUser, sharedGroup), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    const fs::path file = folder / "data.cxf";
    std::ofstream(file) << "old content";
    ASSERT_EQ(::chown(file.c_str(), otherUser, sharedGroup), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);

    // The second round writes over the result of the first, so anything left behind or changed by
    // the first write would meet it.
    for (const char* round : {"first", "second"}) {
        SCOPED_TRACE(round);
        // With no identity the child stays root and loses just the one right, in the child alone.
        // Root's remaining rights still let it write the file, but not rename over it.
        const vk::testing::ChildOutcome outcome = runAs({}, [&] {
            if (!dropCapability(CAP_FOWNER))
                return std::string("capability kept");
            try {
                vk::writeWholeFile(file, std::string("new ") + round);
            } catch (const vk::FileWriteError& error) {
                return std::string(error.what());
            }
            return std::string("written");
        });
        EXPECT_EQ(outcome.report, "written");
        EXPECT_EQ(wholeContentOf(file), std::string("new ") + round);
        EXPECT_EQ(statusOf(file).st_uid, otherUser);
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"data.cxf"});
    }
}

TEST_F(WholeFileOwnership, AWriteRemovesLeftoversOfItsTargetInTheAsideFolderToo)
{
    // The node may write the file but not its folder: the content is made
    // in the aside folder and copied in place.
    fs::create_directory(folder);
    // Without write permission on the folder the node cannot create a file beside the target,
    // while its ownership of the file still lets it write that.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const fs::path file = folder / "data.cxf";
    std::ofstream(file) << "old content";
    ASSERT_EQ(::chown(file.c_str(), nodeUser, nodeGroup), 0);
    const Identity node{nodeUser, nodeGroup, {nodeGroup}};

    const vk::testing::ChildOutcome killed = runAs(node, [&] {
        vk::writeWholeFile(file, [](std::ostream& out) {
            out << std::string(100000, 'k');
            out.flush();
            ::raise(SIGKILL);
        });
        return std::string("not killed");
    });
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.report;
    ASSERT_EQ(filesAside().size(), 1u);
    // The leftover lies in a folder named after the writer's user id, not directly in the shared
    // aside folder.
    EXPECT_EQ(filesAside()[0].parent_path(), aside / ("kelmiro-" + std::to_string(nodeUser)));

    // Now the folder takes new files: the write renames beside the target.
    ASSERT_EQ(::chown(folder.c_str(), nodeUser, nodeGroup), 0);
    // From here on the write no longer needs the aside folder. It must look there all the same, or
    // the killed write's file would stay.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const vk::testing::ChildOutcome outcome = runAs(node, [&] {
        vk::writeWholeFile(file, "new");
        return std::string("written");
    });
    EXPECT_EQ(outcome.report, "written");
    EXPECT_EQ(wholeContentOf(file), "new");
    EXPECT_TRUE(filesAside().empty());
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"data.cxf"});
}

// A file capability that lets whoever runs the file override every file's
// permissions, as `setcap cap_dac_override=ep` gives it.
bool giveOverrideCapability(const fs::path& file)
{
    // The bytes of the attribute as the kernel reads them: 4 for the first field and 8 for each of
    // two words, 20 in all. CAP_DAC_OVERRIDE is 1, so the first word's permitted set becomes 2;
    // the second word covers capabilities from 32 up and stays zero.
    struct
    {
        std::uint32_t magicAndFlags;
        struct
        {
            std::uint32_t permitted;
            std::uint32_t inheritable;
        } data[2];
    } capability{0x02000000u | 0x1u, {{1u << CAP_DAC_OVERRIDE, 0}, {0, 0}}};
    return ::setxattr(file.c_str(), "security.capability", &capability, sizeof capability, 0) == 0;
}

bool carriesCapability(const fs::path& file)
{
    // A size of 0 asks for the length without reading the value; a missing attribute gives -1.
    return ::getxattr(file.c_str(), "security.capability", nullptr, 0) >= 0;
}

TEST_F(WholeFileOwnership, NewContentNeverCarriesTheOldFilesCapability)
{
    // A rename must leave this attribute out although it carries others over, as the access list
    // test shows. A copy in place keeps the inode, so there the attribute has to go from the file
    // itself.
    for (const bool secondLink : {false, true}) {
        SCOPED_TRACE(secondLink ? "copied in place" : "renamed");
        fs::remove_all(folder);
        fs::create_directory(folder);
        const fs::path tool = folder / "tool";
        std::ofstream(tool) << "root's tool";
        ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
        if (secondLink)
            fs::create_hard_link(tool, folder / "tool-link");
        // Set last, when owner, mode and links are final, so that no later step of the setup can
        // disturb it.
        if (!giveOverrideCapability(tool))
            GTEST_SKIP() << "the file system keeps no file capabilities";

        // As the copy step copies a user's program over it.
        vk::WholeFileOptions options;
        options.permissions = fs::perms(0755);
        options.setIdOwner = vk::WholeFileOptions::Owner{otherUser, sharedGroup};
        vk::writeWholeFile(tool, "a user's program", options);
        EXPECT_EQ(wholeContentOf(tool), "a user's program");
        EXPECT_FALSE(carriesCapability(tool));
        EXPECT_EQ(permissionsOf(tool), 0755u);
        // The extra link exists in the second round alone, so the expected names differ.
        EXPECT_EQ(namesIn(folder), secondLink ? (std::vector<std::string>{"tool", "tool-link"})
                                              : std::vector<std::string>{"tool"});
    }
}

TEST_F(WholeFileOwnership, TheKeptCopyOfAFileWhoseFolderTakesNoNewFilesOutlivesAReboot)
{
    // The node may write the file but not its folder; its temporary folder,
    // as Debian's, is emptied at every boot.
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const fs::path file = folder / "data.cxf";
    // 3 MiB of old content against a limit of 1 MiB set below: the copy over the file stops
    // partway, so the old content is already damaged and the new content must survive elsewhere.
    std::ofstream(file) << std::string(3 << 20, 'o');
    ASSERT_EQ(::chown(file.c_str(), nodeUser, nodeGroup), 0);
    const Identity node{nodeUser, nodeGroup, {nodeGroup}};
    const std::string newContent(3 << 20, 'n');
    // Kept between boots: "/var/tmp", never $TMPDIR. The writes below use a
    // folder of this test's own in its place, which other runs never meet.
    const char* tmpdir = std::getenv("TMPDIR");
    // Copied into a string, since the pointer from getenv may not stay valid once setenv runs.
    const std::optional<std::string> tmpdirBefore = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
    ::setenv("TMPDIR", aside.c_str(), 1);
    vk::setAsideFolderForTesting({});
    // Checked with the test's own folder taken away and TMPDIR pointing elsewhere, so the answer
    // can come from neither.
    EXPECT_EQ(vk::detail::sharedAsideFolder(), fs::path("/var/tmp"));
    // An unset variable is not the same as an empty one, so it is removed again where there was
    // none before.
    if (tmpdirBefore)
        ::setenv("TMPDIR", tmpdirBefore->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    const fs::path varTmp = root / "var-tmp";
    vk::testing::shareWithOtherUsers(root, varTmp, fs::perms(01777));

    // Not through runAs, because this child needs TMPDIR and the aside folder to differ: a kept
    // copy in the wrong one then shows.
    const vk::testing::ChildOutcome failed = vk::testing::runInChildProcess([&] {
        ::setenv("TMPDIR", aside.c_str(), 1);
        vk::setAsideFolderForTesting(varTmp);
        if (!vk::testing::takeIdentity(node.user, node.group, node.groups))
            return std::string("ids not taken");
        try {
            // The copy over the file fails after its first piece.
            vk::writeWholeFile(file, [&](std::ostream& out) {
                out << newContent;
                out.flush();
                // Set after the flush, so the whole 3 MiB is already in the aside file. The limit
                // then strikes the copy over the target and not the making of the content.
                if (!vk::testing::limitFileSize(1 << 20))
                    throw std::runtime_error("no limit");
            });
        } catch (const vk::FileWriteError& error) {
            // The path of the kept copy is the child's whole answer; the parent, still root, opens
            // it from there.
            return error.keptContent().string();
        }
        return std::string("written");
    });
    const fs::path kept = failed.report;
    // In the node user's own folder there, which no other user may enter.
    const fs::path own = varTmp / ("kelmiro-" + std::to_string(nodeUser));
    EXPECT_EQ(kept.parent_path(), own);
    struct stat ownStatus {};
    // lstat, so that a link in place of the folder would fail the next check and not be followed.
    EXPECT_EQ(::lstat(own.c_str(), &ownStatus), 0);
    EXPECT_TRUE(S_ISDIR(ownStatus.st_mode));
    EXPECT_EQ(ownStatus.st_mode & 07777, 0700u);
    EXPECT_EQ(ownStatus.st_uid, nodeUser);
    // Compared inside EXPECT_TRUE, which keeps a mismatch from printing 3 MiB of text.
    EXPECT_TRUE(wholeContentOf(kept) == newContent);
    EXPECT_TRUE(filesAside().empty());

    // The next write that completes takes it away.
    const vk::testing::ChildOutcome written = runAs(node, [&] {
        // Replaces the folder that runAs has just set. The write must look where the failed one
        // kept its copy in order to remove it.
        vk::setAsideFolderForTesting(varTmp);
        vk::writeWholeFile(file, "whole again");
        return std::string("written");
    });
    EXPECT_EQ(written.report, "written");
    EXPECT_EQ(wholeContentOf(file), "whole again");
    EXPECT_FALSE(fs::exists(kept));
}

TEST_F(WholeFileWriting, WithoutWorkingLocksKilledWritesNeverBlockLaterOnes)
{
    writeOld();
    // More killed writes than the names a write tries first.
    for (int killed = 0; killed < 20; ++killed) {
        // Each round dies with its file unfinished. Without locks a later write cannot tell such a
        // leftover from a live file, so it must move on to another name and not wait or give up.
        const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
            vk::setLockingForTesting(vk::LockingForTesting::unavailable);
            vk::writeWholeFile(target, [](std::ostream& out) {
                out << "killed";
                out.flush();
                ::raise(SIGKILL);
            });
            return std::string("not killed");
        });
        // Fatal, because the count of noted files below holds only if all 20 writes were really
        // killed.
        ASSERT_EQ(outcome.status, 128 + SIGKILL) << outcome.report;
    }
    // The write that matters: the 21st, with the leftovers of the 20 killed ones still around.
    const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
        vk::setLockingForTesting(vk::LockingForTesting::unavailable);
        try {
            vk::writeWholeFile(target, "new");
        } catch (const vk::FileWriteError& error) {
            return std::string(error.what());
        }
        return std::string("written");
    });
    EXPECT_EQ(outcome.report, "written");
    EXPECT_EQ(wholeContentOf(target), "new");
    // The killed writes past the numbered names took unpredictable ones,
    // which stay noted while their files stay.
    const std::vector<fs::path> noted = ownAside.notedFiles();
    // The first `slots` killed writes used up the numbered names, one each; the remaining ones had
    // to take the noted names.
    EXPECT_EQ(noted.size(), 20u - vk::detail::WriteFileNames::slots);
    for (const fs::path& file : noted)
        EXPECT_TRUE(file.parent_path() == root && fs::exists(file)) << file;
}

TEST_F(WholeFileWriting, AWriterWhoseLocksAreNotSeenNeverPublishesAnotherWritersFile)
{
    // Must still be the content after the first writer fails, which shows that it published
    // nothing.
    writeOld();
    // Two hosts on a share without a lock service: neither sees the other's
    // locks, so the second takes the first's live file for a leftover.
    vk::testing::PausedChildProcess first([&] {
        vk::setLockingForTesting(vk::LockingForTesting::unseen);
        auto file = std::make_shared<vk::NewWholeFile>(vk::createNewWholeFile(target));
        if (::write(file->descriptor(), "first", 5) != 5)
            throw std::runtime_error("cannot write");
        return std::function<void()>([file] {
            try {
                vk::commitWholeFile(*file);
            } catch (const vk::FileWriteError&) {
                // A status of its own for the refused commit, so the parent can tell it from
                // success (0). _Exit leaves at once, without running destructors.
                std::_Exit(3);
            }
        });
    });
    ASSERT_TRUE(first.waits());

    // Changed in this process just for the creation, which is when the first writer's file is
    // taken for a leftover, and set back to real directly after.
    vk::setLockingForTesting(vk::LockingForTesting::unseen);
    vk::NewWholeFile second = vk::createNewWholeFile(target);
    vk::setLockingForTesting(vk::LockingForTesting::real);
    // Left incomplete on purpose: if the first writer committed by name alone, "half" would become
    // the target's content.
    ASSERT_EQ(::write(second.descriptor(), "half", 4), 4);
    // The first writer's name now leads to the second's half-written file.
    EXPECT_EQ(first.finish(true), 3) << "the first writer reported success";
    EXPECT_EQ(wholeContentOf(target), "old content");

    // The first writer's failed commit must not have removed the second's file, so the second can
    // finish and commit as if it were alone.
    ASSERT_EQ(::write(second.descriptor(), " and whole", 10), 10);
    vk::commitWholeFile(second);
    EXPECT_EQ(wholeContentOf(target), "half and whole");
    EXPECT_EQ(namesIn(root), std::vector<std::string>{"sample.ymf"});
}

TEST_F(WholeFileWriting, AWriteWaitsForALeaseHeldElsewhereToBeBroken)
{
    // A file server holds a lease on a file its clients have open; a write
    // waits for the holder to give it up, as any open does.
    struct sigaction ignore {};
    // The kernel announces the break of a lease to its holder with SIGIO, which ends a process by
    // default. Holder and writer are the same process here.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGIO, &ignore, &previous), 0);
    for (const bool secondLink : {false, true}) {
        SCOPED_TRACE(secondLink ? "copied in place" : "renamed");
        writeOld();
        if (secondLink)
            fs::create_hard_link(target, root / "link.ymf");
        // A write lease is granted only while nobody else has the file open, so this must be the
        // sole descriptor.
        const int holder = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        // Not every file system grants leases. The descriptor and the signal handling are put back
        // before the skip leaves the test.
        if (::fcntl(holder, F_SETLEASE, F_WRLCK) != 0) {
            ::close(holder);
            ::sigaction(SIGIO, &previous, nullptr);
            GTEST_SKIP() << "no leases here";
        }
        // The holder gives the lease up once it sees the break begin.
        std::thread releaser([holder] {
            // Runs in its own thread, since the write below blocks until the lease is gone.
            // F_GETLEASE stops answering F_WRLCK once a break has begun. The loop ends after 1000
            // rounds of 10 ms, about 10 seconds, and gives the lease up anyway, so the test cannot
            // hang on it.
            for (int i = 0; i < 1000 && ::fcntl(holder, F_GETLEASE) == F_WRLCK; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::fcntl(holder, F_SETLEASE, F_UNLCK);
        });
        // The failure is stored and checked later, so that control reaches the join; destroying a
        // thread that was not joined ends the program.
        std::optional<std::string> failure;
        try {
            vk::writeWholeFile(target, "new");
        } catch (const vk::FileWriteError& error) {
            failure = error.what();
        }
        // Before the close, because the thread still uses the descriptor.
        releaser.join();
        ::close(holder);
        // The message is evaluated only when the check fails, and then `failure` holds a value.
        EXPECT_FALSE(failure) << *failure;
        EXPECT_EQ(wholeContentOf(target), "new");
        // Does nothing in the first round, where no second link was made.
        fs::remove(root / "link.ymf");
    }
    ::sigaction(SIGIO, &previous, nullptr);
}

} // namespace
