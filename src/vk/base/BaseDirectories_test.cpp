/*
 * Checks where the base directories land for given environment variables, and how missing folders
 * on a path are made. Cases that change the environment or the user id run in a child process, so
 * the test process keeps its own. The child's lambda returns its findings as text, which the
 * parent compares as the outcome's report, since an expectation failing in the child would not be
 * counted in the parent. Folder tests work on real folders below a temporary one.
 */
#include "vk/base/BaseDirectories.h"

#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/TestUsers.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Looks the home up separately from the code under test; empty where the entry is missing or its
// home is not absolute.
fs::path homeOfTheEntry()
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/' ? fs::path(entry->pw_dir)
                                                                                    : fs::path();
}

struct BaseDirectoryCase
{
    const char* why;
    std::optional<std::string> variable; // XDG_STATE_HOME, XDG_DATA_HOME alike
    std::optional<std::string> home;
    fs::path expected; // of the state home; "<entry>" stands for the password entry's home
    bool fromVariable;
};

TEST(BaseDirectories, FollowTheRulesForEveryValueOfTheVariables)
{
    const fs::path entry = homeOfTheEntry();
    // In the case of "/home//u/x/..", cleaning gives "/home/u/", and the steps below it make
    // "/home/u/.local/state". An empty entry home expects an empty path, since no steps are added
    // to an empty anchor.
    const BaseDirectoryCase cases[] = {
        {"an absolute variable", "/srv/state", "/home/u", "/srv/state", true},
        {"an absolute variable kept as written", "/srv/state/", "/home/u", "/srv/state/", true},
        {"a relative variable is ignored", "state", "/home/u", "/home/u/.local/state", false},
        {"a relative variable with a dot is ignored", "./state", "/home/u", "/home/u/.local/state", false},
        {"an empty variable counts as unset", "", "/home/u", "/home/u/.local/state", false},
        {"unset", std::nullopt, "/home/u", "/home/u/.local/state", false},
        {"HOME cleaned as a path", std::nullopt, "/home//u/x/..", "/home/u/.local/state", false},
        {"an empty HOME is the entry's", std::nullopt, "", entry.empty() ? fs::path() : entry / ".local/state", false},
        {"an unset HOME is the entry's", std::nullopt, std::nullopt,
         entry.empty() ? fs::path() : entry / ".local/state", false},
        {"a relative HOME is the entry's", std::nullopt, "home", entry.empty() ? fs::path() : entry / ".local/state",
         false},
    };
    for (const BaseDirectoryCase& c : cases) {
        // In a child: the variables are the process's.
        const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
            // No value removes the variable while "" sets it to empty, so the two cases stay
            // distinct.
            const auto set = [](const char* name, const std::optional<std::string>& value) {
                value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
            };
            set("XDG_STATE_HOME", c.variable);
            set("XDG_DATA_HOME", c.variable);
            set("HOME", c.home);
            const vk::BaseDirectoryPlace state = vk::baseDirectoryPlace(vk::BaseDirectoryKind::state);
            const vk::BaseDirectoryPlace data = vk::baseDirectoryPlace(vk::BaseDirectoryKind::data);
            fs::path dataExpected = c.expected;
            // Only the last step differs between the kinds: "/home/u/.local/state" has the parent
            // "/home/u/.local", which gives "/home/u/.local/share". A folder taken from the
            // variable is the same for both.
            if (!c.fromVariable && !c.expected.empty())
                dataExpected = c.expected.parent_path() / "share";
            std::string report;
            // Paths compare step by step, and a trailing slash counts as an empty last step, so
            // "/srv/state" would not pass for "/srv/state/".
            if (state.path() != c.expected)
                report += "state home " + state.path().string() + "; ";
            if (data.path() != dataExpected)
                report += "data home " + data.path().string() + "; ";
            if (state.fromVariable != c.fromVariable || data.fromVariable != c.fromVariable)
                report += "taken from the variable where it is not, or the other way round; ";
            return report;
        });
        EXPECT_EQ(outcome.status, 0) << c.why;
        EXPECT_EQ(outcome.report, "") << c.why;
    }
}

// A service whose user has no entry and no HOME has no home, not "/".
TEST(BaseDirectories, NoHomeWithoutHomeOrEntry)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can take a user id without an entry";
    // Counts up from 61000 to the first id without a password entry, so a listed id only moves the
    // choice on.
    uid_t unlisted = 61000;
    while (::getpwuid(unlisted) != nullptr)
        ++unlisted;
    const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([unlisted] {
        ::unsetenv("XDG_STATE_HOME");
        ::setenv("HOME", "", 1);
        // The lookup goes by the effective id. All three ids are changed, which the process could
        // not undo, so this has to happen in the child.
        if (::setresuid(unlisted, unlisted, unlisted) != 0)
            return std::string("setresuid failed");
        // The brackets keep the three results apart, so "[][][]" means that each is empty. A state
        // path of ".local/state" would show that steps were added without a home.
        return "[" + vk::homeFolder().string() + "][" + vk::passwordEntryHome().string() + "]["
               + vk::baseDirectoryPlace(vk::BaseDirectoryKind::state).path().string() + "]";
    });
    EXPECT_EQ(outcome.status, 0) << outcome.report;
    EXPECT_EQ(outcome.report, "[][][]");
}

// Gives the permission bits without the file type, or 0 where stat() fails, so a missing folder
// cannot pass for one of mode 0700.
unsigned modeOfFolder(const fs::path& folder)
{
    struct stat status {};
    return ::stat(folder.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(BaseDirectories, MissingFoldersAreMadePrivateAndPresentOnesKept)
{
    const vk::testing::StdTemporaryFolder temp;
    const fs::path present = temp.path() / "present";
    fs::create_directory(present);
    // Set explicitly because the umask limits what create_directory() gives; 0755 differs from
    // 0700, so a changed mode would show.
    fs::permissions(present, fs::perms(0755));
    // Whatever the umask.
    const mode_t umask = ::umask(0);
    // With a umask of 0 the modes are exactly those passed to mkdir(). The trailing slash adds an
    // empty last step, which is skipped.
    const std::error_code made = vk::makeMissingFolders(present / "data" / "Vemko/");
    ::umask(umask);
    EXPECT_FALSE(made) << made.message();
    EXPECT_EQ(modeOfFolder(present), 0755u);
    EXPECT_EQ(modeOfFolder(present / "data"), 0700u);
    EXPECT_EQ(modeOfFolder(present / "data" / "Vemko"), 0700u);
    EXPECT_FALSE(vk::makeMissingFolders(present / "data")) << "a folder there is kept";

    std::ofstream(temp.path() / "file") << "a file";
    // The walk stops at "file": mkdir() reports that it exists and stat() shows no folder, so
    // "data" is not tried.
    EXPECT_EQ(vk::makeMissingFolders(temp.path() / "file" / "data"), std::errc::not_a_directory);
    EXPECT_EQ(vk::makeMissingFolders(temp.path() / "file"), std::errc::not_a_directory);
}

// Something at the place of a folder that cannot be looked at is reported
// with the reason it cannot, not as "Not a directory": a link into a folder
// the process may not enter, a link to nothing.
TEST(BaseDirectories, AFolderThatCannotBeLookedAtIsReportedWithItsReason)
{
    const vk::testing::StdTemporaryFolder temp;
    // Lets the other user pass through the temporary folder; otherwise the link to nothing would
    // give EACCES too.
    fs::permissions(temp.path(), fs::perms(0755));
    const fs::path closed = temp.path() / "closed";
    fs::create_directories(closed / "inner");
    // Leaves group and others no way in, so for the other user stat() on "into-closed" fails with
    // EACCES.
    fs::permissions(closed, fs::perms(0700));
    fs::create_directory_symlink(closed / "inner", temp.path() / "into-closed");
    fs::create_symlink(temp.path() / "nothing", temp.path() / "to-nothing");
    struct Case
    {
        const char* why;
        fs::path folder;
        int error;
    };
    // Both fail at the link, before "data": mkdir() finds something there, and the error is that
    // of the stat() which follows the link.
    const Case cases[] = {
        {"a link into a closed folder", temp.path() / "into-closed" / "data", EACCES},
        {"a link to nothing", temp.path() / "to-nothing" / "data", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The permission bits bind another user than root.
        const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&]() -> std::string {
            if (::geteuid() == 0 && !vk::testing::takeIdentity(vk::testing::otherUser, vk::testing::sharedGroup))
                return "cannot take the other user's identity";
            // The error number travels as text, so a failed change of identity shows up as a
            // mismatch with its own message.
            return std::to_string(vk::makeMissingFolders(c.folder).value());
        });
        EXPECT_EQ(outcome.report, std::to_string(c.error));
    }
}

} // namespace
