// The node program and a local job run under the locale this test process was
// started with. A name suite: CTest runs it under C.UTF-8, under "C" and under
// a locale name the machine lacks, as a remote login brings its LANG along.

#include "NodeProcess.h"
#include "NodeProgramSupport.h"

#include "import/ImporterRegistration.h"
#include "import/MaterialSource.h"
#include "import/testing/ImporterLogCapture.h"
#include "legacy/testing/CpacFileWriter.h"
#include "node/testing/NodeTestSupport.h"
#include "postprocessing/AppearanceImportFromMaterialSourceStep.h"
#include "postprocessing/LocalPostprocessingHandler.h"
#include "postprocessing/ProcessingParametersWrapper.h"
#include "postprocessing/SimulatedProcessingStep.h"
#include "test-master/TestMaster.h"
#include "vk/base/Utf8Path.h"
#include "vk/base/testing/NameTable.h"
#include "ymf/core/YmfFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace node_program_locale {
namespace {

using namespace NodeProgramTesting;
using Distribution::Protocol::JobFinishType;
using Distribution::Testing::TestMaster;
using NodeTesting::patience;
using testing::Contains;

namespace Steps = Libraries::Devices::Postprocessing;

// Names the locale in failure messages, since the same tests run under several. Only LC_ALL is
// looked at, and an unset variable is replaced because a std::string must not be built from a null
// pointer.
std::string processLocale()
{
    const char* locale = std::getenv("LC_ALL");
    return std::string("LC_ALL=") + (locale != nullptr ? locale : "(unset)");
}

// Sends step names as wide text through the master to the node process and looks for their bytes
// in the job log. The result must be the same under each locale the suite is started with.
TEST(NodeProgramLocaleInAnyLocale, NodeRunsAJobWhoseStepsAreNamedBeyondAscii)
{
    SCOPED_TRACE(processLocale());
    // Declared before the node, so the folder is removed only after the process object is gone.
    const NodeTesting::TemporaryFolder folder;
    std::filesystem::create_directories(folder.path() / "output");
    const std::uint16_t port = NodeTesting::freeConsecutiveTcpPorts(2);
    NodeProcess node({"--server", "127.0.0.1", "--port", std::to_string(port), "--random-uuid"}, folder.path());
    {
        TestMaster master(masterSettings(port));
        ASSERT_TRUE(connectWhenReady(master, node)) << node.output() << node.errors();
        master.handshake();

        auto parameters = std::make_shared<Steps::Distributed::ProcessingParametersWrapper>();
        parameters->jobName = L"locale job";
        // One step per name in table order. The log numbers steps from 1, so the checks below need
        // the German name first and the Japanese one second.
        for (const vk::testing::Name& name : vk::testing::namesBeyondAscii) {
            auto step = std::make_shared<Steps::SimulatedProcessingStep>();
            step->displayName = name.wide;
            step->duration = 0.0;
            parameters->steps.push_back(std::move(step));
        }
        parameters->outputDirectory = folder.path() / "output";
        master.startProcessingJob(boost::uuids::random_generator()(), {parameters});
        ASSERT_TRUE(master.waitForNotification("JobDidFinish", patience)) << node.output() << node.errors();
        // Looks at the last notification, so the finish has to be the one that closes the job.
        EXPECT_EQ(master.notifications().back().finishType, JobFinishType::succeeded);
        const auto entries = jobLogEntries(folder.path() / "output" / "Postprocessing.log");
        EXPECT_THAT(entries, Contains("INFO Step 1: " + vk::testing::germanName.bytes));
        EXPECT_THAT(entries, Contains("INFO Step 2: " + vk::testing::japaneseName.bytes));
    }
    // Sent once the master has gone out of scope, so the node is stopped without a connected
    // master.
    node.signal(SIGTERM);
    EXPECT_EQ(node.waitForExit(patience), std::optional<int>(0)) << node.output() << node.errors();
    // A complaint about an unknown locale on the error stream would fail the test here, even with
    // exit code 0.
    EXPECT_EQ(node.errors(), "");
}

// Takes a path beyond ASCII through the import, the job run and the reopening of the result, once
// per name in the table.
TEST(NodeProgramLocaleInAnyLocale, LocalJobRunImportsACarPaintFromAFolderNamedBeyondAscii)
{
    SCOPED_TRACE(processLocale());
    const NodeTesting::TemporaryFolder folder;
    std::unique_ptr<KELMIRO::import::Importer> cpa;
    for (const auto& entry : KELMIRO::import::builtInImporters())
        if (entry.name == "CPA")
            cpa = entry.factory();
    ASSERT_NE(cpa, nullptr);
    for (const vk::testing::Name& name : vk::testing::namesBeyondAscii) {
        SCOPED_TRACE(name.label);
        const auto inner = folder.path() / name.bytes;
        std::filesystem::create_directories(inner);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the importer opens it.
        std::ofstream(inner / "paint.cpa", std::ios::binary) << KELMIRO::legacy::testing::smallCpac().bytes();
        // A new capture for each name, so the line looked for below cannot come from an earlier
        // folder.
        KELMIRO::import::testing::ImporterLogCapture log;
        const auto sources = cpa->import((inner / "paint.cpa").native(), nullptr);
        // Fatal, because front() below needs at least one source.
        ASSERT_EQ(sources.size(), 1u) << log.text();
        // The material takes its name from the file without its extension, which is also the name
        // looked up in the result.
        EXPECT_EQ(sources.front()->name(), L"paint");

        auto step = std::make_shared<Steps::AppearanceImportFromMaterialSourceStep>();
        // The step gets the native form of the path, while the handler and the reader below get
        // the wide form. Both must lead to the same folder whatever the locale.
        step->ymfFilePath = (inner / "paint.ymf").native();
        step->source = sources.front();
        Steps::LocalPostprocessingHandler handler;
        ASSERT_EQ(handler.run(L"local import job", {step}, vk::widePath(inner)), 0) << log.text();
        // The path has to appear in the log unchanged, with no character replaced or lost.
        EXPECT_THAT(log.lines(), Contains("info|Loaded CPA file " + (inner / "paint.cpa").string()));
        ymf::YmfFile file(vk::widePath(inner / "paint.ymf"), false, true, false);
        ASSERT_TRUE(file.isOpen());
        EXPECT_NE(file.getMaterial("paint"), nullptr);
    }
}

} // namespace
} // namespace node_program_locale
