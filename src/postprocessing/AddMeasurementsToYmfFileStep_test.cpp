/*
 * Checks a step that adds measurements to a material of an existing Ymf file: its weight, name,
 * log line, stored result and failure. The first test needs no file, since it only asks the step
 * about itself. The fixture's tests write a small material file into a temporary folder, point the
 * step at it and run execute. They then open the file again through storedMeasurements, so what
 * they compare is what reached the disk and not what the step holds in memory.
 */
#include "postprocessing/AddMeasurementsToYmfFileStep.h"

#include "basics/YmfException.h"
#include "postprocessing/testing/StepTesting.h"
#include "utils/logging/testing/LogCapture.h"
#include "utils/Progress.h"
#include "utils/testing/ProgressTesting.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/DeviceDescription.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/testing/MaterialFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Libraries::Devices::Postprocessing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(AddMeasurementsToYmfFileStepTest, WeighsOnePerMeasurementAndLogsOneLine)
{
    AddMeasurementsToYmfFileStep step;
    step.materialName = L"M";
    step.ymfFilePath = "/out/m.ymf";
    // The weight follows the list: 0 while it is empty, 2 once the two measurements below are in
    // it.
    EXPECT_EQ(step.progressWeight(), 0u);

    const auto instrument = std::make_shared<const vk::measurement::DeviceDescription>(L"DV");
    step.measurements = {std::make_shared<vk::measurement::Measurement>(instrument, L"a"),
                         std::make_shared<vk::measurement::Measurement>(instrument, L"b")};
    EXPECT_EQ(step.progressWeight(), 2u);
    EXPECT_EQ(step.name().untranslated(), L"Store measurement data");
    EXPECT_EQ(step.name().context(), "Libraries::Devices::Postprocessing::AddMeasurementsToYmfFileStep");
    EXPECT_THAT(step.describeSettings(), IsEmpty());

    testing::RecordingLoggingHandler handler;
    step.logParameters(handler);
    // The whole line is compared, so the count, the material name and the path must appear in this
    // order and with these quotes.
    EXPECT_THAT(handler.lines,
                ElementsAre(L"Store measurement data: adding 2 measurements for material \"M\" to \"/out/m.ymf\""));
}

// Builds a measurement with one sample, enough for the step to have something to store. The first
// direction has length 1, as 0.25 + 0.75 = 1, and lies 30 degrees off the z axis, which is the
// second direction.
std::shared_ptr<vk::measurement::Measurement> spotMeasurement(const std::wstring& name)
{
    using namespace vk::measurement;
    auto geometry = BidirectionalSpotGeometry::fromCartesianCoordinates(
        Eigen::Vector3d(-0.5, 0.0, 0.8660254037844386), Eigen::Vector3d(0.0, 0.0, 1.0),
        std::make_shared<geometry::DiscAperture>(6.0), L"45as45");
    auto instrument = std::make_shared<MultiAngleDeviceDescription>(L"Maker", L"MA-T", L"42");
    // The instrument and the sample below share this one geometry object, so the sample refers to
    // a geometry its instrument has.
    instrument->emplaceGeometry(geometry);
    auto result = std::make_shared<Measurement>(Measurement::InstrumentPointer(instrument), name);
    const vk::Spectrum spectrum(std::vector<float>{400.0f, 700.0f}, std::vector<float>{0.5f, 0.25f});
    result->addSample(Measurement::SamplePointer(std::make_shared<const ReflectanceSample>(spectrum, geometry)));
    return result;
}

// GoogleTest builds a new fixture object for each test, so a test starts with its own folder and
// finds no file from another one.
class AddMeasurementsToYmfFileStepRun : public ::testing::Test
{
protected:
    boost::filesystem::path file() const { return folder.path() / "material.ymf"; }

    // Reads the file back and returns the measurements' names in child order. The result is empty
    // both when the material is missing and when it has no measurements, so an empty result alone
    // does not show that the material exists.
    std::vector<std::string> storedMeasurements(const std::string& material) const
    {
        ymf::YmfFile ymf(vk::widePath(file()), false, true, false);
        // The cast gives null for a missing child as well as for a node of another type, and the
        // next line passes that null on.
        auto* node = dynamic_cast<ymf::YmfMaterialNode*>(ymf.getMaterials(false)->getChild(material));
        auto* measurements = node ? node->findMeasurements() : nullptr;
        std::vector<std::string> names;
        // The null check sits in the loop condition, so a material without a measurements node
        // skips the loop and yields no names.
        for (std::uint64_t i = 0; measurements && i < measurements->numChildren(); ++i)
            names.push_back(measurements->getChildByIndex(i, false)->readStringOr("Name", ""));
        return names;
    }

    vk::testing::TemporaryFolder folder;
};

TEST_F(AddMeasurementsToYmfFileStepRun, StoresEveryMeasurementWithProgress)
{
    Materials::testing::writeMaterialFile(file(), {{"M", {}}});
    AddMeasurementsToYmfFileStep step;
    step.materialName = L"M";
    step.ymfFilePath = file();
    step.measurements = {spotMeasurement(L"a"), spotMeasurement(L"b"), spotMeasurement(L"c")};

    KELMIRO::utils::testing::RecordingListener listener;
    step.execute(KELMIRO::utils::Progress(&listener));
    // Three measurements move the progress by a third each. The fourth report is the end of the
    // run and repeats 1.0.
    EXPECT_THAT(listener.progress, ElementsAre(1.0 / 3.0, 2.0 / 3.0, 1.0, 1.0));
    EXPECT_THAT(listener.logs, ElementsAre(L"adding measurement a", L"adding measurement b", L"adding measurement c"));
    EXPECT_THAT(storedMeasurements("M"), ElementsAre("a", "b", "c"));
}

TEST_F(AddMeasurementsToYmfFileStepRun, FindsTheMaterialUnderItsEscapedName)
{
    // The slash, colon and quotes make the node name differ from the material name. The step gets
    // the plain name and has to escape it itself to find the node.
    const std::wstring name = L"Blue/green: \"metallic\"";
    Materials::testing::writeMaterialFile(file(), {{ymf::escapeNodeName(name), {}}, {"other", {}}});
    AddMeasurementsToYmfFileStep step;
    step.materialName = name;
    step.ymfFilePath = file();
    step.measurements = {spotMeasurement(L"a")};
    step.execute(KELMIRO::utils::Progress());
    EXPECT_THAT(storedMeasurements(ymf::escapeNodeName(name)), ElementsAre("a"));
    // The second material shows that the step picks by name and does not write into a neighbour.
    EXPECT_THAT(storedMeasurements("other"), IsEmpty());
}

TEST_F(AddMeasurementsToYmfFileStepRun, MeasurementsWithoutTheirMaterialFail)
{
    Materials::testing::writeMaterialFile(file(), {{"M", {}}});
    AddMeasurementsToYmfFileStep step;
    step.materialName = L"Missing";
    step.ymfFilePath = file();
    step.execute(KELMIRO::utils::Progress()); // nothing to store, nothing missed

    // The same step fails as soon as it has one measurement to store: the missing material matters
    // only when something would be lost.
    step.measurements = {spotMeasurement(L"a")};
    try {
        step.execute(KELMIRO::utils::Progress());
        ADD_FAILURE() << "the step succeeded";
    } catch (const Basics::Exceptions::YmfException& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Material \"Missing\" not found in file \"" + file().generic_string() + "\".");
    }
    // A failed lookup must not fall back to the material that does exist.
    EXPECT_THAT(storedMeasurements("M"), IsEmpty());
}

using AddMeasurementsToYmfFileStepInAnyLocale = AddMeasurementsToYmfFileStepRun;

// Each round writes material.ymf, moves it to a folder and file name beyond ASCII, runs the step
// there and moves it back, because storedMeasurements reads only from file().
TEST_F(AddMeasurementsToYmfFileStepInAnyLocale, StoresIntoFilesNamedBeyondAsciiInSuchFolders)
{
    KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
    for (const vk::testing::Name& name : vk::testing::namesBeyondAscii) {
        SCOPED_TRACE(name.bytes);
        // Made and read under an ASCII name: the step is under test, not the file's own code.
        Materials::testing::writeMaterialFile(file(), {{"M", {}}});
        boost::filesystem::create_directories(folder.path() / name.bytes);
        const boost::filesystem::path placed = folder.path() / name.bytes / (name.bytes + ".ymf");
        boost::filesystem::rename(file(), placed);
        // The wide path is put together by hand, so the log line is compared with text that has
        // not passed through the step's own path conversion.
        const std::wstring wide = vk::widePath(folder.path()) + L"/" + name.wide + L"/" + name.wide + L".ymf";
        AddMeasurementsToYmfFileStep step;
        step.materialName = L"M";
        step.ymfFilePath = vk::utf8BoostPath(wide);
        step.measurements = {spotMeasurement(L"a")};
        testing::RecordingLoggingHandler handler;
        step.logParameters(handler);
        EXPECT_THAT(handler.lines, ElementsAre(L"Store measurement data: adding 1 measurements for material \"M\" to \""
                                               + wide + L"\""));

        testing::RecordingProgressListener listener;
        step.execute(KELMIRO::utils::Progress(&listener));
        // The action text carries the file name alone, while the log line above carries the full
        // path.
        EXPECT_THAT(listener.actionTexts, ElementsAre(L"Adding measurement data to \"" + name.wide + L".ymf\""));
        EXPECT_THAT(listener.lines, ElementsAre(L"adding measurement a"));
        // Moving the file back also clears the placed name. The next round writes material.ymf
        // anew, which is why one "a" is expected each time and not a growing list.
        boost::filesystem::rename(placed, file());
        EXPECT_THAT(storedMeasurements("M"), ElementsAre("a"));
    }
}

} // namespace
} // namespace Libraries::Devices::Postprocessing
