// Jobs run by the node program: the built kelmiro-node as a child process,
// driven by the test master, running real steps (a file copy, simulated
// steps and the fake external tool) into a job log on disk.

#include "FakeToolLink.h"
#include "NodeProcess.h"
#include "NodeProgramSupport.h"

#include "distribution/ProtocolRecords.h"
#include "distribution/Socket.h"
#include "node/testing/NodeTestSupport.h"
#include "ymf/nodes/testing/MaterialFiles.h"
#include "postprocessing/AddMeasurementsToYmfFileStep.h"
#include "postprocessing/CopyFileStep.h"
#include "postprocessing/ExpertExternalProgramProcessingStep.h"
#include "postprocessing/FailingSimulatedProcessingStep.h"
#include "postprocessing/ProcessingParametersWrapper.h"
#include "postprocessing/SimulatedProcessingStep.h"
#include "postprocessing/UnmetPreconditionSimulatedProcessingStep.h"
#include "test-master/TestMaster.h"
#include "vk/measurement/DeviceDescription.h"
#include "vk/measurement/Measurement.h"
#include "vk/base/Utf8.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <netinet/in.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace NodeProgramTesting;
using Distribution::Protocol::JobFinishType;
using Distribution::Protocol::JobState;
using Distribution::Testing::ReceivedNotification;
using Distribution::Testing::TestMaster;
using NodeTesting::patience;
using testing::AllOf;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Matcher;
using testing::Not;
using testing::StartsWith;

namespace Steps = Libraries::Devices::Postprocessing;
using StepPointer = std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep>;

const std::string abortedEntry = "ERROR The postprocessing step was aborted by the user";

std::string generic(const std::filesystem::path& path)
{
    return path.generic_string();
}

std::vector<std::string> namesOf(const std::vector<ReceivedNotification>& notifications)
{
    std::vector<std::string> names;
    for (const auto& notification : notifications)
        names.push_back(notification.name);
    return names;
}

// The log messages in arrival order, as entries; each must carry the next index.
std::vector<std::string> logEntriesOf(const std::vector<ReceivedNotification>& notifications)
{
    std::vector<std::string> entries;
    for (const auto& notification : named(notifications, "JobDidLogMessage")) {
        EXPECT_EQ(notification.messageIndex, entries.size()) << "index of " << entryOf(notification.message);
        entries.push_back(entryOf(notification.message));
    }
    return entries;
}

std::vector<std::string> entriesOf(const std::vector<Distribution::Protocol::LogMessage>& messages)
{
    std::vector<std::string> entries;
    for (const auto& message : messages)
        entries.push_back(entryOf(message));
    return entries;
}

// The last entries, at most count of them.
std::vector<std::string> tail(const std::vector<std::string>& entries, std::size_t count)
{
    return std::vector(entries.end() - static_cast<std::ptrdiff_t>(std::min(count, entries.size())), entries.end());
}

bool processExists(int pid)
{
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

class NodeProgramJobTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(output());
        startNode();
    }

    // A node of its own for each start, so that a test may end one with a signal.
    void startNode()
    {
        master.reset();
        node.reset();
        port = NodeTesting::freeConsecutiveTcpPorts(2);
        node.emplace(std::vector<std::string>{"--server", "127.0.0.1", "--port", std::to_string(port),
                                              "--random-uuid"},
                     folder.path());
        master.emplace(masterSettings(port));
        ASSERT_TRUE(connectWhenReady(*master, *node)) << node->output() << node->errors();
        nodeIdentifier = std::get<0>(master->handshake());
    }

    // Ends the node as an operator would and answers its console output.
    std::string stopNode(int signal = SIGINT)
    {
        node->signal(signal);
        EXPECT_EQ(node->waitForExit(patience), std::optional<int>(0)) << node->output() << node->errors();
        EXPECT_EQ(node->errors(), "");
        return node->output();
    }

    std::filesystem::path output() const { return folder.path() / "output"; }
    std::filesystem::path jobLog() const { return output() / "Postprocessing.log"; }

    std::shared_ptr<Steps::Distributed::ProcessingParametersWrapper> job(std::vector<StepPointer> steps) const
    {
        auto parameters = std::make_shared<Steps::Distributed::ProcessingParametersWrapper>();
        parameters->jobName = L"e2e job";
        parameters->steps = std::move(steps);
        parameters->outputDirectory = output();
        return parameters;
    }

    boost::uuids::uuid startJob(std::vector<StepPointer> steps)
    {
        const auto identifier = boost::uuids::random_generator()();
        master->startProcessingJob(identifier, {job(std::move(steps))});
        return identifier;
    }

    // Every notification up to the job's end; empty when it did not end in time.
    std::vector<ReceivedNotification> notificationsUntil(const std::string& last)
    {
        if (!master->waitForNotification(last, patience))
            return {};
        return master->notifications();
    }

    // Waits until the job has logged an entry that starts with the text.
    bool waitForLogEntry(const std::string& start)
    {
        return waitUntil(
            [&] {
                for (const auto& notification : named(master->notifications(), "JobDidLogMessage"))
                    if (entryOf(notification.message).rfind(start, 0) == 0)
                        return true;
                return false;
            },
            patience);
    }

    static std::shared_ptr<Steps::SimulatedProcessingStep> simulated(std::wstring name, double duration)
    {
        auto step = std::make_shared<Steps::SimulatedProcessingStep>();
        step->displayName = std::move(name);
        step->duration = duration;
        return step;
    }

    std::shared_ptr<Steps::ExpertExternalProgramProcessingStep> toolStep(const std::string& scenario,
                                                                         std::vector<std::wstring> more = {})
    {
        const auto file = folder.path() / ("scenario-" + std::to_string(++scenarioCount) + ".txt");
        std::ofstream(file, std::ios::binary) << scenario;
        auto step = std::make_shared<Steps::ExpertExternalProgramProcessingStep>();
        step->displayName = L"Run tool";
        step->programFile = tool.programFileName();
        step->weight = 2;
        // Quoted: the command line is split at blanks, and the folder might hold one.
        step->argumentList = {L"--scenario=\"" + file.wstring() + L"\""};
        step->argumentList.insert(step->argumentList.end(), more.begin(), more.end());
        return step;
    }

    NodeTesting::TemporaryFolder folder;
    FakeToolLink tool;
    std::uint16_t port = 0;
    std::optional<NodeProcess> node;
    std::optional<TestMaster> master;
    boost::uuids::uuid nodeIdentifier{};
    int scenarioCount = 0;
};

TEST_F(NodeProgramJobTest, JobOfCopySimulatedAndToolStepsSucceedsAndTheMasterSeesExactlyItsLog)
{
    const auto source = folder.path() / "input" / "source.txt";
    std::filesystem::create_directories(source.parent_path());
    std::ofstream(source, std::ios::binary) << "measured data\n";
    const auto target = output() / "results" / "copy.txt";
    auto copy = std::make_shared<Steps::CopyFileStep>();
    copy->readableFiles[source.native()] = 1;
    copy->sourcePath = source.native();
    copy->targetPath = target.native();

    auto run = toolStep("print tool started\n"
                        "progress 50 Decoding patterns\n"
                        "args\n"
                        "blocked-signals\n"
                        "nice\n",
                        {L"--in", L"x"});
    // As the job gives them: one blank between, quotes kept.
    const std::string arguments = vk::toUtf8(run->argumentList.front()) + " --in x";
    const std::string program = vk::toUtf8(tool.programFileName());

    const auto jobIdentifier = startJob({copy, simulated(L"Wait", 1.0), run});
    const auto notifications = notificationsUntil("JobDidFinish");
    ASSERT_FALSE(notifications.empty()) << node->output();

    // The job log: parameters, then the steps with what each logged.
    const std::vector<Matcher<std::string>> expected = {
        "INFO Postprocessing parameters:",
        "INFO Job name: \"e2e job\"",
        "INFO Copy file \"source.txt\": copy \"" + generic(source) + "\" to \"" + generic(target) + "\"",
        "INFO simulate execution of step \"Wait\" for 1.000000 seconds",
        "INFO Run tool: \"" + program + "\" " + arguments,
        "----",
        "INFO Starting postprocessing...",
        "----",
        "INFO Step 1: Copy file \"source.txt\"",
        "INFO Copying \"" + generic(source) + "\" to \"" + generic(target) + "\"...",
        "----",
        "INFO Step 2: Wait",
        AllOf(StartsWith("INFO Simulate execution of step \"Wait\" for "), EndsWith(" seconds")),
        "INFO step finished",
        "----",
        "INFO Step 3: Run tool",
        "INFO \"" + generic(tool.path()) + "\" " + arguments,
        "INFO tool started",
        "INFO Decoding patterns",
        "INFO arg --in",
        "INFO arg x",
        // The node blocks its console signals; its tools must not inherit that.
        "INFO blocked",
        // Below normal priority (a test run at a lower priority keeps its own).
        testing::Truly([](const std::string& entry) {
            std::smatch match;
            static const std::regex nice(R"(INFO nice (\d+))");
            return std::regex_match(entry, match, nice) && std::stoi(match[1].str()) >= 10;
        }),
        "INFO process \"" + program + "\" finished",
        "INFO Postprocessing completed successfully",
        "----",
    };
    const auto fileEntries = jobLogEntries(jobLog());
    EXPECT_THAT(fileEntries, ElementsAreArray(expected));
    EXPECT_EQ(readFile(target), "measured data\n");

    // The master saw the job begin first and end last, each message once with
    // its running index: the node's own line, then exactly the job log.
    const auto& begin = notifications.front();
    EXPECT_EQ(begin.name, "JobDidBegin");
    EXPECT_EQ(begin.node, nodeIdentifier);
    EXPECT_EQ(begin.job, jobIdentifier);
    EXPECT_EQ(begin.hostName, hostName());
    EXPECT_EQ(begin.rpcPort, port);
    for (const auto& notification : notifications) {
        EXPECT_EQ(notification.node, nodeIdentifier) << notification.name;
        EXPECT_EQ(notification.job, jobIdentifier) << notification.name;
    }
    EXPECT_THAT(namesOf(notifications), testing::Each(testing::AnyOf("JobDidBegin", "JobDidLogMessage",
                                                                     "JobProgressDidChange", "JobDidFinish")));
    EXPECT_EQ(named(notifications, "JobDidBegin").size(), 1u);
    EXPECT_EQ(notifications.back().finishType, JobFinishType::succeeded);

    std::vector<std::string> masterExpected{"INFO Processing job on node \"" + hostName() + "\""};
    masterExpected.insert(masterExpected.end(), fileEntries.begin(), fileEntries.end());
    EXPECT_EQ(logEntriesOf(notifications), masterExpected);
    EXPECT_EQ(entriesOf(master->getCurrentLogMessages()), masterExpected);

    // Progress: first at once, then throttled, never backwards, and the final
    // value once more right before the end.
    std::vector<double> progress;
    for (const auto& notification : named(notifications, "JobProgressDidChange"))
        progress.push_back(notification.progress);
    ASSERT_GE(progress.size(), 2u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << testing::PrintToString(progress);
    EXPECT_GE(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(notifications[notifications.size() - 2].name, "JobProgressDidChange");

    const auto details = master->getCurrentJobDetails();
    ASSERT_TRUE(details);
    EXPECT_EQ(std::get<0>(*details), jobIdentifier);
    EXPECT_EQ(std::get<2>(*details).state, JobState::succeeded);
    EXPECT_EQ(std::get<2>(*details).progress, 1.0);

    const std::string console = stopNode();
    const std::string jobText = boost::uuids::to_string(jobIdentifier);
    EXPECT_THAT(console, HasSubstr(" Began processing Job " + jobText + "\n"));
    EXPECT_THAT(console, HasSubstr(" Postprocessing completed successfully\n"));
    EXPECT_THAT(console, HasSubstr(" Ended processing Job " + jobText + " (succeeded)\n"));
}

struct FailureCase
{
    const char* why;
    std::function<std::vector<StepPointer>()> steps;
    // The master's last log message.
    std::string error;
    // The job log's last entries: the failure itself is reported to the master only.
    std::vector<Matcher<std::string>> logEnd;
};

TEST_F(NodeProgramJobTest, FailingStepEndsTheJobAsFailedWithTheReasonForTheMaster)
{
    // Made inside the test: the tool step needs the fixture.
    const std::vector<FailureCase> cases = {
        {"a simulated failure after its wait",
         []() -> std::vector<StepPointer> {
             auto failing = std::make_shared<Steps::FailingSimulatedProcessingStep>();
             failing->displayName = L"Fail";
             failing->duration = 0.2;
             return {simulated(L"Wait", 0.1), failing, simulated(L"Never", 0.1)};
         },
         "ERROR Internal error: Simulated processing step failed",
         {"INFO Step 2: Fail", StartsWith("INFO Simulate execution of step \"Fail\" for ")}},
        {"a tool that exits with code 3",
         [this]() -> std::vector<StepPointer> {
             return {toolStep("print working\nexit 3\n"), simulated(L"Never", 0.1)};
         },
         "ERROR The postprocessing step exited with error code 3",
         {"INFO working"}},
    };
    for (const FailureCase& failure : cases) {
        SCOPED_TRACE(failure.why);
        master->clearNotifications();
        std::filesystem::remove(jobLog());

        startJob(failure.steps());
        const auto notifications = notificationsUntil("JobDidFinish");
        ASSERT_FALSE(notifications.empty()) << node->output();
        EXPECT_EQ(notifications.back().finishType, JobFinishType::failed);

        EXPECT_THAT(tail(logEntriesOf(notifications), 1), ElementsAre(failure.error));

        const auto fileEntries = jobLogEntries(jobLog());
        EXPECT_THAT(tail(fileEntries, failure.logEnd.size()), ElementsAreArray(failure.logEnd));
        EXPECT_THAT(fileEntries, Not(testing::Contains("INFO Step 3: Never")));
        EXPECT_THAT(fileEntries, Not(testing::Contains("INFO Postprocessing completed successfully")));

        const auto details = master->getCurrentJobDetails();
        ASSERT_TRUE(details);
        EXPECT_EQ(std::get<2>(*details).state, JobState::failed);
    }
    stopNode();
}

// Measurements reach the node only inside jobs, and this node knows no
// instrument class to read them into: a job that carries one is refused as
// it is read, while a Ymf step without measurements runs.
TEST_F(NodeProgramJobTest, YmfMeasurementStepRunsWithoutMeasurementsAndJobsCarryingOneAreRefused)
{
    const auto ymf = folder.path() / "material.ymf";
    Libraries::Materials::testing::writeMaterialFile(boost::filesystem::path(ymf.native()), {{"M", {}}});
    auto add = std::make_shared<Steps::AddMeasurementsToYmfFileStep>();
    add->materialName = L"M";
    add->ymfFilePath = ymf.native();

    startJob({add});
    const auto notifications = notificationsUntil("JobDidFinish");
    ASSERT_FALSE(notifications.empty()) << node->output();
    EXPECT_EQ(notifications.back().finishType, JobFinishType::succeeded);
    const auto entries = jobLogEntries(jobLog());
    EXPECT_THAT(entries, testing::Contains("INFO Store measurement data: adding 0 measurements for material \"M\" to \""
                                           + generic(ymf) + "\""));
    EXPECT_THAT(entries, testing::Contains("INFO Postprocessing completed successfully"));

    master->clearNotifications();
    auto carrying = std::make_shared<Steps::AddMeasurementsToYmfFileStep>(*add);
    carrying->measurements = {std::make_shared<vk::measurement::Measurement>(
        vk::measurement::Measurement::InstrumentPointer(std::make_shared<vk::measurement::DeviceDescription>(L"DV")),
        L"carried")};
    try {
        startJob({carrying});
        ADD_FAILURE() << "the job carrying a measurement was taken";
    } catch (const std::exception& error) {
        EXPECT_THAT(error.what(), HasSubstr("cannot be deserialized"));
    }

    const auto next = startJob({simulated(L"Quick", 0.0)});
    const auto finished = master->waitForNotification("JobDidFinish", patience);
    ASSERT_TRUE(finished) << node->output();
    EXPECT_EQ(finished->job, next);
    stopNode();
}

// The precondition check runs while the job is prepared, before it begins:
// the job cannot begin, leaves no job behind, and the node takes the next one.
TEST_F(NodeProgramJobTest, UnmetPreconditionMeansTheJobCannotBegin)
{
    auto unmet = std::make_shared<Steps::UnmetPreconditionSimulatedProcessingStep>();
    unmet->displayName = L"Unmet";
    unmet->duration = 0.1;
    const auto refused = startJob({simulated(L"Wait", 0.1), unmet});

    const auto notifications = notificationsUntil("JobCannotBegin");
    ASSERT_FALSE(notifications.empty()) << node->output();
    EXPECT_THAT(namesOf(notifications),
                ElementsAre("JobDidLogMessage", "JobDidLogMessage", "JobDidLogMessage", "JobCannotBegin"));
    EXPECT_EQ(notifications.back().node, nodeIdentifier);
    EXPECT_EQ(notifications.back().job, refused);
    EXPECT_THAT(logEntriesOf(notifications),
                ElementsAre("ERROR Internal error: Simulated precondition failed",
                            "ERROR The job cannot be processed on node \"" + hostName() + "\"", "----"));
    EXPECT_FALSE(std::filesystem::exists(jobLog()));

    EXPECT_FALSE(master->getCurrentJobDetails());
    EXPECT_TRUE(master->getCurrentLogMessages().empty());
    EXPECT_EQ(master->getCurrentProgress(), 0.0);

    master->clearNotifications();
    const auto next = startJob({simulated(L"Quick", 0.0)});
    const auto finished = master->waitForNotification("JobDidFinish", patience);
    ASSERT_TRUE(finished) << node->output();
    EXPECT_EQ(finished->job, next);
    EXPECT_EQ(finished->finishType, JobFinishType::succeeded);

    const std::string console = stopNode();
    EXPECT_THAT(console, HasSubstr(" Internal error: Simulated precondition failed\n"));
    EXPECT_THAT(console, Not(HasSubstr("Began processing Job " + boost::uuids::to_string(refused))));
    EXPECT_THAT(console, Not(HasSubstr("Ended processing Job " + boost::uuids::to_string(refused))));
}

struct InterruptCase
{
    const char* why;
    bool tool;       // else a long simulated step runs
    bool bySignal;   // else the master asks the node to stop the job
};

TEST_F(NodeProgramJobTest, StopRequestOrControlSignalEndsTheRunningJobAndItsTool)
{
    const std::vector<InterruptCase> cases = {
        {"the master stops a simulated step", false, false},
        {"the master stops a running tool", true, false},
        {"SIGINT during a simulated step", false, true},
        {"SIGINT during a running tool", true, true},
    };
    for (const InterruptCase& interrupt : cases) {
        SCOPED_TRACE(interrupt.why);
        if (!node || node->waitForExit(0ms)) {
            ASSERT_NO_FATAL_FAILURE(startNode());
        }
        master->clearNotifications();
        std::filesystem::remove(jobLog());

        // Far longer than the test's patience, so only the interruption ends
        // them in time; the tool still ends by itself should a failed test
        // leave it behind.
        const StepPointer first = interrupt.tool ? StepPointer(toolStep("pid\nsleep 300000\n"))
                                                 : StepPointer(simulated(L"Long wait", 600));
        startJob({first, simulated(L"Never", 0.1)});
        ASSERT_TRUE(waitForLogEntry(interrupt.tool ? "INFO pid " : "INFO Simulate execution of step"))
            << node->output();
        std::optional<int> toolProcess;
        for (const auto& entry : logEntriesOf(named(master->notifications(), "JobDidLogMessage")))
            if (entry.rfind("INFO pid ", 0) == 0)
                toolProcess = std::stoi(entry.substr(9));

        if (interrupt.bySignal) {
            stopNode(SIGINT);
        } else {
            master->stopJob();
            const auto notifications = notificationsUntil("JobDidFinish");
            ASSERT_FALSE(notifications.empty()) << node->output();
            EXPECT_EQ(notifications.back().finishType, JobFinishType::aborted);
            EXPECT_THAT(tail(logEntriesOf(notifications), 2), ElementsAre(abortedEntry, "----"));
            const auto details = master->getCurrentJobDetails();
            ASSERT_TRUE(details);
            EXPECT_EQ(std::get<2>(*details).state, JobState::aborted);
        }

        // The job log was completed and closed either way.
        const auto fileEntries = jobLogEntries(jobLog());
        EXPECT_THAT(tail(fileEntries, 3),
                    ElementsAre(interrupt.tool ? "INFO Process has been killed" : "INFO step was canceled",
                                abortedEntry, "----"));
        EXPECT_THAT(fileEntries, Not(testing::Contains("INFO Step 2: Never")));

        if (interrupt.tool) {
            ASSERT_TRUE(toolProcess);
            EXPECT_TRUE(waitUntil([&] { return !processExists(*toolProcess); }, patience))
                << "the tool " << *toolProcess << " outlived its job";
        }
    }
    if (!node->waitForExit(0ms))
        stopNode();
}

struct CopyStopCase
{
    const char* why;
    std::vector<int> signals; // none: the master asks the node to stop the job
};

// The source reads as zeros from holes, so the copy runs for a while without
// it taking space; stopped early, the copy's new file is dropped unfinished.
TEST_F(NodeProgramJobTest, StopDuringALongCopyKeepsTheOldTargetAndLeavesNoNewFile)
{
    const auto source = folder.path() / "large.ymf";
    std::ofstream(source, std::ios::binary).close();
    std::filesystem::resize_file(source, std::uintmax_t(1) << 30);
    const auto target = output() / "copy of large.ymf";

    const std::vector<CopyStopCase> cases = {
        {"the master stops the job", {}},
        {"SIGTERM", {SIGTERM}},
        {"SIGTERM, SIGINT and SIGHUP in a row", {SIGTERM, SIGINT, SIGHUP}},
    };
    for (const CopyStopCase& stop : cases) {
        SCOPED_TRACE(stop.why);
        if (!node || node->waitForExit(0ms)) {
            ASSERT_NO_FATAL_FAILURE(startNode());
        }
        master->clearNotifications();
        std::filesystem::remove(jobLog());
        std::ofstream(target, std::ios::binary) << "old target";

        auto copy = std::make_shared<Steps::CopyFileStep>();
        copy->sourcePath = source.native();
        copy->targetPath = target.native();
        startJob({copy});
        ASSERT_TRUE(waitForLogEntry("INFO Copying ")) << node->output();

        if (stop.signals.empty()) {
            master->stopJob();
            const auto notifications = notificationsUntil("JobDidFinish");
            ASSERT_FALSE(notifications.empty()) << node->output();
            EXPECT_EQ(notifications.back().finishType, JobFinishType::aborted);
        } else {
            for (const int signal : stop.signals)
                node->signal(signal);
            EXPECT_EQ(node->waitForExit(patience), std::optional<int>(0)) << node->output() << node->errors();
            const std::string console = node->output();
            EXPECT_THAT(console, HasSubstr(" Stopping ... \n"));
            EXPECT_THAT(console, HasSubstr(" Stopping ... done\n"));
        }

        EXPECT_THAT(tail(jobLogEntries(jobLog()), 2), ElementsAre(abortedEntry, "----"));
        // Not compared with EXPECT_EQ: a copy that replaced it would be printed whole.
        EXPECT_TRUE(readFile(target) == "old target") << std::filesystem::file_size(target) << " bytes";
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(output()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_THAT(names, ElementsAre("Postprocessing.log", "copy of large.ymf"));
    }
    if (!node->waitForExit(0ms))
        stopNode();
}

// Takes 10 s: a node that failed waits that long before it starts again.
TEST_F(NodeProgramJobTest, BrokenConnectionRestartsTheNodeWhichKeepsTheInterruptedJob)
{
    const auto interrupted = startJob({simulated(L"Long wait", 600)});
    ASSERT_TRUE(waitForLogEntry("INFO Simulate execution of step")) << node->output();
    const auto before = logEntriesOf(master->notifications());
    master->disconnect();

    // A block whose two length words differ breaks the connection: the node
    // saves its state, stops, and starts again later on the same port.
    Distribution::Socket peer = Distribution::Socket::createTcp();
    ASSERT_TRUE(peer.isValid() && peer.connect(INADDR_LOOPBACK, port));
    const std::array<std::uint64_t, 2> lengths{100, 101};
    ASSERT_EQ(peer.send(lengths.data(), sizeof lengths), static_cast<ssize_t>(sizeof lengths));

    // Stopping aborted the job and completed its log.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto entries = jobLogEntries(jobLog());
            return !entries.empty() && entries.back() == "----";
        },
        patience))
        << node->output();
    EXPECT_THAT(tail(jobLogEntries(jobLog()), 3), ElementsAre("INFO step was canceled", abortedEntry, "----"));

    ASSERT_TRUE(connectWhenReady(*master, *node)) << node->output() << node->errors();
    const auto handshake = master->handshake();
    // With --random-uuid every start, a restart too, takes a new identifier.
    EXPECT_NE(std::get<0>(handshake), nodeIdentifier);
    EXPECT_EQ(std::get<2>(handshake), interrupted);
    // Cut off while it ran, so it counts as failed.
    EXPECT_EQ(std::get<3>(handshake).state, JobState::failed);
    EXPECT_EQ(entriesOf(master->getCurrentLogMessages()), before);

    const std::string console = stopNode();
    EXPECT_THAT(console, HasSubstr(" Error: application error.\n"));
    EXPECT_THAT(console, HasSubstr(" Stopping ... done\n"));
    EXPECT_EQ(NodeProgramTesting::countOf(console, " Starting done\n"), 2u);
}

} // namespace
