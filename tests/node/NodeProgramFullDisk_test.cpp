// A node whose disk fills while a job writes: the node program runs with
// every file it writes limited in size, and a metadata job that makes its
// appearance file grow past the limit must fail, not succeed, and leave the
// node able to stop cleanly.

#include "NodeProcess.h"
#include "NodeProgramSupport.h"

#include "metadata/YmfDocument.h"
#include "metadata/YmfMetaDataDefinitionsReader.h"
#include "node/testing/NodeTestSupport.h"
#include "postprocessing/ProcessingParametersWrapper.h"
#include "postprocessing/SetMetadataInYmfFileProcessingStep.h"
#include "test-master/TestMaster.h"
#include "ymf/nodes/testing/MaterialFiles.h"

#include <boost/uuid/random_generator.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace NodeProgramTesting;
using Distribution::Protocol::JobFinishType;
using Distribution::Testing::TestMaster;
using NodeTesting::patience;
using testing::Contains;
using testing::HasSubstr;

namespace Steps = Libraries::Devices::Postprocessing;

// What the node writes of its own (console, job log, settings) stays far
// below this; the appearance file grows past it. Small, since the note that
// fills the disk travels in one field, which the node must receive within its
// read time-out also on a busy machine.
constexpr std::uint64_t fileSizeLimit = 128 * 1024;

const std::string fullDiskDefinitions = R"(<?xml version="1.0" encoding="utf-8"?>
<YmfMetaDataDefinitions ID="Full" DisplayName="Full" YmfNode="com.full">
  <Properties><Property ID="Note" YmfNode="com.full" YmfProperty="Note" DataType="String"/></Properties>
</YmfMetaDataDefinitions>
)";

class NodeProgramFullDiskTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The step carries its own definitions; the master's process-wide
        // sets stay empty.
        masterDataHome.emplace("XDG_DATA_HOME", (folder.path() / "master-data").string());
        std::filesystem::create_directories(output());
        const std::uint16_t port = NodeTesting::freeConsecutiveTcpPorts(2);
        node.emplace(std::vector<std::string>{"--server", "127.0.0.1", "--port", std::to_string(port), "--random-uuid"},
                     folder.path(), NodeProcess::Options{.fileSize = fileSizeLimit});
        master.emplace(masterSettings(port));
        ASSERT_TRUE(connectWhenReady(*master, *node)) << node->output() << node->errors();
        master->handshake();
    }

    std::filesystem::path output() const { return folder.path() / "output"; }

    NodeTesting::TemporaryFolder folder;
    std::optional<ScopedEnvironment> masterDataHome;
    std::optional<NodeProcess> node;
    std::optional<TestMaster> master;
};

TEST_F(NodeProgramFullDiskTest, AMetadataJobThatFillsTheDiskFailsNamingTheFileAndTheNodeStopsCleanly)
{
    const auto file = output() / "full.ymf";
    Libraries::Materials::testing::writeMaterialFile(file, {{"Scanned", {}}});
    ASSERT_LT(std::filesystem::file_size(file), fileSizeLimit / 4);

    auto step = std::make_shared<Steps::SetMetadataInYmfFileProcessingStep>();
    step->ymfFilePath = file.native();
    step->materialName = L"Final name";
    step->metaData->getRoot()
        ->addEntry("com.full", "com.vemko.MetaData", true, nullptr)
        ->setValue(L"Note", ymf::YmfDocValue(std::wstring(2 * fileSizeLimit, L'x')), 0, false);
    step->metaDataDefinitions = {Libraries::Materials::MetaData::readDefinitionsFromText(fullDiskDefinitions)};

    master->clearNotifications();
    auto parameters = std::make_shared<Steps::Distributed::ProcessingParametersWrapper>();
    parameters->jobName = L"full disk job";
    parameters->steps = {step};
    parameters->outputDirectory = output();
    master->startProcessingJob(boost::uuids::random_generator()(), {parameters});
    ASSERT_TRUE(master->waitForNotification("JobDidFinish", patience)) << node->output() << node->errors();
    const auto notifications = master->notifications();
    std::vector<std::string> log;
    for (const auto& notification : named(notifications, "JobDidLogMessage"))
        log.push_back(entryOf(notification.message));

    EXPECT_EQ(notifications.back().finishType, JobFinishType::failed) << testing::PrintToString(log);
    EXPECT_THAT(log, Contains("ERROR The file \"" + file.generic_string()
                              + "\" could not be written. File too large."));
    EXPECT_THAT(log, testing::Not(Contains(HasSubstr("Postprocessing completed successfully"))));

    node->signal(SIGINT);
    EXPECT_EQ(node->waitForExit(patience), std::optional<int>(0)) << node->output() << node->errors();
}

} // namespace
