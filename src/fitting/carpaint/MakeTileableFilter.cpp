/*
 * Makes textures repeatable by cutting them down to a smaller tile whose overlapping margins are
 * joined along minimum-cost seams. apply picks a reference grid from the finest resolutions,
 * findSeams measures pixel differences on it and gets one top-to-bottom and one left-to-right seam
 * from findClosedSeam, and each mip level of the eligible resources is then rebuilt along them.
 * Seams are stored as fractions of the overlap, which lets one pair serve levels of different
 * size. Results replace entries of the caller's list; makeTileable wraps this for one image with a
 * per-thread filter that reuses its output.
 */
#include "fitting/carpaint/MakeTileableFilter.h"

#include "utils/logging/Logger.h"
#include "ymf/core/YmfBaseNode.h"
#include "ymf/nodes/YmfKelmiroToolNodes.h"

#include <boost/log/sources/record_ostream.hpp>
#include <hdf5.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace KELMIRO::fitting::carpaint::makeseamless {

using ymf::resource::Resource;

namespace {

const char* const noCentreMessage = "set cardinality of closed interval must not be less than 1";

// Returns 0 when there is no first layer or it has no levels, which makes isEligible reject the
// resource.
std::uint64_t depthOfFirstLayer(const Resource& resource)
{
    const auto& layers = resource.getLayers();
    if (layers.empty() || !layers.front() || layers.front()->empty())
        return 0;
    return layers.front()->front().depth();
}

// Resources that fail this test take no part in the seam search and stay in the list unchanged.
// Passing it also guarantees that the first layer has a level 0, which ReferencePixels
// dereferences without checking.
bool isEligible(const std::shared_ptr<Resource>& resource)
{
    return resource && resource->getPhysicalWidth() * resource->getPhysicalHeight() != 0.0
        && depthOfFirstLayer(*resource) == 1;
}

// The channels of reference pixel (x, y): straight from the top mip image
// of a single one-layer resource, otherwise all resources' (and layers')
// values one after another, looked up at the pixel's normalised position.
class ReferencePixels
{
public:
    // Keeps references to the list and the origin, so both must outlive this object. The list must
    // not be empty.
    ReferencePixels(const ResourceList& resources, const ymf::TextureOrigin& origin, std::int32_t width,
                    std::int32_t height)
        : resources(resources)
        , origin(origin)
        , width(width)
        , height(height)
    {
        if (resources.size() == 1 && resources.front()->getLayers().size() == 1) {
            direct = &resources.front()->getLayers().front()->front();
            channelCount = direct->channels();
        } else {
            channelCount = ymf::resource::totalChannelCount(resources);
            // Interpolation is needed only when the resources do not share one resolution, since a
            // reference pixel then falls between the pixels of some of them.
            interpolate = !ymf::resource::commonResolution(resources, 0, nullptr);
        }
        for (auto& buffer : buffers)
            buffer.resize(channelCount);
    }

    std::uint64_t channels() const noexcept { return channelCount; }

    // Valid until the same buffer slot is read again.
    const float* at(std::int32_t x, std::int32_t y, int slot)
    {
        if (direct)
            return &(*direct)(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y), 0, 0);
        // Half a pixel is added to sample at pixel centres: x = 0 of width 4 gives u = 0.125.
        const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
        const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
        std::vector<float>& buffer = buffers[slot];
        if (!ymf::resource::getConcatenatedValuesAt(resources, buffer.data(), buffer.size(), u, v, origin, 0,
                                                    interpolate, true))
            throw std::runtime_error("Texture values could not be read");
        return buffer.data();
    }

    // Uses a separate buffer slot for each pixel, because a second read into the same slot would
    // overwrite the first and make the distance 0.
    float distance(std::int32_t xa, std::int32_t ya, std::int32_t xb, std::int32_t yb)
    {
        const float* a = at(xa, ya, 0);
        const float* b = at(xb, yb, 1);
        return MakeTileableFilterMinCut<0>::pixelDistance(a, b, channelCount);
    }

private:
    const ResourceList& resources;
    const ymf::TextureOrigin& origin;
    std::int32_t width;
    std::int32_t height;
    const vk::Image<float>* direct = nullptr;
    std::uint64_t channelCount = 0;
    bool interpolate = false;
    std::vector<float> buffers[2];
};

// Rounds halves up, so 2.5 pixels become 3.
std::int64_t roundedPixels(double physical, double resolution)
{
    return static_cast<std::int64_t>(std::floor(physical * resolution + 0.5));
}

// Which entry of a seam stored as fractions serves pixel `offset` of a kept
// extent `kept`.
std::size_t seamEntry(const std::vector<float>& seam, std::int64_t offset, std::int64_t kept)
{
    // Maps pixel centres from the level's grid to the seam's: with 12 entries and 6 kept pixels,
    // offset 0 gives entry 1 and offset 5 gives entry 11. The seam must not be empty, or the clamp
    // below would have an upper bound of -1.
    const double scale = static_cast<double>(seam.size()) / static_cast<double>(kept);
    const auto index = static_cast<std::int64_t>(std::floor((static_cast<double>(offset) + 0.5) * scale));
    return static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(seam.size()) - 1));
}

} // namespace

// Turns a failure into status 1 and a log entry instead of an exception. Resources that apply had
// already replaced before the failure stay replaced.
template <class T> void Filter<T>::run(ResourceList& resources, const Resolutions& resolutions)
{
    try {
        status = apply(resources, resolutions);
    } catch (const std::exception& e) {
        BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::error) << e.what();
        status = 1;
    }
}

// The template's run is defined here, so it is instantiated here for other translation units to
// link against.
template class Filter<float>;

// Reuses an existing child of this name, so saving again writes to the same node. Returns false
// without writing a dataset if that child is not a preset node.
bool MakeTileableFilterMinCut<0>::saveSettings(ymf::YmfBaseNode* node)
{
    const std::string name = "MakeTileableMinCut";
    ymf::YmfBaseNode* child = node->getChild(name);
    if (!child)
        child = node->createChild(name, ymf::YmfPresetNode::typeName(), true);
    auto* preset = dynamic_cast<ymf::YmfPresetNode*>(child);
    if (!preset)
        return false;
    const std::uint8_t enabled = Enabled ? 1 : 0;
    const hsize_t one = 1;
    preset->writeBooleanDataset("Enabled", &enabled, 1, &one);
    preset->writeDataset("OverlapPercent", &OverlapPercent, H5T_NATIVE_FLOAT, sizeof(float), 1, &one);
    preset->clearDatatypeTags("OverlapPercent");
    return true;
}

// Returns null for an ineligible input, which tells apply to leave that entry alone. With caching
// on, the result is shared with outputCache and the next call for the same index hands out the
// same object, so a caller that wants to keep the pixels must copy them.
std::shared_ptr<Resource> MakeTileableFilterMinCut<0>::makeOutputResource(const ResourceList& resources,
                                                                          std::size_t index)
{
    const std::shared_ptr<Resource>& input = resources.at(index);
    const bool eligible = isEligible(input);
    auto makeNew = [&] {
        auto out = std::make_shared<Resource>(
            1, input->getType(), Resource::PhysicalSize{input->getPhysicalWidth(), input->getPhysicalHeight()},
            input->getTextureOrigin(), false);
        out->appendLayer(std::make_shared<Resource::Layer>(), {}, {});
        return out;
    };
    if (!caching)
        return eligible ? [&] {
            auto out = makeNew();
            input->copyAttributesTo(*out);
            return out;
        }()
                        : nullptr;
    outputCache.resize(resources.size());
    std::shared_ptr<Resource>& slot = outputCache[index];
    // Dropping the slot keeps an output made for an earlier list from lingering at this index.
    if (!eligible) {
        slot.reset();
        return nullptr;
    }
    if (!slot)
        slot = makeNew();
    // Repeated on each call because a cached output may have been made for a different input.
    input->copyAttributesTo(*slot);
    return slot;
}

// Euclidean distance over the channels; differences (3, 4) give 5, and zero channels give 0.
float MakeTileableFilterMinCut<0>::pixelDistance(const float* a, const float* b, std::uint64_t channels)
{
    float sum = 0.0f;
    for (std::uint64_t c = 0; c < channels; ++c) {
        const float d = a[c] - b[c];
        sum += d * d;
    }
    return std::sqrt(sum);
}

// Dynamic programming over a rows × n cost grid: each cell adds the cheapest of its three
// neighbours in the row above, so the last row holds total path costs. The surface is overwritten
// with these sums. A firstRow above 1 resumes an earlier run: the rows before it must still hold
// their sums, steps and starts, and the rows from it on must hold fresh single-cell costs.
float MakeTileableFilterMinCut<0>::findClosedSeam(std::vector<float>& seam, std::vector<float>& surface, std::int32_t n,
                                                  std::int32_t rows, std::vector<std::int32_t>& steps,
                                                  std::vector<std::int32_t>& starts, std::int32_t firstRow)
{
    // The seam is left as it was, so without an overlap it stays empty, which callers test for.
    if (rows <= 0 || n <= 0)
        return 0.0f;
    float* s = surface.data();
    for (std::int32_t k = std::max(firstRow, 1); k < rows; ++k)
        for (std::int32_t j = 0; j < n; ++j) {
            const float* previous = s + static_cast<std::size_t>(k - 1) * n;
            const float left = j >= 1 ? previous[j - 1] : FLT_MAX;
            const float mid = previous[j];
            const float right = j < n - 1 ? previous[j + 1] : FLT_MAX;
            std::int32_t step;
            // Ties with the middle go straight down, and a tie between left and right below the
            // middle goes right: costs 1, 3, 1 give step 1.
            if (left < right)
                step = left < mid ? -1 : 0;
            else
                step = right < mid ? 1 : 0;
            const std::size_t cell = static_cast<std::size_t>(k) * n + j;
            s[cell] += previous[j + step];
            steps[cell] = step;
            // Carries along the row 0 column where the path began; row 1 takes it directly from
            // its step, since row 0 has no starts of its own.
            starts[cell] = k == 1 ? j + step : starts[static_cast<std::size_t>(k - 1) * n + j + step];
        }

    const std::size_t last = static_cast<std::size_t>(rows - 1) * n;
    std::int32_t end = -1;
    for (std::int32_t j = 0; j < n; ++j) {
        // The tile repeats, so the seam's last row meets its first row again; only paths ending
        // within one column of their start join up there.
        if (rows > 1 && std::abs(starts[last + j] - j) > 1)
            continue;
        if (end < 0 || s[last + j] < s[last + end])
            end = j;
    }
    // If no path closes, the cost is FLT_MAX and the seam is traced back from column 0.
    const float cost = end < 0 ? FLT_MAX : s[last + end];
    std::int32_t column = std::max(end, 0);
    seam.resize(static_cast<std::size_t>(rows));
    for (std::int32_t k = rows - 1; k >= 0; --k) {
        // Stores the column's centre as a fraction, so that floor(n × value) gives the column
        // back: column 3 of 8 becomes 0.4375, and 8 × 0.4375 = 3.5 floors to 3.
        seam[k] = (static_cast<float>(column) + 0.5f) / static_cast<float>(n);
        column += steps[static_cast<std::size_t>(k) * n + column];
    }
    return cost;
}

// Computes both seams independently, keeps the cheaper one, then searches the other again with the
// corner costs that the kept seam really produces. Returns the cost of that second search.
float MakeTileableFilterMinCut<0>::findSeams(std::vector<float>& seamV, std::vector<float>& seamH,
                                             const ResourceList& eligible, const ymf::TextureOrigin& origin,
                                             std::pair<double, double> newPhysicalSize,
                                             std::pair<std::int32_t, std::int32_t> referenceSize,
                                             std::pair<double, double> referenceResolution)
{
    const std::int32_t W = referenceSize.first;
    const std::int32_t H = referenceSize.second;
    // At least half is kept, so the overlap never exceeds the kept size and the corner indices
    // below cannot go negative. A width of 120 with 100 pixels to keep gives ow = 20.
    const auto Wk = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::max<std::int64_t>((W + 1) / 2, roundedPixels(newPhysicalSize.first, referenceResolution.first)), 0, W));
    const auto Hk = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::max<std::int64_t>((H + 1) / 2, roundedPixels(newPhysicalSize.second, referenceResolution.second)), 0, H));
    const std::int32_t ow = W - Wk;
    const std::int32_t oh = H - Hk;
    ReferencePixels pixels(eligible, origin, W, H);

    // V: Hk rows (image rows oh …) × ow columns (column pairs c, c + Wk).
    const std::size_t cellsV = static_cast<std::size_t>(Hk) * ow;
    std::vector<float> V(cellsV);
    std::vector<std::int32_t> stepsV(cellsV, 0), startsV(cellsV, 0);
    for (std::int32_t y = oh; y < H; ++y)
        for (std::int32_t c = 0; c < ow; ++c) {
            float& cell = V[static_cast<std::size_t>(y - oh) * ow + c];
            cell = pixels.distance(c + Wk, y, c, y);
            if (y >= Hk) {
                // The rows that also wrap onto the top blend towards the
                // difference there, so the seam can close over the corner.
                const float t = static_cast<float>(y + 1 - Hk) / static_cast<float>(oh + 1);
                cell = (1.0f - t) * cell + t * pixels.distance(c + Wk, y - Hk, c, y - Hk);
            }
        }
    // G: Wk rows (image columns ow …) × oh columns (row pairs r, r + Hk).
    const std::size_t cellsG = static_cast<std::size_t>(Wk) * oh;
    std::vector<float> G(cellsG);
    std::vector<std::int32_t> stepsG(cellsG, 0), startsG(cellsG, 0);
    for (std::int32_t x = ow; x < W; ++x)
        for (std::int32_t r = 0; r < oh; ++r) {
            float& cell = G[static_cast<std::size_t>(x - ow) * oh + r];
            cell = pixels.distance(x, r + Hk, x, r);
            if (x >= Wk) {
                // Same blend as for V, now for columns that wrap onto the left edge: with ow = 3,
                // t runs through 0.25, 0.5 and 0.75.
                const float t = static_cast<float>(x - Wk + 1) / static_cast<float>(ow + 1);
                cell = (1.0f - t) * cell + t * pixels.distance(x - Wk, r + Hk, x - Wk, r);
            }
        }

    const float costV = findClosedSeam(seamV, V, ow, Hk, stepsV, startsV, 1);
    const float costH = findClosedSeam(seamH, G, oh, Wk, stepsG, startsG, 1);

    if (costV <= costH) {
        // Keep the vertical seam and redo the corner of G as the tile will
        // show it: beyond the vertical seam the left band replaces the right.
        for (std::int32_t r = 0; r < oh; ++r) {
            // Entry k of seamV belongs to image row oh + k, so this index is the entry for row Hk
            // + r, the lower row of the pair.
            const std::int32_t s = seamV.empty() ? 0 : static_cast<std::int32_t>(std::floor(ow * seamV[Hk - oh + r]));
            for (std::int32_t x = Wk; x < W; ++x) {
                const std::int32_t source = x < s + Wk ? x : x - Wk;
                G[static_cast<std::size_t>(x - ow) * oh + r] = pixels.distance(source, r + Hk, source, r);
            }
        }
        // Only the last ow rows of G were rewritten, so accumulation resumes at the first of them.
        // When ow equals Wk all rows are fresh and row 0 serves as the base again.
        return findClosedSeam(seamH, G, oh, Wk, stepsG, startsG, std::max(1, Wk - ow));
    }
    for (std::int32_t c = 0; c < ow; ++c) {
        // Entry k of seamH belongs to image column ow + k, so this reads column Wk + c.
        const std::int32_t s = seamH.empty() ? 0 : static_cast<std::int32_t>(std::floor(oh * seamH[c + Wk - ow]));
        for (std::int32_t y = Hk; y < H; ++y) {
            const std::int32_t source = y < s + Hk ? y : y - Hk;
            V[static_cast<std::size_t>(y - oh) * ow + c] = pixels.distance(c + Wk, source, c, source);
        }
    }
    // With oh = 0 the first row equals Hk, so nothing is accumulated twice and the earlier sums
    // are just traced again.
    return findClosedSeam(seamV, V, ow, Hk, stepsV, startsV, std::max(1, Hk - oh));
}

// Copies one pixel, or averages it with its counterpart one tile period away when it lies on a
// seam; where both seams cross, four pixels are averaged. A pixel on the vertical seam must have
// sx + keptWidth inside the source, and likewise for rows. The channels of a pixel are read and
// written as one contiguous run.
void MakeTileableFilterMinCut<0>::writeTilePixel(vk::Image<float>& out, std::uint64_t outX, std::uint64_t outY,
                                                 std::uint64_t z, const vk::Image<float>& src, std::uint64_t sx,
                                                 std::uint64_t sy, std::uint64_t keptWidth, std::uint64_t keptHeight,
                                                 bool onV, bool onH)
{
    const std::uint64_t channels = out.channels();
    float* target = &out(outX, outY, z, 0);
    const float* a = &src(sx, sy, z, 0);
    if (!onV && !onH) {
        std::copy_n(a, channels, target);
        return;
    }
    if (onV && onH) {
        const float* b = &src(sx + keptWidth, sy, z, 0);
        const float* c = &src(sx, sy + keptHeight, z, 0);
        const float* d = &src(sx + keptWidth, sy + keptHeight, z, 0);
        for (std::uint64_t k = 0; k < channels; ++k)
            target[k] = (a[k] + b[k] + c[k] + d[k]) * 0.25f;
        return;
    }
    const float* b = onV ? &src(sx + keptWidth, sy, z, 0) : &src(sx, sy + keptHeight, z, 0);
    for (std::uint64_t k = 0; k < channels; ++k)
        target[k] = (a[k] + b[k]) * 0.5f;
}

// Expects one resolution per resource, in pixels per physical unit; a shorter list throws from at.
// Returns 0 without touching the list when there is no common physical size or nothing is
// eligible.
std::int32_t MakeTileableFilterMinCut<0>::apply(ResourceList& resources, const Resolutions& resolutions)
{
    Resource::PhysicalSize physical{0.0, 0.0};
    if (!ymf::resource::commonPhysicalSize(resources, &physical))
        return 0;
    // The physical size shrinks with the pixel count, so the tile keeps the pixel density of its
    // source.
    const std::pair<double, double> newPhysical{physical.first * (1.0 - OverlapPercent),
                                                physical.second * (1.0 - OverlapPercent)};

    ResourceList eligible;
    double rx = 0.0, ry = 0.0;
    std::int32_t W = 1, H = 1;
    for (std::size_t i = 0; i < resources.size(); ++i) {
        if (!isEligible(resources[i]))
            continue;
        eligible.push_back(resources[i]);
        const auto& resolution = resolutions.at(i);
        // The axes are chosen separately, so W and H can come from different resources.
        if (resolution.first > rx) {
            rx = resolution.first;
            W = static_cast<std::int32_t>(resources[i]->getWidth(0));
        }
        if (resolution.second > ry) {
            ry = resolution.second;
            H = static_cast<std::int32_t>(resources[i]->getHeight(0));
        }
    }
    if (eligible.empty())
        return 0;
    // Sources are read in this one orientation and outputs are labelled with it, so the seams fit
    // all of them.
    const ymf::TextureOrigin origin = eligible.front()->getTextureOrigin();

    std::vector<float> seamV, seamH;
    findSeams(seamV, seamH, eligible, origin, newPhysical, {W, H}, {rx, ry});

    for (std::size_t i = 0; i < resources.size(); ++i) {
        const std::shared_ptr<Resource> input = resources[i];
        std::shared_ptr<Resource> out = makeOutputResource(resources, i);
        if (!out)
            continue;
        out->setTextureOrigin(origin);
        out->setPhysicalSize(newPhysical.first, newPhysical.second);
        const std::size_t levels = input->maxMipLevelCount();
        out->setMipLevelCount(levels);
        Resource::Layer& outLevels = *out->getLayers().front();
        const auto& resolution = resolutions.at(i);
        for (std::size_t L = 0; L < levels; ++L) {
            Resource::Level read;
            const Resource::Level* srcPtr
                = input->getImage(read, origin, L, false, std::nullopt, std::nullopt, nullptr, true);
            if (!srcPtr)
                throw std::runtime_error("Texture level could not be read");
            // A cached output run through the filter again is its own input:
            // its level is about to be replaced, so read from a copy. Any
            // other source is read in place.
            const bool aliasesOutput = std::any_of(outLevels.begin(), outLevels.end(),
                                                   [&](const Resource::Level& l) { return &l == srcPtr; });
            if (aliasesOutput)
                read.assign(*srcPtr);
            const Resource::Level& src = aliasesOutput ? read : *srcPtr;
            const auto srcW = static_cast<std::int64_t>(src.width());
            const auto srcH = static_cast<std::int64_t>(src.height());
            // The kept size is halved per level but never drops below half the level: 100 of 120
            // pixels at level 3 is 12 of 15, leaving an overlap of 3.
            const std::int64_t Wk = std::max((srcW + 1) / 2, roundedPixels(newPhysical.first, resolution.first) >> L);
            const std::int64_t Hk = std::max((srcH + 1) / 2, roundedPixels(newPhysical.second, resolution.second) >> L);
            if (Wk > srcW || Hk > srcH)
                throw std::invalid_argument("Tile larger than the texture");
            const std::int64_t ow = srcW - Wk, oh = srcH - Hk;
            // Tile pixel X shows source column X + hw, which puts the tile's edge in the middle of
            // the overlap: with Wk = 100 and ow = 20, X = 0..99 covers columns 10..109.
            const std::int64_t hw = ow / 2, hh = oh / 2;
            // Wk is at least half of srcW, so the difference cannot be negative; it is 0 when
            // exactly half is kept, as with 60 of 120.
            if (Wk - ow == 0 || Hk - oh == 0)
                throw std::invalid_argument(noCentreMessage);

            Resource::Level& level = outLevels[L];
            level.resize(static_cast<std::uint64_t>(Wk), static_cast<std::uint64_t>(Hk), src.depth(), src.channels());
            // The part outside both overlaps needs no seam and is copied as a block: in the
            // example above, columns 20..99 go to 10..89.
            level.copyRegion(static_cast<std::uint64_t>(ow - hw), static_cast<std::uint64_t>(oh - hh), 0, src,
                             static_cast<std::uint64_t>(ow), static_cast<std::uint64_t>(oh), 0,
                             static_cast<std::uint64_t>(Wk - ow), static_cast<std::uint64_t>(Hk - oh), src.depth());

            const bool useV = ow >= 1 && !seamV.empty();
            const bool useH = oh >= 1 && !seamH.empty();
            for (std::uint64_t z = 0; z < src.depth(); ++z)
                for (std::int64_t Y = 0; Y < Hk; ++Y) {
                    const std::int64_t y = Y + hh;
                    const bool centreRow = !useH || (oh <= y && y < Hk);
                    // seamV starts at source row oh, so a row above that is looked up at its
                    // repeat one period down: with oh = 20 and Hk = 100, row 10 uses row 110,
                    // offset 90.
                    const std::int64_t yy = y >= oh ? y : y + Hk;
                    for (std::int64_t X = 0; X < Wk; ++X) {
                        const std::int64_t x = X + hw;
                        if (centreRow && ow <= x && x < Wk)
                            continue;
                        const std::int64_t xx = x >= ow ? x : x + Wk;
                        const std::int64_t sc = useV
                            ? static_cast<std::int64_t>(std::floor(ow * seamV[seamEntry(seamV, yy - oh, Hk)]))
                            : 0;
                        const std::int64_t sr = centreRow
                            ? 0
                            : static_cast<std::int64_t>(std::floor(oh * seamH[seamEntry(seamH, xx - ow, Wk)]));
                        // Moves the column by one period where needed so that it lies in [sc, sc +
                        // Wk), the strip this row's seam keeps. With Wk = 100 and sc = 8, column
                        // 107 stays, while 108 becomes 8 and, lying on the seam, is averaged with
                        // 108.
                        const std::int64_t sx = x < sc ? x + Wk : (x < sc + Wk ? x : x - Wk);
                        const std::int64_t sy = y < sr ? y + Hk : (y < sr + Hk ? y : y - Hk);
                        writeTilePixel(level, static_cast<std::uint64_t>(X), static_cast<std::uint64_t>(Y), z, src,
                                       static_cast<std::uint64_t>(sx), static_cast<std::uint64_t>(sy),
                                       static_cast<std::uint64_t>(Wk), static_cast<std::uint64_t>(Hk), useV && sx == sc,
                                       useH && sy == sr);
                    }
                }
        }
        resources[i] = out;
    }
    return 0;
}

void makeTileable(vk::Image<float>& output, const vk::ImageView<float, float>& source, std::int32_t border)
{
    // Per thread, the filter keeps its output level and the source copy
    // keeps its buffer from call to call: bins of one size then reuse the
    // same pages instead of faulting in fresh ones for every texture.
    thread_local MakeTileableFilterMinCut<0> filter;
    thread_local vk::Image<float> copy;
    filter.caching = true;
    filter.Enabled = true;
    const auto W0 = static_cast<double>(source.width());
    const auto H0 = static_cast<double>(source.height());
    // The fraction comes from the width but applies to both axes: a 120 × 60 source with border 10
    // gives 1/6, hence 20 overlapping columns and 10 rows. At the upper limit an even width leaves
    // no centre and apply throws.
    filter.OverlapPercent = std::clamp(static_cast<float>(2.0 * border / W0), 0.0f, 0.5f);

    copy.resize(source.dimensions());
    float* values = copy.data();
    for (std::uint64_t i = 0, n = copy.elementCount(); i < n; ++i)
        values[i] = source[i];
    // The 30 matches the resolution passed to apply, so it cancels out and physical sizes convert
    // back to the source's pixel counts.
    auto resource
        = std::make_shared<Resource>(1, ymf::resource::ResourceType::Color,
                                     Resource::PhysicalSize{W0 / 30.0, H0 / 30.0}, ymf::TextureOrigin::TOP_LEFT, false);
    auto layer = std::make_shared<Resource::Layer>();
    layer->emplace_back();
    // Swapping hands the pixels to the layer without a second copy.
    static_cast<vk::Image<float>&>(layer->front()).swap(copy);
    resource->appendLayer(layer, {}, {});
    ResourceList list{resource};
    // Whatever happens, the source buffer goes back for the next call.
    struct GiveBack
    {
        Resource::Layer& layer;
        // Declared after layer, the guard is destroyed first and so still finds the level it swaps
        // with.
        ~GiveBack()
        {
            if (!layer.empty())
                static_cast<vk::Image<float>&>(layer.front()).swap(copy);
        }
    } giveBack{*layer};
    // The filter's own error reaches the caller: an untiled canvas would
    // show seams on every repeat of the texture.
    filter.apply(list, {{30.0, 30.0}});

    const auto& layers = list.front()->getLayers();
    if (layers.empty() || !layers.front() || layers.front()->empty())
        throw std::out_of_range("Tileable texture without image");
    // Copied, not swapped out, because the filter's cache owns this level and reuses it on the
    // next call. If apply had nothing eligible, as with a source depth other than 1, the list
    // still holds the input and the output is the unchanged source.
    output.assign(layers.front()->front());
}

} // namespace KELMIRO::fitting::carpaint::makeseamless
