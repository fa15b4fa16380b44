// The node program's standard output as a daemon meets it: a reader that goes
// away, a reader that stops reading, and a file-size limit on what it writes
// must neither end the node nor hold its stop.

#include "NodeProcess.h"
#include "NodeProgramSupport.h"

#include "node/testing/NodeTestSupport.h"
#include "postprocessing/ProcessingParametersWrapper.h"
#include "postprocessing/SimulatedProcessingStep.h"
#include "test-master/TestMaster.h"

#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Distribution::Protocol::JobFinishType;
using Distribution::Testing::TestMaster;
using NodeProgramTesting::connectWhenReady;
using NodeProgramTesting::masterSettings;
using NodeProgramTesting::readFile;
using NodeProgramTesting::waitUntil;
using NodeTesting::patience;

// Far more than a pipe (64 KiB) and the node's own queue of console lines
// hold: each step's name is printed twice, cut to 4096 characters.
constexpr int noisySteps = 80;

// Lines in the layout of the node's log lines ("INFO - ...").
std::size_t logLinesIn(const std::string& text)
{
    static const std::regex logLine(R"((?:^|\n)[A-Z]+ - )");
    return static_cast<std::size_t>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), logLine), std::sregex_iterator()));
}

class NodeProgramStandardOutputTest : public testing::Test
{
protected:
    void start(const std::vector<std::string>& more = {})
    {
        std::vector<std::string> arguments{"--server", "127.0.0.1", "--port", std::to_string(port), "--random-uuid"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        std::filesystem::create_directories(output());
        NodeProcess::Options options;
        options.outputThroughPipe = true;
        node.emplace(arguments, folder.path(), options);
    }

    void connect()
    {
        master.emplace(masterSettings(port));
        ASSERT_TRUE(connectWhenReady(*master, *node)) << node->errors();
        master->handshake();
    }

    // Runs a job of simulated steps to its end; its identifier.
    std::string runJob(int steps, const std::wstring& stepName)
    {
        using namespace Libraries::Devices::Postprocessing;
        auto parameters = std::make_shared<Distributed::ProcessingParametersWrapper>();
        parameters->jobName = L"console job";
        for (int index = 0; index < steps; ++index) {
            auto step = std::make_shared<SimulatedProcessingStep>();
            step->displayName = stepName;
            step->duration = 0;
            parameters->steps.push_back(step);
        }
        parameters->outputDirectory = output();
        master->clearNotifications();
        const auto job = boost::uuids::random_generator()();
        master->startProcessingJob(job, {parameters});
        const auto finished = master->waitForNotification("JobDidFinish", patience);
        EXPECT_TRUE(finished) << node->errors();
        if (finished) {
            EXPECT_EQ(finished->finishType, JobFinishType::succeeded);
        }
        return boost::uuids::to_string(job);
    }

    void runNoisyJob() { runJob(noisySteps, std::wstring(4000, L'n')); }

    std::filesystem::path output() const { return folder.path() / "output"; }

    NodeTesting::TemporaryFolder folder;
    const std::uint16_t port = NodeTesting::freeConsecutiveTcpPorts(2);
    std::optional<NodeProcess> node;
    std::optional<TestMaster> master;
};

// As `kelmiro-node | head -1`: the reader takes the first line and goes away.
TEST_F(NodeProgramStandardOutputTest, ReaderThatGoesAwayAfterTheFirstLineLeavesTheNodeServing)
{
    start();
    ASSERT_TRUE(waitUntil([&] { return node->output().find('\n') != std::string::npos; }, patience));
    node->closeOutput();

    connect();
    runJob(2, L"wait");
    runJob(1, L"wait");

    node->signal(SIGTERM);
    EXPECT_EQ(node->waitForExit(patience), std::optional<int>(0)) << node->errors();
    EXPECT_EQ(node->errors(), "");
}

// A pager left alone: nothing reads the pipe while jobs print far more than
// it holds. The node goes on serving and a stop signal still ends it.
TEST_F(NodeProgramStandardOutputTest, NodeWhoseOutputNobodyReadsServesAndEndsSoonAfterSigterm)
{
    start();
    connect();
    runNoisyJob();
    runJob(1, L"wait");

    const auto signalled = std::chrono::steady_clock::now();
    node->signal(SIGTERM);
    EXPECT_EQ(node->waitForExit(patience, NodeProcess::PipeWhileWaiting::leaveUnread), std::optional<int>(0))
        << node->errors();
    // The node's own bound for writing what it still holds is 2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 10s);
    EXPECT_EQ(node->errors(), "");
}

// Once the reader drains the pipe, the lines lost meanwhile are counted where
// they were lost, and later lines follow as they are logged. The debug file
// has every line: its lines are those shown plus those counted.
TEST_F(NodeProgramStandardOutputTest, LinesDroppedWhileNobodyReadsAreCountedOnceTheReaderDrains)
{
    const auto debugFile = folder.path() / "console.log";
    start({"--debug-file", debugFile.string()});
    connect();
    runNoisyJob();

    static const std::regex notice(R"(\n\.\.\. (\d+) console lines were dropped while the output was not read\n)");
    ASSERT_TRUE(waitUntil([&] { return std::regex_search(node->output(), notice); }, patience))
        << node->output().size() << " bytes read";
    const std::string job = runJob(1, L"wait");
    const std::string ended = " Ended processing Job " + job + " (succeeded)\n";
    EXPECT_TRUE(waitUntil([&] { return node->output().find(ended) != std::string::npos; }, patience));

    node->signal(SIGTERM);
    ASSERT_EQ(node->waitForExit(patience), std::optional<int>(0)) << node->errors();
    const std::string shown = node->output();
    std::smatch first;
    ASSERT_TRUE(std::regex_search(shown, first, notice));
    EXPECT_LT(static_cast<std::size_t>(first.position()), shown.find(ended));
    std::size_t dropped = 0;
    for (std::sregex_iterator match(shown.begin(), shown.end(), notice), end; match != end; ++match)
        dropped += std::stoul((*match)[1]);
    EXPECT_EQ(logLinesIn(readFile(debugFile)), logLinesIn(shown) + dropped);
}

} // namespace
