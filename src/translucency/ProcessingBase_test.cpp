/*
 * Pins the behaviour of the debug output in ProcessingBase, of the text writers and of Curve. Most
 * expectations compare files on disk: a test writes below a temporary folder, reads the lines back
 * and matches them literally, so a changed separator or number format fails here. The Curve tests
 * stay in memory and check copying, scaling and spectral resampling. Error cases are pinned down
 * to the exception text, which makes those messages part of the contract.
 */
#include "translucency/ProcessingBase.h"

#include "translucency/SpectralConfig.h"
#include "translucency/TranslucentMaterial.h"
#include "utils/logging/testing/LogCapture.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/color/Spectrum.h"
#include "vk/image/Image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace processing_base_test {

using namespace KELMIRO::translucency;

class Node : public ProcessingBase
{
};

class ProcessingBaseTest : public ::testing::Test
{
protected:
    // The "debug" subfolder is not created here. Tests that call the writers directly create it
    // first, while the debug tests rely on setDebugOutput to make the folders.
    void SetUp() override { folder = std::filesystem::path(scratch.path().native()) / "debug"; }

    // getline adds no element for the newline that ends the file, so an empty string at the end of
    // an expected list stands for a real blank line.
    static std::vector<std::string> lines(const std::filesystem::path& path)
    {
        std::ifstream stream(path);
        std::vector<std::string> result;
        for (std::string line; std::getline(stream, line);)
            result.push_back(line);
        return result;
    }

    vk::testing::TemporaryFolder scratch;
    std::filesystem::path folder;
};

TEST_F(ProcessingBaseTest, DebugOutputIsHandedDownWithOneLevelLessUntilItRunsOut)
{
    Node parent;
    Node child;
    Node grandChild;
    // Gives the grandchild a folder of its own first, so that the later checks see a setting being
    // replaced and not just the default.
    grandChild.setDebugOutput(folder / "own", 0);

    parent.setDebugOutput(folder / "a" / "b", 2);
    EXPECT_TRUE(parent.isDebugEnabled());
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a" / "b"));

    parent.forwardDebugOutput(child, "init");
    EXPECT_TRUE(child.isDebugEnabled());
    EXPECT_EQ(child.getDebugFolder(), folder / "a" / "b" / "init");
    EXPECT_EQ(child.getDebugLevel(), 1);

    // Levels run 2, 1, 0 from parent to grandchild; at 0 output is off, and no folder may appear.
    child.forwardDebugOutput(grandChild, "");
    EXPECT_FALSE(grandChild.isDebugEnabled());
    EXPECT_EQ(grandChild.getDebugLevel(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "a" / "b" / "init" / "init"));

    // A disabled parent leaves the child's own setting alone.
    Node disabled;
    // An empty folder means disabled even with a level of 5: a positive level alone is not enough.
    disabled.setDebugOutput({}, 5);
    EXPECT_FALSE(disabled.isDebugEnabled());
    disabled.forwardDebugOutput(child, "refine");
    EXPECT_EQ(child.getDebugFolder(), folder / "a" / "b" / "init");
}

TEST_F(ProcessingBaseTest, DebugImagesAreWrittenOnlyWhileEnabled)
{
    vk::Image<float> image(2, 2, 1, 3);
    Node node;
    node.writeDebugImage(image, "off.exr");
    node.setDebugOutput(folder, 1);
    node.writeDebugImage(image, "on.exr");
    EXPECT_FALSE(std::filesystem::exists(folder / "off.exr"));
    EXPECT_TRUE(std::filesystem::exists(folder / "on.exr"));
    // Writing an image does not create missing subfolders; it throws.
    EXPECT_THROW(node.writeDebugImage(image, "missing/on.exr"), std::runtime_error);
}

// Same set-up under a separate suite name, so that a test filter can select these cases on their
// own.
class ProcessingBaseDebugFolderInAnyLocale : public ProcessingBaseTest
{
};

TEST_F(ProcessingBaseDebugFolderInAnyLocale, ImagesGoIntoNamedFoldersAndSubfolders)
{
    const KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
    // Each name is used as the debug folder, as the forwarded subfolder and as a file name. Level
    // 2 leaves the child level 1, just enough for it to write as well.
    for (const vk::testing::Name& entry : vk::testing::namesBeyondAscii) {
        const std::string& name = entry.bytes;
        Node parent;
        Node child;
        parent.setDebugOutput(folder / name, 2);
        parent.forwardDebugOutput(child, name);
        const vk::Image<float> image(2, 2, 1, 3);
        parent.writeDebugImage(image, "fit.exr");
        child.writeDebugImage(image, name + ".exr");
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / name / "fit.exr"));
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / name / name / (name + ".exr")));
    }
}

TEST_F(ProcessingBaseTest, WritesCurvesAsHeaderAndSpotRows)
{
    std::filesystem::create_directories(folder);
    Spot first;
    first.corners[0][0] = -1.5;
    first.corners[2][1] = 2.25;
    first.height = 3;
    Spot second;
    second.weight = 0.5;
    Curve curve({first, second}, 3);
    // Values lie row by row, one row per spot: the first spot gets 1 2 3, the second 4 5 6.
    // value(1, 2) is element 1 * 3 + 2 = 5, so the next line replaces the 6.
    std::iota(curve.values.get(), curve.values.get() + 6, 1.0f);
    curve.value(1, 2) = 0.1234567f;
    Curve empty({}, 0);

    writeCurves({curve, empty}, folder / "curves.txt");
    // A spot row holds four corner pairs, the height, then the weight followed by the channel
    // values. The first spot keeps its default weight 1, hence "1 1 2 3"; 0.1234567 comes out with
    // six significant digits.
    EXPECT_EQ(lines(folder / "curves.txt"),
              (std::vector<std::string>{"2 2 2", "-1.5 0\t0 0\t0 2.25\t0 0\t3\t1 1 2 3",
                                        "0 0\t0 0\t0 0\t0 0\t0\t0.5 4 5 0.123457", ""}));

    try {
        writeCurves({curve}, folder / "missing" / "curves.txt");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + (folder / "missing" / "curves.txt").string());
    }
}

TEST_F(ProcessingBaseTest, WritesListsAndMaterialParametersLinePerValue)
{
    std::filesystem::create_directories(folder);
    writeFloatList({400.0f, 412.5f}, folder / "wavelengths.txt", 8);
    EXPECT_EQ(lines(folder / "wavelengths.txt"), (std::vector<std::string>{"400", "412.5"}));
    writeDoubleList({1.0 / 3.0, 1e-9}, folder / "doubles.txt");
    EXPECT_EQ(lines(folder / "doubles.txt"), (std::vector<std::string>{"0.333333", "1e-09"}));

    // 31 wavelengths from 400 to 400 + 10 * 30 = 700, which gives one output row per wavelength,
    // sigmaA before sigmaS.
    std::vector<float> wavelengths(31);
    std::iota(wavelengths.begin(), wavelengths.end(), 0.0f);
    for (float& w : wavelengths)
        w = 400.0f + 10.0f * w;
    TranslucentMaterial material;
    material.sigmaA = ymf::resource::UniformColor(vk::Spectrum(wavelengths, std::vector<float>(31, 0.5f)));
    material.sigmaS = ymf::resource::UniformColor(vk::Spectrum(wavelengths, std::vector<float>(31, 2.0f)));
    writeMaterialParameters(material, folder / "params.txt");
    const auto all = lines(folder / "params.txt");
    ASSERT_EQ(all.size(), 31u);
    EXPECT_EQ(all[0], "0.5 2");

    // sigmaA still has 31 values but sigmaS now has three, and three rows come out: the row count
    // must not be taken from sigmaA alone.
    material.sigmaS = ymf::resource::UniformColor(1.0f, 2.0f, 3.0f, ymf::resource::colorSpecXYZ_E());
    writeMaterialParameters(material, folder / "params.txt");
    EXPECT_EQ(lines(folder / "params.txt"), (std::vector<std::string>{"0.5 1", "0.5 2", "0.5 3"}));

    // The inner catch checks the text and rethrows; without the rethrow EXPECT_THROW would see no
    // exception and fail.
    EXPECT_THROW(
        {
            try {
                writeFloatList({1.0f}, folder / "no" / "such.txt", 6);
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()),
                          "Cannot open file " + (folder / "no" / "such.txt").string() + " for writing");
                throw;
            }
        },
        std::runtime_error);
}

TEST(Curve, CopiesAreDeepAndScalingRunsInDouble)
{
    Curve curve({Spot{}}, 2);
    curve.value(0, 0) = 1.0f;
    curve.value(0, 1) = 3.0f;
    curve.pieceIndex = 4;
    Curve copy = curve;
    copy.value(0, 0) = 7.0f;
    EXPECT_EQ(curve.value(0, 0), 1.0f);
    EXPECT_EQ(copy.pieceIndex, 4);
    EXPECT_EQ(copy.spots[0].weight, 1.0);

    // Self-assignment must keep the values, which an assignment that freed its buffer before
    // copying would lose.
    copy = copy;
    EXPECT_EQ(copy.value(0, 1), 3.0f);

    curve.scale(1.0 / 0.9);
    // Compared exactly: the product is formed in double and rounded to float once. Rounding the
    // factor to float first could change the last bit.
    EXPECT_EQ(curve.value(0, 1), static_cast<float>(3.0 * (1.0 / 0.9)));
}

TEST(Curve, ResamplesEveryRowAndRefusesAForeignSourceConfiguration)
{
    const SpectralConfig config{false, 3, 400.0f, 600.0f};
    Curve curve({Spot{}, Spot{}}, 3);
    std::iota(curve.values.get(), curve.values.get() + 6, 1.0f);
    curve.pieceIndex = 2;

    const Curve same = resampleCurveSpectrum(curve, config, config);
    EXPECT_EQ(same.numChannels, 3);
    EXPECT_EQ(same.pieceIndex, 2);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(same.values[i], curve.values[i]);

    // The second row is 4 5 6 at 400, 500 and 600, so a single channel at 500 must give 5.
    const Curve one = resampleCurveSpectrum(curve, config, SpectralConfig{false, 1, 500.0f, 500.0f});
    EXPECT_EQ(one.numChannels, 1);
    EXPECT_FLOAT_EQ(one.value(1, 0), 5.0f);

    try {
        // The curve has three channels and the claimed source configuration four, which must be
        // refused before any values are read as if they matched.
        resampleCurveSpectrum(curve, SpectralConfig{false, 4, 400.0f, 700.0f}, config);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Source config does not match in rectangular resampling");
    }
}

} // namespace processing_base_test
