#include "ymf/nodes/FlatPreview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

using ymf::renderFlatPreview;

// The light checker value of pixel (x, y) of a width × height preview.
float light(int x, int y, int width, int height)
{
    const double dx = -(2.0 * (x + 0.5) / width - 1.0);
    const double dy = -(2.0 * (y + 0.5) / height - 1.0);
    return static_cast<float>(0.75 / std::sqrt(dx * dx + dy * dy + 1.0));
}

TEST(FlatPreview, CheckerboardCellsFollowWidthAndPhase)
{
    const struct
    {
        int size;
        bool phase;
        int darkX; // a pixel of row 0 that must be dark
        int lightX;
    } rows[] = {
        {4, true, 1, 0},   // cells of one pixel, odd cells dark
        {4, false, 0, 1},  // the other phase
        {16, true, 4, 3},  // cells of four pixels
        {16, false, 0, 4},
        {2, true, 1, 0},   // below 4 the cell stays one pixel wide
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        const auto count = static_cast<std::size_t>(row.size * row.size);
        std::vector<float> colour(count * 2, 0.0f); // opacity 0 everywhere
        std::vector<float> output(count, -1.0f);
        renderFlatPreview(colour.data(), 2, output.data(), 1, nullptr, 0, row.size, row.size, 1, row.phase, true,
                          true);
        EXPECT_EQ(output[static_cast<std::size_t>(row.darkX)], 0.0f);
        EXPECT_FLOAT_EQ(output[static_cast<std::size_t>(row.lightX)], light(row.lightX, 0, row.size, row.size));
    }
}

TEST(FlatPreview, SinglePixelSeesTheNormalHeadOn)
{
    float colour[2] = {0.0f, 0.0f};
    float output = -1.0f;
    renderFlatPreview(colour, 2, &output, 1, nullptr, 0, 1, 1, 1, true, true, true);
    EXPECT_FLOAT_EQ(output, 0.75f);
}

TEST(FlatPreview, OpacityBlendsColourOverTheBackground)
{
    const struct
    {
        float alpha;
        float second; // < 0: no transmission layer
        float expected;
    } rows[] = {
        {0.0f, -1.0f, 0.75f},                                 // pure background
        {1.0f, -1.0f, 0.4f},                                  // pure colour
        {0.5f, -1.0f, 0.4f * 0.5f + 0.75f * 0.25f},           // keep (1 - a)^2
        {1.0f, 0.5f, 0.25f * 0.75f + 0.4f},                   // tinted background under the colour
        {0.5f, 0.5f, (0.25f * 0.75f + 0.4f) * 0.5f + 0.75f * 0.25f},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.alpha);
        float colour[2] = {0.4f, row.alpha};
        float second = row.second;
        float output = -1.0f;
        renderFlatPreview(colour, 2, &output, 1, row.second < 0 ? nullptr : &second, 1, 1, 1, 1, true, true, true);
        EXPECT_FLOAT_EQ(output, row.expected);
    }
}

TEST(FlatPreview, WithoutAlphaTheColourReplacesTheBackground)
{
    const float colour[6] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    std::vector<float> output(6, 9.0f);
    renderFlatPreview(colour, 3, output.data(), 3, nullptr, 0, 2, 1, 3, true, false, false);
    EXPECT_EQ(output, std::vector<float>(colour, colour + 6));
}

TEST(FlatPreview, RefusesNarrowStridesBeforeWriting)
{
    const struct
    {
        std::size_t colourStride;
        std::size_t outputStride;
        std::size_t secondStride;
        bool hasAlpha;
    } rows[] = {
        {5, 3, 4, true},  // output narrower than the channels
        {4, 4, 4, true},  // no room for the opacity
        {4, 4, 3, false}, // transmission narrower than the channels
    };
    for (const auto& row : rows) {
        std::vector<float> colour(8, 0.5f);
        std::vector<float> second(8, 0.5f);
        std::vector<float> output(8, -1.0f);
        EXPECT_THROW(
            try {
                renderFlatPreview(colour.data(), row.colourStride, output.data(), row.outputStride, second.data(),
                                  row.secondStride, 1, 1, 4, true, row.hasAlpha, true);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Stride of given range is too small");
                throw;
            },
            std::runtime_error);
        EXPECT_EQ(output, std::vector<float>(8, -1.0f));
    }
}

} // namespace
