/*
 * Builds flake textures by laying randomly mirrored patches on a grid, row by row. With an
 * overlap, a tile is merged against the canvas above and to the left of it and then pasted, so
 * that later tiles find its pixels there; the grid order must therefore stay as it is. One entry
 * point uses a single patch list and can cut away a border to make the result tileable. The other
 * picks a patch set for each tile, moves several candidates to common target models and pastes the
 * cheapest. Both draw from the caller's generator, so the order of the draws is part of the
 * result.
 */
#include "fitting/carpaint/TextureSynthesis.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <utility>

#include "fitting/carpaint/MakeTileableFilter.h"
#include "fitting/carpaint/NormalDistribAdjustment.h"
#include "fitting/carpaint/PatchMergeMinCut.h"
#include "fitting/utils/RandomNumbers.h"
#include "utils/Histogram.h"
#include "vk/image/ImageView.h"

namespace KELMIRO::fitting::carpaint::texsynth {

namespace {

using FloatImage = vk::Image<float>;

// destination = source mirrored top to bottom and/or left to right; both
// are P × P with the same channels.
void copyMirrored(FloatImage& destination, const FloatImage& source, bool topBottom, bool leftRight)
{
    const std::uint64_t width = source.width();
    const std::uint64_t height = source.height();
    const std::uint64_t channels = source.channels();
    for (std::uint64_t y = 0; y < height; ++y) {
        const float* row = &source(0, topBottom ? height - 1 - y : y, 0, 0);
        float* out = &destination(0, y, 0, 0);
        if (!leftRight) {
            std::copy(row, row + width * channels, out);
            continue;
        }
        // The channels of a pixel lie side by side, so whole pixels are moved and their channel
        // order is kept: in a row 3 wide, pixel 0 receives source pixel 2.
        for (std::uint64_t x = 0; x < width; ++x)
            std::copy_n(row + (width - 1 - x) * channels, channels, out + x * channels);
    }
}

// Rounds (extent − overlap) / step up, since n tiles cover n · step + overlap pixels. Extent 72,
// step 8 and overlap 4 give 75 / 8 = 9 tiles covering 76 pixels, where 8 would reach only 68. The
// last tile may thus stick out past the extent.
std::int32_t gridCount(std::int64_t extent, std::int32_t step, std::int32_t overlap)
{
    return static_cast<std::int32_t>((extent + step - overlap - 1) / step);
}

// The tiles above and to the left of grid cell (row, column), as rectangles
// of the canvas.
std::vector<PlacedPatch> neighboursOf(const std::shared_ptr<FloatImage>& canvas, std::int32_t row, std::int32_t column,
                                      std::int32_t step, std::int32_t size)
{
    // Each rectangle lies one step away but is a full patch wide, so it shares size − step =
    // overlap pixels with the new tile. Going row by row, both are already pasted; the first tile
    // has no neighbour.
    std::vector<PlacedPatch> neighbours;
    const std::int32_t x = column * step;
    const std::int32_t y = row * step;
    if (row > 0)
        neighbours.push_back({x, y - step, PatchRegion(canvas, x, y - step, size, size, false)});
    if (column > 0)
        neighbours.push_back({x - step, y, PatchRegion(canvas, x - step, y, size, size, false)});
    return neighbours;
}

} // namespace

// Joins two 32-bit draws into a 64-bit fraction, the second as the high half. Separate statements
// fix which draw comes first. Rounding can bring the largest values to exactly 1.
double uniformDouble(std::mt19937& generator)
{
    const double a = generator();
    const double b = generator();
    return (a + b * 4294967296.0) / 18446744073709551616.0;
}

// One draw times 2^-32. A float keeps 24 significant bits, so draws close to 2^32 round up and the
// result can be exactly 1.
float uniformFloat(std::mt19937& generator)
{
    return static_cast<float>(generator()) * 2.3283064365386963e-10f;
}

void synthesizeTexture(KELMIRO::utils::Texture<float>& output, const PatchPointers& patches, std::int32_t overlap,
                       std::int32_t border, std::mt19937& generator)
{
    if (patches.empty())
        throw std::runtime_error("Cannot synthesize flake texture from no input patches");
    const auto size = static_cast<std::int32_t>(patches.front()->width());
    // Size 12 gives an overlap of 4. Size 1 gives max(0, 1) = 1, which the next check refuses
    // because the step would be 0 and gridCount divides by it.
    const std::int32_t o = overlap >= 0 ? overlap : std::max(size / 3, 1);
    if (o >= size)
        throw std::runtime_error("Patch overlap too large");
    const std::int32_t step = size - o;
    const std::int32_t b = border >= 0 ? border : step;

    const std::uint64_t width = output.width();
    const std::uint64_t height = output.height();
    const std::uint64_t channels = output.channels();
    const std::int64_t canvasWidth = static_cast<std::int64_t>(width) + 2 * b;
    const std::int64_t canvasHeight = static_cast<std::int64_t>(height) + 2 * b;

    // Stays null without an overlap: there are no seams to find then, and the tiles go straight
    // into the output.
    std::shared_ptr<FloatImage> canvas;
    auto tile = std::make_shared<FloatImage>(size, size, 1, channels);
    if (o > 0)
        canvas = std::make_shared<FloatImage>(canvasWidth, canvasHeight, 1, channels);
    PatchMergeMinCut merger;
    merger.setWorkspaceCount(1);

    const std::int32_t columns = gridCount(canvasWidth, step, o);
    const std::int32_t rows = gridCount(canvasHeight, step, o);
    for (std::int32_t r = 0; r < rows; ++r) {
        for (std::int32_t q = 0; q < columns; ++q) {
            // The patch, the top-bottom mirror and the left-right mirror are drawn in this order;
            // swapping them changes the texture a seed yields. Each mirror has even odds, so one
            // patch gives four variants.
            const FloatImage& patch = *patches[fitting::utils::uniformIndex(generator, patches.size())];
            const double r1 = uniformDouble(generator);
            const double r2 = uniformDouble(generator);
            copyMirrored(*tile, patch, r1 < 0.5, r2 < 0.5);
            const std::int32_t x = q * step;
            const std::int32_t y = r * step;
            if (o > 0) {
                // The region is made anew for each tile because merge takes it by reference and
                // pastePatch then uses it. With a single candidate the cost is not needed.
                PlacedPatch placed{x, y, PatchRegion(tile, 0, 0, size, size, false)};
                float cost = 0.0f;
                merger.merge(placed, neighboursOf(canvas, r, q, step, size), cost, 0);
                pastePatch(*canvas, x, y, o, placed.region);
            } else {
                // Tiles are laid edge to edge and wrap around the output.
                const std::uint64_t ox = static_cast<std::uint64_t>(x) % width;
                const std::uint64_t oy = static_cast<std::uint64_t>(y) % height;
                // What reaches past the right or lower edge is dropped: at width 20, an 8-pixel
                // tile at x = 16 writes 4 columns. A border makes the grid run beyond the output,
                // and at width 32 a tile at x = 40 lands on column 8, over the earlier one.
                const std::uint64_t w = std::min<std::uint64_t>(width - ox, tile->width());
                const std::uint64_t h = std::min<std::uint64_t>(height - oy, tile->height());
                for (std::uint64_t row = 0; row < h; ++row) {
                    const float* from = &(*tile)(0, row, 0, 0);
                    std::copy(from, from + w * channels, &output(ox, oy + row, 0, 0));
                }
            }
        }
    }
    if (o == 0)
        return;
    // A 64-pixel output with border 4 is cut from a 72-pixel canvas. Without a border the canvas
    // has the output's size and is taken over as it is, opposite edges unmatched.
    if (b > 0)
        makeseamless::makeTileable(output, vk::ImageView<float, float>(*canvas), b);
    else
        static_cast<FloatImage&>(output) = *canvas;
}

void synthesizeInterpolatedTexture(KELMIRO::utils::Texture<float>& output, const PatchSetWithModels* sets,
                                   const float* weights, std::size_t setCount,
                                   const HistogramAdjustmentMethod& adjustmentMethod, std::int32_t overlap,
                                   std::int32_t candidates, std::mt19937& generator, const std::wstring& debugPrefix)
{
    // The count is tested first, since with no sets there is no sets[0] to read.
    if (setCount == 0 || sets[0].patches.empty())
        throw std::runtime_error("Empty input textures in interpolation");
    const FloatImage& first = *sets[0].patches.front();
    const auto size = static_cast<std::int32_t>(first.width());
    const std::uint64_t channels = first.channels();
    const std::int32_t step = size - overlap;
    if (channels != output.channels())
        throw std::runtime_error("Channel count mismatch in interpolation");

    const std::uint64_t width = output.width();
    const std::uint64_t height = output.height();
    // The output is the canvas: a non-owning pointer lets the neighbour
    // regions address it without a second image of the output's size.
    output.fill(0.0f);
    const std::shared_ptr<FloatImage> canvas(std::shared_ptr<void>(), &output);
    // Two buffers are needed: each new candidate overwrites the first, while the second keeps the
    // pixels of the leader until the paste.
    auto candidate = std::make_shared<FloatImage>(size, size, 1, channels);
    auto best = std::make_shared<FloatImage>(size, size, 1, channels);
    const PatchRegion candidateRegion(candidate, 0, 0, size, size, false);
    PatchMergeMinCut merger;
    merger.setWorkspaceCount(1);

    // The targets are mixed once, before the grid, so tiles from different sets are all moved to
    // the same model per channel.
    std::vector<std::shared_ptr<const HistogramModel>> targets(channels);
    for (std::uint64_t k = 0; k < channels; ++k) {
        std::vector<std::pair<std::shared_ptr<const HistogramModel>, float>> entries;
        for (std::size_t i = 0; i < setCount; ++i)
            entries.emplace_back(sets[i].models[k], weights[i]);
        targets[k] = adjustmentMethod.interpolateModels(entries);
        if (!debugPrefix.empty()) {
            wchar_t suffix[64];
            std::swprintf(suffix, 64, L"_chan%d_modelparams.txt", static_cast<int>(k));
            targets[k]->write(debugPrefix + suffix);
            const KELMIRO::utils::Histogram histogram = targets[k]->toHistogram(adjustmentMethod.binCount());
            if (!histogram.bins().empty()) {
                std::swprintf(suffix, 64, L"_chan%d_model.txt", static_cast<int>(k));
                histogram.write(debugPrefix + suffix);
            }
        }
    }

    const std::int32_t columns = gridCount(static_cast<std::int64_t>(width), step, overlap);
    const std::int32_t rows = gridCount(static_cast<std::int64_t>(height), step, overlap);
    for (std::int32_t r = 0; r < rows; ++r) {
        for (std::int32_t q = 0; q < columns; ++q) {
            const float u = uniformFloat(generator);
            if (u < 0.0f || u > 1.0f)
                throw std::runtime_error("Invalid PDF sample drawn");
            // The last set is the fallback when u is not below the sum of the weights, as at u = 1
            // or when rounding leaves the sum just under 1. With weights 0.75 and 0.25, u = 0.8
            // passes 0.75 and picks set 1.
            std::size_t chosen = setCount - 1;
            float sum = 0.0f;
            for (std::size_t i = 0; i < setCount; ++i) {
                sum += weights[i];
                if (u < sum) {
                    chosen = i;
                    break;
                }
            }
            const PatchSetWithModels& set = sets[chosen];
            const std::int32_t x = q * step;
            const std::int32_t y = r * step;
            const std::vector<PlacedPatch> neighbours = neighboursOf(canvas, r, q, step, size);

            float bestCost = 1e30f;
            std::optional<PatchRegion> bestRegion;
            for (std::int32_t c = 0; c < candidates; ++c) {
                const FloatImage& patch = *set.patches[fitting::utils::uniformIndex(generator, set.patches.size())];
                const double r1 = uniformDouble(generator);
                const double r2 = uniformDouble(generator);
                copyMirrored(*candidate, patch, r1 < 0.5, r2 < 0.5);
                // The adjustment comes before the merge so that the seam cost judges the values
                // that would be pasted. Channels are interleaved: channel k starts at data + k and
                // advances by the channel count.
                for (std::uint64_t k = 0; k < channels; ++k)
                    adjustmentMethod.adjustValues(*set.models[k], *targets[k], candidate->data() + k,
                                                  static_cast<std::size_t>(size) * size, channels);
                PlacedPatch placed{x, y, candidateRegion};
                float cost = 0.0f;
                merger.merge(placed, neighbours, cost, 0);
                // On a tie the earlier candidate stays, and a NaN cost is never chosen.
                if (cost < bestCost) {
                    bestCost = cost;
                    // The pixels are copied and the region pointed at the copy; otherwise the next
                    // candidate would overwrite the image under the region being kept.
                    std::copy(candidate->data(), candidate->data() + candidate->elementCount(), best->data());
                    placed.region.image = best;
                    bestRegion = std::move(placed.region);
                }
            }
            // Reached with no candidates, or when no cost was below 1e30.
            if (!bestRegion)
                throw std::runtime_error("No best patch found");
            pastePatch(*canvas, x, y, overlap, *bestRegion);
        }
    }
}

} // namespace KELMIRO::fitting::carpaint::texsynth
