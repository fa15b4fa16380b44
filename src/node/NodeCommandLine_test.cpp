/*
 * Checks the command line from raw arguments to their effect on a real application and console,
 * and the texts shown to the user. The cases go through parse() and then apply(), and read the
 * result back as the fixed port and the mask of debug categories. Others stop at a help request or
 * an error and check that nothing was applied. The fixture's run() bundles these steps for tests
 * that need no console of their own.
 */
#include "node/NodeCommandLine.h"

#include "node/Log4CPlusConsole.h"
#include "node/ProcessingNodeApplication.h"
#include "node/testing/NodeTestSupport.h"
#include "vk/base/Utf8Path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/program_options/errors.hpp>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using NodeTesting::ProgramArguments;

// Each category is one bit of the mask, so several names add up: jobs is 2, rpc is 8, and both
// together give 10.
constexpr std::uint32_t jobs = 1u << 1;
constexpr std::uint32_t rpc = 1u << 3;
// The 31 low bits; the sign bit of a 32-bit int stays clear.
constexpr std::uint32_t all = 0x7FFFFFFFu;

class NodeCommandLineTest : public ::testing::Test
{
protected:
    // Parses and applies the arguments after the program name; true for help.
    bool run(std::vector<std::string> arguments)
    {
        // The parser skips the first argument as the program name; without this it would swallow
        // the first option.
        arguments.insert(arguments.begin(), "kelmiro-node");
        std::vector<const char*> argv;
        // The pointers borrow from the strings, so arguments must not change from here until
        // parsing is done.
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        NodeCommandLine commandLine(application, console);
        if (commandLine.parse(static_cast<int>(argv.size()), argv.data()))
            return true;
        commandLine.apply();
        return false;
    }

    // Declared before the application, which is built from its argc and argv; members are
    // initialised in this order.
    ProgramArguments arguments;
    ProcessingNodeApplication application{arguments.argc, arguments.argv};
    Log4CPlusConsole console;
};

// One command line and the state expected after it; port 0 and mask 0 mean that the option left
// nothing behind.
struct OptionCase
{
    std::vector<std::string> arguments;
    std::uint16_t port;
    std::uint32_t categories;
    const char* why;
};

TEST_F(NodeCommandLineTest, AppliesThePortAndTheDebugNames)
{
    const std::vector<OptionCase> cases = {
        {{}, 0, 0, "nothing given"},
        {{"--port", "55010"}, 55010, 0, "a fixed port"},
        {{"-p", "0"}, 0, 0, "port 0 means none"},
        {{"--po=65535"}, 65535, 0, "an abbreviated long name with its value attached"},
        {{"--debug"}, 0, 0, "debug without a value enables nothing"},
        {{"--debug", "Jobs,RPC"}, 0, jobs | rpc, "names separated by commas, any case"},
        {{"--debug", "jobs", "rpc"}, 0, jobs | rpc, "names as separate tokens"},
        {{"--debug", ",jobs,", "--port", "7"}, 7, jobs, "empty pieces match nothing; the next option ends the list"},
        {{"--debug", "*"}, 0, all, "every category"},
        {{"--debug", "*,nonsense"}, 0, all, "the rest of a value after * is skipped"},
        {{"--debug", "nonsense"}, 0, 0, "unknown names are ignored"},
        {{"--debug=heartbeat", "-r", "-s", "127.0.0.1"}, 0, 1u << 2, "with the other options"},
    };
    for (const OptionCase& option : cases) {
        SCOPED_TRACE(option.why);
        // A fresh console per case; the port is only ever set.
        application.setPort(0);
        Log4CPlusConsole caseConsole;
        // Also new for each case: the option library keeps a value already stored, so the port of
        // an earlier case would win over a later one.
        NodeCommandLine commandLine(application, caseConsole);
        std::vector<const char*> argv{"kelmiro-node"};
        for (const std::string& argument : option.arguments)
            argv.push_back(argument.c_str());
        ASSERT_FALSE(commandLine.parse(static_cast<int>(argv.size()), argv.data()));
        commandLine.apply();
        EXPECT_EQ(application.fixedPort(), option.port);
        EXPECT_EQ(caseConsole.debugCategories(), option.categories);
    }
}

TEST_F(NodeCommandLineTest, HelpIsReportedBeforeAnythingIsApplied)
{
    // The port is valid and gets parsed, but run() returns before apply(), so it never reaches the
    // application.
    EXPECT_TRUE(run({"-h", "--port", "5"}));
    EXPECT_EQ(application.fixedPort(), 0);
    EXPECT_TRUE(run({"--debug", "jobs", "--help"}));
    EXPECT_EQ(console.debugCategories(), 0u);
}

TEST_F(NodeCommandLineTest, RefusesInvalidCommandLinesWithTheLibraryMessage)
{
    // 70000 is above 65535, the largest 16-bit port. "--deb" begins both "--debug" and
    // "--debug-file", whereas "--po" in the cases above fits only "--port" and is accepted.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "unrecognised option '--bogus'"},
        {{"--port", "abc"}, "the argument ('abc') for option '--port' is invalid"},
        {{"--port", "70000"}, "the argument ('70000') for option '--port' is invalid"},
        {{"--port"}, "the required argument for option '--port' is missing"},
        {{"--deb", "jobs"}, "ambiguous"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(message);
        try {
            run(arguments);
            // Reached only when nothing was thrown.
            ADD_FAILURE() << "accepted";
        } catch (const boost::program_options::error& error) {
            EXPECT_THAT(error.what(), testing::HasSubstr(message));
        }
    }
    // These errors come out of parse(), before a notifier has run, so the port is still the
    // initial one.
    EXPECT_EQ(application.fixedPort(), 0);
}

TEST_F(NodeCommandLineTest, RefusesADebugFileWhoseNameIsNotUtf8ByName)
{
    try {
        // The bytes FF and FE occur in no UTF-8 text. Parsing stores them as they are; the
        // exception comes from the notifier that apply() runs, and its message shows them as
        // escapes.
        run({"--debug-file", "/tmp/debug \xff\xfe.log"});
        ADD_FAILURE() << "accepted";
    } catch (const vk::InvalidPathName& error) {
        EXPECT_EQ(error.message(), L"File name is not valid UTF-8: \"/tmp/debug \\xff\\xfe.log\"");
    }
}

TEST_F(NodeCommandLineTest, DescribesTheOptionsWithTheirHelpTexts)
{
    NodeCommandLine commandLine(application, console);
    const auto& options = commandLine.description();
    // False asks for the exact name, without matching abbreviations.
    EXPECT_EQ(options.find("port", false).description(),
              "port to listen on (if unspecified, an available port in the range 55000-56000 will be used)");
    std::ostringstream help;
    help << options;
    EXPECT_THAT(help.str(), testing::StartsWith("Options:\n"));
    for (const char* name : {"-h [ --help ]", "-p [ --port ]", "-s [ --server ]", "-r [ --random-uuid ]",
                             "--debug", "--debug-file", "print help", "show debug output",
                             "file for writing debug output"})
        EXPECT_THAT(help.str(), testing::HasSubstr(name));
}

TEST(PortLine, NamesTheFixedPortOrTheRange)
{
    EXPECT_EQ(portLine(0, {55000, 56000}), "Port:     random from 55000-56000");
    EXPECT_EQ(portLine(55010, {55000, 56000}), "Port:     55010");
}

} // namespace
