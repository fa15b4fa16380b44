// Car-paint jobs: the node program checks them for the test master, and a
// local job run fits a VudUrira2 car paint from synthetic imaging
// multi-angle measurements into a Ymf file that the project's readers read
// back.

#include "NodeProcess.h"
#include "NodeProgramSupport.h"

#include "carpaint/cpa2/CarPaintData.h"
#include "import/ImporterSettings.h"
#include "import/TelvanirCPA2Importer.h"
#include "import/ImporterRegistration.h"
#include "import/testing/CarPaintMeasurements.h"
#include "import/testing/ImporterLogCapture.h"
#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocument.h"
#include "node/testing/NodeTestSupport.h"
#include "postprocessing/AppearanceImportFromMaterialSourceStep.h"
#include "postprocessing/LocalPostprocessingHandler.h"
#include "postprocessing/MultiAngleDizaravmeterCPAPostProcessingStep.h"
#include "postprocessing/ProcessingParametersWrapper.h"
#include "test-master/TestMaster.h"
#include "vk/imageio/ImageWriterOpenEXR.h"
#include "vk/measurement/DeviceDescription.h"
#include "vk/measurement/MultiAngleDevices.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMetaDataNode.h"
#include "ymf/nodes/YmfPreviewImages.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfResourceNode.h"
#include "ymf/resource/PreviewImage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace NodeProgramTesting;
using Distribution::Testing::TestMaster;
using KELMIRO::import::testing::carPaintMeasurement;
using NodeTesting::patience;
using testing::Contains;
using testing::HasSubstr;

namespace Steps = Libraries::Devices::Postprocessing;
using StepPointer = std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep>;

// Makes a new description object on each call, all with the text "S-44". Two measurements built
// from it therefore hold separate objects, and the fitting run still has to take them as one
// instrument.
std::shared_ptr<const vk::measurement::DeviceDescription> dvt44()
{
    return std::make_shared<vk::measurement::DVT44DeviceDescription>(L"S-44");
}

// As a DVT44 takes them: spectral spots and 480 × 360 flake images.
std::vector<std::shared_ptr<vk::measurement::Measurement>> twoDvt44Measurements()
{
    // Both panels go into one step, so the example spectra of a fit from them number twice the
    // synthetic geometries. LocalJobRunFitsACarPaintTheReadersFindWhole counts on exactly that.
    return {carPaintMeasurement(dvt44(), L"panel 1", 480, 360, 1),
            carPaintMeasurement(dvt44(), L"panel 2", 480, 360, 21)};
}

// Sets the fitting options but leaves the measurements empty. A caller that wants a fit must fill
// them in, since a step sent as it is gets refused with "Requires at least one measurement".
std::shared_ptr<Steps::MultiAngleDizaravmeterCPAPostProcessingStep> carPaintStep(std::wstring name,
                                                                                 const std::filesystem::path& ymf)
{
    auto step = std::make_shared<Steps::MultiAngleDizaravmeterCPAPostProcessingStep>();
    step->materialName = std::move(name);
    step->ymfFilePath = ymf.native();
    step->effectPigments = true;
    step->clearCoat = true;
    // The paint stays spectral: expectFittedCarPaint looks for 31 values per example spectrum, not
    // for three colour channels.
    step->encodeRgb = false;
    step->flakeTextureSize = 64;
    step->flakeTextureAL = 7.5f;
    step->flakeTextureThetaIComp = 0.5f;
    return step;
}

// Turns a metadata value into text, so that one comparison serves both texts and flags. An absent
// entry, an absent value and a value of another type give marker texts instead of ending the test,
// and a failed comparison then shows which case it was.
std::wstring metaDataText(const ymf::YmfDocument& document, const std::string& entry, const std::wstring& name)
{
    // The null test has to come first, because hasValue is called through the same pointer.
    auto* node = document.getRoot()->findByPath(entry);
    if (node == nullptr || !node->hasValue(name))
        return L"<absent>";
    // Kept in a local, because std::get_if takes the address of the variant and the pointers it
    // answers point into it.
    const ymf::YmfDocValue value = node->getValue(name);
    if (const auto* text = std::get_if<std::wstring>(&value))
        return *text;
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag ? L"true" : L"false";
    return L"<other>";
}

// A Telvanir data folder of the synthetic paint: "spectra.csv" with a
// spectrum per spot geometry of the DVT44, and a 480 × 360 flake image per
// image geometry.
// Answers the number of spots written.
std::size_t writeTelvanirFolder(const std::filesystem::path& folder)
{
    // Counts the rows really written, not the entries of the table below. The caller uses the
    // count as the expected number of example spectra, so a skipped geometry must not be counted.
    std::size_t spotCount = 0;
    namespace cpt = KELMIRO::fitting::carpaint::testing;
    std::filesystem::create_directories(folder);
    // Pairs of illumination angle and aspecular angle. They become the row keys of the table, such
    // as "r45as110" or "r15as-15".
    const std::pair<int, int> spots[] = {{15, -15}, {15, 15}, {15, 45}, {15, 80},  {45, -15}, {45, 15},
                                         {45, 25},  {45, 45}, {45, 75}, {45, 110}, {75, -15}, {75, 15}};
    std::ofstream spectra(folder / "spectra.csv", std::ios::binary);
    spectra << "Geometry;Info";
    // Gives 31 columns, (700 - 400) / 10 + 1. The value loop below runs from 0 to 30 to fill the
    // same columns, so both loops must change together, as must the 31 in expectFittedCarPaint.
    for (int wavelength = 400; wavelength <= 700; wavelength += 10)
        spectra << ';' << wavelength;
    spectra << '\n';
    for (const auto& [illumination, aspecular] : spots) {
        const float value = cpt::modelValue(cpt::truth(), nullptr, illumination, aspecular);
        // The model has no value where the view leaves the coat's cone.
        if (!std::isfinite(value))
            continue;
        ++spotCount;
        // Runs from about -0.14 at -15 degrees to 1 at 110 degrees and makes the colour depend on
        // the aspecular angle.
        const float tilt = static_cast<float>(aspecular) / 110.0f;
        spectra << 'r' << illumination << "as" << aspecular << ";x";
        for (int i = 0; i <= 30; ++i) {
            const float red = static_cast<float>(i) / 30.0f;
            // Blends linearly from a factor of 1.2 - tilt at 400 to 0.5 + tilt at 700. At 110
            // degrees the factors are 0.2 and 1.5, a reddish spectrum; at -15 degrees they are
            // about 1.34 and 0.36, a bluish one.
            spectra << ';' << value * ((1.0f - red) * (1.2f - tilt) + red * (0.5f + tilt));
        }
        spectra << '\n';
    }
    // Each of these geometries is also in the spot table above, so the images add no angle that
    // the table lacks.
    const std::pair<int, int> images[] = {{15, -15}, {15, 15}, {15, 45}, {45, -15}, {45, 15}, {75, -15}};
    std::uint32_t seed = 1;
    for (const auto& [illumination, aspecular] : images) {
        // The seed goes up with each image, from 1 to 6, so no two geometries share one and
        // repeated runs use the same seeds.
        const auto sample = cpt::flakeImage(illumination, aspecular, 480, 360, seed++);
        vk::ImageWriterOpenEXR writer;
        // The file name carries the same geometry key as the rows of the table, for example
        // "r15as-15.exr".
        const auto file = folder / ("r" + std::to_string(illumination) + "as" + std::to_string(aspecular) + ".exr");
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function has to answer a count. After a failed write the remaining images are still
        // written.
        EXPECT_TRUE(writer.writeImage(sample->getValue(), file.string(), vk::ImageFormat::OpenEXR))
            << writer.errorMessage();
    }
    // The table's stream closes as the function returns, so the importer must not read the folder
    // before then.
    return spotCount;
}

// What the readers find of a fitted car paint "com.vemko.Materials/<name>".
void expectFittedCarPaint(const std::filesystem::path& ymf, const std::string& name, hsize_t exampleSpectra)
{
    // The fatal assertions below leave only this helper; the calling test goes on after a failure
    // here.
    ymf::YmfFile file(ymf.wstring(), false, true, false);
    ASSERT_TRUE(file.isOpen());
    ymf::YmfMaterialNode* material = file.getMaterial(name);
    ASSERT_NE(material, nullptr) << "com.vemko.Materials/" << name;
    // The lookup takes the bare name, so the full path is compared as well to prove that the
    // material lies in the expected collection.
    EXPECT_EQ(file.pathOf(material), "/com.vemko.Materials/" + name);

    ymf::YmfRepresentationNode* representation = material->getRepresentation(0);
    ASSERT_NE(representation, nullptr);
    EXPECT_EQ(representation->readWideStringOr("RepresentationClass", L""), L"VudUrira2");
    KELMIRO::cpa2::CarPaintData paint;
    KELMIRO::cpa2::CoatingCache cache;
    // Reading through the project's own loader shows that the stored data can be used, which the
    // class name alone would not.
    paint.loadFromYmfNode(representation, ymf::resource::colorSpecSRGB_E(), 7, cache, nullptr);
    EXPECT_GT(paint.flakes.numThetaF, 0u);
    // Has to be fatal, because front() on an empty vector is undefined.
    ASSERT_FALSE(paint.flakes.patches.empty()) << "flake patches";
    EXPECT_GT(paint.flakes.patches.front().width(), 0u);

    auto* spectra = ymf::findExampleReflectanceSpectra(material);
    ASSERT_NE(spectra, nullptr) << "ExampleReflectanceSpectra";
    std::vector<hsize_t> dims;
    ASSERT_TRUE(spectra->readDatasetShape("Data", dims));
    // One row per example spectrum and one column per wavelength from 400 to 700 in steps of 10.
    // The row count differs by source: two panels of synthetic geometries for the fit, the rows of
    // the table for the import.
    EXPECT_EQ(dims, (std::vector<hsize_t>{exampleSpectra, 31}));

    auto* previews = ymf::findPreviewImageCollection(representation);
    ASSERT_NE(previews, nullptr);
    // The cast answers null both for a missing child and for one of another type, so the one
    // assertion below covers both.
    auto* stored = dynamic_cast<ymf::YmfResourceNode*>(previews->getChild("default"));
    ASSERT_NE(stored, nullptr) << "the default preview";
    vk::Image<float> image;
    ASSERT_TRUE(stored->readImage(image, 0, false));
    EXPECT_EQ(image.width(), 256u);
    EXPECT_EQ(image.height(), 256u);
    const auto level = dynamic_cast<ymf::YmfResourceNode*>(stored->getChild("0"));
    // The preview is read from the child "0" where there is one, otherwise from the stored node
    // itself, so both layouts are accepted.
    const auto preview = ymf::resource::readPreviewImage(representation, level ? level : stored, 0);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->getPhysicalSize(), (std::array<float, 2>{50.0f, 50.0f}));

    const ymf::YmfDocument metaData(ymf::findMetaDataCollection(material), nullptr, false);
    EXPECT_EQ(metaDataText(metaData, "com.vemko/ProcessingSoftware", L"EncoderVersion"), L"2023.2 (28415) SP1");
    EXPECT_EQ(metaDataText(metaData, "com.vemko/ProcessingOptions", L"ProcessingMaterialClass"), L"Carpaint");
    EXPECT_EQ(metaDataText(metaData, "com.vemko/ProcessingOptions", L"ProcessingClearCoat"), L"Smooth");
    EXPECT_EQ(metaDataText(metaData, "com.vemko/ProcessingOptions", L"ProcessingCPAFormat"), L"Format2");
    // Passes for a stored flag too, because metaDataText turns a true bool into this text.
    EXPECT_EQ(metaDataText(metaData, "com.vemko/ProcessingOptions", L"ProcessingFlakes"), L"true");
}

// Holds what the node tests and the local job runs share. The members are destroyed in reverse
// order: the master goes first, then the node process, and last the folder the node was started
// with. Keep that order when adding members.
class NodeProgramCarPaintTest : public testing::Test
{
protected:
    // The jobs are given this folder as their output directory, so it is there before any test
    // body runs.
    void SetUp() override { std::filesystem::create_directories(output()); }

    std::filesystem::path output() const { return folder.path() / "output"; }

    // Picks the port, starts the node on it and then connects the master, in that order, because
    // node and master must agree on the port. The local job runs never call this, which is why
    // node and master are optional. A failed connection leaves only this method, before the
    // handshake.
    void startNode()
    {
        port = NodeTesting::freeConsecutiveTcpPorts(2);
        node.emplace(std::vector<std::string>{"--server", "127.0.0.1", "--port", std::to_string(port), "--random-uuid"},
                     folder.path());
        master.emplace(masterSettings(port));
        ASSERT_TRUE(connectWhenReady(*master, *node)) << node->output() << node->errors();
        master->handshake();
    }

    // Sends a job of one step under a new random identifier, so a test can call it twice without
    // the jobs clashing. An exception from the master passes through to the caller, which the
    // refusal test relies on.
    void startJob(StepPointer step)
    {
        auto parameters = std::make_shared<Steps::Distributed::ProcessingParametersWrapper>();
        parameters->jobName = L"car-paint job";
        parameters->steps = {std::move(step)};
        parameters->outputDirectory = output();
        master->startProcessingJob(boost::uuids::random_generator()(), {parameters});
    }

    NodeTesting::TemporaryFolder folder;
    std::uint16_t port = 0;
    std::optional<NodeProcess> node;
    std::optional<TestMaster> master;
};

// Covers two failures at different stages: a job that arrives but fails its check and is reported
// by notification, and one that cannot be read and comes back as an exception from the start call.
TEST_F(NodeProgramCarPaintTest, NodeRefusesACarPaintJobWithoutMeasurementsAndCannotReadOneWithThem)
{
    startNode();
    startJob(carPaintStep(L"M", output() / "car.ymf"));
    ASSERT_TRUE(master->waitForNotification("JobCannotBegin", patience)) << node->output();
    std::vector<std::string> entries;
    for (const auto& notification : named(master->notifications(), "JobDidLogMessage"))
        entries.push_back(entryOf(notification.message));
    EXPECT_THAT(entries, Contains(HasSubstr("Requires at least one measurement")));
    EXPECT_FALSE(std::filesystem::exists(output() / "car.ymf"));

    auto carrying = carPaintStep(L"M", output() / "car.ymf");
    // The master writes the archived form of an instrument; no instrument is
    // creatable for reading.
    carrying->measurements = {std::make_shared<vk::measurement::Measurement>(
        vk::measurement::Measurement::InstrumentPointer(
            std::make_shared<const vk::measurement::DeviceDescription>(L"DVT44")),
        L"panel")};
    // Stands in the failure message if nothing is thrown, so the comparison below also proves that
    // there was an exception.
    std::string error = "no exception";
    try {
        startJob(carrying);
    } catch (const std::exception& thrown) {
        error = thrown.what();
    }
    EXPECT_THAT(error, HasSubstr("cannot be deserialized."));
    EXPECT_FALSE(std::filesystem::exists(output() / "car.ymf"));
    // Asked after both failed jobs, to show that neither ended the process or the connection.
    EXPECT_EQ(master->ping(7), 7) << "the node serves on";
}

TEST_F(NodeProgramCarPaintTest, LocalJobRunFitsACarPaintTheReadersFindWhole)
{
    auto step = carPaintStep(L"M", output() / "car.ymf");
    step->measurements = twoDvt44Measurements();
    Steps::LocalPostprocessingHandler handler;
    // Zero means success. The log file is read only when the assertion fails, to put the reason
    // into the message.
    ASSERT_EQ(handler.run(L"local car-paint job", {step}, output().wstring()), 0)
        << readFile(output() / "Postprocessing.log");
    expectFittedCarPaint(output() / "car.ymf", "M",
                         2 * std::size(KELMIRO::fitting::carpaint::testing::syntheticGeometries));

    // An empty material name must still give a material that can be found, under the substitute
    // "NO NAME". The same handler runs this second job, so no state of the first may get in its
    // way.
    auto unnamed = carPaintStep(L"", output() / "unnamed.ymf");
    unnamed->measurements = {carPaintMeasurement(dvt44(), L"panel", 64, 64, 1)};
    ASSERT_EQ(handler.run(L"local car-paint job", {unnamed}, output().wstring()), 0);
    ymf::YmfFile file((output() / "unnamed.ymf").wstring(), false, true, false);
    EXPECT_NE(file.getMaterial("NO NAME"), nullptr);
}

TEST_F(NodeProgramCarPaintTest, LocalJobRunImportsATelAppSourceTheSameWay)
{
    // The source is listed as a user would list it: by the "Tel App" importer
    // of the registry, from the folder named after the material.
    const auto data = folder.path() / "M";
    // Kept for the final check, since the number of example spectra must equal the rows written.
    const std::size_t spots = writeTelvanirFolder(data);
    std::unique_ptr<KELMIRO::import::Importer> telApp;
    for (const auto& entry : KELMIRO::import::builtInImporters())
        if (entry.name == "Tel App")
            telApp = entry.factory();
    ASSERT_NE(telApp, nullptr);
    std::shared_ptr<KELMIRO::import::MaterialSource> source;
    KELMIRO::import::ImporterSettings carPaint;
    // Asking for this representation picks the car-paint source out of whatever the importer lists
    // for the folder.
    carPaint.setValue(KELMIRO::import::ImporterSettings::keyRepresentation(), std::wstring(L"VudUrira2"));
    for (const auto& listed : telApp->import(data.native(), nullptr))
        if (listed->accepts(carPaint))
            source = listed;
    ASSERT_NE(source, nullptr) << "a car-paint source";
    ASSERT_NE(std::dynamic_pointer_cast<KELMIRO::import::TelvanirCPA2MaterialSource>(source), nullptr);
    EXPECT_EQ(source->name(), L"M");
    // These three values repeat what carPaintStep sets for a fit from measurements, so that one
    // helper can check both results.
    source->setValue(KELMIRO::import::ImporterSettings::keyEncodeRGB(), false);
    source->setValue(KELMIRO::import::ImporterSettings::keyClearCoat(), true);
    source->setValue(KELMIRO::import::ImporterSettings::keyFlakeTextureSize(), std::int32_t(64));
    auto step = std::make_shared<Steps::AppearanceImportFromMaterialSourceStep>();
    step->ymfFilePath = (output() / "imported.ymf").native();
    step->source = source;
    Steps::LocalPostprocessingHandler handler;
    KELMIRO::import::testing::ImporterLogCapture log;
    ASSERT_EQ(handler.run(L"local import job", {step}, output().wstring()), 0) << log.text();
    // No flake option was set on the source, yet the helper expects ProcessingFlakes to be true
    // and flake patches to be present.
    expectFittedCarPaint(output() / "imported.ymf", "M", spots);
}

// The measurements come from two device types. The run must refuse to combine them.
TEST_F(NodeProgramCarPaintTest, LocalJobRunOfTwoInstrumentsFails)
{
    auto step = carPaintStep(L"M", output() / "car.ymf");
    step->measurements
        = {carPaintMeasurement(dvt44(), L"a", 8, 8, 1),
           carPaintMeasurement(std::make_shared<vk::measurement::HGTColvaneDeviceDescription>(L"S-1"), L"b", 8, 8, 2)};
    Steps::LocalPostprocessingHandler handler;
    std::string error = "no exception";
    try {
        // This failure leaves run as an exception, not as a non-zero result, so the text is caught
        // and compared in full.
        handler.run(L"local car-paint job", {step}, output().wstring());
    } catch (const std::exception& thrown) {
        error = thrown.what();
    }
    EXPECT_EQ(error, "cannot combine samples from different instruments");
}

} // namespace
