/*
 * Runs the step on small material files in temporary folders and reads the materials back to see
 * what was copied and renamed. A shared builder supplies a step with fixed names, and two helpers
 * reduce a file to its material names and a failed run to its error code. Recording listeners
 * capture progress and log lines, while the tests of logging and cloning touch no files.
 */
#include "postprocessing/CopyYmfSimulationDataStep.h"

#include "basics/YmfException.h"
#include "materials/YmfMaterialHandler.h"
#include "postprocessing/testing/StepTesting.h"
#include "utils/testing/ProgressTesting.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/nodes/testing/MaterialFiles.h"

#include <boost/filesystem/operations.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Libraries::Devices::Postprocessing {
namespace {

using Basics::Exceptions::YmfException;
using Basics::Exceptions::YmfExceptionCode;
using vk::testing::TemporaryFolder;
using Materials::testing::svbrdf;
using Materials::testing::writeMaterialFile;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

std::vector<std::string> materialsOf(const boost::filesystem::path& file)
{
    const Materials::Files::YmfMaterialHandler handler(file, true, false);
    return handler.listMaterialChildren();
}

// Runs a step that is expected to throw and returns the code for the caller to compare. Other
// exception types pass through and fail the test by themselves.
YmfExceptionCode failureOf(const CopyYmfSimulationDataStep& step)
{
    try {
        step.execute(KELMIRO::utils::Progress());
    } catch (const YmfException& error) {
        // The error must name the copy, not the source, since the rename works on the copy.
        EXPECT_EQ(error.file(), step.targetPath);
        return error.code();
    }
    ADD_FAILURE() << "no exception";
    // Reached only after the failure above is recorded; the value just satisfies the return type.
    return YmfExceptionCode::InvalidFile;
}

// The material name set here, "Red paint", is what the tests below look for or make collide.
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
    // The copy line also starts with the display name, so the inherited logging has to use the
    // overridden name().
    EXPECT_THAT(handler.lines,
                ElementsAre(L"Simulated result: copy \"/data/prepared.ymf\" to \"/out/result.ymf\"",
                            L"Simulated result: set material name \"Red paint\""));
}

TEST(CopyYmfSimulationDataStepTest, CopiesTheFileAndRenamesTheMaterialInTheCopy)
{
    TemporaryFolder folder;
    const auto source = folder.path() / "prepared.ymf";
    writeMaterialFile(source, {{"Prepared", {svbrdf()}}});
    // The "out" folder is not created here, so the run also shows that the copy copes with a
    // missing target folder.
    const auto step = simulationStep(source, folder.path() / "out" / "result.ymf");

    testing::RecordingProgressListener listener;
    step.execute(KELMIRO::utils::Progress(&listener));
    EXPECT_THAT(materialsOf(step.targetPath), ElementsAre("Red paint"));
    // The source must keep its name: the rename may touch only the copy.
    EXPECT_THAT(materialsOf(source), ElementsAre("Prepared"));
    EXPECT_THAT(listener.lines, Contains(L"Replacing the material name"));
    // Stops the test before the index below can wrap: with one entry, size() - 2 is unsigned and
    // becomes a huge number.
    ASSERT_GE(listener.fractions.size(), 2u);
    EXPECT_EQ(listener.fractions[listener.fractions.size() - 2], 0.5) << "the copy ends halfway";
    EXPECT_EQ(listener.fractions.back(), 1.0);
}

TEST(CopyYmfSimulationDataStepTest, RenamesInPlaceWhenSourceAndTargetAreOneFile)
{
    TemporaryFolder folder;
    const auto file = folder.path() / "result.ymf";
    // Two materials show that just the first is renamed and that copying a file onto itself loses
    // neither.
    writeMaterialFile(file, {{"First", {svbrdf()}}, {"Second", {svbrdf()}}});
    simulationStep(file, file).execute(KELMIRO::utils::Progress());
    EXPECT_THAT(materialsOf(file), UnorderedElementsAre("Red paint", "Second"));
}

TEST(CopyYmfSimulationDataStepTest, FailsAfterTheCopyWithoutMaterialOrWithATakenName)
{
    TemporaryFolder folder;
    const auto empty = folder.path() / "empty.ymf";
    // A file without materials can still be copied, so the failure comes from selecting the first
    // material, after the target exists.
    writeMaterialFile(empty, {});
    const auto emptyCopy = simulationStep(empty, folder.path() / "empty-copy.ymf");
    EXPECT_EQ(failureOf(emptyCopy), YmfExceptionCode::MaterialNotFound);
    EXPECT_TRUE(boost::filesystem::exists(emptyCopy.targetPath));

    const auto taken = folder.path() / "taken.ymf";
    // Renaming "First" would give two materials called "Red paint". The copy must then still hold
    // both original names.
    writeMaterialFile(taken, {{"First", {svbrdf()}}, {"Red paint", {svbrdf()}}});
    const auto takenCopy = simulationStep(taken, folder.path() / "taken-copy.ymf");
    EXPECT_EQ(failureOf(takenCopy), YmfExceptionCode::MaterialNameExists);
    EXPECT_THAT(materialsOf(takenCopy.targetPath), UnorderedElementsAre("First", "Red paint"));
}

// The target is not the job's result: its material keeps its name, and the
// log says so.
TEST(CopyYmfSimulationDataStepTest, AStoppedCopyRenamesNothing)
{
    TemporaryFolder folder;
    const auto source = folder.path() / "prepared.ymf";
    const auto target = folder.path() / "result.ymf";
    writeMaterialFile(source, {{"Prepared", {svbrdf()}}});
    // Three different names tell the outcomes apart: "Prepared" would mean the copy ran, "Red
    // paint" that the rename did, and "Earlier result" that the target was left alone.
    writeMaterialFile(target, {{"Earlier result", {svbrdf()}}});

    KELMIRO::utils::testing::RecordingListener listener;
    // Set before the run, so the copy is already stopped when it starts.
    listener.canceled = true;
    simulationStep(source, target).execute(KELMIRO::utils::Progress(&listener));
    EXPECT_THAT(materialsOf(target), ElementsAre("Earlier result"));
    EXPECT_THAT(listener.logs, ElementsAre(L"The material name was not replaced: the job was stopped"));
    // The early return also skips the final 1.0, so a stopped job never looks complete.
    EXPECT_THAT(listener.progress, IsEmpty());
}

TEST(CopyYmfSimulationDataStepTest, CloneKeepsTheClassAndEveryMember)
{
    auto step = simulationStep("/a", "/b");
    // An inherited member gets a value too, so a clone that copied only the derived members would
    // be noticed.
    step.readableFiles["/a"] = 1;
    const auto clone = step.clone();
    // Demands the exact class, as the cast below would also accept a derived one. A failure ends
    // the test here, before that cast could throw.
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
