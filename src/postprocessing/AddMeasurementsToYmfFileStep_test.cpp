#include "postprocessing/AddMeasurementsToYmfFileStep.h"

#include "postprocessing/testing/StepTesting.h"
#include "vk/measurement/DeviceDescription.h"
#include "vk/measurement/Measurement.h"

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
    EXPECT_THAT(handler.lines,
                ElementsAre(L"Store measurement data: adding 2 measurements for material \"M\" to \"/out/m.ymf\""));
}

TEST(AddMeasurementsToYmfFileStepTest, RefusesToRunInThisBuild)
{
    testing::expectRefusedToStart(AddMeasurementsToYmfFileStep(),
                                  L"Adding measurements to Ymf files is not available in this build.");
}

} // namespace
} // namespace Libraries::Devices::Postprocessing
