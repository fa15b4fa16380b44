#include "postprocessing/MultiAngleDizaravmeterCPAPostProcessingStep.h"

#include "postprocessing/testing/StepTesting.h"
#include "vk/measurement/DeviceDescription.h"
#include "vk/measurement/Measurement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace Libraries::Devices::Postprocessing {
namespace {

using ::testing::ElementsAre;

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
    EXPECT_EQ(step.flakeTextureAL, 7.5f);
    EXPECT_EQ(step.flakeTextureThetaIComp, 1.0f);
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
        step.flakeTextureSize = 64;
        EXPECT_EQ(plainTexts(step.describeSettings()), c.entries);
    }
}

TEST(MultiAngleDizaravmeterCPAPostProcessingStepTest, EffectPigmentsTextChoosesItsPluralByTheTextureSize)
{
    MultiAngleDizaravmeterCPAPostProcessingStep step;
    step.effectPigments = true;
    step.flakeTextureSize = 1;
    EXPECT_EQ(step.describeSettings().at(1).pluralIndicator(), std::optional<std::int64_t>(1));
    step.effectPigments = false;
    EXPECT_EQ(step.describeSettings().at(1).pluralIndicator(), std::nullopt);
}

TEST(MultiAngleDizaravmeterCPAPostProcessingStepTest, LogsOneLine)
{
    MultiAngleDizaravmeterCPAPostProcessingStep step;
    step.materialName = L"Car";
    step.ymfFilePath = "/out/car.ymf";
    testing::RecordingLoggingHandler handler;
    step.logParameters(handler);
    EXPECT_THAT(handler.lines, ElementsAre(L"CPA2 from DV-TX data: convert material \"Car\" to CPA2 and write to Ymf "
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
    const Case cases[] = {
        {true, 4097, 7.5f, 0.5f, L"Flake texture size above 4096 pixels"},
        {false, 100000, nan, 0.5f, L"Flake texture parameters must be finite numbers"},
        {true, 512, 7.5f, infinity, L"Flake texture parameters must be finite numbers"},
    };
    for (const Case& c : cases) {
        MultiAngleDizaravmeterCPAPostProcessingStep step;
        step.measurements.push_back(std::make_shared<vk::measurement::Measurement>(
            std::make_shared<const vk::measurement::DeviceDescription>(L"DV"), L"m"));
        step.effectPigments = c.effectPigments;
        step.flakeTextureSize = c.size;
        step.flakeTextureAL = c.al;
        step.flakeTextureThetaIComp = c.thetaICompression;
        try {
            step.checkPreconditions();
            ADD_FAILURE() << "no exception";
        } catch (const PostprocessingException& error) {
            EXPECT_EQ(error.code(), PostprocessingExceptionCode::StepNotStarted);
            EXPECT_EQ(error.details(), c.details);
        }
    }
}

TEST(MultiAngleDizaravmeterCPAPostProcessingStepTest, NeedsMeasurementsAndThenTheFitThisBuildLacks)
{
    MultiAngleDizaravmeterCPAPostProcessingStep step;
    try {
        step.checkPreconditions();
        FAIL() << "no exception";
    } catch (const PostprocessingException& error) {
        EXPECT_EQ(error.code(), PostprocessingExceptionCode::StepNotStarted);
        EXPECT_EQ(error.subjectName(), L"CPA2 from DV-TX data");
        EXPECT_EQ(error.message(), L"The postprocessing step could not be started (Requires at least one measurement)");
    }

    step.measurements.push_back(std::make_shared<vk::measurement::Measurement>(
        std::make_shared<const vk::measurement::DeviceDescription>(L"DV"), L"m"));
    testing::expectRefusedToStart(
        step, L"Creating car-paint materials from multi-angle measurements is not available in this build.");
}

} // namespace
} // namespace Libraries::Devices::Postprocessing
