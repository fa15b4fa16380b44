/*
 * Runs the step on real Ymf files in temporary folders and judges it by what a newly opened
 * YmfMaterialHandler reads back. metadataStep() builds a step with one entry and one definition
 * set, a test adjusts it and calls execute(), and storedMetadata() with textAt() or decimalAt()
 * looks up single values in the result. The tests of the log line, the clone and the encoder
 * program need no Ymf file. The failure cases cover a file without material, a name already taken
 * and a file that cannot grow.
 */
#include "postprocessing/SetMetadataInYmfFileProcessingStep.h"

#include "basics/FilesystemException.h"
#include "basics/YmfException.h"
#include "materials/YmfMaterialHandler.h"
#include "materials/testing/SvbrdfMaterialFiles.h"
#include "metadata/YmfDocument.h"
#include "metadata/YmfMetaDataDefinitions.h"
#include "metadata/YmfMetaDataDefinitionsReader.h"
#include "metadata/YmfValueDefinitions.h"
#include "postprocessing/PostprocessingException.h"
#include "postprocessing/testing/StepTesting.h"
#include "utils/logging/testing/LogCapture.h"
#include "utils/Paths.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/Utf8BoostPath.h"
#include "ymf/nodes/testing/MaterialFiles.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Libraries::Devices::Postprocessing {
namespace {

using Basics::Exceptions::YmfException;
using Basics::Exceptions::YmfExceptionCode;
using vk::testing::TemporaryFolder;
using Materials::testing::writeMaterialFile;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Dedicates properties below "com.set/Info" to the keys the step fills; the
// encoder version goes to an Integer property as well, which does not fit.
const std::string definitionsText = R"(<YmfMetaDataDefinitions ID="Set" DisplayName="Set" YmfNode="com.set">
  <Properties><Group ID="Info" YmfNode="com.set/Info">
    <Property ID="Name" YmfProperty="MaterialName" DataType="String"/>
    <Property ID="Encoder" YmfProperty="EncoderVersion" DataType="String"/>
    <Property ID="Created" YmfProperty="CreationTimeStamp" DataType="DateTime"/>
  </Group></Properties>
  <DedicatedProperties>
    <MaterialName ID="Name"/><EncoderVersion ID="Encoder"/><CreationTimeStamp ID="Created"/>
  </DedicatedProperties>
</YmfMetaDataDefinitions>)";

// A set whose property for the encoder version is no string. The reader
// refuses such a file, so it is made by hand.
std::shared_ptr<Materials::MetaData::YmfMetaDataDefinitions> mismatchedSet()
{
    auto set = std::make_shared<Materials::MetaData::YmfMetaDataDefinitions>();
    set->id = L"Other";
    set->ymfNode = "com.other";
    // An integer definition under a key whose value is text. It lies below a node of its own,
    // com.other, so a test can tell that nothing was written there although com.set/Info got its
    // version.
    auto version = std::make_shared<Materials::MetaData::YmfIntDefinition>();
    version->id = L"Version";
    version->ymfProperty = L"Version";
    version->setYmfNodePath({"com.other"});
    set->addDedicatedDefinition(Materials::MetaData::MetaDataKeyBase::EncoderVersion, version);
    return set;
}

// The entry com.sent goes straight into the document the default constructor made, so that
// document must not be null. It stands for metadata the step did not produce itself; its text and
// its flag 1 must survive the way through the file.
SetMetadataInYmfFileProcessingStep metadataStep(const boost::filesystem::path& file = "/out/material.ymf")
{
    SetMetadataInYmfFileProcessingStep step;
    step.ymfFilePath = file;
    step.materialName = L"Red";
    step.metaData->getRoot()
        ->addEntry("com.sent", "com.vemko.MetaData", true, nullptr)
        ->setValue(L"Note", ymf::YmfDocValue(std::wstring(L"sent")), 1, false);
    step.metaDataDefinitions = {Materials::MetaData::readDefinitionsFromText(definitionsText)};
    return step;
}

// Opens the file with a handler of its own, so the answer comes from disk and not from the
// document the step still holds. It reads the first material, the one the step writes to.
std::shared_ptr<ymf::YmfDocument> storedMetadata(const boost::filesystem::path& file)
{
    Materials::Files::YmfMaterialHandler handler(file, true, false);
    handler.selectFirstMaterial(false);
    return handler.readMetaData();
}

// Both failure texts are ordinary return values, so a failed comparison prints what was wrong. The
// kind is asked before std::get, which throws when the value holds another type.
std::wstring textAt(const ymf::YmfDocument& document, const std::string& path, const std::wstring& name)
{
    ymf::YmfDocBaseNode* entry = document.getRoot()->findByPath(path);
    if (entry == nullptr || !entry->hasValue(name))
        return L"(none)";
    const ymf::YmfDocValue value = entry->getValue(name);
    return value.kind() == ymf::YmfDocValueKind::String ? std::get<std::wstring>(value) : L"(not a string)";
}

TEST(SetMetadataInYmfFileProcessingStepTest, NameWeightAndParameterLine)
{
    const auto step = metadataStep();
    EXPECT_EQ(step.name().untranslated(), L"Save meta data");
    EXPECT_EQ(step.name().context(), "Libraries::Devices::Postprocessing::SetMetadataInYmfFileProcessingStep");
    EXPECT_EQ(step.progressWeight(), 1u);
    EXPECT_THAT(step.describeSettings(), IsEmpty());

    testing::RecordingLoggingHandler handler;
    step.logParameters(handler);
    EXPECT_THAT(handler.lines, ElementsAre(L"Save meta data: apply meta data to \"/out/material.ymf\""));
}

TEST(SetMetadataInYmfFileProcessingStepTest, CloneOwnsItsOwnDocumentAndSharesTheSets)
{
    const auto step = metadataStep();
    const auto clone = step.clone();
    auto& copy = dynamic_cast<SetMetadataInYmfFileProcessingStep&>(*clone);
    EXPECT_NE(copy.metaData, step.metaData);
    EXPECT_TRUE(ymf::docNodesEqual(copy.metaData->getRoot(), step.metaData->getRoot(), true));
    // Comparing the vectors compares the shared pointers in them, so equality means the very same
    // sets and not equal copies.
    EXPECT_EQ(copy.metaDataDefinitions, step.metaDataDefinitions);
    EXPECT_EQ(copy.ymfFilePath, step.ymfFilePath);
    EXPECT_EQ(copy.materialName, step.materialName);
    // A tree copied only at its root would pass the comparisons above. Removing a value from the
    // clone's entry and still finding it in the original rules out shared nodes below the root.
    copy.metaData->getRoot()->findChild("com.sent")->removeValue(L"Note");
    EXPECT_TRUE(step.metaData->getRoot()->findChild("com.sent")->hasValue(L"Note"));
}

TEST(SetMetadataInYmfFileProcessingStepTest, EncoderProgramMustExistInsideTheApplicationFolder)
{
    auto step = metadataStep();
    // The test program itself lies in the application folder.
    step.encoderProgram = vk::widePath(KELMIRO::utils::modulePath().filename());
    EXPECT_NO_THROW(step.checkPreconditions());

    step.encoderProgram = L"no-such-encoder";
    try {
        step.checkPreconditions();
        ADD_FAILURE() << "no exception";
    } catch (const Basics::Exceptions::FilesystemException& error) {
        EXPECT_EQ(error.code(), Basics::Exceptions::FilesystemExceptionCode::FileNotFound);
    }

    // Leaves the application folder and comes back to the same program, for example ../bin/tests
    // for a program tests in a folder bin. The file exists, so the refusal is about the form of
    // the path and not about a missing file. The absolute path below names the same existing file
    // and is refused as well.
    step.encoderProgram = L"../" + vk::widePath(KELMIRO::utils::modulePath().parent_path().filename()) + L"/"
        + vk::widePath(KELMIRO::utils::modulePath().filename());
    EXPECT_THROW(step.checkPreconditions(), PostprocessingException);
    step.encoderProgram = vk::widePath(KELMIRO::utils::modulePath());
    EXPECT_THROW(step.checkPreconditions(), PostprocessingException);
}

TEST(SetMetadataInYmfFileProcessingStepTest, CompletesAndWritesTheDocumentAndRenamesTheMaterial)
{
    TemporaryFolder folder;
    const auto file = folder.path() / "material.ymf";
    writeMaterialFile(file, {{"Scanned", {}}});
    auto step = metadataStep(file);
    // Both sets now dedicate a property to the encoder version: the one in com.set/Info takes
    // text, the one in com.other does not. The run has to fill the first, log the second and go
    // on.
    step.metaDataDefinitions.push_back(mismatchedSet());

    testing::RecordingProgressListener listener;
    // This clock counts whole seconds, as the stored time stamp does, so the bounds may be equal
    // to the stamp. A run at 12:00:05.7 gives 12:00:05 for all three; a stamp that kept its
    // fraction could lie after the upper bound.
    const auto before = boost::posix_time::second_clock::local_time();
    step.execute(KELMIRO::utils::Progress(&listener));
    const auto after = boost::posix_time::second_clock::local_time();

    EXPECT_THAT(listener.actionTexts, ElementsAre(L"Saving meta data to \"material.ymf\""));
    EXPECT_THAT(listener.lines,
                Contains(L"setting encoder version to 2023.2 (28415) SP1, taken from \""
                         + vk::widePath(KELMIRO::utils::modulePath().generic_path()) + L"\""));
    EXPECT_THAT(listener.lines, Contains(::testing::HasSubstr(L"The meta data property 'Version' is not a string")));
    EXPECT_EQ(listener.fractions.back(), 1.0);

    EXPECT_THAT(Materials::Files::YmfMaterialHandler(file, true, false).listMaterialChildren(), ElementsAre("Red"));
    const auto stored = storedMetadata(file);
    EXPECT_EQ(textAt(*stored, "com.sent", L"Note"), L"sent");
    EXPECT_EQ(stored->getRoot()->findChild("com.sent")->getValueFlags(L"Note"), 1);
    EXPECT_EQ(textAt(*stored, "com.set/Info", L"MaterialName"), L"Red");
    EXPECT_EQ(textAt(*stored, "com.set/Info", L"EncoderVersion"), L"2023.2 (28415) SP1");
    EXPECT_EQ(textAt(*stored, "com.other", L"Version"), L"(none)") << "a property of another type is left alone";
    const std::wstring created = textAt(*stored, "com.set/Info", L"CreationTimeStamp");
    const auto time = boost::posix_time::from_iso_extended_string(std::string(created.begin(), created.end()));
    EXPECT_EQ(time.time_of_day().fractional_seconds(), 0);
    EXPECT_LE(before, time);
    EXPECT_LE(time, after);
    // The step's own document was completed in place.
    EXPECT_EQ(textAt(*step.metaData, "com.set/Info", L"MaterialName"), L"Red");

    // A second run finds the material already named so and keeps it.
    step.execute(KELMIRO::utils::Progress());
    // Red is now the material's own name. Were it treated as taken, the second run would throw
    // MaterialNameExists, as it does when another material bears the name.
    EXPECT_THAT(Materials::Files::YmfMaterialHandler(file, true, false).listMaterialChildren(), ElementsAre("Red"));
}

// The values decoded from the material, as Decimal properties below
// "com.set/Decoded". The whole colour vector needs a colour data type that
// definition files cannot declare, so its components stand for it.
const std::string decodedDefinitionsText = R"(<YmfMetaDataDefinitions ID="Decoded" DisplayName="Decoded" YmfNode="com.set">
  <Properties><Group ID="Decoded" YmfNode="com.set/Decoded">
    <Property ID="L" YmfProperty="L" DataType="Decimal"/>
    <Property ID="a" YmfProperty="a" DataType="Decimal"/>
    <Property ID="b" YmfProperty="b" DataType="Decimal"/>
    <Property ID="Width" YmfProperty="Width" DataType="Decimal"/>
    <Property ID="DiffuseWidth" YmfProperty="DiffuseWidth" DataType="Decimal"/>
    <Property ID="DiffuseHeight" YmfProperty="DiffuseHeight" DataType="Decimal"/>
    <Property ID="Depth" YmfProperty="Depth" DataType="Decimal"/>
  </Group></Properties>
  <DedicatedProperties>
    <MaterialDominantColorLabD65_L ID="L"/><MaterialDominantColorLabD65_a ID="a"/>
    <MaterialDominantColorLabD65_b ID="b"/><MaterialWidth ID="Width"/>
    <MaterialDiffuseMapWidth ID="DiffuseWidth"/><MaterialDiffuseMapHeight ID="DiffuseHeight"/>
    <MaterialDisplacementMaxValue ID="Depth"/>
  </DedicatedProperties>
</YmfMetaDataDefinitions>)";

// The results for a missing value, -1, and for a value of another type, -2, fail every check made
// with them: L must be above 0, a and b within 0.01 of 0, and the sizes are positive. Widening the
// stored float to double keeps 30, 10 and 20 exact.
double decimalAt(const ymf::YmfDocument& document, const std::string& path, const std::wstring& name)
{
    ymf::YmfDocBaseNode* entry = document.getRoot()->findByPath(path);
    if (entry == nullptr || !entry->hasValue(name))
        return -1.0;
    const ymf::YmfDocValue value = entry->getValue(name);
    return value.kind() == ymf::YmfDocValueKind::Decimal ? std::get<float>(value) : -2.0;
}

TEST(SetMetadataInYmfFileProcessingStepTest, StoresWhatIsDecodedFromAnSvbrdf)
{
    TemporaryFolder folder;
    const auto file = folder.path() / "material.ymf";
    // The diffuse size differs from the size of the material and between its own two sides, so
    // mixed up or swapped values would show.
    Materials::testing::writeSvbrdfMaterialFile(file, {.widthMM = 30.0,
                                                       .heightMM = 30.0,
                                                       .heights = std::make_pair(0.2f, 0.5f),
                                                       .diffuseSize = std::make_pair(10.0, 20.0)},
                                                "Scanned");
    auto step = metadataStep(file);
    // This set joins the first one and does not replace it. The run has to fill both, which is why
    // MaterialName is checked again below.
    step.metaDataDefinitions.push_back(Materials::MetaData::readDefinitionsFromText(decodedDefinitionsText));
    step.execute(KELMIRO::utils::Progress());

    const auto stored = storedMetadata(file);
    EXPECT_EQ(textAt(*stored, "com.set/Info", L"MaterialName"), L"Red");
    EXPECT_GT(decimalAt(*stored, "com.set/Decoded", L"L"), 0.0);
    EXPECT_NEAR(decimalAt(*stored, "com.set/Decoded", L"a"), 0.0, 0.01);
    EXPECT_NEAR(decimalAt(*stored, "com.set/Decoded", L"b"), 0.0, 0.01);
    EXPECT_EQ(decimalAt(*stored, "com.set/Decoded", L"Width"), 30.0);
    EXPECT_EQ(decimalAt(*stored, "com.set/Decoded", L"DiffuseWidth"), 10.0);
    EXPECT_EQ(decimalAt(*stored, "com.set/Decoded", L"DiffuseHeight"), 20.0);
    // The two heights lie 0.5 - 0.2 = 0.3 apart, and 0.3 times 1000 gives 300. The tolerance is
    // needed because 0.2 has no exact float.
    EXPECT_NEAR(decimalAt(*stored, "com.set/Decoded", L"Depth"), 300.0, 0.01);
}

TEST(SetMetadataInYmfFileProcessingStepTest, FailsWithoutMaterialOrWithATakenName)
{
    TemporaryFolder folder;
    const auto empty = folder.path() / "empty.ymf";
    writeMaterialFile(empty, {});
    try {
        metadataStep(empty).execute(KELMIRO::utils::Progress());
        ADD_FAILURE() << "no exception";
    } catch (const YmfException& error) {
        EXPECT_EQ(error.code(), YmfExceptionCode::MaterialNotFound);
        EXPECT_EQ(error.message(),
                  L"Material \"Red\" not found in file \"" + vk::widePath(empty.generic_path()) + L"\".");
    }
    EXPECT_THAT(Materials::Files::YmfMaterialHandler(empty, true, false).listMaterialChildren(), IsEmpty());

    const auto taken = folder.path() / "taken.ymf";
    // Scanned comes first, so it is the material the step writes to and then tries to rename; Red
    // is there only to occupy the name.
    writeMaterialFile(taken, {{"Scanned", {}}, {"Red", {}}});
    try {
        metadataStep(taken).execute(KELMIRO::utils::Progress());
        ADD_FAILURE() << "no exception";
    } catch (const YmfException& error) {
        EXPECT_EQ(error.code(), YmfExceptionCode::MaterialNameExists);
    }
    // The metadata written before the rename stays.
    EXPECT_EQ(textAt(*storedMetadata(taken), "com.set/Info", L"MaterialName"), L"Red");
}

TEST(SetMetadataInYmfFileProcessingStepTest, OnAFullDiskFailsNamingTheFile)
{
    // In the fast style the child process goes on from here with the folder, file and step already
    // made. The threadsafe style would run the test again from its start in the child, where the
    // temporary folder need not have the path the expected message names.
    GTEST_FLAG_SET(death_test_style, "fast");
    TemporaryFolder folder;
    const auto file = folder.path() / "full.ymf";
    writeMaterialFile(file, {{"Scanned", {}}});
    auto step = metadataStep(file);
    // A value that makes the file grow well past the limit.
    step.metaData->getRoot()->findChild("com.sent")->setValue(L"Long", ymf::YmfDocValue(std::wstring(1 << 20, L'x')),
                                                              0, false);
    // Measured before the step runs, so the present content fits and 64 * 1024 = 65536 bytes are
    // left to grow. The long value alone has 1 << 20 = 1048576 characters.
    const std::uint64_t limit = boost::filesystem::file_size(file) + 64 * 1024;
    // The pattern is matched against the child's standard error, and the child must end by itself
    // with code 0; death by a signal fails the test. File too large is the system's text for
    // exceeding a file size limit.
    EXPECT_EXIT(testing::executeOnAFullDisk(step, limit), ::testing::ExitedWithCode(0),
                "step failed: The file \"" + file.generic_string() + "\" could not be written\\. File too large");
}

TEST(SetMetadataInYmfFileProcessingStepInAnyLocale, WritesFilesNamedBeyondAsciiInSuchFolders)
{
    KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
    for (const vk::testing::Name& name : vk::testing::namesBeyondAscii) {
        SCOPED_TRACE(name.bytes);
        TemporaryFolder folder;
        // Made under an ASCII name: the step is under test, not the writer.
        writeMaterialFile(folder.path() / "made.ymf", {{"Scanned", {}}});
        boost::filesystem::create_directories(folder.path() / name.bytes);
        // Folder and file both get the name as bytes, while the step receives a path made from the
        // wide text. The step finds the file only if both spellings lead to the same path.
        boost::filesystem::rename(folder.path() / "made.ymf", folder.path() / name.bytes / (name.bytes + ".ymf"));
        const std::wstring file = vk::widePath(folder.path()) + L"/" + name.wide + L"/" + name.wide + L".ymf";
        auto step = metadataStep(vk::utf8BoostPath(file));
        testing::RecordingLoggingHandler handler;
        step.logParameters(handler);
        EXPECT_THAT(handler.lines, ElementsAre(L"Save meta data: apply meta data to \"" + file + L"\""));

        testing::RecordingProgressListener listener;
        step.execute(KELMIRO::utils::Progress(&listener));
        EXPECT_THAT(listener.actionTexts, ElementsAre(L"Saving meta data to \"" + name.wide + L".ymf\""));
        // Back to an ASCII name before the file is read, so that the check of the material does
        // not depend on opening the name under test.
        boost::filesystem::rename(folder.path() / name.bytes / (name.bytes + ".ymf"), folder.path() / "saved.ymf");
        EXPECT_THAT(Materials::Files::YmfMaterialHandler(folder.path() / "saved.ymf", true, false).listMaterialChildren(),
                    ElementsAre("Red"));
    }
}

} // namespace
} // namespace Libraries::Devices::Postprocessing
