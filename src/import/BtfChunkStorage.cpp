/*
 * Turns the factor matrices of a decoded BTF file into numbered chunks below the material's
 * resources and ties them to a representation. Both writers keep the same order: check the
 * decoder's records, store the transform and variant, make the chunk enumeration, append one chunk
 * per colour channel (and per view for DPVF), then write the lookup that maps channel and view to
 * a chunk. Checks come first because nothing here is rolled back: an exception or a false later on
 * leaves what was already stored. DFMF may add a synthesis table and its tile counts at the end.
 */
#include "import/BtfChunkStorage.h"

#include "decode/common/FactorizedBtfData.h"
#include "utils/YmfEnumerations.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/YmfChunkLookupOperatorNode.h"
#include "ymf/nodes/YmfChunkedDataNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"
#include "ymf/nodes/YmfResourceOperatorNode.h"

#include <hdf5.h>

#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace KELMIRO::import {

namespace {

using Block = decode::FactorizedBtfData;

// The wording reaches the import log and is compared word for word by the tests, so changing it
// changes behaviour.
constexpr const char* unsupportedDecorrelation = "DecorrelationType not supported in Ymf";

// rows × components must be what the record holds, so that a record read
// from a damaged file can neither overrun its data nor store a wrong shape.
void checkBlock(const Block& block)
{
    // The division comes before the product so that the product cannot wrap. With 4 components and
    // 2^62 rows it would be 2^64, which is 0 in 64 bits; the limit of 2^62 - 1 refuses it
    // beforehand. The zero test stands first, as it guards the division.
    const auto fits = [&](std::uint64_t rows, std::size_t stored) {
        return block.componentCount != 0 && rows != 0
            && rows <= std::numeric_limits<std::uint64_t>::max() / block.componentCount
            && rows * block.componentCount == stored;
    };
    if (!fits(block.firstRows, block.first.size()) || !fits(block.secondRows, block.second.size()))
        throw std::runtime_error("Inconsistent factorisation block: " + std::to_string(block.firstRows) + " and "
                                 + std::to_string(block.secondRows) + " rows of " + std::to_string(block.componentCount)
                                 + " components");
}

// The transform is the same for types 1 and 3; what tells them apart in the file is Variant, which
// type 1 leaves out. The type is judged after the transform is stored, so an unsupported one
// throws with the dataset already in the node.
void writeTransformAndVariant(ymf::YmfChunkedDataNode& representation, std::uint32_t decorrelation)
{
    const vk::MatrixT<float, 3, 3> transform = decorrelationMatrix();
    // Copied by index into row-major order, which HDF5 expects of a buffer, whatever order the
    // matrix keeps inside: element (1, 2) goes to 3 * 1 + 2 = 5.
    std::array<float, 9> rowMajor{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            rowMajor[static_cast<std::size_t>(3 * i + j)] = transform(i, j);
    const hsize_t dims[2] = {3, 3};
    representation.writeDataset("DecorrelatingTransform", rowMajor.data(), H5T_NATIVE_FLOAT, sizeof(float), 2, dims);
    if (decorrelation == 3)
        representation.writeString("Variant", ymf::decorrelatingTransformItem(0).wstring());
    else if (decorrelation != 1)
        throw std::runtime_error(unsupportedDecorrelation);
}

// Rank 0 without dimensions stores a single value; writeFloat does the same.
void writeInt(ymf::YmfBaseNode& node, const std::string& name, std::int32_t value)
{
    node.writeDataset(name, &value, H5T_NATIVE_INT32, sizeof value, 0, nullptr);
}

void writeFloat(ymf::YmfBaseNode& node, const std::string& name, float value)
{
    node.writeDataset(name, &value, H5T_NATIVE_FLOAT, sizeof value, 0, nullptr);
}

// The file keeps these numbers as signed 32-bit integers. 2147483647 still passes and 2147483648
// throws instead of wrapping to a negative number; what names the quantity in the message.
std::int32_t toInt32(std::uint64_t value, const char* what)
{
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::runtime_error(std::string(what) + " too large for the Ymf file: " + std::to_string(value));
    return static_cast<std::int32_t>(value);
}

// "Chunks" below "<kind>/" in the material's resources, with the texture's
// sizes and colour specification.
ymf::YmfResourceEnumerationNode* createChunkEnumeration(ymf::YmfChunkedDataNode& representation,
                                                        const std::string& kind,
                                                        const legacy::btfdecode::DecodeWrapper& decoder,
                                                        const ymf::YmfColorSpecNode* colorSpec)
{
    // Chunks belong to the material and not to the representation, so the way leads up to the
    // material first. A node without a material, or one whose resources cannot be had, ends as
    // null and makes the writer return false.
    ymf::YmfMaterialNode* material = representation.materialAncestor();
    ymf::YmfResourceCollectionNode* resources = material ? material->getResources(true) : nullptr;
    ymf::YmfResourceEnumerationNode* chunks
        = resources ? ymf::createResourceEnumerationAtPath(resources, kind + "/Chunks", true) : nullptr;
    if (chunks == nullptr)
        return nullptr;
    writeInt(*chunks, "WidthPixel", toInt32(decoder.width(), "Width"));
    writeInt(*chunks, "HeightPixel", toInt32(decoder.height(), "Height"));
    writeFloat(*chunks, "WidthMM", decoder.physicalWidth());
    writeFloat(*chunks, "HeightMM", decoder.physicalHeight());
    // colorSpec is optional: with null the enumeration gets no ColorSpec link.
    if (colorSpec != nullptr)
        chunks->writeLink("ColorSpec", chunks->locationOf(colorSpec, false, true));
    return chunks;
}

// Half floats widened to float32 and stored as rows × components.
void writeMatrix(ymf::YmfBaseNode& node, const std::string& name, const std::vector<vk::half>& values,
                 std::uint64_t rows, std::uint64_t components, std::vector<float>& buffer)
{
    // Each half widened through Imath's table; assign does not zero a grown
    // buffer first, as resize would.
    buffer.assign(values.begin(), values.end());
    // checkBlock has made sure that rows times components equals the number of values, so these
    // dimensions cover the buffer exactly.
    const hsize_t dims[2] = {rows, components};
    node.writeDataset(name, buffer.data(), H5T_NATIVE_FLOAT, sizeof(float), 2, dims);
}

// The next chunk, named by the number of chunks already there.
ymf::YmfPcaCompressedDataNode* appendChunk(ymf::YmfResourceEnumerationNode& chunks)
{
    // The count serves as the name, so an empty enumeration gets 0, 1, 2 and so on. This relies on
    // no chunk being removed in between: dropping 0 out of three would make the next name 2, which
    // is taken.
    auto* chunk = chunks.createChild<ymf::YmfPcaCompressedDataNode>(std::to_string(chunks.numChildren()), false);
    if (chunk == nullptr)
        throw std::runtime_error("Cannot create chunk " + std::to_string(chunks.numChildren()) + " in "
                                 + chunks.getPath());
    return chunk;
}

} // namespace

vk::MatrixT<float, 3, 3> decorrelationMatrix()
{
    vk::MatrixT<float, 3, 3> yuvToRgb;
    // Filled row by row: the rows are Y, U and V, the columns R, G and B. Y adds 1 to each colour,
    // U leaves red alone and V leaves blue alone.
    yuvToRgb << 1.0f, 1.0f, 1.0f, 0.0f, -0.39465f, 2.03211f, 1.13983f, -0.58060f, 0.0f;
    const vk::MatrixT<float, 3, 3>& rgbToXyz = ymf::resource::colorSpaceSRGB_E().toXYZ;
    vk::MatrixT<float, 3, 3> transform;
    // Plain matrix product, a row of yuvToRgb by a column of rgbToXyz. Row 0 is all ones, so its
    // results are the column sums of rgbToXyz, about 0.776, 1.130 and 1.093.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            transform(i, j)
                = yuvToRgb(i, 0) * rgbToXyz(0, j) + yuvToRgb(i, 1) * rgbToXyz(1, j) + yuvToRgb(i, 2) * rgbToXyz(2, j);
    return transform;
}

bool writeDfmfChunks(ymf::YmfDfmfNode& representation, const DfmfDecoder& decoder,
                     const ymf::YmfColorSpecNode* colorSpec)
{
    const legacy::btfdecode::dfmf& dfmf = decoder.decoder();
    // Runs over the three blocks before the first write, so a fault in the last one cannot leave
    // the first two stored.
    for (const Block& block : dfmf.blocks)
        checkBlock(block);
    const legacy::btfdecode::XmlInfo& header = dfmf.description;
    const auto& map = header.synthMap;
    const bool hasSynthesis = !map.isEmpty();
    // The lookup is stored as two-dimensional; a table with further extents
    // would lose its other layers.
    if (hasSynthesis && (map.depth() != 1 || map.channels() != 1))
        throw std::runtime_error("Synthesis table of " + std::to_string(map.depth()) + " layers and "
                                 + std::to_string(map.channels()) + " channels cannot be stored");

    writeTransformAndVariant(representation, dfmf.decorrelation);
    ymf::YmfResourceEnumerationNode* chunks = createChunkEnumeration(representation, "DFMF", decoder, colorSpec);
    if (chunks == nullptr)
        return false;

    // Parallel lists: entry i of both describes the same chunk, so they must grow together.
    std::vector<std::string> locations;
    std::vector<ymf::ChannelChunkPair> pairs;
    std::vector<float> buffer;
    for (std::int32_t c = 0; c < 3; ++c) {
        const Block& block = dfmf.blocks[static_cast<std::size_t>(c)];
        ymf::YmfPcaCompressedDataNode* chunk = appendChunk(*chunks);
        locations.push_back(chunk->getResourcePath());
        // The second number is the view index, 0 here because a DFMF chunk is not split by view.
        pairs.emplace_back(c, 0);
        // Rows of MatrixU run over light and view pairs, rows of MatrixSxV over texels: one view
        // with three lights and 2 x 2 texels give 3 and 4 rows.
        chunk->writeString("Layout", L"lv xy");
        writeMatrix(*chunk, "MatrixU", block.first, block.firstRows, block.componentCount, buffer);
        writeMatrix(*chunk, "MatrixSxV", block.second, block.secondRows, block.componentCount, buffer);
    }
    // Written once after the loop, when the paths of the chunks are known. A chunk is looked up by
    // channel and view through this operator.
    ymf::getChunkLookupOperator(&representation, true)->writeChannelChunkPairs(locations, pairs);

    if (hasSynthesis) {
        ymf::ResourceOperatorCollection* operators = representation.getResources(true);
        // Reuses a SynthLUT of the right type. The cast gives null for a missing child as well as
        // for one of another type, and then a new one is made.
        auto* lookup
            = operators ? dynamic_cast<ymf::YmfResourceLookupOperatorNode*>(operators->getChild("SynthLUT")) : nullptr;
        if (lookup == nullptr && operators != nullptr)
            lookup = operators->createChild<ymf::YmfResourceLookupOperatorNode>("SynthLUT", true);
        // Also reached when operators is null. The chunks are stored by now and stay in the file.
        if (lookup == nullptr)
            throw std::runtime_error("Cannot create the synthesis lookup of " + representation.getPath());
        lookup->writeStringList("ResourceLocations", {"DFMF/SynthLUT"});
        ymf::YmfDataNode* data
            = ymf::createResourceForLocation(lookup, 0, true, ymf::resource::ResourceCollectionKind::Default);
        if (data != nullptr) {
            // The table's bytes as integers, width the first dimension, as
            // the decoder reads it.
            std::vector<std::int32_t> cells(map.data(), map.data() + map.elementCount());
            // Depth and channels are 1 by the check above, so a 3 x 2 table gives six cells and
            // the dimensions 3 and 2.
            const hsize_t dims[2] = {map.width(), map.height()};
            data->writeDataset("Data", cells.data(), H5T_NATIVE_INT32, sizeof(std::int32_t), 2, dims);
        }
        // Written only along with a table, so without synthesis these datasets are absent, not
        // zero.
        writeInt(representation, "NumTilesX", header.synthTilesX);
        writeInt(representation, "NumTilesY", header.synthTilesY);
        writeInt(representation, "TileWidthPixel", header.synthTileWidth);
        writeInt(representation, "TileHeightPixel", header.synthTileHeight);
    }
    return true;
}

bool writeDpvfChunks(ymf::YmfDpvfNode& representation, const PvfDecoder& decoder,
                     const ymf::YmfColorSpecNode* colorSpec)
{
    const legacy::btfdecode::pvf& pvf = decoder.decoder();
    // Channel 0 sets the number of views that the others must match. The loop further down indexes
    // the three lists with the same v, so a shorter one would be read past its end.
    const std::size_t views = pvf.blocks[0].size();
    for (const auto& band : pvf.blocks) {
        if (band.size() != views)
            throw std::runtime_error("Inconsistent per-view factorisation: " + std::to_string(band.size())
                                     + " views in one colour channel, " + std::to_string(views) + " in another");
        for (const Block& block : band)
            checkBlock(block);
    }
    // Without views there would be no chunk to read, yet a representation.
    if (views == 0)
        throw std::runtime_error("Per-view factorisation without views");
    // Called for its exception; the result is dropped. It keeps the cast of v to 32 bits below
    // from losing bits.
    toInt32(views, "View count");

    writeTransformAndVariant(representation, pvf.decorrelation);
    ymf::YmfResourceEnumerationNode* chunks = createChunkEnumeration(representation, "DPVF", decoder, colorSpec);
    if (chunks == nullptr)
        return false;

    std::vector<std::string> locations;
    std::vector<ymf::ChannelChunkPair> pairs;
    std::vector<float> buffer;
    // Views outside and channels inside fix the chunk order: view 1, channel 2 comes sixth and
    // gets the name 5.
    for (std::size_t v = 0; v < views; ++v) {
        for (std::int32_t c = 0; c < 3; ++c) {
            const Block& block = pvf.blocks[static_cast<std::size_t>(c)][v];
            ymf::YmfPcaCompressedDataNode* chunk = appendChunk(*chunks);
            locations.push_back(chunk->getResourcePath());
            pairs.emplace_back(c, static_cast<std::int32_t>(v));
            chunk->writeString("Layout", L"l xy");
            // The factors change places compared with DFMF: here the second one has a row per
            // light and the first a row per texel, and the layout puts lights in MatrixU.
            writeMatrix(*chunk, "MatrixU", block.second, block.secondRows, block.componentCount, buffer);
            writeMatrix(*chunk, "MatrixSxV", block.first, block.firstRows, block.componentCount, buffer);
        }
    }
    ymf::getChunkLookupOperator(&representation, true)->writeChannelChunkPairs(locations, pairs);
    return true;
}

} // namespace KELMIRO::import
