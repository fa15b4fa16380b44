#pragma once

#include "vk/image/Image.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace KELMIRO::fitting::carpaint::texsynth {

// A rectangle of an image whose pixel (row i, column j) is the image pixel
// ((x0 + j) mod width, (y0 + i) mod height): addressing always wraps. The
// seams are cut into the region of a new tile by a merge and used by the
// paste; copies share the image and copy the seams.
struct PatchRegion
{
    // width × height pixels from (x0, y0), taken modulo the image size;
    // without wrap the rectangle is moved back to end inside the image.
    // A width or height below 1 throws std::invalid_argument "set
    // cardinality of closed interval must not be less than 1", an empty
    // image std::invalid_argument "Patch region without image".
    PatchRegion(std::shared_ptr<vk::Image<float>> image, std::int32_t x0, std::int32_t y0, std::int32_t width,
                std::int32_t height, bool wrap);

    std::int32_t width() const noexcept { return ex + 1; }
    std::int32_t height() const noexcept { return ey + 1; }
    std::uint64_t channels() const noexcept { return image->channels(); }
    const float* pixel(std::int32_t row, std::int32_t column) const noexcept;

    std::shared_ptr<vk::Image<float>> image;
    std::int32_t x0 = 0;
    std::int32_t y0 = 0;
    // Extent minus one: columns x0 … x0 + ex, rows y0 … y0 + ey.
    std::int32_t ex = 0;
    std::int32_t ey = 0;
    // One column per region row, one row per region column; empty until cut.
    std::vector<std::int32_t> leftSeam;
    std::vector<std::int32_t> topSeam;
    bool wrap = false;
};

// A region placed at (x, y) of the canvas.
struct PlacedPatch
{
    std::int32_t x = 0;
    std::int32_t y = 0;
    PatchRegion region;
};

class PatchMergeI
{
public:
    virtual ~PatchMergeI() = default;
    // One scratch record per concurrent user.
    virtual void setWorkspaceCount(std::size_t count) = 0;
    // Cuts the seams of newTile's region against its upper and left
    // neighbours and gives their summed cost.
    virtual bool merge(PlacedPatch& newTile, const std::vector<PlacedPatch>& neighbours, float& cost,
                       std::size_t workspace)
        = 0;
};

// Joins a tile to its neighbours along the path of smallest colour
// difference through each overlap band (dynamic programming, ties keep the
// seam straight).
class PatchMergeMinCut : public PatchMergeI
{
public:
    struct Workspace
    {
        std::vector<float> leftCost;
        std::vector<float> topCost;
        std::vector<std::int32_t> leftStep;
        std::vector<std::int32_t> topStep;
        std::int32_t leftCapacity = 0;
        std::int32_t topCapacity = 0;
    };

    void setWorkspaceCount(std::size_t count) override;
    // Only the tile straight above (same x, smaller y) and tiles to the left
    // in the same row (same y, smaller x) count; the others are skipped.
    // An unknown workspace index throws std::out_of_range.
    bool merge(PlacedPatch& newTile, const std::vector<PlacedPatch>& neighbours, float& cost,
               std::size_t workspace) override;

    // The upper region's last bandHeight rows against the tile's first
    // ones; fills tile.topSeam (one row per column of upper) and returns the
    // seam's cost, 0 without a band.
    float cutTopOverlap(const PatchRegion& upper, PatchRegion& tile, std::int32_t bandHeight, std::size_t workspace);
    // The transposed twin over the left region's last bandWidth columns.
    float cutLeftOverlap(const PatchRegion& left, PatchRegion& tile, std::int32_t bandWidth, std::size_t workspace);

private:
    std::vector<Workspace> workspaces;
};

// Writes the tile into the canvas at (x, y): inside the overlap bands only
// the pixels on or beyond the seams, elsewhere all; pixels outside the
// canvas are skipped.
void pastePatch(vk::Image<float>& canvas, std::int32_t x, std::int32_t y, std::int32_t overlap,
                const PatchRegion& tile);

} // namespace KELMIRO::fitting::carpaint::texsynth
