/*
 * Exercises renderFlatPreview on small pictures whose pixel values can be worked out by hand. The
 * early tests fix the checkerboard and its shading, the next ones blend colour over a known
 * background, and the last ones cover strides. Output buffers start at values the correct result
 * would not contain, such as -1 or 9, so a pixel that is skipped or wrongly written is noticed.
 */
#include "ymf/nodes/FlatPreview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

using ymf::renderFlatPreview;
using ymf::resource::ConstStridedRange;
using ymf::resource::StridedRange;

// Builds the size argument with depth 1, the only depth these tests use.
vk::ImageDimensions dimensions(std::uint64_t width, std::uint64_t height, std::uint64_t channels)
{
    return vk::ImageDimensions{{width, height}, 1, channels};
}

// The light checker value of pixel (x, y) of a width × height preview.
float light(int x, int y, int width, int height)
{
    const double dx = -(2.0 * (x + 0.5) / width - 1.0);
    const double dy = -(2.0 * (y + 0.5) / height - 1.0);
    return static_cast<float>(0.75 / std::sqrt(dx * dx + dy * dy + 1.0));
}

// Renders square pictures with a fully transparent colour, so that the output is the bare
// checkerboard, and compares each pixel with a separately computed shade.
TEST(FlatPreview, CheckerboardCellsFollowWidthAndPhase)
{
    const struct
    {
        int size;
        int cell;
        bool phase;
    } rows[] = {
        {4, 1, true},   // cells of one pixel, odd cells dark
        {4, 1, false},  // the other phase
        {16, 4, true},  // cells of four pixels
        {16, 4, false},
        {2, 1, true},   // below 4 the cell stays one pixel wide
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        SCOPED_TRACE(row.phase);
        const auto count = static_cast<std::size_t>(row.size * row.size);
        // Two floats per pixel, the one channel and its opacity.
        std::vector<float> colour(count * 2, 0.0f); // opacity 0 everywhere
        std::vector<float> output(count, -1.0f);
        renderFlatPreview(ConstStridedRange(colour.data(), 2), StridedRange(output.data(), 1), {},
                          dimensions(row.size, row.size, 1), row.phase, true, true);
        for (int y = 0; y < row.size; ++y) {
            for (int x = 0; x < row.size; ++x) {
                // The parity of the sum equals the lowest bit of the XOR used by the renderer. In
                // the 16-pixel case, pixel (5, 0) lies in cell (1, 0), which is odd and therefore
                // dark when the phase is set.
                const bool odd = ((x / row.cell + y / row.cell) % 2) != 0;
                const float expected = odd == row.phase ? 0.0f : light(x, y, row.size, row.size);
                EXPECT_FLOAT_EQ(output[static_cast<std::size_t>(y * row.size + x)], expected) << x << "," << y;
            }
        }
    }
}

TEST(FlatPreview, SinglePixelSeesTheNormalHeadOn)
{
    float colour[2] = {0.0f, 0.0f};
    float output = -1.0f;
    // Phase set: the even cell (0, 0) is light.
    renderFlatPreview(ConstStridedRange(colour, 2), StridedRange(&output, 1), {}, dimensions(1, 1, 1), true, true,
                      true);
    // The centre of a single pixel maps to direction (0, 0), so the cosine is exactly 1 and the
    // comparison can be exact.
    EXPECT_EQ(output, 0.75f);
}

// Uses one pixel, whose light background is 0.75, with colour 0.4. At opacity 0.5 this gives 0.2 +
// 0.1875 = 0.3875 without a tint; with tint 0.5 it gives 0.5875 * 0.5 + 0.1875 = 0.48125.
TEST(FlatPreview, OpacityBlendsColourOverTheBackground)
{
    const struct
    {
        float alpha;
        float second; // < 0: no transmission layer
        float expected;
    } rows[] = {
        {0.0f, -1.0f, 0.75f},                                 // pure background
        {0.0f, 0.5f, 0.75f},                                  // the tint needs some opacity
        {1.0f, -1.0f, 0.4f},                                  // pure colour
        {0.5f, -1.0f, 0.4f * 0.5f + 0.75f * 0.25f},           // keep (1 - a)^2
        {1.0f, 0.5f, 0.25f * 0.75f + 0.4f},                   // tinted background under the colour
        {0.5f, 0.5f, (0.25f * 0.75f + 0.4f) * 0.5f + 0.75f * 0.25f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.alpha);
        SCOPED_TRACE(row.second);
        float colour[2] = {0.4f, row.alpha};
        float second = row.second;
        float output = -1.0f;
        // A negative table value becomes a null pointer, which selects the untinted blend.
        renderFlatPreview(ConstStridedRange(colour, 2), StridedRange(&output, 1),
                          ConstStridedRange(row.second < 0 ? nullptr : &second, 1), dimensions(1, 1, 1), true, true,
                          true);
        EXPECT_FLOAT_EQ(output, row.expected);
    }
}

TEST(FlatPreview, WithoutAlphaTheColourReplacesTheBackground)
{
    const float colour[6] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    std::vector<float> output(6, 9.0f);
    renderFlatPreview(ConstStridedRange(colour, 3), StridedRange(output.data(), 3), {}, dimensions(2, 1, 3), true,
                      false, false);
    // Opacity counts as 1 and keep as 0, so the 9s vanish and the colours arrive unchanged, bit
    // for bit.
    EXPECT_EQ(output, std::vector<float>(colour, colour + 6));
}

TEST(FlatPreview, RangesAdvanceByTheirOwnStrides)
{
    // Two pixels of one channel: the colour with opacity 1 every 3 floats,
    // the output every 2 floats; the values between pixels stay as they were.
    const float colour[6] = {0.1f, 1.0f, 7.0f, 0.2f, 1.0f, 7.0f};
    // One column of two rows: the second row begins one stride after the first, at index 2.
    // Indices 1 and 3 belong to no pixel and must stay at -1.
    std::vector<float> output(4, -1.0f);
    renderFlatPreview(ConstStridedRange(colour, 3), StridedRange(output.data(), 2), {}, dimensions(1, 2, 1), true,
                      true, false);
    EXPECT_EQ(output, (std::vector<float>{0.1f, -1.0f, 0.2f, -1.0f}));
}

// Each row makes one range too narrow for four channels and leaves the other two wide enough, so
// the error can come from that range alone. With opacity the colour needs a stride of 5, without
// it 4.
TEST(FlatPreview, RefusesNarrowStridesBeforeWriting)
{
    const struct
    {
        const char* why;
        std::size_t colourStride;
        std::size_t outputStride;
        std::size_t secondStride;
        bool hasAlpha;
    } rows[] = {
        {"output narrower than the channels", 5, 3, 4, true},
        {"no room for the opacity", 4, 4, 4, true},
        {"colour narrower than the channels", 3, 4, 4, false},
        {"transmission narrower than the channels", 4, 4, 3, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // Eight floats are more than the single pixel needs, so the buffers are large enough
        // whichever stride is given.
        std::vector<float> colour(8, 0.5f);
        std::vector<float> second(8, 0.5f);
        std::vector<float> output(8, -1.0f);
        try {
            renderFlatPreview(ConstStridedRange(colour.data(), row.colourStride),
                              StridedRange(output.data(), row.outputStride),
                              ConstStridedRange(second.data(), row.secondStride), dimensions(1, 1, 4), true,
                              row.hasAlpha, true);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Stride of given range is too small");
        }
        // The checkerboard is switched on, so a check made after the fill would have replaced some
        // of the -1 values.
        EXPECT_EQ(output, std::vector<float>(8, -1.0f));
    }
}

} // namespace
