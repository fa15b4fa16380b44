#include "postprocessing/SetMetadataInYmfFileProcessingStep.h"

#include "postprocessing/testing/StepTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Libraries::Devices::Postprocessing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

SetMetadataInYmfFileProcessingStep metadataStep()
{
    SetMetadataInYmfFileProcessingStep step;
    step.ymfFilePath = "/out/material.ymf";
    step.materialName = L"Red";
    step.metaData.values[L"Name"] = MetaDataPropertyValue{std::wstring(L"Red"), 0};
    return step;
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

TEST(SetMetadataInYmfFileProcessingStepTest, RefusesToRunInThisBuild)
{
    testing::expectRefusedToStart(metadataStep(),
                                  L"Writing metadata into appearance files is not available in this build.");
}

TEST(SetMetadataInYmfFileProcessingStepTest, CloneOwnsItsOwnDocument)
{
    const auto step = metadataStep();
    const auto clone = step.clone();
    auto& copy = dynamic_cast<SetMetadataInYmfFileProcessingStep&>(*clone);
    EXPECT_EQ(copy.metaData, step.metaData);
    EXPECT_EQ(copy.ymfFilePath, step.ymfFilePath);
    EXPECT_EQ(copy.materialName, step.materialName);
    copy.metaData.values.clear();
    EXPECT_EQ(step.metaData.values.size(), 1u);
}

} // namespace
} // namespace Libraries::Devices::Postprocessing
