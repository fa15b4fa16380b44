// CxF files written by jobs: the node program writes them for the test
// master, a local job run writes them with measurements, and an independent
// reader (a Python script on the standard library) checks each file.

#include "NodeProcess.h"
#include "NodeProgramSupport.h"

#include "cxf/testing/CxF3Schema.h"
#include "node/testing/NodeTestSupport.h"
#include "postprocessing/LocalPostprocessingHandler.h"
#include "postprocessing/ProcessingParametersWrapper.h"
#include "postprocessing/WriteMeasurementsToCxFFileStep.h"
#include "test-master/TestMaster.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/GlossGeometry.h"
#include "vk/measurement/GlossSample.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace NodeProgramTesting;
using Distribution::Protocol::JobFinishType;
using Distribution::Testing::TestMaster;
using NodeTesting::patience;
using testing::Contains;
using testing::HasSubstr;

namespace CxFSteps = Libraries::Devices::Postprocessing;

// The checker's findings and the schema errors ("" when the file passes),
// and the checker's exit status (1 also for schema errors).
struct CheckResult
{
    // Stays -1 when the checker could not be started, and is also -1 when a signal ended it.
    int status = -1;
    std::string findings;
};

// Runs the checker as a child process and waits for it without a time limit, then validates the
// same file against the schema. Both kinds of finding end up in one text, so a test can print it
// whole when it fails.
CheckResult checkCxF3File(const std::filesystem::path& file, const std::filesystem::path& expectation)
{
    const std::filesystem::path report = expectation.string() + ".report";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Descriptor 1 must be opened first. Sharing it, and not opening the report twice, gives both
    // streams one file position, so a Python traceback does not overwrite the findings.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> arguments{KELMIRO_PYTHON3, KELMIRO_CXF3_CHECKER, file.string(), "--expect",
                                       expectation.string()};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    CheckResult result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.findings = readFile(report);
    // And the file must be what the published schema describes.
    for (const std::string& error : cxfrt::testing::cxf3SchemaErrorsOfFile(file)) {
        result.findings += "schema: " + error + "\n";
        // Only a passing status is turned into 1; a checker status such as 2 or -1 is kept, so a
        // crash is not mistaken for a plain finding.
        result.status = result.status == 0 ? 1 : result.status;
    }
    return result;
}

// JSON strings of the ASCII texts these tests write.
std::string jsonText(const std::string& text)
{
    // Puts a backslash before quotes and backslashes, so Ann "A" becomes "Ann \"A\"" with its
    // outer quotes. Control characters are passed through as they are, so the text must hold none.
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Gives each test its own folder, and on demand a running node with a connected master. Tests that
// need no node leave both optionals empty.
class NodeProgramCxFTest : public testing::Test
{
protected:
    void SetUp() override { std::filesystem::create_directories(output()); }

    std::filesystem::path output() const { return folder.path() / "output"; }

    // Starts the node on a free port and connects a master to that same port. The handshake comes
    // last, so a test can send jobs as soon as this has succeeded.
    void startNode()
    {
        port = NodeTesting::freeConsecutiveTcpPorts(2);
        node.emplace(std::vector<std::string>{"--server", "127.0.0.1", "--port", std::to_string(port), "--random-uuid"},
                     folder.path());
        master.emplace(masterSettings(port));
        ASSERT_TRUE(connectWhenReady(*master, *node)) << node->output() << node->errors();
        master->handshake();
    }

    std::shared_ptr<CxFSteps::Distributed::ProcessingParametersWrapper>
    job(std::shared_ptr<CxFSteps::WriteMeasurementsToCxFFileStep> step) const
    {
        auto parameters = std::make_shared<CxFSteps::Distributed::ProcessingParametersWrapper>();
        parameters->jobName = L"cxf job";
        parameters->steps = {std::move(step)};
        // The node test looks for the job's Postprocessing.log in this folder, next to the CxF
        // file.
        parameters->outputDirectory = output();
        return parameters;
    }

    // Each call overwrites the same file, so an expectation is good only until the next one is
    // written. The temporary stream closes at the end of its statement, which puts the text on
    // disk before the checker reads it.
    std::filesystem::path expectation(const std::string& json) const
    {
        const auto file = folder.path() / "expected.json";
        std::ofstream(file) << json;
        return file;
    }

    // Members are destroyed in reverse order: the master goes first, then the node is killed if it
    // still runs, and the folder it writes into goes last.
    NodeTesting::TemporaryFolder folder;
    std::uint16_t port = 0;
    std::optional<NodeProcess> node;
    std::optional<TestMaster> master;
};

TEST_F(NodeProgramCxFTest, NodeWritesACxFFileOfNoMeasurementsWithItsNameVersionDescriptionAndTags)
{
    startNode();
    auto step = std::make_shared<CxFSteps::WriteMeasurementsToCxFFileStep>();
    step->description = L"Blue panel";
    step->cxfFilePath = (output() / "panel.cxf").native();
    // The expected tags below begin with ApplicationVersion, which the step does not set, followed
    // by these two in the order given here.
    step->tags = {{"Operator", L"Ann"}, {"Batch", L"7"}};
    master->startProcessingJob(boost::uuids::random_generator()(), {job(step)});
    // The log and the file are read only after this notification, as the job runs in another
    // process.
    ASSERT_TRUE(master->waitForNotification("JobDidFinish", patience)) << node->output();
    EXPECT_EQ(named(master->notifications(), "JobDidFinish").back().finishType, JobFinishType::succeeded);

    const auto entries = jobLogEntries(output() / "Postprocessing.log");
    EXPECT_THAT(entries,
                Contains("INFO Save measurements: save \"Blue panel\" with 0 measurements to \""
                         + (output() / "panel.cxf").generic_string() + "\""));
    EXPECT_THAT(entries, Contains("INFO Writing CxF file to disk"));

    const auto result = checkCxF3File(output() / "panel.cxf", expectation(R"({
        "creator": "KELMIRO Processing Node", "description": "Blue panel",
        "tags": [["ApplicationVersion", "2023.2 (28415) SP1"], ["Operator", "Ann"], ["Batch", "7"]],
        "objects": []})"));
    EXPECT_EQ(result.status, 0) << result.findings;
    EXPECT_EQ(result.findings, "");
}

TEST_F(NodeProgramCxFTest, JobCarryingAMeasurementIsRefusedWhenTheNodeReadsIt)
{
    startNode();
    using namespace vk::measurement;
    auto step = std::make_shared<CxFSteps::WriteMeasurementsToCxFFileStep>();
    step->cxfFilePath = (output() / "refused.cxf").native();
    // The master writes the archived form of an instrument; no instrument is
    // creatable for reading.
    step->measurements = {std::make_shared<Measurement>(
        Measurement::InstrumentPointer(std::make_shared<const DeviceDescription>(L"Acme MA-1")), L"Panel")};
    // Replaced by the exception's text. If the call does not throw, the check below fails and
    // shows these words.
    std::string error = "no exception";
    try {
        master->startProcessingJob(boost::uuids::random_generator()(), {job(step)});
    } catch (const std::exception& thrown) {
        error = thrown.what();
    }
    EXPECT_THAT(error, HasSubstr("'vk::measurement::DeviceDescription' cannot be deserialized."));
    EXPECT_FALSE(std::filesystem::exists(output() / "refused.cxf"));
    EXPECT_EQ(master->ping(7), 7) << "the node serves on";
}

// Runs the step inside the test process, with neither node nor master, so measurements need not
// pass through the serialization that refuses them above. The loop builds each measurement and its
// expected JSON side by side, so a change to one needs the same change to the other.
TEST_F(NodeProgramCxFTest, LocalJobRunWritesMeasurementsTheIndependentReaderFindsAsWritten)
{
    using namespace vk::measurement;
    const auto aperture = std::make_shared<const geometry::DiscAperture>(4.0, L"8");
    const auto instrument = std::make_shared<const MultiAngleDeviceDescription>(L"Acme", L"MA-1", L"S-1");
    std::vector<std::shared_ptr<Measurement>> measurements;
    std::ostringstream objects;
    for (int m = 0; m < 2; ++m) {
        auto measurement = std::make_shared<Measurement>(
            Measurement::InstrumentPointer(std::shared_ptr<const DeviceDescription>(instrument)),
            L"Panel " + std::to_wstring(m + 1));
        // 1,765,000,000 seconds after the epoch is 2025-12-06T05:46:40Z. The expected date appends
        // m as the last digit of the seconds, which works for m up to 9, and the 250 ms appear as
        // .25.
        measurement->setDateTime(DateTime{std::chrono::seconds(1'765'000'000 + m) + std::chrono::milliseconds(250)});
        // The names are set by this test, but the ids m1 and m2 are not: they are expected from
        // the writer, numbered in the order of the measurements.
        objects << (m == 0 ? "" : ",") << R"({"name": "Panel )" << m + 1 << R"(", "type": "Measurement", "id": "m)"
                << m + 1 << R"(", "date": "2025-12-06T05:46:4)" << m << R"(.25Z", "spectra": [)";
        for (int s = 0; s < 2; ++s) {
            // Every spectrum gets its own first value: 0.1 and 0.11 in the first measurement, 0.2
            // and 0.21 in the second. Spectra that were swapped or written twice would therefore
            // show up.
            const float first = 0.1F * static_cast<float>(m + 1) + 0.01F * static_cast<float>(s);
            measurement->addSample(std::shared_ptr<const Sample>(ReflectanceSample::fromReflectanceFactor(
                vk::Spectrum(std::vector<float>{400.0F, 410.0F, 420.0F}, std::vector<float>{first, 0.5F, 0.75F}),
                BidirectionalSpotGeometry::fromThetaAspecularCoordinates({45.0, s == 0 ? 15.0 : 45.0, {}}, aperture,
                                                                         s == 0 ? L"45as15" : L"45as45"))));
            // The stream prints six significant digits, so the float nearest to 0.1 is expected as
            // 0.1. The other values, 0.5 and 0.75, are exact in binary.
            objects << (s == 0 ? "" : ",") << R"({"kind": "ReflectanceSpectrum", "wavelengths": [400, 410, 420], )"
                    << R"("values": [)" << static_cast<double>(first) << ", 0.5, 0.75]}";
        }
        // The gloss sample is expected in a list apart from the spectra, with the angle 60.0 as
        // part of its method name.
        measurement->addSample(std::shared_ptr<const Sample>(GlossSample::fromGlossValue(
            87.5F, GlossGeometry::fromGlossAngle(60.0, aperture), getASTM_D523SystemResponse())));
        objects << R"(], "gloss": [{"method": "60.0_Degrees", "value": 87.5}]})";
        measurements.push_back(std::move(measurement));
    }

    auto step = std::make_shared<CxFSteps::WriteMeasurementsToCxFFileStep>();
    step->description = L"Panels";
    step->cxfFilePath = (output() / "panels.cxf").native();
    step->measurements = measurements;
    // The quotes inside the value make the writer and the reader deal with a character that is
    // special in XML attributes.
    step->tags = {{"Operator", L"Ann \"A\""}};
    CxFSteps::LocalPostprocessingHandler handler;
    // A failed run ends the test here, before the checker is given a file that may not exist.
    ASSERT_EQ(handler.run(L"local cxf job", {step}, output().wstring()), 0);

    // This expectation names no creator and no tags, and the check must pass all the same.
    const auto result = checkCxF3File(output() / "panels.cxf",
                                      expectation(R"({"description": "Panels", "objects": [)" + objects.str() + "]}"));
    EXPECT_EQ(result.status, 0) << result.findings;
    EXPECT_EQ(result.findings, "");

    // The reader finds what differs: the same file against other values.
    const auto other
        = checkCxF3File(output() / "panels.cxf",
                        expectation(R"({"description": "Panels", "tags": [["Operator", )" + jsonText("Ann") + "]]}"));
    // The file holds Ann "A" where plain Ann is expected. The first check found no schema errors
    // in this same file, so the status of 1 comes from the comparison, and a checker that accepted
    // everything would fail here.
    EXPECT_EQ(other.status, 1);
    EXPECT_THAT(other.findings, HasSubstr("tags are"));
}

} // namespace
