/*
 * Tests the debug dump of a fit on 2 x 2 inputs in temporary folders. The first tests compare the
 * set of written files and read the diffuse image back, with opaque and with partly transparent
 * input. The last one makes writing fail in two ways, through a blocked folder and through a
 * file-size limit, and requires that the step does not throw, leaves the maps alone and names the
 * missing files in the log. Its checks sit in a helper that returns text, so that they also work
 * in a child process.
 */
#include "fitting/svbrdffitting/ImageDumpStep.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "fitting/testing/InMemoryInputData.h"
#include "utils/OpenEXRImages.h"
#include "utils/logging/testing/LogCapture.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/FileSizeLimit.h"
#include "vk/base/testing/TemporaryFolder.h"

namespace image_dump_step_test {

using namespace KELMIRO::fitting::svbrdffitting;
using Data = FittingStep<float>::FittingData;
using Texture = KELMIRO::utils::Texture<float>;

// Makes a 2 x 2 map, the size of the inputs used here, with the same value in each channel.
boost::shared_ptr<Texture> map(std::uint64_t channels, float value)
{
    auto t = boost::make_shared<Texture>(2, 2, 1, channels);
    t->fill(value);
    return t;
}

// Lists the regular files below a folder, subfolders included, as relative paths with forward
// slashes, so the expectations read the same on all platforms.
std::set<std::string> filesIn(const boost::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : boost::filesystem::recursive_directory_iterator(folder))
        if (boost::filesystem::is_regular_file(entry.path()))
            names.insert(boost::filesystem::relative(entry.path(), folder).generic_string());
    return names;
}

TEST(ImageDumpStep, WritesOneImagePerMapAndOneYmfFilePerIteration)
{
    vk::testing::TemporaryFolder folder;
    KELMIRO::fitting::testing::InMemoryInputData input(2, 2, 0, 0);
    Data data;
    // Only six maps are set. The others stay null and must not produce a file.
    data.normal = map(3, 0.5f);
    data.diffuse = map(3, 0.25f);
    data.specular = map(3, 0.125f);
    data.lobe = map(1, 0.3f);
    data.error = map(1, 0.0f);
    data.stats = map(1, 1.0f);
    data.iteration = 3;
    const double size[2] = {10.0, 10.0};
    ImageDumpStep<float> step(vk::widePath(folder.path() / "fit_"), KELMIRO::brdf::BrdfModelInfo::fromModelId(8), size,
                              true, false, false);
    step.exec(input, data, nullptr);
    // Compares the complete set, so an unexpected extra file fails the test just as a missing one
    // does.
    EXPECT_EQ(filesIn(folder.path()),
              (std::set<std::string>{"fit_iter03_diffuse.exr", "fit_iter03_error.exr", "fit_iter03_lobe.exr",
                                     "fit_iter03_normal.exr", "fit_iter03_specular.exr", "fit_iter03_stats.exr",
                                     "ymf/fit_iter03.ymf"}));
    Texture read;
    ASSERT_TRUE(KELMIRO::utils::loadOpenEXR(vk::widePath(folder.path() / "fit_iter03_diffuse.exr"), read, nullptr));
    EXPECT_EQ(read.channels(), 3u);
    // An exact comparison is possible because 0.25 is a power of two and survives the half-float
    // format unchanged.
    EXPECT_EQ(read.data()[0], 0.25f) << "opaque input: no unpremultiplication";
}

TEST(ImageDumpStep, UnpremultipliesTheDiffuseDumpByTheClampedOpacity)
{
    vk::testing::TemporaryFolder folder;
    KELMIRO::fitting::testing::InMemoryInputData input(2, 2, 0, 0);
    // Two pixels get a partial opacity, which switches the division on for the image; the
    // remaining ones count as opaque.
    input.alphas[{0, 0}] = 0.5f;
    input.alphas[{1, 0}] = 0.03f;
    Data data;
    data.diffuse = map(3, 0.25f);
    const double size[2] = {10.0, 10.0};
    ImageDumpStep<float> step(vk::widePath(folder.path() / "d_"), KELMIRO::brdf::BrdfModelInfo::fromModelId(8), size,
                              true, true, false);
    step.exec(input, data, nullptr);
    Texture read;
    ASSERT_TRUE(KELMIRO::utils::loadOpenEXR(vk::widePath(folder.path() / "d_iter00_diffuse.exr"), read, nullptr));
    // 0.25 divided by 0.5 is 0.5, whereas an undivided value would be 0.25, so the bound tells the
    // two apart and leaves room for the ramp's effect on the opacity.
    EXPECT_GT(read(0, 0, 0, 0), 0.4f) << "divided by about one half";
    EXPECT_NEAR(read(0, 1, 0, 0), 0.25f, 1e-3f) << "opaque pixels keep their colour";
    EXPECT_EQ(data.diffuse->data()[0], 0.25f) << "the maps stay";
}

// Dumps two maps at `prefix`: what went wrong, empty when the dump threw
// nothing, left the maps as they were and named each of `leftOut` (below the
// prefix's folder) in a warning.
std::string problemsOfADumpThatCannotBeWritten(const boost::filesystem::path& prefix,
                                               const std::vector<std::string>& leftOut)
{
    // Must exist before the step runs, as the warnings are looked up in its text afterwards.
    const KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
    KELMIRO::fitting::testing::InMemoryInputData input(2, 2, 0, 0);
    // One half-transparent pixel makes the dump take the path with the divided diffuse copy as
    // well.
    input.alphas[{0, 0}] = 0.5f;
    Data data;
    data.diffuse = map(3, 0.25f);
    data.lobe = map(1, 0.3f);
    data.iteration = 3;
    // Remembered so that a map replaced by another texture with equal values would also be
    // noticed.
    const Texture* diffuse = data.diffuse.get();
    const double size[2] = {10.0, 10.0};
    ImageDumpStep<float> step(vk::widePath(prefix), KELMIRO::brdf::BrdfModelInfo::fromModelId(8), size, true, false,
                              false);
    try {
        step.exec(input, data, nullptr);
    } catch (const std::exception& error) {
        return std::string("the dump threw: ") + error.what();
    }
    std::string problems;
    // Exact comparisons are right here, since the values in memory must not have been touched at
    // all.
    if (data.diffuse.get() != diffuse || (*data.diffuse)(0, 0, 0, 0) != 0.25f || (*data.lobe)(1, 1, 0, 0) != 0.3f)
        problems += "the maps changed; ";
    for (const std::string& name : leftOut) {
        // The expected path uses forward slashes, and the search includes the quotes around it, so
        // a longer path that merely contains this one does not match.
        const std::string file = (prefix.parent_path() / name).generic_string();
        if (log.text().find("Debug output left out: The file \"" + file + "\" could not be written") == std::string::npos)
            problems += "no warning names " + file + "; ";
    }
    // The captured log is appended only when something went wrong; an empty result has to stay
    // empty, as it means success.
    return problems.empty() ? problems : problems + "log: " + log.text();
}

TEST(ImageDumpStepDeathTest, AFileThatCannotBeWrittenIsLeftOutAndTheFitGoesOn)
{
    // In this style the child process starts the test program again and runs this test from its
    // beginning up to the death test, rather than continuing from a fork that may have copied
    // locks held by other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vk::testing::TemporaryFolder folder;
    // Nothing can be written below a regular file, not even by root.
    std::ofstream((folder.path() / "blocker").string()) << "x";
    // The prefix treats the regular file "blocker" as a folder, so neither the images nor the ymf
    // folder can be created, and all three files must be named.
    EXPECT_EQ(problemsOfADumpThatCannotBeWritten(folder.path() / "blocker" / "fit_",
                                                 {"fit_iter03_diffuse.exr", "fit_iter03_lobe.exr", "ymf/fit_iter03.ymf"}),
              "");

    // A full disk, in a process of its own, as the limit stays with it: the
    // small images fit, the Ymf file does not, and its close reports it.
    const auto onAFullDisk = [&] {
        // 16384 bytes lie between the size of the small images and that of the material file. If
        // the writers' output grows or shrinks past this border, the number has to be adapted.
        const bool limited = vk::testing::limitFileSize(16384);
        const std::string problems = limited
            ? problemsOfADumpThatCannotBeWritten(folder.path() / "fit_", {"ymf/fit_iter03.ymf"})
            : std::string("the file-size limit could not be set");
        // Lifted again, so that the outcome can be told.
        vk::testing::limitFileSize(std::numeric_limits<std::uint64_t>::max());
        // The text goes to standard error, which the death test captures and prints when the exit
        // code is not the expected one.
        std::cerr << problems << std::endl;
        boost::system::error_code ignored;
        // Done by hand because _Exit runs no destructors, so the child's temporary folder would
        // otherwise stay behind.
        boost::filesystem::remove_all(folder.path(), ignored);
        // The exit code is the only result the parent checks: 0 when no problem was found. The
        // process has to end here, as a death test fails when its statement returns.
        std::_Exit(problems.empty() ? 0 : 1);
    };
    // The empty pattern matches whatever was printed, so only the exit code decides.
    EXPECT_EXIT(onAFullDisk(), ::testing::ExitedWithCode(0), "");
}

} // namespace image_dump_step_test
