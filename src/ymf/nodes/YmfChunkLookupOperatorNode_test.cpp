/*
 * Exercises the chunk lookup operator on small materials, through its own interface and, in one
 * case, through the plain HDF5 API to pin down the stored row layout. Tests usually create the
 * operator, write pairs or an older enumeration tree, and compare the resolved nodes with the
 * material's resources. Where stored data matters, the file is reopened first, and nodes are then
 * fetched again rather than reused.
 */
#include "ymf/nodes/YmfChunkLookupOperatorNode.h"

#include "ymf/core/Table.h"
#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/YmfChunkedDataNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"

#include <boost/variant/get.hpp>
#include <gtest/gtest.h>
#include <hdf5.h>

#include <string>
#include <vector>

namespace {

using namespace ymf;
using ymf::node_testing::SmallMaterial;
using LegacyEnumeration = YmfEnumerationNode<YmfRegularNode, YmfRegularNode>;
using Pairs = std::vector<ChannelChunkPair>;
using Locations = std::vector<std::string>;

// A DFMF representation with data nodes "C0K0", "C0K1", "C1K0" in the
// material's resources.
struct ChunkedMaterial
{
    // Each data node is 4 by 2 pixels, the size that the pixel size test expects from the
    // operator. The names spell out channel and chunk, so a wrongly resolved pair shows in the
    // failure.
    ChunkedMaterial()
    {
        dfmf = material.addRepresentation<YmfDfmfNode>();
        for (const char* name : {"C0K0", "C0K1", "C1K0"})
            SmallMaterial::addData(material.materialResources(), name, 4, 2);
    }
    // Looks the node up at each call, so it also works after the material has been reopened.
    YmfBaseNode* resource(const std::string& name) { return material.materialResources().getChild(name); }

    SmallMaterial material;
    // Set once in the constructor. Tests that reopen the material take the representation from
    // materialNode() instead of this pointer.
    YmfDfmfNode* dfmf = nullptr;
};

TEST(YmfChunkLookupOperatorNode, TableRowsPairLocationsWithChannelsAndChunks)
{
    ChunkedMaterial fixture;
    YmfChunkLookupOperatorNode* chunks = getChunkLookupOperator(fixture.dfmf, true);
    ASSERT_NE(chunks, nullptr);
    EXPECT_EQ(chunks->getName(), "Chunks");
    // A second call without create must find the same object, which shows that the first call
    // attached it to the resource collection.
    EXPECT_EQ(getChunkLookupOperator(fixture.dfmf, false), chunks);
    ASSERT_TRUE(chunks->writeChannelChunkPairs({"C0K0", "C0K1", "C1K0"}, {{0, 0}, {0, 1}, {1, 0}}));

    // From here on the answers have to come from the stored datasets, so every node pointer is
    // fetched anew.
    fixture.material.reopen();
    chunks = getChunkLookupOperator(fixture.material.materialNode().getRepresentation(0), false);
    ASSERT_NE(chunks, nullptr);
    Locations locations;
    Pairs pairs;
    ASSERT_TRUE(chunks->readChannelChunkPairs(locations, pairs));
    EXPECT_EQ(locations, (Locations{"C0K0", "C0K1", "C1K0"}));
    EXPECT_EQ(pairs, (Pairs{{0, 0}, {0, 1}, {1, 0}}));
    EXPECT_EQ(chunks->numChannels(), 2);
    EXPECT_EQ(chunks->numChunks(0), 2);
    EXPECT_EQ(chunks->numChunks(1), 1);
    // A channel without rows has 0 chunks; that is an ordinary answer, not an error.
    EXPECT_EQ(chunks->numChunks(2), 0);
    EXPECT_EQ(chunks->resolveChunkResource(0, 1), fixture.resource("C0K1"));
    EXPECT_EQ(chunks->resolveChunkResource(1, 0), fixture.resource("C1K0"));
    // Channel 1 holds a single chunk, so chunk 1 already fails the range check.
    EXPECT_EQ(chunks->resolveChunkResource(1, 1), nullptr);
    EXPECT_EQ(chunks->findSourceResource(), fixture.resource("C0K0"));
    EXPECT_TRUE(chunks->operatorType() == resource::ResourceOperatorType::chunklookup);

    PixelSize pixels;
    ASSERT_TRUE(chunks->pixelSize(pixels));
    // The size comes from C0K0, the first location that resolves.
    EXPECT_EQ(pixels, (PixelSize{4, 2}));
}

// Checks the table as other HDF5 readers see it: one dimension, and a compound of two signed
// 4-byte integers without padding.
TEST(YmfChunkLookupOperatorNode, ChannelChunkPairsAreEightByteRowsOfTwoInts)
{
    ChunkedMaterial fixture;
    YmfChunkLookupOperatorNode* chunks = getChunkLookupOperator(fixture.dfmf, true);
    ASSERT_TRUE(chunks->writeChannelChunkPairs({"C0K0", "C1K0"}, {{0, 0}, {1, 0}}));
    // The path is taken while the node is still open, since the material is closed before the raw
    // access begins.
    const std::string path = chunks->getPath() + "/ChannelChunkPairs";
    fixture.material.close();

    ymf::testing::RawFile raw(fixture.material.path());
    ASSERT_TRUE(raw.valid());
    const hid_t dataset = H5Dopen2(raw.get(), path.c_str(), H5P_DEFAULT);
    ASSERT_GE(dataset, 0);
    const hid_t type = H5Dget_type(dataset);
    const hid_t space = H5Dget_space(dataset);
    hsize_t rows = 0;
    EXPECT_EQ(H5Sget_simple_extent_ndims(space), 1);
    // The single hsize_t is enough room because the dataspace has one dimension.
    H5Sget_simple_extent_dims(space, &rows, nullptr);
    EXPECT_EQ(rows, 2u);
    EXPECT_EQ(H5Tget_class(type), H5T_COMPOUND);
    EXPECT_EQ(H5Tget_size(type), 8u);
    ASSERT_EQ(H5Tget_nmembers(type), 2);
    const char* const names[] = {"Channel", "Chunk"};
    for (unsigned i = 0; i < 2; ++i) {
        char* name = H5Tget_member_name(type, i);
        EXPECT_STREQ(name, names[i]);
        // The HDF5 library allocates the member name, so it has to be released through the library
        // as well.
        H5free_memory(name);
        // Channel lies at offset 0 and Chunk at 4, which fills the 8 bytes of a row.
        EXPECT_EQ(H5Tget_member_offset(type, i), 4u * i);
        const hid_t member = H5Tget_member_type(type, i);
        EXPECT_EQ(H5Tget_class(member), H5T_INTEGER);
        EXPECT_EQ(H5Tget_size(member), 4u);
        EXPECT_EQ(H5Tget_sign(member), H5T_SGN_2);
        H5Tclose(member);
    }
    // The ids are plain integers without owners, so each one opened above is closed by hand.
    H5Sclose(space);
    H5Tclose(type);
    H5Dclose(dataset);
}

TEST(YmfChunkLookupOperatorNode, ChannelsAreCountedByDistinctValues)
{
    ChunkedMaterial fixture;
    YmfChunkLookupOperatorNode* chunks = getChunkLookupOperator(fixture.dfmf, true);
    // Channels 0 and 5 only: two channels, so channel 5 is out of range.
    ASSERT_TRUE(chunks->writeChannelChunkPairs({"C0K0", "C1K0"}, {{0, 0}, {5, 0}}));
    EXPECT_EQ(chunks->numChannels(), 2);
    // numChunks() takes the channel's stored number and finds its row, while
    // resolveChunkResource() compares that number with the channel count of 2.
    EXPECT_EQ(chunks->numChunks(5), 1);
    EXPECT_EQ(chunks->resolveChunkResource(5, 0), nullptr);
    EXPECT_EQ(chunks->resolveChunkResource(-1, 0), nullptr);

    // The first row of a pair that occurs twice counts.
    ASSERT_TRUE(chunks->writeChannelChunkPairs({"C0K1", "C0K0"}, {{0, 0}, {0, 0}}));
    // The second write has replaced the two rows of the first. Both new rows are (0,0), and C0K1
    // stands in the earlier one.
    EXPECT_EQ(chunks->resolveChunkResource(0, 0), fixture.resource("C0K1"));
}

TEST(YmfChunkLookupOperatorNode, SelectorsNameChannelAndChunk)
{
    ChunkedMaterial fixture;
    YmfChunkLookupOperatorNode* chunks = getChunkLookupOperator(fixture.dfmf, true);
    ASSERT_TRUE(chunks->writeChannelChunkPairs({"C0K0", "C0K1", "C1K0"}, {{0, 0}, {0, 1}, {1, 0}}));
    // A null expectation covers two kinds of refusal: text that does not yield two numbers, such
    // as "(0)", "" and "[0]", and "(2,0)", which parses but exceeds the two channels present.
    const struct
    {
        std::string selector;
        const char* expected;
    } cases[] = {
        {"(0,1)", "C0K1"}, {"(1,0)", "C1K0"}, {"(0)", nullptr}, {"", nullptr}, {"[0]", nullptr}, {"(2,0)", nullptr},
    };
    for (const auto& c : cases) {
        YmfBaseNode* expected = c.expected ? fixture.resource(c.expected) : nullptr;
        EXPECT_EQ(chunks->lookup(c.selector), expected) << "selector " << c.selector;
    }
}

TEST(YmfChunkLookupOperatorNode, MismatchedListsAreRefusedAndWriteNothing)
{
    ChunkedMaterial fixture;
    YmfChunkLookupOperatorNode* chunks = getChunkLookupOperator(fixture.dfmf, true);
    // Three locations against two pairs, then two empty lists: equal lengths do not suffice, there
    // must be at least one row. The dataset checks below prove that neither half was written.
    EXPECT_FALSE(chunks->writeChannelChunkPairs({"C0K0", "C0K1", "C1K0"}, {{0, 0}, {0, 1}}));
    EXPECT_FALSE(chunks->writeChannelChunkPairs({}, {}));
    EXPECT_FALSE(chunks->hasDataset("ResourceLocations"));
    EXPECT_FALSE(chunks->hasDataset("ChannelChunkPairs"));
}

TEST(YmfChunkLookupOperatorNode, ReadOnlyFilesReportTheRefusedWrite)
{
    ChunkedMaterial fixture;
    // The operator has to be created while the file is still writable, because the lookup after
    // the read-only reopen runs without create.
    ASSERT_NE(getChunkLookupOperator(fixture.dfmf, true), nullptr);
    fixture.material.reopen(true);
    YmfChunkLookupOperatorNode* chunks =
        getChunkLookupOperator(fixture.material.materialNode().getRepresentation(0), false);
    ASSERT_NE(chunks, nullptr);
    // Capturing starts just before the write, so the warning found below belongs to it and not to
    // the reopening.
    ymf::testing::CapturedLog log;
    EXPECT_FALSE(chunks->writeChannelChunkPairs({"C0K0"}, {{0, 0}}));
    EXPECT_TRUE(log.contains(ymf::testing::readOnlyWarning));
    EXPECT_FALSE(chunks->hasDataset("ChannelChunkPairs"));
}

TEST(YmfChunkLookupOperatorNode, ColumnsOfAnotherTypeThrowBadGet)
{
    ChunkedMaterial fixture;
    YmfChunkLookupOperatorNode* chunks = getChunkLookupOperator(fixture.dfmf, true);
    // Without this list, readChannelChunkPairs() would pass over the table, take the older layout
    // and return false instead of throwing.
    chunks->writeStringList("ResourceLocations", {"C0K0"});
    Table table;
    // Channel holds floats and Chunk holds proper integers, so one wrong column is enough to raise
    // the exception.
    table.emplace("Channel", std::vector<float>{0.0f});
    table.emplace("Chunk", std::vector<std::int32_t>{0});
    ASSERT_TRUE(chunks->writeTable("ChannelChunkPairs", table));
    Locations locations;
    Pairs pairs;
    EXPECT_THROW(chunks->numChannels(), boost::bad_get);
    EXPECT_THROW(chunks->readChannelChunkPairs(locations, pairs), boost::bad_get);
    // The exception passes through lookup() and resolveChunkResource() unhandled; it starts in
    // numChannels(), during the range check.
    EXPECT_THROW(chunks->lookup("(0,0)"), boost::bad_get);
}

// The layout of older files: "com.vemko.ResourceLocations" holds one
// enumeration per channel, each holding one lookup operator per chunk.
void writeLegacyChunks(YmfChunkLookupOperatorNode& chunks, const std::vector<Locations>& channels)
{
    auto* legacy = chunks.createChild<LegacyEnumeration>("com.vemko.ResourceLocations", true);
    for (const Locations& channel : channels) {
        // Channels and chunks are appended in order, and their positions become the channel and
        // chunk numbers when the tree is read back.
        auto* element = dynamic_cast<LegacyEnumeration*>(legacy->appendOfType(LegacyEnumeration::typeName()));
        for (const std::string& location : channel) {
            auto* chunk = dynamic_cast<YmfResourceLookupOperatorNode*>(
                element->appendOfType(YmfResourceLookupOperatorNode::typeName()));
            // Each chunk's operator gets exactly one location, the entry that the reader asks for
            // with index 0.
            chunk->writeStringList("Sources", {location});
        }
    }
}

TEST(YmfChunkLookupOperatorNode, OlderFilesAreReadThroughTheChannelEnumerations)
{
    ChunkedMaterial fixture;
    YmfChunkLookupOperatorNode* chunks = getChunkLookupOperator(fixture.dfmf, true);
    // Channel 0 gets two chunks and channel 1 gets one. No resource is called "Missing", so the
    // search for a source has to move past the first chunk.
    writeLegacyChunks(*chunks, {{"Missing", "C0K1"}, {"C1K0"}});
    // A table without "ResourceLocations" does not count: the legacy layout is read.
    Table table;
    table.emplace("Channel", std::vector<std::int32_t>{7});
    table.emplace("Chunk", std::vector<std::int32_t>{7});
    ASSERT_TRUE(chunks->writeTable("ChannelChunkPairs", table));

    fixture.material.reopen(false, true);
    chunks = getChunkLookupOperator(fixture.material.materialNode().getRepresentation(0), false);
    ASSERT_NE(chunks, nullptr);
    Locations locations;
    Pairs pairs;
    ASSERT_TRUE(chunks->readChannelChunkPairs(locations, pairs));
    EXPECT_EQ(locations, (Locations{"Missing", "C0K1", "C1K0"}));
    // The pairs follow from the positions in the tree; the row (7,7) of the table does not appear.
    EXPECT_EQ(pairs, (Pairs{{0, 0}, {0, 1}, {1, 0}}));
    EXPECT_EQ(chunks->findSourceResource(), fixture.resource("C0K1")) << "the first location that resolves";
    EXPECT_EQ(chunks->numChannels(), 1) << "the table alone still counts the channels";

    // While the table exists, numChannels() gives 1 and channel 1 would be out of range. Once it
    // is gone, both counts come from the enumerations and (1,0) can be resolved.
    chunks->removeDataset("ChannelChunkPairs");
    EXPECT_EQ(chunks->resolveChunkResource(1, 0), fixture.resource("C1K0"));
    EXPECT_EQ(chunks->resolveChunkResource(0, 0), nullptr) << "its location resolves to nothing";
    EXPECT_EQ(chunks->numChannels(), 2);
    EXPECT_EQ(chunks->numChunks(0), 2);
    EXPECT_EQ(chunks->numChunks(3), 0);
}

TEST(YmfChunkLookupOperatorNode, OlderChildNameIsFoundAndOtherClassesAreReplaced)
{
    ChunkedMaterial fixture;
    auto* older = SmallMaterial::addOperator<YmfChunkLookupOperatorNode>(*fixture.dfmf, "com.vemko.ChunkedData");
    ASSERT_NE(older, nullptr);
    // Even with create set, the operator under the older name is returned and no "Chunks" is
    // added.
    EXPECT_EQ(getChunkLookupOperator(fixture.dfmf, true), older);

    ResourceOperatorCollection* resources = fixture.dfmf->findResources();
    YmfBaseNode::removeFromParent(older);
    // Puts an operator of another class under the name "Chunks". Without create it is reported as
    // null; with create a chunk lookup operator takes its place.
    SmallMaterial::addLookup(*fixture.dfmf, "Chunks", {"C0K0"});
    EXPECT_EQ(getChunkLookupOperatorChild(resources, "Chunks", false), nullptr);
    YmfChunkLookupOperatorNode* replaced = getChunkLookupOperatorChild(resources, "Chunks", true);
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(resources->getChild("Chunks"), replaced);
    // The collection's children have proper names and none is called "0", so the index finds
    // nothing.
    EXPECT_EQ(getIndexedChild(resources, 0), nullptr);
}

// A freshly created operator has neither a table nor older enumerations, so every question about
// its source has to end in a plain negative answer.
TEST(YmfChunkLookupOperatorNode, WithoutSourceItIsNeitherSpectralNorProvidesSpectra)
{
    ChunkedMaterial fixture;
    YmfChunkLookupOperatorNode* chunks = getChunkLookupOperator(fixture.dfmf, true);
    EXPECT_EQ(chunks->findSourceResource(), nullptr);
    EXPECT_FALSE(chunks->isSpectral());
    // The argument true does not help: without a source there is no resource to pass the
    // assumption on to.
    EXPECT_FALSE(chunks->canProvideSpectra(true));
    PixelSize pixels;
    // The fallback to the representation fails too, as this one has no size to offer.
    EXPECT_FALSE(chunks->pixelSize(pixels));
}

} // namespace
