/*
 * Reads a BWF file and evaluates it at a texel for a pair of view and light directions. The data
 * is split into spatial and angular clusters, with one factorised block for each combination and
 * colour band. load reads the header, the index arrays and the blocks in stream order, validates
 * the indices, then builds the direction tables. evaluateCoords relies on that validation and
 * indexes the blocks without checks of its own; evaluate merely converts direction vectors to the
 * points it expects.
 */
#include "legacy/btfdecode/Bwf.h"

#include "legacy/btfdecode/Factorization.h"
#include "legacy/btfdecode/detail/BinaryReader.h"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace KELMIRO::legacy::btfdecode {

using detail::BinaryReader;

namespace {

void readIndexArray(BinaryReader& reader, std::vector<std::uint32_t>& target, std::uint64_t count, const char* field)
{
    // The count is derived from the file's own header, so it is put to requireElements before the
    // resize allocates memory for it.
    reader.requireElements(count, sizeof(std::uint32_t), field);
    target.resize(count);
    reader.readBytes(target.data(), count * sizeof(std::uint32_t), field);
}


} // namespace

bwf::bwf()
{
    viewTable.resolution = 512;
    lightTable.resolution = 512;
}

// Throws when the data is inconsistent. The members are filled as the reading goes on, so after an
// exception the object is partly loaded and should be discarded.
void bwf::load(std::istream& stream, const std::wstring& /*path*/, std::uint32_t /*flags*/,
               utils::ProgressListener* /*progress*/, float quality)
{
    container.read(stream, signature);
    description.parse(container.xmlText, {});

    BinaryReader reader(stream);
    const auto storedComponents = reader.read<std::uint32_t>("BWF component count");
    spatialClusterCount = reader.read<std::uint32_t>("BWF spatial cluster count");
    angularClusterCount = reader.read<std::uint32_t>("BWF angular cluster count");
    colorModel = reader.read<std::uint32_t>("BWF colour model");
    reader.skip(3 * sizeof(std::uint32_t), "BWF header");
    const std::uint32_t limit = componentLimit(storedComponents, quality);

    // Widening one factor first makes the product 64 bits wide: 70000 x 70000 texels is 4.9
    // billion, more than 32 bits can hold.
    const std::uint64_t texels = std::uint64_t{container.width} * container.height;
    const std::uint64_t pairs = std::uint64_t{container.viewDirections.size()} * container.lightDirections.size();
    const std::uint64_t blockCount = std::uint64_t{spatialClusterCount} * angularClusterCount;
    // Zero blocks must stop here, because front() is called on each band's block list below and
    // would be undefined on an empty one.
    if (blockCount == 0 || pairs == 0 || texels == 0)
        throw std::runtime_error("BWF file without blocks, directions or texels");

    logLoadStep("Load blocks per band...");
    for (std::size_t band = 0; band < 3; ++band) {
        std::vector<std::uint32_t> bandSpatialCluster, bandSpatialRow, bandAngularCluster, bandAngularRow;
        readIndexArray(reader, bandSpatialCluster, texels, "BWF spatial clusters");
        readIndexArray(reader, bandSpatialRow, texels, "BWF spatial rows");
        readIndexArray(reader, bandAngularCluster, pairs, "BWF angular clusters");
        readIndexArray(reader, bandAngularRow, pairs, "BWF angular rows");
        reader.requireElements(blockCount, kMinFactorizationBytes, "BWF block list");
        std::vector<decode::FactorizedBtfData>& bandBlocks = blocks[band];
        bandBlocks.clear();
        bandBlocks.resize(blockCount);
        for (decode::FactorizedBtfData& block : bandBlocks) {
            detail::readHalfFactorization(reader, block, limit);
            // The first block is read before anything is compared and then passes against itself.
            // Equal counts let evaluateCoords use a single component count per band.
            if (block.componentCount != bandBlocks.front().componentCount)
                throw std::runtime_error("BWF blocks of band " + std::to_string(band) +
                                         " keep different component counts");
        }
        componentCount[band] = static_cast<std::uint32_t>(bandBlocks.front().componentCount);
        logLoadStep(boost::str(boost::format("Band %i has %i components") % band % componentCount[band]));
        // The file repeats the index arrays for each band. The first set is kept and the other two
        // must be equal to it, which is why evaluateCoords can look up cluster and row once for
        // all three bands.
        if (band == 0) {
            spatialCluster = std::move(bandSpatialCluster);
            spatialRow = std::move(bandSpatialRow);
            angularCluster = std::move(bandAngularCluster);
            angularRow = std::move(bandAngularRow);
        } else if (bandSpatialCluster != spatialCluster || bandSpatialRow != spatialRow ||
                   bandAngularCluster != angularCluster || bandAngularRow != angularRow) {
            throw std::runtime_error("Per-channel cluster indices not supported");
        }
    }
    // Has to wait until all three bands are read, because the row limits are minima over the
    // blocks of every band.
    checkIndices();

    logLoadStep("Prepare Lerp-tables...");
    buildDirectionTables(viewTable, container.viewDirections, lightTable, container.lightDirections);
}

// Makes the unchecked lookups of evaluateCoords valid. Angular indices must all be in range,
// whereas a spatial cluster out of range is accepted and its row is then not looked at.
void bwf::checkIndices() const
{
    const std::uint32_t S = spatialClusterCount;
    const std::uint32_t A = angularClusterCount;
    // Rows of an angular cluster must exist in its blocks of every spatial
    // cluster, and the other way round.
    std::vector<std::uint64_t> angularRows(A, std::numeric_limits<std::uint64_t>::max());
    std::vector<std::uint64_t> spatialRows(S, std::numeric_limits<std::uint64_t>::max());
    // Takes the smallest row count among the blocks an index can meet. If the blocks of one
    // angular cluster have 10 and 8 first rows, row 7 is the highest allowed.
    for (const auto& bandBlocks : blocks) {
        for (std::uint32_t s = 0; s < S; ++s) {
            for (std::uint32_t a = 0; a < A; ++a) {
                // Blocks are stored spatial cluster by spatial cluster: with A = 4, s = 2 and a =
                // 1 the index is 9. evaluateCoords computes the same position from blockBase.
                const decode::FactorizedBtfData& block = bandBlocks[std::uint64_t{s} * A + a];
                angularRows[a] = std::min(angularRows[a], block.firstRows);
                spatialRows[s] = std::min(spatialRows[s], block.secondRows);
            }
        }
    }
    for (std::size_t p = 0; p < angularCluster.size(); ++p) {
        if (angularCluster[p] >= A)
            throw std::runtime_error("BWF angular cluster " + std::to_string(angularCluster[p]) + " of pair " +
                                     std::to_string(p) + " is not below " + std::to_string(A));
        if (angularRow[p] >= angularRows[angularCluster[p]])
            throw std::runtime_error("BWF angular row " + std::to_string(angularRow[p]) + " of pair " +
                                     std::to_string(p) + " lies outside its blocks");
    }
    for (std::size_t t = 0; t < spatialCluster.size(); ++t) {
        // Texels of a cluster not below S are black, not an error.
        if (spatialCluster[t] < S && spatialRow[t] >= spatialRows[spatialCluster[t]])
            throw std::runtime_error("BWF spatial row " + std::to_string(spatialRow[t]) + " of texel " +
                                     std::to_string(t) + " lies outside its blocks");
    }
}

// Blends up to nine stored direction pairs, three views by three lights, at one texel without
// interpolating between texels. The weight may be null; otherwise it is set to 1, even for a black
// texel.
void bwf::evaluateCoords(float* out, float* weight, const float viewParam[2], const float lightParam[2], float u,
                         float v, bool halfComponents, int pointRepresentation) const
{
    if (weight)
        *weight = 1.0f;
    out[0] = out[1] = out[2] = 0.0f;
    const std::uint32_t x = texelColumn(u, container.width);
    const std::uint32_t y = texelRow(v, container.height);
    const std::uint64_t t = std::uint64_t{y} * container.width + x;
    const std::uint32_t s = spatialCluster[t];
    if (s >= spatialClusterCount)
        return;
    const LerpWeights views = lookupDirection(viewTable, viewParam, pointRepresentation);
    const LerpWeights lights = lookupDirection(lightTable, lightParam, pointRepresentation);
    const std::uint64_t lightCount = container.lightDirections.size();
    // Half quality shortens the first band alone, and the division rounds down: 9 components
    // become 4. The other two bands keep their full count.
    const std::uint64_t counts[3] = {halfComponents ? componentCount[0] / 2 : componentCount[0], componentCount[1],
                                     componentCount[2]};
    const std::uint64_t spatial = spatialRow[t];
    const std::uint64_t blockBase = std::uint64_t{s} * angularClusterCount;
    float sums[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const float w = views.weights[i] * lights.weights[j];
            // A corner without weight is left out before its indices are used, which also saves
            // three dot products.
            if (w == 0.0f)
                continue;
            // Pairs are numbered view by view, so with 5 lights, view 2 and light 3 give pair 13.
            const std::uint64_t p = std::uint64_t{views.indices[i]} * lightCount + lights.indices[j];
            const std::uint64_t block = blockBase + angularCluster[p];
            const std::uint64_t angular = angularRow[p];
            for (int b = 0; b < 3; ++b) {
                const decode::FactorizedBtfData& data = blocks[b][block];
                sums[b] += w * halfDot(data.firstRow(angular), data.secondRow(spatial), counts[b]);
            }
        }
    }
    // The blend is made in the stored colour model and converted once at the end, not once per
    // direction pair.
    if (colorModel == colorModelYuv) {
        yuvToRgb(sums, out);
    } else {
        std::copy(sums, sums + 3, out);
    }
}

void bwf::evaluate(float* out, float* weight, const float view[3], const float light[3], float u, float v,
                   bool halfComponents) const
{
    const std::array<float, 2> viewPoint = stereographicPoint(view);
    const std::array<float, 2> lightPoint = stereographicPoint(light);
    // The final 1 tells lookupDirection that the two points are stereographic, as computed just
    // above.
    evaluateCoords(out, weight, viewPoint.data(), lightPoint.data(), u, v, halfComponents, 1);
}

// Replaces the text and parses it anew, leaving the loaded blocks as they are. The text is stored
// first, so it stays changed even if the parse throws.
void bwf::setHeaderText(const std::string& text)
{
    container.xmlText = text;
    description.parse(text, {});
}

int bwf::textureCount(int) const
{
    throw std::runtime_error("not implemented");
}

void bwf::texture(int, int, utils::TextureStruct&, DecodeWrapper::ParameterMap&) const
{
    throw std::runtime_error("not implemented");
}

void bwf::shaderParameters(DecodeWrapper::ParameterMap&, int) const
{
    throw std::runtime_error("not implemented");
}

std::string bwf::shaderText(int) const
{
    throw std::runtime_error("not implemented");
}

} // namespace KELMIRO::legacy::btfdecode
