/*
 * Packs the flake patches of a car paint BTF into textures for a shader. A threshold selects the
 * patches, an atlas size is chosen for them, and each patch gets a column and row in that atlas.
 * preparePatchTextures draws the patches there for every mip level, and prepareSynthTexture stores
 * the columns and rows in a lookup texture. Both work out selection and placement for themselves,
 * so they must be called with the same threshold, or the lookup points at the wrong patches. The
 * mip levels must exist before the patch textures are built.
 */
#include "carpaint/carpaint/CarPaintBTF.h"

#include "utils/logging/Logger.h"

#include <boost/format.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace KELMIRO::carpaint {

namespace {

// d, 1.5·d, 1.25·d, 1.75·d for d = 128 .. 8192, in this order.
constexpr std::array<std::uint64_t, 28> atlasCandidates = [] {
    // Seven doublings with four entries each fill the 28 places; a change of the limits needs a
    // new array size. The order is not ascending: it starts 128, 192, 160, 224. The last entry,
    // 14336, is the largest.
    std::array<std::uint64_t, 28> q{};
    std::size_t i = 0;
    for (std::uint64_t d = 128; d <= 8192; d *= 2) {
        q[i++] = d;
        q[i++] = d * 3 / 2;
        q[i++] = d * 5 / 4;
        q[i++] = d * 7 / 4;
    }
    return q;
}();

// Rounds down: 8 gives 3, 5 gives 2, and both 0 and 1 give 0.
int log2Floor(std::uint64_t n)
{
    int l = 0;
    while (n > 1) {
        n >>= 1;
        ++l;
    }
    return l;
}

} // namespace

// Returns width and height of the smallest candidate pair that holds the units in whole columns
// and rows; on equal areas the first one found stays. Ten units of 64 by 64 get 256 by 192, that
// is 4 columns and 3 rows, since 192 by 192 holds only 9.
std::pair<std::uint64_t, std::uint64_t> chooseAtlasSize(std::uint64_t units, std::uint64_t unitWidth,
                                                        std::uint64_t unitHeight)
{
    if (unitWidth == 0 || unitHeight == 0)
        throw std::runtime_error("Flake atlas units have no size");
    const std::uint64_t largest = atlasCandidates.back();
    std::pair<std::uint64_t, std::uint64_t> best{largest, largest};
    // If only the largest square fits, the strict comparison below never replaces it, and found
    // alone tells this case from a failure.
    std::uint64_t bestArea = largest * largest;
    bool found = false;
    for (std::size_t i = 0; i < atlasCandidates.size(); ++i) {
        const std::uint64_t height = atlasCandidates[i];
        const std::uint64_t rows = height / unitHeight;
        // Only the height's own entry and the next three serve as widths, which keeps the atlas
        // close to square. As the list is not sorted, a width can be below the height, such as 160
        // with 192.
        for (std::size_t j = i; j <= std::min<std::size_t>(i + 3, atlasCandidates.size() - 1); ++j) {
            const std::uint64_t width = atlasCandidates[j];
            if ((width / unitWidth) * rows < units)
                continue;
            found = true;
            if (width * height < bestArea) {
                best = {width, height};
                bestArea = width * height;
            }
        }
    }
    // The largest candidate would be kept without holding the units; what
    // was placed there would lie outside the atlas.
    if (!found)
        throw std::runtime_error((boost::format("%i flake patches of %ix%i texels do not fit into the largest texture")
                                  % units % unitWidth % unitHeight)
                                     .str());
    return best;
}

// A threshold of 0 or less selects every patch in index order; a high one may select none.
void CarPaintBTF::selectPatches(float threshold, std::vector<std::int32_t>& selection) const
{
    selection.clear();
    if (threshold > 0.0f && !hasNoFlakes()) {
        for (const PatchDeviation& entry : patchStdDev) {
            // Stopping here relies on patchStdDev being ordered from the largest deviation down;
            // otherwise later entries above the threshold would be lost.
            if (entry.deviation < threshold)
                break;
            selection.push_back(entry.patch);
        }
        return;
    }
    for (std::size_t i = 0; i < patches.size(); ++i)
        selection.push_back(static_cast<std::int32_t>(i));
}

// Fills positions by patch number, not by order of selection, and counts in patches, not texels,
// so that one table serves all mip levels.
void CarPaintBTF::placePatchesInAtlas(const std::vector<std::int32_t>& selection,
                                      std::pair<std::uint64_t, std::uint64_t>& atlasSize,
                                      std::vector<std::pair<std::int64_t, std::int64_t>>& positions) const
{
    positions.assign(patches.size(), {-1, -1});
    // The extra unit is a cell in which no patch is drawn; all patches left out of the selection
    // share it.
    atlasSize = chooseAtlasSize(selection.size() + 1, patchWidth, patchHeight);
    const std::uint64_t width = atlasSize.first;
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    for (std::int32_t index : selection) {
        if (index < 0 || static_cast<std::uint64_t>(index) >= patches.size())
            throw std::out_of_range((boost::format("Patch %i selected of %i") % index % patches.size()).str());
        positions[static_cast<std::size_t>(index)]
            = {static_cast<std::int64_t>(x / patchWidth), static_cast<std::int64_t>(y / patchHeight)};
        // The next patch would start at x + patchWidth and needs as much again. With a width of
        // 160 and patches of 64, x = 64 gives 192 and starts a new row, which matches the 160 / 64
        // = 2 columns counted by chooseAtlasSize.
        if (width < x + 2 * patchWidth) {
            x = 0;
            y += patchHeight;
        } else {
            x += patchWidth;
        }
    }
    // After the loop x and y stand on the first free cell, the one reserved above.
    const std::pair<std::int64_t, std::int64_t> spare{static_cast<std::int64_t>(x / patchWidth),
                                                      static_cast<std::int64_t>(y / patchHeight)};
    for (auto& position : positions)
        if (position.first < 0)
            position = spare;
}

// An empty source leaves the target as it is; other sources must have the target's channel count
// and lie fully inside it.
void blitHalfImage(HalfImage& target, std::uint64_t x, std::uint64_t y, const HalfImage& source)
{
    if (source.isEmpty())
        return;
    if (source.channels() != target.channels() || x + source.width() > target.width()
        || y + source.height() > target.height())
        throw std::out_of_range("Image copied outside the target");
    target.copyRegion(x, y, 0, source, 0, 0, 0, source.width(), source.height(), 1);
}

void CarPaintBTF::preparePatchTextures(std::vector<HalfImage>& textures, float threshold, bool singleTexture,
                                       std::map<std::string, VariantType>& shaderValues) const
{
    textures.clear();
    if (hasNoFlakes()) {
        // A one-texel texture stands in when there are no flakes, and shaderValues stays
        // untouched.
        textures.emplace_back(1, 1, 1, 3);
        return;
    }
    const std::uint64_t w0 = patches[0].width();
    const std::uint64_t h0 = patches[0].height();
    std::vector<std::int32_t> selection;
    selectPatches(threshold, selection);
    std::pair<std::uint64_t, std::uint64_t> atlas;
    std::vector<std::pair<std::int64_t, std::int64_t>> positions;
    placePatchesInAtlas(selection, atlas, positions);
    const auto [wa, ha] = atlas;
    BOOST_LOG_SEV(logger(), base::logging::ESeverity::info)
        << "  Use " << selection.size() << " of " << patches.size() << " Patches!";

    // Counts the levels down to a single texel: 64 by 32 gives 6 + 1 = 7. Level 0 is patches
    // itself, so mipLevels has to supply one fewer, and level l is found at index l - 1.
    const int levels = std::max(log2Floor(w0), log2Floor(h0)) + 1;
    if (mipLevels.size() < static_cast<std::size_t>(levels - 1))
        throw std::logic_error("Flake textures need the mip levels of prepareDecoding");
    const auto levelImage = [&](int l, std::int32_t patch) -> const HalfImage& {
        return l == 0 ? patches[static_cast<std::size_t>(patch)]
                      : mipLevels[static_cast<std::size_t>(l - 1)][static_cast<std::size_t>(patch)];
    };
    const auto levelSize = [&](int l) {
        const HalfImage& first = levelImage(l, 0);
        return std::pair<std::uint64_t, std::uint64_t>{first.width(), first.height()};
    };
    // Multiplies the column and row by the patch size of the level: column 3 starts at texel 192
    // when patches are 64 wide and at 48 when they are 16 wide.
    const auto blitLevel = [&](HalfImage& target, int l, std::uint64_t ox, std::uint64_t oy) {
        const auto [w, h] = levelSize(l);
        for (std::int32_t patch : selection) {
            const auto& [column, row] = positions[static_cast<std::size_t>(patch)];
            blitHalfImage(target, ox + static_cast<std::uint64_t>(column) * w, oy + static_cast<std::uint64_t>(row) * h,
                          levelImage(l, patch));
        }
    };

    if (singleTexture) {
        // Level 0 takes the upper ha rows; the smaller levels stand side by side in the strip of
        // ha / 2 below. For wa = 256 the x offsets run 0, 0, 128, 192 and so on, and the halving
        // widths never add up to more than wa.
        HalfImage& texture = textures.emplace_back(wa, ha + ha / 2, 1, channels);
        std::vector<float> offsets;
        std::uint64_t ox = 0;
        std::uint64_t oy = 0;
        for (int l = 0; l < levels; ++l) {
            const auto [w, h] = levelSize(l);
            BOOST_LOG_SEV(logger(), base::logging::ESeverity::info)
                << "  Flakes-MipLevel " << l << ": patch-size=" << w << "x" << h << ", offset=" << ox << "," << oy;
            // Stored before the skip below, so that btf_mip_offsets has a pair for each of the
            // NUM_MIP_LEVELS levels, even one that is not drawn.
            offsets.push_back(static_cast<float>(ox));
            offsets.push_back(static_cast<float>(oy));
            if (w == 1 && h == 1)
                continue;
            blitLevel(texture, l, ox, oy);
            oy = ha;
            if (l > 0)
                ox += std::max<std::uint64_t>(1, wa >> l);
        }
        shaderValues["NUM_MIP_LEVELS"] = levels;
        shaderValues["btf_mip_offsets"] = offsets;
        shaderValues["btf_patch_size"] = std::vector<int>{static_cast<int>(w0), static_cast<int>(h0)};
        shaderValues["btf_patchtex_size"] = std::vector<int>{static_cast<int>(wa), static_cast<int>(ha)};
        return;
    }

    shaderValues["btf_patchtex_size"] = std::vector<int>{static_cast<int>(wa), static_cast<int>(ha)};
    std::uint64_t width = wa;
    std::uint64_t height = ha;
    for (int l = 0; l < levels; ++l) {
        if (l > 0) {
            width /= 2;
            height /= 2;
        }
        const auto [w, h] = levelSize(l);
        BOOST_LOG_SEV(logger(), base::logging::ESeverity::info)
            << "  Flakes-MipLevel " << l << ": patch-size=" << w << "x" << h << ", mipmap-size=" << width << "x"
            << height;
        // Created before the skip, so the index in textures equals the mip level.
        HalfImage& texture = textures.emplace_back(width, height, 1, channels);
        if (w == 1 && h == 1)
            continue;
        blitLevel(texture, l, 0, 0);
    }
}

// Each synthesis map becomes a strip one texel wide and synthCols * synthRows high; the strips
// fill the texture from left to right, band by band.
void CarPaintBTF::prepareSynthTexture(utils::Texture<unsigned char>& texture, float threshold,
                                      std::map<std::string, VariantType>& shaderValues) const
{
    if (hasNoFlakes()) {
        texture = utils::Texture<unsigned char>(1, 1, 1, 3);
        return;
    }
    std::vector<std::int32_t> selection;
    selectPatches(threshold, selection);
    std::pair<std::uint64_t, std::uint64_t> atlas;
    std::vector<std::pair<std::int64_t, std::int64_t>> positions;
    placePatchesInAtlas(selection, atlas, positions);
    // The texels hold atlas positions in 8 bits; a larger atlas would wrap
    // them onto other patches.
    for (const auto& [column, row] : positions)
        if (column > 255 || row > 255)
            throw std::runtime_error(
                (boost::format("Flake atlas position (%i, %i) does not fit the 8-bit synthesis texture") % column % row)
                    .str());

    const std::uint64_t mapHeight = synthCols * synthRows;
    // Makes room for one strip per pair of view and light direction; the loop below relies on
    // synthMaps holding no more than that.
    const auto [width, height] = chooseAtlasSize(viewDirs.size() * lightDirs.size(), 1, mapHeight);
    texture = utils::Texture<unsigned char>(width, height, 1, 3);
    shaderValues["btf_synthtex_size"] = std::vector<int>{static_cast<int>(width), static_cast<int>(height)};
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    for (const SynthesisMap& map : synthMaps) {
        for (std::size_t j = 0; j < map.patches.size(); ++j) {
            // A patch below the threshold leads to the shared spare cell, so its texel still names
            // a place inside the atlas.
            const auto& [column, row] = positions[static_cast<std::size_t>(map.patches[j])];
            // The range check above already keeps both values below 256, so the remainder changes
            // nothing.
            texture(x, y + j, 0, 0) = static_cast<unsigned char>(column % 256);
            texture(x, y + j, 0, 1) = static_cast<unsigned char>(row % 256);
        }
        // With a width of 128, the map with index 128 starts at x = 0, y = mapHeight.
        if (++x == width) {
            x = 0;
            y += mapHeight;
        }
    }
}

} // namespace KELMIRO::carpaint
