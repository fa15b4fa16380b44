/*
 * Checks the car-paint step from its default settings and texts to the files it writes. The first
 * tests look only at fields, descriptions, log lines and precondition errors and touch no file.
 * The later ones run execute in a temporary folder with made-up measurements and reopen the result
 * to look for the material. They cover a successful import, a failed one that must keep the
 * earlier file, a path that cannot be created and file names beyond ASCII.
 */
#include "postprocessing/MultiAngleDizaravmeterCPAPostProcessingStep.h"

#include "utils/logging/testing/LogCapture.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/NameTable.h"

#include "postprocessing/testing/StepTesting.h"

#include "vk/base/testing/TemporaryFolder.h"
#include "import/testing/CarPaintMeasurements.h"
#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocument.h"
#include "vk/measurement/MultiAngleDevices.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMetaDataNode.h"
#include "vk/measurement/DeviceDescription.h"
#include "vk/measurement/Measurement.h"

#include <boost/filesystem/operations.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <optional>

namespace Libraries::Devices::Postprocessing {
namespace {

using ::testing::ElementsAre;

std::shared_ptr<const vk::measurement::DeviceDescription> dvt44()
{
    return std::make_shared<vk::measurement::DVT44DeviceDescription>(L"S-44");
}

// Also checks the context of each text on the way, so a settings text with another context fails
// the calling test. The texts come back untranslated, with placeholders such as %n still in them.
std::vector<std::wstring> plainTexts(const std::vector<vk::LocalizableString>& texts)
{
    std::vector<std::wstring> result;
    for (const auto& text : texts) {
        EXPECT_EQ(text.context(), "Libraries::Devices::Postprocessing::MultiAngleDizaravmeterCPAPostProcessingStep");
        result.push_back(text.untranslated());
    }
    return result;
}

TEST(MultiAngleDizaravmeterCPAPostProcessingStepTest, DefaultsToTheFlakeTextureSettingsOfTheFit)
{
    const MultiAngleDizaravmeterCPAPostProcessingStep step;
    EXPECT_EQ(step.flakeTextureSize, 512);
    // Both defaults are exact in binary, so comparing floats for equality is sound here.
    EXPECT_EQ(step.flakeTextureAL, 7.5f);
    EXPECT_EQ(step.flakeTextureThetaIComp, 1.0f);
    // One expectation for three flags: the expression is false only if none of them is set.
    EXPECT_FALSE(step.effectPigments || step.clearCoat || step.encodeRgb);
    EXPECT_EQ(step.progressWeight(), 30u);
    EXPECT_EQ(step.name().untranslated(), L"CPA2 from DV-TX data");
}

TEST(MultiAngleDizaravmeterCPAPostProcessingStepTest, DescribesItsSettingsInOrder)
{
    struct Case
    {
        bool effectPigments;
        bool clearCoat;
        bool encodeRgb;
        std::vector<std::wstring> entries;
    };
    // The first case has every option off and the second every one on. The third sets the clear
    // coat alone, which shows that it stands between the paint kind and the colour kind.
    const Case cases[] = {
        {false, false, false, {L"CPA Version 2", L"Unicolor", L"Spectral Color"}},
        {true, true, true, {L"CPA Version 2", L"Effect Pigments (%n pixels)", L"Clear Coat", L"RGB Color"}},
        {false, true, false, {L"CPA Version 2", L"Unicolor", L"Clear Coat", L"Spectral Color"}},
    };
    for (const Case& c : cases) {
        MultiAngleDizaravmeterCPAPostProcessingStep step;
        step.effectPigments = c.effectPigments;
        step.clearCoat = c.clearCoat;
        step.encodeRgb = c.encodeRgb;
        // Does not show in the expected entries, as the number is kept apart from the text.
        step.flakeTextureSize = 64;
        EXPECT_EQ(plainTexts(step.describeSettings()), c.entries);
    }
}

TEST(MultiAngleDizaravmeterCPAPostProcessingStepTest, EffectPigmentsTextChoosesItsPluralByTheTextureSize)
{
    MultiAngleDizaravmeterCPAPostProcessingStep step;
    step.effectPigments = true;
    step.flakeTextureSize = 1;
    // Entry 0 is the CPA version, so entry 1 is the pigment text, which carries the texture size
    // as its number.
    EXPECT_EQ(step.describeSettings().at(1).pluralIndicator(), std::optional<std::int64_t>(1));
    step.effectPigments = false;
    // The same position now holds Unicolor, a text without a number.
    EXPECT_EQ(step.describeSettings().at(1).pluralIndicator(), std::nullopt);
}

TEST(MultiAngleDizaravmeterCPAPostProcessingStepTest, LogsOneLine)
{
    MultiAngleDizaravmeterCPAPostProcessingStep step;
    step.materialName = L"Car";
    // Only logged, never opened, so the path need not exist.
    step.ymfFilePath = "/out/car.ymf";
    testing::RecordingLoggingHandler handler;
    step.logParameters(handler);
    // ElementsAre with a single matcher also fails if a second line is logged.
    EXPECT_THAT(handler.lines,
                ElementsAre(L"CPA2 from DV-TX data: convert material \"Car\" to CPA2 and write to Ymf "
                            L"file \"/out/car.ymf\""));
}

TEST(MultiAngleDizaravmeterCPAPostProcessingStepTest, RefusesFlakeSettingsItCannotHonour)
{
    const float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        bool effectPigments;
        std::int32_t size;
        float al;
        float thetaICompression;
        const wchar_t* details;
    };
    // 4097 is the smallest size refused. The second case has a far larger size but no pigments, so
    // only the NaN is reported. In the third the size is within bounds and the infinity is what
    // fails.
    const Case cases[] = {
        {true, 4097, 7.5f, 0.5f, L"Flake texture size above 4096 pixels"},
        {false, 100000, nan, 0.5f, L"Flake texture parameters must be finite numbers"},
        {true, 512, 7.5f, infinity, L"Flake texture parameters must be finite numbers"},
    };
    for (const Case& c : cases) {
        MultiAngleDizaravmeterCPAPostProcessingStep step;
        // Without a measurement the first check would fail and hide the flake checks.
        step.measurements.push_back(std::make_shared<vk::measurement::Measurement>(
            std::make_shared<const vk::measurement::DeviceDescription>(L"DV"), L"m"));
        step.effectPigments = c.effectPigments;
        step.flakeTextureSize = c.size;
        step.flakeTextureAL = c.al;
        step.flakeTextureThetaIComp = c.thetaICompression;
        try {
            step.checkPreconditions();
            // Records the failure and carries on, so the remaining cases still run; FAIL would
            // leave the test.
            ADD_FAILURE() << "no exception";
        } catch (const PostprocessingException& error) {
            EXPECT_EQ(error.code(), PostprocessingExceptionCode::StepNotStarted);
            EXPECT_EQ(error.details(), c.details);
        }
    }
}

TEST(MultiAngleDizaravmeterCPAPostProcessingStepTest, NeedsMeasurements)
{
    MultiAngleDizaravmeterCPAPostProcessingStep step;
    try {
        step.checkPreconditions();
        FAIL() << "no exception";
    } catch (const PostprocessingException& error) {
        EXPECT_EQ(error.code(), PostprocessingExceptionCode::StepNotStarted);
        EXPECT_EQ(error.subjectName(), L"CPA2 from DV-TX data");
        // The details given by the step appear in parentheses after the general message for its
        // code.
        EXPECT_EQ(error.message(), L"The postprocessing step could not be started (Requires at least one measurement)");
    }
    // One measurement is all that the default settings lack to pass the checks.
    step.measurements.push_back(KELMIRO::import::testing::carPaintMeasurement(dvt44(), L"m", 8, 8, 1));
    EXPECT_NO_THROW(step.checkPreconditions());
}

TEST(MultiAngleDizaravmeterCPAPostProcessingStepTest, ImportsWithItsOptionsOrFailsWithExitCodeAndKeepsTheFile)
{
    vk::testing::TemporaryFolder folder;
    MultiAngleDizaravmeterCPAPostProcessingStep step;
    step.materialName = L"M";
    step.ymfFilePath = folder.path() / "car.ymf";
    step.measurements.push_back(KELMIRO::import::testing::carPaintMeasurement(dvt44(), L"m", 16, 16, 1, false));
    step.clearCoat = true;
    step.encodeRgb = true;
    step.effectPigments = false;
    // Deliberately not 0 although there are no pigments: the flake option read back below then
    // shows that execute passed 0 in its place.
    step.flakeTextureSize = 64;
    step.execute(KELMIRO::utils::Progress());
    {
        // The block ends the life of this reader before the second execute works on the same path.
        ymf::YmfFile file(vk::widePath(step.ymfFilePath), false, true, false);
        auto* material = file.getMaterial("M");
        ASSERT_NE(material, nullptr);
        ymf::YmfDocument metaData(ymf::findMetaDataCollection(material), nullptr, false);
        auto* options = metaData.getRoot()->findByPath("com.vemko/ProcessingOptions");
        ASSERT_NE(options, nullptr);
        EXPECT_EQ(std::get<std::wstring>(options->getValue(L"ProcessingClearCoat")), L"Smooth");
        // std::get throws if the option is held as another type, so the kind of the value is
        // tested along with its content.
        EXPECT_EQ(std::get<bool>(options->getValue(L"ProcessingFlakes")), false) << "flake size 0 without pigments";
    }

    // Flake images alone give nothing to fit.
    auto flakesOnly = std::make_shared<vk::measurement::Measurement>(
        vk::measurement::Measurement::InstrumentPointer(dvt44()), L"f");
    flakesOnly->addSample(vk::measurement::Measurement::SamplePointer(std::shared_ptr<const vk::measurement::Sample>(
        KELMIRO::fitting::carpaint::testing::flakeImage(45, 15, 16, 16, 1))));
    // Replaces the list, so the usable measurement of the first run is gone. The list is not
    // empty, and the failure therefore has to come from the import itself.
    step.measurements = {flakesOnly};
    try {
        step.execute(KELMIRO::utils::Progress());
        ADD_FAILURE() << "no exception";
    } catch (const PostprocessingException& error) {
        EXPECT_EQ(error.code(), PostprocessingExceptionCode::StepExitedWithError);
        // Nothing went wrong with the file, so there are no details to report, unlike in the test
        // below where it cannot be created.
        EXPECT_EQ(error.details(), L"");
    }
    // A failed encoding leaves the earlier file as it was, and nothing beside it.
    EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(folder.path()),
                            boost::filesystem::directory_iterator()),
              1);
    // The directory count alone would not notice a damaged file, so it is opened again and both
    // the material and its first representation are looked up.
    ymf::YmfFile kept(vk::widePath(step.ymfFilePath), false, true, false);
    ASSERT_NE(kept.getMaterial("M"), nullptr);
    EXPECT_NE(kept.getMaterial("M")->getRepresentation(0), nullptr) << "the earlier file was kept";
}

TEST(MultiAngleDizaravmeterCPAPostProcessingStepTest, AFileThatCannotBeCreatedIsNamedWithTheSystemsReason)
{
    vk::testing::TemporaryFolder folder;
    MultiAngleDizaravmeterCPAPostProcessingStep step;
    step.materialName = L"M";
    // The parent of the target is a regular file, so the system refuses to create anything beneath
    // it and reports that it is not a directory.
    step.ymfFilePath = folder.writeFile("plain") / "car.ymf";
    step.measurements.push_back(KELMIRO::import::testing::carPaintMeasurement(dvt44(), L"m", 16, 16, 1, false));
    try {
        step.execute(KELMIRO::utils::Progress());
        ADD_FAILURE() << "no exception";
    } catch (const PostprocessingException& error) {
        EXPECT_EQ(error.code(), PostprocessingExceptionCode::StepExitedWithError);
        // The path is expected with forward slashes, as generic_path gives it, followed by the
        // system's own reason.
        EXPECT_EQ(error.message(),
                  L"The postprocessing step exited with error code 0 (The Ymf file \""
                      + vk::widePath(step.ymfFilePath.generic_path()) + L"\" could not be created. Not a directory.)");
    }
}

TEST(MultiAngleDizaravmeterCPAPostProcessingStepInAnyLocale, ImportsIntoFilesNamedBeyondAsciiInSuchFolders)
{
    KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
    for (const vk::testing::Name& name : vk::testing::namesBeyondAscii) {
        // Adds the current name to each failure message, as all names run through the same lines.
        SCOPED_TRACE(name.bytes);
        vk::testing::TemporaryFolder folder;
        boost::filesystem::create_directories(folder.path() / name.bytes);
        // Put together from wide strings and used both to set the path and as the expected log
        // text. Folder and file bear the same name, so directories are covered as well.
        const std::wstring file = vk::widePath(folder.path()) + L"/" + name.wide + L"/" + name.wide + L".ymf";
        MultiAngleDizaravmeterCPAPostProcessingStep step;
        step.materialName = L"M";
        step.ymfFilePath = vk::utf8BoostPath(file);
        step.measurements.push_back(KELMIRO::import::testing::carPaintMeasurement(dvt44(), L"m", 16, 16, 1, false));
        step.effectPigments = false;
        testing::RecordingLoggingHandler handler;
        step.logParameters(handler);
        // The name must come out of the conversion to a path and back unchanged, character for
        // character.
        EXPECT_THAT(handler.lines, ::testing::ElementsAre(L"CPA2 from DV-TX data: convert material \"M\" to CPA2"
                                                          L" and write to Ymf file \"" + file + L"\""));

        step.execute(KELMIRO::utils::Progress());
        // Read under an ASCII name: the step is under test, not the file's own code.
        boost::filesystem::rename(folder.path() / name.bytes / (name.bytes + ".ymf"), folder.path() / "car.ymf");
        // The rename above throws if there is no file under the expected bytes, so arriving here
        // already shows that the step wrote to the right name.
        ymf::YmfFile written(vk::widePath(folder.path() / "car.ymf"), false, true, false);
        // Asserted first, so that a file that failed to open is not mistaken for one without the
        // material.
        ASSERT_TRUE(written.isOpen());
        EXPECT_NE(written.getMaterial("M"), nullptr);
    }
}

} // namespace
} // namespace Libraries::Devices::Postprocessing
