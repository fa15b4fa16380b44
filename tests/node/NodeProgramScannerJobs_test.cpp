// Scanner jobs run by the node program: the built kelmiro-node as a child
// process, driven by the test master, running scanner tool steps whose tools
// are the fake external tool linked under their fixed names.

#include "NodeProcess.h"
#include "NodeProgramSupport.h"

#include "distribution/ProtocolRecords.h"
#include "node/testing/NodeTestSupport.h"
#include "postprocessing/ProcessingParametersWrapper.h"
#include "postprocessing/scanner/ScannerToolSteps.h"
#include "postprocessing/scanner/StepArchiving.h"
#include "test-master/TestMaster.h"
#include "vk/base/Utf8.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace NodeProgramTesting;
using Distribution::Protocol::JobFinishType;
using Distribution::Protocol::JobState;
using Distribution::Testing::ReceivedNotification;
using Distribution::Testing::TestMaster;
using NodeTesting::patience;
using testing::Contains;
using testing::DoubleNear;
using testing::HasSubstr;
using testing::Not;

namespace Scanner = Fenwold::Devices::ZYP4::Postprocessing;
using StepPointer = std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep>;

// The node's application folder, which is also its data root (the node sets
// no other).
std::filesystem::path nodeFolder()
{
    return std::filesystem::canonical(KELMIRO_NODE_PROGRAM).parent_path();
}

std::string uniqueName()
{
    return "e2e-" + boost::uuids::to_string(boost::uuids::random_generator()());
}

// The fake tool under a scanner tool's fixed name next to the node, for the
// lifetime of the object.
class NamedToolLink
{
public:
    explicit NamedToolLink(const std::wstring& fileName) : link(nodeFolder() / fileName)
    {
        // A link left behind by an interrupted run would block the name.
        if (std::filesystem::is_symlink(link))
            std::filesystem::remove(link);
        std::filesystem::create_symlink(std::filesystem::canonical(KELMIRO_FAKE_EXTERNAL_TOOL), link);
    }
    ~NamedToolLink()
    {
        std::error_code ignored;
        std::filesystem::remove(link, ignored);
    }
    NamedToolLink(const NamedToolLink&) = delete;
    NamedToolLink& operator=(const NamedToolLink&) = delete;

    const std::filesystem::path& path() const { return link; }

private:
    std::filesystem::path link;
};

// Files under the node's data root, removed afterwards together with the
// folders made for them (a folder that is not empty then is kept).
class DataRootFiles
{
public:
    DataRootFiles() = default;
    ~DataRootFiles()
    {
        std::error_code ignored;
        for (const auto& file : files)
            std::filesystem::remove(file, ignored);
        for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
            std::filesystem::remove(*folder, ignored);
    }
    DataRootFiles(const DataRootFiles&) = delete;
    DataRootFiles& operator=(const DataRootFiles&) = delete;

    std::filesystem::path create(const std::filesystem::path& relative)
    {
        const auto file = nodeFolder() / relative;
        auto folder = nodeFolder();
        for (const auto& element : relative.parent_path()) {
            folder /= element;
            if (std::filesystem::create_directory(folder))
                folders.push_back(folder);
        }
        std::ofstream(file, std::ios::binary) << "settings";
        files.push_back(file);
        return file;
    }

private:
    std::vector<std::filesystem::path> folders;
    std::vector<std::filesystem::path> files;
};

// The expected entries appear in this order, others may lie between them;
// answers the first one missing, or an empty text.
std::string firstMissingInOrder(const std::vector<std::string>& entries, const std::vector<std::string>& expected)
{
    auto at = entries.begin();
    for (const auto& entry : expected) {
        at = std::find(at, entries.end(), entry);
        if (at == entries.end())
            return entry;
        ++at;
    }
    return "";
}

class NodeProgramScannerJobTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(output());
        port = NodeTesting::freeConsecutiveTcpPorts(2);
        node.emplace(std::vector<std::string>{"--server", "127.0.0.1", "--port", std::to_string(port),
                                              "--random-uuid"},
                     folder.path());
        // Job parameters, generic steps, then the scanner steps: as the node registers them.
        auto settings = masterSettings(port);
        settings.archivingStrategies.push_back(Scanner::makeStepArchiving());
        master.emplace(settings);
        ASSERT_TRUE(connectWhenReady(*master, *node)) << node->output() << node->errors();
    }

    void TearDown() override
    {
        if (!node)
            return;
        node->signal(SIGINT);
        EXPECT_EQ(node->waitForExit(patience), std::optional<int>(0)) << node->output() << node->errors();
    }

    std::filesystem::path output() const { return folder.path() / "output"; }
    std::filesystem::path jobLog() const { return output() / "Postprocessing.log"; }

    // The step's own scenario goes in with its arguments; the tool takes it out.
    template <class Step>
    std::shared_ptr<Step> toolStep(const std::string& scenario, std::vector<std::wstring> more = {})
    {
        const auto file = folder.path() / (uniqueName() + ".txt");
        std::ofstream(file, std::ios::binary) << scenario;
        auto step = std::make_shared<Step>();
        step->weight = 1;
        step->argumentList = {L"--scenario=\"" + file.wstring() + L"\""};
        step->argumentList.insert(step->argumentList.end(), more.begin(), more.end());
        return step;
    }

    // Every notification up to the job's end; empty when it did not end in time.
    std::vector<ReceivedNotification> runJob(std::vector<StepPointer> steps)
    {
        auto parameters = std::make_shared<Libraries::Devices::Postprocessing::Distributed::ProcessingParametersWrapper>();
        parameters->jobName = L"scanner job";
        parameters->steps = std::move(steps);
        parameters->outputDirectory = output();
        master->startProcessingJob(boost::uuids::random_generator()(), {parameters});
        if (!master->waitForNotification("JobDidFinish", patience))
            return {};
        return master->notifications();
    }

    static std::string stepName(const StepPointer& step) { return vk::toUtf8(step->name().untranslated()); }

    NodeTesting::TemporaryFolder folder;
    std::uint16_t port = 0;
    std::optional<NodeProcess> node;
    std::optional<TestMaster> master;
};

TEST_F(NodeProgramScannerJobTest, ChainOfScannerToolsRunsEachToolWithItsDataFilesAndReportsProgress)
{
    const NamedToolLink alphamap(L"compute_alphamap.exe");
    const NamedToolLink carpaint(L"sg-cpaencode.exe");
    const NamedToolLink coating(L"KeCoatingEncode.exe");
    DataRootFiles dataFiles;
    const std::string settingsName = uniqueName() + ".settings";
    const std::string substrateName = uniqueName() + ".substrate";
    const auto settings = dataFiles.create(std::filesystem::path("Data/ZYP4/Postprocessing/Config") / settingsName);
    const auto substrate =
        dataFiles.create(std::filesystem::path("Data/ZYP4/Postprocessing/Substrates") / substrateName);

    auto first = toolStep<Scanner::ComputeAlphamapStep>("progress 40 Computing alpha\nargs\n", {L"-i", L"scan"});
    // Long enough after the first step's end that the throttled report goes out.
    auto second = toolStep<Scanner::CarpaintEncoderStep>("sleep 1500\nprogress 50 Fitting carpaint\n"
                                                         "sleep 300\nargs\n");
    second->settingsFileName = vk::fromUtf8(settingsName);
    auto third = toolStep<Scanner::CoatingEncoderStep>("args\nwrite fitted without a line feed");
    third->substrateFileName = vk::fromUtf8(substrateName);

    const auto notifications = runJob({first, second, third});
    ASSERT_FALSE(notifications.empty()) << node->output();
    EXPECT_EQ(notifications.back().finishType, JobFinishType::succeeded);

    const auto entries = jobLogEntries(jobLog());
    const auto commandLine = [](const NamedToolLink& tool, const std::shared_ptr<Scanner::ScannerToolStep>& step) {
        return "INFO \"" + tool.path().generic_string() + "\" " + vk::toUtf8(step->argumentList.front());
    };
    EXPECT_EQ(firstMissingInOrder(
                  entries,
                  {
                      "INFO Step 1: " + stepName(first),
                      commandLine(alphamap, first) + " -i scan",
                      "INFO Computing alpha",
                      "INFO arg -i",
                      "INFO arg scan",
                      "INFO process \"compute_alphamap.exe\" finished",
                      "INFO Step 2: " + stepName(second),
                      commandLine(carpaint, second) + " --settings=\"" + settings.generic_string() + "\"",
                      "INFO Fitting carpaint",
                      "INFO arg --settings=" + settings.generic_string(),
                      "INFO process \"sg-cpaencode.exe\" finished",
                      "INFO Step 3: " + stepName(third),
                      commandLine(coating, third) + " --substrate=\"" + substrate.generic_string() + "\"",
                      "INFO arg --substrate=" + substrate.generic_string(),
                      "INFO fitted without a line feed",
                      "INFO process \"KeCoatingEncode.exe\" finished",
                      "INFO Postprocessing completed successfully",
                  }),
              "")
        << testing::PrintToString(entries);

    // Three steps of equal weight: the second tool at 50 % is half the job.
    std::vector<double> progress;
    for (const auto& notification : named(notifications, "JobProgressDidChange"))
        progress.push_back(notification.progress);
    EXPECT_THAT(progress, Contains(DoubleNear(0.5, 1e-9))) << testing::PrintToString(progress);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << testing::PrintToString(progress);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
}

TEST_F(NodeProgramScannerJobTest, ScannerToolExitingWithThreeFailsTheJob)
{
    // Other tools than the chain's: ctest may run both tests at once.
    const NamedToolLink decoder(L"decode_patterns.exe");
    const NamedToolLink prescan(L"process_prescan.exe");

    auto failing = toolStep<Scanner::StructuredLightDecoderStep>("print decoding\nexit 3\n");
    auto never = toolStep<Scanner::ProcessPrescanStep>("print must not run\n");
    const auto notifications = runJob({failing, never});
    ASSERT_FALSE(notifications.empty()) << node->output();
    EXPECT_EQ(notifications.back().finishType, JobFinishType::failed);

    const auto messages = named(notifications, "JobDidLogMessage");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(entryOf(messages.back().message), "ERROR The postprocessing step exited with error code 3");

    const auto entries = jobLogEntries(jobLog());
    EXPECT_THAT(entries, Contains("INFO decoding"));
    EXPECT_THAT(entries, Not(Contains("INFO must not run")));
    EXPECT_THAT(entries, Not(Contains(HasSubstr("Step 2:"))));
    EXPECT_THAT(entries, Not(Contains("INFO Postprocessing completed successfully")));

    const auto details = master->getCurrentJobDetails();
    ASSERT_TRUE(details);
    EXPECT_EQ(std::get<2>(*details).state, JobState::failed);
}

} // namespace
