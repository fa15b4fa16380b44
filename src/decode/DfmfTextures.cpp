/*
 * Turns a factorized material into textures, uniforms and shader text for a renderer. Both classes
 * follow one path: initFromNode or initFromCPUDecoder calls load, which fills the shared tables
 * from the node, takes the matrices from the file or from the CPU decoder, checks them against the
 * texel grid and then builds the textures through makeTextures. Spatial rows become RGBA layers of
 * four components, a quad, while angular rows are resampled on a 14 x 14 grid of parabolic-map
 * cells. fragmentShader depends on members that load sets, so it has to be called afterwards.
 */
#include "decode/DfmfTextures.h"

#include "decode/DfmfCPU.h"
#include "decode/TextureDecoderHelpers.h"
#include "decode/common/LerpLUT.h"
#include "decode/shaders/ShaderSources.h"
#include "utils/SubProgressListenerProxy.h"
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
#include <array>
#include <cmath>
#include <exception>
#include <optional>
#include <string>

namespace KELMIRO::decode {
namespace {

using Severity = base::logging::ESeverity;
using HalfImage = utils::Texture<vk::half>;
using Entry = utils::HemisphereLerpLUT::Entry;
using utils::TextureStruct;

// The light and view grid of the pmap textures, per hemisphere.
constexpr std::uint64_t pmapResolution = 14;
// The Dfmf component count asked for by every target but the program's own.
constexpr std::uint64_t dfmfComponents = 36;
// The Dpvf shader reads two Y quads per view.
constexpr std::uint64_t dpvfComponents = 8;
// The view lookup texture keeps 8-bit view indices.
constexpr std::uint64_t dpvfMaxViews = 256;

// The target system for which fragmentShader returns the complete shader source.
constexpr std::int32_t targetGlsl = 1;

// One wrap mode serves the S and T axes; setHalfTexture leaves the third axis at its default.
struct Sampling
{
    std::uint32_t minFilter;
    std::uint32_t magFilter;
    std::uint32_t wrap;
};

// Repeats across the surface and blends between texels. The filter names mip levels, but
// setHalfTexture stores level 0 alone.
constexpr Sampling spatialSampling{TextureStruct::glLinearMipmapLinear, TextureStruct::glLinear,
                                   TextureStruct::glRepeat};
// Linear, because neighbouring cells hold neighbouring directions, and clamped, so that one edge
// of the texture does not blend with the opposite one.
constexpr Sampling pmapSampling{TextureStruct::glLinear, TextureStruct::glLinear, TextureStruct::glClampToEdge};
// Nearest, because an index blended from 3 and 7 would name direction 5, which has nothing to do
// with either.
constexpr Sampling tableSampling{TextureStruct::glNearest, TextureStruct::glNearest, TextureStruct::glClampToEdge};
// Nearest, since tile numbers cannot be blended either, but repeating, so that a position past the
// lookup starts over.
constexpr Sampling synthMapSampling{TextureStruct::glNearest, TextureStruct::glNearest, TextureStruct::glRepeat};
// The "SynthMap" texture holds tile numbers as half floats, whose 11
// significant bits hold every integer up to 2048 but not 2049: a larger
// number would be drawn as a neighbouring tile.
constexpr std::int32_t largestSynthMapTile = 2048;

void setHalfTexture(TextureStruct& entry, const char* name, HalfImage image, const Sampling& sampling, bool isArray,
                    float physicalWidth = 0.0f, float physicalHeight = 0.0f)
{
    // Starts from a fresh entry, so the fields not set here keep their defaults. The physical size
    // stays 0 for textures that do not lie on the surface.
    entry = TextureStruct{};
    entry.name = name;
    entry.halfLevels.push_back(std::move(image));
    entry.minFilter = sampling.minFilter;
    entry.magFilter = sampling.magFilter;
    entry.wrapS = sampling.wrap;
    entry.wrapT = sampling.wrap;
    entry.isArray = isArray;
    entry.physicalWidth = physicalWidth;
    entry.physicalHeight = physicalHeight;
}

// A table without entries (fewer than three directions) stands for its
// first direction alone, as in the CPU decoders.
const Entry& cellEntry(const utils::HemisphereLerpLUT& table, std::uint64_t column, std::uint64_t row,
                       std::uint64_t resolution)
{
    // Static because callers get a reference and dfmfPmap keeps its address. The two spare slots
    // name direction 0 again but weigh nothing.
    static const Entry firstOnly{{0, 0, 0}, {1.0f, 0.0f, 0.0f}};
    if (table.entries.empty())
        return firstOnly;
    // The table is read at the centre of the cell: column 6 of 14 is looked up at 6.5 / 14 =
    // 0.464.
    const float n = static_cast<float>(resolution);
    return lerp_lut::lookup(table, (static_cast<float>(column) + 0.5f) / n, (static_cast<float>(row) + 0.5f) / n);
}

// Guards the row arithmetic of the pmap writers. With view and light both in range, view * lights
// + light stays below views * lights. The writers pass over an entry that fails here.
bool validIndex(std::int32_t index, std::uint64_t count)
{
    return index >= 0 && static_cast<std::uint64_t>(index) < count;
}

std::uint64_t squareRootFloor(std::uint64_t value)
{
    // For values beyond what a double holds exactly the estimate can be off, so the loops settle
    // it from both sides. 8 gives 2 and 9 gives 3.
    auto root = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(value)));
    while (root * root > value)
        --root;
    while ((root + 1) * (root + 1) <= value)
        ++root;
    return root;
}

// Writes `quads` component quads of the spatial matrix into the layers from
// `firstLayer` on; quads the record does not fully hold stay zero. The
// image's texel count equals the record's spatial rows.
void writeSpatialQuads(const FactorizedBtfDataFloat& record, std::uint64_t quads, HalfImage& image,
                       std::uint64_t firstLayer)
{
    const std::uint64_t texels = image.width() * image.height();
    const std::uint64_t components = record.componentCount;
    for (std::uint64_t q = 0; q < quads; ++q) {
        // A record of 10 components holds quads 0 and 1. Quad 2 would need component 11, so it is
        // skipped, and components 8 and 9 are not exported.
        if (4 * q + 3 >= components)
            continue;
        // The four channels of a texel lie side by side and texels follow in row order, so texel p
        // starts at 4 * p. The image must therefore have four channels.
        vk::half* layer = &image(0, 0, firstLayer + q, 0);
        // The loop counter is signed because OpenMP before 3.0 accepts no unsigned one. Each pass
        // writes its own texel, so the threads do not meet.
        const auto count = static_cast<std::int64_t>(texels);
#pragma omp parallel for schedule(static)
        for (std::int64_t p = 0; p < count; ++p) {
            const float* source = record.secondRow(static_cast<std::uint64_t>(p)) + 4 * q;
            vk::half* target = layer + 4 * p;
            for (int c = 0; c < 4; ++c)
                target[c] = vk::half(source[c]);
        }
    }
}

// The Dfmf spatial texture of n components; with synthesis cut into one
// block of layers per tile, tile row outer.
HalfImage dfmfSpatial(const FactorizedBtfDataFloat& record, std::uint64_t n, std::uint64_t width,
                      std::uint64_t height, const std::optional<std::array<std::uint64_t, 4>>& tiling, bool flipV)
{
    // Whole quads only: a remainder of n / 4 gets no layer.
    const std::uint64_t quads = n / 4;
    HalfImage atlas(width, height, quads, 4);
    writeSpatialQuads(record, quads, atlas, 0);
    if (tiling) {
        const auto [tileWidth, tileHeight, tilesX, tilesY] = *tiling;
        HalfImage tiles(tileWidth, tileHeight, quads * tilesX * tilesY, 4);
        // Tile t = ty * tilesX + tx fills the layers from t * quads on. With 9 quads and 3 tiles
        // per row, tile (1, 1) is number 4 and starts at layer 36. The tiles must cover the atlas
        // exactly, which holds because load derives the atlas size from them.
        for (std::uint64_t ty = 0; ty < tilesY; ++ty)
            for (std::uint64_t tx = 0; tx < tilesX; ++tx)
                tiles.copyRegion(0, 0, (ty * tilesX + tx) * quads, atlas, tx * tileWidth, ty * tileHeight, 0,
                                 tileWidth, tileHeight, quads);
        atlas = std::move(tiles);
    }
    // Flipping after the cut mirrors each tile within itself and keeps the tile numbers valid.
    // Flipping the atlas before the cut would also swap the tile rows.
    if (flipV)
        atlas.flipVertically();
    return atlas;
}

// The angular side resampled on the pmap grid: layer lr * R + lc is the
// light cell (lc, lr), quad q = tr * f + tc the tile (tc, tr) of view cells.
HalfImage dfmfPmap(const MatFac& state, const FactorizedBtfDataFloat& record, std::uint64_t n)
{
    const std::uint64_t r = pmapResolution;
    // The quads form a square of f x f tiles: 36 components give 9 quads, f = 3 and an image of 42
    // x 42 texels in 196 layers. Where n / 4 is not a square number, the quads past f * f are left
    // out, so 20 components have 5 quads and keep 4.
    const std::uint64_t f = squareRootFloor(n / 4);
    HalfImage image(r * f, r * f, r * r, 4);
    // The view entries are the same for each light layer, so they are looked up once, before the
    // parallel loop, and only read inside it.
    std::vector<const Entry*> views(r * r);
    for (std::uint64_t i = 0; i < r; ++i)
        for (std::uint64_t j = 0; j < r; ++j)
            views[i * r + j] = &cellEntry(state.viewTable, j, i, r);
    const std::uint64_t components = record.componentCount;
    const std::uint64_t lights = state.lightCount;
    // One layer per light cell. A thread writes no layer but its own, so the loop needs no lock.
    const auto layers = static_cast<std::int64_t>(r * r);
#pragma omp parallel for schedule(dynamic)
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        const auto l = static_cast<std::uint64_t>(layer);
        const Entry& light = cellEntry(state.lightTable, l % r, l / r, r);
        for (std::uint64_t q = 0; q < f * f; ++q) {
            // A quad that the record does not fully hold is passed over, which also keeps the
            // reads below inside the row.
            if (4 * q + 3 >= components)
                continue;
            const std::uint64_t tr = q / f;
            const std::uint64_t tc = q % f;
            for (std::uint64_t i = 0; i < r; ++i) {
                for (std::uint64_t j = 0; j < r; ++j) {
                    const Entry& view = *views[i * r + j];
                    // Blends up to nine measured pairs of three views and three lights. A pair
                    // counts with the product of its weights: 0.5 and 0.4 give 0.2. An index that
                    // is out of range loses its share, and the others are not scaled up to make
                    // good for it.
                    float sum[4] = {};
                    for (int a = 0; a < 3; ++a) {
                        if (!validIndex(view.indices[a], state.viewCount))
                            continue;
                        for (int b = 0; b < 3; ++b) {
                            if (!validIndex(light.indices[b], lights))
                                continue;
                            const float w = view.weights[a] * light.weights[b];
                            // Angular rows list the lights of view 0 first, then those of view 1.
                            // With 6 lights, view 2 and light 3 are row 2 * 6 + 3 = 15.
                            const float* row =
                                record.firstRow(static_cast<std::uint64_t>(view.indices[a]) * lights +
                                                static_cast<std::uint64_t>(light.indices[b])) +
                                4 * q;
                            for (int c = 0; c < 4; ++c)
                                sum[c] += w * row[c];
                        }
                    }
                    for (int c = 0; c < 4; ++c)
                        image(tc * r + j, tr * r + i, l, static_cast<std::uint64_t>(c)) = vk::half(sum[c]);
                }
            }
        }
    }
    return image;
}

// The angular components per measured pair: texel (light, view), layer q.
HalfImage dfmfIndexTexture(const MatFac& state, const FactorizedBtfDataFloat& record, std::uint64_t quads)
{
    // Holds the measured pairs unblended, for targets that interpolate by index. The rows are read
    // without a check, so quads must not exceed a quarter of the record's component count.
    HalfImage image(state.lightCount, state.viewCount, quads, 4);
    for (std::uint64_t q = 0; q < quads; ++q)
        for (std::uint64_t v = 0; v < state.viewCount; ++v)
            for (std::uint64_t l = 0; l < state.lightCount; ++l) {
                const float* row = record.firstRow(v * state.lightCount + l) + 4 * q;
                for (std::uint64_t c = 0; c < 4; ++c)
                    image(l, v, q, c) = vk::half(row[c]);
            }
    return image;
}

// Per view v, the pmap of the light side of its record in layers from
// v * quads on.
void writeDpvfPmap(const MatFac& state, const FactorizedBtfDataFloat& record, std::uint64_t quads, HalfImage& image,
                   std::uint64_t firstLayer)
{
    // The light grid is the image plane here and the quads are the layers, unlike in dfmfPmap.
    // Nothing checks the component count in this loop, so load has to turn down records with fewer
    // than 4 * quads components beforehand.
    const std::uint64_t r = pmapResolution;
    for (std::uint64_t i = 0; i < r; ++i)
        for (std::uint64_t j = 0; j < r; ++j) {
            const Entry& light = cellEntry(state.lightTable, j, i, r);
            for (std::uint64_t q = 0; q < quads; ++q) {
                float sum[4] = {};
                for (int b = 0; b < 3; ++b) {
                    if (!validIndex(light.indices[b], state.lightCount))
                        continue;
                    // A record belongs to one view, so its angular rows are numbered by the light
                    // alone.
                    const float* row = record.firstRow(static_cast<std::uint64_t>(light.indices[b])) + 4 * q;
                    for (int c = 0; c < 4; ++c)
                        sum[c] += light.weights[b] * row[c];
                }
                for (std::uint64_t c = 0; c < 4; ++c)
                    image(j, i, firstLayer + q, c) = vk::half(sum[c]);
            }
        }
}

// The view interpolation table as a stacked N x 2N texture: normalised
// view indices above, weights below.
HalfImage dpvfViewLookup(const MatFac& state)
{
    std::vector<std::uint8_t> indices;
    std::vector<float> weights;
    lerp_lut::exportEntries(state.viewTable, indices, weights);
    const auto n = static_cast<std::uint64_t>(std::max(state.viewTable.resolution, 0));
    HalfImage image(n, 2 * n, 1, 3);
    const float views = static_cast<float>(state.viewCount);
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j)
            for (std::uint64_t c = 0; c < 3; ++c) {
                // The exported lists run cell by cell in row order with three values per cell, one
                // for each corner of the interpolation.
                const std::uint64_t k = 3 * (i * n + j) + c;
                // The half step puts the value in the middle of the view's slot, so that
                // half-float rounding cannot push it into a neighbouring one. Index 3 of 5 views
                // is stored as 3.5 / 5 = 0.7, and 0.7 * 5 cut to an integer is 3 again.
                image(j, i, 0, c) = vk::half((static_cast<float>(indices[k]) + 0.5f) / views);
                image(j, n + i, 0, c) = vk::half(weights[k]);
            }
    return image;
}

// Returns null when the node has no resources or when "SynthLUT" is not a lookup operator. The
// caller takes null as a material without synthesis.
ymf::YmfResourceLookupOperatorNode* synthesisOperator(const ymf::YmfRepresentationNode& representation)
{
    ymf::ResourceOperatorCollection* resources = representation.findResources();
    return resources ? dynamic_cast<ymf::YmfResourceLookupOperatorNode*>(resources->getChild("SynthLUT")) : nullptr;
}

std::uint64_t tileAttribute(const ymf::YmfBaseNode& node, const char* name)
{
    std::int32_t value = 0;
    // A dataset that cannot be read and a negative number both become 0. A tile size or count of 0
    // then makes load refuse the file, as no tile number or texel fits into it.
    if (!node.readDataset(name, &value, 1, H5T_NATIVE_INT32) || value < 0)
        return 0;
    return static_cast<std::uint64_t>(value);
}

using vk::multiplyChecked;

// A sub-range of the caller's progress, none without a listener.
std::optional<utils::SubProgressListenerProxy> progressRange(utils::ProgressListener* progress, double start, double end)
{
    // The empty result lets callers go on without a listener. The proxy is otherwise built inside
    // the optional, in place.
    if (progress == nullptr)
        return std::nullopt;
    return std::optional<utils::SubProgressListenerProxy>(std::in_place, progress, start, end);
}

utils::ProgressListener* listener(std::optional<utils::SubProgressListenerProxy>& range)
{
    // The pointer leads into the optional, which must stay where it is for as long as the listener
    // is in use.
    return range ? &*range : nullptr;
}

// Fills the textures in order, reporting made / count after each.
template <class Make>
void makeTextures(std::vector<TextureStruct>& textures, std::size_t count, utils::ProgressListener* progress,
                  Make make)
{
    // Takes up where the 0 to 0.2 range of the table loading in load ends. With 6 textures the
    // third one reports 3 / 6 of this range.
    auto range = progressRange(progress, 0.2, 1.0);
    // Replaces the textures of an earlier load and gives each slot its place, so that make can
    // fill slot k without regard to the others.
    textures.assign(count, TextureStruct{});
    for (std::size_t k = 0; k < count; ++k) {
        make(k, textures[k]);
        if (range)
            range->setProgress(static_cast<double>(k + 1) / static_cast<double>(count));
    }
}

template <class Node>
Node* checkedNode(DecoderBase& decoder, ymf::YmfRepresentationNode* node)
{
    // A null node and a node of another class end alike, with an error line and a null result. The
    // expected type name comes from Node, so the message fits both formats.
    auto* typed = dynamic_cast<Node*>(node);
    if (typed == nullptr) {
        BOOST_LOG_SEV(decoder.logger, Severity::error)
            << "Corrupt Ymf structure: expected TypeKey " << Node::typeName() << " not found";
        return nullptr;
    }
    BOOST_LOG_SEV(decoder.logger, Severity::info)
        << "Loading data for Ymf representation " << node->getName() << ": "
        << vk::toUtf8Replacing(node->getRepresentationClass(true).wstring()) << " (" << node->getTypeName() << ")";
    return typed;
}

VariantType yuvToRgbValue(const MatFac& state)
{
    return floatArrayValue(std::vector<float>(state.yuvToRgb.begin(), state.yuvToRgb.end()));
}

} // namespace

std::string DfmfTextures::fragmentShader() const
{
    // Target 3 receives these lines alone and no decoder source. The targets that are neither 3
    // nor targetGlsl get an empty text.
    if (targetSystem == 3)
        return "#define NUM_POINT_LIGHTS 1\n#define NUM_DIR_LIGHTS   0\nprecision mediump float;\n";
    if (targetSystem != targetGlsl)
        return {};
    // The defines must precede the source that tests them. The pmap path is chosen for each
    // material, while synthesis and the squared Y depend on what load found, so the text matches
    // the textures only after a successful load.
    std::string text = "#define USE_PMAP\n";
    if (hasSynthesis)
        text += "#define USE_SYNTH_LOOKUP\n";
    if (!decorrelation.empty())
        text += "#define GAMMA_INV2\n";
    return text + shaders::dfmf_glsl_ymf_fsh + shaders::btf_main_ymf_fsh;
}

ymf::RepresentationType DfmfTextures::representationType() const
{
    return ymf::RepresentationTypeBase::FactorizedBTF;
}

std::string DfmfTextures::typeName() const
{
    return ymf::YmfDfmfNode::typeName();
}

v1_9::FactorizationVariant DfmfTextures::factorizationVariant() const
{
    return v1_9::FactorizationVariantBase::Dfmf;
}

bool DfmfTextures::initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                                const ymf::TextureOrigin& origin, std::int32_t targetSystemId,
                                utils::ProgressListener* progress)
{
    // With null for the matrices, load reads them from the node.
    return load(node, nullptr, target, origin, targetSystemId, progress);
}

bool DfmfTextures::initFromCPUDecoder(ymf::YmfRepresentationNode* node,
                                      const v1_9::CPUDecoderInterface* decoder,
                                      std::int32_t targetSystemId, utils::ProgressListener* progress)
{
    // A decoder of another type, or a null one, is refused without an error line.
    const auto* cpu = dynamic_cast<const DfmfCPU*>(decoder);
    if (cpu == nullptr)
        return false;
    // Only the matrices, colour target and origin come from the CPU decoder. The tables and sizes
    // are read from the node again, so the node must be the one the decoder was loaded from. The
    // matrices are borrowed for the duration of the call.
    return load(node, &cpu->matrices, cpu->targetColorSpec, cpu->textureOrigin_, targetSystemId, progress);
}

// Runs from the node check through tables, matrices, synthesis lookup and size checks to the
// textures. Members are set along the way, so after a false return the object may be partly filled
// and should not be used.
bool DfmfTextures::load(ymf::YmfRepresentationNode* node, const std::vector<FactorizedBtfDataFloat>* given,
                        const ColorSpecPtr& target, const ymf::TextureOrigin& origin, std::int32_t targetSystemId,
                        utils::ProgressListener* progress)
try {
    ymf::YmfDfmfNode* dfmf = checkedNode<ymf::YmfDfmfNode>(*this, node);
    if (dfmf == nullptr || !TextureDecoder::initFromNode(node, target, origin, targetSystemId, progress))
        return false;
    {
        // The braces end this progress range before makeTextures opens the next one.
        auto range = progressRange(progress, 0.0, 0.2);
        if (!MatFac::load(*dfmf, target, origin, listener(range)))
            return false;
    }
    // Declared outside the branch because the reference taken below may point to it until the last
    // texture is made.
    std::vector<FactorizedBtfDataFloat> read;
    if (given == nullptr) {
        if (!readDfmfMatrices(*this, *dfmf, read))
            return false;
        given = &read;
    }
    const std::vector<FactorizedBtfDataFloat>& matrices = *given;
    // The channels are Y, U and V at positions 0, 1 and 2, and the code below indexes them without
    // a further check.
    if (matrices.size() != 3) {
        BOOST_LOG_SEV(logger, Severity::error) << "YmfDfmfNode corrupt: " << matrices.size() << " channels";
        return false;
    }
    // A negative size becomes 0 before the cast, which would otherwise turn it into a huge number.
    // The texel check further down refuses 0.
    storedWidth = static_cast<std::uint64_t>(std::max<std::int64_t>(widthPixels_, 0));
    storedHeight = static_cast<std::uint64_t>(std::max<std::int64_t>(heightPixels_, 0));
    // Other targets get 36 components whatever the file holds: with 16 stored, quads 4 to 8 of the
    // nine stay zero. The GLSL target is told the usable count through a uniform and needs no
    // padding.
    const std::uint64_t components =
        targetSystemId == targetGlsl ? matrices[0].usableComponentCount(dfmfComponents) : dfmfComponents;

    // Tile width, tile height, tiles across and tiles down, in the order in which dfmfSpatial
    // unpacks them. Set exactly when hasSynthesis is true and the checks below have passed.
    std::optional<std::array<std::uint64_t, 4>> tiling;
    std::vector<std::int32_t> tileNumbers;
    std::uint64_t synthSize = 0;
    ymf::YmfResourceLookupOperatorNode* synthesis = synthesisOperator(*dfmf);
    const std::string location = synthesis ? ymf::readResourceLocation(synthesis, 0) : std::string();
    const ymf::YmfDataNode* lookup = ymf::findDataNode(synthesis, location);
    // An operator whose data node cannot be found counts as no synthesis, and the stored size then
    // stays that of the texture.
    hasSynthesis = lookup != nullptr;
    if (hasSynthesis) {
        std::vector<hsize_t> shape;
        // The lookup must be square because the shader receives a single number, i_size_synth_map,
        // for both sides.
        if (!lookup->readDatasetShape("Data", shape) || shape.size() != 2 || shape[0] != shape[1]) {
            BOOST_LOG_SEV(logger, Severity::error)
                << "Corrupt Ymf structure: expected quadratic 2D dataset 'SynthLUT'";
            return false;
        }
        synthSize = shape[0];
        std::uint64_t cells = 0;
        // Asked before the buffer is allocated, so that a shape declared larger than its stored
        // data cannot demand the memory for it.
        if (!multiplyChecked(synthSize, synthSize, cells) || !lookup->isDeclaredSizeStored("Data")) {
            BOOST_LOG_SEV(logger, Severity::error) << "SynthLUT is larger than its stored data";
            return false;
        }
        tileNumbers.assign(cells, 0);
        if (!lookup->readIntData("Data", tileNumbers.data(), cells)) {
            BOOST_LOG_SEV(logger, Severity::error) << "Cannot read the SynthLUT data";
            return false;
        }
        // max_element returns the end for an empty lookup, hence the first test. This check
        // concerns the texture format and applies even if the atlas has that many tiles.
        if (const auto largest = std::max_element(tileNumbers.begin(), tileNumbers.end());
            largest != tileNumbers.end() && *largest > largestSynthMapTile) {
            BOOST_LOG_SEV(logger, Severity::error)
                << "SynthLUT holds tile number " << *largest << ", above " << largestSynthMapTile
                << ", the largest the half-float \"SynthMap\" texture holds exactly";
            return false;
        }
        const std::uint64_t tilesX = tileAttribute(*dfmf, "NumTilesX");
        const std::uint64_t tilesY = tileAttribute(*dfmf, "NumTilesY");
        // As the CPU decoder: every tile number names a tile of the atlas.
        std::uint64_t tiles = 0;
        // An atlas of 3 x 2 tiles allows the numbers 0 to 5. If the product overflows, the short
        // circuit refuses the file before tiles is used.
        if (!multiplyChecked(tilesX, tilesY, tiles)
            || std::any_of(tileNumbers.begin(), tileNumbers.end(), [tiles](std::int32_t tile) {
                   return tile < 0 || static_cast<std::uint64_t>(tile) >= tiles;
               })) {
            BOOST_LOG_SEV(logger, Severity::error) << "SynthLUT names tiles beyond the atlas";
            return false;
        }
        const std::uint64_t tileWidth = tileAttribute(*dfmf, "TileWidthPixel");
        const std::uint64_t tileHeight = tileAttribute(*dfmf, "TileHeightPixel");
        tiling = std::array<std::uint64_t, 4>{tileWidth, tileHeight, tilesX, tilesY};
        // From here on the stored size is that of the atlas, 3 tiles of 4 texels making 12. An
        // overflow is turned into 0 x 0, which the next check reports as a grid that does not fit.
        if (!multiplyChecked(tileWidth, tilesX, storedWidth) || !multiplyChecked(tileHeight, tilesY, storedHeight))
            storedWidth = storedHeight = 0;
    }
    std::uint64_t texels = 0;
    // The spatial rows must match the grid exactly, since writeSpatialQuads reads one row per
    // texel. The texture size must be positive too, as the physical size is divided by it below.
    if (!multiplyChecked(storedWidth, storedHeight, texels) || texels == 0 || matrices[0].secondRows != texels ||
        widthPixels_ <= 0 || heightPixels_ <= 0) {
        BOOST_LOG_SEV(logger, Severity::error)
            << "YmfDfmfNode corrupt: " << matrices[0].secondRows << " texels stored for a " << storedWidth << " x "
            << storedHeight << " texel grid";
        return false;
    }

    hasPmap = true;
    // Target 0 additionally gets the unblended pairs and the direction tables, which adds four
    // textures.
    hasBdi = targetSystemId == 0;
    // Must follow the same formula as the tile count in dfmfPmap, or the shader would look for a
    // quad in the wrong tile. 36 components give 3 tiles per side.
    const std::uint64_t tilesPerSide = squareRootFloor(components / 4);
    uniforms["i_num_components"] = static_cast<int>(components);
    uniforms["m33_yuv2rgb"] = yuvToRgbValue(*this);
    // Targets 2 and 3 take the resolution as a float under a name of its own; the others take an
    // integer.
    if (targetSystemId == 2 || targetSystemId == 3)
        uniforms["f_pmap_resolution"] = static_cast<float>(pmapResolution);
    else
        uniforms["i_pmap_resolution"] = static_cast<int>(pmapResolution);
    uniforms["i_num_comp_tiles_y"] = static_cast<int>(tilesPerSide);
    uniforms["i_num_comp_tiles_x"] = static_cast<int>(tilesPerSide);
    if (hasSynthesis) {
        uniforms["i_size_synth_map"] = static_cast<int>(synthSize);
        // tiling holds a value here, because each path that leaves it empty with hasSynthesis set
        // has already returned.
        uniforms["i_num_synth_tiles"] = static_cast<int>((*tiling)[2] * (*tiling)[3]);
    }

    // With synthesis a spatial texture holds one tile, and U and V stay
    // arrays (one layer per tile) even for a single tile, as the shader
    // declares them.
    const float imageWidth = hasSynthesis ? static_cast<float>((*tiling)[0]) : static_cast<float>(storedWidth);
    const float imageHeight = hasSynthesis ? static_cast<float>((*tiling)[1]) : static_cast<float>(storedHeight);
    // The physical size is scaled to the part of the surface that one image covers: a texture 100
    // mm and 8 pixels wide gives 50 mm for a tile of 4 pixels.
    const float physicalWidth = widthMM_ * imageWidth / static_cast<float>(widthPixels_);
    const float physicalHeight = heightMM_ * imageHeight / static_cast<float>(heightPixels_);
    const auto spatial = [&](TextureStruct& entry, const char* name, std::size_t channel, std::uint64_t n) {
        HalfImage image = dfmfSpatial(matrices[channel], n, storedWidth, storedHeight, tiling, flipV);
        const bool isArray = channel == 0 || hasSynthesis || image.depth() > 1;
        setHalfTexture(entry, name, std::move(image), spatialSampling, isArray, physicalWidth, physicalHeight);
    };
    // Six textures at least, and at most 6 + 4 + 1 = 11. The synthesis map comes last, at position
    // 6 or, after the four index textures, at 10.
    const std::size_t count = 6 + (hasBdi ? 4 : 0) + (hasSynthesis ? 1 : 0);
    makeTextures(textures, count, progress, [&](std::size_t k, TextureStruct& entry) {
        switch (k) {
        case 0:
            return spatial(entry, "SpatialComponentsY", 0, components);
        case 1:
            return spatial(entry, "SpatialComponentsU", 1, 4);
        case 2:
            return spatial(entry, "SpatialComponentsV", 2, 4);
        case 3:
            // One layer per light cell, so the entry is a volume and not an array. U and V have a
            // single quad and therefore one tile per side.
            return setHalfTexture(entry, "AngularComponentsY", dfmfPmap(*this, matrices[0], components), pmapSampling,
                                  false);
        case 4:
            return setHalfTexture(entry, "AngularComponentsU", dfmfPmap(*this, matrices[1], 4), pmapSampling, false);
        case 5:
            return setHalfTexture(entry, "AngularComponentsV", dfmfPmap(*this, matrices[2], 4), pmapSampling, false);
        default:
            break;
        }
        // The test of hasBdi is needed because position 6 belongs to the synthesis map when the
        // index textures are absent.
        if (hasBdi && k == 6)
            return setHalfTexture(entry, "AngularComponentsBdiY",
                                  dfmfIndexTexture(*this, matrices[0],
                                                   matrices[0].usableComponentCount(components) / 4),
                                  tableSampling, true);
        if (hasBdi && k == 7)
            return setHalfTexture(entry, "AngularComponentsBdiU", dfmfIndexTexture(*this, matrices[1], 1),
                                  tableSampling, false);
        if (hasBdi && k == 8)
            return setHalfTexture(entry, "AngularComponentsBdiV", dfmfIndexTexture(*this, matrices[2], 1),
                                  tableSampling, false);
        if (hasBdi && k == 9)
            return directionTablesTexture(entry);
        // The synthesis map is mirrored with the tiles, so that the tile
        // rows keep their places in the mirrored texture.
        HalfImage map(synthSize, synthSize, 1, 1);
        // Copied in row order. Each number is exact as a half float, since larger ones were
        // refused above.
        for (std::uint64_t i = 0; i < tileNumbers.size(); ++i)
            map.data()[i] = vk::half(static_cast<float>(tileNumbers[i]));
        if (flipV)
            map.flipVertically();
        setHalfTexture(entry, "SynthMap", std::move(map), synthMapSampling, false);
    });
    return true;
} catch (const std::exception& error) {
    // A failed allocation or differing table resolutions end here as an exception and are reported
    // like the other load errors.
    BOOST_LOG_SEV(logger, Severity::error) << error.what();
    return false;
}

void DfmfTextures::directionTablesTexture(TextureStruct& entry) const
{
    // Both tables go into one array texture, whose layers share a single size, so they cannot
    // differ in resolution.
    if (lightTable.resolution != viewTable.resolution)
        throw std::runtime_error("The view and light interpolation tables differ in resolution (" +
                                 std::to_string(viewTable.resolution) + ", " +
                                 std::to_string(lightTable.resolution) + ")");
    TextureStruct light;
    TextureStruct view;
    lookupTexture(*this, lightTable, false, light, true, true);
    lookupTexture(*this, viewTable, false, view, true, true);
    const HalfImage& lights = light.halfLevels.at(0);
    const HalfImage& views = view.halfLevels.at(0);
    // Layers 0 and 1 take the light table and layers 2 and 3 the view table, two layers each.
    HalfImage joined(views.width(), views.height(), 4, 3);
    joined.copyRegion(0, 0, 0, lights, 0, 0, 0, lights.width(), lights.height(), 2);
    joined.copyRegion(0, 0, 2, views, 0, 0, 0, views.width(), views.height(), 2);
    setHalfTexture(entry, "AngularIplIndicesWeightsLightView", std::move(joined), tableSampling, true);
}

std::string DpvfTextures::fragmentShader() const
{
    // Only the GLSL target has a Dpvf shader. GAMMA_INV2 is decided by what load found in the
    // node, as for Dfmf.
    if (targetSystem != targetGlsl)
        return {};
    return (decorrelation.empty() ? std::string() : std::string("#define GAMMA_INV2\n")) + shaders::dpvf_glsl_ymf_fsh +
           shaders::btf_main_ymf_fsh;
}

ymf::RepresentationType DpvfTextures::representationType() const
{
    return ymf::RepresentationTypeBase::FactorizedBTF;
}

std::string DpvfTextures::typeName() const
{
    return ymf::YmfDpvfNode::typeName();
}

v1_9::FactorizationVariant DpvfTextures::factorizationVariant() const
{
    return v1_9::FactorizationVariantBase::Dpvf;
}

bool DpvfTextures::initFromNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& target,
                                const ymf::TextureOrigin& origin, std::int32_t targetSystemId,
                                utils::ProgressListener* progress)
{
    return load(node, nullptr, target, origin, targetSystemId, progress);
}

bool DpvfTextures::initFromCPUDecoder(ymf::YmfRepresentationNode* node,
                                      const v1_9::CPUDecoderInterface* decoder,
                                      std::int32_t targetSystemId, utils::ProgressListener* progress)
{
    const auto* cpu = dynamic_cast<const DpvfCPU*>(decoder);
    if (cpu == nullptr)
        return false;
    // The node must again be the one the CPU decoder was loaded from, since its tables and view
    // count are read anew and have to fit these matrices.
    return load(node, &cpu->matrices, cpu->targetColorSpec, cpu->textureOrigin_, targetSystemId, progress);
}

// Takes the same steps as the Dfmf load, without a synthesis lookup and with a set of three
// matrices for each view instead of one set for the whole measurement.
bool DpvfTextures::load(ymf::YmfRepresentationNode* node, const std::vector<FactorizedBtfDataFloat>* given,
                        const ColorSpecPtr& target, const ymf::TextureOrigin& origin, std::int32_t targetSystemId,
                        utils::ProgressListener* progress)
try {
    ymf::YmfDpvfNode* dpvf = checkedNode<ymf::YmfDpvfNode>(*this, node);
    if (dpvf == nullptr || !TextureDecoder::initFromNode(node, target, origin, targetSystemId, progress))
        return false;
    {
        auto range = progressRange(progress, 0.0, 0.2);
        if (!MatFac::load(*dpvf, target, origin, listener(range)))
            return false;
    }
    // The view lookup texture names views by 8-bit indices.
    if (viewCount > dpvfMaxViews) {
        BOOST_LOG_SEV(logger, Severity::error)
            << "YmfDpvfNode: " << viewCount << " views, at most " << dpvfMaxViews << " can be exported";
        return false;
    }
    uniforms["i_num_components"] = static_cast<int>(dpvfComponents);
    uniforms["i_num_view_factors"] = static_cast<int>(viewCount);
    uniforms["m33_yuv2rgb"] = yuvToRgbValue(*this);

    // Holds the matrices when they are read here and must outlive the reference below, which the
    // texture makers use.
    std::vector<FactorizedBtfDataFloat> read;
    if (given == nullptr) {
        if (!readDpvfMatrices(*this, *dpvf, read))
            return false;
        given = &read;
    }
    const std::vector<FactorizedBtfDataFloat>& matrices = *given;
    std::uint64_t texels = 0;
    // Channel c of view v is matrix 3 * v + c. The test for an empty list covers a count of 0
    // views, where the sizes agree but matrices[0] does not exist.
    if (matrices.size() != 3 * viewCount || widthPixels_ <= 0 || heightPixels_ <= 0 ||
        !multiplyChecked(static_cast<std::uint64_t>(widthPixels_), static_cast<std::uint64_t>(heightPixels_), texels) ||
        matrices.empty() || matrices[0].secondRows != texels) {
        BOOST_LOG_SEV(logger, Severity::error) << "YmfDpvfNode corrupt: the matrices do not fit a " << widthPixels_
                                               << " x " << heightPixels_ << " texel grid of " << viewCount << " views";
        return false;
    }
    // The shader reads the same number of quads from every view.
    for (std::uint64_t v = 0; v < viewCount; ++v) {
        // Needed because writeDpvfPmap reads two quads of Y and one of U and V without looking at
        // the component count. A single view that falls short refuses the whole export.
        const std::uint64_t y = matrices[3 * v].componentCount;
        const std::uint64_t u = std::min(matrices[3 * v + 1].componentCount, matrices[3 * v + 2].componentCount);
        if (y < dpvfComponents || u < 4) {
            BOOST_LOG_SEV(logger, Severity::error)
                << "YmfDpvfNode: view " << v << " has " << y << " Y and " << u << " U or V components, the export needs "
                << dpvfComponents << " and 4";
            return false;
        }
    }

    const auto width = static_cast<std::uint64_t>(widthPixels_);
    const auto height = static_cast<std::uint64_t>(heightPixels_);
    const auto pmaps = [&](std::size_t channel, std::uint64_t quads) {
        // View v owns the layers from v * quads on. With 5 views and two Y quads that makes 10
        // layers, of which view 3 has layers 6 and 7.
        HalfImage image(pmapResolution, pmapResolution, viewCount * quads, 4);
        for (std::uint64_t v = 0; v < viewCount; ++v)
            writeDpvfPmap(*this, matrices[3 * v + channel], quads, image, v * quads);
        return image;
    };
    const auto spatial = [&](std::size_t channel, std::uint64_t quads) {
        // Same layer order as in the pmaps, so one layer number finds both sides of a product. The
        // flip mirrors the rows and leaves the layers in place.
        HalfImage image(width, height, viewCount * quads, 4);
        for (std::uint64_t v = 0; v < viewCount; ++v)
            writeSpatialQuads(matrices[3 * v + channel], quads, image, v * quads);
        if (flipV)
            image.flipVertically();
        return image;
    };
    // The position in this list decides what is built: 0 is the view table, 1 to 3 are the angular
    // and 4 to 6 the spatial textures.
    const char* const names[7] = {"AngularIplLookupWeights", "AngularComponentsY",  "AngularComponentsU",
                                  "AngularComponentsV",      "SpatialComponentsY", "SpatialComponentsU",
                                  "SpatialComponentsV"};
    makeTextures(textures, 7, progress, [&](std::size_t k, TextureStruct& entry) {
        // Positions 1 and 4 give channel 0, 2 and 5 channel 1, 3 and 6 channel 2. At position 0
        // the unsigned subtraction wraps around, but that branch uses neither value.
        const std::size_t channel = (k - 1) % 3;
        const std::uint64_t quads = channel == 0 ? dpvfComponents / 4 : 1;
        if (k == 0)
            setHalfTexture(entry, names[k], dpvfViewLookup(*this), tableSampling, false);
        else if (k < 4)
            setHalfTexture(entry, names[k], pmaps(channel, quads), pmapSampling, true);
        else
            setHalfTexture(entry, names[k], spatial(channel, quads), spatialSampling, true, widthMM_, heightMM_);
    });
    return true;
} catch (const std::exception& error) {
    // Exceptions from the table loading, the matrix reading or the texture building become an
    // error line and a false result.
    BOOST_LOG_SEV(logger, Severity::error) << error.what();
    return false;
}

} // namespace KELMIRO::decode
