#include "vk/base/testing/TemporaryFolder.h"

#include "vk/base/testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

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

} // namespace
} // namespace vk::testing
