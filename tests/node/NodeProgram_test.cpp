// The node program as a whole: started as a child process on loop-back
// ports, driven by the test master and ended by the console control signals.

#include "NodeProcess.h"
#include "NodeProgramSupport.h"

#include "distribution/ProtocolRecords.h"
#include "distribution/ProtocolVersion.h"
#include "node/testing/NodeTestSupport.h"
#include "postprocessing/ProcessingParametersWrapper.h"
#include "postprocessing/SimulatedProcessingStep.h"
#include "test-master/TestMaster.h"
#include "vk/base/Utf8.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Distribution::Testing::TestMaster;
using NodeProgramTesting::connectWhenReady;
using NodeProgramTesting::masterSettings;
using NodeProgramTesting::readFile;
using NodeTesting::patience;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr auto banner = "KELMIRO Processing Node\nVersion 2023.2 (28415) SP1\n";

class NodeProgramTest : public testing::Test
{
protected:
    // Every start names a loop-back server, so the node never broadcasts.
    std::vector<std::string> startArguments(std::vector<std::string> more = {}) const
    {
        std::vector<std::string> arguments{"--server", "127.0.0.1", "--port", std::to_string(port)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    // Runs the node until the master has shaken hands, ends it with the
    // signal and answers the identifier it used.
    std::string runUntilSignal(int signal, const std::vector<std::string>& more = {})
    {
        NodeProcess node(startArguments(more), folder.path());
        std::string identifier;
        {
            TestMaster master(masterSettings(port));
            EXPECT_TRUE(connectWhenReady(master, node)) << node.output() << node.errors();
            if (!testing::Test::HasFailure()) {
                const auto handshake = master.handshake();
                identifier = boost::uuids::to_string(std::get<0>(handshake));
                EXPECT_EQ(std::get<1>(handshake), Distribution::Protocol::version);
            }
        }
        node.signal(signal);
        EXPECT_EQ(node.waitForExit(patience), std::optional<int>(0)) << node.output() << node.errors();
        // Nothing was reported on the error stream (no escaped exception).
        EXPECT_EQ(node.errors(), "");
        lastOutput = node.output();
        return identifier;
    }

    NodeTesting::TemporaryFolder folder;
    const std::uint16_t port = NodeTesting::freeConsecutiveTcpPorts(2);
    std::string lastOutput;
};

TEST_F(NodeProgramTest, ServesAMasterAndStopsCleanlyOnEachControlSignal)
{
    const auto identifierFile = NodeProcess::dataFolder(folder.path()) / "node.uuid";
    std::optional<std::string> firstIdentifier;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string identifier = runUntilSignal(signal);
        ASSERT_FALSE(identifier.empty());
        // Made and stored by the first run, read by every later one.
        EXPECT_EQ(readFile(identifierFile), identifier);
        if (firstIdentifier) {
            EXPECT_EQ(identifier, *firstIdentifier);
        }
        firstIdentifier = identifier;

        const std::string& output = lastOutput;
        EXPECT_THAT(output, StartsWith(banner));
        EXPECT_THAT(output, HasSubstr("\nProtocol: 7\nPort:     " + std::to_string(port) + "\n\n"));
        // A fixed port leaves the port sequence alone, so no port is named.
        EXPECT_THAT(output, HasSubstr(" Starting ... \n"));
        EXPECT_THAT(output, HasSubstr(" Starting done\n"));
        EXPECT_THAT(output, HasSubstr(" Using node identifier " + identifier + "\n"));
        EXPECT_THAT(output, HasSubstr(" Distribution server connected: kelmiro-test-master ("));
    }
}

// An idle node announces to a server that never answers, each announcement
// waiting a second for its answer. The three SIGTERMs come a third of a second
// apart in that cycle, so a stop that sat the wait out would take at least
// 0.33 s in the median run whatever the cycle's phase; the median also keeps
// one stall of a loaded machine from failing the test.
TEST_F(NodeProgramTest, AnIdleNodeExitsSoonAfterSigterm)
{
    std::vector<std::chrono::milliseconds> exitTimes;
    for (const auto delay : {0ms, 333ms, 667ms}) {
        NodeProcess node(startArguments(), folder.path());
        {
            // Proves the node serves; it announces from then on.
            TestMaster master(masterSettings(port));
            ASSERT_TRUE(connectWhenReady(master, node)) << node.output() << node.errors();
        }
        std::this_thread::sleep_for(delay);

        const auto signalled = std::chrono::steady_clock::now();
        node.signal(SIGTERM);
        ASSERT_EQ(node.waitForExit(patience), std::optional<int>(0)) << node.output() << node.errors();
        exitTimes.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled));
    }
    std::vector<std::chrono::milliseconds> sorted = exitTimes;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_LT(sorted[1], 300ms) << "exit times " << exitTimes[0].count() << ", " << exitTimes[1].count() << ", "
                                << exitTimes[2].count() << " ms";
}

TEST_F(NodeProgramTest, RandomUuidLeavesTheStoredIdentifierUnused)
{
    const std::string stored = runUntilSignal(SIGINT);
    const auto identifierFile = NodeProcess::dataFolder(folder.path()) / "node.uuid";
    ASSERT_EQ(readFile(identifierFile), stored);

    const std::string random = runUntilSignal(SIGINT, {"--random-uuid"});
    EXPECT_NE(random, stored);
    EXPECT_EQ(readFile(identifierFile), stored);
    EXPECT_THAT(lastOutput, HasSubstr(" Using node identifier " + random + "\n"));
}

TEST_F(NodeProgramTest, RunsAJobAndPrintsItsCourseWithDebugOutputInTheFile)
{
    const auto debugFile = folder.path() / "logs" / "debug.log";
    NodeProcess node(startArguments({"--debug", "discovery,JOBS", "--debug-file", debugFile.string()}),
                     folder.path());
    const auto job = boost::uuids::random_generator()();
    const std::string jobText = boost::uuids::to_string(job);
    {
        TestMaster master(masterSettings(port));
        ASSERT_TRUE(connectWhenReady(master, node)) << node.output() << node.errors();
        master.handshake();

        using namespace Libraries::Devices::Postprocessing;
        auto parameters = std::make_shared<Distributed::ProcessingParametersWrapper>();
        parameters->jobName = L"short job";
        auto step = std::make_shared<SimulatedProcessingStep>();
        step->displayName = L"wait";
        step->duration = 1;
        parameters->steps.push_back(step);
        parameters->outputDirectory = folder.path() / "output";
        std::filesystem::create_directories(parameters->outputDirectory);
        master.startProcessingJob(job, {parameters});

        const auto finished = master.waitForNotification("JobDidFinish", patience);
        ASSERT_TRUE(finished) << node.output() << node.errors();
        EXPECT_EQ(finished->finishType, Distribution::Protocol::JobFinishType::succeeded);
    }
    node.signal(SIGINT);
    ASSERT_EQ(node.waitForExit(patience), std::optional<int>(0)) << node.errors();

    const std::string output = node.output();
    EXPECT_THAT(output, HasSubstr(" Began processing Job " + jobText + "\n"));
    EXPECT_THAT(output, HasSubstr(" Ended processing Job " + jobText + " (succeeded)\n"));
    // Job log lines carry the time of day of the message after the console's stamp.
    EXPECT_THAT(output, testing::ContainsRegex(R"(INFO - [0-9-]+ [0-9:]+ [0-9]{2}:[0-9]{2}:[0-9]{2} )"));
    EXPECT_THAT(output, HasSubstr("DEBUG - "));

    // Every line goes to the debug file too, in a folder the node made.
    const std::string debug = readFile(debugFile);
    EXPECT_THAT(debug, HasSubstr(" Discovery: Announcing (127.0.0.1:4710)"));
    EXPECT_THAT(debug, HasSubstr(" Began processing Job " + jobText + "\n"));
    EXPECT_THAT(debug, Not(HasSubstr(" Rpc: ")));
}

// A master whose name and job try to forge console and job log lines, colour
// the terminal and flood both: every such text is shown on one line, escaped
// and cut, while the job and the master work with the whole text.
TEST_F(NodeProgramTest, ShowsPeerTextEscapedAndCutOnTheConsoleAndInTheJobLog)
{
    NodeProcess node(startArguments(), folder.path());
    const std::string forgedMaster = "evil\nINFO - 2024-01-01 00:00:00 Ended processing Job x (succeeded)\x1b[2J";
    // 5008 characters; its job log entry "Job name: \"...\"" has 5020.
    const std::wstring longJobName = L"job\x1b[31m" + std::wstring(5000, L'n');
    const auto outputDirectory = folder.path() / "output";
    std::filesystem::create_directories(outputDirectory);
    std::vector<std::string> masterEntries;
    {
        auto settings = masterSettings(port);
        settings.name = forgedMaster;
        TestMaster master(settings);
        ASSERT_TRUE(connectWhenReady(master, node)) << node.output() << node.errors();
        master.handshake();

        using namespace Libraries::Devices::Postprocessing;
        auto parameters = std::make_shared<Distributed::ProcessingParametersWrapper>();
        parameters->jobName = longJobName;
        auto step = std::make_shared<SimulatedProcessingStep>();
        step->displayName = L"wait\r\nStep 2: forged";
        step->duration = 0;
        parameters->steps.push_back(step);
        parameters->outputDirectory = outputDirectory;
        master.startProcessingJob(boost::uuids::random_generator()(), {parameters});

        const auto finished = master.waitForNotification("JobDidFinish", patience);
        ASSERT_TRUE(finished) << node.output() << node.errors();
        EXPECT_EQ(finished->finishType, Distribution::Protocol::JobFinishType::succeeded);
        for (const auto& notification : master.notifications())
            if (notification.name == "JobDidLogMessage")
                masterEntries.push_back(NodeProgramTesting::entryOf(notification.message));
    }
    node.signal(SIGINT);
    ASSERT_EQ(node.waitForExit(patience), std::optional<int>(0)) << node.errors();

    const std::string shownJobName = "Job name: \"job\\x1b[31m" + std::string(4077, 'n') + "[... cut, 5020 characters in all]";
    const std::string shownStep = "Step 1: wait\\r\\nStep 2: forged";

    const std::string output = node.output();
    EXPECT_THAT(output, HasSubstr(" Distribution server connected: evil\\nINFO - 2024-01-01 00:00:00 Ended processing "
                                  "Job x (succeeded)\\x1b[2J ("));
    EXPECT_THAT(output, HasSubstr(" " + shownJobName + "\n"));
    EXPECT_THAT(output, HasSubstr(" " + shownStep + "\n"));
    EXPECT_THAT(output, Not(HasSubstr("\x1b"))) << "nothing reaches the terminal as a control sequence";
    EXPECT_THAT(output, Not(HasSubstr("\r")));

    const auto jobLog = NodeProgramTesting::jobLogEntries(outputDirectory / "Postprocessing.log");
    EXPECT_THAT(jobLog, testing::Contains("INFO " + shownJobName));
    EXPECT_THAT(jobLog, testing::Contains("INFO " + shownStep));
    EXPECT_THAT(jobLog, Not(testing::Contains(StartsWith("Step 2: forged")))) << "no entry of its own";

    // The master is the peer that sent these texts; it gets them back whole.
    EXPECT_THAT(masterEntries, testing::Contains("INFO Job name: \"" + vk::toUtf8(longJobName) + "\""));
    EXPECT_THAT(masterEntries, testing::Contains("INFO Step 1: wait\r\nStep 2: forged"));
}

TEST_F(NodeProgramTest, InvalidCommandLinesPrintTheLibraryMessageAndFail)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "unrecognised option '--bogus'"},
        {{"--port", "abc"}, "the argument ('abc') for option '--port' is invalid"},
        {{"--port", "70000"}, "the argument ('70000') for option '--port' is invalid"},
        {{"--server"}, "the required argument for option '--server' is missing"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(message);
        NodeProcess node(arguments, folder.path());
        const auto exitCode = node.waitForExit(patience);
        ASSERT_TRUE(exitCode.has_value());
        EXPECT_NE(*exitCode, 0);
        const std::string output = node.output();
        EXPECT_THAT(output, StartsWith(banner));
        EXPECT_THAT(output, HasSubstr(message));
        EXPECT_THAT(output, Not(HasSubstr("Protocol: ")));
        // The node never started, so it stored no identifier.
        EXPECT_FALSE(std::filesystem::exists(NodeProcess::dataFolder(folder.path()) / "node.uuid"));
    }
}

TEST_F(NodeProgramTest, HelpPrintsTheOptionsOnlyAndSucceeds)
{
    NodeProcess node({"-h", "--port", std::to_string(port)}, folder.path());
    ASSERT_EQ(node.waitForExit(patience), std::optional<int>(0)) << node.errors();
    const std::string output = node.output();
    EXPECT_THAT(output, StartsWith(banner));
    EXPECT_THAT(output, HasSubstr("Options:\n"));
    EXPECT_THAT(output, HasSubstr("print help"));
    EXPECT_THAT(output, HasSubstr("--random-uuid"));
    EXPECT_THAT(output, Not(HasSubstr("Protocol: ")));
    EXPECT_THAT(output, Not(HasSubstr("Starting")));
}

} // namespace
