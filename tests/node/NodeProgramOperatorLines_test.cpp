// What the node program tells the operator while it goes on as designed: an
// identifier it cannot keep, a port it cannot open, and its console lines as
// they happen, whatever its standard output is.

#include "NodeProcess.h"
#include "NodeProgramSupport.h"

#include "node/testing/NodeTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using NodeProgramTesting::countOf;
using NodeProgramTesting::readFile;
using NodeProgramTesting::waitUntil;
using NodeTesting::patience;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::StartsWith;

// The whole line that holds the text, empty when none does.
std::string lineHolding(const std::string& text, const std::string& part)
{
    // Looks at the first occurrence only. In "a\nWARN - b c\n" the part "b" is found at 9, the
    // line break before it at 1, so the line starts at 2 and ends before the break at 12: "WARN -
    // b c".
    const auto at = text.find(part);
    if (at == std::string::npos)
        return {};
    const auto begin = text.rfind('\n', at);
    const auto first = begin == std::string::npos ? 0 : begin + 1;
    // Without a line break after the part the length becomes huge, and substr cuts it at the end
    // of the text.
    return text.substr(first, text.find('\n', at) - first);
}

// Runs one node at a time on a fixed port and follows it through its debug file, which can be read
// while the node is still running.
class NodeProgramOperatorLinesTest : public testing::Test
{
protected:
    NodeProcess& start(const std::vector<std::string>& arguments, const NodeProcess::Options& options = {})
    {
        // The former node goes first, as it holds the port and the debug file. The file is then
        // removed, because old lines in it would satisfy waitForConsole before the new node has
        // printed anything. The returned reference is valid until the next start.
        node.reset();
        std::filesystem::remove(debugFile());
        std::vector<std::string> all{"--server", "127.0.0.1", "--port", std::to_string(port), "--debug-file",
                                     debugFile().string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        node.emplace(all, folder.path(), options);
        return *node;
    }

    // The debug file is flushed at every line, so it shows the console as it goes.
    bool waitForConsole(const std::string& text)
    {
        const auto printed = [&] { return readFile(debugFile()).find(text) != std::string::npos; };
        // Stops early when the node has exited, since no more text will come; a limit of zero asks
        // for the exit without waiting.
        waitUntil([&] { return printed() || node->waitForExit(std::chrono::milliseconds(0)); }, patience);
        // Reads the file once more, because the node may have printed the text just before the
        // exit that ended the wait.
        return printed();
    }

    // Needs a running node. Exit code 0 also shows that the trouble a test provoked did not end
    // the node beforehand with an error.
    void interrupt()
    {
        node->signal(SIGINT);
        EXPECT_EQ(node->waitForExit(patience), std::optional<int>(0)) << node->output() << node->errors();
        EXPECT_EQ(node->errors(), "");
    }

    std::filesystem::path debugFile() const { return folder.path() / "console.log"; }

    // Declared before the node and so removed after it has been destroyed.
    NodeTesting::TemporaryFolder folder;
    const std::uint16_t port = NodeTesting::freeConsecutiveTcpPorts(2);
    std::optional<NodeProcess> node;
};

TEST_F(NodeProgramOperatorLinesTest, IdentifierThatCannotBeSavedIsNamedWithTheSystemsReason)
{
    // Each element stays within the system's limit for one name (255 bytes);
    // together they pass the limit for a path (4096 bytes).
    std::filesystem::path beyondLimit = folder.path();
    // 22 elements of 200 letters with a separator each add 22 * 201 = 4422 bytes to the folder's
    // path, more than 4096, while every single name stays below 255.
    for (int element = 0; element < 22; ++element)
        beyondLimit /= std::string(200, static_cast<char>('a' + element));

    const struct
    {
        const char* why;
        std::filesystem::path dataHome;
        bool folderInTheWay;
        const char* reason;
    } cases[] = {
        {"a folder named node.uuid", folder.path() / "data", true, "Is a directory"},
        {"a data folder past the path limit", beyondLimit, false, "File name too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::filesystem::path identifierFile =
            c.dataHome / "Vemko" / "KELMIRO Processing Node" / "node.uuid";
        // A folder in the place of the file makes opening it for writing fail. The other case
        // needs no preparation, as its path cannot even be created.
        if (c.folderInTheWay)
            std::filesystem::create_directories(identifierFile);

        NodeProcess::Options options;
        options.dataHome = c.dataHome;
        start({}, options);
        // This line shows that the node went on with an identifier although it could not save one.
        ASSERT_TRUE(waitForConsole(" Using node identifier ")) << readFile(debugFile());
        interrupt();

        // Read after the node's end, so a repeated warning would be in the text and the count
        // below would notice it.
        const std::string console = readFile(debugFile());
        const std::string warning = " Cannot save the node identifier in " + identifierFile.string() + ": " +
                                    c.reason + "\n";
        EXPECT_EQ(countOf(console, warning), 1u) << console;
        EXPECT_THAT(lineHolding(console, warning), StartsWith("WARN - "));
    }
}

TEST_F(NodeProgramOperatorLinesTest, PortHeldByAnotherProgramIsNamedWithTheSystemsReason)
{
    // Must take the port before the node starts, and keeps it until the test ends.
    const NodeTesting::BusyPort holder(port);
    start({"--random-uuid"});
    // The node stays alive after the failed start: interrupt still expects it to react to the
    // signal and exit with 0.
    ASSERT_TRUE(waitForConsole(" Starting failed\n")) << readFile(debugFile());
    interrupt();

    const std::string console = readFile(debugFile());
    const std::string reason = " Cannot bind TCP port " + std::to_string(port) + ": Address already in use\n";
    EXPECT_EQ(countOf(console, reason), 1u) << console;
    EXPECT_THAT(lineHolding(console, reason), StartsWith("WARN - "));
    // The reason has to stand between the start attempt and its failure, so that the operator
    // reads them as one event.
    EXPECT_LT(console.find(" Starting ... "), console.find(reason)) << console;
    EXPECT_LT(console.find(reason), console.find(" Starting failed\n")) << console;
    EXPECT_THAT(console, ContainsRegex("ERROR - [^\n]* Starting failed\n"));
}

TEST_F(NodeProgramOperatorLinesTest, ConsoleLinesReachStandardOutputWhenTheyAreLogged)
{
    // The text of a UUID has 36 characters: 32 hexadecimal digits and 4 hyphens. [^\n]* keeps the
    // match within one line.
    static const std::regex identifierLine(R"(INFO - [^\n]* Using node identifier [0-9a-f-]{36}\n)");
    // C and C++ output is commonly held back in a buffer when it does not go to a terminal, so
    // both kinds of redirection are tried.
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "standard output is a pipe" : "standard output is a file");
        NodeProcess::Options options;
        options.outputThroughPipe = pipe;
        NodeProcess& process = start({}, options);
        const auto identifierShown = [&] { return std::regex_search(process.output(), identifierLine); };
        // The debug file tells when the line was logged; standard output must have it by then.
        ASSERT_TRUE(waitForConsole(" Using node identifier ")) << readFile(debugFile());
        // The node is still running here, so text that is flushed only at exit would not arrive in
        // time.
        EXPECT_TRUE(waitUntil(identifierShown, std::chrono::seconds(5))) << process.output();
        // Taken before the interrupt, so the checks below cover what was visible during the run.
        const std::string running = process.output();
        EXPECT_THAT(running, HasSubstr("KELMIRO Processing Node\nVersion "));
        EXPECT_THAT(running, HasSubstr("\nProtocol: 7\nPort:     " + std::to_string(port) + "\n\n"));
        EXPECT_THAT(running, ContainsRegex("INFO - [^\n]* Starting done\n"));

        interrupt();
    }
}

} // namespace
