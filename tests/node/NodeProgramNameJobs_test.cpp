// Jobs whose paths hold letters beyond ASCII, run by the node program started
// as a service often is: without a locale (LC_ALL=C, no LANG). Names are
// UTF-8 bytes whatever the locale, so such a job runs as under C.UTF-8.

#include "FakeToolLink.h"
#include "NodeProcess.h"
#include "NodeProgramSupport.h"

#include "node/testing/NodeTestSupport.h"
#include "postprocessing/CopyFileStep.h"
#include "postprocessing/ExpertExternalProgramProcessingStep.h"
#include "postprocessing/ProcessingParametersWrapper.h"
#include "test-master/TestMaster.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/Utf8Path.h"
#include "vk/base/testing/NameTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>

#include <cstdlib>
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
using testing::Contains;

namespace Steps = Libraries::Devices::Postprocessing;
using StepPointer = std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep>;

// The environment of the children started while it lives: no locale at all.
class WithoutLocale
{
public:
    // Both values are recorded before either is changed, since the destructor can put back no more
    // than what is stored here. LC_ALL outranks LANG and the single LC_ categories, so "C" decides
    // the locale whatever else the child inherits.
    WithoutLocale()
    {
        for (const char* name : {"LC_ALL", "LANG"}) {
            // getenv returns null for a variable that is not set, which is kept apart from one set
            // to an empty text. The value is copied because a later setenv may invalidate the
            // pointer.
            const char* value = std::getenv(name);
            saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
        ::setenv("LC_ALL", "C", 1);
        ::unsetenv("LANG");
    }
    ~WithoutLocale()
    {
        // A variable that was not set before is removed again instead of being left as an empty
        // one.
        for (const auto& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    // A copy would restore the environment a second time, at the end of its own life.
    WithoutLocale(const WithoutLocale&) = delete;
    WithoutLocale& operator=(const WithoutLocale&) = delete;

private:
    // Name and former value of each variable; no value means it was not set.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Gives each test a node started without a locale and a master that has shaken hands with it. The
// master lives in the test process, so the node alone is meant to run without a locale.
class NodeProgramNameJobs : public testing::Test
{
protected:
    void SetUp() override
    {
        port = NodeTesting::freeConsecutiveTcpPorts(2);
        {
            // The inner block ends as soon as the node is constructed, so the master and the test
            // body run under the restored environment.
            const WithoutLocale environment;
            node.emplace(std::vector<std::string>{"--server", "127.0.0.1", "--port", std::to_string(port),
                                                  "--random-uuid"},
                         folder.path());
        }
        master.emplace(masterSettings(port));
        // A failure here leaves SetUp before the handshake, and GoogleTest then skips the test
        // body.
        ASSERT_TRUE(connectWhenReady(*master, *node)) << node->output() << node->errors();
        master->handshake();
    }

    std::wstring root() const { return vk::widePath(folder.path()); }

    // Members are destroyed in reverse order: the master goes first, then the node, and the folder
    // they work in last.
    NodeTesting::TemporaryFolder folder;
    FakeToolLink tool;
    std::uint16_t port = 0;
    // Optional because the node can be constructed only once SetUp has chosen the port and changed
    // the environment.
    std::optional<NodeProcess> node;
    std::optional<TestMaster> master;
};

TEST_F(NodeProgramNameJobs, CopyAndToolJobsOnFoldersNamedBeyondAsciiSucceedWithoutALocale)
{
    // For a name x the job copies root/x/x.txt to "root/x out/copy x.txt" and logs into "root/x
    // job", so the name turns up in folders, file names and the job name, partly next to blanks.
    for (const vk::testing::Name& name : vk::testing::namesBeyondAscii) {
        SCOPED_TRACE(name.bytes);
        std::filesystem::create_directories(folder.path() / name.bytes);
        std::ofstream(folder.path() / name.bytes / (name.bytes + ".txt"), std::ios::binary) << "measured data\n";
        const std::wstring source = root() + L"/" + name.wide + L"/" + name.wide + L".txt";
        // The folder "x out" is not created by the test, so the copy succeeds only if the job
        // makes it.
        const std::wstring target = root() + L"/" + name.wide + L" out/copy " + name.wide + L".txt";
        const std::wstring output = root() + L"/" + name.wide + L" job";
        std::filesystem::create_directories(folder.path() / (name.bytes + " job"));
        std::ofstream(folder.path() / name.bytes / "scenario.txt", std::ios::binary) << "args\n";

        auto copy = std::make_shared<Steps::CopyFileStep>();
        copy->readableFiles[vk::utf8BoostPath(source)] = 1;
        copy->sourcePath = vk::utf8BoostPath(source);
        copy->targetPath = vk::utf8BoostPath(target);
        auto run = std::make_shared<Steps::ExpertExternalProgramProcessingStep>();
        run->displayName = L"Run tool";
        run->programFile = tool.programFileName();
        run->weight = 1;
        // The quotes are part of the argument text, yet the message expected below shows the
        // source path without them.
        run->argumentList = {L"--scenario=\"" + root() + L"/" + name.wide + L"/scenario.txt\"", L"--in",
                             L"\"" + source + L"\""};

        auto parameters = std::make_shared<Steps::Distributed::ProcessingParametersWrapper>();
        parameters->jobName = L"job " + name.wide;
        parameters->steps = {copy, run};
        parameters->outputDirectory = vk::utf8Path(output);
        // One master serves all the names. Without this the JobDidFinish of the previous name
        // would end the wait below at once.
        master->clearNotifications();
        master->startProcessingJob(boost::uuids::random_generator()(), {parameters});
        ASSERT_TRUE(master->waitForNotification("JobDidFinish", patience).has_value()) << node->output() << node->errors();
        // The wait above guarantees at least one entry, so back() is valid. Reading the finish
        // type from the last entry also demands that the finish is the last thing the master was
        // told.
        const auto notifications = master->notifications();

        std::vector<std::string> messages;
        for (const auto& notification : named(notifications, "JobDidLogMessage"))
            messages.push_back(entryOf(notification.message));
        EXPECT_EQ(notifications.back().finishType, JobFinishType::succeeded) << testing::PrintToString(messages);
        // The expected path is built from the bytes, not from the wide name, so a file written
        // under a differently converted name is not found.
        EXPECT_EQ(readFile(folder.path() / (name.bytes + " out") / ("copy " + name.bytes + ".txt")), "measured data\n");
        const std::string sourceBytes = vk::toUtf8(source);
        const std::string targetBytes = vk::toUtf8(target);
        EXPECT_THAT(messages, Contains("INFO Copying \"" + sourceBytes + "\" to \"" + targetBytes + "\"..."));
        EXPECT_THAT(messages, Contains("INFO arg " + sourceBytes));
        // The job's own log file must spell the names in the same bytes as the messages sent to
        // the master.
        EXPECT_THAT(jobLogEntries(folder.path() / (name.bytes + " job") / "Postprocessing.log"),
                    Contains("INFO Copying \"" + sourceBytes + "\" to \"" + targetBytes + "\"..."));
    }
}

} // namespace
