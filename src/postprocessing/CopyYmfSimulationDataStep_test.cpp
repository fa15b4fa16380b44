#include "postprocessing/CopyYmfSimulationDataStep.h"

#include "basics/testing/TemporaryFolder.h"
#include "postprocessing/testing/StepTesting.h"

#include <boost/filesystem/operations.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Libraries::Devices::Postprocessing {
namespace {

using Basics::testing::TemporaryFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

CopyYmfSimulationDataStep simulationStep(const boost::filesystem::path& source, const boost::filesystem::path& target)
{
    CopyYmfSimulationDataStep step;
    step.sourcePath = source;
    step.targetPath = target;
    step.displayName = L"Simulated result";
    step.materialName = L"Red paint";
    return step;
}

TEST(CopyYmfSimulationDataStepTest, HasItsOwnNameWeightAndTwoLogLines)
{
    const auto step = simulationStep("/data/prepared.ymf", "/out/result.ymf");
    EXPECT_EQ(step.name().untranslated(), L"Simulated result");
    EXPECT_FALSE(step.name().context());
    EXPECT_EQ(step.progressWeight(), 2u);
    EXPECT_THAT(step.describeSettings(), IsEmpty());

    testing::RecordingLoggingHandler handler;
    step.logParameters(handler);
    EXPECT_THAT(handler.lines,
                ElementsAre(L"Simulated result: copy \"/data/prepared.ymf\" to \"/out/result.ymf\"",
                            L"Simulated result: set material name \"Red paint\""));
}

TEST(CopyYmfSimulationDataStepTest, RefusesToRunWhileMaterialsCannotBeRenamed)
{
    TemporaryFolder folder;
    const auto source = folder.writeFile("prepared.ymf");
    auto step = simulationStep(source, folder.path() / "out" / "result.ymf");
    step.writableDirectories[folder.path() / "out"] = 1;

    testing::expectRefusedToStart(step, L"Renaming the material of a copied Ymf file is not available in this build.");
    // Nothing was created or copied.
    EXPECT_FALSE(boost::filesystem::exists(folder.path() / "out"));
}

TEST(CopyYmfSimulationDataStepTest, CloneKeepsTheClassAndEveryMember)
{
    auto step = simulationStep("/a", "/b");
    step.readableFiles["/a"] = 1;
    const auto clone = step.clone();
    ASSERT_EQ(typeid(*clone), typeid(CopyYmfSimulationDataStep));
    const auto& copy = dynamic_cast<const CopyYmfSimulationDataStep&>(*clone);
    EXPECT_EQ(copy.sourcePath, step.sourcePath);
    EXPECT_EQ(copy.targetPath, step.targetPath);
    EXPECT_EQ(copy.displayName, step.displayName);
    EXPECT_EQ(copy.materialName, step.materialName);
    EXPECT_EQ(copy.readableFiles, step.readableFiles);
}

} // namespace
} // namespace Libraries::Devices::Postprocessing
