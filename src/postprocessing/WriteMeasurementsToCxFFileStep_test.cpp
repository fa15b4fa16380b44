#include "postprocessing/WriteMeasurementsToCxFFileStep.h"

#include "postprocessing/testing/StepTesting.h"
#include "vk/measurement/DeviceDescription.h"
#include "vk/measurement/Measurement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Libraries::Devices::Postprocessing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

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

    EXPECT_EQ(step.name().untranslated(), L"Save measurements");
    EXPECT_EQ(step.name().context(), "Libraries::Devices::Postprocessing::WriteMeasurementsToCxFFileStep");
    EXPECT_EQ(step.progressWeight(), 1u);
    EXPECT_THAT(step.describeSettings(), IsEmpty());

    testing::RecordingLoggingHandler handler;
    step.logParameters(handler);
    EXPECT_THAT(handler.lines,
                ElementsAre(L"Save measurements: save \"Batch 7\" with 3 measurements to \"/out/batch.cxf\""));
}

TEST(WriteMeasurementsToCxFFileStepTest, RefusesToRunInThisBuild)
{
    testing::expectRefusedToStart(WriteMeasurementsToCxFFileStep(),
                                  L"Writing measurements to CxF files is not available in this build.");
}

TEST(WriteMeasurementsToCxFFileStepTest, CloneSharesTheMeasurements)
{
    WriteMeasurementsToCxFFileStep step;
    step.measurements = {measurement(L"a")};
    step.tags = {{"k", L"v"}};
    const auto clone = step.clone();
    const auto& copy = dynamic_cast<const WriteMeasurementsToCxFFileStep&>(*clone);
    ASSERT_EQ(copy.measurements.size(), 1u);
    EXPECT_EQ(copy.measurements[0], step.measurements[0]);
    EXPECT_EQ(copy.tags, step.tags);
}

} // namespace
} // namespace Libraries::Devices::Postprocessing
