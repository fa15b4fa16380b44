/*
 * Loads a DPVF file and evaluates its colour on the CPU. load follows the order of the stream:
 * container header, component settings, then the blocks of Y, U and V with one block per view. The
 * XML then lowers the component counts, and the direction tables are built last. evaluateCoords
 * uses these tables to find up to three views and three lights, and sums the dot products of their
 * spatial and angular rows. evaluate only converts directions to points first. Evaluation
 * therefore needs a load that succeeded.
 */
#include "legacy/btfdecode/Pvf.h"

#include "legacy/btfdecode/Factorization.h"
#include "legacy/btfdecode/detail/BinaryReader.h"
#include "utils/ProgressListener.h"
#include "vk/base/Utf8Path.h"

#include <boost/format.hpp>

#include <algorithm>
#include <stdexcept>

namespace KELMIRO::legacy::btfdecode {

using detail::BinaryReader;

pvf::pvf()
{
    // Only the resolutions are set here; load fills the tables.
    viewTable.resolution = 512;
    lightTable.resolution = 512;
}

void pvf::load(std::istream& stream, const std::wstring& path, std::uint32_t /*flags*/,
               utils::ProgressListener* progress, float quality)
{
    // This has to come first: it consumes the common header, and the DPVF fields are read from
    // where it leaves the stream.
    container.read(stream, signature);
    BinaryReader reader(stream);
    const auto storedComponents = reader.read<std::uint32_t>("DPVF component count");
    decorrelation = reader.read<std::uint32_t>("DPVF decorrelation");
    reader.readBytes(reserved12.data(), reserved12.size(), "DPVF header");
    reader.readBytes(reserved36.data(), reserved36.size(), "DPVF header");
    reader.skip(2 * sizeof(std::uint32_t), "DPVF header");
    const std::uint32_t limit = componentLimit(storedComponents, quality);

    const std::uint64_t views = container.viewDirections.size();
    const std::uint64_t lights = container.lightDirections.size();
    // The product is taken in 64 bits; 65536 x 65536 would be 0 in 32 bits and look like an empty
    // texture.
    const std::uint64_t texels = std::uint64_t{container.width} * container.height;
    // At least one view is needed because front() is called on each band's blocks below.
    if (views == 0 || lights == 0 || texels == 0)
        throw std::runtime_error("DPVF file without directions or texels");

    logLoadStep("Load per-view factors per band...");
    static const char* const bandNames[3] = {"Y", "U", "V"};
    for (std::size_t band = 0; band < 3; ++band) {
        // The check precedes resize so that a forged view count is refused before memory is taken
        // for it. It is repeated per band because fewer bytes are left each time.
        reader.requireElements(views, kMinFactorizationBytes, "DPVF block list");
        std::vector<decode::FactorizedBtfData>& bandBlocks = blocks[band];
        bandBlocks.clear();
        bandBlocks.resize(views);
        for (std::uint64_t view = 0; view < views; ++view) {
            decode::FactorizedBtfData& block = bandBlocks[view];
            detail::readHalfFactorization(reader, block, limit);
            // Matching rows are what lets evaluateCoords index a block by texel and by light
            // without a check of its own.
            if (block.firstRows != texels || block.secondRows != lights)
                throw std::runtime_error("DPVF " + std::string(bandNames[band]) + " block of view " +
                                         std::to_string(view) + " has " + std::to_string(block.firstRows) + " x " +
                                         std::to_string(block.secondRows) + " rows, not " + std::to_string(texels) +
                                         " texels and " + std::to_string(lights) + " lights");
            // One count per band serves all views, so a block that differs from the first would be
            // read with the wrong length.
            if (block.componentCount != bandBlocks.front().componentCount)
                throw std::runtime_error("DPVF " + std::string(bandNames[band]) +
                                         " blocks keep different component counts");
        }
        componentCount[band] = static_cast<std::uint32_t>(bandBlocks.front().componentCount);
        // The three bands report about 0.27, 0.53 and 0.8; the rest is left for the tables.
        if (progress)
            progress->setProgress(static_cast<double>(band + 1) / 3.0 * 0.8);
    }

    logLoadStep("Parse Xml...");
    description.sourceDirectory = vk::utf8Path(path).parent_path().string();
    description.parse(container.xmlText, {});

    // Clamping keeps the quality a valid index into the limit arrays. At quality 1, a file with
    // 16, 6 and 6 components is evaluated with 8, 4 and 4; a smaller stored count stays as it is,
    // so reads never pass the end of a row.
    const int q = std::clamp(description.renderQuality, 0, 2);
    static constexpr std::uint32_t yLimits[3] = {4, 8, 12};
    static constexpr std::uint32_t uvLimits[3] = {3, 4, 5};
    componentCount[0] = std::min(componentCount[0], yLimits[q]);
    componentCount[1] = std::min(componentCount[1], uvLimits[q]);
    componentCount[2] = std::min(componentCount[2], uvLimits[q]);
    logLoadStep(boost::str(boost::format("Render components %d, %d, %d") % componentCount[0] % componentCount[1] %
                       componentCount[2]));

    logLoadStep("Prepare Lerp-tables...");
    // With a listener the tables are built one after the other, so that progress can be reported
    // between them.
    if (progress) {
        viewTable.interpolateToZero = false;
        buildFromAngles(viewTable, container.viewDirections);
        progress->setProgress(0.9);
        lightTable.interpolateToZero = true;
        buildFromAngles(lightTable, container.lightDirections);
        progress->setProgress(1.0);
    } else {
        buildDirectionTables(viewTable, container.viewDirections, lightTable, container.lightDirections);
    }
}

void pvf::evaluateCoords(float* out, float* weight, const float viewParam[2], const float lightParam[2], float u,
                         float v, bool /*halfComponents*/, int pointRepresentation) const
{
    if (weight)
        *weight = 1.0f;
    const std::uint32_t x = texelColumn(u, container.width);
    const std::uint32_t y = texelRow(v, container.height);
    // The row index follows the spatial matrix: with width 4, x = 1 and y = 2 give row 9.
    const std::uint64_t texel = std::uint64_t{y} * container.width + x;
    const LerpWeights views = lookupDirection(viewTable, viewParam, pointRepresentation);
    const LerpWeights lights = lookupDirection(lightTable, lightParam, pointRepresentation);
    float sums[3] = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        // A zero weight adds nothing, and skipping it also means its index is never used to pick a
        // block.
        if (views.weights[i] == 0.0f)
            continue;
        const std::uint32_t view = views.indices[i];
        float viewSums[3] = {0.0f, 0.0f, 0.0f};
        for (int j = 0; j < 3; ++j) {
            const float w = lights.weights[j];
            if (w == 0.0f)
                continue;
            float yuv[3];
            for (int b = 0; b < 3; ++b) {
                const decode::FactorizedBtfData& block = blocks[b][view];
                yuv[b] = halfDot(block.firstRow(texel), block.secondRow(lights.indices[j]), componentCount[b]);
            }
            // The expansion is done for each pair of view and light, before weighting, because a
            // non-linear step cannot be moved past the sums: the squares of 1 and 3 average 5, the
            // square of their average is 4.
            if (decorrelation == decorrelationYuvLogY)
                expandSquaredY(yuv);
            for (int b = 0; b < 3; ++b)
                viewSums[b] += w * yuv[b];
        }
        for (int b = 0; b < 3; ++b)
            sums[b] += views.weights[i] * viewSums[b];
    }
    reconstructRgb(decorrelation, sums, out);
}

void pvf::evaluate(float* out, float* weight, const float view[3], const float light[3], float u, float v,
                   bool halfComponents) const
{
    const std::array<float, 2> viewPoint = stereographicPoint(view);
    const std::array<float, 2> lightPoint = stereographicPoint(light);
    // The 1 tells the lookup that the coordinates are stereographic points, as computed above.
    evaluateCoords(out, weight, viewPoint.data(), lightPoint.data(), u, v, halfComponents, 1);
}

void pvf::setHeaderText(const std::string& text)
{
    // The component counts keep the values that load derived; a render quality in the new text
    // does not change them.
    container.xmlText = text;
    description.parse(text, {});
}

} // namespace KELMIRO::legacy::btfdecode
