/*
 * Reads a texture stored as three matrix factorisations, one per colour band, and evaluates its
 * colour for a view, a light and a surface position. Loading fills the blocks first, then lets the
 * XML header set the render size and the synthesis map, lowers the component counts and builds the
 * two direction tables. Evaluation relies on all of these: it looks up three weighted directions
 * on each side, takes the angular row of each pair and multiplies it with the one spatial row that
 * the surface position selects. A later header change repeats the header step against the blocks
 * already in memory.
 */
#include "legacy/btfdecode/Dfmf.h"

#include "legacy/btfdecode/Factorization.h"
#include "legacy/btfdecode/detail/BinaryReader.h"
#include "utils/ProgressListener.h"
#include "utils/SubProgressListenerProxy.h"
#include "vk/base/Utf8Path.h"

#include <boost/format.hpp>

#include <algorithm>
#include <stdexcept>

namespace KELMIRO::legacy::btfdecode {

using detail::BinaryReader;

namespace {


void setProgress(utils::ProgressListener* progress, double fraction)
{
    if (progress)
        progress->setProgress(fraction);
}

void setActionText(utils::ProgressListener* progress, const wchar_t* text)
{
    if (progress)
        progress->setActionText(std::wstring(text));
}

} // namespace

dfmf::dfmf()
{
    viewTable.resolution = 512;
    lightTable.resolution = 512;
}

void dfmf::load(std::istream& stream, const std::wstring& path, std::uint32_t /*flags*/,
                utils::ProgressListener* progress, float quality)
{
    container.read(stream, signature);
    BinaryReader reader(stream);
    const auto storedComponents = reader.read<std::uint32_t>("DFMF component count");
    decorrelation = reader.read<std::uint32_t>("DFMF decorrelation");
    reader.readBytes(reserved12.data(), reserved12.size(), "DFMF header");
    reader.readBytes(reserved36.data(), reserved36.size(), "DFMF header");

    setActionText(progress, L"Loading matrices");
    const std::uint32_t limit = componentLimit(storedComponents, quality);
    // Widened to 64 bits before multiplying, so that large direction or texel counts cannot wrap
    // and then match a block by accident.
    const std::uint64_t pairs = std::uint64_t{container.viewDirections.size()} * container.lightDirections.size();
    const std::uint64_t texels = std::uint64_t{container.width} * container.height;
    if (pairs == 0 || texels == 0)
        throw std::runtime_error("DFMF file without directions or texels");
    static const char* const bandNames[3] = {"Y", "U", "V"};
    for (std::size_t band = 0; band < 3; ++band) {
        decode::FactorizedBtfData& block = blocks[band];
        detail::readHalfFactorization(reader, block, limit);
        // evaluateCoords forms its row numbers without testing them. This check bounds them: a
        // pair number stays below views times lights, a texel number below width times height.
        if (block.firstRows != pairs || block.secondRows != texels)
            throw std::runtime_error("DFMF " + std::string(bandNames[band]) + " block of " +
                                     std::to_string(block.firstRows) + " x " + std::to_string(block.secondRows) +
                                     " rows does not match " + std::to_string(pairs) + " direction pairs and " +
                                     std::to_string(texels) + " texels");
        componentCount[band] = static_cast<std::uint32_t>(block.componentCount);
        setProgress(progress, 0.2 * static_cast<double>(band + 1));
    }

    setActionText(progress, L"Parsing XML");
    // Set before parsing, so that the directory is already in the description while the header is
    // read.
    description.sourceDirectory = vk::utf8Path(path).parent_path().string();
    description.parse(container.xmlText, {});
    // The stored grid stays as the container gives it; a synthesis map has to fit into it.
    applyDescription(false);

    // Lowers only the counts used for rendering; the blocks keep what they loaded. A Y block of 80
    // components renders with 36 at quality 0 or 1 and with all 80 at quality 2, where the limit
    // is 100.
    const int q = std::clamp(description.renderQuality, 0, 2);
    static constexpr std::uint32_t yLimits[3] = {36, 36, 100};
    static constexpr std::uint32_t uvLimits[3] = {4, 4, 8};
    componentCount[0] = std::min(componentCount[0], yLimits[q]);
    componentCount[1] = std::min(componentCount[1], uvLimits[q]);
    componentCount[2] = std::min(componentCount[2], uvLimits[q]);
    logLoadStep(boost::str(boost::format("Render components %d, %d, %d") % componentCount[0] % componentCount[1] %
                       componentCount[2]));

    logLoadStep("Prepare Lerp-tables...");
    if (progress) {
        // Sequential, so the listener hears from one thread only.
        viewTable.interpolateToZero = false;
        // The two tables differ in this flag, so they cannot be exchanged even when the view and
        // light directions are the same.
        lightTable.interpolateToZero = true;
        {
            utils::SubProgressListenerProxy stage(progress, 0.6, 0.8);
            buildFromAngles(viewTable, container.viewDirections, &stage);
        }
        progress->setProgress(0.8);
        {
            utils::SubProgressListenerProxy stage(progress, 0.8, 1.0);
            buildFromAngles(lightTable, container.lightDirections, &stage);
        }
        progress->setProgress(1.0);
    } else {
        buildDirectionTables(viewTable, container.viewDirections, lightTable, container.lightDirections);
    }
}

void dfmf::applyDescription(bool resizeStoredGrid)
{
    const utils::Texture<unsigned char>& map = description.synthMap;
    std::uint32_t storedWidth = container.width;
    std::uint32_t storedHeight = container.height;
    // Without a map the render texture is the stored one. Resetting the synthesis matters when an
    // earlier header had a map, since spatialRow tests the map's width to choose its path.
    if (map.width() == 0) {
        renderWidth = storedWidth;
        renderHeight = storedHeight;
        synthesis = Synthesis{};
        return;
    }
    const std::int64_t tileWidth = description.synthTileWidth;
    const std::int64_t tileHeight = description.synthTileHeight;
    const std::int64_t tilesX = description.synthTilesX;
    const std::int64_t tilesY = description.synthTilesY;
    // A new header may regroup the stored texels into another grid but not add any. 4 x 3 tiles of
    // 64 x 64 give a grid of 256 x 192, which needs at least 49152 spatial rows.
    if (resizeStoredGrid) {
        const std::int64_t newWidth = tileWidth * tilesX;
        const std::int64_t newHeight = tileHeight * tilesY;
        if (newWidth <= 0 || newHeight <= 0 ||
            static_cast<std::uint64_t>(newWidth) * static_cast<std::uint64_t>(newHeight) > blocks[0].secondRows)
            throw std::runtime_error("SynthMap tiles of " + std::to_string(tileWidth) + " x " +
                                     std::to_string(tileHeight) + " in " + std::to_string(tilesX) + " x " +
                                     std::to_string(tilesY) + " do not fit the stored texture");
        storedWidth = static_cast<std::uint32_t>(newWidth);
        storedHeight = static_cast<std::uint32_t>(newHeight);
    }
    // A negative tile size counts as 0 here, so the cast cannot turn it into a huge number; the
    // test below then refuses it.
    const std::uint64_t renderW = static_cast<std::uint64_t>(std::max<std::int64_t>(tileWidth, 0)) * map.width();
    const std::uint64_t renderH = static_cast<std::uint64_t>(std::max<std::int64_t>(tileHeight, 0)) * map.height();
    if (tileWidth <= 0 || tileHeight <= 0 || tilesX <= 0 || renderW > 0xffffffffu || renderH > 0xffffffffu)
        throw std::runtime_error("SynthMap with tiles of " + std::to_string(tileWidth) + " x " +
                                 std::to_string(tileHeight) + ", " + std::to_string(tilesX) +
                                 " a row, cannot address the stored texture");
    for (std::uint64_t y = 0; y < map.height(); ++y) {
        for (std::uint64_t x = 0; x < map.width(); ++x) {
            const std::int64_t tile = map(x, y, 0, 0);
            // Right and bottom are the exclusive edges of the tile in the stored grid. With 4
            // tiles a row of 64 x 64 texels, tile 5 is column 1, row 1 and ends at (128, 128).
            const std::int64_t right = (tile % tilesX + 1) * tileWidth;
            const std::int64_t bottom = (tile / tilesX + 1) * tileHeight;
            if (right > storedWidth || bottom > storedHeight)
                throw std::runtime_error("SynthMap tile " + std::to_string(tile) + " lies outside the stored " +
                                         std::to_string(storedWidth) + " x " + std::to_string(storedHeight) +
                                         " texels");
        }
    }
    // Nothing above has changed a member, so a header refused up to this point leaves the former
    // state usable.
    synthesis.map = map;
    synthesis.tileWidth = static_cast<std::uint32_t>(tileWidth);
    synthesis.tileHeight = static_cast<std::uint32_t>(tileHeight);
    synthesis.tilesX = static_cast<std::uint32_t>(tilesX);
    container.width = storedWidth;
    container.height = storedHeight;
    renderWidth = static_cast<std::uint32_t>(renderW);
    renderHeight = static_cast<std::uint32_t>(renderH);
}

// Maps a render position to a row of the spatial matrix. With 64 x 64 tiles, 4 a row, texel (200,
// 10) lies in map cell (3, 0) at offset (8, 10). If that cell names tile 5, the stored texel is
// (72, 74), and in a grid 256 wide the row is 74 * 256 + 72 = 19016.
std::uint64_t dfmf::spatialRow(float u, float v) const noexcept
{
    std::uint32_t x = texelColumn(u, renderWidth);
    std::uint32_t y = texelRow(v, renderHeight);
    if (synthesis.map.width() != 0) {
        const std::uint32_t tw = synthesis.tileWidth;
        const std::uint32_t th = synthesis.tileHeight;
        const std::uint32_t tile = synthesis.map(x / tw, y / th, 0, 0);
        x = (tile % synthesis.tilesX) * tw + x % tw;
        y = (tile / synthesis.tilesX) * th + y % th;
    }
    return std::uint64_t{y} * container.width + x;
}

void dfmf::evaluateCoords(float* out, float* weight, const float viewParam[2], const float lightParam[2], float u,
                          float v, bool halfComponents, int pointRepresentation) const
{
    if (weight)
        *weight = 1.0f;
    const std::uint64_t texel = spatialRow(u, v);
    const LerpWeights views = lookupDirection(viewTable, viewParam, pointRepresentation);
    const LerpWeights lights = lookupDirection(lightTable, lightParam, pointRepresentation);
    const std::uint64_t lightCount = container.lightDirections.size();
    const std::uint64_t counts[3] = {halfComponents ? componentCount[0] / 2 : componentCount[0], componentCount[1],
                                     componentCount[2]};
    const vk::half* spatial[3] = {blocks[0].secondRow(texel), blocks[1].secondRow(texel), blocks[2].secondRow(texel)};
    float sums[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const float w = views.weights[i] * lights.weights[j];
            // Skipped before the indices are used, so an entry without weight needs no valid
            // direction.
            if (w == 0.0f)
                continue;
            const std::uint64_t p = std::uint64_t{views.indices[i]} * lightCount + lights.indices[j];
            float yuv[3];
            for (int b = 0; b < 3; ++b)
                yuv[b] = halfDot(blocks[b].firstRow(p), spatial[b], counts[b]);
            // Applied to each pair before weighting, so the sums blend expanded Y values and
            // reconstructRgb receives them in that form.
            if (decorrelation == decorrelationYuvLogY)
                expandSquaredY(yuv);
            for (int b = 0; b < 3; ++b)
                sums[b] += w * yuv[b];
        }
    }
    reconstructRgb(decorrelation, sums, out);
}

// Projects both directions to the stereographic plane; the final 1 tells the table lookup that the
// coordinates are of that kind.
void dfmf::evaluate(float* out, float* weight, const float view[3], const float light[3], float u, float v,
                    bool halfComponents) const
{
    const std::array<float, 2> viewPoint = stereographicPoint(view);
    const std::array<float, 2> lightPoint = stereographicPoint(light);
    evaluateCoords(out, weight, viewPoint.data(), lightPoint.data(), u, v, halfComponents, 1);
}

// Text and description are replaced before the check, so after a throw they hold the new header
// while sizes and synthesis keep the old one. The component counts stay as load set them, whatever
// render quality the new text asks for.
void dfmf::setHeaderText(const std::string& text)
{
    container.xmlText = text;
    description.parse(text, {});
    applyDescription(true);
}

} // namespace KELMIRO::legacy::btfdecode
