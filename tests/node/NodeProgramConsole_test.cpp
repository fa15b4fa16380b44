// What the node program prints and keeps on disk as it starts: the port line
// and the port sequence, the debug categories chosen on the command line and
// the node identifier file. The console's lines are followed through the
// debug file, which is flushed at every line, while standard output is read
// once the program has exited.

#include "NodeProcess.h"
#include "NodeProgramSupport.h"

#include "node/testing/NodeTestSupport.h"
#include "test-master/TestMaster.h"
#include "vk/base/RegularFileOpening.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace NodeProgramTesting;
using Distribution::Testing::TestMaster;
using NodeTesting::patience;
using testing::HasSubstr;
using testing::Not;

class NodeProgramConsoleTest : public testing::Test
{
protected:
    // Starts the node with a debug file to follow its console.
    NodeProcess& start(const std::vector<std::string>& arguments)
    {
        node.reset();
        std::filesystem::remove(debugFile());
        std::vector<std::string> all{"--server", "127.0.0.1", "--debug-file", debugFile().string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        node.emplace(all, folder.path());
        return *node;
    }

    // Waits until the console has printed the text; false when the node
    // exited or the time ran out first.
    bool waitForConsole(const std::string& text, std::chrono::milliseconds limit = patience)
    {
        const auto printed = [&] { return readFile(debugFile()).find(text) != std::string::npos; };
        waitUntil([&] { return printed() || node->waitForExit(0ms); }, limit);
        return printed();
    }

    // Ends the node with Ctrl-C and answers its standard output.
    std::string interrupt()
    {
        node->signal(SIGINT);
        EXPECT_EQ(node->waitForExit(patience), std::optional<int>(0)) << node->output() << node->errors();
        EXPECT_EQ(node->errors(), "");
        return node->output();
    }

    std::filesystem::path debugFile() const { return folder.path() / "console.log"; }
    std::filesystem::path identifierFile() const { return NodeProcess::dataFolder(folder.path()) / "node.uuid"; }

    NodeTesting::TemporaryFolder folder;
    const std::uint16_t port = NodeTesting::freeConsecutiveTcpPorts(2);
    std::optional<NodeProcess> node;
};

// Takes 10 s: the node waits that long before it retries a failed start.
TEST_F(NodeProgramConsoleTest, PortZeroFollowsTheSequenceAndAFailedStartMovesToTheNextPort)
{
    // The sequence starts at 55000; held here, or already held by someone
    // else, the first start fails either way.
    std::optional<NodeTesting::BusyPort> busy;
    try {
        busy.emplace(55000);
    } catch (const std::runtime_error&) {
    }

    start({"--port", "0", "--random-uuid"});
    ASSERT_TRUE(waitForConsole(" Starting on port 55002 ...\n", 10s + patience)) << readFile(debugFile());
    const std::string console = readFile(debugFile());
    const auto first = console.find(" Starting on port 55000 ...\n");
    const auto failed = console.find(" Starting failed\n");
    const auto retry = console.find(" Starting on port 55002 ...\n");
    EXPECT_NE(first, std::string::npos);
    EXPECT_LT(first, failed);
    EXPECT_LT(failed, retry);
    EXPECT_THAT(console, testing::ContainsRegex("ERROR - [^\n]* Starting failed\n"));

    const std::string output = interrupt();
    EXPECT_THAT(output, HasSubstr("\nProtocol: 7\nPort:     random from 55000-56000\n\n"));
}

struct DebugCase
{
    std::vector<std::string> arguments;
    bool rpc;
    bool discovery;
};

TEST_F(NodeProgramConsoleTest, DebugOptionChoosesTheCategoriesPrinted)
{
    const std::vector<DebugCase> cases = {
        {{}, false, false},
        {{"--debug"}, false, false},
        {{"--debug", "nonsense"}, false, false},
        {{"--debug", "Jobs,RPC"}, true, false},
        {{"--debug", "*,nonsense"}, true, true},
    };
    for (const DebugCase& debug : cases) {
        SCOPED_TRACE(testing::PrintToString(debug.arguments));
        // The debug values come last: the option takes every token after it.
        std::vector<std::string> arguments{"--port", std::to_string(port)};
        arguments.insert(arguments.end(), debug.arguments.begin(), debug.arguments.end());
        NodeProcess& process = start(arguments);
        {
            // A master that comes and goes makes the node report on the
            // connection (Rpc) and announce again (Discovery).
            TestMaster master(masterSettings(port));
            ASSERT_TRUE(connectWhenReady(master, process)) << process.output() << process.errors();
            master.handshake();
        }
        ASSERT_TRUE(waitForConsole(" Distribution server disconnected: kelmiro-test-master ("))
            << readFile(debugFile());
        if (debug.rpc) {
            EXPECT_TRUE(waitForConsole(" Rpc: Transport was closed by remote peer.\n"));
        }
        if (debug.discovery) {
            EXPECT_TRUE(waitForConsole(" Discovery: Announcing (127.0.0.1:4710)"));
        }

        const std::string output = interrupt();
        EXPECT_EQ(output.find("DEBUG - ") != std::string::npos, debug.rpc || debug.discovery);
        EXPECT_EQ(output.find(" Rpc: ") != std::string::npos, debug.rpc);
        EXPECT_EQ(output.find(" Discovery: ") != std::string::npos, debug.discovery);
    }
}

struct IdentifierCase
{
    const char* why;
    std::optional<std::string> content; // none: no file
    bool random;
    // What the file holds afterwards: the content unchanged, or the identifier used.
    bool unchanged;
};

TEST_F(NodeProgramConsoleTest, IdentifierFileIsKeptWhenValidReplacedWhenMalformedAndUntouchedWithRandomUuid)
{
    const std::string stored = "0c9e2f4a-5b3d-4e6f-8a7b-9c0d1e2f3a4b";
    const std::vector<IdentifierCase> cases = {
        {"upper case after a line end is read as is", "\n0C9E2F4A-5B3D-4E6F-8A7B-9C0D1E2F3A4B", false, true},
        {"braces are not the stored form", "{" + stored + "}", false, false},
        {"a shortened identifier", stored.substr(0, 8), false, false},
        {"an empty file", "", false, false},
        {"-r leaves a malformed file alone", "{" + stored + "}", true, true},
        {"-r leaves a valid file unread", stored, true, true},
        {"-r makes no file", std::nullopt, true, true},
    };
    static const std::regex used(R"( Using node identifier ([0-9a-f-]{36})\n)");
    for (const IdentifierCase& identifier : cases) {
        SCOPED_TRACE(identifier.why);
        std::filesystem::remove_all(folder.path() / "data");
        if (identifier.content) {
            std::filesystem::create_directories(identifierFile().parent_path());
            std::ofstream(identifierFile(), std::ios::binary) << *identifier.content;
        }

        std::vector<std::string> arguments{"--port", std::to_string(port)};
        if (identifier.random)
            arguments.emplace_back("-r");
        start(arguments);
        ASSERT_TRUE(waitForConsole(" Using node identifier ")) << readFile(debugFile());
        interrupt();

        std::smatch match;
        const std::string console = readFile(debugFile());
        ASSERT_TRUE(std::regex_search(console, match, used)) << console;
        const std::string identifierUsed = match[1].str();

        if (!identifier.content) {
            EXPECT_FALSE(std::filesystem::exists(identifierFile()));
        } else if (identifier.unchanged) {
            EXPECT_EQ(readFile(identifierFile()), *identifier.content);
        } else {
            EXPECT_EQ(readFile(identifierFile()), identifierUsed) << "exactly the 36 characters";
        }
        // Only a valid file without -r gives the stored identifier.
        EXPECT_EQ(identifierUsed == stored, !identifier.random && identifier.unchanged) << identifierUsed;
    }
}

// A debug file the node cannot open (here under a regular file, so its
// folder cannot be made) is named on the console with the reason, and the
// node serves without it.
TEST_F(NodeProgramConsoleTest, DebugFileThatCannotBeOpenedIsNamedAndTheNodeServes)
{
    const std::filesystem::path plainFile = folder.path() / "plain";
    std::ofstream(plainFile) << "not a folder";
    const std::filesystem::path unopenable = plainFile / "logs" / "debug.log";
    node.emplace(std::vector<std::string>{"--server", "127.0.0.1", "--port", std::to_string(port), "--random-uuid",
                                          "--debug-file", unopenable.string()},
                 folder.path());
    {
        TestMaster master(masterSettings(port));
        ASSERT_TRUE(connectWhenReady(master, *node)) << node->output() << node->errors();
        master.handshake();
    }
    const std::string output = interrupt();
    EXPECT_THAT(output, HasSubstr(" Cannot open the debug file " + unopenable.string()
                                  + ": Not a directory. Lines go to the console only.\n"));
    EXPECT_THAT(output, testing::ContainsRegex("WARN - [^\n]* Cannot open the debug file "));
    EXPECT_THAT(output, HasSubstr(" Distribution server connected: kelmiro-test-master ("));
    EXPECT_EQ(readFile(plainFile), "not a folder");
}

// A debug file nobody reads (a FIFO whose reader stopped, as a share that
// hangs would) holds the main thread in a write with the console locked, so
// the stop cannot end. The node still exits once the grace period is over,
// and says so on standard output. Takes 10 s, the grace period.
TEST_F(NodeProgramConsoleTest, NodeHeldByADebugFileNobodyReadsExitsAfterTheGracePeriod)
{
    const std::filesystem::path fifo = folder.path() / "unread.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const vk::FileDescriptor reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    // What the reader left unread fills the pipe.
    ASSERT_TRUE(NodeTesting::fillFifo(fifo));
    node.emplace(std::vector<std::string>{"--server", "127.0.0.1", "--port", std::to_string(port), "--random-uuid",
                                          "--debug-file", fifo.string()},
                 folder.path());
    // Printed to standard output just before the same line blocks on the FIFO.
    ASSERT_TRUE(waitUntil([&] { return node->output().find(" Starting ... ") != std::string::npos; }, patience))
        << node->output() << node->errors();

    const auto signalled = std::chrono::steady_clock::now();
    node->signal(SIGTERM);
    EXPECT_EQ(node->waitForExit(10s + patience), std::optional<int>(0)) << node->output() << node->errors();
    EXPECT_GE(std::chrono::steady_clock::now() - signalled, 10s) << "the stop never ended, so it was overdue";
    const std::string output = node->output();
    EXPECT_THAT(output, testing::ContainsRegex("WARN - [^\n]* Stopping \\.\\.\\. not done in time; the node exits\n"));
    EXPECT_THAT(output, Not(HasSubstr(" Starting done\n"))) << "the node was held from the first line on";
}

TEST_F(NodeProgramConsoleTest, NodeWhoseDebugFileStopsBeingReadAfterTheStartExitsAfterTheGracePeriod)
{
    // The stop's own lines, written once the event loop has ended, are the
    // first to meet the full pipe.
    const std::filesystem::path fifo = folder.path() / "unread.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const vk::FileDescriptor reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader);
    node.emplace(std::vector<std::string>{"--server", "127.0.0.1", "--port", std::to_string(port), "--random-uuid",
                                          "--debug-file", fifo.string()},
                 folder.path());
    ASSERT_TRUE(waitUntil([&] { return node->output().find(" Starting done\n") != std::string::npos; }, patience))
        << node->output() << node->errors();
    ASSERT_TRUE(NodeTesting::fillFifo(fifo));

    node->signal(SIGTERM);
    EXPECT_EQ(node->waitForExit(10s + patience), std::optional<int>(0)) << node->output() << node->errors();
    EXPECT_THAT(node->output(), testing::ContainsRegex("WARN - [^\n]* Stopping \\.\\.\\. not done in time; the node exits\n"));
}

} // namespace

