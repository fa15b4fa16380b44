#pragma once

#include "vk/image/Image.h"
#include "vk/image/ImageView.h"
#include "ymf/resource/Resource.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ymf {
class YmfBaseNode;
} // namespace ymf

namespace KELMIRO::fitting::carpaint::makeseamless {

using ResourceList = ymf::resource::ResourceList;
// Horizontal and vertical pixels per physical unit, one entry per resource.
using Resolutions = std::vector<std::pair<double, double>>;

// A filter over the texture maps of one material (all mip levels); apply
// replaces list entries in place.
template <class T> class Filter
{
public:
    virtual ~Filter() = default;
    virtual void clearOutputs() { outputCache.clear(); }
    virtual bool validate(std::wstring& message)
    {
        message.clear();
        return true;
    }
    virtual bool saveSettings(ymf::YmfBaseNode* node) = 0;
    virtual std::int32_t apply(ResourceList& resources, const Resolutions& resolutions) = 0;

    // status = apply(); a std::exception is logged as an error and gives
    // status 1.
    void run(ResourceList& resources, const Resolutions& resolutions);

    ResourceList outputCache;
    bool Enabled = false;
    bool caching = true;
    std::int32_t status = 0;
};

template <class T> class MakeTileableFilter : public Filter<T>
{
public:
    virtual std::string methodName() const = 0;

    // The fraction of the width and height that opposite borders overlap.
    float OverlapPercent = 1.0f;
};

template <int Variant> class MakeTileableFilterMinCut;

// Cuts each overlap along a closed minimum-error seam found once at the
// largest resolution and applied to every resource and mip level.
template <> class MakeTileableFilterMinCut<0> : public MakeTileableFilter<float>
{
public:
    // Writes the child preset node "MakeTileableMinCut" with "Enabled" and
    // "OverlapPercent"; false when that child exists but is no preset node.
    bool saveSettings(ymf::YmfBaseNode* node) override;
    // 0 without change when the physical sizes disagree or no resource is
    // eligible (non-zero physical area, first layer of depth 1). A mip level
    // that leaves no centre throws std::invalid_argument "set cardinality of
    // closed interval must not be less than 1"; a tile larger than the level
    // std::invalid_argument "Tile larger than the texture".
    std::int32_t apply(ResourceList& resources, const Resolutions& resolutions) override;
    std::string methodName() const override { return "Min Cut"; }

    // Output resource of entry index (properties copied, one empty layer),
    // reused from the cache when caching; none for an ineligible entry.
    std::shared_ptr<ymf::resource::Resource> makeOutputResource(const ResourceList& resources, std::size_t index);

    // The vertical seam (one entry per kept row: seam column + 0.5 over the
    // band width) and the horizontal one (per kept column), each closing on
    // itself; returns the cost of the last search.
    static float findSeams(std::vector<float>& seamV, std::vector<float>& seamH, const ResourceList& eligible,
                           const ymf::TextureOrigin& origin, std::pair<double, double> newPhysicalSize,
                           std::pair<std::int32_t, std::int32_t> referenceSize,
                           std::pair<double, double> referenceResolution);
    // Minimum path through `rows` rows of `columns` cells, accumulated in
    // place from firstRow on, whose end lies within one column of its start.
    // FLT_MAX when none closes; 0 (seam untouched) for an empty surface.
    static float findClosedSeam(std::vector<float>& seam, std::vector<float>& surface, std::int32_t columns,
                                std::int32_t rows, std::vector<std::int32_t>& steps, std::vector<std::int32_t>& starts,
                                std::int32_t firstRow);
    static float pixelDistance(const float* a, const float* b, std::uint64_t channels);
    // out(X, Y) from src(sx, sy), averaged with the pixel one kept width
    // (height) further on a vertical (horizontal) seam, of four where both
    // cross.
    static void writeTilePixel(vk::Image<float>& out, std::uint64_t outX, std::uint64_t outY, std::uint64_t z,
                               const vk::Image<float>& src, std::uint64_t sx, std::uint64_t sy, std::uint64_t keptWidth,
                               std::uint64_t keptHeight, bool onVerticalSeam, bool onHorizontalSeam);
};

// Makes output a tileable cut of the source: the borders of `border` pixels
// on each side overlap the opposite ones (a (W + 2B)² source gives W × W).
// A failing filter throws its error instead of leaving the source untiled.
void makeTileable(vk::Image<float>& output, const vk::ImageView<float, float>& source, std::int32_t border);

} // namespace KELMIRO::fitting::carpaint::makeseamless
