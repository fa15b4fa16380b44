#include "vk/base/testing/TemporaryFolder.h"

#include "vk/base/testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace vk::testing {
namespace {

std::string contentOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Tests of one suite run as several processes at once, and one process may
// hold several folders: none may be handed a folder another holds, or remove
// what another wrote.
TEST(TemporaryFolderTest, NoOtherInstanceOrProcessSharesTheFolder)
{
    std::optional<StdTemporaryFolder> mine(std::in_place);
    const std::filesystem::path held = mine->path();
    mine->writeFile("mine.txt", "kept");

    {
        const StdTemporaryFolder other;
        EXPECT_NE(other.path(), held);
        EXPECT_TRUE(std::filesystem::is_empty(other.path()));
    }
    // A child starts with this process's state, random generators included.
    const ChildOutcome child = runInChildProcess([] {
        const StdTemporaryFolder theirs;
        const bool empty = std::filesystem::is_empty(theirs.path());
        return theirs.path().string() + (empty ? "" : " was not empty");
    });
    EXPECT_EQ(child.status, 0) << child.report;
    EXPECT_NE(child.report, held.string());
    EXPECT_EQ(child.report.find(" was not empty"), std::string::npos) << child.report;
    EXPECT_FALSE(std::filesystem::exists(child.report));

    EXPECT_EQ(contentOf(held / "mine.txt"), "kept");
    mine.reset();
    EXPECT_FALSE(std::filesystem::exists(held));
}

TEST(TemporaryFolderTest, MakesFilesAndFoldersBelowItself)
{
    const TemporaryFolder folder;
    EXPECT_TRUE(folder.path().is_absolute());
    EXPECT_EQ(folder.path().parent_path().string(),
              std::filesystem::canonical(std::filesystem::temp_directory_path()).string());
    EXPECT_EQ(folder.writeFile("a/b/c.txt", "content"), folder.path() / "a" / "b" / "c.txt");
    EXPECT_EQ(contentOf((folder.path() / "a" / "b" / "c.txt").string()), "content");
    EXPECT_EQ(folder.makeFolder("d/e"), folder.path() / "d" / "e");
    EXPECT_TRUE(boost::filesystem::is_directory(folder.path() / "d" / "e"));
}

// Run by ChildrenThatEndByExitLeaveNoFolders in a test program of its own.
// Each folder holds a file named after where it was made.
TEST(TemporaryFolderTest, DISABLED_ChildrenEndByExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A child started again from the program's file runs the test up to the
    // death test itself, so it makes this folder too.
    const StdTemporaryFolder before;
    before.writeFile("made-before-a-threadsafe-death-test");
    EXPECT_EXIT(
        {
            const StdTemporaryFolder folder;
            folder.writeFile("made-in-a-threadsafe-death-test");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            const StdTemporaryFolder folder;
            folder.writeFile("made-in-a-fast-death-test");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const ChildOutcome child = runInChildProcess([] {
        // Never destroyed: the child ends by _Exit.
        StdTemporaryFolder* const folder = new StdTemporaryFolder;
        folder->writeFile("made-in-a-child-that-ends-by-_Exit");
        return std::string();
    });
    EXPECT_EQ(child.status, 0) << child.report;
}

// What the children of the test before left is gone once it ended.
TEST(TemporaryFolderTest, DISABLED_ChildrenOfTheTestBeforeLeftNothing)
{
    const std::optional<std::filesystem::path> root = childrensScratchRoot();
    ASSERT_TRUE(root.has_value());
    EXPECT_TRUE(std::filesystem::is_empty(*root));
}

// Run by ARootSwappedForALinkLeadsNowhere in a test program of its own:
// someone who may rename in the temporary folder puts a link to their own
// folder in the root's place; the root is emptied after the test and
// removed at the end.
TEST(TemporaryFolderTest, DISABLED_RootSwappedForALink)
{
    const std::optional<std::filesystem::path> root = childrensScratchRoot();
    ASSERT_TRUE(root.has_value());
    std::ofstream(*root / "left-by-a-child") << "left";
    std::filesystem::rename(*root, root->string() + ".moved");
    const std::filesystem::path theirs = root->parent_path() / "theirs";
    std::filesystem::create_directory(theirs);
    std::ofstream(theirs / "precious") << "precious";
    std::filesystem::create_directory_symlink(theirs, *root);
}

// Every folder and file below `folder`, relative to it.
std::vector<std::string> everythingIn(const std::filesystem::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        found.push_back(entry.path().lexically_relative(folder).string());
    std::sort(found.begin(), found.end());
    return found;
}

// Runs the disabled tests `filter` names in this program started again, as a
// test program started on its own, with `temporary` as its system's
// temporary folder, and expects it to pass.
void runAlone(const std::string& filter, const std::filesystem::path& temporary)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (!variable.starts_with("TMPDIR=") && !variable.starts_with(std::string(scratchRootVariable) + "="))
            environment.emplace_back(variable);
    }
    environment.push_back("TMPDIR=" + temporary.string());
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filterArgument = "--gtest_filter=" + filter;
    std::string alsoDisabled = "--gtest_also_run_disabled_tests";
    std::vector<char*> argv{const_cast<char*>(program.c_str()), filterArgument.data(), alsoDisabled.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the program ended with " << status;
}

TEST(TemporaryFolderTest, ChildrenThatEndByExitLeaveNoFolders)
{
    const StdTemporaryFolder temporary;
    runAlone("TemporaryFolderTest.DISABLED_Children*", temporary.path());
    EXPECT_EQ(everythingIn(temporary.path()), std::vector<std::string>{});
}

TEST(TemporaryFolderTest, ARootSwappedForALinkLeadsNowhere)
{
    const StdTemporaryFolder temporary;
    runAlone("TemporaryFolderTest.DISABLED_RootSwappedForALink", temporary.path());
    std::string moved;
    for (const std::string& name : everythingIn(temporary.path()))
        if (name.ends_with(".moved"))
            moved = name;
    ASSERT_FALSE(moved.empty()) << "the root was not moved";
    const std::string link = moved.substr(0, moved.size() - std::string_view(".moved").size());
    // The link's target keeps its file; the root, wherever it went, was
    // emptied, and stays, as its name no longer leads to it.
    EXPECT_EQ(everythingIn(temporary.path()), (std::vector<std::string>{link, moved, "theirs", "theirs/precious"}));
    EXPECT_EQ(contentOf(temporary.path() / "theirs" / "precious"), "precious");
}

// A fuzzer's process ends by _Exit on a finding or a timeout, or is killed
// by its fork-mode parent: its root goes all the same, with what the jobs
// of the run left in it.
TEST(TemporaryFolderTest, ARootRemovedHoweverItsProcessEndsLeavesNothing)
{
    struct Case
    {
        const char* why;
        void (*end)();
    };
    const Case cases[] = {
        {"ended by _Exit", [] { std::_Exit(0); }},
        {"killed", [] { ::raise(SIGKILL); }},
        {"ended normally", [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const StdTemporaryFolder temporary;
        const ChildOutcome child = runInChildProcess([&] {
            // A program started on its own, with the folder above as its
            // system's temporary folder.
            ::unsetenv(scratchRootVariable);
            ::setenv("TMPDIR", temporary.path().c_str(), 1);
            const ScratchRoot root(ScratchRoot::Removal::howeverTheProcessEnds);
            // A job's folder and file, as a job killed by the program leaves them.
            const std::optional<std::filesystem::path> made = childrensScratchRoot();
            if (!made || runInChildProcess([&] {
                             (new StdTemporaryFolder(*made))->writeFile("input");
                             return std::string();
                         }).status != 0)
                return std::string("no root to leave anything in");
            if (everythingIn(temporary.path()).size() != 3)
                return std::string("the job's folder is not in the root");
            c.end();
            return std::string();
        });
        EXPECT_EQ(child.report, "");
        // The watcher removes it once the process is gone.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::is_empty(temporary.path()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(everythingIn(temporary.path()), std::vector<std::string>{});
    }
}

} // namespace
} // namespace vk::testing
