#include "node/NodeIdentifierFile.h"

#include "node/testing/NodeTestSupport.h"
#include "vk/base/testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// An identifier file an administrator made read-only keeps naming the node;
// only a new identifier could not be saved in it.
TEST(NodeIdentifierFile, AFileTheNodeMayOnlyReadStillNamesIt)
{
    const NodeTesting::TemporaryFolder folder;
    const std::filesystem::path file = folder.path() / "node.uuid";
    const std::string stored = "0c9e2f4a-5b3d-4e6f-8a7b-9c0d1e2f3a4b";
    std::ofstream(file, std::ios::binary) << stored;
    std::filesystem::permissions(file,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::group_read
                                     | std::filesystem::perms::others_read);
    // Permission bits do not stop root: the claim then runs as an
    // unprivileged user, who must reach the folder.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);

    const auto outcome = vk::testing::runInChildProcess([&] {
        // Out of root's group too: its (empty) group bits would apply.
        if (::geteuid() == 0
            && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0
                || ::setresuid(65534, 65534, 65534) != 0))
            return std::string("cannot become an unprivileged user");
        const NodeIdentifierFile::Claim claim = NodeIdentifierFile::claim(folder.path(), file);
        if (!claim.file)
            return "not claimed: " + claim.failure;
        const auto identifier = claim.file->read();
        return (identifier ? boost::uuids::to_string(*identifier) : std::string("none")) + "|"
            + claim.file->write(boost::uuids::random_generator()());
    });
    EXPECT_EQ(outcome.status, 0) << outcome.report;
    EXPECT_EQ(outcome.report, stored + "|Permission denied");
    std::ifstream stream(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), stored);
}

// A second name of another file is refused as a symbolic link is: an
// identifier written through it would replace that file's content, and what
// that file holds does not name the node.
TEST(NodeIdentifierFile, AHardLinkOfAnotherFileIsNeitherReadNorWrittenThrough)
{
    const struct
    {
        const char* why;
        std::string content;
    } cases[] = {
        {"no identifier in it", "precious data, not an identifier"},
        {"an identifier in it", "0c9e2f4a-5b3d-4e6f-8a7b-9c0d1e2f3a4b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const NodeTesting::TemporaryFolder folder;
        const std::filesystem::path other = folder.path() / "other";
        const std::filesystem::path file = folder.path() / "node.uuid";
        std::ofstream(other, std::ios::binary) << c.content;
        std::filesystem::create_hard_link(other, file);

        const NodeIdentifierFile::Claim claim = NodeIdentifierFile::claim(folder.path(), file);
        EXPECT_EQ(claim.failure, "Has other hard links, which the node does not write through");
        EXPECT_FALSE(claim.inUse);
        if (claim.file) {
            ADD_FAILURE() << "claimed";
            // What the node does with a file that holds no identifier.
            if (!claim.file->read())
                claim.file->write(boost::uuids::random_generator()());
        }
        EXPECT_FALSE(readNodeIdentifierFile(file).has_value());
        std::ifstream stream(other, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), c.content);
    }
}

// A missing data folder is made as the base directory rules make a missing
// base directory: private, whatever the umask.
TEST(NodeIdentifierFile, AMissingDataFolderIsMadePrivate)
{
    const NodeTesting::TemporaryFolder folder;
    const std::filesystem::path data = folder.path() / "share" / "Vemko" / "KELMIRO Processing Node";
    const mode_t umask = ::umask(022);
    const NodeIdentifierFile::Claim claim = NodeIdentifierFile::claim(data, data / "node.uuid");
    ::umask(umask);
    EXPECT_TRUE(claim.file) << claim.failure;
    for (const std::filesystem::path& made : {folder.path() / "share", data.parent_path(), data})
        EXPECT_EQ(std::filesystem::status(made).permissions(), std::filesystem::perms::owner_all) << made;
}

} // namespace

