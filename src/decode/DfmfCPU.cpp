/*
 * Computes colours from measurements stored as matrix products, where a value is the dot product
 * of a texel's spatial row and an angular row. DfmfCPU keeps three matrices whose angular rows
 * cover the view and light pairs; DpvfCPU keeps three per view, with one angular row per light.
 * Loading must succeed first: it matches the texel grid to the rows of the first matrix, and
 * evaluate() relies on that. evaluate() blends up to nine measured pairs and converts to the
 * target colours, while renderForGeometry() writes one measured pair without either step.
 */
#include "decode/DfmfCPU.h"

#include "decode/common/LerpLUT.h"
#include "vk/base/SaturatingArithmetic.h"
#include "vk/base/Utf8.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/YmfChunkedDataNode.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"

#include <boost/log/sources/record_ostream.hpp>
#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace KELMIRO::decode {
namespace {

using Severity = base::logging::ESeverity;
using Entry = utils::HemisphereLerpLUT::Entry;

// The texel of a texture coordinate, wrapped into [0, size).
std::uint64_t wrapTexel(float coordinate, std::int64_t size)
{
    // A non-finite value must not reach the integer cast below, which would be undefined for it.
    if (size <= 0 || !std::isfinite(coordinate))
        return 0;
    const float fraction = coordinate - std::floor(coordinate);
    // Rounds to the nearest texel, so the modulo is needed at the upper edge: with size 4, a
    // coordinate of -0.25 has the fraction 0.75 and gives 3.5, texel 3, but 0.9 gives 4.1, hence
    // 4, which wraps to texel 0.
    return static_cast<std::uint64_t>(fraction * static_cast<float>(size) + 0.5f) % static_cast<std::uint64_t>(size);
}

// The three measured directions nearest to `direction` with their weights;
// a missing direction looks up the normal. A table of fewer than three
// directions has no entries and gives the first direction alone.
const Entry& directionEntry(const utils::HemisphereLerpLUT& table, const float* direction)
{
    static const Entry firstOnly{{0, 0, 0}, {1.0f, 0.0f, 0.0f}};
    if (table.entries.empty())
        return firstOnly;
    // Parabolic map of the hemisphere onto the unit square: the normal (0, 0, 1) lands on (0.5,
    // 0.5) and (1, 0, 0) on (1, 0.5). The zeros of a missing direction also give (0.5, 0.5), which
    // is why they stand for the normal.
    const float x = direction ? direction[0] : 0.0f;
    const float y = direction ? direction[1] : 0.0f;
    const float z = direction ? direction[2] : 0.0f;
    return lerp_lut::lookup(table, 0.5f * x / (z + 1.0f) + 0.5f, 0.5f * y / (z + 1.0f) + 0.5f);
}

inline float dot(const float* a, const float* b, std::uint64_t n)
{
    float sum = 0.0f;
    for (std::uint64_t k = 0; k < n; ++k)
        sum += a[k] * b[k];
    return sum;
}

struct Yuv
{
    float y = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
};

inline Yuv decoded(Yuv sample, bool sqrtY)
{
    if (sqrtY) {
        // Y is squared first because U and V are scaled by the squared value: (2, 0.5, 0.25)
        // becomes (4, 2, 1).
        sample.y *= sample.y;
        sample.u *= sample.y;
        sample.v *= sample.y;
    }
    return sample;
}

// Weighted over the three view and three light neighbours, then turned
// into the target colour space.
template <class Sample>
void interpolate(const MatFac& state, float* out, const float* light, const float* view, Sample sample)
{
    const Entry& views = directionEntry(state.viewTable, view);
    const Entry& lights = directionEntry(state.lightTable, light);
    Yuv c;
    for (int i = 0; i < 3; ++i) {
        Yuv overLights;
        for (int j = 0; j < 3; ++j) {
            // Samples arrive already decoded. Squaring Y is not linear, so it has to happen before
            // the blend: stored roots 1 and 3 at equal weight give 5, whereas squaring their mean
            // would give 4.
            const Yuv s = sample(static_cast<std::uint64_t>(views.indices[i]), static_cast<std::uint64_t>(lights.indices[j]));
            overLights.y += lights.weights[j] * s.y;
            overLights.u += lights.weights[j] * s.u;
            overLights.v += lights.weights[j] * s.v;
        }
        c.y += views.weights[i] * overLights.y;
        c.u += views.weights[i] * overLights.u;
        c.v += views.weights[i] * overLights.v;
    }
    // The matrix is stored by columns: m[0] to m[2] are the share of Y in the three outputs, m[3]
    // to m[5] that of U, m[6] to m[8] that of V.
    const auto& m = state.yuvToRgb;
    for (int i = 0; i < 3; ++i)
        out[i] = m[i] * c.y + m[3 + i] * c.u + m[6 + i] * c.v;
}

// "CameraID" or "LampID" as a 0-based index below `count`; false for one
// that was not measured (a missing key reads 0, which is none).
bool measurementIndex(const CPUDecoder::MeasurementOptions& options, const char* key, std::uint64_t count,
                      std::uint64_t& index)
{
    const auto found = options.find(key);
    const double id = found == options.end() ? 0.0 : found->second;
    // Written as a negated range so that NaN is refused too. Fractions are cut off: with count 4,
    // an id of 4.9 gives index 3, and 5 is refused.
    if (!(id >= 1.0 && id < static_cast<double>(count) + 1.0))
        return false;
    index = static_cast<std::uint64_t>(id) - 1;
    return true;
}

// Writes channel `channel` of every texel: the dot product of its spatial
// row with angular row `row` over n components.
void renderChannel(const FactorizedBtfDataFloat& record, std::uint64_t row, std::uint64_t n, int channel,
                   float* out)
{
    // The output is interleaved, three floats per texel, so `out` needs room for 3 * secondRows
    // values and one call fills every third of them.
    const float* angular = record.firstRow(row);
    for (std::uint64_t j = 0; j < record.secondRows; ++j)
        out[3 * j + static_cast<std::uint64_t>(channel)] = dot(record.secondRow(j), angular, n);
}

void fillOpacity(float* opacity, std::uint64_t texels)
{
    if (opacity != nullptr)
        std::fill(opacity, opacity + texels, 1.0f);
}

using vk::multiplyChecked;

ymf::YmfResourceLookupOperatorNode* findSynthLutOperator(const ymf::YmfRepresentationNode& representation)
{
    ymf::ResourceOperatorCollection* resources = representation.findResources();
    return resources ? dynamic_cast<ymf::YmfResourceLookupOperatorNode*>(resources->getChild("SynthLUT")) : nullptr;
}

std::uint64_t readTileAttribute(const ymf::YmfBaseNode& node, const char* name)
{
    // Unreadable and negative values both become 0, which the caller refuses as a tile count or
    // size.
    std::int32_t value = 0;
    if (!node.readDataset(name, &value, 1, H5T_NATIVE_INT32) || value < 0)
        return 0;
    return static_cast<std::uint64_t>(value);
}

template <class Node>
bool beginLoading(CPUDecoder& decoder, MatFac& state, ymf::YmfRepresentationNode* node,
                  const CPUDecoder::ColorSpecPtr& target, const ymf::TextureOrigin& origin,
                  utils::ProgressListener* progress, Node*& typed)
{
    typed = dynamic_cast<Node*>(node);
    if (typed == nullptr) {
        BOOST_LOG_SEV(decoder.logger, Severity::error)
            << "Corrupt Ymf structure: expected TypeKey " << Node::typeName() << " not found";
        return false;
    }
    BOOST_LOG_SEV(decoder.logger, Severity::info)
        << "Loading data for Ymf representation " << node->getName() << ": "
        << vk::toUtf8Replacing(node->getRepresentationClass(true).wstring()) << " (" << node->getTypeName() << ")";
    // The qualified name bypasses virtual dispatch. A plain call would land in the derived
    // override, which calls this function again without end. The factorisation state is loaded
    // only after the base load succeeded.
    return decoder.CPUDecoder::initFromNode(node, target, origin, progress) &&
           state.load(*typed, target, origin, progress);
}

} // namespace

int DfmfCPU::evaluate(float* out, float* opacity, const float* light, const float* view, const float* uv,
                      const void*) const
{
    const float u = uv ? uv[0] : 0.0f;
    const float v = uv ? uv[1] : 0.0f;
    const std::uint64_t x = wrapTexel(u, widthPixels_);
    // Negating v mirrors the rows through the wrap: 0.25 is looked up as 0.75.
    const std::uint64_t y = wrapTexel(flipV ? -v : v, heightPixels_);
    std::uint64_t p = x + y * storedWidth;
    if (!synthesisLookup.empty()) {
        // The grid position picks a tile number, and the offset within the tile is kept. With 4 x
        // 4 tiles, tilesX 3 and storedWidth 12, texel (5, 6) reads lookup cell (1, 1); if that
        // names tile 5, the atlas texel is (1 + 8, 2 + 4) = (9, 6) and p = 9 + 6 * 12 = 81.
        const std::uint64_t tile = synthesisLookup[(y / tileHeight) * lookupWidth + x / tileWidth];
        const std::uint64_t atlasX = x % tileWidth + tileWidth * (tile % tilesX);
        const std::uint64_t atlasY = y % tileHeight + tileHeight * (tile / tilesX);
        p = atlasX + atlasY * storedWidth;
    }
    const FactorizedBtfDataFloat& yRecord = matrices[0];
    const FactorizedBtfDataFloat& uRecord = matrices[1];
    const FactorizedBtfDataFloat& vRecord = matrices[2];
    const float* spatialY = yRecord.secondRow(p);
    const float* spatialU = uRecord.secondRow(p);
    const float* spatialV = vRecord.secondRow(p);
    const bool sqrtY = !decorrelation.empty();
    interpolate(*this, out, light, view, [&](std::uint64_t a, std::uint64_t b) {
        // Angular rows run through the lights of one view before the next view: with 100 lights,
        // view 2 and light 7 give row 207.
        const std::uint64_t r = a * lightCount + b;
        return decoded({dot(spatialY, yRecord.firstRow(r), yRecord.componentCount),
                        dot(spatialU, uRecord.firstRow(r), 4), dot(spatialV, vRecord.firstRow(r), 4)},
                       sqrtY);
    });
    if (opacity != nullptr)
        *opacity = 1.0f;
    return 0;
}

bool DfmfCPU::renderForGeometry(float* out, float* opacity, const MeasurementOptions& options) const
{
    std::uint64_t camera = 0;
    std::uint64_t lamp = 0;
    // Both ids are checked before anything is written, so a refused call leaves the output as it
    // was.
    if (!measurementIndex(options, "CameraID", viewCount, camera) ||
        !measurementIndex(options, "LampID", lightCount, lamp))
        return false;
    const std::uint64_t row = camera * lightCount + lamp;
    for (int i = 0; i < 3; ++i)
        renderChannel(matrices[i], row, i == 0 ? matrices[0].componentCount : 4, i, out);
    // One value per stored texel; with a synthesis lookup that is the tile atlas, not the
    // synthesised texture.
    fillOpacity(opacity, matrices[0].secondRows);
    return true;
}

bool DfmfCPU::supportsRepresentation(const ymf::YmfRepresentationNode* node) const
{
    return dynamic_cast<const ymf::YmfDfmfNode*>(node) != nullptr;
}

bool DfmfCPU::initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                           const ymf::TextureOrigin& origin, utils::ProgressListener* progress)
{
    ymf::YmfDfmfNode* dfmf = nullptr;
    if (!beginLoading(*this, *this, node, target, origin, progress, dfmf) || !readDfmfMatrices(*this, *dfmf, matrices))
        return false;
    // A negative size is clamped before the cast, which would otherwise turn it into a huge
    // number; the resulting 0 is refused further down.
    storedWidth = static_cast<std::uint64_t>(std::max<std::int64_t>(widthPixels_, 0));
    storedHeight = static_cast<std::uint64_t>(std::max<std::int64_t>(heightPixels_, 0));

    ymf::YmfResourceLookupOperatorNode* synthesis = findSynthLutOperator(*dfmf);
    const std::string location = synthesis ? ymf::readResourceLocation(synthesis, 0) : std::string();
    const ymf::YmfDataNode* lookup = ymf::findDataNode(synthesis, location);
    if (lookup != nullptr) {
        std::vector<hsize_t> shape;
        if (!lookup->readDatasetShape("Data", shape) || shape.size() != 2) {
            BOOST_LOG_SEV(logger, Severity::error) << "Corrupt Ymf structure: expected 2D dataset 'SynthLUT'";
            return false;
        }
        tilesX = readTileAttribute(*dfmf, "NumTilesX");
        tilesY = readTileAttribute(*dfmf, "NumTilesY");
        tileWidth = readTileAttribute(*dfmf, "TileWidthPixel");
        tileHeight = readTileAttribute(*dfmf, "TileHeightPixel");
        // The zero tests below come before the divisions and before storedWidth - 1 could wrap.
        // The last texel decides the table size: width 10 with tiles of 4 gives 9 / 4 = 2, so
        // shape[0] must be at least 3.
        std::uint64_t cells = 0;
        std::uint64_t tiles = 0;
        // Every texel of the synthesised texture must find its lookup cell,
        // and every tile number a tile of the atlas.
        if (tilesX == 0 || tilesY == 0 || tileWidth == 0 || tileHeight == 0 || storedWidth == 0 ||
            storedHeight == 0 || (storedWidth - 1) / tileWidth >= shape[0] ||
            (storedHeight - 1) / tileHeight >= shape[1] || !multiplyChecked(shape[0], shape[1], cells) ||
            !multiplyChecked(tilesX, tilesY, tiles) || !lookup->isDeclaredSizeStored("Data")) {
            BOOST_LOG_SEV(logger, Severity::error) << "SynthLUT does not fit the texture or the tile atlas";
            return false;
        }
        lookupWidth = shape[0];
        lookupHeight = shape[1];
        synthesisLookup.assign(cells, 0);
        // Signed values are read into unsigned storage, so -1 turns into 4294967295, which the
        // range test that follows refuses unless the atlas has more tiles than that.
        if (!lookup->readIntData("Data", reinterpret_cast<std::int32_t*>(synthesisLookup.data()), cells)) {
            BOOST_LOG_SEV(logger, Severity::error) << "Cannot read the SynthLUT data";
            return false;
        }
        if (std::any_of(synthesisLookup.begin(), synthesisLookup.end(),
                        [tiles](std::uint32_t tile) { return tile >= tiles; })) {
            BOOST_LOG_SEV(logger, Severity::error) << "SynthLUT names tiles beyond the atlas";
            return false;
        }
        // From here on the stored size means the atlas, while widthPixels_ and heightPixels_ keep
        // the synthesised size that evaluate() wraps into. This must follow the checks above,
        // which still need the old meaning.
        storedWidth = tileWidth * tilesX;
        storedHeight = tileHeight * tilesY;
    }

    std::uint64_t texels = 0;
    // With this equality the largest p, storedWidth * storedHeight - 1, is still a row of the Y
    // matrix.
    if (!multiplyChecked(storedWidth, storedHeight, texels) || texels == 0 || matrices[0].secondRows != texels) {
        BOOST_LOG_SEV(logger, Severity::error)
            << "YmfDfmfNode corrupt: " << matrices[0].secondRows << " texels stored for a " << storedWidth << " x "
            << storedHeight << " texel grid";
        return false;
    }
    return true;
}

int DpvfCPU::evaluate(float* out, float* opacity, const float* light, const float* view, const float* uv,
                      const void*) const
{
    const float u = uv ? uv[0] : 0.0f;
    const float v = uv ? uv[1] : 0.0f;
    const std::uint64_t x = wrapTexel(u, widthPixels_);
    const std::uint64_t y = wrapTexel(flipV ? -v : v, heightPixels_);
    // There is no tile atlas here, so the texture size is also the row length of the stored
    // texels; loading has refused sizes below 1.
    const std::uint64_t p = x + y * static_cast<std::uint64_t>(widthPixels_);
    const bool sqrtY = !decorrelation.empty();
    interpolate(*this, out, light, view, [&](std::uint64_t a, std::uint64_t b) {
        // View a owns three consecutive matrices, for view 2 those at 6, 7 and 8, so the light
        // alone selects the angular row.
        const FactorizedBtfDataFloat* records = &matrices[3 * a];
        Yuv s;
        s.y = dot(records[0].secondRow(p), records[0].firstRow(b), records[0].componentCount);
        s.u = dot(records[1].secondRow(p), records[1].firstRow(b), records[1].componentCount);
        s.v = dot(records[2].secondRow(p), records[2].firstRow(b), records[2].componentCount);
        return decoded(s, sqrtY);
    });
    if (opacity != nullptr)
        *opacity = 1.0f;
    return 0;
}

bool DpvfCPU::renderForGeometry(float* out, float* opacity, const MeasurementOptions& options) const
{
    std::uint64_t camera = 0;
    std::uint64_t lamp = 0;
    if (!measurementIndex(options, "CameraID", viewCount, camera) ||
        !measurementIndex(options, "LampID", lightCount, lamp))
        return false;
    for (int i = 0; i < 3; ++i) {
        const FactorizedBtfDataFloat& record = matrices[3 * camera + static_cast<std::uint64_t>(i)];
        // As many components as the first record for Y, four for U and V,
        // but never more than this view's record holds.
        const std::uint64_t n = std::min(i == 0 ? matrices[0].componentCount : 4, record.componentCount);
        // The view was already chosen with the record, so the row is the lamp index alone.
        renderChannel(record, lamp, n, i, out);
    }
    fillOpacity(opacity, matrices[0].secondRows);
    return true;
}

bool DpvfCPU::supportsRepresentation(const ymf::YmfRepresentationNode* node) const
{
    return dynamic_cast<const ymf::YmfDpvfNode*>(node) != nullptr;
}

bool DpvfCPU::initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                           const ymf::TextureOrigin& origin, utils::ProgressListener* progress)
{
    ymf::YmfDpvfNode* dpvf = nullptr;
    if (!beginLoading(*this, *this, node, target, origin, progress, dpvf) || !readDpvfMatrices(*this, *dpvf, matrices))
        return false;
    std::uint64_t texels = 0;
    // Signs are tested first because the casts that follow would turn a negative size into a large
    // positive one.
    if (widthPixels_ <= 0 || heightPixels_ <= 0 ||
        !multiplyChecked(static_cast<std::uint64_t>(widthPixels_), static_cast<std::uint64_t>(heightPixels_), texels) ||
        matrices[0].secondRows != texels) {
        BOOST_LOG_SEV(logger, Severity::error)
            << "YmfDpvfNode corrupt: " << matrices[0].secondRows << " texels stored for a " << widthPixels_ << " x "
            << heightPixels_ << " texel grid";
        return false;
    }
    return true;
}

} // namespace KELMIRO::decode
