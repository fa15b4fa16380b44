/*
 * Runs the lookups against small passwd and group files that the fixture writes and a child
 * process binds over those in /etc. A test body runs in the child and returns an empty string for
 * success or a message for what went wrong; the parent checks it as the outcome's report. The
 * child also keeps groupHasOtherMember's stored answers and any change of ids out of the test
 * process.
 */
#include "vk/base/UserDatabase.h"

#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/TestUsers.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

using vk::testing::otherUser;
using vk::testing::sharedGroup;
using vk::testing::writerGroup;
using vk::testing::writerUser;

// Runs `body` in a child that sees `files` ("passwd", "group" and an
// "nsswitch.conf" that names them alone) bound over the system's, in a mount
// namespace of its own.
vk::testing::ChildOutcome withDatabases(const fs::path& files, const std::function<std::string()>& body)
{
    return vk::testing::runInChildProcess([&]() -> std::string {
        // A new namespace starts with the propagation of the old one, so where / is shared the
        // binds below would spread to the system's own /etc. Making the whole tree private first
        // prevents that.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "no mount namespace of the test's own";
        for (const char* name : {"passwd", "group", "nsswitch.conf"})
            if (::mount((files / name).c_str(), (fs::path("/etc") / name).c_str(), nullptr, MS_BIND, nullptr) != 0)
                return std::string("cannot bind ") + name;
        return body();
    });
}

class UserDatabase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "binding databases of the test's own needs root";
        // Each temporary stream closes at the end of its statement, so the files are complete
        // before a child reads them.
        std::ofstream(passwd) << "root:x:0:0:root:/root:/bin/sh\n"
                              << "writer:x:" << writerUser << ":" << writerGroup << "::" << longHome << ":/bin/sh\n"
                              << "other:x:" << otherUser << ":" << ownGroupOfOther << "::/home/other:/bin/sh\n";
        // Another service (systemd's dynamic users) may hide a file that
        // cannot be read.
        std::ofstream(folder.path() / "nsswitch.conf") << "passwd: files\ngroup: files\n";
        // "writers" and "others" name no members: their users belong to them only through the
        // group field in passwd, which tests the walk apart from the member list.
        std::ofstream(group) << "root:x:0:\n"
                             << "writers:x:" << writerGroup << ":\n"
                             << "named:x:" << namingTheWriter << ":writer\n"
                             << "shared:x:" << sharedGroup << ":writer,other\n"
                             << "others:x:" << ownGroupOfOther << ":\n";
    }

    // Must stay ahead of the two paths, which are initialized from it in order of declaration.
    vk::testing::StdTemporaryFolder folder;
    const fs::path passwd = folder.path() / "passwd";
    const fs::path group = folder.path() / "group";
    // Far longer than the buffer the C library suggests (1 KiB).
    const std::string longHome = "/home/" + std::string(100000, 'h');
    static constexpr gid_t namingTheWriter = 2002;
    static constexpr gid_t ownGroupOfOther = 2003;
    // Has no line in the group file and is no user's own group, so the lookup finds no entry and
    // no error.
    static constexpr gid_t ofNoOne = 2004;
};

TEST_F(UserDatabase, ReadsEntriesLongerThanTheSuggestedBuffer)
{
    const vk::testing::ChildOutcome outcome = withDatabases(folder.path(), [&]() -> std::string {
        std::error_code error;
        // The home alone is 100,006 characters: a buffer that starts at 1 KiB must double seven
        // times, to 128 KiB, before the entry fits.
        const std::optional<vk::UserEntry> writer = vk::userEntry(writerUser, error);
        if (!writer || error)
            return "no entry: " + error.message();
        if (writer->home != longHome || writer->name != "writer" || writer->group != writerGroup)
            return "another entry: " + writer->name;
        const std::optional<vk::GroupEntry> shared = vk::groupEntry(sharedGroup, error);
        if (!shared || shared->members != std::vector<std::string>{"writer", "other"})
            return "not the shared group's members";
        // A missing user must be told apart from a failed read: no entry, and `error` clear.
        if (vk::userEntry(4321, error) || error)
            return "an entry of a user the database lacks";
        // The order counts as well: the walk gives the entries as the file lists them. The
        // writer's long entry lies in the middle, so the walk must grow its buffer and still go on
        // to the next user.
        std::vector<uid_t> walked;
        if (const std::error_code failed = vk::forEachUser([&](const vk::UserEntry& entry) {
                walked.push_back(entry.id);
                return true;
            }))
            return "the walk failed: " + failed.message();
        return walked == std::vector<uid_t>{0, writerUser, otherUser} ? "" : "the walk missed entries";
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.report, "");
}

TEST_F(UserDatabase, AGroupHasAnotherMemberWhereItsEntryNamesOneOrItIsAnotherUsersOwn)
{
    struct Case
    {
        const char* why;
        gid_t group;
        bool otherMember;
    };
    // The cases end at different steps. The shared group is settled by its entry, which names
    // "other"; the other user's own group names no one, so only the walk finds him; the three
    // false cases need the entry and the whole walk to find nobody.
    const Case cases[] = {
        {"the user's private group", writerGroup, false},
        {"a group whose entry names the user alone", namingTheWriter, false},
        {"a group whose entry names another user", sharedGroup, true},
        {"another user's own group", ownGroupOfOther, true},
        {"a group of no one", ofNoOne, false},
    };
    for (const Case& c : cases) {
        // Each in a child of its own: the answer is kept for the process.
        const vk::testing::ChildOutcome outcome = withDatabases(folder.path(), [&]() -> std::string {
            return vk::groupHasOtherMember(c.group, writerUser) == c.otherMember ? "" : "wrong";
        });
        EXPECT_EQ(outcome.report, "") << c.why;
    }
    // A user database the process may not read names another member.
    fs::permissions(passwd, fs::perms::owner_read | fs::perms::owner_write);
    const vk::testing::ChildOutcome unreadable = withDatabases(folder.path(), [&]() -> std::string {
        // The ids change only here, after withDatabases has made its mounts, which need root. They
        // have to change, because root would read the file whatever its permissions.
        if (!vk::testing::takeIdentity(writerUser, writerGroup))
            return "ids not taken";
        // The same question as in the first case, where the answer was false: here the failed read
        // of passwd alone turns it to true.
        return vk::groupHasOtherMember(writerGroup, writerUser) ? "" : "counted as the user's alone";
    });
    EXPECT_EQ(unreadable.report, "");
}

} // namespace
