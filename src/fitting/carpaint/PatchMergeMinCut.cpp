/*
 * Joins overlapping texture patches with minimum-cost seams. A region resolves its rectangle
 * against the image once, and its pixel lookup wraps from then on. A merge picks the upper and
 * left neighbours, fills cost and step tables in a workspace, traces the cheapest path back and
 * stores it as a seam in the new tile's region; the paste then reads that seam to decide which
 * canvas pixels to overwrite. Workspaces have to be created before the first cut, and two cuts
 * running at once need different ones. A merge must come before the paste of the same tile, or the
 * tile covers its overlap completely.
 */
#include "fitting/carpaint/PatchMergeMinCut.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace KELMIRO::fitting::carpaint::texsynth {
namespace {

std::int64_t positiveModulo(std::int64_t value, std::int64_t modulus)
{
    // The remainder takes the sign of the dividend in C++, so -3 % 10 is -3 and is lifted to 7.
    // The modulus must be positive.
    const std::int64_t r = value % modulus;
    return r < 0 ? r + modulus : r;
}

// Euclidean distance over the channels, so differences of 3 and 4 give 5. Both pointers address
// channel 0 and the other channels are read from the floats right behind it, so a pixel's channels
// must lie side by side in memory.
float pixelDistance(const float* a, const float* b, std::uint64_t channels)
{
    float sum = 0.0f;
    for (std::uint64_t c = 0; c < channels; ++c) {
        const float d = a[c] - b[c];
        sum += d * d;
    }
    return std::sqrt(sum);
}

// The choice among the three predecessors: the smaller of the two outer ones
// only when it beats the middle one, so ties keep the seam straight.
std::int32_t chooseStep(float before, float middle, float after)
{
    // When the outer two are equal and both beat the middle, the later one wins: 1, 2, 1 gives +1.
    // Callers pass FLT_MAX for a predecessor outside the band; it can't be smaller than a finite
    // middle value, so the step stays inside.
    if (before < after)
        return before < middle ? -1 : 0;
    return after < middle ? 1 : 0;
}

void ensureCapacity(std::vector<float>& cost, std::vector<std::int32_t>& step, std::int32_t& capacity,
                    std::int64_t cells)
{
    // The buffers grow but never shrink, so later cuts of the same or a smaller size don't
    // allocate. Old costs may stay, since the caller overwrites the cells it uses.
    if (cells > capacity) {
        cost.resize(static_cast<std::size_t>(cells));
        step.resize(static_cast<std::size_t>(cells));
        capacity = static_cast<std::int32_t>(cells);
    }
    // The accumulation never writes steps for the first column or row, yet the trace reads them,
    // so steps left from an earlier cut have to be cleared.
    std::fill_n(step.begin(), cells, 0);
}

} // namespace

PatchRegion::PatchRegion(std::shared_ptr<vk::Image<float>> source, std::int32_t firstX, std::int32_t firstY,
                         std::int32_t regionWidth, std::int32_t regionHeight, bool wrapAround)
    : image(std::move(source))
    , wrap(wrapAround)
{
    if (regionWidth < 1 || regionHeight < 1)
        throw std::invalid_argument("set cardinality of closed interval must not be less than 1");
    // The parameter has already been moved from, so the member is tested here.
    if (!image || image->isEmpty())
        throw std::invalid_argument("Patch region without image");
    const auto w = static_cast<std::int64_t>(image->width());
    const auto h = static_cast<std::int64_t>(image->height());
    // The modulo comes before the shift, so the shift sees a start inside the image. For an image
    // width of 10, a start of 18 and a region width of 2 give 8 and no shift; a start of 8 and a
    // width of 4 exceed the edge by 2 and give 6.
    std::int64_t x = positiveModulo(firstX, w);
    std::int64_t y = positiveModulo(firstY, h);
    if (!wrap) {
        // A region wider than the image gets a negative start here, such as 10 - 12 = -2; pixel()
        // brings the coordinates back into range.
        x -= std::max<std::int64_t>(0, x + regionWidth - w);
        y -= std::max<std::int64_t>(0, y + regionHeight - h);
    }
    x0 = static_cast<std::int32_t>(x);
    y0 = static_cast<std::int32_t>(y);
    ex = regionWidth - 1;
    ey = regionHeight - 1;
}

const float* PatchRegion::pixel(std::int32_t row, std::int32_t column) const noexcept
{
    // Added in 64 bits so that start plus offset can't overflow. The wrap flag plays no part here:
    // it matters to the constructor alone.
    const auto x = positiveModulo(static_cast<std::int64_t>(x0) + column, static_cast<std::int64_t>(image->width()));
    const auto y = positiveModulo(static_cast<std::int64_t>(y0) + row, static_cast<std::int64_t>(image->height()));
    return &(*image)(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y), 0, 0);
}

void PatchMergeMinCut::setWorkspaceCount(std::size_t count)
{
    // Resizing can move the records, while a running cut holds a reference to one, so the count
    // must not change during a merge.
    workspaces.resize(count);
}

bool PatchMergeMinCut::merge(PlacedPatch& newTile, const std::vector<PlacedPatch>& neighbours, float& cost,
                             std::size_t workspace)
{
    // Reset first, so without a matching neighbour the caller gets 0 and the region keeps the
    // seams it had.
    cost = 0.0f;
    for (const PlacedPatch& neighbour : neighbours) {
        if (neighbour.y < newTile.y) {
            if (neighbour.x != newTile.x)
                continue;
            // The band is the distance from the tile's top to the neighbour's bottom: a neighbour
            // at y = 0 with height 6 and a tile at y = 3 share 3 rows. Neighbours that merely
            // touch or leave a gap give 0 or less, which the cut answers with cost 0.
            const std::int32_t band = neighbour.y + neighbour.region.height() - newTile.y;
            cost += cutTopOverlap(neighbour.region, newTile.region, band, workspace);
        } else if (neighbour.y == newTile.y && neighbour.x < newTile.x) {
            const std::int32_t band = neighbour.x + neighbour.region.width() - newTile.x;
            cost += cutLeftOverlap(neighbour.region, newTile.region, band, workspace);
        }
    }
    return true;
}

float PatchMergeMinCut::cutTopOverlap(const PatchRegion& upper, PatchRegion& tile, std::int32_t h,
                                      std::size_t workspace)
{
    // Looked up before the band is tested, so a bad index throws even if there is nothing to cut.
    Workspace& ws = workspaces.at(workspace);
    if (h <= 0)
        return 0.0f;
    // The seam has one entry per column of the upper region. Should the tile be narrower, its
    // pixel lookup wraps round the image.
    const std::int32_t n = upper.width();
    ensureCapacity(ws.topCost, ws.topStep, ws.topCapacity, static_cast<std::int64_t>(h) * n);
    const std::uint64_t channels = std::min(upper.channels(), tile.channels());
    float* cost = ws.topCost.data();
    std::int32_t* step = ws.topStep.data();
    // Cell (i, j) at i * n + j: band row i, column j.
    for (std::int32_t i = 0; i < h; ++i)
        for (std::int32_t j = 0; j < n; ++j)
            cost[i * n + j] = pixelDistance(upper.pixel(upper.height() - h + i, j), tile.pixel(i, j), channels);

    // The path runs from left to right, so columns form the outer loop: a cell needs the finished
    // sums of column j - 1 in the rows above, beside and below it. Afterwards a cell holds the
    // cost of the cheapest path ending there.
    for (std::int32_t j = 1; j < n; ++j)
        for (std::int32_t i = 0; i < h; ++i) {
            const float up = i > 0 ? cost[(i - 1) * n + j - 1] : FLT_MAX;
            const float mid = cost[i * n + j - 1];
            const float down = i < h - 1 ? cost[(i + 1) * n + j - 1] : FLT_MAX;
            const std::int32_t s = chooseStep(up, mid, down);
            cost[i * n + j] += cost[(i + s) * n + j - 1];
            step[i * n + j] = s;
        }

    // The strict comparison keeps the topmost row among equal totals.
    std::int32_t row = 0;
    for (std::int32_t i = 1; i < h; ++i)
        if (cost[i * n + n - 1] < cost[row * n + n - 1])
            row = i;
    const float total = cost[row * n + n - 1];
    tile.topSeam.resize(static_cast<std::size_t>(n));
    // Walks back from the cheapest end. The row is stored before the step is applied, because the
    // step at column j leads to the row in column j - 1: row 1 with a step of +1 continues in row
    // 2 one column to the left.
    for (std::int32_t j = n - 1; j >= 0; --j) {
        tile.topSeam[j] = row;
        row += step[row * n + j];
    }
    return total;
}

float PatchMergeMinCut::cutLeftOverlap(const PatchRegion& left, PatchRegion& tile, std::int32_t b,
                                       std::size_t workspace)
{
    Workspace& ws = workspaces.at(workspace);
    if (b <= 0)
        return 0.0f;
    const std::int32_t n = left.height();
    ensureCapacity(ws.leftCost, ws.leftStep, ws.leftCapacity, static_cast<std::int64_t>(b) * n);
    const std::uint64_t channels = std::min(left.channels(), tile.channels());
    float* cost = ws.leftCost.data();
    std::int32_t* step = ws.leftStep.data();
    // Cell (i, j) at i * b + j: row i, band column j.
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = 0; j < b; ++j)
            cost[i * b + j] = pixelDistance(left.pixel(i, left.width() - b + j), tile.pixel(i, j), channels);

    // Here the path runs downwards, so rows form the outer loop and the three predecessors are
    // neighbours in the row above. Row i - 1 must be complete before row i starts.
    for (std::int32_t i = 1; i < n; ++i)
        for (std::int32_t j = 0; j < b; ++j) {
            const float before = j > 0 ? cost[(i - 1) * b + j - 1] : FLT_MAX;
            const float mid = cost[(i - 1) * b + j];
            const float after = j < b - 1 ? cost[(i - 1) * b + j + 1] : FLT_MAX;
            const std::int32_t s = chooseStep(before, mid, after);
            cost[i * b + j] += cost[(i - 1) * b + j + s];
            step[i * b + j] = s;
        }

    std::int32_t column = 0;
    for (std::int32_t j = 1; j < b; ++j)
        if (cost[(n - 1) * b + j] < cost[(n - 1) * b + column])
            column = j;
    const float total = cost[(n - 1) * b + column];
    tile.leftSeam.resize(static_cast<std::size_t>(n));
    // The step at row i gives the column in row i - 1, so the column is stored first, as in the
    // upper cut.
    for (std::int32_t i = n - 1; i >= 0; --i) {
        tile.leftSeam[i] = column;
        column += step[i * b + column];
    }
    return total;
}

void pastePatch(vk::Image<float>& canvas, std::int32_t x, std::int32_t y, std::int32_t overlap, const PatchRegion& tile)
{
    const auto canvasWidth = static_cast<std::int64_t>(canvas.width());
    const auto canvasHeight = static_cast<std::int64_t>(canvas.height());
    const std::uint64_t channels = std::min(canvas.channels(), tile.channels());
    for (std::int32_t i = 0; i < tile.height(); ++i) {
        const std::int64_t cy = static_cast<std::int64_t>(y) + i;
        if (cy < 0 || cy >= canvasHeight)
            continue;
        // An empty seam means that no cut was made on that side, and the band is then written
        // whole.
        const bool inLeftBand = !tile.leftSeam.empty() && static_cast<std::size_t>(i) < tile.leftSeam.size();
        for (std::int32_t j = 0; j < tile.width(); ++j) {
            const std::int64_t cx = static_cast<std::int64_t>(x) + j;
            if (cx < 0 || cx >= canvasWidth)
                continue;
            // The overlap should equal the height of the band that was cut: rows from overlap
            // onwards are written whatever the seam says.
            const bool topBand
                = i < overlap && !tile.topSeam.empty() && static_cast<std::size_t>(j) < tile.topSeam.size();
            const bool leftBand = j < overlap && inLeftBand;
            // The seam pixel itself belongs to the tile. With a seam at row 2, rows 0 and 1 keep
            // the canvas and writing starts at row 2. In the corner where both bands cross, a
            // pixel has to pass both tests.
            if (topBand && i < tile.topSeam[j])
                continue;
            if (leftBand && j < tile.leftSeam[i])
                continue;
            // Copies the channels in one block, which again needs them side by side. Skipped
            // pixels keep what the canvas held, so the neighbours have to be pasted before this
            // tile.
            std::memcpy(&canvas(static_cast<std::uint64_t>(cx), static_cast<std::uint64_t>(cy), 0, 0), tile.pixel(i, j),
                        channels * sizeof(float));
        }
    }
}

} // namespace KELMIRO::fitting::carpaint::texsynth
