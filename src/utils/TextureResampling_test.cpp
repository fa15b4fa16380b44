/*
 * Checks the resampling functions in two ways. Small textures with hand-computed pixels are
 * compared within 1e-5, and larger random textures are compared bit for bit with slow references
 * that work through the destination pixel by pixel. The references repeat the float expressions of
 * the library in the same order, so a change to the arithmetic on one side has to be made on the
 * other too. The bit comparisons run with one thread and with OpenCV's default count, since the
 * split into row ranges must not affect a result.
 */
#include "utils/TextureResampling.h"

#include "utils/BilinearSampling.h"

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

namespace KELMIRO::utils {
namespace {

// Height, depth and channel count are 1, so when the height stays 1 the expected values follow
// from the x axis alone.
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
    // Pixel (3, 2) holds 23, so an expected value shows which pixels went into it: the top-left 2
    // x 2 block averages (0 + 1 + 10 + 11) / 4 = 5.5.
    Texture<float> texture(w, h, d, 1);
    for (std::uint64_t z = 0; z < d; ++z)
        for (std::uint64_t y = 0; y < h; ++y)
            for (std::uint64_t x = 0; x < w; ++x)
                texture(x, y, z, 0) = float(100 * z + 10 * y + x);
    return texture;
}

// Expected values are in memory order: channels vary fastest, then x, y and layer.
void expectPixels(const Texture<float>& texture, std::uint64_t w, std::uint64_t h, std::uint64_t d,
                  const std::vector<float>& expected, const char* why)
{
    ASSERT_EQ(texture.width(), w) << why;
    ASSERT_EQ(texture.height(), h) << why;
    ASSERT_EQ(texture.depth(), d) << why;
    // The element count includes channels, so this also catches a wrong channel number. Being an
    // ASSERT, it leaves the helper before the loop could index past either buffer.
    ASSERT_EQ(texture.elementCount(), expected.size()) << why;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(texture.data()[i], expected[i], 1e-5) << why << " at element " << i;
}

TEST(TextureResampling, AreaDownSamplingAveragesByExactOverlap)
{
    // Going from 3 to 2 pixels makes each footprint 1.5 wide. The first takes all of p0 and half
    // of p1, (2 + 2.5) / 1.5 = 3, and the second (2.5 + 11) / 1.5 = 9.
    const float p0 = 2, p1 = 5, p2 = 11;
    struct Case
    {
        Texture<float> source;
        std::uint64_t W, H;
        std::optional<ResampleRegion> region;
        std::vector<float> expected;
        const char* why;
    };
    // The tiling case lays source columns 0 1 0 1 under a region of width 4, so both destination
    // pixels average p0 and p1 to 3.5. The cases that halve both axes take the shortcut for whole
    // 2 x 2 blocks; the others go through the general overlap loop.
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
    // The second channel is ten times the first, so a mix-up between the channel stride of the
    // source and that of the single-channel weights would show.
    Texture<float> source(4, 1, 1, 2);
    for (std::uint64_t x = 0; x < 4; ++x) {
        source(x, 0, 0, 0) = float(x + 1);
        source(x, 0, 0, 1) = float(10 * (x + 1));
    }
    // The first footprint gives (3 * 1 + 1 * 2) / 4 = 1.25. The second has a weight sum of 0,
    // where a plain division would yield NaN instead of the expected 0.
    const auto weights = rowOf({3, 1, 0, 0});
    Texture<float> destination;
    downSampleArea(source, 2, 1, destination, &weights);
    expectPixels(destination, 2, 1, 1, {(3 * 1 + 2) / 4.0f, (3 * 10 + 20) / 4.0f, 0, 0},
                 "weighted mean, then zero in every channel");
}

TEST(TextureResampling, RejectsWeightsSmallerThanTheRegion)
{
    const auto source = ramp(2, 2);
    // Without a region the weights must cover the whole 2 x 2 source; these are wide enough but
    // only one row high.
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
    // Doubling 2 pixels puts the centres at -0.25, 0.25, 0.75 and 1.25. The outer two clamp to the
    // edge pixels, and the inner two blend 0 and 4 to 1 and 3.
    const Case cases[] = {
        {rowOf({0, 4}), 4, 1, {0, 1, 3, 4}, "doubling blends at quarter offsets and clamps at the edges"},
        {rowOf({1, 2, 3}), 3, 1, {1, 2, 3}, "same size reproduces the pixels"},
        {ramp(2, 2), 2, 4, {0, 1, 2.5f, 3.5f, 7.5f, 8.5f, 10, 11}, "growing y only"},
        {ramp(2, 1, 3), 2, 1, {0, 1}, "only layer 0 is read"},
    };
    for (const auto& c : cases) {
        Texture<float> destination;
        resampleBilinear(c.source, c.W, c.H, destination);
        // The expected depth is 1 whatever the source has, unlike area down-sampling, which keeps
        // every layer.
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
        // In the mixed cases the intermediate image is written to destination and then enlarged in
        // place, so these also depend on bilinear sampling coping with a destination that is its
        // own source.
        resample(c.source, c.W, c.H, destination);
        expectPixels(destination, c.W, c.H, 1, c.expected, c.why);
    }
}

TEST(TextureResampling, ResamplingIntoTheSourceItselfReadsTheOriginal)
{
    auto texture = ramp(4, 4);
    // Source and destination are one object here. Without the temporary inside downSampleArea,
    // resizing the destination would disturb the pixels still to be read.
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
    // Each destination pixel covers one column and two rows of the region: (0 + 10) / 2 = 5 and (1
    // + 11) / 2 = 6.
    source.downSampleArea(2, 1, destination, nullptr, ResampleRegion{2, 2});
    expectPixels(destination, 2, 1, 1, {5, 6}, "area over the top-left 2 x 2 region");
    // At exactly half size each centre lies midway between four pixels, so bilinear sampling gives
    // the same block means as area averaging. The destination still has its 2 x 1 size from the
    // call before and must be resized.
    source.resampleBilinear(2, 2, destination);
    expectPixels(destination, 2, 2, 1, {5.5f, 7.5f, 25.5f, 27.5f}, "bilinear at pixel centres");
    source.resample(2, 2, destination);
    expectPixels(destination, 2, 2, 1, {5.5f, 7.5f, 25.5f, 27.5f}, "resample");
}

Texture<float> randomTexture(std::uint64_t w, std::uint64_t h, std::uint64_t d, std::uint64_t channels)
{
    Texture<float> texture(w, h, d, channels);
    // The seed depends only on the shape, so a failing case gets the same pixels again on the next
    // run.
    std::mt19937 random(static_cast<std::uint32_t>(w * 131 + h * 17 + d * 5 + channels));
    std::uniform_real_distribution<float> value(-1.0f, 4.0f);
    for (std::uint64_t i = 0; i < texture.elementCount(); ++i)
        texture.data()[i] = value(random);
    // A block of negative zeros: a sum that starts from the first pixel
    // instead of from +0 would keep the sign.
    for (std::uint64_t y = 0; y < std::min<std::uint64_t>(h, 2); ++y)
        for (std::uint64_t x = 0; x < std::min<std::uint64_t>(w, 2); ++x)
            for (std::uint64_t c = 0; c < channels; ++c)
                texture(x, y, 0, c) = -0.0f;
    return texture;
}

// Bilinear resampling pixel by pixel through the single-sample function.
Texture<float> bilinearReference(const Texture<float>& source, std::uint64_t W, std::uint64_t H)
{
    Texture<float> result(W, H, 1, source.channels());
    // Scale and centre are computed exactly as in the library, because a rearranged formula could
    // round differently and fail the bit comparison. For halving, 2 * (0 + 0.5) - 0.5 = 0.5 lies
    // midway between pixels 0 and 1.
    const float sx = float(source.width()) / float(W);
    const float sy = float(source.height()) / float(H);
    for (std::uint64_t i = 0; i < H; ++i)
        for (std::uint64_t j = 0; j < W; ++j)
            sampleBilinear(source, sx * (float(j) + 0.5f) - 0.5f, sy * (float(i) + 0.5f) - 0.5f, &result(j, i, 0, 0),
                           false, false, source.channels(), 0);
    return result;
}

// Area down-sampling written straight from its definition, one destination
// element at a time.
Texture<float> areaReference(const Texture<float>& source, std::uint64_t W, std::uint64_t H,
                             const Texture<float>* weights, std::optional<ResampleRegion> region)
{
    // Signed copies, because the footprint indices i and k are signed and are compared with these
    // sizes and reduced modulo them.
    const auto w = std::int64_t(source.width());
    const auto h = std::int64_t(source.height());
    const std::uint64_t Rw = region ? region->width : source.width();
    const std::uint64_t Rh = region ? region->height : source.height();
    Texture<float> result(W, H, source.depth(), source.channels());
    for (std::uint64_t z = 0; z < source.depth(); ++z)
        for (std::uint64_t y = 0; y < H; ++y)
            for (std::uint64_t x = 0; x < W; ++x)
                for (std::uint64_t c = 0; c < source.channels(); ++c) {
                    // For 257 pixels down to 100, x = 1 covers 2.57 to 5.14: columns 2 to 5 with
                    // overlaps of about 0.43, 1, 1 and 0.14.
                    const float xs = float(x * Rw) / float(W), xe = float((x + 1) * Rw) / float(W);
                    const float ys = float(y * Rh) / float(H), ye = float((y + 1) * Rh) / float(H);
                    // Unweighted, the divisor is the constant footprint area; weighted, it is
                    // summed up from the taps below.
                    float sum = weights ? 0.0f : float(Rw * Rh) / float(H) / float(W);
                    float accumulator = 0.0f;
                    // Weighted footprints stop at the region even where rounding
                    // pushes their end past it.
                    auto iEnd = std::int64_t(std::ceil(xe)), kEnd = std::int64_t(std::ceil(ye));
                    if (weights) {
                        iEnd = std::min(iEnd, std::int64_t(Rw));
                        kEnd = std::min(kEnd, std::int64_t(Rh));
                    }
                    // Columns outside and rows inside is the order in which the library adds its
                    // taps. Float addition is not associative, so swapping the loops could change
                    // the last bits.
                    for (auto i = std::int64_t(std::floor(xs)); i < iEnd; ++i)
                        for (auto k = std::int64_t(std::floor(ys)); k < kEnd; ++k) {
                            float o = (std::min(float(i + 1), xe) - std::max(float(i), xs)) *
                                      (std::min(float(k + 1), ye) - std::max(float(k), ys));
                            if (weights) {
                                // Weights are indexed by the position in the region, not by the
                                // tiled source position: with a source 300 wide, region column 310
                                // uses weight 310 but source column 10.
                                o *= (*weights)(i, k, z, 0);
                                sum += o;
                            }
                            if (region)
                                accumulator += o * source(i % w, k % h, z, c);
                            else if (i < w && k < h)
                                accumulator += o * source(i, k, z, c);
                        }
                    result(x, y, z, c) = sum > 0 ? accumulator / sum : 0.0f;
                }
    return result;
}

// Comparing bit patterns tells -0 from +0, which == treats as equal. The first mismatch ends the
// check.
void expectSameBits(const Texture<float>& actual, const Texture<float>& expected, const std::string& why)
{
    ASSERT_EQ(actual.width(), expected.width()) << why;
    ASSERT_EQ(actual.height(), expected.height()) << why;
    ASSERT_EQ(actual.depth(), expected.depth()) << why;
    ASSERT_EQ(actual.channels(), expected.channels()) << why;
    for (std::uint64_t i = 0; i < expected.elementCount(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(actual.data()[i]), std::bit_cast<std::uint32_t>(expected.data()[i]))
            << why << " at element " << i << ": " << actual.data()[i] << " instead of " << expected.data()[i];
}

// Restores OpenCV's default thread count however the test ends.
struct ThreadCountGuard
{
    ~ThreadCountGuard() { cv::setNumThreads(-1); }
};

TEST(TextureResampling, WholeTexturesGiveTheBitsOfTheDefinitionAtAnyThreadCount)
{
    struct Case
    {
        bool area;
        std::uint64_t w, h, d, channels, W, H;
        bool weighted;
        std::optional<ResampleRegion> region;
        const char* why;
    };
    // Jobs reach the thread pool from 32768 output elements upwards: the first case makes 128 *
    // 128 * 3 = 49152, the second only 12800, and the last exactly 32768. The channel counts cover
    // the fixed-size row loops for 1, 3 and 4 as well as the generic one.
    const Case cases[] = {
        {false, 256, 256, 1, 3, 128, 128, false, std::nullopt, "bilinear halving"},
        {false, 256, 200, 1, 1, 128, 100, false, std::nullopt, "bilinear halving, one channel"},
        {false, 130, 260, 1, 2, 65, 130, false, std::nullopt, "bilinear halving, two channels"},
        {false, 255, 251, 1, 3, 300, 181, false, std::nullopt, "bilinear, wider and lower"},
        {false, 97, 310, 1, 4, 40, 333, false, std::nullopt, "bilinear, narrower and taller"},
        {false, 256, 255, 1, 3, 128, 127, false, std::nullopt, "bilinear, halving in x only"},
        {true, 256, 256, 2, 3, 128, 128, false, std::nullopt, "area halving over two layers"},
        {true, 258, 130, 1, 5, 129, 65, false, std::nullopt, "area halving, five channels"},
        {true, 257, 255, 1, 2, 100, 77, false, std::nullopt, "area at an unrelated ratio"},
        {true, 300, 200, 1, 3, 150, 100, true, std::nullopt, "area halving with weights"},
        {true, 300, 200, 2, 1, 70, 90, true, ResampleRegion{450, 250}, "weights over a tiling region"},
        {true, 120, 90, 1, 3, 150, 100, false, ResampleRegion{300, 200}, "region tiling the source"},
        {true, 300, 200, 1, 4, 128, 64, false, ResampleRegion{256, 128}, "region inside the source"},
    };
    // The thread count outlives the test, so an exception thrown during the single-threaded pass
    // would otherwise leave later tests on one thread.
    const ThreadCountGuard guard;
    for (const auto& c : cases) {
        const auto source = randomTexture(c.w, c.h, c.d, c.channels);
        const std::uint64_t Rw = c.region ? c.region->width : c.w, Rh = c.region ? c.region->height : c.h;
        // The weights are exactly as large as the region, the smallest size that is accepted.
        auto weights = randomTexture(Rw, Rh, c.d, 1);
        // Weights must not be negative here, so that weight sums cannot cancel. The block of
        // negative zeros becomes plain zero weights, which gives the weighted halving case a first
        // footprint of zero weight.
        for (std::uint64_t i = 0; i < weights.elementCount(); ++i)
            weights.data()[i] = std::abs(weights.data()[i]);
        const Texture<float>* weightsUsed = c.weighted ? &weights : nullptr;
        // Computed once per case, so both thread settings are held to the same bits.
        const auto expected = c.area ? areaReference(source, c.W, c.H, weightsUsed, c.region)
                                     : bilinearReference(source, c.W, c.H);
        for (const int threads : {1, -1}) {
            cv::setNumThreads(threads);
            Texture<float> destination;
            if (c.area)
                downSampleArea(source, c.W, c.H, destination, weightsUsed, c.region);
            else
                resampleBilinear(source, c.W, c.H, destination);
            expectSameBits(destination, expected,
                           std::string(c.why) + (threads == 1 ? " (one thread)" : " (all threads)"));
        }
    }
}

// 5021 / 3347 rounds the end of the last footprint to 5021.0005 in float.
TEST(TextureResampling, WeightsAreNotReadPastTheRegion)
{
    Texture<float> source(5021, 1, 1, 1);
    source.fill(1.0f);
    Texture<float> weights(5022, 1, 1, 1);
    weights.fill(1.0f);
    // The extra column lies just past the region but inside the buffer, so a stray read shows up
    // as a wrong value. Even an overlap of 0.0005 would add about 5e26 to the weight sum and
    // nothing to the pixel sum, pulling the last pixel from 1 to almost 0.
    weights(5021, 0, 0, 0) = 1e30f;
    Texture<float> destination;
    downSampleArea(source, 3347, 1, destination, &weights);
    ASSERT_EQ(destination.width(), 3347u);
    for (std::uint64_t x = 0; x < 3347; ++x)
        ASSERT_NEAR(destination(x, 0, 0, 0), 1.0f, 1e-6) << "at " << x;
}

} // namespace
} // namespace KELMIRO::utils
