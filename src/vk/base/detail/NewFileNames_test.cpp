/*
 * Checks which files a write of a target leaves behind and which it removes, by looking at the
 * names and contents in its folders afterwards. The fixture needs root, so that it can plant files
 * of other users and run writers under other ids. Such a writer is a forked child, which can be
 * killed in the middle of a copy with no chance to clean up; the parent then compares the folder
 * with what it held before. The tests of earlier names, listings and locking write in the test
 * process itself.
 */
#include "vk/base/detail/NewFileNames.h"

#include "vk/base/WholeFileWriting.h"
#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/FolderContents.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/TestUsers.h"

#include <grp.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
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
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using vk::detail::WriteFileKind;
using vk::testing::namesIn;
using vk::testing::wholeContentOf;

using vk::testing::otherUser;
using vk::testing::writerGroup;
using vk::testing::writerUser;

// Larger than a piece of a copy in place: a copy killed after its first
// piece leaves its target part old, part new.
const std::string oldContent(3 << 20, 'o');
// Both strings have 3145728 bytes and share no letter, so a target that is part old, part new
// equals neither.
const std::string newContent(3 << 20, 'n');

// SIGKILL cannot be caught, so no destructor or clean-up of the writer runs and its files stay as
// they are. A call with 0 copied bytes passes, so the child dies only once part of the target is
// overwritten.
void killAfterTheFirstPiece(std::uint64_t copied)
{
    if (copied > 0)
        ::raise(SIGKILL);
}

// The identity comes from the folder's device and inode, so the folder must exist by now, and one
// removed and made again may give other names.
vk::detail::WriteFileNames namesOfTarget(const fs::path& target)
{
    struct stat folder {};
    if (::stat(target.parent_path().c_str(), &folder) != 0)
        throw std::runtime_error("cannot look at the folder of " + target.string());
    return vk::detail::WriteFileNames(folder, target.filename());
}

void plantOtherUsersFile(const fs::path& file)
{
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before its owner and mode change.
    std::ofstream(file) << "planted";
    if (::chown(file.c_str(), otherUser, otherUser) != 0 || ::chmod(file.c_str(), 0600) != 0)
        throw std::runtime_error("cannot plant " + file.string());
}

std::vector<std::string> without(const std::vector<std::string>& names, const std::vector<std::string>& left)
{
    std::vector<std::string> rest;
    // std::set_difference needs both lists sorted: {"a", "b", "c"} without {"b"} gives {"a", "c"}.
    std::set_difference(names.begin(), names.end(), left.begin(), left.end(), std::back_inserter(rest));
    return rest;
}

class NewFileNames : public ::testing::Test
{
protected:
    // The order of these members matters: `root` is made from `owner`, and `aside` from `root`.
    vk::testing::StdTemporaryFolder owner;
    fs::path root{owner.path()};
    // A shared folder for the content of copies in place, as "/var/tmp" is.
    fs::path aside{root / "aside"};

    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so nothing below it runs and neither does the test's
        // body. TearDown still runs, and only resets settings.
        if (::geteuid() != 0)
            GTEST_SKIP() << "files of other users and taking their ids need root";
        // The writers below are other users.
        vk::testing::shareWithOtherUsers(root, aside, fs::perms(01777));
        // Set before any child is forked, so that the children inherit it.
        vk::setAsideFolderForTesting(aside);
    }

    void TearDown() override
    {
        // An empty path brings asideFolder() back to "/var/tmp". Both settings outlive the fixture
        // and would otherwise reach the next test.
        vk::setAsideFolderForTesting({});
        vk::setLockingForTesting(vk::LockingForTesting::real);
    }

    // A file of the writer in a folder of root's it may not create files in:
    // its writes are copies in place, their content made in the aside folder.
    fs::path writersFileInAFolderOfRoots(const fs::path& folder, const std::string& content)
    {
        fs::create_directory(folder);
        // Without write permission for others, folderTakesNewFiles is false for the writer, so
        // chooseWay picks a copy in place with the aside folder as its home.
        fs::permissions(folder, fs::perms(0755));
        const fs::path file = folder / "data.bin";
        std::ofstream(file, std::ios::binary) << content;
        if (::chown(file.c_str(), writerUser, writerGroup) != 0 || ::chmod(file.c_str(), 0600) != 0)
            throw std::runtime_error("cannot give " + file.string());
        return file;
    }

    // Writes `content` over `target` in a child as the writer, or as root
    // where `asWriter` is false, killed after the first piece of a copy in
    // place where `killed`.
    vk::testing::ChildOutcome write(const fs::path& target, const std::string& content, bool killed,
                                    bool asWriter = true)
    {
        // The ids and the hook are set in the child alone, so the parent stays root and its own
        // writes are not killed. A killed child sends no report; its status tells what happened.
        return vk::testing::runInChildProcess([&] {
            if (asWriter && !vk::testing::takeIdentity(writerUser, writerGroup))
                return std::string("ids not taken");
            if (killed)
                vk::setInPlaceCopyHookForTesting(&killAfterTheFirstPiece);
            try {
                vk::writeWholeFile(target, content);
            } catch (const vk::FileWriteError& error) {
                // A failed write still ends the child with status 0, so a caller has to compare
                // the report, not the status, to know that it was written.
                return std::string(error.what());
            }
            // "not killed" means the hook never fired, for example because the write was no copy
            // in place.
            return std::string(killed ? "not killed" : "written");
        });
    }
};

// Both targets are named "data.bin" and share the aside folder, so only the identity in the names
// tells their files apart. With all 16 numbered names of the first taken, its kept copy has to go
// under an unpredictable name, which the second's clean-up must not take for its own.
TEST_F(NewFileNames, AWriteLeavesTheKeptCopyOfAnotherTargetOfTheSameNameInASharedFolder)
{
    const fs::path first = writersFileInAFolderOfRoots(root / "one", oldContent);
    const fs::path second = writersFileInAFolderOfRoots(root / "two", "old second");
    // Another user holds every numbered name of the first's kept copies,
    // and one of the second's.
    const vk::detail::WriteFileNames firstNames = namesOfTarget(first);
    for (unsigned number = 0; number < vk::detail::WriteFileNames::slots; ++number)
        plantOtherUsersFile(firstNames.slot(aside, number, WriteFileKind::keptContent));
    plantOtherUsersFile(namesOfTarget(second).slot(aside, 0, WriteFileKind::keptContent));
    const std::vector<std::string> planted = namesIn(aside);

    const vk::testing::ChildOutcome killed = write(first, newContent, true);
    // 128 + 9 = 137 shows that the child died in the copy; any other status comes with the report
    // that explains it.
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.report;
    const std::vector<std::string> kept = without(namesIn(aside), planted);
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_TRUE(wholeContentOf(aside / kept[0]) == newContent);
    // The target is not whole, so the kept copy is the one place with the first's new content, and
    // losing it would lose data.
    ASSERT_FALSE(wholeContentOf(first) == newContent);

    const vk::testing::ChildOutcome written = write(second, "new second", false);
    EXPECT_EQ(written.report, "written");
    EXPECT_EQ(wholeContentOf(second), "new second");
    EXPECT_TRUE(wholeContentOf(aside / kept[0]) == newContent) << "the only whole new content of the first is gone";

    // The first's own next write that completes takes it away.
    EXPECT_EQ(write(first, "new first", false).report, "written");
    EXPECT_EQ(wholeContentOf(first), "new first");
    // The kept copy is gone and the 17 planted files, 16 for the first and 1 for the second, are
    // still there.
    EXPECT_EQ(namesIn(aside), planted);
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
        // Run as root, which may make files in the folder; the link count of 2 alone makes this a
        // copy in place.
        const vk::testing::ChildOutcome killed = write(target, newContent, true, false);
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.report;
    }
    // 17 kept copies and the two links of the target make 19 names: a killed write removes none of
    // the copies before it.
    ASSERT_EQ(namesIn(folder).size(), killedCopies + 2);

    // 16 of the copies can be found by their numbers. The 17th has an unpredictable name and is
    // found only by listing the folder, which the clean-up does as every numbered name is taken.
    EXPECT_EQ(write(target, "whole", false, false).report, "written");
    EXPECT_EQ(wholeContentOf(target), "whole");
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{"data.bin", "link.bin"}));
}

// The names earlier versions of the writer gave the files of a target's
// writes: ".<name>.<8 hex>.<kind>", the hex a 28-bit fold of a hash of the
// folder and the name, shifted by the slot.
std::string earlierNumberedName(const fs::path& target, unsigned number, const char* kind)
{
    struct stat folder {};
    ::stat(target.parent_path().c_str(), &folder);
    std::uint64_t hash = 14695981039346656037ull;
    // Worked out here without WriteFileNames::earlierSlot, so that a change there shows as a
    // failure. The hash depends on the order of its input: device, inode, then name.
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
    // The upper half of the hash is folded into the lower and 28 bits are kept, which leaves the
    // last hex digit for the slot: key 0x0abcdef1 with slot 15 gives "abcdef1f". A number above 15
    // would run into the key.
    const auto key = static_cast<std::uint32_t>(hash ^ (hash >> 32)) & 0x0FFFFFFFu;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>((key << 4) | number));
    return "." + name + "." + hex + "." + kind;
}

// All leftovers belong to the user who writes and no process locks them, so the name alone decides
// whether one goes.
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
        {earlierNumberedName(target, 15, "kept"), true},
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

// Counts the listings of a folder: each read of its entries.
class FolderListings
{
public:
    // Non-blocking, so that count() ends when no event is left instead of waiting for one.
    explicit FolderListings(const fs::path& folder) : watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_ACCESS | IN_ONLYDIR) < 0)
            throw std::runtime_error("cannot watch " + folder.string());
    }
    ~FolderListings() { ::close(watch); }
    // A copy would close the same descriptor a second time.
    FolderListings(const FolderListings&) = delete;
    FolderListings& operator=(const FolderListings&) = delete;

    // Takes the waiting events off the queue and adds to a running total, so a second call returns
    // the earlier listings too.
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
                // `len` counts the name with its padding, so the sum leads to the next event: a
                // 16-byte header with `len` 16 moves `at` by 32.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int watch;
    int listings = 0;
};

// With one name planted, slot 0 is taken and 15 stay free, so no earlier write needed an
// unpredictable name and the listing can be spared.
TEST_F(NewFileNames, AWriteListsTheFolderOnlyWhereEveryNumberedNameIsTaken)
{
    struct Case
    {
        const char* why;
        unsigned plantedNames;
        bool listed;
    };
    const Case cases[] = {
        {"one name of each kind planted", 1, false},
        {"every numbered name taken: earlier writes may have had unpredictable ones", 16, true},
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

        // Watches only from here on, after the planting, so that what is counted comes from the
        // write.
        FolderListings listings(folder);
        vk::writeWholeFile(target, "new");
        EXPECT_EQ(wholeContentOf(target), "new");
        // Has to come before namesIn below, which reads the folder's entries itself.
        EXPECT_EQ(listings.count() > 0, c.listed);
        // The target and the planted files of both kinds: 1 + 2 * 1 = 3 names, then 1 + 2 * 16 =
        // 33. The write removed none of them and left none of its own.
        EXPECT_EQ(namesIn(folder).size(), 1 + 2 * c.plantedNames);
    }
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
            // Does not leave the test, so the locking is still set back below.
            ADD_FAILURE() << "written";
        } catch (const vk::FileWriteError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "The file \"" + target.string() + "\" could not be written. " + c.reason + ".");
        }
        vk::setLockingForTesting(vk::LockingForTesting::real);
        EXPECT_EQ(wholeContentOf(target), "old");
        // A new file that was made but not locked would show here as a second name.
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"data.bin"});
    }
}

} // namespace
