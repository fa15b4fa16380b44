// The node program started with a data folder or home folder whose name goes
// beyond ASCII, under a UTF-8 locale, under "C" (a service started without a
// locale) and under a locale name the machine lacks (a remote login's): names
// are UTF-8 bytes whatever the locale. CTest runs the suite under each of
// them, and the node runs under the test's LC_ALL.

#include "NodeProcess.h"
#include "NodeProgramSupport.h"

#include "node/testing/NodeTestSupport.h"
#include "test-master/TestMaster.h"
#include "vk/base/testing/NameTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

using Distribution::Testing::TestMaster;
using NodeProgramTesting::connectWhenReady;
using NodeProgramTesting::masterSettings;
using NodeProgramTesting::readFile;
using NodeTesting::patience;
using testing::HasSubstr;
using testing::Not;

// What a run of the node left behind. The exit code stays -1 when the process did not exit by
// itself, for example when a signal ended it.
struct Finished
{
    int exitCode = -1;
    std::string output;
    std::string errors;
};

// Runs the node to its end with exactly the given environment, so that
// XDG_DATA_HOME can be left unset.
Finished runNode(const std::vector<std::string>& arguments, std::vector<std::string> environment,
                 const std::filesystem::path& folder)
{
    // posix_spawn takes pointers to writable characters, so the arguments are copied. The pointers
    // are collected after the last insertion, because growth of the vector would move the strings.
    std::vector<std::string> argumentCopies{KELMIRO_NODE_PROGRAM};
    argumentCopies.insert(argumentCopies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentCopies)
        argv.push_back(argument.data());
    // posix_spawn finds the end of both arrays by a null pointer.
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // Files instead of pipes: the node can write any amount while this process merely waits for
    // its end, whereas a full pipe that nobody reads would block it.
    const std::filesystem::path outputFile = folder / "stdout.txt";
    const std::filesystem::path errorFile = folder / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Several runs share the folder, so O_TRUNC keeps the text of an earlier run out of this
    // result.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // The error comes back as the return value, not through errno. The program is started by its
    // path, without a search in PATH.
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // Released before the error is examined, so that the throw does not leak it.
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "starting the node");

    int status = 0;
    // A signal may interrupt the wait. Without the retry, status would still be 0 and read as a
    // successful exit.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(outputFile), readFile(errorFile)};
}

TEST(NodeProgramNamesInAnyLocale, HelpSucceedsWithADataFolderOrHomeOfAnyName)
{
    const NodeTesting::TemporaryFolder folder;
    for (const vk::testing::Name& entry : vk::testing::namesOnDisk) {
        const std::string& name = entry.bytes;
        const std::filesystem::path named = folder.path() / name;
        std::filesystem::create_directories(named / "data");
        // The first start has a plain home and puts the name in the data folder alone; the second
        // leaves XDG_DATA_HOME out, so the name reaches the node through HOME.
        const struct
        {
            std::vector<std::string> environment;
            const char* why;
        } starts[] = {
            {{"HOME=" + folder.path().string(), "XDG_DATA_HOME=" + (named / "data").string()}, "XDG_DATA_HOME"},
            {{"HOME=" + named.string()}, "HOME without XDG_DATA_HOME"},
        };
        for (const auto& start : starts) {
            SCOPED_TRACE(std::string(start.why) + " below " + name);
            std::vector<std::string> environment = start.environment;
            // runNode passes on nothing of this process's environment, so the locale under test
            // has to be added by hand.
            for (const std::string& setting : NodeProgramTesting::localeSetting())
                environment.push_back(setting);
            environment.push_back("PATH=/usr/bin:/bin");
            const Finished node = runNode({"--help", "--server", "127.0.0.1"}, environment, folder.path());
            EXPECT_EQ(node.exitCode, 0) << node.output << node.errors;
            // Exit code 0 alone would let a complaint about the name pass unnoticed.
            EXPECT_EQ(node.errors, "");
            EXPECT_THAT(node.output, HasSubstr("print help"));
            // Words to be expected in the text of a failed character conversion; codecvt is the
            // name of the C++ library's conversion facet.
            EXPECT_THAT(node.output, Not(HasSubstr("convert")));
            EXPECT_THAT(node.output, Not(HasSubstr("codecvt")));
        }
    }
}

TEST(NodeProgramNamesInAnyLocale, StartsStoresItsIdentifierAndStopsWithADataFolderOfAnyName)
{
    const NodeTesting::TemporaryFolder folder;
    // All the names use the same port, so each node must have ended before the next one starts;
    // the wait for its exit sees to that.
    const std::uint16_t port = NodeTesting::freeConsecutiveTcpPorts(2);
    for (const vk::testing::Name& entry : vk::testing::namesBeyondAscii) {
        const std::string& name = entry.bytes;
        SCOPED_TRACE("data folder below " + name);
        const std::filesystem::path named = folder.path() / name;
        std::filesystem::create_directories(named);
        // Inherits this process's environment, LC_ALL included.
        NodeProcess node({"--server", "127.0.0.1", "--port", std::to_string(port)}, named);
        // Declared outside the block so that it outlives the master, which is gone before the node
        // is told to stop.
        std::string identifier;
        {
            TestMaster master(masterSettings(port));
            ASSERT_TRUE(connectWhenReady(master, node)) << node.output() << node.errors();
            identifier = boost::uuids::to_string(std::get<0>(master.handshake()));
        }
        node.signal(SIGTERM);
        EXPECT_EQ(node.waitForExit(patience), std::optional<int>(0)) << node.output() << node.errors();
        EXPECT_EQ(node.errors(), "");
        EXPECT_THAT(node.output(), Not(HasSubstr("convert")));
        // An exact comparison: the file holds the identifier the master was given and nothing
        // more, not even a line end.
        EXPECT_EQ(readFile(NodeProcess::dataFolder(named) / "node.uuid"), identifier);
    }
}

} // namespace
