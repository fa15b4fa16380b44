/*
 * Runs MaterialImporter against temporary Ymf files, with StageImporter standing in for a real
 * importer. Its public fields choose what a stage returns or throws, and the dataset "Marker" it
 * writes tells which import produced the material found in the file. After an import the tests
 * read back the marker and the stored metadata, or compare captured log lines and progress
 * reports. Definitions come from the shipped files, from a small XML text written to a temporary
 * folder, or from names and content that cannot be used.
 */
#include "import/MaterialImporter.h"
#include "import/MetaDataImportCallback.h"
#include "import/testing/ImporterLogCapture.h"

#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocument.h"
#include "metadata/YmfMetaDataDefinitionsReader.h"
#include "utils/OutOfMemoryError.h"
#include "utils/Paths.h"
#include "utils/Progress.h"
#include "utils/ProgressListener.h"
#include "vk/base/Utf8.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <hdf5.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <new>
#include <regex>
#include <stdexcept>

namespace material_importer_test {

using namespace KELMIRO::import;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Keeps the reported fractions in the order they arrive. As it is the outermost listener, the
// values are already scaled to the whole import.
class RecordingListener : public KELMIRO::utils::ProgressListener
{
public:
    void log(const std::wstring&) override {}
    bool isCanceled() const override { return false; }
    void setProgress(double fraction) override { progress.push_back(fraction); }
    void setActionText(const std::wstring&) override {}
    std::vector<double> progress;
};

// Reports 0 and 1 on the listener of each stage and marks the material with
// the value it was made with.
class StageImporter : public MaterialImporter
{
public:
    explicit StageImporter(const std::wstring& name, std::int32_t marker = 1) : MaterialImporter(name), marker(marker)
    {
    }

    // Counts its calls, so that a test can tell whether the import asked for the weight at all.
    double previewWeight() const override
    {
        ++weightCalls;
        return weight;
    }
    std::wstring metaDataDefinitionsFileName() const override
    {
        // An empty field falls back to the default of the base, which leads to the shipped
        // definitions.
        return definitions.empty() ? MaterialImporter::metaDataDefinitionsFileName() : definitions;
    }
    bool fillMetaData(ymf::YmfDocEntry&, MetaDataImportCallback& callback) override
    {
        // The result shows two things at once: the stage was reached, and the definitions have a
        // property for this key name.
        filled = callback.setString(callback.propertyIdForKeyName(L"DeviceModel"), L"Model 7");
        return filled;
    }
    bool collectResources(ymf::YmfMaterialNode& material, KELMIRO::utils::ProgressListener* listener) override
    {
        // Reporting comes before the outcome is decided, so a stage set to fail has still sent its
        // 0 and 1.
        report(listener);
        const hsize_t one = 1;
        // The marker is written even when collects is false; only the return value makes the stage
        // fail.
        material.writeDataset("Marker", &marker, H5T_NATIVE_INT32, sizeof marker, 1, &one);
        return collects;
    }
    bool writeRepresentation(ymf::YmfMaterialNode&, KELMIRO::utils::ProgressListener* listener) override
    {
        report(listener);
        // An exception takes precedence over the writes flag. Holding it as an exception_ptr keeps
        // its exact type, which the import's handlers depend on.
        if (representationError)
            std::rethrow_exception(representationError);
        return writes;
    }

    double weight = 0.05;
    // Mutable because previewWeight is const.
    mutable int weightCalls = 0;
    std::wstring definitions;
    bool collects = true;
    bool writes = true;
    std::exception_ptr representationError;
    bool filled = false;
    // Stays false when the stages were given a null listener.
    bool listenerSeen = false;

private:
    // A Progress made without a listener leads to null here, so the pointer is tested before use.
    void report(KELMIRO::utils::ProgressListener* listener)
    {
        if (listener == nullptr)
            return;
        listenerSeen = true;
        listener->setProgress(0.0);
        listener->setProgress(1.0);
    }

    std::int32_t marker;
};

// Returns 0 for a missing material as well as for a missing or unreadable marker, so importers in
// these tests use markers from 1 upwards.
std::int32_t markerOf(ymf::YmfFile& file, const std::string& name)
{
    std::int32_t value = 0;
    ymf::YmfMaterialNode* material = file.getMaterial(name);
    if (material == nullptr || !material->readDataset("Marker", &value, 1, H5T_NATIVE_INT32))
        return 0;
    return value;
}

// The stored metadata of a material, read back from the file.
std::unique_ptr<ymf::YmfDocument> metaDataOf(ymf::YmfFile& file, const std::string& name)
{
    ymf::YmfMaterialNode* material = file.getMaterial(name);
    // False looks the collection up by way of the find function, without creating one, so a
    // material without metadata gives null instead of an empty document.
    auto* collection = material ? ymf::findMetaDataCollection(material) : nullptr;
    if (collection == nullptr)
        return nullptr;
    return std::make_unique<ymf::YmfDocument>(collection, nullptr, false);
}

// A missing value and one of another type come back as different placeholder texts, so a failed
// comparison prints which of the two it was.
std::wstring textAt(const ymf::YmfDocument& document, const std::string& entry, const std::wstring& value)
{
    auto* node = document.getRoot()->findByPath(entry);
    if (node == nullptr || !node->hasValue(value))
        return L"<absent>";
    const ymf::YmfDocValue stored = node->getValue(value);
    const auto* text = std::get_if<std::wstring>(&stored);
    return text ? *text : L"<not a text>";
}

TEST(MaterialImporter, DefaultsOfTheBaseAndMaterialNames)
{
    StageImporter plain(L"M");
    // The qualified calls reach the base versions even where StageImporter overrides them, as it
    // does for previewWeight.
    EXPECT_FALSE(plain.MaterialImporter::previewImageSize());
    EXPECT_TRUE(plain.MaterialImporter::measurements().empty());
    EXPECT_EQ(plain.MaterialImporter::previewWeight(), 0.05);
    EXPECT_EQ(plain.MaterialImporter::metaDataDefinitionsFileName(), L"VemkoMetaDataDefinitions.xml");

    EXPECT_EQ(StageImporter(L"").materialName(), "NO NAME");
    // A slash separates the parts of a node path, so it must not survive in the name of a single
    // node.
    const std::string escaped = StageImporter(L"A/M").materialName();
    EXPECT_EQ(escaped.find('/'), std::string::npos) << escaped;

    ymf::node_testing::TemporaryYmfFile file;
    StageImporter unnamed(L"");
    ASSERT_TRUE(unnamed.importIntoYmf(file.file(), true, false, KELMIRO::utils::Progress()));
    StageImporter slashed(L"A/M");
    ASSERT_TRUE(slashed.importIntoYmf(file.file(), true, false, KELMIRO::utils::Progress()));
    EXPECT_NE(file.file().getMaterial("NO NAME"), nullptr);
    // The node is found under the escaped name, not under the one given to the constructor.
    EXPECT_NE(file.file().getMaterial(escaped), nullptr);
    // False asks for the collection without creating it, so a result proves that the import made
    // it.
    EXPECT_NE(file.file().getColorSpecs(false), nullptr);
    EXPECT_NE(file.file().getDeviceSpecs(false), nullptr);
    EXPECT_FALSE(unnamed.listenerSeen) << "a progress without listener reports nothing";
}

TEST(MaterialImporter, ProgressRangesOfTheStages)
{
    struct Case
    {
        const char* why;
        bool previews;
        double weight;
        std::vector<double> expected;
    };
    // The expected values are the 0 and 1 of resources, then those of the representation. With a
    // weight of 0.95 the import has 0 to 0.05: resources start at 0.05 * 0.05 = 0.0025 and end at
    // 0.7 * 0.05 = 0.035, where the representation starts. With previews off the weight of 0.95
    // has no effect.
    const Case cases[] = {
        {"default weight", true, 0.05, {0.0475, 0.665, 0.665, 0.95}},
        {"a volumetric importer's weight", true, 0.95, {0.0025, 0.035, 0.035, 0.05}},
        {"previews off: the whole range", false, 0.95, {0.05, 0.7, 0.7, 1.0}},
    };
    for (const Case& c : cases) {
        ymf::node_testing::TemporaryYmfFile file;
        StageImporter importer(L"M");
        importer.weight = c.weight;
        RecordingListener listener;
        ASSERT_TRUE(importer.importIntoYmf(file.file(), true, c.previews, KELMIRO::utils::Progress(&listener)))
            << c.why;
        // At least as many, since computing previews may add reports of its own after the four of
        // the stages. It is an assertion because the loop below indexes up to this count.
        ASSERT_GE(listener.progress.size(), c.expected.size()) << c.why;
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(listener.progress[i], c.expected[i], 1e-12) << c.why << ", report " << i;
        // Reports beyond the first four can come only from the previews, which must not fall back
        // below the end of the representation.
        for (std::size_t i = c.expected.size(); i < listener.progress.size(); ++i)
            EXPECT_GE(listener.progress[i], c.expected.back() - 1e-12) << c.why << ": previews stay in their range";
        // One call when previews are wanted, so both ranges use the same weight, and none
        // otherwise.
        EXPECT_EQ(importer.weightCalls, c.previews ? 1 : 0) << c.why;
    }
}

TEST(MaterialImporter, ExistingMaterialIsKeptWithoutOverwriteAndReplacedWithIt)
{
    ymf::node_testing::TemporaryYmfFile file;
    // The three importers share the name but carry different markers, so the marker in the file
    // tells whose material is there.
    StageImporter first(L"M", 1);
    ASSERT_TRUE(first.importIntoYmf(file.file(), false, false, KELMIRO::utils::Progress()));

    KELMIRO::import::testing::ImporterLogCapture log;
    StageImporter second(L"M", 2);
    EXPECT_FALSE(second.importIntoYmf(file.file(), false, false, KELMIRO::utils::Progress()));
    EXPECT_THAT(log.lines(), Contains("error|Material M exists already in ymf file"));
    // The refusal comes before anything is removed or written, so the first material is still
    // whole.
    EXPECT_EQ(markerOf(file.file(), "M"), 1);

    StageImporter third(L"M", 3);
    EXPECT_TRUE(third.importIntoYmf(file.file(), true, false, KELMIRO::utils::Progress()));
    EXPECT_EQ(markerOf(file.file(), "M"), 3);
    // Reading again after reopening shows that the replacement reached the file and not just the
    // open objects.
    file.reopen(true, false);
    EXPECT_EQ(markerOf(file.file(), "M"), 3);
    // The count shows that overwriting replaced the node instead of adding a second one.
    EXPECT_EQ(file.file().numMaterials(), 1u);
}

TEST(MaterialImporter, FailingStagesReturnFalseAndLeaveTheMaterialWithItsMetaData)
{
    struct Case
    {
        const char* why;
        bool collects;
        bool writes;
        const char* message;
    };
    const Case cases[] = {
        {"resources", false, true, "error|Collection of resources failed"},
        {"representation", true, false, "error|Import of representation failed"},
    };
    // A new file per case keeps the node left by one failure from serving as evidence in the next.
    for (const Case& c : cases) {
        ymf::node_testing::TemporaryYmfFile file;
        StageImporter importer(L"M");
        importer.collects = c.collects;
        importer.writes = c.writes;
        KELMIRO::import::testing::ImporterLogCapture log;
        // Previews are requested here, yet a failed stage returns before they are reached.
        EXPECT_FALSE(importer.importIntoYmf(file.file(), true, true, KELMIRO::utils::Progress())) << c.why;
        EXPECT_THAT(log.lines(), Contains(c.message)) << c.why;
        ASSERT_NE(file.file().getMaterial("M"), nullptr) << c.why;
        const auto metaData = metaDataOf(file.file(), "M");
        ASSERT_NE(metaData, nullptr) << c.why;
        // Metadata is written ahead of both stages, so it is complete even when the first of them
        // fails.
        EXPECT_EQ(textAt(*metaData, "com.vemko/MeasuringDevice", L"DeviceModel"), L"Model 7") << c.why;
    }
}

// A resource that cannot be made for lack of memory would leave the material
// incomplete: the import fails saying so, naming the file.
TEST(MaterialImporter, MemoryThatRunsOutFailsTheImportNamingTheFile)
{
    // The cases share this file: each leaves a material "M" behind, and overwrite lets the next
    // one replace it.
    ymf::node_testing::TemporaryYmfFile file;
    const std::string ymf = vk::toUtf8(file.file().getPath());
    const std::string texture = "Memory ran out while reading the texture file \"/scans/a_d.tif\".";
    struct Case
    {
        const char* why;
        std::exception_ptr error;
        std::string message;
    };
    // A bare bad_alloc is turned into a message with the material and the Ymf file. An error that
    // already names a texture keeps its text, and so does one that has nothing to do with memory.
    const Case cases[] = {
        {"allocation", std::make_exception_ptr(std::bad_alloc()),
         "Memory ran out while importing the material \"M\" into \"" + ymf + "\"."},
        {"named file", std::make_exception_ptr(KELMIRO::utils::OutOfMemoryError(texture)), texture},
        {"other error", std::make_exception_ptr(std::runtime_error("Faild to compute Normal from Height resource")),
         "Faild to compute Normal from Height resource"},
    };
    for (const Case& c : cases) {
        StageImporter importer(L"M");
        importer.representationError = c.error;
        // Stays as it is when nothing is thrown, so the comparison then fails with a readable
        // text.
        std::string message = "no exception";
        try {
            importer.importIntoYmf(file.file(), true, false, KELMIRO::utils::Progress());
        } catch (const std::exception& error) {
            message = error.what();
        }
        EXPECT_EQ(message, c.message) << c.why;
    }
}

TEST(MaterialImporter, MissingDefinitionsFileStillImports)
{
    ymf::node_testing::TemporaryYmfFile file;
    StageImporter importer(L"M");
    importer.definitions = L"NoSuchDefinitions.xml";
    KELMIRO::import::testing::ImporterLogCapture log;
    EXPECT_TRUE(importer.importIntoYmf(file.file(), true, false, KELMIRO::utils::Progress()));
    EXPECT_THAT(log.lines(), Contains("error|Metadata definitions file NoSuchDefinitions.xml could not be found"));
    EXPECT_THAT(log.lines(), Contains("warning|No medadata imported"));
    EXPECT_EQ(metaDataOf(file.file(), "M"), nullptr);
    // The search fails before the importer is asked for its values.
    EXPECT_FALSE(importer.filled);
    // The marker shows that the later stages ran in spite of the missing metadata.
    EXPECT_EQ(markerOf(file.file(), "M"), 1);
}

TEST(MaterialImporter, UnreadableDefinitionsFileStillImports)
{
    vk::testing::TemporaryFolder folder;
    const auto path = folder.path() / "Broken.xml";
    // The unnamed stream is destroyed at the end of this statement, which closes the file before
    // the import reads it.
    std::ofstream(path.string()) << "<Broken";
    ymf::node_testing::TemporaryYmfFile file;
    StageImporter importer(L"M");
    // The full path takes the place of a bare file name, so the search leads to this very file.
    importer.definitions = vk::widePath(path);
    KELMIRO::import::testing::ImporterLogCapture log;
    EXPECT_TRUE(importer.importIntoYmf(file.file(), true, false, KELMIRO::utils::Progress()));
    EXPECT_THAT(log.lines(), Contains("error|Metadata definitions file " + path.string() + " could not be read"));
    EXPECT_THAT(log.lines(), Contains("warning|No medadata imported"));
}

TEST(MaterialImporter, StandardValuesOfTheShippedDefinitions)
{
    ymf::node_testing::TemporaryYmfFile file;
    StageImporter importer(L"M");
    KELMIRO::import::testing::ImporterLogCapture log;
    ASSERT_TRUE(importer.importIntoYmf(file.file(), true, false, KELMIRO::utils::Progress()));
    EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("metadata")))) << log.text();
    EXPECT_TRUE(importer.filled);

    // The metadata is read after reopening, so the checks below see what was stored.
    file.reopen(true, false);
    const auto metaData = metaDataOf(file.file(), "M");
    ASSERT_NE(metaData, nullptr);
    EXPECT_EQ(textAt(*metaData, "com.vemko/ProcessingSoftware", L"EncoderVersion"), L"2023.2 (28415) SP1");
    const std::wstring stamp = textAt(*metaData, "com.vemko/MaterialIdentification", L"TimeStamp");
    // The pattern has to cover the whole text: date, "T", time in whole seconds and a closing "Z"
    // for UTC. Narrowing char by char is enough, as a matching stamp is pure ASCII.
    EXPECT_TRUE(std::regex_match(std::string(stamp.begin(), stamp.end()),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    auto* approval = metaData->getRoot()->findByPath("com.vemko/Approval");
    // Either the entry is gone or it remains without the value; both count as removed.
    EXPECT_TRUE(approval == nullptr || !approval->hasValue(L"Approved")) << "the approval is removed";
    EXPECT_EQ(textAt(*metaData, "com.vemko/MaterialIdentification", L"MaterialVendor"), L"Vemko")
        << "defaults of the definitions stay";
}

// The node loads every definitions file beside it into its process-wide sets,
// whose reader checks each dedicated property's data type: one mismatch
// there fails every job that archives metadata.
TEST(MaterialImporter, ShippedDefinitionsPassTheValidatingReader)
{
    for (const char* name : {"VemkoMetaDataDefinitions.xml", "VeduMetaDataDefinitions.xml"}) {
        const auto shipped = KELMIRO::utils::findFileInSearchFolders({"Data/Ymf/Definitions"}, name);
        ASSERT_FALSE(shipped.empty()) << name;
        Libraries::Materials::MetaData::YmfMetaDataDefinitionsReader reader;
        const auto set = reader.readDefinitionsFile(boost::filesystem::path(shipped));
        // Stops the test here, since later checks mean little without a set.
        ASSERT_NE(set, nullptr) << name;
        // The reader collects its errors, so the file is read to the end and every problem is
        // listed. Rethrowing is the way to get from an exception_ptr to its text.
        for (const std::exception_ptr& error : reader.getErrors()) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                ADD_FAILURE() << name << ": " << e.what();
            }
        }
    }
}

// Definitions with two defaults to watch: "open" in the group VeduApproval, which the import
// leaves out, and "True" for Approved. The tests replace %1% with a dedicated property for
// Approved or with nothing.
const char* const approvalDefinitions = R"(<?xml version="1.0" encoding="utf-8"?>
<YmfMetaDataDefinitions ID="Test" YmfNode="com.test">
  <Properties>
    <Group ID="VeduApproval" YmfNode="com.test/vedu"><Property ID="VeduState" YmfProperty="State" DataType="String" DefaultValue="open"/></Group>
    <Group ID="Device" YmfNode="com.test/device"><Property ID="Model" YmfProperty="DeviceModel" DataType="String"/></Group>
    <Group ID="Approval" YmfNode="com.test/approval"><Property ID="Approval" YmfProperty="Approved" DataType="Boolean" DefaultValue="True"/></Group>
  </Properties>
  <DedicatedProperties><DeviceModel ID="Model"/>%1%</DedicatedProperties>
</YmfMetaDataDefinitions>
)";

TEST(MaterialImporter, DefinitionsGivenByPathDropVeduApprovalAndRemoveOnlyADedicatedApproval)
{
    struct Case
    {
        const char* why;
        std::string dedicated;
        bool approvalKept;
    };
    // The import finds Approved through the dedicated properties. Without that entry it gets no id
    // and leaves the default "True" alone; with it, the value is removed although the property
    // itself is the same.
    const Case cases[] = {
        {"no property for Approved: the default stays", "", true},
        {"a property for Approved: the value is removed", R"(<Approved ID="Approval"/>)", false},
    };
    for (const Case& c : cases) {
        vk::testing::TemporaryFolder folder;
        const auto path = folder.path() / "Test.xml";
        std::string text = approvalDefinitions;
        // 3 is the length of "%1%".
        text.replace(text.find("%1%"), 3, c.dedicated);
        std::ofstream(path.string()) << text;

        ymf::node_testing::TemporaryYmfFile file;
        StageImporter importer(L"M");
        importer.definitions = vk::widePath(path);
        ASSERT_TRUE(importer.importIntoYmf(file.file(), true, false, KELMIRO::utils::Progress())) << c.why;
        EXPECT_TRUE(importer.filled) << c.why;
        const auto metaData = metaDataOf(file.file(), "M");
        ASSERT_NE(metaData, nullptr) << c.why;
        // The group has a default value, so its entry would be stored if the group had not been
        // skipped.
        EXPECT_EQ(metaData->getRoot()->findByPath("com.test/vedu"), nullptr) << c.why;
        EXPECT_EQ(textAt(*metaData, "com.test/device", L"DeviceModel"), L"Model 7") << c.why;
        auto* approval = metaData->getRoot()->findByPath("com.test/approval");
        EXPECT_EQ(approval != nullptr && approval->hasValue(L"Approved"), c.approvalKept) << c.why;
    }
}

// The working directory the process started in is fixed at its first use, so
// each case runs in a process of its own that changes directory first. The
// set that was read shows in the stored entries.
TEST(MaterialImporterDeathTest, WorkingDirectoryDataYmfWinsOverTheProgramFolder)
{
    // In this style the child process runs the test program afresh instead of continuing from a
    // fork, so the working directory has not been looked up yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The result becomes the exit code: 0 when the expected set was read, 1 for another set, 2 for
    // a failed import, 3 for a failed change of directory and 4 for missing metadata.
    const auto run = [](bool definitionsInWorkingDirectory) -> int {
        vk::testing::TemporaryFolder folder;
        if (definitionsInWorkingDirectory) {
            boost::filesystem::create_directories(folder.path() / "Data/Ymf");
            std::string text = approvalDefinitions;
            text.replace(text.find("%1%"), 3, "");
            std::ofstream((folder.path() / "Data/Ymf/VemkoMetaDataDefinitions.xml").string()) << text;
        }
        // Has to come before the import, whose search would otherwise fix the starting directory.
        if (chdir(folder.path().c_str()) != 0)
            return 3;
        ymf::node_testing::TemporaryYmfFile file;
        StageImporter importer(L"M");
        if (!importer.importIntoYmf(file.file(), true, false, KELMIRO::utils::Progress()))
            return 2;
        const auto metaData = metaDataOf(file.file(), "M");
        if (metaData == nullptr)
            return 4;
        // Each entry occurs in just one of the two sets: the first in the test text, the second in
        // the shipped definitions.
        const char* const expectedEntry = definitionsInWorkingDirectory ? "com.test/device" : "com.vemko/MeasuringDevice";
        return metaData->getRoot()->findByPath(expectedEntry) != nullptr ? 0 : 1;
    };
    // The lambda returns before std::exit is called, so its temporary file and folder are cleaned
    // up; exiting inside it would skip their destructors.
    EXPECT_EXIT(std::exit(run(true)), ::testing::ExitedWithCode(0), "") << "the working directory's Data/Ymf";
    EXPECT_EXIT(std::exit(run(false)), ::testing::ExitedWithCode(0), "")
        << "none in the working directory: the program folder's Data/Ymf/Definitions";
}

} // namespace material_importer_test
