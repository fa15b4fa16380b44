/*
 * Checks the chunk writers without a BTF file: decoders are filled by hand with factor values that
 * follow from row, component, channel and view, so that a single stored number shows which matrix
 * and which chunk it came from. The writers run on nodes of a SmallMaterial, and the tests read
 * the result back through the lookup operator and the node classes. Large dataset shapes are
 * checked with h5dump after the material is closed. The last test feeds inconsistent decoders and
 * looks for traces of a write.
 */
#include "import/BtfChunkStorage.h"

#include "ymf/nodes/ResourceLocation.h"
#include "ymf/nodes/YmfChunkLookupOperatorNode.h"
#include "ymf/nodes/YmfChunkedDataNode.h"
#include "ymf/nodes/YmfDataNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <array>
#include <cstdio>
#include <boost/filesystem/path.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace btf_chunk_storage_test {

using namespace KELMIRO::import;
using KELMIRO::decode::FactorizedBtfData;
using ymf::node_testing::SmallMaterial;

// Prefix for h5dump, which wants full HDF5 paths; the locations kept by the lookup operator start
// after it, as in DFMF/Chunks/0.
const std::string resources = "/com.vemko.Materials/M/com.vemko.Resources/";

// Element (r, k) of the first factor is seed + r + k / 8, of the second
// -(seed + r) - k / 8: exact in half precision for the sizes used here.
FactorizedBtfData block(std::uint64_t firstRows, std::uint64_t secondRows, std::uint64_t components, float seed)
{
    FactorizedBtfData result;
    result.firstRows = firstRows;
    result.secondRows = secondRows;
    result.componentCount = components;
    // The row number wraps at 64 to keep the values exact. With seed 2 and 8 components the
    // largest is 2 + 63 + 7 / 8 = 65.875, and half floats between 64 and 128 still step by 1 / 16.
    for (std::uint64_t r = 0; r < firstRows; ++r)
        for (std::uint64_t k = 0; k < components; ++k)
            result.first.push_back(vk::half(seed + static_cast<float>(r % 64) + static_cast<float>(k) / 8));
    // The opposite sign tells the second factor from the first when the two are swapped.
    for (std::uint64_t r = 0; r < secondRows; ++r)
        for (std::uint64_t k = 0; k < components; ++k)
            result.second.push_back(vk::half(-seed - static_cast<float>(r % 64) - static_cast<float>(k) / 8));
    return result;
}

// The defaults give 6 x 4 and 4 x 4 values per block, which agree with the counts, so checkBlock
// accepts them. Other row counts may be passed freely, as the writer does not compare them with
// the 2 x 2 texels.
std::unique_ptr<DfmfDecoder> dfmfDecoder(std::uint32_t decorrelation, std::uint64_t rows1 = 6, std::uint64_t rows2 = 4,
                                         std::uint64_t components = 4)
{
    auto decoder = std::make_unique<DfmfDecoder>();
    auto& dfmf = decoder->decoder();
    dfmf.renderWidth = 2;
    dfmf.renderHeight = 2;
    // 0.5 mm per texel across 2 texels makes the physical width of 1 mm expected for WidthMM.
    dfmf.description.pixelSize << 0.5f, 0.25f;
    dfmf.decorrelation = decorrelation;
    for (int c = 0; c < 3; ++c)
        dfmf.blocks[static_cast<std::size_t>(c)] = block(rows1, rows2, components, static_cast<float>(c));
    return decoder;
}

// The seed 10 v + c keeps views and channels apart: view 1, channel 2 gives 12. With no views the
// three lists stay empty, which the writer has to refuse.
std::unique_ptr<PvfDecoder> pvfDecoder(int views, std::uint64_t rows1 = 4, std::uint64_t rows2 = 5,
                                       std::uint64_t components = 4)
{
    auto decoder = std::make_unique<PvfDecoder>();
    auto& pvf = decoder->decoder();
    pvf.container.width = 2;
    pvf.container.height = 2;
    pvf.decorrelation = 1;
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < views; ++v)
            pvf.blocks[static_cast<std::size_t>(c)].push_back(
                block(rows1, rows2, components, static_cast<float>(10 * v + c)));
    return decoder;
}

// What h5dump -H says about one object of the file.
std::string h5dumpHeader(const boost::filesystem::path& file, const std::string& dataset)
{
    // -H leaves the values out; a 40000 x 8 matrix would otherwise print 320000 numbers.
    const std::string command = "h5dump -H -d '" + dataset + "' '" + file.string() + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    // Throws, since an empty text would look like a dataset of the wrong shape.
    if (!pipe)
        throw std::runtime_error("h5dump did not start");
    std::string output;
    std::array<char, 4096> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr)
        output += buffer.data();
    return output;
}

std::string shape(hsize_t rows, hsize_t columns)
{
    // h5dump prints the current and the maximum extents. They are equal for a dataset of fixed
    // size, so the same pair stands twice: ( 150, 8 ) / ( 150, 8 ).
    const std::string dims = "( " + std::to_string(rows) + ", " + std::to_string(columns) + " )";
    return "DATASPACE  SIMPLE { " + dims + " / " + dims + " }";
}

std::vector<float> readFloats(const ymf::YmfBaseNode& node, const std::string& name, hsize_t count)
{
    // Starts as count zeros, so that after a failed read, which is reported but does not stop the
    // test, callers can still index the result.
    std::vector<float> values(count);
    EXPECT_TRUE(node.readDataset(name, values.data(), count, H5T_NATIVE_FLOAT)) << name;
    return values;
}

TEST(BtfChunkStorage, DecorrelationMatrixIsYuvToRgbFollowedBySrgbToXyz)
{
    // Row 0 comes from the Y row of ones and is the column sums of the RGB to XYZ matrix;
    // multiplying in the other order would give different numbers.
    const auto transform = decorrelationMatrix();
    EXPECT_NEAR(transform(0, 0), 0.776439f, 1e-5f);
    EXPECT_NEAR(transform(0, 1), 1.130299f, 1e-5f);
    EXPECT_NEAR(transform(0, 2), 1.093262f, 1e-5f);
}

TEST(BtfChunkStorage, DfmfStoresThreeChunksWithTheFirstFactorAsMatrixU)
{
    SmallMaterial material;
    auto* representation = material.addRepresentation<ymf::YmfDfmfNode>();
    // 150 and 40000 rows are far apart, so exchanged matrices show in the shapes below.
    auto decoder = dfmfDecoder(3, 150, 40000, 8);
    ASSERT_TRUE(writeDfmfChunks(*representation, *decoder, nullptr));

    EXPECT_EQ(representation->readWideStringOr("Variant", L""), L"SqrtY");
    std::array<float, 9> transform{};
    ASSERT_TRUE(representation->readDataset("DecorrelatingTransform", transform.data(), 9, H5T_NATIVE_FLOAT));
    EXPECT_NEAR(transform[1], 1.130299f, 1e-5f);
    // synthMap was left empty, so neither the lookup nor the tile counts may appear.
    EXPECT_FALSE(representation->getResources(true)->hasChild("SynthLUT"));
    EXPECT_FALSE(representation->hasDataset("NumTilesX"));

    std::vector<std::string> locations;
    std::vector<ymf::ChannelChunkPair> pairs;
    ASSERT_TRUE(ymf::getChunkLookupOperator(representation, false)->readChannelChunkPairs(locations, pairs));
    EXPECT_EQ(locations, (std::vector<std::string>{"DFMF/Chunks/0", "DFMF/Chunks/1", "DFMF/Chunks/2"}));
    EXPECT_EQ(pairs, (std::vector<ymf::ChannelChunkPair>{{0, 0}, {1, 0}, {2, 0}}));

    auto* chunk = ymf::getChunkLookupOperator(representation, false)->resolveChunkResource(2, 0);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->getTypeName(), "com.vemko.PcaCompressedData");
    EXPECT_EQ(chunk->readWideStringOr("Layout", L""), L"lv xy");
    // With 8 components index 9 is 1 * 8 + 1. Half precision holds 3.125 exactly, so plain
    // equality will do.
    EXPECT_EQ(readFloats(*chunk, "MatrixU", 150 * 8)[9], 2.0f + 1.0f + 1.0f / 8); // row 1, component 1
    // The sizes are stored once on the enumeration above the chunks, so the parent is read.
    auto* chunks = chunk->getParent();
    float widthMM = 0.0f;
    ASSERT_TRUE(chunks->readDataset("WidthMM", &widthMM, 1, H5T_NATIVE_FLOAT));
    EXPECT_EQ(widthMM, 1.0f);

    // The material is closed before h5dump runs, so that the data is on disk for another process.
    const auto path = material.path();
    material.close();
    EXPECT_NE(h5dumpHeader(path, resources + "DFMF/Chunks/0/MatrixU").find(shape(150, 8)), std::string::npos);
    EXPECT_NE(h5dumpHeader(path, resources + "DFMF/Chunks/0/MatrixSxV").find(shape(40000, 8)), std::string::npos);
}

TEST(BtfChunkStorage, DecorrelationTypeDecidesTheVariant)
{
    SmallMaterial material;
    auto* plain = material.addRepresentation<ymf::YmfDfmfNode>();
    ASSERT_TRUE(writeDfmfChunks(*plain, *dfmfDecoder(1), nullptr));
    EXPECT_FALSE(plain->hasDataset("Variant"));

    auto* unsupported = material.addRepresentation<ymf::YmfDfmfNode>();
    // Caught by hand, since EXPECT_THROW would check the type but not the message.
    try {
        writeDfmfChunks(*unsupported, *dfmfDecoder(2), nullptr);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DecorrelationType not supported in Ymf");
    }
    // The transform is written before the type is judged and the lookup operator after it, so the
    // first must be there and the second must not.
    EXPECT_TRUE(unsupported->hasDataset("DecorrelatingTransform"));
    EXPECT_EQ(ymf::getChunkLookupOperator(unsupported, false), nullptr);
}

TEST(BtfChunkStorage, DfmfSynthesisTableBecomesALookupResourceAndTileCounts)
{
    SmallMaterial material;
    auto* representation = material.addRepresentation<ymf::YmfDfmfNode>();
    auto decoder = dfmfDecoder(1);
    auto& header = decoder->decoder().description;
    // Width 3 and height 2 with one layer and one channel; the unequal sides would show exchanged
    // dimensions.
    header.synthMap.resize(3, 2, 1, 1);
    // Values above 127 prove that the bytes are widened as unsigned: 200 read as signed would come
    // back as -56.
    for (unsigned char i = 0; i < 6; ++i)
        header.synthMap.data()[i] = static_cast<unsigned char>(200 + i);
    header.synthTilesX = 2;
    header.synthTilesY = 1;
    header.synthTileWidth = 1;
    header.synthTileHeight = 2;
    ASSERT_TRUE(writeDfmfChunks(*representation, *decoder, nullptr));

    auto* lookup
        = dynamic_cast<ymf::YmfResourceLookupOperatorNode*>(representation->getResources(false)->getChild("SynthLUT"));
    ASSERT_NE(lookup, nullptr);
    std::vector<std::string> locations;
    ASSERT_TRUE(lookup->readStringList("ResourceLocations", locations));
    ASSERT_EQ(locations.size(), 1u);
    // Follows the stored location from the operator to the data node, which shows that the two are
    // connected.
    auto* data = ymf::findDataNode(lookup, locations[0]);
    ASSERT_NE(data, nullptr);
    std::vector<hsize_t> dims;
    ASSERT_TRUE(data->readDatasetShape("Data", dims));
    EXPECT_EQ(dims, (std::vector<hsize_t>{3, 2}));
    std::array<std::int32_t, 6> cells{};
    ASSERT_TRUE(data->readDataset("Data", cells.data(), 6, H5T_NATIVE_INT32));
    EXPECT_EQ(cells, (std::array<std::int32_t, 6>{200, 201, 202, 203, 204, 205}));
    std::int32_t tileHeight = 0;
    ASSERT_TRUE(representation->readDataset("TileHeightPixel", &tileHeight, 1, H5T_NATIVE_INT32));
    EXPECT_EQ(tileHeight, 2);
}

TEST(BtfChunkStorage, DpvfStoresThreeChunksPerViewWithTheSecondFactorAsMatrixU)
{
    SmallMaterial material;
    auto* representation = material.addRepresentation<ymf::YmfDpvfNode>();
    // 4 views by 3 channels give the 12 chunks expected below; entry 5 is 3 * 1 + 2, that is view
    // 1, channel 2.
    ASSERT_TRUE(writeDpvfChunks(*representation, *pvfDecoder(4), nullptr));

    std::vector<std::string> locations;
    std::vector<ymf::ChannelChunkPair> pairs;
    ASSERT_TRUE(ymf::getChunkLookupOperator(representation, false)->readChannelChunkPairs(locations, pairs));
    ASSERT_EQ(locations.size(), 12u);
    EXPECT_EQ(locations[5], "DPVF/Chunks/5");
    EXPECT_EQ(pairs[5], (ymf::ChannelChunkPair{2, 1}));
    auto* chunk = ymf::getChunkLookupOperator(representation, false)->resolveChunkResource(2, 1);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->getName(), "5");
    EXPECT_EQ(chunk->readWideStringOr("Layout", L""), L"l xy");
    // View 1, channel 2 has the seed 12; the second factor is negative.
    EXPECT_EQ(readFloats(*chunk, "MatrixU", 5 * 4)[0], -12.0f);
    // Positive 12 means the first factor of the same view and channel.
    EXPECT_EQ(readFloats(*chunk, "MatrixSxV", 4 * 4)[0], 12.0f);
}

TEST(BtfChunkStorage, DpvfRecordShapesAreSwapped)
{
    SmallMaterial material;
    auto* representation = material.addRepresentation<ymf::YmfDpvfNode>();
    // One view with 150 first rows and 40000 second rows: MatrixU takes the second factor and so
    // has to be the long one.
    ASSERT_TRUE(writeDpvfChunks(*representation, *pvfDecoder(1, 150, 40000, 8), nullptr));
    const auto path = material.path();
    material.close();
    EXPECT_NE(h5dumpHeader(path, resources + "DPVF/Chunks/0/MatrixU").find(shape(40000, 8)), std::string::npos);
    EXPECT_NE(h5dumpHeader(path, resources + "DPVF/Chunks/0/MatrixSxV").find(shape(150, 8)), std::string::npos);
}

TEST(BtfChunkStorage, InconsistentRecordsAreRefusedBeforeAnythingIsWritten)
{
    SmallMaterial material;
    auto* dfmf = material.addRepresentation<ymf::YmfDfmfNode>();
    auto shortData = dfmfDecoder(1);
    // Channel 1 keeps its counts of 4 x 4 but holds 15 values. Channel 0 is intact, so checking
    // block by block while writing would already have stored something.
    shortData->decoder().blocks[1].second.pop_back();
    EXPECT_THROW(writeDfmfChunks(*dfmf, *shortData, nullptr), std::runtime_error);
    EXPECT_FALSE(dfmf->hasDataset("DecorrelatingTransform"));

    auto layered = dfmfDecoder(1);
    // Two layers of 2 x 2. The same node serves again, as the refusal before must have left it
    // untouched.
    layered->decoder().description.synthMap.resize(2, 2, 2, 1);
    EXPECT_THROW(writeDfmfChunks(*dfmf, *layered, nullptr), std::runtime_error);
    EXPECT_FALSE(dfmf->hasDataset("DecorrelatingTransform"));

    auto* dpvf = material.addRepresentation<ymf::YmfDpvfNode>();
    auto uneven = pvfDecoder(2);
    // Channel 2 now has one view where channel 0 has two.
    uneven->decoder().blocks[2].pop_back();
    EXPECT_THROW(writeDpvfChunks(*dpvf, *uneven, nullptr), std::runtime_error);
    // Three empty lists agree in length, so this reaches the separate test for zero views.
    EXPECT_THROW(writeDpvfChunks(*dpvf, *pvfDecoder(0), nullptr), std::runtime_error);
    auto huge = pvfDecoder(1);
    // 2^62 rows by 4 components is 2^64, which wraps to 0 in 64 bits; checkBlock refuses it by its
    // division, before multiplying.
    huge->decoder().blocks[0][0].firstRows = std::uint64_t(1) << 62;
    EXPECT_THROW(writeDpvfChunks(*dpvf, *huge, nullptr), std::runtime_error);
    EXPECT_FALSE(dpvf->hasDataset("DecorrelatingTransform"));
    // The refusals must not have made an empty enumeration in the material either.
    EXPECT_FALSE(material.materialResources().hasChild("DPVF"));
}

} // namespace btf_chunk_storage_test
