// Nodes of one user on one data folder (two ports): each runs under an
// identifier of its own, and the identifier file keeps the one of the node
// that holds it.

#include "NodeProcess.h"
#include "NodeProgramSupport.h"

#include "node/testing/NodeTestSupport.h"
#include "test-master/TestMaster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Distribution::Testing::TestMaster;
using NodeProgramTesting::connectWhenReady;
using NodeProgramTesting::countOf;
using NodeProgramTesting::masterSettings;
using NodeProgramTesting::readFile;
using NodeTesting::patience;
using testing::HasSubstr;
using testing::Not;

// A node on the shared data folder, with its console files in a folder of
// its own.
class SharingNode
{
public:
    SharingNode(const std::filesystem::path& folder, const std::filesystem::path& dataHome,
                bool standardStreamsClosed = false)
    {
        std::filesystem::create_directories(folder);
        NodeProcess::Options options;
        options.dataHome = dataHome;
        options.standardStreamsClosed = standardStreamsClosed;
        process.emplace(std::vector<std::string>{"--server", "127.0.0.1", "--port", std::to_string(port)}, folder,
                        options);
    }

    // The identifier the node gives a master; empty when it does not serve.
    std::string identifierForMaster()
    {
        master.emplace(masterSettings(port));
        if (!connectWhenReady(*master, *process))
            return {};
        return boost::uuids::to_string(std::get<0>(master->handshake()));
    }

    // Ends the node as an operator would and answers its console output.
    std::string stop()
    {
        master.reset();
        process->signal(SIGINT);
        EXPECT_EQ(process->waitForExit(patience), std::optional<int>(0)) << process->output() << process->errors();
        EXPECT_EQ(process->errors(), "");
        return process->output();
    }

    std::string output() const { return process->output(); }

private:
    const std::uint16_t port = NodeTesting::freeConsecutiveTcpPorts(2);
    std::optional<NodeProcess> process;
    std::optional<TestMaster> master;
};

class NodeProgramIdentityTest : public testing::Test
{
protected:
    std::unique_ptr<SharingNode> startNode(const std::string& name) const
    {
        return std::make_unique<SharingNode>(folder.path() / name, dataHome());
    }

    std::filesystem::path dataHome() const { return folder.path() / "data"; }
    std::filesystem::path identifierFile() const { return NodeProcess::dataFolder(folder.path()) / "node.uuid"; }
    std::string heldWarning() const
    {
        return " Cannot save the node identifier in " + identifierFile().string()
            + ": another node on this data folder holds it\n";
    }

    NodeTesting::TemporaryFolder folder;
};

TEST_F(NodeProgramIdentityTest, SecondNodeOnAHeldDataFolderSaysSoOnceAndRunsUnderItsOwnIdentifier)
{
    const auto first = startNode("first");
    const std::string held = first->identifierForMaster();
    ASSERT_FALSE(held.empty()) << first->output();

    const auto second = startNode("second");
    const std::string own = second->identifierForMaster();
    ASSERT_FALSE(own.empty()) << second->output();
    EXPECT_NE(own, held);
    EXPECT_EQ(readFile(identifierFile()), held);

    const std::string secondConsole = second->stop();
    EXPECT_EQ(countOf(secondConsole, heldWarning()), 1u) << secondConsole;
    EXPECT_THAT(secondConsole, testing::ContainsRegex("WARN - [^\n]* Cannot save the node identifier in "));
    EXPECT_THAT(secondConsole, HasSubstr(" Using node identifier " + own + "\n"));
    const std::string firstConsole = first->stop();
    EXPECT_THAT(firstConsole, Not(HasSubstr("Cannot save the node identifier")));
    EXPECT_EQ(readFile(identifierFile()), held);

    // The lock ends with the node: the next one runs under the saved identifier.
    const auto next = startNode("next");
    EXPECT_EQ(next->identifierForMaster(), held);
    EXPECT_THAT(next->stop(), Not(HasSubstr("Cannot save the node identifier")));
}

TEST_F(NodeProgramIdentityTest, NodesStartedTogetherOnAFreshDataFolderSaveOneIdentifier)
{
    const auto one = startNode("one");
    const auto other = startNode("other");
    const std::string oneIdentifier = one->identifierForMaster();
    const std::string otherIdentifier = other->identifierForMaster();
    ASSERT_FALSE(oneIdentifier.empty()) << one->output();
    ASSERT_FALSE(otherIdentifier.empty()) << other->output();
    EXPECT_NE(oneIdentifier, otherIdentifier);

    const std::string saved = readFile(identifierFile());
    const std::string oneConsole = one->stop();
    const std::string otherConsole = other->stop();
    // The node that saved its identifier holds the file; the other said so.
    ASSERT_TRUE(saved == oneIdentifier || saved == otherIdentifier) << saved;
    const std::string& unsavedConsole = saved == oneIdentifier ? otherConsole : oneConsole;
    const std::string& savedConsole = saved == oneIdentifier ? oneConsole : otherConsole;
    EXPECT_EQ(countOf(unsavedConsole, heldWarning()), 1u) << unsavedConsole;
    EXPECT_THAT(savedConsole, Not(HasSubstr("Cannot save the node identifier"))) << savedConsole;
}

// Launchers that close the standard streams: the node's first files and
// sockets must not take their numbers, or the console would be written into
// the identifier file and every start would make a new identifier.
TEST_F(NodeProgramIdentityTest, NodeStartedWithoutStandardStreamsKeepsItsIdentifierFileClean)
{
    std::vector<std::string> identifiers;
    for (const std::string run : {"first", "second"}) {
        SCOPED_TRACE(run);
        SharingNode node(folder.path() / run, dataHome(), true);
        identifiers.push_back(node.identifierForMaster());
        ASSERT_FALSE(identifiers.back().empty()) << readFile(identifierFile());
        node.stop();
    }
    EXPECT_EQ(identifiers[0], identifiers[1]);
    EXPECT_EQ(readFile(identifierFile()), identifiers[0]) << "the identifier alone, no console line";
}

} // namespace
