/*
 * Tests the step's fixed texts, its progress events, the files it writes and its behaviour on
 * failure. Tests that write do so in a temporary folder, then check the file against the CxF 3
 * schema and, where content matters, read it back through the document class or the read adaptor.
 * Bare measurements without samples serve the tests that only count or share them, while those
 * that are written get a spectrum and a geometry.
 */
#include "postprocessing/WriteMeasurementsToCxFFileStep.h"

#include "basics/InstallationFolders.h"
#include "cxf/CxF3.h"
#include "cxf/testing/CxF3Schema.h"
#include "measurement/CxFAdaptors.h"
#include "postprocessing/testing/StepTesting.h"
#include "utils/logging/testing/LogCapture.h"
#include "vk/base/StringConversions.h"
#include "vk/base/LocalizableString.h"
#include "vk/base/Utf8Path.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/measurement/AnnularGeometry.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/DeviceDescription.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace Libraries::Devices::Postprocessing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds a measurement with a device and a name but no sample, which is enough where nothing is
// written to a file.
std::shared_ptr<vk::measurement::Measurement> measurement(const std::wstring& name)
{
    return std::make_shared<vk::measurement::Measurement>(
        std::make_shared<const vk::measurement::DeviceDescription>(L"DV"), name);
}

TEST(WriteMeasurementsToCxFFileStepTest, NameWeightAndParameterLine)
{
    WriteMeasurementsToCxFFileStep step;
    step.description = L"Batch 7";
    step.cxfFilePath = "/out/batch.cxf";
    step.measurements = {measurement(L"a"), measurement(L"b"), measurement(L"c")};

    // Comparing the untranslated text and its context keeps the test independent of the language
    // in use.
    EXPECT_EQ(step.name().untranslated(), L"Save measurements");
    EXPECT_EQ(step.name().context(), "Libraries::Devices::Postprocessing::WriteMeasurementsToCxFFileStep");
    EXPECT_EQ(step.progressWeight(), 1u);
    // The step does not override describeSettings, so this pins down the inherited result.
    EXPECT_THAT(step.describeSettings(), IsEmpty());

    testing::RecordingLoggingHandler handler;
    step.logParameters(handler);
    // The log line carries the full path, unlike the action text, which shows the file name only.
    EXPECT_THAT(handler.lines,
                ElementsAre(L"Save measurements: save \"Batch 7\" with 3 measurements to \"/out/batch.cxf\""));
}

// What the step reports, in order; at the end of the progress whether the
// file is there.
class RecordingProgress : public KELMIRO::utils::Progress
{
public:
    explicit RecordingProgress(std::filesystem::path file)
        : file(std::move(file))
    {
    }

    void setProgress(double fraction) const override
    {
        // std::to_string prints six decimals, so 0.5 is recorded as "progress 0.500000". The exact
        // comparison with 1.0 works because execute passes that literal. Looking for the file at
        // this moment shows whether it existed when completion was reported, not merely after
        // execute returned.
        events.push_back("progress " + std::to_string(fraction)
                         + (fraction == 1.0 && std::filesystem::exists(file) ? " with file" : ""));
    }
    void setActionText(const vk::LocalizableString& text) const override
    {
        events.push_back("action " + vk::wstring_to_latin1_strict(text.untranslated()));
    }
    void log(const std::wstring& text) const override { events.push_back("log " + vk::wstring_to_latin1_strict(text)); }

    std::filesystem::path file;
    // Mutable because the reporting methods it is filled from are const overrides.
    mutable std::vector<std::string> events;
};

class WriteMeasurementsToCxFFileStepRunTest : public ::testing::Test
{
protected:
    // Must stay above folder: members are initialised in declaration order, and folder takes its
    // path from this one.
    const vk::testing::StdTemporaryFolder temporary;
    const std::filesystem::path folder = temporary.path();
};

// Builds a measurement that has something to write: one reflectance sample of three points under
// the given geometry. The caller picks the geometry, which decides whether the step can write the
// measurement or has to throw.
std::shared_ptr<vk::measurement::Measurement> measured(std::shared_ptr<const vk::measurement::SpotGeometry> geometry)
{
    using namespace vk::measurement;
    auto result = std::make_shared<Measurement>(
        std::shared_ptr<const DeviceDescription>(std::make_shared<const MultiAngleDeviceDescription>(L"Acme", L"MA-1")),
        L"Panel");
    result->addSample(std::shared_ptr<const Sample>(ReflectanceSample::fromReflectanceFactor(
        vk::Spectrum(std::vector<float>{400.0F, 410.0F, 420.0F}, std::vector<float>{0.1F, 0.2F, 0.3F}),
        std::move(geometry))));
    return result;
}

TEST_F(WriteMeasurementsToCxFFileStepRunTest, WritesTheApplicationTheDescriptionAndTheTagsInOrder)
{
    WriteMeasurementsToCxFFileStep step;
    step.description = L"Batch \u00e9";
    // Hands the path from one filesystem library to the other in the platform's native form, with
    // no conversion in between.
    step.cxfFilePath = (folder / "batch.cxf").native();
    // The byte E9 is an accented e in Latin-1 but not a complete character in UTF-8, so the second
    // name shows which encoding the step assumes.
    step.tags = {{"Operator", L"Ann"}, {"Caf\xe9", L"open"}};
    RecordingProgress progress(folder / "batch.cxf");
    step.execute(progress);
    // ElementsAre demands exactly these events in this order, so an additional or missing report
    // fails the test too.
    EXPECT_THAT(progress.events,
                ElementsAre("action Writing \"batch.cxf\"", "log Assembling CxF data", "progress 0.500000",
                            "log Writing CxF file to disk", "progress 1.000000 with file"));

    EXPECT_THAT(cxfrt::testing::cxf3SchemaErrorsOfFile(folder / "batch.cxf"), IsEmpty());
    cc::CxF document;
    // Zero means the file was read. The assertion stops the test otherwise, since the checks below
    // depend on the document's content.
    ASSERT_EQ(document.unmarshal((folder / "batch.cxf").wstring()), 0);
    const cc::FileInformation& information = document.get_FileInformation();
    EXPECT_EQ(information.get_Creator(), Basics::applicationName());
    EXPECT_EQ(information.get_Description(), L"Batch \u00e9");
    // Two tags were set but three are expected: the application version is stored as a tag of its
    // own in front, so the step's tags start at index 1.
    ASSERT_EQ(information.size_Tag(), 3U);
    EXPECT_EQ(information.get_Tag(0).get_Name(), L"ApplicationVersion");
    EXPECT_EQ(information.get_Tag(0).get_Value(), Basics::applicationVersion());
    EXPECT_EQ(information.get_Tag(1).get_Value(), L"Ann");
    EXPECT_EQ(information.get_Tag(2).get_Name(), L"Caf\u00e9") << "names are Latin-1";
    // No measurements were given, so the file must have no object collection at all rather than an
    // empty one.
    EXPECT_FALSE(std::as_const(document).get_Resources().isset_ObjectCollection());
}

TEST_F(WriteMeasurementsToCxFFileStepRunTest, WritesEachMeasurementAsAnObject)
{
    using namespace vk::measurement;
    const auto aperture = std::make_shared<const geometry::DiscAperture>(4.0, L"8");
    WriteMeasurementsToCxFFileStep step;
    step.cxfFilePath = (folder / "panel.cxf").native();
    // Both measurements have the same name and spectrum and differ only in their geometry, 15
    // against 25 degrees.
    step.measurements
        = {measured(BidirectionalSpotGeometry::fromThetaAspecularCoordinates({45.0, 15.0, {}}, aperture, L"45as15")),
           measured(BidirectionalSpotGeometry::fromThetaAspecularCoordinates({45.0, 25.0, {}}, aperture, L"45as25"))};
    step.execute(KELMIRO::utils::Progress());

    EXPECT_THAT(cxfrt::testing::cxf3SchemaErrorsOfFile(folder / "panel.cxf"), IsEmpty());
    const auto reader = KELMIRO::cxf::CxFReadAdaptor::create((folder / "panel.cxf").wstring());
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->getMeasurementCount(), 2U);
    // The index starts at zero, so this is the second measurement. Finding 45as25 there shows that
    // the order was kept and that equal names did not merge the two.
    const auto read = std::dynamic_pointer_cast<const Measurement>(reader->readMeasurement(1));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getName(), L"Panel");
    EXPECT_EQ(read->getSample(0)->getGeometry()->getName(), L"45as25");
}

TEST_F(WriteMeasurementsToCxFFileStepRunTest, FailureLeavesNoFile)
{
    using namespace vk::measurement;
    const auto aperture = std::make_shared<const geometry::DiscAperture>(4.0, L"8");
    WriteMeasurementsToCxFFileStep unwritable;
    unwritable.cxfFilePath = (folder / "annular.cxf").native();
    // An annular geometry is one the step cannot write, so execute has to throw although the
    // folder itself is writable.
    unwritable.measurements = {measured(AnnularSpotGeometry::fromAngles(45.0, 0.0, aperture))};
    EXPECT_THROW(unwritable.execute(KELMIRO::utils::Progress()), std::runtime_error);

    WriteMeasurementsToCxFFileStep missingFolder;
    // The parent folder is deliberately not created: the step must report the failure instead of
    // creating the folder.
    const std::filesystem::path missing = folder / "missing" / "out.cxf";
    missingFolder.cxfFilePath = missing.native();
    try {
        missingFolder.execute(KELMIRO::utils::Progress());
        // Reached only if execute returns normally. ADD_FAILURE records the error but lets the
        // test go on to the folder check below.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "CxF error: The file \"" + missing.string() + "\" could not be written. No such file or directory.");
    }
    // Covers both failures at once: neither a partial annular.cxf nor the missing subfolder may be
    // left behind.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(WriteMeasurementsToCxFFileStepTest, CloneSharesTheMeasurements)
{
    WriteMeasurementsToCxFFileStep step;
    step.measurements = {measurement(L"a")};
    step.tags = {{"k", L"v"}};
    const auto clone = step.clone();
    // clone returns a pointer to the base class. The cast to a reference throws std::bad_cast if
    // the clone has another type, which fails the test.
    const auto& copy = dynamic_cast<const WriteMeasurementsToCxFFileStep&>(*clone);
    ASSERT_EQ(copy.measurements.size(), 1u);
    // Compares the pointers, not the contents: equality means both steps refer to the same
    // measurement object. The tags below are compared by value.
    EXPECT_EQ(copy.measurements[0], step.measurements[0]);
    EXPECT_EQ(copy.tags, step.tags);
}

using WriteMeasurementsToCxFFileStepInAnyLocale = WriteMeasurementsToCxFFileStepRunTest;

// The alias reuses the fixture but gives this test a suite name of its own, so it can be selected
// separately.
TEST_F(WriteMeasurementsToCxFFileStepInAnyLocale, WritesFilesNamedBeyondAsciiIntoSuchFolders)
{
    using namespace vk::measurement;
    KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
    const auto aperture = std::make_shared<const geometry::DiscAperture>(4.0, L"8");
    for (const vk::testing::Name& name : vk::testing::namesBeyondAscii) {
        // Adds the current name to failure messages, as the same expectations run for each name in
        // the table.
        SCOPED_TRACE(name.bytes);
        // The same location is spelled twice: here from the name's bytes, for creating the folder
        // and checking the result, and below from its wide form, for the step and the expected
        // texts. Both must lead to the same file.
        const std::filesystem::path bytes = folder / name.bytes / (name.bytes + ".cxf");
        // The step does not create folders, so the parent has to exist before it runs.
        std::filesystem::create_directories(bytes.parent_path());
        const std::wstring file = vk::widePath(folder) + L"/" + name.wide + L"/" + name.wide + L".cxf";
        WriteMeasurementsToCxFFileStep step;
        step.cxfFilePath = vk::utf8BoostPath(file);
        step.measurements
            = {measured(BidirectionalSpotGeometry::fromThetaAspecularCoordinates({45.0, 15.0, {}}, aperture, L"45as15"))};
        testing::RecordingLoggingHandler handler;
        step.logParameters(handler);
        EXPECT_THAT(handler.lines, ElementsAre(L"Save measurements: save \"\" with 1 measurements to \"" + file + L"\""));

        testing::RecordingProgressListener listener;
        step.execute(KELMIRO::utils::Progress(&listener));
        EXPECT_THAT(listener.actionTexts, ElementsAre(L"Writing \"" + name.wide + L".cxf\""));
        // Opening the file by its byte spelling shows that the step's wide path was converted to
        // the intended name on disk.
        EXPECT_THAT(cxfrt::testing::cxf3SchemaErrorsOfFile(bytes), IsEmpty());
    }
}

} // namespace
} // namespace Libraries::Devices::Postprocessing
