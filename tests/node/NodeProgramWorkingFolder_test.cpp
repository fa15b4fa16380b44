// The node program after the folder it was started in is removed (a user's
// temporary folder cleaned while the node runs): jobs whose paths are all
// absolute go on being processed.

#include "NodeProcess.h"
#include "NodeProgramSupport.h"

#include "distribution/ProtocolRecords.h"
#include "node/testing/NodeTestSupport.h"
#include "postprocessing/CopyFileStep.h"
#include "postprocessing/ProcessingParametersWrapper.h"
#include "test-master/TestMaster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace NodeProgramTesting;
using Distribution::Protocol::JobFinishType;
using Distribution::Testing::TestMaster;
using NodeTesting::patience;

// Runs one copy job through a node whose start folder is gone, then checks the result three ways:
// the finish notification, the copied file and the job log.
TEST(NodeProgramWithoutWorkingFolder, ProcessesJobsWithAbsolutePaths)
{
    NodeTesting::TemporaryFolder folder;
    // Kept apart from the input and output folders, so that removing it takes none of the job's
    // files along. It has to exist before the node starts in it.
    const auto startFolder = folder.path() / "started-here";
    const auto source = folder.path() / "input" / "source.txt";
    const auto output = folder.path() / "output";
    const auto target = output / "copy.txt";
    std::filesystem::create_directories(startFolder);
    std::filesystem::create_directories(source.parent_path());
    std::filesystem::create_directories(output);
    std::ofstream(source, std::ios::binary) << "measured data\n";

    const std::uint16_t port = NodeTesting::freeConsecutiveTcpPorts(2);
    NodeProcess::Options options;
    options.workingFolder = startFolder;
    NodeProcess node({"--server", "127.0.0.1", "--port", std::to_string(port), "--random-uuid"}, folder.path(),
                     options);
    TestMaster master(masterSettings(port));
    ASSERT_TRUE(connectWhenReady(master, node)) << node.output() << node.errors();
    // Must follow the successful connection, which proves the node is already running, and precede
    // the job. The call throws if the folder is not empty, so the test also relies on the node
    // leaving nothing there.
    std::filesystem::remove(startFolder);

    auto copy = std::make_shared<Libraries::Devices::Postprocessing::CopyFileStep>();
    copy->readableFiles[source.native()] = 1;
    copy->sourcePath = source.native();
    copy->targetPath = target.native();
    auto parameters = std::make_shared<Libraries::Devices::Postprocessing::Distributed::ProcessingParametersWrapper>();
    parameters->jobName = L"absolute paths";
    parameters->steps = {copy};
    parameters->outputDirectory = output;

    master.startProcessingJob(boost::uuids::random_generator()(), {parameters});
    // Either notification ends the wait, so a job that is refused shows up at once rather than
    // after the full patience.
    const auto ended = [&master] {
        const auto notifications = master.notifications();
        return !named(notifications, "JobDidFinish").empty() || !named(notifications, "JobCannotBegin").empty();
    };
    ASSERT_TRUE(waitUntil(ended, patience)) << node.output();
    const auto notifications = master.notifications();
    // Gathered before the checks below, so that a failure prints what the job logged.
    std::vector<std::string> messages;
    for (const auto& notification : named(notifications, "JobDidLogMessage"))
        messages.push_back(entryOf(notification.message));
    const auto finished = named(notifications, "JobDidFinish");
    // A job that could not begin also gets this far, but with no finish notification, and fails
    // here. The check also guards the front() call that follows.
    ASSERT_EQ(finished.size(), 1u) << testing::PrintToString(messages);
    EXPECT_EQ(finished.front().finishType, JobFinishType::succeeded) << testing::PrintToString(messages);
    // The content is compared as well, since a reported success alone would not prove that the
    // copy was made.
    EXPECT_EQ(readFile(target), "measured data\n");
    EXPECT_THAT(jobLogEntries(output / "Postprocessing.log"),
                testing::Contains("INFO Postprocessing completed successfully"));

    node.signal(SIGINT);
    // Fails both for another exit code and for a node still running when the patience is over,
    // because the result then holds no value equal to 0.
    EXPECT_EQ(node.waitForExit(patience), std::optional<int>(0)) << node.output() << node.errors();
    EXPECT_EQ(node.errors(), "");
}

} // namespace
