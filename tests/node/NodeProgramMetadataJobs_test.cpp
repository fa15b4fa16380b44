// Metadata and simulation-copy jobs run by the node program: the built
// kelmiro-node as a child process, driven by the test master, writing
// metadata into appearance files and renaming their materials.

#include "NodeProcess.h"
#include "NodeProgramSupport.h"

#include "materials/YmfMaterialHandler.h"
#include "materials/testing/SvbrdfMaterialFiles.h"
#include "metadata/YmfDocument.h"
#include "metadata/YmfMetaDataDefinitions.h"
#include "metadata/YmfMetaDataDefinitionsReader.h"
#include "node/testing/NodeTestSupport.h"
#include "postprocessing/CopyYmfSimulationDataStep.h"
#include "postprocessing/ProcessingParametersWrapper.h"
#include "postprocessing/SetMetadataInYmfFileProcessingStep.h"
#include "test-master/TestMaster.h"
#include "ymf/nodes/testing/MaterialFiles.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/uuid/random_generator.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
using Distribution::Testing::ReceivedNotification;
using Distribution::Testing::TestMaster;
using Libraries::Materials::MetaData::YmfMetaDataDefinitions;
using Libraries::Materials::testing::svbrdf;
using Libraries::Materials::testing::writeMaterialFile;
using NodeTesting::patience;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace Steps = Libraries::Devices::Postprocessing;
using StepPointer = std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep>;

// A definitions file that dedicates properties to the three keys the
// metadata step fills, below the entry "com.e2e/Info".
const std::string dedicatingDefinitions = R"(<?xml version="1.0" encoding="utf-8"?>
<YmfMetaDataDefinitions ID="E2E" DisplayName="End to end" YmfNode="com.e2e">
  <Properties>
    <Group ID="Info" YmfNode="com.e2e/Info">
      <Property ID="Name" YmfProperty="MaterialName" DataType="String"/>
      <Property ID="Encoder" YmfProperty="EncoderVersion" DataType="String"/>
      <Property ID="Created" YmfProperty="CreationTimeStamp" DataType="DateTime"/>
    </Group>
  </Properties>
  <DedicatedProperties>
    <MaterialName ID="Name"/>
    <EncoderVersion ID="Encoder"/>
    <CreationTimeStamp ID="Created"/>
  </DedicatedProperties>
</YmfMetaDataDefinitions>
)";

// Has no DedicatedProperties section, so no property is tied to a key of the metadata step and the
// sent document must come back with nothing added.
const std::string silentDefinitions = R"(<?xml version="1.0" encoding="utf-8"?>
<YmfMetaDataDefinitions ID="Silent" DisplayName="Silent" YmfNode="com.silent">
  <Properties><Property ID="Note" YmfNode="com.silent" YmfProperty="Note" DataType="String"/></Properties>
</YmfMetaDataDefinitions>
)";

// Parses the definitions in this process for a job to carry along. The same dedicatingDefinitions
// text also goes to the node as a file in SetUp, so both routes can be held to the same results.
std::shared_ptr<YmfMetaDataDefinitions> definitionSet(const std::string& text)
{
    return Libraries::Materials::MetaData::readDefinitionsFromText(text);
}

// The document a master sends: values of the four kinds that travel, with
// flags, in nested entries.
std::shared_ptr<ymf::YmfDocument> sentDocument()
{
    // One type string is shared by all entries, because what the tests vary is the values, the
    // flags and the nesting.
    const std::string type = "com.vemko.MetaData";
    auto document = std::make_shared<ymf::YmfDocument>("", "");
    ymf::YmfDocEntry* sample = document->getRoot()->addEntry("com.sample", type, true, nullptr);
    // Between them the four values of this entry use the flags 1, 2, 0 and 3, which is every
    // combination of the two low bits. Count, with 2, is the one expectedDocument has to adjust
    // here.
    sample->setValue(L"Text", ymf::YmfDocValue(std::wstring(L"Gr\u00FCn")), 1, false);
    sample->setValue(L"Count", ymf::YmfDocValue(std::int32_t{42}), 2, false);
    // 0.25 has an exact binary form, so the value can be compared for equality after the round
    // trip.
    sample->setValue(L"Ratio", ymf::YmfDocValue(0.25f), 0, false);
    sample->setValue(L"On", ymf::YmfDocValue(true), 3, false);
    ymf::YmfDocEntry* inner = sample->addEntry("Inner", type, true, nullptr);
    inner->setValue(L"Off", ymf::YmfDocValue(false), 1, false);
    inner->setValue(L"Depth", ymf::YmfDocValue(std::int32_t{-7}), 0, false);
    // A second top-level entry, again with a value of flags 2, so that both the comparison and the
    // flag adjustment cover more than one branch.
    document->getRoot()
        ->addEntry("com.other", type, true, nullptr)
        ->setValue(L"Label", ymf::YmfDocValue(std::wstring(L"other")), 2, false);
    return document;
}

// The sent document as loading gives it back: a stored flag word with bit 1
// set reads with bit 0 set as well, so flags 2 come back as 3.
std::shared_ptr<ymf::YmfDocument> expectedDocument()
{
    auto document = sentDocument();
    // Walks the tree with an explicit stack, starting at the root. The order of the visits does
    // not matter, since each record is adjusted on its own.
    std::vector<ymf::YmfDocBaseNode*> pending{document->getRoot()};
    while (!pending.empty()) {
        ymf::YmfDocBaseNode* entry = pending.back();
        pending.pop_back();
        // Bound by reference, so that the assignment changes the record in the document and not a
        // copy. Only Count and Label have flags 2 and become 3; 0, 1 and 3 stay as they are.
        for (auto& [name, record] : entry->valueRecords())
            if (record.flags == 2)
                record.flags = 3;
        for (const std::string& child : entry->childNames(true))
            pending.push_back(entry->findChild(child));
    }
    return document;
}

// Reads the metadata back from the file itself, independently of what the node reported. The
// result is null when no material could be selected, so callers assert on it before they use the
// document.
std::shared_ptr<ymf::YmfDocument> metadataOf(const std::filesystem::path& file, const std::string& material)
{
    Libraries::Materials::Files::YmfMaterialHandler handler(file.native(), true, false);
    // A false return alone is not taken as failure; null is returned only if the handler has no
    // selected material either.
    if (!handler.selectMaterial(material, false) && handler.selectedMaterial() == nullptr)
        return nullptr;
    return handler.readMetaData();
}

// Opens the file anew on each call, so the names are those on disk after the job and not those of
// an earlier handler.
std::vector<std::string> materialsOf(const std::filesystem::path& file)
{
    const Libraries::Materials::Files::YmfMaterialHandler handler(file.native(), true, false);
    return handler.listMaterialChildren();
}

// Gives a readable marker in place of a missing or differently typed value, so that a failed
// comparison shows which of the two happened instead of stopping the test.
std::wstring stringAt(const ymf::YmfDocument& document, const std::string& path, const std::wstring& name)
{
    ymf::YmfDocBaseNode* entry = document.getRoot()->findByPath(path);
    if (entry == nullptr || !entry->hasValue(name))
        return L"(none)";
    const ymf::YmfDocValue value = entry->getValue(name);
    // The kind is checked first because std::get throws when the variant holds another type.
    return value.kind() == ymf::YmfDocValueKind::String ? std::get<std::wstring>(value) : L"(not a string)";
}

// Gives each test its own folder, node process and connected master. A test writes its material
// file, passes a step to runJob, then checks the notifications and the file on disk; TearDown
// finally checks that the node still ends in an orderly way, also after failed jobs.
class NodeProgramMetadataJobTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // This process writes the process-wide definition sets into a step
        // whose list is empty: there must be none here, so that the node
        // reads its own.
        setenv("XDG_DATA_HOME", (folder.path() / "master-data").c_str(), 1);
        // The tests write their material files here before a job starts, so the folder must exist
        // by then.
        std::filesystem::create_directories(output());
        // The node is started with the same base folder below, which makes this the place where it
        // finds its own definitions. They must be there before a job with an empty list of sets
        // runs.
        const auto definitions = NodeProcess::dataFolder(folder.path()) / "Definitions";
        std::filesystem::create_directories(definitions);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the node starts.
        std::ofstream(definitions / "e2e.xml", std::ios::binary) << dedicatingDefinitions;

        const std::uint16_t port = NodeTesting::freeConsecutiveTcpPorts(2);
        node.emplace(std::vector<std::string>{"--server", "127.0.0.1", "--port", std::to_string(port), "--random-uuid"},
                     folder.path());
        master.emplace(masterSettings(port));
        // A fatal failure here skips the test body but not TearDown, which therefore still stops a
        // node that was started.
        ASSERT_TRUE(connectWhenReady(*master, *node)) << node->output() << node->errors();
        master->handshake();
    }

    void TearDown() override
    {
        // The node is empty if SetUp ended before starting it. Otherwise the interrupt must lead
        // to exit code 0 within the given patience; an empty result fails the comparison as well.
        if (node) {
            node->signal(SIGINT);
            EXPECT_EQ(node->waitForExit(patience), std::optional<int>(0)) << node->output() << node->errors();
        }
    }

    std::filesystem::path output() const { return folder.path() / "output"; }

    // Runs the steps as one job and answers its notifications up to the end.
    std::vector<ReceivedNotification> runJob(std::vector<StepPointer> steps)
    {
        // Needed when a test runs several jobs: a JobDidFinish left over from the previous one
        // would end the wait at once, and its log entries would mix with the new ones.
        master->clearNotifications();
        auto parameters = std::make_shared<Steps::Distributed::ProcessingParametersWrapper>();
        parameters->jobName = L"metadata job";
        parameters->steps = std::move(steps);
        parameters->outputDirectory = output();
        master->startProcessingJob(boost::uuids::random_generator()(), {parameters});
        // No end within the given patience yields an empty list. Callers must assert that it is
        // not empty before calling back(), which is undefined on an empty vector.
        if (!master->waitForNotification("JobDidFinish", patience))
            return {};
        return master->notifications();
    }

    // Keeps the order of arrival. Each entry is one whole string with its level in front, such as
    // "INFO Replacing the material name", and the tests compare it in full.
    static std::vector<std::string> logOf(const std::vector<ReceivedNotification>& notifications)
    {
        std::vector<std::string> entries;
        for (const auto& notification : named(notifications, "JobDidLogMessage"))
            entries.push_back(entryOf(notification.message));
        return entries;
    }

    // Builds a step with its own fresh copy of the sent document. An empty list of sets leaves the
    // definitions to the node; the new material name is the same for all tests that use this step.
    std::shared_ptr<Steps::SetMetadataInYmfFileProcessingStep>
    metadataStep(const std::filesystem::path& file, std::vector<std::shared_ptr<YmfMetaDataDefinitions>> sets)
    {
        auto step = std::make_shared<Steps::SetMetadataInYmfFileProcessingStep>();
        step->ymfFilePath = file.native();
        step->materialName = L"Final name";
        step->metaData = sentDocument();
        step->metaDataDefinitions = std::move(sets);
        return step;
    }

    // Declared first and so destroyed last: the folder outlives the node and the master. Those two
    // are optional because they can only be built in SetUp, once the definitions are written and
    // the port is known.
    NodeTesting::TemporaryFolder folder;
    std::optional<NodeProcess> node;
    std::optional<TestMaster> master;
};

// Runs the same job with the definitions taken from either source and expects the same outcome:
// the sent entries intact, the three dedicated keys filled in, and the material renamed.
TEST_F(NodeProgramMetadataJobTest, MetadataJobCompletesTheDocumentWritesItAndRenamesTheMaterial)
{
    // The log line names the program by its resolved path, so links and relative parts of the
    // configured path are removed before comparing.
    const std::string nodeProgram = std::filesystem::canonical(KELMIRO_NODE_PROGRAM).generic_string();
    const std::string versionLine
        = "INFO setting encoder version to 2023.2 (28415) SP1, taken from \"" + nodeProgram + "\"";
    struct Case
    {
        const char* why;
        std::string file;
        std::vector<std::shared_ptr<YmfMetaDataDefinitions>> sets;
    };
    // Each case has its own file, since the first job has already renamed the material in its own.
    const Case cases[] = {
        {"the job's own sets", "job.ymf", {definitionSet(dedicatingDefinitions)}},
        {"the node's sets from its data folder", "node.ymf", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto file = output() / c.file;
        writeMaterialFile(file, {{"Scanned", {}}});

        // Whole seconds on both sides, to match the stored stamp. With fractions, a start at
        // 12:00:05.2 would lie after a stamp of 12:00:05 written at 12:00:05.9, and the lower
        // bound would fail without reason.
        const auto before = boost::posix_time::second_clock::local_time();
        const auto notifications = runJob({metadataStep(file, c.sets)});
        const auto after = boost::posix_time::second_clock::local_time();
        ASSERT_FALSE(notifications.empty()) << node->output();
        EXPECT_EQ(notifications.back().finishType, JobFinishType::succeeded)
            << testing::PrintToString(logOf(notifications));
        EXPECT_THAT(logOf(notifications), Contains(versionLine));

        // Exactly one name: the new one has replaced "Scanned" and was not added beside it.
        EXPECT_THAT(materialsOf(file), ElementsAre("Final name"));
        const auto stored = metadataOf(file, "Final name");
        ASSERT_NE(stored, nullptr);
        const auto sent = expectedDocument();
        // Only the sent entries are compared here, because the stored document also holds
        // "com.e2e", which the step added.
        for (const std::string entry : {"com.sample", "com.other"})
            EXPECT_TRUE(
                ymf::docNodesEqual(stored->getRoot()->findChild(entry), sent->getRoot()->findChild(entry), true))
                << entry;
        EXPECT_EQ(stringAt(*stored, "com.e2e/Info", L"MaterialName"), L"Final name");
        EXPECT_EQ(stringAt(*stored, "com.e2e/Info", L"EncoderVersion"), L"2023.2 (28415) SP1");

        // Local time in whole seconds, taken while the job ran.
        const std::wstring created = stringAt(*stored, "com.e2e/Info", L"CreationTimeStamp");
        EXPECT_EQ(created.find(L'.'), std::wstring::npos) << std::string(created.begin(), created.end());
        boost::posix_time::ptime time;
        // Text the parser rejects makes it throw. Catching that records a failure and still lets
        // the next case run.
        try {
            time = boost::posix_time::from_iso_extended_string(std::string(created.begin(), created.end()));
        } catch (const std::exception&) {
            ADD_FAILURE() << "no time stamp";
        }
        EXPECT_LE(before, time);
        EXPECT_LE(time, after);
    }
}

// Decimal properties for what the step decodes from the material; the
// colour's components stand for the whole vector, whose colour type no
// definition file can declare.
const std::string decodedDefinitions = R"(<?xml version="1.0" encoding="utf-8"?>
<YmfMetaDataDefinitions ID="Decoded" DisplayName="Decoded" YmfNode="com.decoded">
  <Properties>
    <Group ID="Info" YmfNode="com.decoded/Info">
      <Property ID="L" YmfProperty="L" DataType="Decimal"/>
      <Property ID="a" YmfProperty="a" DataType="Decimal"/>
      <Property ID="b" YmfProperty="b" DataType="Decimal"/>
      <Property ID="Width" YmfProperty="Width" DataType="Decimal"/>
      <Property ID="Height" YmfProperty="Height" DataType="Decimal"/>
      <Property ID="DiffuseWidth" YmfProperty="DiffuseWidth" DataType="Decimal"/>
      <Property ID="Depth" YmfProperty="Depth" DataType="Decimal"/>
    </Group>
  </Properties>
  <DedicatedProperties>
    <MaterialDominantColorLabD65_L ID="L"/><MaterialDominantColorLabD65_a ID="a"/>
    <MaterialDominantColorLabD65_b ID="b"/><MaterialWidth ID="Width"/><MaterialHeight ID="Height"/>
    <MaterialDiffuseMapWidth ID="DiffuseWidth"/><MaterialDisplacementMaxValue ID="Depth"/>
  </DedicatedProperties>
</YmfMetaDataDefinitions>)";

// Covers the keys whose values come from the material's content, not from the job: colour, size,
// diffuse map width and displacement depth.
TEST_F(NodeProgramMetadataJobTest, MetadataJobStoresWhatIsDecodedFromAnSvbrdfMaterial)
{
    const auto file = output() / "svbrdf.ymf";
    // Width and height differ, as do the two diffuse sizes, so a mix-up would show. The heights
    // span 0.5 - 0.2 = 0.3, which times 1000 gives the depth of 300 expected below.
    Libraries::Materials::testing::writeSvbrdfMaterialFile(file, {.widthMM = 30.0,
                                                                  .heightMM = 40.0,
                                                                  .heights = std::make_pair(0.2f, 0.5f),
                                                                  .diffuseSize = std::make_pair(10.0, 20.0)},
                                                           "Scanned");
    const auto notifications = runJob({metadataStep(file, {definitionSet(decodedDefinitions)})});
    ASSERT_FALSE(notifications.empty()) << node->output();
    EXPECT_EQ(notifications.back().finishType, JobFinishType::succeeded)
        << testing::PrintToString(logOf(notifications));

    const auto stored = metadataOf(file, "Final name");
    ASSERT_NE(stored, nullptr);
    // Returns -1 for a missing value and -2 for one of another kind. Both lie outside what is
    // expected below, so neither can pass for a result.
    const auto decimal = [&](const wchar_t* name) {
        ymf::YmfDocBaseNode* entry = stored->getRoot()->findByPath("com.decoded/Info");
        if (entry == nullptr || !entry->hasValue(name))
            return -1.0f;
        const ymf::YmfDocValue value = entry->getValue(name);
        return value.kind() == ymf::YmfDocValueKind::Decimal ? std::get<float>(value) : -2.0f;
    };
    EXPECT_GT(decimal(L"L"), 0.0f);
    // In Lab, a and b of zero mean a neutral grey; for L the test only asks that it is above
    // black.
    EXPECT_NEAR(decimal(L"a"), 0.0f, 0.01f);
    EXPECT_NEAR(decimal(L"b"), 0.0f, 0.01f);
    EXPECT_EQ(decimal(L"Width"), 30.0f);
    EXPECT_EQ(decimal(L"Height"), 40.0f);
    EXPECT_EQ(decimal(L"DiffuseWidth"), 10.0f);
    // Needs a tolerance, unlike the sizes above, since 0.2 has no exact float form and the
    // difference of the heights carries that error.
    EXPECT_NEAR(decimal(L"Depth"), 300.0f, 0.01f);
}

// The counterpart to the tests with dedicated keys: the rename still takes place, but the metadata
// gains nothing.
TEST_F(NodeProgramMetadataJobTest, WithSetsThatDedicateNoKeyTheStoredMetadataIsTheSentDocument)
{
    const auto file = output() / "silent.ymf";
    writeMaterialFile(file, {{"Scanned", {}}});
    const auto notifications = runJob({metadataStep(file, {definitionSet(silentDefinitions)})});
    ASSERT_FALSE(notifications.empty()) << node->output();
    EXPECT_EQ(notifications.back().finishType, JobFinishType::succeeded);

    const auto stored = metadataOf(file, "Final name");
    ASSERT_NE(stored, nullptr);
    const auto sent = expectedDocument();
    // Comparing the lists of names rules out additional entries, which the comparison entry by
    // entry below would not notice.
    EXPECT_EQ(stored->getRoot()->childNames(false), sent->getRoot()->childNames(false));
    for (const std::string& entry : sent->getRoot()->childNames(false))
        EXPECT_TRUE(ymf::docNodesEqual(stored->getRoot()->findChild(entry), sent->getRoot()->findChild(entry), true))
            << entry;
}

// Two jobs run one after the other on the same node, so the second also shows that a failed job
// leaves the node able to take another.
TEST_F(NodeProgramMetadataJobTest, MetadataJobFailsWithoutMaterialOrWithATakenName)
{
    const auto empty = output() / "empty.ymf";
    writeMaterialFile(empty, {});
    auto noMaterial = runJob({metadataStep(empty, {definitionSet(dedicatingDefinitions)})});
    ASSERT_FALSE(noMaterial.empty()) << node->output();
    EXPECT_EQ(noMaterial.back().finishType, JobFinishType::failed);
    EXPECT_THAT(logOf(noMaterial),
                Contains("ERROR Material \"Final name\" not found in file \"" + empty.generic_string() + "\"."));
    // Without arguments the matcher accepts only an empty list: the failed job must not have
    // created a material.
    EXPECT_THAT(materialsOf(empty), ElementsAre());

    // The first material would take the name of the second.
    const auto taken = output() / "taken.ymf";
    writeMaterialFile(taken, {{"Scanned", {}}, {"Final name", {}}});
    auto takenName = runJob({metadataStep(taken, {definitionSet(dedicatingDefinitions)})});
    ASSERT_FALSE(takenName.empty()) << node->output();
    EXPECT_EQ(takenName.back().finishType, JobFinishType::failed);
    EXPECT_THAT(logOf(takenName),
                Contains("ERROR The material name \"Final name\" already exists in the file \"" + taken.generic_string()
                         + "\"."));
    // The metadata was written before the rename failed.
    const auto stored = metadataOf(taken, "Scanned");
    ASSERT_NE(stored, nullptr);
    // The step fills in this value itself, it is not part of the sent document, so finding it
    // shows that the completed metadata reached the file.
    EXPECT_EQ(stringAt(*stored, "com.e2e/Info", L"EncoderVersion"), L"2023.2 (28415) SP1");
}

// Checks both ends of the copy: the target has the new name, while the source keeps its own.
TEST_F(NodeProgramMetadataJobTest, SimulationCopyJobRenamesTheMaterialOfItsCopy)
{
    // Lies outside the output folder, so the source and the result are clearly separate files.
    const auto prepared = folder.path() / "prepared.ymf";
    writeMaterialFile(prepared, {{"Prepared", {svbrdf()}}});
    auto step = std::make_shared<Steps::CopyYmfSimulationDataStep>();
    step->displayName = L"Simulated result";
    step->sourcePath = prepared.native();
    step->targetPath = (output() / "result.ymf").native();
    step->materialName = L"Delivered";

    const auto notifications = runJob({step});
    ASSERT_FALSE(notifications.empty()) << node->output();
    EXPECT_EQ(notifications.back().finishType, JobFinishType::succeeded)
        << testing::PrintToString(logOf(notifications));
    EXPECT_THAT(logOf(notifications), Contains("INFO Replacing the material name"));
    EXPECT_THAT(materialsOf(output() / "result.ymf"), ElementsAre("Delivered"));
    EXPECT_THAT(materialsOf(prepared), ElementsAre("Prepared"));
}

} // namespace
