/*
 * Checks the debug output on a real temporary folder: what appears on disk when the switch is off,
 * when it is on, and when a file cannot be opened. Images are written, loaded again and judged by
 * their channel count, which shows whether a colour conversion took place. Each test builds its
 * own objects and gets a fresh folder from the fixture.
 */
#include "fitting/carpaint/CarPaintProcessingBase.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "utils/OpenEXRImages.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"

namespace KELMIRO::fitting::carpaint {
namespace {

class CarPaintProcessingBaseTest : public ::testing::Test
{
protected:
    static vk::Image<float> image(std::uint64_t channels)
    {
        vk::Image<float> result(2, 2, 1, channels);
        // The 4 is the pixel count of the 2 × 2 × 1 image, so the loop fills every channel of
        // every pixel.
        for (std::uint64_t i = 0; i < 4 * channels; ++i)
            result.data()[i] = 0.25f;
        return result;
    }

    // Must stay declared before root, which is initialised from it; the folder also has to outlive
    // the paths built on it.
    const vk::testing::StdTemporaryFolder temporary;
    std::filesystem::path root = temporary.path();
};

TEST_F(CarPaintProcessingBaseTest, SwitchedOffWritesNothingWhateverTheDirectory)
{
    CarPaintProcessingBase base;
    const auto directory = root / "off";
    base.setDebugOutput(false, vk::widePath(directory));
    base.writeTextFile("text", "a.txt");
    base.writeDebugImage(image(3), "a.exr");
    CarPaintProcessingBase child;
    base.setSubDirectoryDebugOutput(child, L"sub");
    // The child inherits the switch in its off state, so handing over a subdirectory creates no
    // folder either.
    EXPECT_FALSE(child.isDebugEnabled());
    child.writeTextFile("text", "b.txt");
    EXPECT_FALSE(std::filesystem::exists(directory));
    EXPECT_TRUE(std::filesystem::is_empty(root));
}

TEST_F(CarPaintProcessingBaseTest, TextFilesAndSubdirectoriesAppearOnlyWhenSwitchedOn)
{
    CarPaintProcessingBase base;
    const auto directory = root / "debug";
    base.setDebugOutput(true, vk::widePath(directory));
    ASSERT_TRUE(std::filesystem::is_directory(directory));
    base.writeTextFile("old text that is longer", "fit.txt");
    // The second text is shorter on purpose: without truncation the tail of the first would remain
    // after it and the comparison below would fail.
    base.writeTextFile("1 2\n", "fit.txt");
    std::ifstream in(directory / "fit.txt");
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "1 2\n");

    CarPaintProcessingBase child;
    base.setSubDirectoryDebugOutput(child, L"color_table");
    EXPECT_TRUE(child.isDebugEnabled());
    EXPECT_TRUE(std::filesystem::is_directory(directory / "color_table"));
    // A file that cannot be opened or written is skipped, not an error.
    EXPECT_NO_THROW(base.writeTextFile("x", "missing/fit.txt"));
    // The folder "missing" is never created, and the writers create no folders themselves, so
    // neither file can be opened.
    EXPECT_NO_THROW(base.writeDebugImage(image(3), "missing/fit.exr"));
}

TEST_F(CarPaintProcessingBaseTest, DebugImagesAreConvertedOnlyWhenTheSpecificationFits)
{
    CarPaintProcessingBase base;
    base.setDebugOutput(true, vk::widePath(root));
    base.writeDebugImage(vk::Image<float>(), "empty.exr");
    EXPECT_FALSE(std::filesystem::exists(root / "empty.exr"));

    struct Case
    {
        const char* why;
        std::uint64_t channels;
        boost::shared_ptr<const ymf::resource::ColorSpec> spec;
        std::uint64_t expectedChannels;
    };
    // Seven wavelengths make a specification of seven channels, too many for the 3-channel case
    // below and an exact fit for the 7-channel one.
    const auto spectral
        = ymf::resource::makeSpectralColorSpec(std::vector<float>{400, 450, 500, 550, 600, 650, 700}, "spectral");
    const Case cases[] = {
        {"no specification: written as it is", 2, nullptr, 2},
        {"more channels in the specification than the image: unchanged", 3, spectral, 3},
        {"a spectral image becomes sRGB", 7, spectral, 3},
        {"an sRGB image stays three channels", 3, ymf::resource::colorSpecSRGB_E(), 3},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A separate name per case keeps a failed write from being hidden by the file of an
        // earlier case.
        const std::string name = "image" + std::to_string(n++) + ".exr";
        base.writeDebugImage(image(c.channels), name, c.spec);
        vk::Image<float> read;
        // Loading must succeed before the size checks mean anything, so a failure ends the test
        // here.
        ASSERT_TRUE(KELMIRO::utils::loadOpenEXR(vk::widePath(root / name), read, nullptr)) << c.why;
        EXPECT_EQ(read.channels(), c.expectedChannels) << c.why;
        EXPECT_EQ(read.width(), 2u) << c.why;
    }
}

} // namespace
} // namespace KELMIRO::fitting::carpaint
