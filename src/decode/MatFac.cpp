/*
 * Turns a stored matrix-factorised BTF into the state and matrices its decoders evaluate from. The
 * state is loaded first: the two direction tables, read from the file's cache or built, then the
 * counts, the colour matrix and the texture origin. The matrix readers depend on that state,
 * because its view and light counts fix how many rows each angular matrix must have. Both readers
 * share one routine that varies by layout, finds a chunk by its channel and chunk number and
 * checks shapes before it allocates. A failed check is logged and ends the call with false, which
 * can leave the output partly filled.
 */
#include "decode/MatFac.h"

#include "decode/DecoderBase.h"
#include "decode/common/LerpLUT.h"
#include "utils/SubProgressListenerProxy.h"
#include "utils/logging/Logger.h"
#include "vk/base/SaturatingArithmetic.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/ColorSpecStorage.h"
#include "ymf/colorspec/ColorSpecTransforms.h"
#include "ymf/nodes/InterpolationTableStorage.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/YmfChunkLookupOperatorNode.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/YmfSamplerNodes.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <hdf5.h>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace KELMIRO::decode {
namespace {

using Severity = base::logging::ESeverity;
using Matrix3 = vk::MatrixT<float, 3, 3>;

void logError(const std::string& message)
{
    BOOST_LOG_SEV(KELMIRO::logger(), Severity::error) << message;
}

// Every index a lookup can give, entries and default alike, must address a
// direction: the decoders read matrix rows by them unchecked.
bool indicesFit(const utils::HemisphereLerpLUT& table, std::uint64_t count)
{
    // An index equal to the count is already out of range: with 4 views, 0 to 3 fit and 4 does
    // not.
    const auto fits = [count](const utils::HemisphereLerpLUT::Entry& entry) {
        return std::all_of(entry.indices.begin(), entry.indices.end(), [count](std::int32_t index) {
            return index >= 0 && static_cast<std::uint64_t>(index) < count;
        });
    };
    return fits(table.defaultEntry) && std::all_of(table.entries.begin(), table.entries.end(), fits);
}

// What differs between the view and the light table, so that one function can load both.
struct TableSlot
{
    const char* logName;   // "view", "light"
    const char* childName; // the cached table
    const char* tableName; // the directions
    bool interpolateToZero;
    // The part of the caller's progress range this table fills while it is built. The two slots
    // must join without a gap: the view table takes 0.0 to 0.5 and the light table 0.5 to 1.0.
    double progressStart;
    double progressEnd;
};

// Prefers the cached table and builds one from the stored directions when there is none. A null
// `cache` is allowed and means that the table is built but not kept. A corrupt cached table is an
// error and is not rebuilt. The indices are not compared with the number of directions here; the
// caller does that for cached and built tables alike.
bool loadTable(ymf::YmfChunkedDataNode& representation, ymf::HemisphereLUTCollection* cache, const TableSlot& slot,
               utils::ProgressListener* progress, utils::HemisphereLerpLUT& table)
{
    BOOST_LOG_SEV(KELMIRO::logger(), Severity::info) << "load HemisphereLerpLUT " << slot.logName;
    if (cache != nullptr) {
        // A missing child and a child of another type both give null here and lead on to the
        // build.
        if (auto* cached = dynamic_cast<ymf::YmfHemisphereLUTNode*>(cache->getChild(slot.childName))) {
            utils::readInterpolationTable(cached, table);
            // The reader keeps an empty table when stored lines or entries do
            // not fit; only a table stored empty may read as one.
            if (table.lines.empty() && cached->hasDataset("Lines")) {
                logError(std::string("Cached hemisphere table '") + slot.childName + "' is corrupt");
                return false;
            }
            // Returns without touching `progress`, so a load from the cache reports nothing for
            // this table.
            return true;
        }
    }
    // Must be set before the build, which receives the table with this setting already in it.
    table.interpolateToZero = slot.interpolateToZero;
    try {
        // Holds a proxy only when the caller passed a listener; otherwise the builder gets a null
        // pointer. It lives in this block because the builder keeps using it until it returns.
        std::optional<utils::SubProgressListenerProxy> range;
        if (progress != nullptr)
            range.emplace(progress, slot.progressStart, slot.progressEnd);
        lerp_lut::buildFromTable(table, representation, slot.tableName, range ? &*range : nullptr);
    } catch (const std::exception& error) {
        // Exceptions of the builder end here, so the caller sees the same false as for a corrupt
        // cached table.
        logError(std::string("Cannot build the ") + slot.logName + " interpolation table: " + error.what());
        return false;
    }
    if (cache != nullptr) {
        auto* created = dynamic_cast<ymf::YmfHemisphereLUTNode*>(
            cache->createChild(slot.childName, ymf::YmfHemisphereLUTNode::typeName(), false));
        // A table that cannot be stored is no failure: the one in memory is complete, and the next
        // load builds it again.
        if (created != nullptr)
            utils::writeInterpolationTable(table, created);
    }
    return true;
}

// Decorrelated (Y, U, V) to CIE XYZ when the file tells no matrix: the
// decorrelation to sRGB with equal-energy white, then that space to XYZ.
Matrix3 defaultDecorrelatedToXYZ()
{
    // The columns are the contributions of Y, U and V to red, green and blue. Y alone gives a
    // neutral grey, since (1, 0, 0) becomes (1, 1, 1). U leaves red as it is and V leaves blue as
    // it is.
    Matrix3 toRgb;
    toRgb.col(0) << 1.0f, 1.0f, 1.0f;
    toRgb.col(1) << 0.0f, -0.21482f, 2.12798f;
    toRgb.col(2) << 1.28033f, -0.38059f, 0.0f;
    // The right-hand factor acts first: channels to RGB, then RGB to XYZ.
    return ymf::resource::colorSpaceSRGB_E().toXYZ * toRgb;
}

using vk::multiplyChecked;

// Reads one chunk's matrices into `record`, refusing shapes that disagree
// with each other or with the angular rows the decoders will address, and
// declared sizes the file does not store.
bool readChunk(const ymf::YmfPcaCompressedDataNode& chunk, std::uint64_t angularRows, const std::string& where,
               FactorizedBtfDataFloat& record)
{
    // The rank test follows the read in each half of the condition, so the element accesses below
    // always find two dimensions.
    std::vector<hsize_t> angularShape;
    std::vector<hsize_t> spatialShape;
    if (!chunk.readDatasetShape("MatrixU", angularShape) || angularShape.size() != 2 ||
        !chunk.readDatasetShape("MatrixSxV", spatialShape) || spatialShape.size() != 2) {
        logError(where + ": expected 2D datasets 'MatrixU' and 'MatrixSxV'");
        return false;
    }
    // Both matrices need the same number of columns, because a value is the dot product of a row
    // of each. Zero components or zero texels are refused too.
    if (angularShape[1] == 0 || spatialShape[1] != angularShape[1] || spatialShape[0] == 0) {
        logError(where + ": 'MatrixU' and 'MatrixSxV' do not have the same number of components");
        return false;
    }
    if (angularShape[0] != angularRows) {
        logError(where + ": 'MatrixU' has " + std::to_string(angularShape[0]) + " rows, the directions need " +
                 std::to_string(angularRows));
        return false;
    }
    // Sizes are settled before anything is allocated. A product that overflows would give buffers
    // too small for the declared shape, and a huge declared shape with little data behind it would
    // claim memory for values that do not exist.
    std::uint64_t angularSize = 0;
    std::uint64_t spatialSize = 0;
    if (!multiplyChecked(angularShape[0], angularShape[1], angularSize) ||
        !multiplyChecked(spatialShape[0], spatialShape[1], spatialSize) || !chunk.isDeclaredSizeStored("MatrixU") ||
        !chunk.isDeclaredSizeStored("MatrixSxV")) {
        logError(where + ": the matrices are larger than the stored data");
        return false;
    }
    // From here on the record is changed, and a failed read below leaves it with its sizes set and
    // its data incomplete. Callers must drop it when the result is false.
    record.firstRows = angularShape[0];
    record.secondRows = spatialShape[0];
    record.componentCount = angularShape[1];
    record.first.assign(angularSize, 0.0f);
    record.second.assign(spatialSize, 0.0f);
    if (!chunk.readFloatData("MatrixU", record.first.data(), angularSize) ||
        !chunk.readFloatData("MatrixSxV", record.second.data(), spatialSize)) {
        logError(where + ": cannot read 'MatrixU' and 'MatrixSxV'");
        return false;
    }
    return true;
}

// How the chunks divide the angular samples. With `fullMatrix` a matrix has a row for each pair of
// view and light; with `perView` each view has matrices of its own, with a row for each light.
enum class Layout { fullMatrix, perView };

// Needs a `state` whose load has succeeded, since its counts size the output and check the rows.
// The steps run from the channel count through the chunk table to the single chunks, and end with
// the rules that span several records. `matrices` is replaced, and after false its content must
// not be used.
bool readMatrices(const MatFac& state, ymf::YmfChunkedDataNode& representation, Layout layout,
                  std::vector<FactorizedBtfDataFloat>& matrices)
{
    const std::string corrupt = layout == Layout::fullMatrix ? "YmfDfmfNode corrupt" : "YmfDpvfNode corrupt";
    // Evaluations address exactly the channels Y, U and V.
    const int channels = representation.numChannels();
    if (channels != 3) {
        logError(corrupt);
        return false;
    }
    const ymf::YmfChunkLookupOperatorNode* chunks = ymf::getChunkLookupOperator(&representation, false);
    std::vector<std::string> locations;
    std::vector<ymf::ChannelChunkPair> pairs;
    if (chunks == nullptr || !chunks->readChannelChunkPairs(locations, pairs)) {
        logError(corrupt + ": no channel and chunk table");
        return false;
    }
    // The table may list its pairs in any order, so they are looked up by channel and chunk
    // instead of by position. If a pair is listed twice, the first location counts, because
    // emplace does not overwrite.
    std::map<ymf::ChannelChunkPair, std::string> located;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        located.emplace(pairs[i], locations[i]);
    ymf::YmfResourceCollectionNode* resources =
        ymf::getResourceContainer(&representation, ymf::resource::ResourceCollectionKind::Material, false);
    if (resources == nullptr) {
        logError(corrupt + ": the material has no resources");
        return false;
    }

    // With 4 views and 5 lights a full matrix needs 20 rows and a per-view matrix 5. The product
    // is checked because a wrapped result could agree with a wrong row count.
    std::uint64_t angularRows = state.lightCount;
    if (layout == Layout::fullMatrix && !multiplyChecked(state.viewCount, state.lightCount, angularRows)) {
        logError(corrupt + ": too many directions");
        return false;
    }
    const auto channelCount = static_cast<std::uint64_t>(channels);
    // Creates the records up front, so chunks can be stored by index below. For 4 views this makes
    // 3 records with the full matrix and 12 per view.
    matrices.assign(layout == Layout::fullMatrix ? channelCount : channelCount * state.viewCount, {});
    for (int c = 0; c < channels; ++c) {
        // Asked for each channel, because the channels may differ in their number of chunks.
        const int chunkCount = representation.numChunks(c);
        // Every view of a per-view factorisation needs its chunk.
        if (chunkCount < 1 ||
            (layout == Layout::perView && static_cast<std::uint64_t>(chunkCount) != state.viewCount)) {
            logError(corrupt + ": channel " + std::to_string(c) + " has " + std::to_string(chunkCount) +
                     " chunks");
            return false;
        }
        for (int k = 0; k < chunkCount; ++k) {
            const std::string where = corrupt + ": channel " + std::to_string(c) + ", chunk " + std::to_string(k);
            // The chunk count alone does not prove that the numbers run from 0 without a gap, so
            // each pair is still looked up.
            const auto location = located.find({c, k});
            if (location == located.end()) {
                logError(where + " is not listed");
                return false;
            }
            // A path that leads nowhere and a resource of another type both end as null.
            const auto* chunk =
                dynamic_cast<ymf::YmfPcaCompressedDataNode*>(ymf::getResourceNodeByPath(resources, location->second));
            if (chunk == nullptr) {
                logError(where + ": no PCA compressed data at '" + location->second + "'");
                return false;
            }
            // In the per-view layout the channel runs fastest: view 2, channel 1 goes to 2 * 3 + 1
            // = 7. The view number is the chunk number, and the check of the chunk count above
            // keeps this index inside `matrices`.
            const std::uint64_t index =
                layout == Layout::fullMatrix ? static_cast<std::uint64_t>(c)
                                             : static_cast<std::uint64_t>(k) * channelCount + static_cast<std::uint64_t>(c);
            if (!readChunk(*chunk, angularRows, where, matrices[index]))
                return false;
        }
    }

    // Every record describes the same texels.
    const std::uint64_t texels = matrices.front().secondRows;
    if (std::any_of(matrices.begin(), matrices.end(),
                    [texels](const FactorizedBtfDataFloat& record) { return record.secondRows != texels; })) {
        logError(corrupt + ": the chunks hold different numbers of texels");
        return false;
    }
    // Dfmf colour evaluations read four components of U and V.
    if (layout == Layout::fullMatrix && (matrices[1].componentCount < 4 || matrices[2].componentCount < 4)) {
        logError(corrupt + ": U and V need at least 4 components");
        return false;
    }
    return true;
}

} // namespace

bool MatFac::load(ymf::YmfChunkedDataNode& representation,
                  const boost::shared_ptr<const ymf::resource::ColorSpec>& target,
                  const ymf::TextureOrigin& requestedOrigin, utils::ProgressListener* progress)
{
    // Comes first, so an unusable target is refused before any table is built or written to the
    // file.
    if (!checkTrichromaticTarget(target))
        return false;

    // May be null, in which case both tables are built for this load alone.
    ymf::HemisphereLUTCollection* cache = ymf::getHemisphereLUTs(&representation, true);
    if (!loadTable(representation, cache, {"view", "ViewHemisphere", "Views", false, 0.0, 0.5}, progress, viewTable) ||
        !loadTable(representation, cache, {"light", "LightHemisphere", "Lights", true, 0.5, 1.0}, progress,
                   lightTable))
        return false;

    // Compared without regard to case. Any other variant leaves `decorrelation` as it was, which
    // in a new MatFac is empty.
    const ymf::DecorrelatingTransform variant = representation.getVariant();
    if (boost::iequals(variant.wstring(), ymf::decorrelatingTransformItem(0).wstring()))
        decorrelation = ymf::decorrelatingTransformItem(0);

    // The counts must be set before the index check below, and the matrix readers use them later.
    viewCount = representation.numViews();
    lightCount = representation.numLights();
    // An empty table still looks up index 0, so even then one direction
    // must exist.
    if (viewCount == 0 || lightCount == 0 || !indicesFit(viewTable, viewCount) ||
        !indicesFit(lightTable, lightCount)) {
        logError("Hemisphere tables do not fit the " + std::to_string(viewCount) + " views and " +
                 std::to_string(lightCount) + " lights of the representation");
        return false;
    }

    ymf::YmfChunkLookupOperatorNode* chunks = ymf::getChunkLookupOperator(&representation, false);
    if (chunks == nullptr) {
        logError("Incompatible YmfChunkLookupOperatorNode");
        return false;
    }
    // Without it every colour would come out black.
    const ymf::YmfResourceNode* first = chunks->resolveChunkResource(0, 0);
    if (first == nullptr) {
        logError("No resource for channel 0, chunk 0 in YmfChunkLookupOperatorNode");
        return false;
    }
    const ymf::YmfColorSpecNode* specNode = first->getColorSpec(false);
    Matrix3 toTarget;
    // The colour matrix has three sources in falling order of priority: a specification called YUV
    // on the first chunk, the matrix stored with the representation, and the built-in default. A
    // specification of another name is passed over.
    if (specNode != nullptr && boost::iequals(specNode->getName(), "YUV")) {
        toTarget = ymf::resource::readTrichromaticColorSpace(specNode, *target);
    } else {
        Matrix3 toXYZ;
        if (representation.hasDataset("DecorrelatingTransform")) {
            // Read straight into the matrix storage, so the nine stored values have to be in
            // column-major order.
            if (!representation.readFloatData("DecorrelatingTransform", toXYZ.data(), 9)) {
                logError("DecorrelatingTransform must hold 9 float values");
                return false;
            }
        } else {
            toXYZ = defaultDecorrelatedToXYZ();
        }
        // Wrapped as a colour specification so that the colour library can work out the way from
        // these channels to whatever target was asked for.
        const auto custom = ymf::resource::makeColorSpecFromMatrix(toXYZ, false, "custom");
        toTarget = ymf::resource::trichromaticTransformMatrix(*custom, *target);
    }
    std::copy(toTarget.data(), toTarget.data() + 9, yuvToRgb.begin());

    const ymf::TextureOrigin origin = representation.getTextureOrigin();
    // `flipV` can tell two origins apart and no more, so any other stored origin is refused
    // instead of being read as one of them.
    if (origin != ymf::TextureOrigin::TOP_LEFT && origin != ymf::TextureOrigin::BOTTOM_LEFT) {
        logError("Representation has invalid TextureOrigin");
        return false;
    }
    // Stored top left and requested bottom left gives true; equal origins give false.
    flipV = origin != requestedOrigin;
    return true;
}

// Expects a row in "MatrixU" for each pair of view and light, and at least four components in U
// and V.
bool readDfmfMatrices(const MatFac& state, ymf::YmfChunkedDataNode& representation,
                      std::vector<FactorizedBtfDataFloat>& matrices)
{
    return readMatrices(state, representation, Layout::fullMatrix, matrices);
}

// Expects a row in "MatrixU" for each light, and exactly as many chunks in each channel as there
// are views.
bool readDpvfMatrices(const MatFac& state, ymf::YmfChunkedDataNode& representation,
                      std::vector<FactorizedBtfDataFloat>& matrices)
{
    return readMatrices(state, representation, Layout::perView, matrices);
}

} // namespace KELMIRO::decode
