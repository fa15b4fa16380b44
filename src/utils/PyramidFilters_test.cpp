/*
 * Checks the border rules, convolve, downSample and upSample on tiny textures against sums done by
 * hand. The border rules are tested first, one tap at a time through convolve, and the later tests
 * build on them. Kernels of ones turn a filter into a count of which pixels were read and how
 * often. Failures are compared by their message text, so a changed wording breaks these tests as
 * well as a changed behaviour.
 */
#include "utils/PyramidFilters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace KELMIRO::utils {
namespace {

const char* const outsideMessage =
    "cannot evaluate filter pixel: current filter mode leads to out-of-image pixel access.";

// A w × h single- or multi-channel texture from row-major values.
Texture<float> image(std::uint64_t w, std::uint64_t h, std::uint64_t channels, const std::vector<float>& values)
{
    Texture<float> texture(w, h, 1, channels);
    // A wrong count is reported but does not stop the copy below, so the list must not be longer
    // than the texture.
    EXPECT_EQ(values.size(), texture.elementCount());
    std::copy(values.begin(), values.end(), texture.data());
    return texture;
}

// value = 10 y + x
Texture<float> rampTexture(std::uint64_t w, std::uint64_t h)
{
    // With x below 10 the digits name the pixel, so a wrong sum hints at which taps were read.
    Texture<float> texture(w, h, 1, 1);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
            texture(x, y, 0, 0) = float(10 * y + x);
    return texture;
}

Texture<float> ones(std::uint64_t w, std::uint64_t h)
{
    Texture<float> kernel(w, h, 1, 1);
    kernel.fill(1.0f);
    return kernel;
}

std::vector<float> elements(const Texture<float>& texture)
{
    return {texture.data(), texture.data() + texture.elementCount()};
}

// Returns the message, or an empty string if nothing was thrown, so a comparison with "" asserts
// success. Exceptions not derived from std::runtime_error pass through and fail the test.
std::string errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(FilterBorders, ResolveOutsideTapsByFlagWithFixedPriority)
{
    // A row (or column) of pixels 10, 20, 30, 40; a kernel with a single 1 at
    // the given offset from the centre makes convolve read that one tap.
    struct Case
    {
        int flags;
        bool vertical;
        std::uint64_t pixel;
        int offset;
        std::optional<float> expected; // nullopt: the filter throws
        const char* why;
    };
    const Case cases[] = {
        {filterMirrorX, false, 0, -1, 20, "mirror: -1 reads 1"},
        {filterMirrorX, false, 0, -2, 30, "mirror: -2 reads 2"},
        {filterMirrorX, false, 3, 1, 40, "mirror: n reads n - 1"},
        {filterMirrorX, false, 3, 2, 30, "mirror: n + 1 reads n - 2"},
        {filterMirrorX, false, 0, -5, std::nullopt, "mirror is applied once"},
        {filterWrapX, false, 0, -1, 40, "wrap: -1 reads n - 1"},
        {filterWrapX, false, 3, 1, 10, "wrap: n reads 0"},
        {filterWrapX, false, 0, -5, std::nullopt, "wrap is applied once"},
        {filterClampX, false, 0, -3, 10, "clamp low"},
        {filterClampX, false, 3, 3, 40, "clamp high"},
        {filterZeroX, false, 3, 1, 0, "zero"},
        {filterZeroX | filterClampX | filterMirrorX | filterWrapX, false, 3, 1, 0, "zero wins"},
        {filterClampX | filterMirrorX | filterWrapX, false, 0, -2, 10, "clamp wins over mirror"},
        {filterMirrorX | filterWrapX, false, 0, -1, 20, "mirror wins over wrap"},
        {0, false, 0, -1, std::nullopt, "no flag"},
        {filterZeroY | filterClampY, false, 0, -1, std::nullopt, "y flags leave columns alone"},
        {filterMirrorY, true, 0, -2, 30, "mirror on rows"},
        {filterWrapY, true, 3, 1, 10, "wrap on rows"},
        {filterClampY, true, 3, 2, 40, "clamp on rows"},
        {filterZeroY, true, 0, -1, 0, "zero on rows"},
        {filterClampX | filterWrapX, true, 0, -1, std::nullopt, "x flags leave rows alone"},
    };
    for (const auto& c : cases) {
        const auto reach = static_cast<std::uint64_t>(std::abs(c.offset));
        const Texture<float> source =
            c.vertical ? image(1, 4, 1, {10, 20, 30, 40}) : image(4, 1, 1, {10, 20, 30, 40});
        // The kernel is made odd and just wide enough, which puts its centre at index reach. An
        // offset of -2 gives five weights with the 1 at index 0, and an offset of 2 puts it at
        // index 4.
        Texture<float> kernel = c.vertical ? Texture<float>(1, 2 * reach + 1, 1, 1)
                                           : Texture<float>(2 * reach + 1, 1, 1, 1);
        // The other weights are not written here, so reading a single tap relies on a new texture
        // starting at 0.
        kernel.data()[static_cast<std::int64_t>(reach) + c.offset] = 1.0f;
        if (!c.expected) {
            // The filter resolves taps of weight 0 too, so any pixel of the row can cause the
            // throw and c.pixel plays no part. Applied once, mirror turns -5 into 5 and wrap turns
            // it into -1, both outside a row of four.
            EXPECT_EQ(errorOf([&] { convolve(source, kernel, c.flags); }), outsideMessage) << c.why;
            continue;
        }
        const Texture<float> result = convolve(source, kernel, c.flags);
        EXPECT_EQ(result.data()[c.pixel], *c.expected) << c.why;
    }
}

TEST(Convolve, SumsKernelWeightedTapsAroundEveryPixel)
{
    // 2 × 2, two channels: (1, 10) (2, 20) / (3, 30) (4, 40); a 3 × 3 kernel
    // of ones with clamping counts the nearer pixels more often.
    const Texture<float> source = image(2, 2, 2, {1, 10, 2, 20, 3, 30, 4, 40});
    EXPECT_EQ(errorOf([&] { convolve(source, ones(3, 3), 0); }), outsideMessage);
    const Texture<float> clamped = convolve(source, ones(3, 3), filterClampX | filterClampY);
    EXPECT_EQ(clamped.depth(), 1u);
    // At (0, 0) the taps clamp to 0, 0, 1 on each axis, so the pixels count 4, 2, 2 and 1 times: 4
    // + 4 + 6 + 4 = 18. The second channel is ten times the first throughout.
    EXPECT_EQ(elements(clamped), (std::vector<float>{18, 180, 21, 210, 24, 240, 27, 270}));

    // Zero padding: the missing taps count as 0.
    const Texture<float> padded = convolve(source, ones(3, 3), filterZeroX | filterZeroY);
    // A 3 × 3 window around any pixel of a 2 × 2 image covers the whole image once, hence 1 + 2 +
    // 3 + 4 = 10 everywhere.
    EXPECT_EQ(elements(padded), (std::vector<float>{10, 100, 10, 100, 10, 100, 10, 100}));

    // An even kernel reaches one pixel further to the low side: taps x - 1, x.
    const Texture<float> even = convolve(image(3, 1, 1, {1, 2, 4}), image(2, 1, 1, {1, 10}), filterZeroX);
    // The unequal weights fix the order of the taps: x - 1 takes 1 and x takes 10, so the middle
    // pixel is 1 × 1 + 10 × 2 = 21.
    EXPECT_EQ(elements(even), (std::vector<float>{10, 21, 42}));

    // Only layer 0 is read.
    Texture<float> layered(2, 1, 2, 1);
    layered.fill(7.0f);
    // The source has four elements in two layers and the result two, one layer's worth.
    EXPECT_EQ(elements(convolve(layered, ones(1, 1), 0)), (std::vector<float>{7, 7}));
}

TEST(DownSample, NeedsTheNextPyramidLevelAsDestination)
{
    struct Case
    {
        std::uint64_t sw, sh, sc, dw, dh, dc;
        bool fits;
    };
    // Sizes halve rounding down but not below 1, so 5 goes to 2, 3 to 1, and a width of 1 stays.
    // The misfits are a size rounded up, a wrong height and a wrong channel count.
    const Case cases[] = {
        {5, 5, 1, 2, 2, 1, true},  {3, 3, 1, 1, 1, 1, true},  {1, 4, 2, 1, 2, 2, true},
        {5, 5, 1, 3, 3, 1, false}, {4, 4, 1, 2, 1, 1, false}, {4, 4, 3, 2, 2, 1, false},
    };
    for (const auto& c : cases) {
        Texture<float> source(c.sw, c.sh, 1, c.sc);
        Texture<float> destination(c.dw, c.dh, 1, c.dc);
        // A marker value that a rejected call has to leave in place.
        destination.fill(5.0f);
        const std::string error =
            errorOf([&] { downSample(source, destination, ones(3, 3), filterClampX | filterClampY); });
        EXPECT_EQ(error, c.fits ? "" : "Wrong image dimensions in downSample") << c.sw << "x" << c.sh;
        if (!c.fits) {
            EXPECT_EQ(destination.data()[0], 5.0f) << "nothing is written";
        }
    }
}

TEST(DownSample, SumsTapsAroundEvenSourcePixels)
{
    // 2 × 2 ones, clamped: taps (2x - 1, 2x) × (2y - 1, 2y) of 10 y + x.
    Texture<float> destination(2, 2, 1, 1);
    downSample(rampTexture(4, 4), destination, ones(2, 2), filterClampX | filterClampY);
    // Destination x = 1 reads columns 1 and 2, and y = 0 reads row 0 twice through clamping, so
    // (1, 0) is 2 × (1 + 2) = 6. Likewise (0, 1) is 2 × (10 + 20) = 60.
    EXPECT_EQ(elements(destination), (std::vector<float>{0, 6, 60, 66}));

    // 3 × 3 to 1 × 1: taps -1..1 clamped to 0, 0, 1 on both axes.
    Texture<float> single(1, 1, 1, 1);
    downSample(rampTexture(3, 3), single, ones(3, 3), filterClampX | filterClampY);
    // Over the nine taps the columns add up to 3 and the rows to 3, giving 3 + 10 × 3 = 33.
    EXPECT_EQ(single.data()[0], 33.0f);

    // Clamping in x alone does not help, as the kernel also reaches row -1.
    EXPECT_EQ(errorOf([&] { downSample(rampTexture(3, 3), single, ones(3, 3), filterClampX); }), outsideMessage);
}

TEST(UpSample, CopiesCoarsePixelsAndInterpolatesTheOthers)
{
    Texture<float> fine(4, 4, 1, 1);
    upSample(image(2, 2, 1, {1, 2, 3, 4}), fine, ones(3, 3), filterClampX | filterClampY);
    // Even positions hold the coarse pixels; (1, 1) sees all four; (1, 0)
    // sees (0, 0) and (2, 0) twice through the clamped row -1; (3, 3) only
    // (2, 2).
    EXPECT_EQ(fine(0, 0, 0, 0), 1.0f);
    EXPECT_EQ(fine(2, 0, 0, 0), 2.0f);
    EXPECT_EQ(fine(0, 2, 0, 0), 3.0f);
    EXPECT_EQ(fine(2, 2, 0, 0), 4.0f);
    EXPECT_EQ(fine(1, 1, 0, 0), 2.5f);
    // The known taps are 1 and 2, each twice, so the mean is 6 / 4 = 1.5. Dividing by the weights
    // actually used is what keeps the missing neighbours from darkening the result.
    EXPECT_EQ(fine(1, 0, 0, 0), 1.5f);
    EXPECT_EQ(fine(3, 0, 0, 0), 2.0f);
    EXPECT_EQ(fine(3, 3, 0, 0), 4.0f);

    // Zero-padded taps count with their weight: (3, 0) has five zero taps
    // and the known (2, 0).
    upSample(image(2, 2, 1, {1, 2, 3, 4}), fine, ones(3, 3), filterZeroX | filterZeroY);
    EXPECT_FLOAT_EQ(fine(3, 0, 0, 0), 2.0f / 6.0f);
    // The window around (1, 1) lies inside the image, so the border mode makes no difference here.
    EXPECT_EQ(fine(1, 1, 0, 0), 2.5f);
}

TEST(UpSample, ResolvesTheLastEvenPixelOfAnOddSizeByTheFlags)
{
    struct Case
    {
        int flags;
        std::vector<float> expected;
    };
    // Position 4 copies coarse pixel 2, one past the end, so the flag decides its value: clamp
    // gives 2, zero 0 and wrap 1. Position 3 then averages positions 2 and 4, for example (2 + 1)
    // / 2 = 1.5 with wrap, so the border choice spreads inwards.
    const Case cases[] = {
        {filterClampX, {1, 10, 1.5f, 15, 2, 20, 2, 20, 2, 20}},
        {filterZeroX, {1, 10, 1.5f, 15, 2, 20, 1, 10, 0, 0}},
        {filterWrapX, {1, 10, 1.5f, 15, 2, 20, 1.5f, 15, 1, 10}},
    };
    for (const auto& c : cases) {
        Texture<float> fine(5, 1, 1, 2);
        // Both kernel and image are one row high, so no tap leaves the image in y and the x flags
        // suffice.
        upSample(image(2, 1, 2, {1, 10, 2, 20}), fine, ones(3, 1), c.flags);
        EXPECT_EQ(elements(fine), c.expected) << c.flags;
    }
    Texture<float> fine(5, 1, 1, 2);
    EXPECT_EQ(errorOf([&] { upSample(image(2, 1, 2, {1, 10, 2, 20}), fine, ones(3, 1), 0); }), outsideMessage);
}

TEST(UpSample, NeedsTheSourceToBeTheNextPyramidLevel)
{
    Texture<float> fine(4, 4, 1, 1);
    fine.fill(5.0f);
    // A 4 × 4 destination of one channel needs a 2 × 2 source of one channel. The three sources
    // miss by width, by channel count and by being empty.
    for (const auto& source : {Texture<float>(3, 2, 1, 1), Texture<float>(2, 2, 1, 3), Texture<float>()})
        EXPECT_EQ(errorOf([&] { upSample(source, fine, ones(3, 3), filterClampX | filterClampY); }),
                  "Wrong image dimensions in upSample");
    // The size check comes before the first write, so the fill value survives all three calls.
    EXPECT_EQ(fine.data()[0], 5.0f);
}

} // namespace
} // namespace KELMIRO::utils
