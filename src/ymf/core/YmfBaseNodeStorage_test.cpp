/*
 * Checks how a node stores and reads datasets by writing through the node and then looking at the
 * result either through the node again or directly with HDF5 calls. The fixture creates a fresh
 * file in a temporary folder with one child node, and the tests write to that node. Tests about
 * physical layout first close the file and reopen it raw, while tests about attributes go through
 * the node's group id while the file is open. Several tests plant attributes or types that the
 * node's own writers would not produce, to pin down what the readers return for them.
 */
#include "ymf/core/YmfBaseNode.h"

#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/Table.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/core/YmfText.h"
#include "ymf/core/testing/YmfTestSupport.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace ymf {
namespace {

using vk::testing::TemporaryFolder;
using testing::CapturedLog;
using testing::RawFile;

// The members depend on their order: the file is created from a path inside the folder, so the
// folder must be declared first. Destruction runs in reverse, which closes the file before the
// folder goes.
class YmfBaseNodeStorageTest : public ::testing::Test
{
protected:
    YmfBaseNodeStorageTest() : file(std::make_unique<YmfFile>(path(), false, false, false))
    {
        node = file->getRoot()->createChild("n", YmfRegularNode::typeName(), false);
    }

    std::wstring path() const { return vk::widePath(folder.path() / "storage.ymf"); }

    // Closes the file, so that the stored form can be checked.
    RawFile closeAndInspect()
    {
        // The node pointer was obtained from this file's tree, so a test must not use it after
        // this call. Only the returned raw view is left to work with.
        file.reset();
        return RawFile(folder.path() / "storage.ymf");
    }

    // Element i holds the value i, and the tests rely on that when they compare single elements
    // after a read. A null chunk leaves the choice of layout to the node.
    void writeFloats(const std::string& name, std::size_t count, const hsize_t* chunk = nullptr)
    {
        std::vector<float> values(count);
        std::iota(values.begin(), values.end(), 0.0f);
        const hsize_t dims = count;
        node->writeDataset(name, values.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, &dims, chunk);
    }

    TemporaryFolder folder;
    std::unique_ptr<YmfFile> file;
    YmfBaseNode* node = nullptr;
};

// The limit lies at 30 KiB: 7679 floats take 30716 bytes and stay compact, while 7680 floats take
// exactly 30720 bytes and become chunked.
TEST_F(YmfBaseNodeStorageTest, StoresSmallDatasetsCompactAndLargeOnesInOneCompressedChunk)
{
    writeFloats("small", 7679);
    writeFloats("large", 7680);
    const hsize_t chunk = 1000;
    writeFloats("chunked", 7680, &chunk);
    // Set after the other datasets are written, so it affects only "plain". Without compression
    // the same 7680 floats need no chunk and are stored contiguously without filters.
    file->setCompressionLevel(0);
    writeFloats("plain", 7680);

    RawFile raw = closeAndInspect();
    EXPECT_EQ(raw.layout("/n/small"), H5D_COMPACT);
    EXPECT_EQ(raw.layout("/n/large"), H5D_CHUNKED);
    EXPECT_EQ(raw.layout("/n/chunked"), H5D_CHUNKED);
    EXPECT_EQ(raw.layout("/n/plain"), H5D_CONTIGUOUS);
    // The position in the list matters, because shuffle has to run before deflate to help it. The
    // deflate entry is compared together with its value, the shuffle entry by its filter id alone.
    const std::vector<std::pair<H5Z_filter_t, unsigned>> shuffleDeflate{{H5Z_FILTER_SHUFFLE, 4u},
                                                                        {H5Z_FILTER_DEFLATE, 1u}};
    EXPECT_EQ(raw.filters("/n/large")[1], shuffleDeflate[1]);
    EXPECT_EQ(raw.filters("/n/large")[0].first, H5Z_FILTER_SHUFFLE);
    EXPECT_TRUE(raw.filters("/n/plain").empty());

    // Reads the chunk length and fill time from the creation properties. It is meant for
    // one-dimensional chunked datasets, since it asks for a single chunk dimension, and it closes
    // both handles itself.
    const auto chunkOf = [&](const char* name) {
        const hid_t set = H5Dopen2(raw.get(), name, H5P_DEFAULT);
        const hid_t creation = H5Dget_create_plist(set);
        hsize_t dims = 0;
        H5Pget_chunk(creation, 1, &dims);
        H5D_fill_time_t fill;
        H5Pget_fill_time(creation, &fill);
        H5Pclose(creation);
        H5Dclose(set);
        return std::make_pair(dims, fill);
    };
    // The automatic chunk spans all 7680 elements, whereas a chunk length passed by the caller is
    // kept as given.
    EXPECT_EQ(chunkOf("/n/large"), std::make_pair(hsize_t(7680), H5D_FILL_TIME_ALLOC));
    EXPECT_EQ(chunkOf("/n/chunked").first, 1000u);
}

TEST_F(YmfBaseNodeStorageTest, RewritesInPlaceOnlyForTheSameTypeAndShape)
{
    const float values[2] = {1, 2};
    const hsize_t two = 2;
    node->writeDataset("v", values, H5T_NATIVE_FLOAT, sizeof(float), 1, &two);
    // The flags are an attribute of the dataset, so they serve as a marker: they survive a rewrite
    // in place and vanish when the dataset is deleted and created again.
    ASSERT_TRUE(node->setFlags("v", 5));
    const float others[2] = {3, 4};
    node->writeDataset("v", others, H5T_NATIVE_FLOAT, sizeof(float), 1, &two);
    EXPECT_EQ(node->getFlags("v"), 5);
    // Null values with an unchanged type and shape leave the stored numbers alone, so the second
    // element still reads as 4 below.
    node->writeDataset("v", nullptr, H5T_NATIVE_FLOAT, sizeof(float), 1, &two);
    float read[2] = {0, 0};
    ASSERT_TRUE(node->readDataset("v", read, 2, H5T_NATIVE_FLOAT));
    EXPECT_EQ(read[1], 4.0f);

    const double asDouble[2] = {5, 6};
    node->writeDataset("v", asDouble, H5T_NATIVE_DOUBLE, sizeof(double), 1, &two);
    EXPECT_EQ(node->getFlags("v"), 0) << "another type recreates the dataset";
    // Sets the marker again, because the change of type has just reset it to 0 and the next check
    // would otherwise prove nothing.
    node->setFlags("v", 7);
    const hsize_t three = 3;
    const double longer[3] = {7, 8, 9};
    node->writeDataset("v", longer, H5T_NATIVE_DOUBLE, sizeof(double), 1, &three);
    EXPECT_EQ(node->getFlags("v"), 0) << "another shape recreates the dataset";
    EXPECT_EQ(node->datasetSize("v"), 3u);

    // Null values are also accepted for a new name: the dataset is created although no data is
    // given.
    node->writeDataset("fill", nullptr, H5T_NATIVE_INT32, 4, 1, &two);
    EXPECT_TRUE(node->hasDataset("fill"));
}

// The requested count must equal the stored one; both a larger and a smaller count are refused
// rather than served in part.
TEST_F(YmfBaseNodeStorageTest, ReadsOnlyTheStoredElementCount)
{
    writeFloats("v", 4);
    // The stored values are 0 to 3, so a -1 that is still there shows that a refused read did not
    // touch the buffer.
    float buffer[5] = {-1, -1, -1, -1, -1};
    EXPECT_FALSE(node->readDataset("v", buffer, 5, H5T_NATIVE_FLOAT));
    EXPECT_FALSE(node->readDataset("v", buffer, 3, H5T_NATIVE_FLOAT));
    EXPECT_EQ(buffer[0], -1.0f);
    EXPECT_FALSE(node->readDataset("missing", buffer, 4, H5T_NATIVE_FLOAT));
    EXPECT_TRUE(node->readDataset("v", buffer, 4, H5T_NATIVE_FLOAT));
    EXPECT_EQ(buffer[3], 3.0f);
    std::int32_t asInt[4] = {};
    // The type passed in describes the caller's buffer, not the file. Stored floats are converted
    // to integers on the way.
    EXPECT_TRUE(node->readDataset("v", asInt, 4, H5T_NATIVE_INT32));
    EXPECT_EQ(asInt[2], 2);
}

TEST_F(YmfBaseNodeStorageTest, TagsDatasets)
{
    writeFloats("v", 2);
    // An untagged dataset and a missing one look alike here: both give the empty tag.
    EXPECT_TRUE(node->readDatatypeTag("v").empty());
    EXPECT_TRUE(node->readDatatypeTag("missing").empty());
    {
        // A legacy boolean marker, written as older files have it.
        const hid_t set = H5Dopen2(node->getGroupId(), "v", H5P_DEFAULT);
        const hid_t space = H5Screate(H5S_SCALAR);
        const std::uint8_t one = 1;
        const hid_t attribute = H5Acreate2(set, "ymf.boolean", H5T_NATIVE_UINT8, space, H5P_DEFAULT, H5P_DEFAULT);
        H5Awrite(attribute, H5T_NATIVE_UINT8, &one);
        H5Aclose(attribute);
        H5Sclose(space);
        H5Dclose(set);
    }
    EXPECT_TRUE(node->readDatatypeTag("v") == DatatypeTag::boolean);
    // Setting the boolean tag keeps the older marker, which says the same thing. Setting another
    // tag below must remove it, or the two attributes would contradict each other.
    EXPECT_TRUE(node->setDatatypeTag("v", DatatypeTag(DatatypeTag::boolean)));
    EXPECT_EQ(H5Aexists_by_name(node->getGroupId(), "v", "ymf.boolean", H5P_DEFAULT), 1);
    EXPECT_TRUE(node->setDatatypeTag("v", DatatypeTag(DatatypeTag::half)));
    EXPECT_EQ(H5Aexists_by_name(node->getGroupId(), "v", "ymf.boolean", H5P_DEFAULT), 0);
    EXPECT_TRUE(node->readDatatypeTag("v") == DatatypeTag::half);

    const hid_t set = H5Dopen2(node->getGroupId(), "v", H5P_DEFAULT);
    // HDF5 refuses to create an attribute under a name that exists, so the present one is deleted
    // before the unknown text takes its place.
    H5Adelete(set, "ymf.datatype");
    createTextAttribute(set, "ymf.datatype", YmfText{"complex", false});
    H5Dclose(set);
    const DatatypeTag unknown = node->readDatatypeTag("v");
    // A text that matches none of the known tags is still a tag: it is not empty, has index 4 and
    // differs from each of the four known ones.
    ASSERT_FALSE(unknown.empty());
    EXPECT_EQ(unknown.entry()->index, 4);
    for (auto known : {DatatypeTag::boolean, DatatypeTag::half, DatatypeTag::link, DatatypeTag::timestamp})
        EXPECT_FALSE(unknown == known);

    node->clearDatatypeTags("v");
    EXPECT_TRUE(node->readDatatypeTag("v").empty());
    EXPECT_FALSE(node->setDatatypeTag("missing", DatatypeTag(DatatypeTag::half)));
}

// Zero means both "no flags set" and "no such dataset", so a caller who must tell them apart has
// to ask hasDataset. Negative values are kept as they are, and setting flags on a missing name
// does not create it.
TEST_F(YmfBaseNodeStorageTest, FlagsNeedAnExistingDataset)
{
    writeFloats("v", 2);
    EXPECT_EQ(node->getFlags("v"), 0);
    EXPECT_TRUE(node->setFlags("v", -3));
    EXPECT_EQ(node->getFlags("v"), -3);
    EXPECT_FALSE(node->setFlags("missing", 1));
    EXPECT_FALSE(node->hasDataset("missing"));
    EXPECT_EQ(node->getFlags("missing"), 0);
}

// A one-value read of an attribute with more elements would write them all
// past its buffer: such attributes, and those of another type, read as the
// read's failure result.
TEST_F(YmfBaseNodeStorageTest, OneValueAttributesOfAnotherFormReadAsFailures)
{
    using testing::ForgedKind;
    // One dataset serves all rows. Each row writes the same attribute name, so the helper has to
    // replace what the row before left behind.
    writeFloats("v", 2);
    const struct
    {
        ForgedKind kind;
        hsize_t count;
        bool reads;
        const char* why;
    } cases[] = {
        {ForgedKind::int32, 1, true, "one integer"},
        {ForgedKind::int32, 64, false, "64 integers"},
        {ForgedKind::int32, 2, false, "two integers"},
        {ForgedKind::int32, 0, false, "no element"},
        {ForgedKind::int64, 1, false, "a 64-bit integer"},
        {ForgedKind::float32, 1, false, "a float"},
        {ForgedKind::text, 1, false, "a text"},
    };
    for (const auto& c : cases) {
        {
            const hid_t dataset = H5Dopen2(node->getGroupId(), "v", H5P_DEFAULT);
            // The planted value is 5 and not 0, because 0 is what getFlags returns on failure and
            // the two outcomes would look the same.
            testing::writeForgedAttribute(dataset, "ymf.flags", c.kind, c.count, 5);
            H5Dclose(dataset);
        }
        EXPECT_EQ(node->getFlags("v"), c.reads ? 5 : 0) << c.why;
    }

    const struct
    {
        ForgedKind kind;
        hsize_t count;
        bool reads;
        const char* why;
    } texts[] = {
        {ForgedKind::text, 1, true, "one text"},
        {ForgedKind::text, 64, false, "64 texts"},
        {ForgedKind::text, 2, false, "two texts"},
        {ForgedKind::text, 0, false, "no element"},
        {ForgedKind::fixedText, 1, false, "a fixed-length text"},
        {ForgedKind::int32, 1, false, "an integer"},
    };
    for (const auto& c : texts) {
        testing::writeForgedAttribute(node->getGroupId(), "ymf.comment", c.kind, c.count);
        // The text is filled beforehand to show that a failed read leaves the caller's value as it
        // was. getComment has no such value to keep and gives an empty string instead.
        YmfText text{"before", true};
        EXPECT_EQ(readTextAttribute(node->getGroupId(), "ymf.comment", text), c.reads) << c.why;
        EXPECT_EQ(text.bytes, c.reads ? "x" : "before") << c.why;
        EXPECT_EQ(node->getComment(), c.reads ? L"x" : L"") << c.why;
    }
}

// A forged file may give "ymf.flags" any form; writing one integer into a
// larger attribute would make the library read past it. Writing replaces
// such an attribute with one 32-bit value.
TEST_F(YmfBaseNodeStorageTest, SetFlagsReplacesAnAttributeOfAnotherForm)
{
    using testing::ForgedKind;
    writeFloats("v", 2);
    const struct
    {
        ForgedKind kind;
        hsize_t count;
        const char* why;
    } cases[] = {
        {ForgedKind::int32, 64, "64 integers"},
        {ForgedKind::int32, 2, "two integers"},
        {ForgedKind::int32, 0, "no element"},
        {ForgedKind::int64, 1, "a 64-bit integer"},
        {ForgedKind::float32, 1, "a float"},
        {ForgedKind::text, 1, "a text"},
        {ForgedKind::int32, 1, "one integer: kept"},
    };
    // The dataset handle stays open through the whole row, so the attribute written by the node is
    // examined through the same handle that planted the old one.
    for (const auto& c : cases) {
        const hid_t dataset = H5Dopen2(node->getGroupId(), "v", H5P_DEFAULT);
        testing::writeForgedAttribute(dataset, "ymf.flags", c.kind, c.count, 5);
        ASSERT_TRUE(node->setFlags("v", -9)) << c.why;

        // Examined with HDF5 calls because getFlags would show the value but not the element count
        // or the width of the stored type.
        const hid_t attribute = H5Aopen(dataset, "ymf.flags", H5P_DEFAULT);
        const hid_t space = H5Aget_space(attribute);
        const hid_t type = H5Aget_type(attribute);
        EXPECT_EQ(H5Tget_class(type), H5T_INTEGER) << c.why;
        EXPECT_EQ(H5Tget_size(type), sizeof(std::int32_t)) << c.why;
        // Read only when it holds one value: a read fills every element.
        EXPECT_EQ(H5Sget_simple_extent_npoints(space), 1) << c.why;
        if (H5Sget_simple_extent_npoints(space) == 1) {
            std::int32_t stored = 0;
            EXPECT_GE(H5Aread(attribute, H5T_NATIVE_INT32, &stored), 0) << c.why;
            EXPECT_EQ(stored, -9) << c.why;
        }
        H5Tclose(type);
        H5Sclose(space);
        H5Aclose(attribute);
        H5Dclose(dataset);
        EXPECT_EQ(node->getFlags("v"), -9) << c.why;
    }
}

TEST_F(YmfBaseNodeStorageTest, ReportsShapes)
{
    const float scalar = 1.0f;
    // Rank 0 with null dimensions writes a scalar. It is reported as rank 1 with shape {1}, so
    // callers need no special case for it.
    node->writeDataset("scalar", &scalar, H5T_NATIVE_FLOAT, sizeof scalar, 0, nullptr);
    const hsize_t dims[2] = {2, 3};
    const float grid[6] = {};
    node->writeDataset("grid", grid, H5T_NATIVE_FLOAT, sizeof(float), 2, dims);

    std::vector<hsize_t> shape;
    EXPECT_EQ(node->datasetRank("scalar"), 1);
    EXPECT_TRUE(node->readDatasetShape("scalar", shape));
    EXPECT_EQ(shape, std::vector<hsize_t>{1});
    EXPECT_EQ(node->datasetRank("grid"), 2);
    EXPECT_TRUE(node->readDatasetShape("grid", shape));
    EXPECT_EQ(shape, (std::vector<hsize_t>{2, 3}));
    EXPECT_EQ(node->datasetSize("grid"), 6u);
    hsize_t read[2] = {0, 0};
    EXPECT_TRUE(node->readDatasetDims("grid", 2, read));
    EXPECT_EQ(read[1], 3u);
    // The rank passed in must match the stored rank exactly. A two-dimensional grid is refused for
    // room of one or zero dimensions instead of being cut short.
    EXPECT_FALSE(node->readDatasetDims("grid", 1, read));
    EXPECT_FALSE(node->readDatasetDims("grid", 0, read));
    // The vector still holds {2, 3} from the grid, so finding it empty afterwards shows that a
    // failed read clears it.
    EXPECT_FALSE(node->readDatasetShape("missing", shape));
    EXPECT_TRUE(shape.empty());
    EXPECT_EQ(node->datasetRank("missing"), 0);
    EXPECT_EQ(node->datasetSize("missing"), 0u);
}

TEST_F(YmfBaseNodeStorageTest, ReportsTheKindOfValues)
{
    writeFloats("float", 2);
    const std::int32_t integer = 3;
    node->writeDataset("int", &integer, H5T_NATIVE_INT32, 4, 0, nullptr);
    const std::uint8_t flags[2] = {1, 0};
    const hsize_t two = 2;
    node->writeBooleanDataset("bool", flags, 1, &two);
    const std::uint16_t halves[2] = {0x3C00, 0};
    node->writeHalfDataset("half", halves, 1, &two);
    // The Greek letter cannot be stored as a Latin-1 byte, so this text is marked as UTF-8, while
    // the plain "a" below is not.
    node->writeString("utf8", L"\u03B1");
    node->writeString("latin", L"a");
    node->writeTable("table", Table{{"c", TableColumn(std::vector<float>{1})}});

    // Starts as true so that the check for a missing dataset proves the flag is written even when
    // there is no value type to report.
    bool utf8 = true;
    EXPECT_EQ(node->datasetValueType("missing", true, &utf8), DatasetValueType::None);
    EXPECT_FALSE(utf8);
    EXPECT_EQ(node->datasetValueType("float", true), DatasetValueType::Float);
    EXPECT_EQ(node->datasetValueType("int", true), DatasetValueType::Integer);
    EXPECT_EQ(node->datasetValueType("bool", false), DatasetValueType::Boolean);
    EXPECT_EQ(node->datasetValueType("half", true), DatasetValueType::Half);
    // The second argument decides whether the half tag counts. With false, the same dataset is
    // reported by its stored form, a 16-bit integer. The boolean tag is reported even with false.
    EXPECT_EQ(node->datasetValueType("half", false), DatasetValueType::Integer);
    EXPECT_EQ(node->datasetValueType("utf8", true, &utf8), DatasetValueType::String);
    EXPECT_TRUE(utf8);
    EXPECT_EQ(node->datasetValueType("latin", true, &utf8), DatasetValueType::String);
    EXPECT_FALSE(utf8);
    EXPECT_EQ(node->datasetValueType("table", true), DatasetValueType::Compound);

    const hsize_t one = 1;
    const hid_t space = H5Screate_simple(1, &one, nullptr);
    // An opaque type is neither number, string nor compound. It is created with HDF5 calls and
    // expected to throw rather than be reported as None.
    const hid_t opaque = H5Tcreate(H5T_OPAQUE, 4);
    H5Dclose(H5Dcreate2(node->getGroupId(), "opaque", opaque, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    H5Tclose(opaque);
    H5Sclose(space);
    EXPECT_THROW(node->datasetValueType("opaque", true), std::runtime_error);
}

TEST_F(YmfBaseNodeStorageTest, TransfersBlocksWithInterleavedComponents)
{
    writeFloats("v", 8);
    float buffer[12];
    std::fill(std::begin(buffer), std::end(buffer), -1.0f);
    const hsize_t start = 2;
    const hsize_t count = 4;
    // The last argument is the distance between values in memory. Four values at distance 3 fill
    // slots 0, 3, 6 and 9 of the twelve, and the slots between them keep their -1.
    ASSERT_TRUE(node->readHyperslab("v", buffer, H5T_NATIVE_FLOAT, &start, &count, nullptr, 3));
    EXPECT_EQ(std::vector<float>(buffer, buffer + 12),
              (std::vector<float>{2, -1, -1, 3, -1, -1, 4, -1, -1, 5, -1, -1}));

    const float written[4] = {10, 11, 12, 13};
    const hsize_t stride = 2;
    const hsize_t two = 2;
    const hsize_t first = 1;
    // Here both sides have a stride. The file positions are 1 and 1 + 2 = 3, and the values come
    // from memory slots 0 and 2, so 10 and 12 are written and 11 and 13 are skipped.
    ASSERT_TRUE(node->writeHyperslab("v", written, H5T_NATIVE_FLOAT, &first, &two, &stride, 2));
    float all[8];
    ASSERT_TRUE(node->readDataset("v", all, 8, H5T_NATIVE_FLOAT));
    EXPECT_EQ(std::vector<float>(all, all + 8), (std::vector<float>{0, 10, 2, 12, 4, 5, 6, 7}));

    // Four values from position 7 would end at 11, past the 8 stored ones, so the whole block is
    // refused.
    const hsize_t outside = 7;
    EXPECT_FALSE(node->readHyperslab("v", buffer, H5T_NATIVE_FLOAT, &outside, &count));
    EXPECT_FALSE(node->readHyperslab("missing", buffer, H5T_NATIVE_FLOAT, &start, &count));
}

TEST_F(YmfBaseNodeStorageTest, ListsAndRemovesDatasetsButNotGroups)
{
    // Created in the order b, a, so that creation order and sorted order give different lists.
    writeFloats("b", 1);
    writeFloats("a", 1);
    node->createChild("group", YmfRegularNode::typeName(), false);
    EXPECT_EQ(node->numDatasets(), 2u);
    std::vector<std::string> names{"kept"};
    // This call appends, which is why "kept" stays in front, and true asks for creation order.
    // getDatasetNames replaces the list, and false gives it sorted.
    node->listDatasetNames(names, true);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "b", "a"}));
    node->getDatasetNames(names, false);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    // Naming a group here must do nothing. The child is looked up at the end, after both ways of
    // removal were tried.
    node->removeDataset("group");
    node->removeAllDatasets();
    EXPECT_EQ(node->numDatasets(), 0u);
    EXPECT_NE(node->getChild("group"), nullptr);
}

TEST_F(YmfBaseNodeStorageTest, ReadOnlyFilesKeepTheirDatasets)
{
    writeFloats("v", 2);
    // The writing file is closed before the same path is opened read-only, and the node is looked
    // up anew in the second file.
    file.reset();
    YmfFile readOnly(path(), false, true, false);
    YmfBaseNode* stored = readOnly.getRoot()->getChild("n");
    CapturedLog log;
    const float value = 9.0f;
    stored->writeDataset("v", &value, H5T_NATIVE_FLOAT, sizeof value, 0, nullptr);
    stored->removeDataset("v");
    EXPECT_FALSE(stored->setFlags("v", 1));
    EXPECT_FALSE(stored->setDatatypeTag("v", DatatypeTag()));
    stored->writeString("s", L"x");
    EXPECT_FALSE(stored->writeTable("t", Table{{"c", TableColumn(std::vector<float>{1})}}));
    const hsize_t start = 0;
    const hsize_t count = 1;
    EXPECT_FALSE(stored->writeHyperslab("v", &value, H5T_NATIVE_FLOAT, &start, &count));
    // One warning for each refused call: writeDataset, removeDataset, setFlags, setDatatypeTag,
    // writeString, writeTable and writeHyperslab.
    EXPECT_EQ(log.count(testing::readOnlyWarning), 7);
    // The refused write was a scalar, so a size of 2 shows that the original dataset was not
    // replaced.
    EXPECT_EQ(stored->datasetSize("v"), 2u);
    EXPECT_FALSE(stored->hasDataset("s"));
}

} // namespace
} // namespace ymf
