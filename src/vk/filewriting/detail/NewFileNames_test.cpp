#include "vk/filewriting/detail/NewFileNames.h"

#include "vk/base/FileDescriptor.h"
#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/DiskSlot.h"
#include "vk/base/testing/FolderContents.h"
#include "vk/base/testing/SmallFileSystem.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/TestUsers.h"
#include "vk/filewriting/WholeFileWriting.h"
#include "vk/filewriting/detail/CopyMarks.h"
#include "vk/filewriting/detail/FolderSync.h"
#include "vk/filewriting/detail/LastingIdentity.h"
#include "vk/filewriting/detail/NamedFiles.h"
#include "vk/filewriting/detail/NewFiles.h"
#include "vk/filewriting/detail/Notes.h"
#include "vk/filewriting/testing/WriterSeams.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

using vk::detail::WriteFileKind;
using vk::testing::FileSystemKind;
using vk::testing::namesIn;
using vk::testing::wholeContentOf;

using vk::testing::otherUser;
using vk::testing::writerGroup;
using vk::testing::writerUser;

// Larger than a piece of a copy in place: a copy killed after its first
// piece leaves its target part old, part new.
const std::string oldContent(3 << 20, 'o');
const std::string newContent(3 << 20, 'n');

void killAfterTheFirstPiece(std::uint64_t copied)
{
    if (copied > 0)
        ::raise(SIGKILL);
}

vk::detail::WriteFileNames namesOfTarget(const fs::path& target)
{
    struct stat folder {};
    if (::stat(target.parent_path().c_str(), &folder) != 0)
        throw std::runtime_error("cannot look at the folder of " + target.string());
    return vk::detail::WriteFileNames(folder, target.filename());
}

void plantOtherUsersFile(const fs::path& file)
{
    std::ofstream(file) << "planted";
    if (::chown(file.c_str(), otherUser, otherUser) != 0 || ::chmod(file.c_str(), 0600) != 0)
        throw std::runtime_error("cannot plant " + file.string());
}

// The kept copies anywhere under `folder`.
std::vector<fs::path> keptCopiesUnder(const fs::path& folder)
{
    std::vector<fs::path> kept;
    // Links are not followed: one that another user put in a sticky folder is
    // not the kernel's to follow where fs.protected_symlinks is on.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (fs::is_regular_file(entry.symlink_status()) && entry.path().extension() == ".kept")
            kept.push_back(entry.path());
    return kept;
}

unsigned modeOfEntry(const fs::path& file)
{
    struct stat status {};
    return ::lstat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

uid_t ownerOfEntry(const fs::path& file)
{
    struct stat status {};
    return ::lstat(file.c_str(), &status) == 0 ? status.st_uid : static_cast<uid_t>(-1);
}

// What the reports of kept copies left say, in the process that writes.
std::string keptCopiesLeft;

void noteKeptCopyLeft(const fs::path& kept, vk::KeptCopyLeft why)
{
    keptCopiesLeft += (why == vk::KeptCopyLeft::keptForAnotherFile ? "another file: " : "unknown file: ")
                      + kept.string() + "\n";
}

// Counts the listings of a folder: each read of its entries.
class FolderListings
{
public:
    explicit FolderListings(const fs::path& folder) : watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_ACCESS | IN_ONLYDIR) < 0)
            throw std::runtime_error("cannot watch " + folder.string());
    }
    ~FolderListings() { ::close(watch); }
    FolderListings(const FolderListings&) = delete;
    FolderListings& operator=(const FolderListings&) = delete;

    int count()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(watch, buffer, sizeof buffer);
            if (got <= 0)
                return listings;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // An event of a file in it carries the file's name.
                if (event->len == 0 && (event->mask & IN_ACCESS) != 0)
                    ++listings;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int watch;
    int listings = 0;
};

class NewFileNames : public ::testing::Test
{
protected:
    vk::testing::StdTemporaryFolder owner;
    fs::path root{owner.path()};
    // A shared folder for the content of copies in place, as "/var/tmp" is.
    fs::path aside{root / "aside"};

    // The folder of a user's own aside files there.
    fs::path ownAside(uid_t user) const { return aside / ("kelmiro-" + std::to_string(user)); }

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "files of other users and taking their ids need root";
        // The writers below are other users.
        vk::testing::shareWithOtherUsers(root, aside, fs::perms(01777));
        vk::setAsideFolderForTesting(aside);
    }

    void TearDown() override
    {
        vk::setAsideFolderForTesting({});
        vk::setLockingForTesting(vk::LockingForTesting::real);
    }

    // A file of the writer in a folder of root's it may not create files in:
    // its writes are copies in place, their content made in the aside folder.
    fs::path writersFileInAFolderOfRoots(const fs::path& folder, const std::string& content)
    {
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms(0755));
        const fs::path file = folder / "data.bin";
        std::ofstream(file, std::ios::binary) << content;
        if (::chown(file.c_str(), writerUser, writerGroup) != 0 || ::chmod(file.c_str(), 0600) != 0)
            throw std::runtime_error("cannot give " + file.string());
        return file;
    }

    // Writes `content` over `target` in a child as the writer, or as root
    // where `asWriter` is false, killed after the first piece of a copy in
    // place where `killed`; `inTheChild` runs there first.
    vk::testing::ChildOutcome write(const fs::path& target, const std::string& content, bool killed,
                                    bool asWriter = true, const std::function<void()>& inTheChild = {})
    {
        return vk::testing::runInChildProcess([&] {
            if (asWriter && !vk::testing::takeIdentity(writerUser, writerGroup))
                return std::string("ids not taken");
            if (inTheChild)
                inTheChild();
            if (killed)
                vk::setInPlaceCopyHookForTesting(&killAfterTheFirstPiece);
            vk::reportKeptCopiesLeftTo(&noteKeptCopyLeft);
            try {
                vk::writeWholeFile(target, content);
            } catch (const vk::FileWriteError& error) {
                return std::string(error.what());
            }
            return std::string(killed ? "not killed" : "written") + keptCopiesLeft;
        });
    }
};

TEST_F(NewFileNames, AUsersAsideFilesLiveInAFolderOfItsOwnWhereNoPlantedNameIsMet)
{
    const fs::path first = writersFileInAFolderOfRoots(root / "one", oldContent);
    const fs::path second = writersFileInAFolderOfRoots(root / "two", "old second");
    // Another user holds every numbered name of both targets' writes in the
    // shared folder, new and kept.
    for (const fs::path& target : {first, second})
        for (unsigned number = 0; number < vk::detail::WriteFileNames::slots; ++number)
            for (const WriteFileKind kind : {WriteFileKind::newContent, WriteFileKind::keptContent})
                plantOtherUsersFile(namesOfTarget(target).slot(aside, number, kind));
    const std::vector<std::string> planted = namesIn(aside);
    FolderListings listings(aside);

    const vk::testing::ChildOutcome killed = write(first, newContent, true);
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.report;
    // The writer's own folder, which no other user may enter.
    const fs::path own = ownAside(writerUser);
    EXPECT_EQ(modeOfEntry(own), 0700u);
    EXPECT_EQ(ownerOfEntry(own), writerUser);
    const std::vector<fs::path> kept = keptCopiesUnder(own);
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_TRUE(wholeContentOf(kept[0]) == newContent);
    ASSERT_FALSE(wholeContentOf(first) == newContent);

    const vk::testing::ChildOutcome written = write(second, "new second", false);
    EXPECT_EQ(written.report, "written");
    EXPECT_EQ(wholeContentOf(second), "new second");
    EXPECT_TRUE(wholeContentOf(kept[0]) == newContent) << "the only whole new content of the first is gone";

    // The first's own next write that completes takes it away.
    EXPECT_EQ(write(first, "new first", false).report, "written");
    EXPECT_EQ(wholeContentOf(first), "new first");
    // Nothing under the planted names was looked for in a listing.
    EXPECT_EQ(listings.count(), 0);
    EXPECT_TRUE(namesIn(own).empty());
    std::vector<std::string> left = planted;
    left.push_back(own.filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(namesIn(aside), left);
}

// Another user can take a name in the shared folder, but never the user's
// home: the aside folder is found there first, and in the shared folder only
// where the user has no usable home, where a name taken is passed over for
// one no other user can foresee.
TEST_F(NewFileNames, NoOtherUserCanTakeTheNameOfAUsersAsideFolder)
{
    const fs::path target = writersFileInAFolderOfRoots(root / "folder", oldContent);
    const fs::path own = ownAside(writerUser);
    const auto alternative = [&](unsigned number) { return fs::path(own.string() + "." + std::to_string(number)); };
    const auto give = [](const fs::path& path, uid_t user, unsigned mode) {
        if (!fs::is_symlink(path) && ::chmod(path.c_str(), mode) != 0)
            throw std::runtime_error("cannot set the mode of " + path.string());
        if (::lchown(path.c_str(), user, user) != 0)
            throw std::runtime_error("cannot give " + path.string());
    };
    // Another user holds the name and the first alternatives: a folder open
    // to all, a private one, a link to a folder of the writer's, a file.
    const fs::path elsewhere = root / "elsewhere";
    fs::create_directory(elsewhere);
    give(elsewhere, writerUser, 0700);
    fs::create_directory(own);
    give(own, otherUser, 0777);
    fs::create_directory(alternative(1));
    give(alternative(1), otherUser, 0700);
    fs::create_directory_symlink(elsewhere, alternative(2));
    give(alternative(2), otherUser, 0777);
    std::ofstream(alternative(3)) << "taken";
    give(alternative(3), otherUser, 0644);

    const fs::path home = root / "home";
    const fs::path othersHome = root / "others-home";
    const fs::path stateHome = root / "state";
    for (const fs::path& folder : {home, othersHome, stateHome})
        fs::create_directory(folder);
    give(home, writerUser, 0755);
    give(othersHome, otherUser, 0755);
    give(stateHome, writerUser, 0700);
    struct Case
    {
        const char* why;
        const char* home;
        const char* stateHome;
        fs::path expected;
    };
    const std::string missingHome = (root / "missing").string();
    const Case cases[] = {
        // Empty: a folder of an unforeseen name in the shared folder.
        {"no home", nullptr, nullptr, {}},
        {"another user's home", othersHome.c_str(), nullptr, {}},
        {"a home that is missing", missingHome.c_str(), nullptr, {}},
        {"a home of its own", home.c_str(), nullptr, home / ".local/state/Vemko/KELMIRO Processing Node/aside"},
        {"a state home of its own", home.c_str(), stateHome.c_str(),
         stateHome / "Vemko/KELMIRO Processing Node/aside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto homeOfTheCase = [&] {
            for (const auto& [name, value] : {std::pair{"HOME", c.home}, std::pair{"XDG_STATE_HOME", c.stateHome}})
                value ? ::setenv(name, value, 1) : ::unsetenv(name);
            vk::setAsideFolderForTesting(aside, true);
        };
        // A copy in place killed midway keeps the new content there, and the
        // next write of the file that completes finds it and takes it away.
        const vk::testing::ChildOutcome killed = write(target, newContent, true, true, homeOfTheCase);
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.report;
        const std::vector<fs::path> kept = keptCopiesUnder(root);
        ASSERT_EQ(kept.size(), 1u);
        const fs::path expected = c.expected.empty() ? kept[0].parent_path() : c.expected;
        if (c.expected.empty()) {
            EXPECT_EQ(expected.parent_path(), aside);
            EXPECT_EQ(expected.filename().string().rfind(own.filename().string() + ".", 0), 0u) << expected;
            for (unsigned number = 1; number < 4; ++number)
                EXPECT_NE(expected, alternative(number));
        }
        EXPECT_EQ(kept[0].parent_path(), expected);
        EXPECT_TRUE(wholeContentOf(kept[0]) == newContent);
        EXPECT_EQ(modeOfEntry(expected), 0700u);
        EXPECT_EQ(ownerOfEntry(expected), writerUser);
        EXPECT_EQ(write(target, "whole", false, true, homeOfTheCase).report, "written");
        EXPECT_EQ(wholeContentOf(target), "whole");
        EXPECT_TRUE(namesIn(expected).empty());
        for (const fs::path& taken : {own, alternative(1), elsewhere})
            EXPECT_TRUE(namesIn(taken).empty()) << taken;
        EXPECT_EQ(ownerOfEntry(own), otherUser);
        std::ofstream(target, std::ios::binary) << oldContent;
    }

    // Every name taken, and no home: the writer makes a folder of a name no
    // other user can foresee, and the next write finds it.
    for (unsigned number = 4; number < 8; ++number) {
        fs::create_directory(alternative(number));
        give(alternative(number), otherUser, 0700);
    }
    const auto noHome = [] {
        ::unsetenv("HOME");
        ::unsetenv("XDG_STATE_HOME");
    };
    const vk::testing::ChildOutcome killed = write(target, newContent, true, true, noHome);
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.report;
    const std::vector<fs::path> kept = keptCopiesUnder(aside);
    ASSERT_EQ(kept.size(), 1u);
    const fs::path unforeseen = kept[0].parent_path();
    EXPECT_EQ(unforeseen.parent_path(), aside);
    EXPECT_EQ(unforeseen.filename().string().rfind(own.filename().string() + ".", 0), 0u) << unforeseen;
    EXPECT_EQ(modeOfEntry(unforeseen), 0700u);
    EXPECT_EQ(ownerOfEntry(unforeseen), writerUser);
    EXPECT_EQ(write(target, "whole", false, true, noHome).report, "written");
    EXPECT_EQ(wholeContentOf(target), "whole");
    EXPECT_TRUE(keptCopiesUnder(aside).empty());
    for (unsigned number = 4; number < 8; ++number)
        EXPECT_TRUE(namesIn(alternative(number)).empty());
    fs::remove_all(unforeseen);

    // The writer's own folder under the name, open to others, is taken back.
    fs::remove_all(own);
    fs::create_directory(own);
    give(own, writerUser, 0777);
    EXPECT_EQ(write(target, "new", false).report, "written");
    EXPECT_EQ(wholeContentOf(target), "new");
    EXPECT_EQ(modeOfEntry(own), 0700u);
    EXPECT_TRUE(namesIn(own).empty());
}

// Whoever runs the node and wherever its home is, with every name in the
// shared folder an earlier version tried (and more) taken by another user,
// the write succeeds: in the home the base directory rules give, or in the
// shared folder under a name no other user can foresee; and the next write
// finds what it kept there.
TEST_F(NewFileNames, NoNameTakenStopsAWriteWhereverTheHomeIs)
{
    const fs::path writersTarget = writersFileInAFolderOfRoots(root / "folder", oldContent);
    // Root writes a file with another link in place too: its content beside
    // it, the note of its kept copy in root's aside folder.
    const fs::path rootsTarget = root / "roots" / "data.bin";
    fs::create_directory(rootsTarget.parent_path());
    std::ofstream(rootsTarget, std::ios::binary) << oldContent;
    fs::create_hard_link(rootsTarget, root / "roots" / "link");
    const auto notesUnder = [&] {
        std::vector<fs::path> notes;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.path().extension() == ".kept-note")
                notes.push_back(entry.path());
        return notes;
    };
    // Another user holds the first name and every alternative up to ".15",
    // the first open to all, of both the writer and root.
    std::vector<fs::path> taken;
    for (const uid_t user : {writerUser, uid_t(0)})
        for (unsigned number = 0; number < 16; ++number) {
            const fs::path name = ownAside(user).string() + (number == 0 ? "" : "." + std::to_string(number));
            fs::create_directory(name);
            ASSERT_EQ(::chmod(name.c_str(), number == 0 ? 0777 : 0700), 0);
            ASSERT_EQ(::chown(name.c_str(), otherUser, otherUser), 0);
            taken.push_back(name);
        }
    const auto giveTo = [](const fs::path& folder, uid_t user, gid_t group, unsigned mode) {
        fs::create_directories(folder);
        if (::chown(folder.c_str(), user, group) != 0 || ::chmod(folder.c_str(), mode) != 0)
            throw std::runtime_error("cannot give " + folder.string());
    };
    const fs::path othersHome = root / "others-home";
    giveTo(othersHome, otherUser, otherUser, 0755);
    giveTo(othersHome / ".local/state", otherUser, otherUser, 0755);
    // The group of a user private group with no other member (no entry names
    // it), and root's, of which root is a member.
    ASSERT_EQ(::getgrgid(writerGroup), nullptr) << "the test's private group is a real one";
    // Root's own home, as its password entry gives it, stands in a folder of
    // the test's, in a mount namespace of the child's own.
    const passwd* rootEntry = ::getpwuid(0);
    const fs::path rootsHome = rootEntry != nullptr && rootEntry->pw_dir != nullptr ? rootEntry->pw_dir : "";
    const fs::path rootsStandIn = root / "roots-home";
    giveTo(rootsStandIn, 0, 0, 0700);
    const auto asRootWithItsHomeStandingIn = [&] {
        if (rootsHome.empty() || ::unshare(CLONE_NEWNS) != 0
            || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount(rootsStandIn.c_str(), rootsHome.c_str(), nullptr, MS_BIND, nullptr) != 0)
            throw std::runtime_error("no stand-in for root's home");
    };
    vk::testing::SmallFileSystem fullDisk(1 << 20);
    const std::string inShared; // empty: a folder of an unforeseen name in the shared folder
    const fs::path stateSteps = ".local/state/Vemko/KELMIRO Processing Node/aside";
    const fs::path asideSteps = "Vemko/KELMIRO Processing Node/aside";
    struct Case
    {
        std::string why;
        bool asRoot;
        std::optional<std::string> home;
        std::optional<std::string> stateHome;
        // Prepares the case's home; run by the test as root.
        std::function<void(const fs::path& home)> prepare;
        fs::path expected;
    };
    const fs::path homes = root / "homes";
    giveTo(homes, 0, 0, 0755);
    std::vector<Case> cases = {
        {"no home", false, "/nonexistent", std::nullopt, {}, inShared},
        {"no home, nor a password entry", false, std::nullopt, std::nullopt, {}, inShared},
        {"~/.local 0775 in the user's private group", false, (homes / "private-group").string(), std::nullopt,
         [&](const fs::path& home) {
             giveTo(home, writerUser, writerGroup, 0775);
             giveTo(home / ".local", writerUser, writerGroup, 0775);
         },
         homes / "private-group" / stateSteps},
        {"~/.local 0775 in a group with another member", false, (homes / "shared-group").string(), std::nullopt,
         [&](const fs::path& home) {
             giveTo(home, writerUser, writerGroup, 0755);
             giveTo(home / ".local", writerUser, 0, 0775);
         },
         inShared},
        {"a relative XDG_STATE_HOME", false, (homes / "relative").string(), "state",
         [&](const fs::path& home) { giveTo(home, writerUser, writerGroup, 0700); }, homes / "relative" / stateSteps},
        {"a missing XDG_STATE_HOME", false, (homes / "missing").string(), (homes / "missing/made/state").string(),
         [&](const fs::path& home) { giveTo(home, writerUser, writerGroup, 0700); },
         homes / "missing/made/state" / asideSteps},
        {"root with another user's HOME and XDG_STATE_HOME", true, othersHome.string(),
         (othersHome / ".local/state").string(), {}, rootsStandIn / stateSteps},
        {"root with an empty HOME", true, "", std::nullopt, {}, rootsStandIn / stateSteps},
    };
    if (fullDisk.mounted())
        cases.push_back({"a full home", false, fullDisk.path().string(), std::nullopt,
                         [&](const fs::path& home) {
                             // Its aside folder made by an earlier write.
                             giveTo(home, writerUser, writerGroup, 0700);
                             for (fs::path step = home; const fs::path& name : stateSteps)
                                 giveTo(step /= name, writerUser, writerGroup, 0700);
                             std::ofstream filler(home / "filler", std::ios::binary);
                             const std::string block(4096, 'f');
                             while (filler.write(block.data(), block.size()))
                                 ;
                         },
                         inShared});
    else
        std::fprintf(stderr, "The case of a full home is left out: no small file system could be mounted.\n");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.prepare)
            c.prepare(fs::path(*c.home));
        const auto theCase = [&] {
            if (c.asRoot)
                asRootWithItsHomeStandingIn();
            for (const auto& [name, value] : {std::pair{"HOME", &c.home}, std::pair{"XDG_STATE_HOME", &c.stateHome}})
                *value ? ::setenv(name, (*value)->c_str(), 1) : ::unsetenv(name);
            vk::setAsideFolderForTesting(aside, true);
        };
        const fs::path& target = c.asRoot ? rootsTarget : writersTarget;
        // Each case on its own: a failed one leaves the next to run.
        [&] {
            const vk::testing::ChildOutcome killed = write(target, newContent, true, !c.asRoot, theCase);
            ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.report;
            const std::vector<fs::path> kept = keptCopiesUnder(root);
            ASSERT_EQ(kept.size(), 1u);
            const std::vector<fs::path> notes = notesUnder();
            ASSERT_EQ(notes.size(), 1u);
            const fs::path folder = notes[0].parent_path();
            if (!c.asRoot) {
                EXPECT_EQ(kept[0].parent_path(), folder);
            }
            const uid_t user = c.asRoot ? 0 : writerUser;
            if (c.expected.empty()) {
                EXPECT_EQ(folder.parent_path(), aside);
                EXPECT_EQ(folder.filename().string().rfind(ownAside(user).filename().string() + ".", 0), 0u) << folder;
                EXPECT_EQ(std::count(taken.begin(), taken.end(), folder), 0) << folder;
            } else {
                EXPECT_EQ(folder, c.expected);
            }
            EXPECT_EQ(modeOfEntry(folder), 0700u);
            EXPECT_EQ(ownerOfEntry(folder), user);
            EXPECT_TRUE(wholeContentOf(kept[0]) == newContent);

            EXPECT_EQ(write(target, "whole", false, !c.asRoot, theCase).report, "written");
            EXPECT_EQ(wholeContentOf(target), "whole");
            EXPECT_TRUE(keptCopiesUnder(root).empty());
            EXPECT_TRUE(notesUnder().empty());
            for (const fs::path& name : taken) {
                EXPECT_EQ(ownerOfEntry(name), otherUser) << name;
                EXPECT_EQ(modeOfEntry(name), name == taken[0] || name == taken[16] ? 0777u : 0700u) << name;
                EXPECT_TRUE(namesIn(name).empty()) << name;
            }
        }();
        // What a failed case left stays out of the next.
        for (const std::vector<fs::path>& left : {keptCopiesUnder(root), notesUnder()})
            for (const fs::path& file : left)
                fs::remove(file);
        std::ofstream(target, std::ios::binary) << oldContent;
    }
    EXPECT_TRUE(namesIn(othersHome / ".local/state").empty());
}

// Where another user holds the name of the writer's aside folder, a process
// lists the shared folder once to find its own again, however many writes
// it makes and however full the folder.
TEST_F(NewFileNames, ATakenNameCostsAListingOncePerProcess)
{
    const fs::path target = writersFileInAFolderOfRoots(root / "folder", oldContent);
    for (unsigned number = 0; number < 16; ++number) {
        const fs::path name = ownAside(writerUser).string() + (number == 0 ? "" : "." + std::to_string(number));
        fs::create_directory(name);
        ASSERT_EQ(::chown(name.c_str(), otherUser, otherUser), 0);
    }
    for (int planted = 0; planted < 1000; ++planted)
        plantOtherUsersFile(aside / ("kelmiro-" + std::to_string(writerUser) + ".planted" + std::to_string(planted)));
    const vk::testing::ChildOutcome written = vk::testing::runInChildProcess([&] {
        ::unsetenv("HOME");
        ::unsetenv("XDG_STATE_HOME");
        // Read after each write: the kernel merges a listing's event into an
        // unread one just like it.
        FolderListings listings(aside);
        if (!vk::testing::takeIdentity(writerUser, writerGroup))
            return std::string("ids not taken");
        std::string report;
        for (const char* content : {"new", "newer", "newest"}) {
            try {
                vk::writeWholeFile(target, content);
                report += "written, ";
            } catch (const vk::FileWriteError& error) {
                report += std::string(error.what()) + ", ";
            }
            report += std::to_string(listings.count()) + " listings; ";
        }
        return report;
    });
    EXPECT_EQ(written.report, "written, 1 listings; written, 1 listings; written, 1 listings; ");
    EXPECT_EQ(wholeContentOf(target), "newest");
}

// Kept where earlier versions kept it, in the shared folder, a copy is found
// again by the next write that completes, now that its files aside go under
// the writer's home.
TEST_F(NewFileNames, AKeptCopyNotedInTheSharedFolderIsFoundByAWriteThatPutsItsOwnInTheHome)
{
    const fs::path target = writersFileInAFolderOfRoots(root / "folder", oldContent);
    const fs::path home = root / "home";
    fs::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), writerUser, writerGroup), 0);
    const auto withHome = [&](bool given) {
        return [&, given] {
            ::unsetenv("XDG_STATE_HOME");
            given ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
            vk::setAsideFolderForTesting(aside, true);
        };
    };
    const vk::testing::ChildOutcome killed = write(target, newContent, true, true, withHome(false));
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.report;
    const std::vector<fs::path> kept = keptCopiesUnder(root);
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(kept[0].parent_path(), ownAside(writerUser));

    EXPECT_EQ(write(target, "whole", false, true, withHome(true)).report, "written");
    EXPECT_EQ(wholeContentOf(target), "whole");
    EXPECT_TRUE(keptCopiesUnder(root).empty());
    EXPECT_TRUE(namesIn(ownAside(writerUser)).empty());
    EXPECT_TRUE(namesIn(home / ".local/state/Vemko/KELMIRO Processing Node/aside").empty());
}

// A note whose kept copy no longer exists is removed by the next sweep,
// whatever took the copy's folder away; one whose copy may come back with its
// disk stays; and notes of copies gone never keep a new copy from its note.
TEST_F(NewFileNames, ANoteWhoseKeptCopyIsGoneIsRemovedByTheNextSweep)
{
    vk::testing::DiskSlot slot(1);
    if (!slot.ready())
        GTEST_SKIP() << slot.whyNot();
    const fs::path target = root / "folder" / "data.bin";
    fs::create_directory(target.parent_path());
    std::ofstream(target) << "target";
    const vk::detail::WriteFileNames names = namesOfTarget(target);
    const fs::path ownNotes = ownAside(0);
    const auto notes = [&] {
        std::error_code missing;
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(ownNotes, missing))
            count += entry.path().extension() == ".kept-note" ? 1 : 0;
        return count;
    };
    // A kept copy at `copy`, noted as one of the target's.
    const auto keep = [&](const fs::path& copy) {
        fs::create_directories(copy.parent_path());
        std::ofstream(copy) << "kept";
        const vk::FileDescriptor opened(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
        const vk::FileDescriptor targetOpened(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
        return vk::detail::noteFile(names, WriteFileKind::keptContent, copy, opened.get(),
                                    vk::detail::lastingIdentityOf(targetOpened.get()));
    };
    const auto sweep = [&] { vk::detail::removeKeptCopies(names, {target.parent_path()}, std::nullopt); };
    const auto insert = [&] {
        const std::string failed = slot.insert(0);
        if (!failed.empty())
            throw std::runtime_error(failed);
    };
    const fs::path tmpfsTop = root / "tmpfs";
    fs::create_directory(tmpfsTop);

    struct Case
    {
        const char* why;
        std::function<fs::path()> keepOne;
        std::function<void()> takeAway;
        std::size_t notesLeft;
    };
    const Case cases[] = {
        {"its folder removed", [&] { return root / "gone" / "copy.kept"; },
         [&] { fs::remove_all(root / "gone"); }, 0},
        {"its disk taken out, the copy in a folder on it",
         [&] {
             insert();
             return slot.path() / "sub" / "copy.kept";
         },
         [&] { slot.eject(); }, 0},
        {"a tmpfs unmounted, the copy at its top",
         [&] {
             if (::mount("tmpfs", tmpfsTop.c_str(), "tmpfs", 0, "size=1m") != 0)
                 throw std::runtime_error("cannot mount a tmpfs");
             return tmpfsTop / "copy.kept";
         },
         [&] { ::umount2(tmpfsTop.c_str(), 0); }, 0},
        // The disk may come back, the copy whole: its note stays.
        {"its disk taken out, the copy at its top, where it is mounted again",
         [&] {
             insert();
             return slot.path() / "copy.kept";
         },
         [&] { slot.eject(); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(keep(c.keepOne()));
        ASSERT_EQ(notes(), 1u);
        c.takeAway();
        sweep();
        EXPECT_EQ(notes(), c.notesLeft);
        if (c.notesLeft != 0) {
            insert();
            sweep();
            EXPECT_EQ(notes(), 1u);
            EXPECT_TRUE(fs::exists(slot.path() / "copy.kept"));
            fs::remove(slot.path() / "copy.kept");
            sweep();
            EXPECT_EQ(notes(), 0u);
            slot.eject();
        }
    }

    // Every note taken by copies gone with their folder: a new copy is still
    // noted.
    for (unsigned number = 0; number < vk::detail::WriteFileNames::notes; ++number)
        ASSERT_TRUE(keep(root / "gone" / ("copy-" + std::to_string(number) + ".kept")));
    fs::remove_all(root / "gone");
    EXPECT_TRUE(keep(root / "kept" / "copy.kept"));
    EXPECT_EQ(notes(), 1u);
}

// Two disks used one after the other in one slot have the same device number
// and, made alike, the same inodes: only what identifies a file for good
// tells their files of one name apart.
TEST_F(NewFileNames, AKeptCopyGoesOnlyWithAWriteThatCompletesTheFileItWasKeptFor)
{
    vk::testing::DiskSlot slot(2);
    if (!slot.ready())
        GTEST_SKIP() << slot.whyNot();
    const fs::path target = slot.path() / "data.bin";
    // The writer's file in the disk's root folder, which is root's: its
    // writes are copies in place, their content made and kept aside.
    const auto insert = [&](unsigned disk, bool elsewhere, const std::string* content) {
        const std::string failed = slot.insert(disk, elsewhere);
        if (!failed.empty())
            throw std::runtime_error(failed);
        if (content) {
            std::ofstream(target, std::ios::binary) << *content;
            if (::chown(target.c_str(), writerUser, writerGroup) != 0 || ::chmod(target.c_str(), 0600) != 0)
                throw std::runtime_error("cannot give " + target.string());
        }
        struct stat folder {};
        struct stat file {};
        ::stat(slot.path().c_str(), &folder);
        ::stat(target.c_str(), &file);
        return std::make_pair(folder.st_dev, file.st_ino);
    };

    const auto diskA = insert(0, false, &oldContent);
    const vk::testing::ChildOutcome killed = write(target, newContent, true);
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.report;
    const std::vector<fs::path> kept = keptCopiesUnder(aside);
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_TRUE(wholeContentOf(kept[0]) == newContent);
    const std::string mixed = wholeContentOf(target);
    ASSERT_FALSE(mixed == oldContent || mixed == newContent) << "A's file is not part old, part new";

    // Disk B in the same slot: the same device number, folder and inode.
    const std::string contentOfB = "B's old content";
    const auto diskB = insert(1, false, &contentOfB);
    ASSERT_EQ(diskB, diskA) << "the second disk did not get the first one's device number and inode";
    const vk::testing::ChildOutcome written = write(target, "B's new content", false);
    EXPECT_EQ(written.report, "written" + std::string("another file: ") + kept[0].string() + "\n");
    EXPECT_EQ(wholeContentOf(target), "B's new content");
    EXPECT_TRUE(wholeContentOf(kept[0]) == newContent) << "B's write removed A's only whole new content";

    // Disk A back, under another device number: its write that completes
    // takes its kept copy away, and only that.
    const auto diskABack = insert(0, true, nullptr);
    ASSERT_NE(diskABack.first, diskA.first);
    ASSERT_TRUE(wholeContentOf(target) == mixed);
    EXPECT_EQ(write(target, "A's new content", false).report, "written");
    EXPECT_EQ(wholeContentOf(target), "A's new content");
    EXPECT_TRUE(keptCopiesUnder(aside).empty()) << "A's kept copy stayed after A's write completed";
    EXPECT_TRUE(namesIn(ownAside(writerUser)).empty());
    slot.eject();
}

// A disk cloned byte for byte holds a file of the same lasting identity:
// only how the file stood when the copy in place began tells the original,
// changed since by that copy, from the clone made before it.
TEST_F(NewFileNames, AKeptCopyStaysWhereADiskClonedBeforeItsCopyCompletesTheFile)
{
    vk::testing::DiskSlot slot(1);
    if (!slot.ready())
        GTEST_SKIP() << slot.whyNot();
    const fs::path target = slot.path() / "data.bin";
    const auto insert = [&](unsigned disk) {
        const std::string failed = slot.insert(disk);
        if (!failed.empty())
            throw std::runtime_error(failed);
    };
    insert(0);
    std::ofstream(target, std::ios::binary) << oldContent;
    ASSERT_EQ(::chown(target.c_str(), writerUser, writerGroup), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    slot.eject();
    std::string failed;
    const int clone = slot.addCopyOf(0, failed);
    ASSERT_GE(clone, 0) << failed;

    // A copy in place on A killed midway: its kept copy is A's only whole
    // new content.
    insert(0);
    const vk::testing::ChildOutcome killed = write(target, newContent, true);
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.report;
    const std::vector<fs::path> kept = keptCopiesUnder(aside);
    ASSERT_EQ(kept.size(), 1u);
    const std::string mixed = wholeContentOf(target);
    ASSERT_FALSE(mixed == oldContent || mixed == newContent) << "A's file is not part old, part new";

    // The clone in the same slot: B's write completes B's file.
    insert(static_cast<unsigned>(clone));
    ASSERT_TRUE(wholeContentOf(target) == oldContent);
    const vk::testing::ChildOutcome written = write(target, "B's new content", false);
    EXPECT_EQ(written.report, "written" + std::string("another file: ") + kept[0].string() + "\n");
    EXPECT_EQ(wholeContentOf(target), "B's new content");
    EXPECT_TRUE(fs::exists(kept[0]) && wholeContentOf(kept[0]) == newContent)
        << "B's write removed A's only whole new content";

    // A again: its own write that completes takes the copy away.
    insert(0);
    ASSERT_TRUE(wholeContentOf(target) == mixed);
    EXPECT_EQ(write(target, "A's new content", false).report, "written");
    EXPECT_EQ(wholeContentOf(target), "A's new content");
    EXPECT_TRUE(keptCopiesUnder(aside).empty()) << "A's kept copy stayed after A's write completed";
    EXPECT_TRUE(namesIn(ownAside(writerUser)).empty());
    slot.eject();
}

// A writer may write another user's file through its group: the mark that
// its copy began must not need the owner's rights, or a copy ended before
// its first byte stays kept after the next write completes the file.
TEST_F(NewFileNames, AKeptCopyOfAFileTheWriterMayOnlyWriteGoesWithTheWriteThatCompletesIt)
{
    const fs::path target = writersFileInAFolderOfRoots(root / "folder", oldContent);
    ASSERT_EQ(::chown(target.c_str(), otherUser, writerGroup), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0660), 0);
    const vk::testing::ChildOutcome killed = write(target, newContent, false, true, [] {
        vk::setInPlaceCopyHookForTesting([](std::uint64_t) { ::raise(SIGKILL); });
    });
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.report;
    ASSERT_EQ(keptCopiesUnder(aside).size(), 1u);
    ASSERT_TRUE(wholeContentOf(target) == oldContent) << "the copy was not ended before its first byte";

    EXPECT_EQ(write(target, "new", false).report, "written");
    EXPECT_EQ(wholeContentOf(target), "new");
    EXPECT_TRUE(keptCopiesUnder(aside).empty()) << "the kept copy stayed after a write completed the file";
}

// Whether the file bears no mark of a copy in place: a write that completed
// it leaves none.
bool bearsNoCopyMark(const fs::path& file)
{
    return ::getxattr(file.c_str(), vk::detail::copyMarksAttribute, nullptr, 0) < 0 && errno == ENODATA;
}

// A byte copy of a disk made before a copy in place on it was cut off holds
// the file without the copy's mark: no write of that file takes the
// original's kept copy, not the second one, nor one after another program
// changed the file. The original's own write that completes the file does.
TEST_F(NewFileNames, NoWriteOfADiskClonedBeforeACopyWasCutOffTakesTheOriginalsKeptCopy)
{
    for (const FileSystemKind kind : {FileSystemKind::ext4, FileSystemKind::btrfs}) {
        SCOPED_TRACE(vk::testing::nameOf(kind));
        vk::testing::DiskSlot slot(1, 16 << 20, kind);
        if (!slot.ready())
            GTEST_SKIP() << slot.whyNot();
        const fs::path target = slot.path() / "data.bin";
        const auto insert = [&](unsigned disk) {
            const std::string failed = slot.insert(disk);
            if (!failed.empty())
                throw std::runtime_error(failed);
        };
        insert(0);
        std::ofstream(target, std::ios::binary) << oldContent;
        ASSERT_EQ(::chown(target.c_str(), writerUser, writerGroup), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        slot.eject();
        std::string failed;
        const int writtenTwice = slot.addCopyOf(0, failed);
        ASSERT_GE(writtenTwice, 0) << failed;
        const int touched = slot.addCopyOf(0, failed);
        ASSERT_GE(touched, 0) << failed;

        // A copy in place on A killed midway: its kept copy is A's only
        // whole new content.
        insert(0);
        const vk::testing::ChildOutcome killed = write(target, newContent, true);
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.report;
        const std::vector<fs::path> kept = keptCopiesUnder(aside);
        ASSERT_EQ(kept.size(), 1u);
        const std::string mixed = wholeContentOf(target);
        ASSERT_FALSE(mixed == oldContent || mixed == newContent) << "A's file is not part old, part new";

        const struct
        {
            const char* why;
            int disk;
            bool touchFirst;
            unsigned writes;
        } cases[] = {
            {"a clone written twice", writtenTwice, false, 2},
            {"a clone touched, then written", touched, true, 1},
        };
        const std::string keptLeft = "written" + std::string("another file: ") + kept[0].string() + "\n";
        for (const auto& c : cases) {
            SCOPED_TRACE(c.why);
            insert(static_cast<unsigned>(c.disk));
            ASSERT_TRUE(wholeContentOf(target) == oldContent);
            if (c.touchFirst) {
                ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), nullptr, 0), 0);
            }
            for (unsigned written = 1; written <= c.writes; ++written) {
                SCOPED_TRACE("write " + std::to_string(written));
                const std::string content = "the clone's content " + std::to_string(written);
                EXPECT_EQ(write(target, content, false).report, keptLeft);
                EXPECT_EQ(wholeContentOf(target), content);
                EXPECT_TRUE(fs::exists(kept[0]) && wholeContentOf(kept[0]) == newContent)
                    << "the clone's write removed A's only whole new content";
                EXPECT_TRUE(bearsNoCopyMark(target));
            }
        }

        // A again, its folder now open to the writer: the write renames a
        // new file over A's, which takes none of the marks, and the kept
        // copy goes.
        insert(0);
        ASSERT_TRUE(wholeContentOf(target) == mixed);
        ASSERT_EQ(::chmod(slot.path().c_str(), 0777), 0);
        struct stat before {};
        ASSERT_EQ(::stat(target.c_str(), &before), 0);
        EXPECT_EQ(write(target, "A's new content", false).report, "written");
        EXPECT_EQ(wholeContentOf(target), "A's new content");
        struct stat after {};
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "copied in place, not renamed";
        EXPECT_TRUE(bearsNoCopyMark(target));
        EXPECT_TRUE(keptCopiesUnder(aside).empty()) << "A's kept copy stayed after A's write completed";
        EXPECT_TRUE(namesIn(ownAside(writerUser)).empty());
        slot.eject();
    }
}

// A writer may write another user's file through its group, but may not set
// its times: a copy that failed before its first byte must not have moved
// them.
TEST_F(NewFileNames, AFileOfAnotherUserThatACopyLeftUnchangedKeepsItsTimes)
{
    const fs::path target = writersFileInAFolderOfRoots(root / "folder", oldContent);
    ASSERT_EQ(::chown(target.c_str(), otherUser, writerGroup), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0660), 0);
    struct timespec times[2] {};
    times[0].tv_sec = 1000000000;
    times[1].tv_sec = 1100000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
    const std::string report = write(target, newContent, false, true, [] {
                                   vk::setInPlaceWriteHookForTesting([](std::uint64_t, bool) { return ENOSPC; });
                               }).report;
    EXPECT_NE(report.find("No space left on device"), std::string::npos) << report;

    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, 0);
    EXPECT_EQ(after.st_atim.tv_sec, times[0].tv_sec);
    EXPECT_EQ(after.st_atim.tv_nsec, 0);
    EXPECT_TRUE(bearsNoCopyMark(target));
    EXPECT_TRUE(wholeContentOf(target) == oldContent);
    EXPECT_TRUE(keptCopiesUnder(aside).empty());
}

// A file the writer may write but not read shows it no mark: its kept copy
// goes, as where no file system takes marks, with a write that completes the
// file once it changed since the copy began.
TEST_F(NewFileNames, AKeptCopyOfAFileWhoseMarksCannotBeReadGoesWithTheWriteThatCompletesIt)
{
    const fs::path target = writersFileInAFolderOfRoots(root / "folder", oldContent);
    ASSERT_EQ(::chown(target.c_str(), otherUser, writerGroup), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0620), 0);
    const vk::testing::ChildOutcome killed = write(target, newContent, true);
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.report;
    ASSERT_EQ(keptCopiesUnder(aside).size(), 1u);
    EXPECT_TRUE(bearsNoCopyMark(target));

    EXPECT_EQ(write(target, "new", false).report, "written");
    EXPECT_EQ(wholeContentOf(target), "new");
    EXPECT_TRUE(keptCopiesUnder(aside).empty()) << "the kept copy stayed after a write completed the file";
}

// A note made before notes recorded when the copy began cannot tell the
// file from a clone of its disk: its kept copy stays, and is named.
TEST_F(NewFileNames, AKeptCopyWhoseNoteSaysNotWhenItsCopyBeganStays)
{
    const fs::path target = writersFileInAFolderOfRoots(root / "folder", oldContent);
    const vk::testing::ChildOutcome killed = write(target, newContent, true);
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.report;
    const fs::path own = ownAside(writerUser);
    const std::vector<fs::path> kept = keptCopiesUnder(own);
    ASSERT_EQ(kept.size(), 1u);
    // The note as an earlier version made it: without the "begun" line.
    unsigned rewritten = 0;
    for (const auto& entry : fs::directory_iterator(own)) {
        if (!entry.is_symlink())
            continue;
        std::string text = fs::read_symlink(entry.path()).native();
        if (text.find("\npath " + kept[0].string()) == std::string::npos)
            continue;
        if (const std::size_t begun = text.find("\nbegun "); begun != std::string::npos)
            text.erase(begun, text.find('\n', begun + 1) - begun);
        fs::remove(entry.path());
        fs::create_symlink(text, entry.path());
        ASSERT_EQ(::lchown(entry.path().c_str(), writerUser, writerGroup), 0);
        ++rewritten;
    }
    ASSERT_EQ(rewritten, 1u);

    EXPECT_EQ(write(target, "new", false).report, "written" + std::string("unknown file: ") + kept[0].string() + "\n");
    EXPECT_EQ(wholeContentOf(target), "new");
    EXPECT_TRUE(fs::exists(kept[0]) && wholeContentOf(kept[0]) == newContent);
}

TEST_F(NewFileNames, AWriteThatCompletesRemovesEveryKeptCopyOfItsTarget)
{
    // A second link makes every write a copy in place, its content made
    // and kept beside the target.
    const fs::path folder = root / "folder";
    fs::create_directory(folder);
    const fs::path target = folder / "data.bin";
    std::ofstream(target, std::ios::binary) << oldContent;
    fs::create_hard_link(target, folder / "link.bin");
    // More killed copies than numbered names.
    constexpr unsigned killedCopies = vk::detail::WriteFileNames::slots + 1;
    for (unsigned copy = 0; copy < killedCopies; ++copy) {
        const vk::testing::ChildOutcome killed = write(target, newContent, true, false);
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.report;
    }
    ASSERT_EQ(namesIn(folder).size(), killedCopies + 2);

    EXPECT_EQ(write(target, "whole", false, false).report, "written");
    EXPECT_EQ(wholeContentOf(target), "whole");
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"data.bin", "link.bin"}));
    // Their notes went with them.
    if (fs::exists(ownAside(0))) {
        EXPECT_TRUE(namesIn(ownAside(0)).empty());
    }
}

// The names earlier versions of the writer gave the files of a target's
// writes, from a hash of the folder's device and inode and the name:
// ".<name>.<16 hex>.<slot>.<kind>" and before, ".<name>.<8 hex>.<kind>", the
// hex a 28-bit fold of that hash, shifted by the slot.
std::string earlierNumberedName(const fs::path& target, unsigned number, const char* kind, bool folded = true)
{
    struct stat folder {};
    ::stat(target.parent_path().c_str(), &folder);
    std::uint64_t hash = 14695981039346656037ull;
    const auto mix = [&hash](const void* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            hash ^= static_cast<const unsigned char*>(data)[i];
            hash *= 1099511628211ull;
        }
    };
    mix(&folder.st_dev, sizeof folder.st_dev);
    mix(&folder.st_ino, sizeof folder.st_ino);
    const std::string name = target.filename().native();
    mix(name.data(), name.size());
    if (!folded) {
        char hex[40];
        std::snprintf(hex, sizeof hex, "%016llx.%x", static_cast<unsigned long long>(hash), number);
        return "." + name + "." + hex + "." + kind;
    }
    const auto key = static_cast<std::uint32_t>(hash ^ (hash >> 32)) & 0x0FFFFFFFu;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>((key << 4) | number));
    return "." + name + "." + hex + "." + kind;
}

TEST_F(NewFileNames, LeftoversOfEarlierVersionsGoOnlyWhereTheirNameTellsTheirTarget)
{
    const fs::path folder = root / "folder";
    fs::create_directory(folder);
    const fs::path target = folder / "data.bin";
    std::ofstream(target) << "old";
    struct Case
    {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {earlierNumberedName(target, 0, "tmp"), true},
        {earlierNumberedName(target, 4, "tmp", false), true},
        // Nothing records what they were kept for: they stay.
        {earlierNumberedName(target, 15, "kept"), false},
        {earlierNumberedName(target, 2, "kept", false), false},
        // Such a name may hold the only whole content of another target of
        // the same name.
        {".data.bin.0123456789abcdef.kept", false},
        {".data.bin.0123456789abcdef.tmp", false},
        {earlierNumberedName(folder / "other.bin", 3, "kept"), false},
    };
    for (const Case& c : cases)
        std::ofstream(folder / c.name) << "left";
    vk::writeWholeFile(target, "new");
    EXPECT_EQ(wholeContentOf(target), "new");
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
}

TEST_F(NewFileNames, AWriteListsNoFolderWhateverOtherUsersPlant)
{
    struct Case
    {
        const char* why;
        unsigned plantedNames;
    };
    const Case cases[] = {
        {"one name of each kind planted", 1},
        // The write takes an unpredictable name, which its note in the
        // writer's aside folder tells the next write.
        {"every numbered name taken", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path folder = root / "shared";
        fs::remove_all(folder);
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms(01777));
        const fs::path target = folder / "data.bin";
        std::ofstream(target) << "old";
        const vk::detail::WriteFileNames names = namesOfTarget(target);
        for (unsigned number = 0; number < c.plantedNames; ++number)
            for (const WriteFileKind kind : {WriteFileKind::newContent, WriteFileKind::keptContent})
                plantOtherUsersFile(names.slot(folder, number, kind));

        FolderListings listings(folder);
        FolderListings asideListings(aside);
        for (const char* content : {"new", "newer"}) {
            vk::writeWholeFile(target, content);
            EXPECT_EQ(wholeContentOf(target), content);
        }
        EXPECT_EQ(listings.count(), 0);
        EXPECT_EQ(asideListings.count(), 0);
        EXPECT_EQ(namesIn(folder).size(), 1 + 2 * c.plantedNames);
        if (fs::exists(ownAside(0))) {
            EXPECT_TRUE(namesIn(ownAside(0)).empty());
        }
    }
}

TEST_F(NewFileNames, ALeftoverUnderAnUnpredictableNameIsFoundByItsNoteWhateverOthersFreeMeanwhile)
{
    const fs::path folder = root / "shared";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(01777));
    const fs::path target = folder / "data.bin";
    std::ofstream(target) << "old";
    const vk::detail::WriteFileNames names = namesOfTarget(target);
    for (unsigned number = 0; number < vk::detail::WriteFileNames::slots; ++number)
        plantOtherUsersFile(names.slot(folder, number, WriteFileKind::newContent));
    // A write killed while its new file is written, under an unpredictable
    // name; the other user then frees the numbered names.
    const vk::testing::ChildOutcome killed = vk::testing::runInChildProcess([&] {
        vk::writeWholeFile(target, [](std::ostream& out) {
            out << "half";
            out.flush();
            ::raise(SIGKILL);
        });
        return std::string("not killed");
    });
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.report;
    ASSERT_EQ(namesIn(folder).size(), 2 + vk::detail::WriteFileNames::slots);
    for (unsigned number = 0; number < vk::detail::WriteFileNames::slots; ++number)
        fs::remove(names.slot(folder, number, WriteFileKind::newContent));

    vk::writeWholeFile(target, "new");
    EXPECT_EQ(wholeContentOf(target), "new");
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"data.bin"});
    EXPECT_TRUE(namesIn(ownAside(0)).empty());
}

TEST_F(NewFileNames, ANewFileThatCannotBeLockedIsRemoved)
{
    struct Case
    {
        const char* why;
        vk::LockingForTesting locking;
        const char* reason;
    };
    const Case cases[] = {
        {"the file system refuses the lock", vk::LockingForTesting::refused, "Operation not supported"},
        {"another write's clean-up holds each new file", vk::LockingForTesting::conflicting, "File exists"},
    };
    const fs::path folder = root / "folder";
    fs::create_directory(folder);
    const fs::path target = folder / "data.bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::ofstream(target) << "old";
        vk::setLockingForTesting(c.locking);
        try {
            vk::writeWholeFile(target, "new");
            ADD_FAILURE() << "written";
        } catch (const vk::FileWriteError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "The file \"" + target.string() + "\" could not be written. " + c.reason + ".");
        }
        vk::setLockingForTesting(vk::LockingForTesting::real);
        EXPECT_EQ(wholeContentOf(target), "old");
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"data.bin"});
    }
}

} // namespace
