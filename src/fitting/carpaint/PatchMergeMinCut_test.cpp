/*
 * Checks seam cutting and pasting on images of a few pixels, where the cheapest path can be seen
 * by eye. Region addressing comes first, then a full merge and paste with a bent seam, then bands
 * of one pixel, one column or no size, and finally a tile that hangs over the canvas edge. Most
 * images are constant, so a cost or a pasted value can be traced to its pixel.
 */
#include "fitting/carpaint/PatchMergeMinCut.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace KELMIRO::fitting::carpaint::texsynth;

// The third size is the depth, 1 for these flat images; channels come last.
std::shared_ptr<vk::Image<float>> filledImage(int w, int h, float value, int channels = 1)
{
    auto image = std::make_shared<vk::Image<float>>(w, h, 1, channels);
    image->fill(value);
    return image;
}

TEST(PatchRegion, WrapsItsFirstPixelAndEndsInsideTheImageWithoutWrap)
{
    auto image = filledImage(10, 8, 0.0f);
    (*image)(1, 2, 0, 0) = 7.0f;
    struct Case
    {
        int x0, y0, w, h;
        bool wrap;
        int expectedX, expectedY;
        const char* why;
    };
    // The image is 10 × 8. In the third case 8 + 4 exceeds the width by 2 and 6 + 4 the height by
    // 2, giving (6, 4). In the last, 18 and 14 become 8 and 6, and a 2 × 2 region ends exactly at
    // the edge, so nothing moves.
    const Case cases[] = {
        {12, 3, 4, 4, true, 2, 3, "x taken modulo the width"},
        {8, 6, 4, 4, true, 8, 6, "with wrap it may run past the edge"},
        {8, 6, 4, 4, false, 6, 4, "without wrap it is moved back"},
        {18, 14, 2, 2, false, 8, 6, "modulo first, then moved back only as needed"},
    };
    for (const Case& c : cases) {
        const PatchRegion region(image, c.x0, c.y0, c.w, c.h, c.wrap);
        EXPECT_EQ(region.x0, c.expectedX) << c.why;
        EXPECT_EQ(region.y0, c.expectedY) << c.why;
        EXPECT_EQ(region.ex, c.w - 1);
        EXPECT_TRUE(region.leftSeam.empty() && region.topSeam.empty());
    }
    // Starting at (9, 7), column 2 and row 3 reach x = 11 mod 10 = 1 and y = 10 mod 8 = 2.
    const PatchRegion wrapped(image, 9, 7, 4, 4, true);
    EXPECT_EQ(*wrapped.pixel(3, 2), 7.0f) << "pixel (row 3, column 2) is image pixel (1, 2)";
    EXPECT_THROW(PatchRegion(image, 0, 0, 0, 3, false), std::invalid_argument);
    EXPECT_THROW(PatchRegion(image, 0, 0, 3, 0, false), std::invalid_argument);
}

// The canvas holds zeros; the new tile is 1 everywhere in its top band except
// along a path of zeros: row 2 for columns 0..2, row 1 for columns 3..5.
TEST(PatchMergeMinCut, TopSeamFollowsTheCheapestPathAndPasteKeepsTheCanvasAboveIt)
{
    auto canvas = filledImage(6, 10, 0.0f);
    auto tileImage = filledImage(6, 6, 1.0f);
    for (int j = 0; j < 6; ++j)
        (*tileImage)(j, j < 3 ? 2 : 1, 0, 0) = 0.0f;

    PatchMergeMinCut merger;
    merger.setWorkspaceCount(1);
    // The tile starts at row 3 and the upper neighbour ends before row 6, so its rows 3 to 5 are
    // compared with the tile's rows 0 to 2.
    PlacedPatch tile{0, 3, PatchRegion(tileImage, 0, 0, 6, 6, false)};
    const std::vector<PlacedPatch> neighbours = {
        {0, 0, PatchRegion(canvas, 0, 0, 6, 6, false)}, // above: band of 3 rows
        {0, 6, PatchRegion(canvas, 0, 4, 6, 6, false)}, // below: ignored
        {3, 3, PatchRegion(canvas, 0, 0, 6, 6, false)}, // to the right: ignored
    };
    // Starts at an impossible value, so the check for 0 also proves that merge sets the cost.
    float cost = -1.0f;
    ASSERT_TRUE(merger.merge(tile, neighbours, cost, 0));
    EXPECT_EQ(cost, 0.0f);
    // The trace ends in row 1 at column 5 and changes to row 2 between columns 3 and 2. One
    // diagonal step is allowed per column, so the path stays on zeros throughout.
    EXPECT_EQ(tile.region.topSeam, (std::vector<std::int32_t>{2, 2, 2, 1, 1, 1}));
    EXPECT_TRUE(tile.region.leftSeam.empty());

    // A separate canvas filled with 5 is used because neither the tile nor the neighbours contain
    // that value: a 5 marks a pixel that was not written.
    vk::Image<float> target(6, 10, 1, 1);
    target.fill(5.0f);
    pastePatch(target, 0, 3, 3, tile.region);
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 7; ++i) {
            const int seam = j < 3 ? 2 : 1;
            // Canvas row i is tile row i - 3; rows before the seam keep the 5 and the rest shows
            // the tile.
            const float expected = i < 3 ? 5.0f : (i - 3 < seam ? 5.0f : (*tileImage)(j, i - 3, 0, 0));
            EXPECT_EQ(target(j, i, 0, 0), expected) << "column " << j << " row " << i;
        }
    EXPECT_EQ(target(0, 8, 0, 0), 1.0f) << "the tile's last row";
    EXPECT_EQ(target(0, 9, 0, 0), 5.0f) << "below the tile";
}

TEST(PatchMergeMinCut, BandEdgeCasesGiveStraightSeamsAndSummedCosts)
{
    auto left = filledImage(4, 3, 0.0f, 2);
    auto tileImage = filledImage(4, 3, 0.0f, 2);
    for (int i = 0; i < 3; ++i) {
        (*tileImage)(0, i, 0, 0) = 3.0f;
        (*tileImage)(0, i, 0, 1) = 4.0f;
    }
    PatchMergeMinCut merger;
    // Both indexes, 0 and 1, are used below, and index 2 has to fail at the end.
    merger.setWorkspaceCount(2);

    // A band one pixel wide: the seam is that column and its cost the sum of
    // the distances along it (5 per row).
    PlacedPatch tile{3, 0, PatchRegion(tileImage, 0, 0, 4, 3, false)};
    float cost = 0.0f;
    // The left region ends at x = 4 and the tile starts at 3, which gives the band of one column.
    merger.merge(tile, {{0, 0, PatchRegion(left, 0, 0, 4, 3, false)}}, cost, 1);
    EXPECT_FLOAT_EQ(cost, 15.0f);
    EXPECT_EQ(tile.region.leftSeam, (std::vector<std::int32_t>{0, 0, 0}));

    // Equal costs everywhere: straight along column 0 / row 0 of the band.
    PatchRegion flat(filledImage(4, 3, 0.0f, 2), 0, 0, 4, 3, false);
    EXPECT_EQ(merger.cutLeftOverlap(PatchRegion(left, 0, 0, 4, 3, false), flat, 3, 0), 0.0f);
    EXPECT_EQ(flat.leftSeam, (std::vector<std::int32_t>{0, 0, 0}));
    // The same region now gets its upper seam as well; the two seams are separate, with three rows
    // on the left and four columns on top.
    EXPECT_EQ(merger.cutTopOverlap(PatchRegion(left, 0, 0, 4, 3, false), flat, 2, 0), 0.0f);
    EXPECT_EQ(flat.topSeam, (std::vector<std::int32_t>{0, 0, 0, 0}));

    // One column: no accumulation, the first minimum of the column.
    auto column = filledImage(1, 3, 0.0f);
    auto upper = filledImage(1, 3, 0.0f);
    (*column)(0, 0, 0, 0) = 2.0f;
    (*column)(0, 1, 0, 0) = 1.0f;
    (*column)(0, 2, 0, 0) = 1.0f;
    PatchRegion narrow(column, 0, 0, 1, 3, false);
    // The distances are 2, 1 and 1. Rows 1 and 2 tie, and the search takes a later row only if it
    // is strictly cheaper, so row 1 stays.
    EXPECT_EQ(merger.cutTopOverlap(PatchRegion(upper, 0, 0, 1, 3, false), narrow, 3, 0), 1.0f);
    EXPECT_EQ(narrow.topSeam, (std::vector<std::int32_t>{1}));

    // No band: cost 0 and the seams stay as they were.
    EXPECT_EQ(merger.cutTopOverlap(PatchRegion(upper, 0, 0, 1, 3, false), narrow, 0, 0), 0.0f);
    EXPECT_EQ(narrow.topSeam, (std::vector<std::int32_t>{1}));
    // The band has one row, so this call would do real work if the index were valid.
    EXPECT_THROW(merger.cutTopOverlap(PatchRegion(upper, 0, 0, 1, 3, false), narrow, 1, 2), std::out_of_range);
}

TEST(PatchMergeMinCut, TileWithoutNeighboursIsPastedWholeAndClippedAtTheCanvas)
{
    auto tileImage = std::make_shared<vk::Image<float>>(3, 3, 1, 1);
    // Numbers the pixels row by row from 1 to 9.
    for (int i = 0; i < 9; ++i)
        tileImage->data()[i] = static_cast<float>(i + 1);
    PatchMergeMinCut merger;
    merger.setWorkspaceCount(1);
    // Placed at x = -1, the tile loses its column 0, and its columns 1 and 2 land on canvas
    // columns 0 and 1. At y = 2 its rows 0 and 1 fit and row 2 falls below the canvas.
    PlacedPatch tile{-1, 2, PatchRegion(tileImage, 0, 0, 3, 3, false)};
    float cost = 9.0f;
    merger.merge(tile, {}, cost, 0);
    EXPECT_EQ(cost, 0.0f);

    vk::Image<float> canvas(4, 4, 1, 1);
    pastePatch(canvas, tile.x, tile.y, 2, tile.region);
    // What remains is 2, 3 in canvas row 2 and 5, 6 in row 3. The canvas is never filled
    // explicitly, so the zeros rely on a new image starting at zero.
    const float expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 0, 0, 5, 6, 0, 0};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(canvas.data()[i], expected[i]) << i;
}

} // namespace
