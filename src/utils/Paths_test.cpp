/*
 * Runs the path functions against real temporary folders, changed environment variables and
 * processes that have lost their user entry or working folder. Most tests walk a table of inputs
 * and expected results, while checks that need a changed process return a text report that the
 * test compares as a whole. Environment changes are undone at the end of a scope, so the tests
 * leave the variables as they found them. The last group feeds in names beyond ASCII and names
 * that are not UTF-8, where bytes must survive unchanged.
 */
#include "utils/Paths.h"

#include "basics/FilesystemException.h"
#include "vk/base/Utf8Path.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/WithoutWorkingFolder.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace KELMIRO::utils;
using vk::testing::TemporaryFolder;
namespace fs = boost::filesystem;

TEST(CanonicalPath, ResolvesAbsolutePathsWhoseElementsExist)
{
    const TemporaryFolder temp;
    temp.makeFolder("a/b");
    fs::create_directory_symlink(temp.path() / "a/b", temp.path() / "link");

    struct Case
    {
        fs::path input;
        fs::path expected;
        const char* why;
    };
    // Boost compares paths element by element and counts a trailing separator as an element of its
    // own, so these rows do tell "a/b/" from "a/b". Rows with a missing or relative path expect
    // the input back with at most that last element removed.
    const Case cases[] = {
        {temp.path() / "a/./b/../b", temp.path() / "a/b", "dots resolved"},
        {temp.path() / "link", temp.path() / "a/b", "link resolved"},
        {temp.path() / "a/b/", temp.path() / "a/b", "trailing separator dropped"},
        {temp.path() / "missing/../a/x.txt", temp.path() / "missing/../a/x.txt", "missing file: unchanged"},
        {temp.path() / "missing/", temp.path() / "missing", "missing folder loses its trailing separator"},
        {"a/b/", "a/b", "relative: only the trailing separator goes"},
        {"a/../b/./", "a/../b/.", "relative: nothing is resolved"},
        {"a/b", "a/b", "relative path unchanged"},
        {"./", ".", "only the last '.' element goes"},
        {"", "", "empty"},
        {"/", "/", "the root"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(canonicalPath(c.input), c.expected) << c.why;
}

TEST(PathComponents, ListsTheElementsRootFirst)
{
    struct Case
    {
        fs::path input;
        std::vector<std::wstring> components;
    };
    // The top folder does not exist, so the canonical form falls back to the given path and the
    // result does not depend on the machine. For "/" the loop stores the root, finds an empty
    // parent and stops; for an empty path it never starts.
    const Case cases[] = {
        {"/kelmiro-missing/scans/a.ymf", {L"/", L"kelmiro-missing", L"scans", L"a.ymf"}},
        {"/kelmiro-missing/scans/", {L"/", L"kelmiro-missing", L"scans"}},
        {"scans/a.ymf", {L"scans", L"a.ymf"}},
        {"/", {L"/"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pathComponents(c.input), c.components) << c.input;
}

TEST(PathComponents, WorksOnTheCanonicalForm)
{
    const TemporaryFolder temp;
    temp.makeFolder("a/b");
    // The temporary folder's own location differs between runs, so the plain path supplies the
    // expected list. The checks of its first and last element below keep the test from passing on
    // two equally wrong lists, such as reversed ones.
    std::vector<std::wstring> expected = pathComponents(temp.path() / "a/b");
    EXPECT_EQ(pathComponents(temp.path() / "a/../a/./b"), expected);
    EXPECT_EQ(expected.back(), L"b");
    EXPECT_EQ(expected.front(), L"/");
}

TEST(EqualPathsIgnoringCase, ComparesElementByElement)
{
    struct Case
    {
        fs::path a;
        fs::path b;
        bool equal;
    };
    // When one path is a prefix of the other, the loop ends with all pairs equal and the final
    // check that both are used up gives false. "data/a" and "/data/a" already differ in the first
    // pair, "data" against "/". A doubled separator adds no element.
    const Case cases[] = {
        {"/Data/Scans/A.ymf", "/data/scans/a.ymf", true},
        {"/data/scans", "/data/scans/a.ymf", false},
        {"/data/scans/a.ymf", "/data/scans", false},
        {"/data/scans/a.ymf", "/data/scans/b.ymf", false},
        {"data/a", "/data/a", false},
        {"", "", true},
        {"/data//scans", "/data/scans", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(equalPathsIgnoringCase(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(ExistingAncestor, FindsTheNearestExistingElement)
{
    const TemporaryFolder temp;
    const fs::path file = temp.writeFile("a/file.txt");
    // The target is never created. An existence check follows links, so the link itself counts as
    // missing and the search for "dangling/x" has to climb past it to the temporary folder.
    fs::create_symlink(temp.path() / "gone", temp.path() / "dangling");

    struct Case
    {
        fs::path input;
        fs::path expected;
    };
    const Case cases[] = {
        {temp.path() / "a", temp.path() / "a"},
        {file, file},
        {temp.path() / "a/x/y/z", temp.path() / "a"},
        {temp.path() / "dangling/x", temp.path()},
        {"kelmiro-missing-relative/x", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(existingAncestor(c.input), c.expected) << c.input;
}

TEST(ModulePath, IsTheRunningProgramFile)
{
    const fs::path module = modulePath();
    EXPECT_TRUE(module.is_absolute());
    // Tied to the name of the test program: renaming that program means changing this text too.
    EXPECT_EQ(module.filename(), "utils_tests");
    EXPECT_TRUE(fs::is_regular_file(module));
}

// Sets or unsets one environment variable for one scope.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        // The old value is copied into a string at once, because the setenv or unsetenv that
        // follows may invalidate the text getenv points to.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedVariable()
    {
        // A variable that was unset before is unset again rather than left empty, since the two
        // can mean different things to a reader of the environment.
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would restore the old value a second time, possibly over a newer setting.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(CommonAppDataPath, AppendsBothNamesToTheSharedDataFolder)
{
    const TemporaryFolder temp;
    const ScopedVariable dataHome("XDG_DATA_HOME", temp.path().string());
    EXPECT_EQ(commonAppDataPath(L"Vemko", L"KELMIRO Processing Node"),
              temp.path() / "Vemko" / "KELMIRO Processing Node");
}

// The shared data folder below the home folder the user database gives this
// process's user; empty when it gives none.
fs::path userDatabaseDataFolder()
{
    // Looks up the effective user, as commonAppDataPath does for its fallback. The entry lives in
    // storage owned by the C library, so it is used before another lookup can overwrite it.
    const passwd* entry = ::getpwuid(::geteuid());
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/')
        return {};
    return fs::path(entry->pw_dir) / ".local/share";
}

// A service may start with no HOME and a user that has no entry in the user
// database: then there is no data folder, not one at the root.
TEST(CommonAppDataPath, IsEmptyWithoutHomeOrUserEntry)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can take a user id without an entry";
    // Counts up from 61000 to the first id without an entry: if 61000 and 61001 are taken, 61002
    // is used.
    uid_t unlisted = 61000;
    while (::getpwuid(unlisted) != nullptr)
        ++unlisted;
    // Dropping root in all three user ids cannot be undone, so it happens in a child process and
    // the rest of the tests keep their rights.
    const auto outcome = vk::testing::runInChildProcess([unlisted] {
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("HOME");
        if (::setresuid(unlisted, unlisted, unlisted) != 0)
            return std::string("setresuid failed");
        // The brackets make an empty path visible as "[]", distinct from a report that was never
        // written.
        return "[" + commonAppDataPath(L"Vemko", L"KELMIRO Processing Node").string() + "]";
    });
    EXPECT_EQ(outcome.status, 0) << outcome.report;
    EXPECT_EQ(outcome.report, "[]");
}

TEST(SearchFolders, WalksTheWorkingDirectoryThenTheProgramFolder)
{
    const std::vector<fs::path> folders = searchFolders({"data", "more/data"});
    const fs::path programFolder = modulePath().parent_path();
    // Two bases times two relative folders give four entries, with the base changing slowest: both
    // folders under the working directory come before the first one under the program's folder.
    const std::vector<fs::path> expected = {fs::initial_path() / "data", fs::initial_path() / "more/data",
                                            programFolder / "data", programFolder / "more/data"};
    EXPECT_EQ(folders, expected);
}

TEST(FindFileInSearchFolders, TakesTheNameItselfThenTheFirstFolderHoldingIt)
{
    const TemporaryFolder temp;
    const fs::path first = temp.writeFile("first/table.txt");
    temp.writeFile("second/table.txt");
    // Search folders are appended to a base, so the temporary folder is expressed relative to the
    // initial path, the first base searched.
    const fs::path relativeTemp = fs::relative(temp.path(), fs::initial_path());
    const std::vector<fs::path> folders = {relativeTemp / "none", relativeTemp / "first", relativeTemp / "second"};

    // The name is tested by itself before any folder, so an existing absolute path comes back
    // untouched.
    EXPECT_EQ(findFileInSearchFolders(folders, first), first) << "an existing name is kept";
    // The found path may still contain the ".." elements of relativeTemp, so it is resolved before
    // the comparison. Both "first" and "second" hold the file; the earlier folder wins.
    EXPECT_EQ(fs::canonical(findFileInSearchFolders(folders, "table.txt")), first);
    EXPECT_EQ(findFileInSearchFolders(folders, "other.txt"), fs::path());
}

// The folder a program was started in may be removed while it runs; absolute
// paths go on working, a relative one is refused naming it.
TEST(PathsWithoutAWorkingFolder, AbsolutePathsNeedNone)
{
    const TemporaryFolder temp;
    temp.makeFolder("a/b");
    fs::create_directory_symlink(temp.path() / "a/b", temp.path() / "link");
    // Determined while the working folder still exists, to compare with what the search returns
    // afterwards.
    const fs::path programFolder = modulePath().parent_path();

    const auto outcome = vk::testing::runWithoutWorkingFolder([&] {
        std::string report;
        // Adds one line per check, marked "FAILED " when it does not hold, so the final comparison
        // shows which step went wrong.
        const auto line = [&report](const std::string& why, bool ok) { report += (ok ? "" : "FAILED ") + why + "\n"; };
        line("absolute kept", absolutePath(temp.path() / "a/../x") == temp.path() / "a/../x");
        try {
            absolutePath("jobs/out");
            // Reached only if no exception was thrown, which is itself the failure.
            line("relative refused", false);
        } catch (const fs::filesystem_error& error) {
            // ENOENT is what asking for the current folder gives once that folder has been
            // removed.
            line("relative refused naming it", error.path1() == "jobs/out" && error.code().value() == ENOENT);
        }
        line("link resolved", canonicalPath(temp.path() / "link") == temp.path() / "a/b");
        // The working folder counts where a search found it before it went
        // (the program's initial path is kept from the first search on).
        const std::vector<fs::path> searched = searchFolders({"data"});
        // Only the last entry is checked: the program's folder is the last base, while the initial
        // path may or may not come before it.
        line("program folder searched", !searched.empty() && searched.back() == programFolder / "data");
        return report;
    });
    EXPECT_EQ(outcome.status, 0) << outcome.report;
    EXPECT_EQ(outcome.report, "absolute kept\nrelative refused naming it\nlink resolved\nprogram folder searched\n");
}

// Registered under C.UTF-8 and under C: names are UTF-8 bytes whatever the
// locale.
using vk::testing::Name;
const auto& names = vk::testing::namesBeyondAscii;

TEST(PathsInAnyLocale, DataFolderBelowANameBeyondAscii)
{
    const TemporaryFolder temp;
    for (const Name& name : names) {
        // Made anew in each round, so the variable is restored before the next name is set.
        const ScopedVariable dataHome("XDG_DATA_HOME", (temp.path() / name.bytes).string());
        EXPECT_EQ(commonAppDataPath(L"Vemko", L"KELMIRO Processing Node"),
                  temp.path() / name.bytes / "Vemko" / "KELMIRO Processing Node")
            << name.bytes;
        // The wide form passed as an argument must turn into the same bytes as the name already in
        // the base folder.
        EXPECT_EQ(commonAppDataPath(name.wide, L"x"), temp.path() / name.bytes / name.bytes / "x") << name.bytes;
    }
}

TEST(PathsInAnyLocale, DataFolderKeepsTheBytesOfTheEnvironment)
{
    const TemporaryFolder temp;
    const fs::path bad = temp.path() / vk::testing::nameNotUtf8.bytes;
    const fs::path home = temp.path() / "home";
    // In these rows std::nullopt unsets a variable while "" sets it to empty text. Neither "home"
    // nor "x" is created, so "home//x/.." has to be reduced to "home" from the text alone, without
    // a look at the disk.
    const struct
    {
        const char* why;
        std::optional<std::string> dataHome;
        std::optional<std::string> home;
        fs::path expected;
    } cases[] = {
        {"XDG_DATA_HOME not UTF-8", bad.string(), home.string(), bad},
        {"HOME not UTF-8", std::nullopt, bad.string(), bad / ".local/share"},
        {"an empty XDG_DATA_HOME counts as unset", "", bad.string() + "/", bad / ".local/share"},
        {"HOME cleaned as a path", std::nullopt, home.string() + "//x/..", home / ".local/share"},
        {"neither: the user database's home", std::nullopt, std::nullopt, userDatabaseDataFolder()},
        {"a relative XDG_DATA_HOME is ignored", "data", home.string(), home / ".local/share"},
        {"a relative XDG_DATA_HOME is ignored, even one starting with a dot", "./data", home.string(),
         home / ".local/share"},
        {"a relative HOME counts as unset", std::nullopt, "home", userDatabaseDataFolder()},
        {"an empty HOME counts as unset", std::nullopt, "", userDatabaseDataFolder()},
    };
    for (const auto& c : cases) {
        const ScopedVariable dataHome("XDG_DATA_HOME", c.dataHome);
        const ScopedVariable homeVariable("HOME", c.home);
        // An empty expectation must stay empty; appending the two names to it would give a
        // relative path instead.
        EXPECT_EQ(commonAppDataPath(L"Vemko", L"KELMIRO Processing Node"),
                  c.expected.empty() ? fs::path() : c.expected / "Vemko" / "KELMIRO Processing Node")
            << c.why;
    }
}

TEST(PathsInAnyLocale, ComponentsAndComparisonsKeepTheNames)
{
    for (const Name& name : names) {
        const fs::path path = fs::path("/kelmiro-missing") / name.bytes / (name.bytes + ".ymf");
        EXPECT_EQ(pathComponents(path),
                  (std::vector<std::wstring>{L"/", L"kelmiro-missing", name.wide, name.wide + L".ymf"}))
            << name.bytes;
        EXPECT_TRUE(equalPathsIgnoringCase(path, path)) << name.bytes;
        EXPECT_FALSE(equalPathsIgnoringCase(path, path.parent_path() / "other.ymf")) << name.bytes;
    }

    // Conversion to wide text has no result for this name, so pathComponents throws, while the
    // comparison falls back to raw bytes and still finds the path equal to itself.
    const fs::path invalid = fs::path("/kelmiro-missing") / vk::testing::nameNotUtf8.bytes;
    EXPECT_THROW(pathComponents(invalid), vk::InvalidPathName);
    EXPECT_TRUE(equalPathsIgnoringCase(invalid, invalid));
    EXPECT_FALSE(equalPathsIgnoringCase(invalid, fs::path("/kelmiro-missing") / "bad \xfe\xff name"));
    // Here just one of the two names converts to wide text, which also leads to the byte
    // comparison.
    EXPECT_FALSE(equalPathsIgnoringCase(invalid, fs::path("/kelmiro-missing") / names[0].bytes));
}

} // namespace
