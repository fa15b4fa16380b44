#include "utils/TextureResampling.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace KELMIRO::utils {
namespace {

Texture<float> rowOf(std::vector<float> values)
{
    Texture<float> texture(values.size(), 1, 1, 1);
    for (std::size_t x = 0; x < values.size(); ++x)
        texture(x, 0, 0, 0) = values[x];
    return texture;
}

// Single channel; value = 10 y + x + 100 z.
Texture<float> ramp(std::uint64_t w, std::uint64_t h, std::uint64_t d = 1)
{
    Texture<float> texture(w, h, d, 1);
    for (std::uint64_t z = 0; z < d; ++z)
        for (std::uint64_t y = 0; y < h; ++y)
            for (std::uint64_t x = 0; x < w; ++x)
                texture(x, y, z, 0) = float(100 * z + 10 * y + x);
    return texture;
}

void expectPixels(const Texture<float>& texture, std::uint64_t w, std::uint64_t h, std::uint64_t d,
                  const std::vector<float>& expected, const char* why)
{
    ASSERT_EQ(texture.width(), w) << why;
    ASSERT_EQ(texture.height(), h) << why;
    ASSERT_EQ(texture.depth(), d) << why;
    ASSERT_EQ(texture.elementCount(), expected.size()) << why;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(texture.data()[i], expected[i], 1e-5) << why << " at element " << i;
}

TEST(TextureResampling, AreaDownSamplingAveragesByExactOverlap)
{
    const float p0 = 2, p1 = 5, p2 = 11;
    struct Case
    {
        Texture<float> source;
        std::uint64_t W, H;
        std::optional<ResampleRegion> region;
        std::vector<float> expected;
        const char* why;
    };
    const Case cases[] = {
        {ramp(4, 4), 2, 2, std::nullopt, {5.5f, 7.5f, 25.5f, 27.5f}, "4x4 to 2x2 averages 2x2 blocks"},
        {ramp(2, 2), 1, 1, std::nullopt, {5.5f}, "2x2 to 1x1 averages all"},
        {rowOf({p0, p1, p2}), 2, 1, std::nullopt, {(p0 + 0.5f * p1) / 1.5f, (0.5f * p1 + p2) / 1.5f},
         "3x1 to 2x1 splits the middle pixel"},
        {rowOf({p0, p1}), 2, 1, ResampleRegion{4, 1}, {(p0 + p1) / 2, (p0 + p1) / 2},
         "a region twice as wide tiles the source side by side"},
        {rowOf({p0, p1, p2}), 1, 1, ResampleRegion{2, 1}, {(p0 + p1) / 2}, "a smaller region reads only its part"},
        {ramp(2, 2, 2), 1, 1, std::nullopt, {5.5f, 105.5f}, "every layer is down-sampled"},
    };
    for (const auto& c : cases) {
        Texture<float> destination;
        downSampleArea(c.source, c.W, c.H, destination, nullptr, c.region);
        expectPixels(destination, c.W, c.H, c.source.depth(), c.expected, c.why);
    }
}

TEST(TextureResampling, WeightsBiasTheMeanAndZeroWeightGivesZero)
{
    Texture<float> source(4, 1, 1, 2);
    for (std::uint64_t x = 0; x < 4; ++x) {
        source(x, 0, 0, 0) = float(x + 1);
        source(x, 0, 0, 1) = float(10 * (x + 1));
    }
    const auto weights = rowOf({3, 1, 0, 0});
    Texture<float> destination;
    downSampleArea(source, 2, 1, destination, &weights);
    expectPixels(destination, 2, 1, 1, {(3 * 1 + 2) / 4.0f, (3 * 10 + 20) / 4.0f, 0, 0},
                 "weighted mean, then zero in every channel");
}

TEST(TextureResampling, RejectsWeightsSmallerThanTheRegion)
{
    const auto source = ramp(2, 2);
    const auto weights = rowOf({1, 1});
    Texture<float> destination;
    EXPECT_THROW(downSampleArea(source, 1, 1, destination, &weights), std::invalid_argument);
}

TEST(TextureResampling, BilinearResamplingSamplesPixelCentresOfLayerZero)
{
    struct Case
    {
        Texture<float> source;
        std::uint64_t W, H;
        std::vector<float> expected;
        const char* why;
    };
    const Case cases[] = {
        {rowOf({0, 4}), 4, 1, {0, 1, 3, 4}, "doubling blends at quarter offsets and clamps at the edges"},
        {rowOf({1, 2, 3}), 3, 1, {1, 2, 3}, "same size reproduces the pixels"},
        {ramp(2, 2), 2, 4, {0, 1, 2.5f, 3.5f, 7.5f, 8.5f, 10, 11}, "growing y only"},
        {ramp(2, 1, 3), 2, 1, {0, 1}, "only layer 0 is read"},
    };
    for (const auto& c : cases) {
        Texture<float> destination;
        resampleBilinear(c.source, c.W, c.H, destination);
        expectPixels(destination, c.W, c.H, 1, c.expected, c.why);
    }
}

TEST(TextureResampling, ResamplePicksShrinkOrGrowPerAxis)
{
    struct Case
    {
        Texture<float> source;
        std::uint64_t W, H;
        std::vector<float> expected;
        const char* why;
    };
    const Case cases[] = {
        {ramp(2, 2), 2, 2, {0, 1, 10, 11}, "same size copies"},
        {ramp(4, 4), 2, 2, {5.5f, 7.5f, 25.5f, 27.5f}, "shrinking both axes is area down-sampling"},
        {rowOf({0, 4}), 4, 1, {0, 1, 3, 4}, "growing x is bilinear"},
        // Area to 4x2 gives rows 5 6 7 8 and 25 26 27 28, then x doubles.
        {ramp(4, 4), 8, 2,
         {5, 5.25f, 5.75f, 6.25f, 6.75f, 7.25f, 7.75f, 8, 25, 25.25f, 25.75f, 26.25f, 26.75f, 27.25f, 27.75f, 28},
         "wider and lower shrinks y first"},
        // Area to 1x2 gives 0.5 and 10.5, then y doubles.
        {ramp(2, 2), 1, 4, {0.5f, 3, 8, 10.5f}, "narrower and taller shrinks x first"},
    };
    for (const auto& c : cases) {
        Texture<float> destination;
        resample(c.source, c.W, c.H, destination);
        expectPixels(destination, c.W, c.H, 1, c.expected, c.why);
    }
}

TEST(TextureResampling, ResamplingIntoTheSourceItselfReadsTheOriginal)
{
    auto texture = ramp(4, 4);
    resample(texture, 2, 2, texture);
    expectPixels(texture, 2, 2, 1, {5.5f, 7.5f, 25.5f, 27.5f}, "area in place");

    auto row = rowOf({0, 4});
    resample(row, 4, 1, row);
    expectPixels(row, 4, 1, 1, {0, 1, 3, 4}, "bilinear in place");

    auto same = ramp(2, 2);
    resample(same, 2, 2, same);
    expectPixels(same, 2, 2, 1, {0, 1, 10, 11}, "same size in place keeps the pixels");
}

TEST(TextureResampling, MemberFormsResampleTheTextureItself)
{
    const Texture<float> source = ramp(4, 4);
    Texture<float> destination;
    source.downSampleArea(2, 1, destination, nullptr, ResampleRegion{2, 2});
    expectPixels(destination, 2, 1, 1, {5, 6}, "area over the top-left 2 x 2 region");
    source.resampleBilinear(2, 2, destination);
    expectPixels(destination, 2, 2, 1, {5.5f, 7.5f, 25.5f, 27.5f}, "bilinear at pixel centres");
    source.resample(2, 2, destination);
    expectPixels(destination, 2, 2, 1, {5.5f, 7.5f, 25.5f, 27.5f}, "resample");
}

} // namespace
} // namespace KELMIRO::utils
