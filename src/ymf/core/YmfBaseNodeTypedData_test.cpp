/*
 * Exercises how a node stores and reads back typed values in an HDF5 group: texts, text lists,
 * tables, half floats, timestamps and version triples. Each test starts with a fresh file in a
 * temporary folder and one child node, writes through the node or through raw HDF5 calls, then
 * reads through the node. Where the stored form matters, the dataset is also opened directly to
 * inspect its type, size or layout. Raw HDF5 writes produce shapes that the node's own writers are
 * not asked for here, such as unterminated fields and tables with variable-length members.
 */
#include "ymf/core/YmfBaseNode.h"

#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/Table.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/core/YmfText.h"
#include "ymf/core/testing/YmfTestSupport.h"

#include <boost/variant/get.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ymf {
namespace {

using vk::testing::TemporaryFolder;
using testing::RawFile;

// Opens the file and creates the child node "n" before each test, so dataset names may repeat
// between tests without clashing.
class YmfBaseNodeTypedDataTest : public ::testing::Test
{
protected:
    YmfBaseNodeTypedDataTest() : file(std::make_unique<YmfFile>(path(), false, false, false))
    {
        node = file->getRoot()->createChild("n", YmfRegularNode::typeName(), false);
    }

    std::wstring path() const { return vk::widePath(folder.path() / "typed.ymf"); }

    // The stored string type of a dataset: size, character set, variable.
    struct StringType
    {
        std::size_t size;
        H5T_cset_t cset;
        bool variable;
    };
    // Asks HDF5 for the type directly instead of going through the node's readers, so a wrong
    // stored form cannot be hidden by a reader that tolerates it. The dataset and type ids are
    // opened here and closed here; the group id stays with the node.
    StringType stringTypeOf(const std::string& name) const
    {
        const hid_t set = H5Dopen2(node->getGroupId(), name.c_str(), H5P_DEFAULT);
        const hid_t type = H5Dget_type(set);
        const StringType result{H5Tget_size(type), H5Tget_cset(type), H5Tis_variable_str(type) > 0};
        H5Tclose(type);
        H5Dclose(set);
        return result;
    }
    // The layout is recorded in the dataset's creation property list, which HDF5 hands out under
    // an id of its own that has to be closed as well.
    H5D_layout_t layoutOf(const std::string& name) const
    {
        const hid_t set = H5Dopen2(node->getGroupId(), name.c_str(), H5P_DEFAULT);
        const hid_t creation = H5Dget_create_plist(set);
        const H5D_layout_t layout = H5Pget_layout(creation);
        H5Pclose(creation);
        H5Dclose(set);
        return layout;
    }

    // The order of these members matters. The constructor calls path(), which needs folder to
    // exist before file is built, and destruction in reverse order closes the file before its
    // folder goes away.
    TemporaryFolder folder;
    std::unique_ptr<YmfFile> file;
    YmfBaseNode* node = nullptr;
};

TEST_F(YmfBaseNodeTypedDataTest, StoresTextsAsCompactFixedLengthStrings)
{
    // Sizes include the terminator, so the empty text takes 1 byte. "Grün" takes one byte per
    // character, 4 + 1 = 5, and keeps the ASCII tag although ü is byte 0xFC. The two Greek letters
    // need two UTF-8 bytes each, 4 + 1 = 5. U+0085 lies below 0x100 but still goes to UTF-8,
    // giving 1 + 2 + 1 = 4, so a code below 256 is not enough for the one-byte form.
    const struct
    {
        std::wstring text;
        std::size_t storedSize;
        H5T_cset_t cset;
    } cases[] = {
        {L"", 1, H5T_CSET_ASCII},
        {L"Gr\u00FCn", 5, H5T_CSET_ASCII},
        {L"\u03B1\u03B2", 5, H5T_CSET_UTF8},
        {L"a\u0085", 4, H5T_CSET_UTF8},
    };
    for (const auto& c : cases) {
        // The same name is written in each round with another size or character set. An HDF5
        // dataset's type is fixed at creation, so the write has to replace the dataset and not
        // just its content.
        node->writeString("s", c.text);
        const StringType type = stringTypeOf("s");
        EXPECT_EQ(type.size, c.storedSize);
        EXPECT_EQ(type.cset, c.cset);
        EXPECT_FALSE(type.variable);
        EXPECT_EQ(layoutOf("s"), H5D_COMPACT);
        std::wstring back;
        EXPECT_TRUE(node->readWideString("s", back));
        EXPECT_EQ(back, c.text);
    }
    EXPECT_EQ(node->readStringOr("missing", "default"), "default");
    EXPECT_EQ(node->readWideStringOr("missing", L"w"), L"w");
    // The preset value shows that a missing dataset leaves the output argument alone.
    std::string narrow = "stale";
    EXPECT_FALSE(node->readStringIfPresent("missing", narrow));
    EXPECT_EQ(narrow, "stale");
    // A lone 0xFC is not valid UTF-8; the narrow functions must pass such bytes through
    // unconverted.
    node->writeNarrowString("n", "raw\xFC");
    EXPECT_TRUE(node->readStringIfPresent("n", narrow));
    EXPECT_EQ(narrow, "raw\xFC");
}

TEST_F(YmfBaseNodeTypedDataTest, KeepsTextsTooLongForTheObjectHeader)
{
    // HDF5 keeps compact data inside the object header, which is limited to 64 KiB. 100000
    // characters exceed that, so the writer has to choose another layout.
    const std::string longText(100000, 'x');
    node->writeNarrowString("long", longText);
    EXPECT_EQ(layoutOf("long"), H5D_CONTIGUOUS);
    EXPECT_EQ(node->readStringOr("long", ""), longText);
    // Closes the file so that the next read comes from disk. The node pointer came from this file,
    // hence the lookup of "n" through the reopened root.
    file.reset();
    YmfFile reopened(path(), false, true, false);
    EXPECT_EQ(reopened.getRoot()->getChild("n")->readStringOr("long", ""), longText);
}

TEST_F(YmfBaseNodeTypedDataTest, ReadsTextsOfOtherWriters)
{
    // A variable-length string and a field without terminator.
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t variable = H5Tcopy(H5T_C_S1);
    H5Tset_size(variable, H5T_VARIABLE);
    H5Tset_cset(variable, H5T_CSET_UTF8);
    const hid_t set = H5Dcreate2(node->getGroupId(), "v", variable, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const char* text = "\xCE\xB1";
    // An element of a variable-length string type is a char pointer, so the write takes the
    // address of the pointer. The fixed-length write below passes the characters themselves.
    H5Dwrite(set, variable, H5S_ALL, H5S_ALL, H5P_DEFAULT, &text);
    H5Dclose(set);
    const hid_t padded = H5Tcopy(H5T_C_S1);
    H5Tset_size(padded, 3);
    // With null padding, "abc" fills all 3 bytes and no terminator is stored. The reader must take
    // the length from the type's size, or it would run past the field.
    H5Tset_strpad(padded, H5T_STR_NULLPAD);
    const hid_t field = H5Dcreate2(node->getGroupId(), "f", padded, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(field, padded, H5S_ALL, H5S_ALL, H5P_DEFAULT, "abc");
    H5Dclose(field);
    H5Tclose(padded);
    H5Tclose(variable);
    H5Sclose(space);

    YmfText read;
    ASSERT_TRUE(node->readTextDataset("v", read));
    EXPECT_EQ(read.bytes, "\xCE\xB1");
    EXPECT_TRUE(read.utf8);
    // The same object is read into again, so the UTF-8 flag set by the first dataset must be
    // cleared by the second.
    ASSERT_TRUE(node->readTextDataset("f", read));
    EXPECT_EQ(read.bytes, "abc");
    EXPECT_FALSE(read.utf8);
}

TEST_F(YmfBaseNodeTypedDataTest, StoresTextListsWithOneEncoding)
{
    // One dataset has one character set. "Grün" alone would fit the one-byte form, but α does not,
    // so the whole list becomes UTF-8 and ü is stored as C3 BC. The narrow read below returns
    // those stored bytes unconverted.
    node->writeWideStringList("l", {L"Gr\u00FCn", L"\u03B1"});
    std::vector<std::string> raw;
    ASSERT_TRUE(node->readStringList("l", raw));
    EXPECT_EQ(raw, (std::vector<std::string>{"Gr\xC3\xBCn", "\xCE\xB1"}));
    std::vector<std::wstring> wide;
    ASSERT_TRUE(node->readWideStringList("l", wide));
    EXPECT_EQ(wide, (std::vector<std::wstring>{L"Gr\u00FCn", L"\u03B1"}));
    EXPECT_TRUE(stringTypeOf("l").variable);

    // Writing an empty list removes the dataset stored above. The failed read that follows also
    // empties its output, unlike readStringIfPresent, which keeps the old value.
    node->writeStringList("l", {});
    EXPECT_FALSE(node->hasDataset("l"));
    EXPECT_FALSE(node->readStringList("l", raw));
    EXPECT_TRUE(raw.empty());

    // A single text written as a scalar is accepted as a list of one.
    node->writeNarrowString("single", "one");
    ASSERT_TRUE(node->readStringList("single", raw));
    EXPECT_EQ(raw, std::vector<std::string>{"one"});

    const hsize_t two = 2;
    const hid_t space = H5Screate_simple(1, &two, nullptr);
    const hid_t fixed = H5Tcopy(H5T_C_S1);
    H5Tset_size(fixed, 2);
    // An array of two fixed-length strings is refused as a list. No data is written, since the
    // refusal does not depend on the content.
    H5Dclose(H5Dcreate2(node->getGroupId(), "pair", fixed, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
    H5Tclose(fixed);
    H5Sclose(space);
    EXPECT_FALSE(node->readStringList("pair", raw));
}

TEST_F(YmfBaseNodeTypedDataTest, PacksTableRecordsInColumnNameOrder)
{
    Table table;
    // Column "b" is set first, yet "a" must come first in the record. The float takes bytes 0 to
    // 3, and the string starts at offset 4 with the longest text plus terminator, 2 + 1 = 3 bytes.
    // That makes 7 bytes with no alignment padding.
    table["b"] = TableColumn(std::vector<std::string>{"xy", "z"});
    table["a"] = TableColumn(std::vector<float>{1.5f, 2.5f});
    ASSERT_TRUE(node->writeTable("t", table));

    const hid_t set = H5Dopen2(node->getGroupId(), "t", H5P_DEFAULT);
    const hid_t type = H5Dget_type(set);
    EXPECT_EQ(H5Tget_size(type), 7u);
    EXPECT_EQ(H5Tget_nmembers(type), 2);
    EXPECT_EQ(H5Tget_member_offset(type, 0), 0u);
    EXPECT_EQ(H5Tget_member_offset(type, 1), 4u);
    char* first = H5Tget_member_name(type, 0);
    EXPECT_STREQ(first, "a");
    // HDF5 allocates the member name, so it must be released with the library's own function.
    H5free_memory(first);
    const hid_t member = H5Tget_member_type(type, 1);
    EXPECT_EQ(H5Tget_class(member), H5T_STRING);
    EXPECT_EQ(H5Tget_size(member), 3u);
    H5Tclose(member);
    H5Tclose(type);
    H5Dclose(set);

    Table back;
    ASSERT_TRUE(node->readTable("t", back));
    EXPECT_EQ(boost::get<std::vector<float>>(back.at("a")), (std::vector<float>{1.5f, 2.5f}));
    EXPECT_EQ(boost::get<std::vector<std::string>>(back.at("b")), (std::vector<std::string>{"xy", "z"}));
    // The column keeps its stored element type; a float column is not widened for a caller asking
    // for double.
    EXPECT_THROW(boost::get<std::vector<double>>(back.at("a")), boost::bad_get);

    // The table still holds both columns from the previous read. A size of 1 afterwards shows that
    // reading replaces the content instead of merging into it.
    ASSERT_TRUE(node->readTable("t", back, {"b"}));
    EXPECT_EQ(back.size(), 1u);
    EXPECT_EQ(boost::get<std::vector<std::string>>(back.at("b")).at(1), "z");
    EXPECT_FALSE(node->readTable("t", back, {"nothing"}));
    EXPECT_FALSE(node->readTable("missing", back));
}

TEST_F(YmfBaseNodeTypedDataTest, StopsReadingATableAtAMemberNoColumnHolds)
{
    // Memory layout of one row for the raw write. The offsets and total size must come from the
    // compiler, as there may be padding between the float and the pointer.
    struct Record
    {
        float a;
        const char* b;
    };
    const hid_t text = H5Tcopy(H5T_C_S1);
    // The variable length makes "b" unreadable as a column, whereas writeTable stores its strings
    // with a fixed length.
    H5Tset_size(text, H5T_VARIABLE);
    const hid_t type = H5Tcreate(H5T_COMPOUND, sizeof(Record));
    H5Tinsert(type, "a", HOFFSET(Record, a), H5T_NATIVE_FLOAT);
    H5Tinsert(type, "b", HOFFSET(Record, b), text);
    const hsize_t rows = 2;
    const hid_t space = H5Screate_simple(1, &rows, nullptr);
    const hid_t set = H5Dcreate2(node->getGroupId(), "t", type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const Record records[2] = {{1.0f, "one"}, {2.0f, "two"}};
    H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, records);
    H5Dclose(set);
    H5Sclose(space);
    H5Tclose(type);
    H5Tclose(text);

    Table table;
    EXPECT_FALSE(node->readTable("t", table));
    ASSERT_EQ(table.size(), 1u) << "the columns before it stay";
    EXPECT_EQ(boost::get<std::vector<float>>(table.at("a")), (std::vector<float>{1.0f, 2.0f}));
}

TEST_F(YmfBaseNodeTypedDataTest, RoundTripsEveryColumnKind)
{
    Table table;
    // Numbers are zero-padded so that name order matches numeric order, with c10 after c09. The
    // values for c06 and c11 need the full width: -2^40 does not fit 32 bits, and 2^63 does not
    // fit a signed 64-bit integer.
    table["c00"] = TableColumn(std::vector<float>{-1.5f});
    table["c01"] = TableColumn(std::vector<double>{2.25});
    table["c02"] = TableColumn(std::vector<std::int8_t>{-8});
    table["c03"] = TableColumn(std::vector<std::int16_t>{-16});
    table["c04"] = TableColumn(std::vector<std::int32_t>{-32});
    table["c05"] = TableColumn(std::vector<Long32>{Long32{-33}});
    table["c06"] = TableColumn(std::vector<std::int64_t>{-(std::int64_t(1) << 40)});
    table["c07"] = TableColumn(std::vector<std::uint8_t>{8});
    table["c08"] = TableColumn(std::vector<std::uint16_t>{16});
    table["c09"] = TableColumn(std::vector<std::uint32_t>{32});
    table["c10"] = TableColumn(std::vector<ULong32>{ULong32{33}});
    table["c11"] = TableColumn(std::vector<std::uint64_t>{std::uint64_t(1) << 63});
    table["c12"] = TableColumn(std::vector<std::string>{"text"});
    ASSERT_TRUE(node->writeTable("t", table));
    const hid_t set = H5Dopen2(node->getGroupId(), "t", H5P_DEFAULT);
    const hid_t type = H5Dget_type(set);
    // The sum follows the columns in order and gives 55 bytes; the last 5 are "text" and its
    // terminator.
    EXPECT_EQ(H5Tget_size(type), 4u + 8 + 1 + 2 + 4 + 4 + 8 + 1 + 2 + 4 + 4 + 8 + 5);
    H5Tclose(type);
    H5Dclose(set);

    Table back;
    ASSERT_TRUE(node->readTable("t", back));
    EXPECT_EQ(boost::get<std::vector<double>>(back.at("c01")).at(0), 2.25);
    EXPECT_EQ(boost::get<std::vector<std::int8_t>>(back.at("c02")).at(0), -8);
    EXPECT_EQ(boost::get<std::vector<std::int16_t>>(back.at("c03")).at(0), -16);
    // Stored 32-bit "long" members read back as plain 32-bit integers.
    EXPECT_EQ(boost::get<std::vector<std::int32_t>>(back.at("c05")).at(0), -33);
    EXPECT_EQ(boost::get<std::vector<std::int64_t>>(back.at("c06")).at(0), -(std::int64_t(1) << 40));
    EXPECT_EQ(boost::get<std::vector<std::uint8_t>>(back.at("c07")).at(0), 8);
    EXPECT_EQ(boost::get<std::vector<std::uint16_t>>(back.at("c08")).at(0), 16);
    EXPECT_EQ(boost::get<std::vector<std::uint32_t>>(back.at("c10")).at(0), 33u);
    EXPECT_EQ(boost::get<std::vector<std::uint64_t>>(back.at("c11")).at(0), std::uint64_t(1) << 63);
}

TEST_F(YmfBaseNodeTypedDataTest, RefusesAnInvalidTableWithoutLosingTheStoredOne)
{
    ASSERT_TRUE(node->writeTable("t", Table{{"a", TableColumn(std::vector<float>{1})}}));
    // Three refusals follow: columns of 3 and 4 rows, no columns, and a column without rows. Each
    // must be detected before the stored table is replaced, so the single row written first is
    // still there at the end.
    const Table uneven{{"a", TableColumn(std::vector<float>{1, 2, 3})},
                       {"b", TableColumn(std::vector<float>{1, 2, 3, 4})}};
    EXPECT_FALSE(node->writeTable("t", uneven));
    EXPECT_FALSE(node->writeTable("t", Table{}));
    EXPECT_FALSE(node->writeTable("t", Table{{"a", TableColumn(std::vector<float>{})}}));
    Table back;
    ASSERT_TRUE(node->readTable("t", back));
    EXPECT_EQ(back.at("a").size(), 1u);
}

TEST_F(YmfBaseNodeTypedDataTest, StoresLargeTablesInOneCompressedChunk)
{
    // With one 8-byte column the switch falls at 3840 rows, or 30720 bytes. One row less, 30712
    // bytes, still goes into the object header.
    Table table{{"v", TableColumn(std::vector<double>(3840, 1.0))}};
    ASSERT_TRUE(node->writeTable("large", table));
    table["v"] = TableColumn(std::vector<double>(3839, 1.0));
    ASSERT_TRUE(node->writeTable("small", table));
    EXPECT_EQ(layoutOf("large"), H5D_CHUNKED);
    EXPECT_EQ(layoutOf("small"), H5D_COMPACT);
}

TEST_F(YmfBaseNodeTypedDataTest, ConvertsHalfFloats)
{
    const hsize_t three = 3;
    // 1.0 is exact. 65520 lies halfway between the largest finite half, 65504, and 65536, and
    // rounds up to infinity. 1.0e-8 is less than half the smallest subnormal, about 6.0e-8, and
    // becomes zero.
    const float floats[3] = {1.0f, 65520.0f, 1.0e-8f};
    node->writeDataset("f", floats, H5T_NATIVE_FLOAT, sizeof(float), 1, &three);
    std::uint16_t words[3] = {};
    ASSERT_TRUE(node->readHalfData("f", words, 3));
    EXPECT_EQ(words[0], 0x3C00);
    EXPECT_EQ(words[1], 0x7C00);
    EXPECT_EQ(words[2], 0x0000);

    const std::uint16_t stored[3] = {0x4180, 0xC180, 0x7C00}; // 2.75, -2.75, infinity
    node->writeHalfDataset("h", stored, 1, &three);
    std::int32_t ints[3] = {};
    ASSERT_TRUE(node->readIntData("h", ints, 3));
    // Conversion to integers cuts toward zero, so -2.75 gives -2 and not -3, and infinity is
    // clamped to the largest value.
    EXPECT_EQ(ints[0], 2);
    EXPECT_EQ(ints[1], -2);
    EXPECT_EQ(ints[2], std::numeric_limits<std::int32_t>::max());
    float widened[3] = {};
    ASSERT_TRUE(node->readFloatData("h", widened, 3));
    EXPECT_EQ(widened[0], 2.75f);
    EXPECT_TRUE(std::isinf(widened[2]));
    ASSERT_TRUE(node->readHalfData("h", words, 3));
    EXPECT_EQ(words[1], 0xC180);

    // The dataset has 3 elements and the caller asks for 2. A differing count is refused outright,
    // with no partial copy into the buffer.
    float untouched[2] = {-7, -7};
    EXPECT_FALSE(node->readFloatData("h", untouched, 2));
    EXPECT_EQ(untouched[0], -7.0f);
    EXPECT_FALSE(node->readIntData("missing", ints, 3));
}

TEST_F(YmfBaseNodeTypedDataTest, StoresTimestampsAsTaggedText)
{
    // Ticks are 100 ns units since 1970 in UTC: 17145648000000000 / 10^7 = 1714564800 seconds. The
    // last case is one tick short of the next second and still gives the same text, so fractions
    // are dropped, not rounded.
    const struct
    {
        std::int64_t ticks;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {17145648000000000, "2024-05-01T12:00:00Z"},
        {17145648009999999, "2024-05-01T12:00:00Z"},
    };
    for (const auto& c : cases) {
        node->writeTimestamp("t", c.ticks);
        EXPECT_EQ(node->readStringOr("t", ""), c.text);
        EXPECT_TRUE(node->readDatatypeTag("t") == DatatypeTag::timestamp);
    }
}

TEST_F(YmfBaseNodeTypedDataTest, StoresVersionTriples)
{
    EXPECT_FALSE(node->readOptionalVersion("Version").has_value());
    node->writeInt3("Version", 1, 8, 0);
    EXPECT_EQ(node->datasetSize("Version"), 3u);
    EXPECT_EQ(node->readOptionalVersion("Version"), (YmfVersion{1, 8, 0}));
    // A dataset of two integers exists but is not a triple, and it reads as no version, just like
    // a missing one.
    const hsize_t two = 2;
    const std::int32_t pair[2] = {1, 2};
    node->writeDataset("Short", pair, H5T_NATIVE_INT32, 4, 1, &two);
    EXPECT_FALSE(node->readOptionalVersion("Short").has_value());
}

} // namespace
} // namespace ymf
