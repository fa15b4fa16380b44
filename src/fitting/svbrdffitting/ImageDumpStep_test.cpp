#include "fitting/svbrdffitting/ImageDumpStep.h"

#include <set>
#include <string>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "fitting/testing/InMemoryInputData.h"
#include "utils/OpenEXRImages.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"

namespace image_dump_step_test {

using namespace KELMIRO::fitting::svbrdffitting;
using Data = FittingStep<float>::FittingData;
using Texture = KELMIRO::utils::Texture<float>;

boost::shared_ptr<Texture> map(std::uint64_t channels, float value)
{
    auto t = boost::make_shared<Texture>(2, 2, 1, channels);
    t->fill(value);
    return t;
}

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
    EXPECT_EQ(filesIn(folder.path()),
              (std::set<std::string>{"fit_iter03_diffuse.exr", "fit_iter03_error.exr", "fit_iter03_lobe.exr",
                                     "fit_iter03_normal.exr", "fit_iter03_specular.exr", "fit_iter03_stats.exr",
                                     "ymf/fit_iter03.ymf"}));
    Texture read;
    ASSERT_TRUE(KELMIRO::utils::loadOpenEXR(vk::widePath(folder.path() / "fit_iter03_diffuse.exr"), read, nullptr));
    EXPECT_EQ(read.channels(), 3u);
    EXPECT_EQ(read.data()[0], 0.25f) << "opaque input: no unpremultiplication";
}

TEST(ImageDumpStep, UnpremultipliesTheDiffuseDumpByTheClampedOpacity)
{
    vk::testing::TemporaryFolder folder;
    KELMIRO::fitting::testing::InMemoryInputData input(2, 2, 0, 0);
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
    EXPECT_GT(read(0, 0, 0, 0), 0.4f) << "divided by about one half";
    EXPECT_NEAR(read(0, 1, 0, 0), 0.25f, 1e-3f) << "opaque pixels keep their colour";
    EXPECT_EQ(data.diffuse->data()[0], 0.25f) << "the maps stay";
}

} // namespace image_dump_step_test
