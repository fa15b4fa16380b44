/*
 * Tests how a YmfDocument is loaded from the nodes of an HDF5 file, saved back to them, and
 * refused when the file is malformed or a read fails. The load tests write datasets through nodes
 * or raw HDF5 calls, reopen the file and compare the document's entries, kinds, flags and links
 * with what was stored. The save tests run the other way and check the result through the nodes, a
 * second document or the h5dump tool. Node pointers are looked up again after a reopen, and paths
 * needed later are taken before it. The load filter matters throughout: with none, arrays are read
 * in full, while a node the filter turns down keeps only placeholders for large arrays.
 */
#include "metadata/YmfDocument.h"

#include "vk/base/Utf8BoostPath.h"
#include "ymf/core/Table.h"
#include "ymf/core/YmfReadError.h"
#include "ymf/core/testing/ReadSeams.h"
#include "ymf/core/testing/YmfTestSupport.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMetaDataNode.h"
#include "ymf/nodes/YmfModelNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gtest/gtest.h>
#include <hdf5.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace ymf {
namespace {

using node_testing::TemporaryYmfFile;

const std::string metaType = "com.vemko.MetaData";
const std::string collectionType = "com.vemko.Collection<com.vemko.MetaData>";

// Fills the dataset with 1, 2, 3 and so on, the last dimension running fastest, so the element at
// flat index i holds i + 1. For {2, 5} that is 10 values with 6 opening the second row. Expected
// texts and checks such as big[399] == 400 depend on this numbering.
void writeCountingFloats(YmfBaseNode* node, const std::string& name, const std::vector<hsize_t>& dims)
{
    hsize_t count = 1;
    for (const hsize_t size : dims) {
        count *= size;
    }
    std::vector<float> values(count);
    std::iota(values.begin(), values.end(), 1.0f);
    node->writeDataset(name, values.data(), H5T_NATIVE_FLOAT, sizeof(float), static_cast<int>(dims.size()),
                       dims.data());
}

// Rank 0 with no dimensions makes a true scalar, which is a different stored form from an array of
// one element.
void writeIntScalar(YmfBaseNode* node, const std::string& name, std::int32_t value)
{
    node->writeDataset(name, &value, H5T_NATIVE_INT32, sizeof value, 0, nullptr);
}

bool hasAttribute(const YmfBaseNode* node, const std::string& dataset, const std::string& attribute)
{
    // The HDF5 call answers with a positive number, zero or a negative error, so a lookup that
    // fails counts as an absent attribute.
    return H5Aexists_by_name(node->getGroupId(), dataset.c_str(), attribute.c_str(), H5P_DEFAULT) > 0;
}

// Gives each test its own temporary file, since GoogleTest builds a new fixture object for every
// test.
class DocumentStorage : public ::testing::Test
{
protected:
    YmfBaseNode* createNode(const std::string& name, const std::string& type)
    {
        return file.root().createChild(name, type, false);
    }
    // The node after closing and opening the file again.
    YmfBaseNode* reopened(const std::string& path, bool lazy = false)
    {
        // Reopening makes the document load from what reached the file rather than from nodes
        // still in memory. Callers must use the returned pointer or look the node up again, not
        // one obtained earlier.
        file.reopen(false, lazy);
        return file.root().nodeAtPath(path);
    }

    TemporaryYmfFile file;
};

// Stores one dataset for each form and checks the kind the loader derives from element type, rank
// and extents. Three floats become Vec2D and 3x3 becomes Mat33, while 2x5 stays a general 2D array
// and rank 4 falls to MultiDimArrayFloat.
TEST_F(DocumentStorage, LoadsEachStoredForm)
{
    YmfBaseNode* node = createNode("Meta", metaType);
    const std::uint8_t on = 1;
    node->writeBooleanDataset("Flag", &on, 0, nullptr);
    writeIntScalar(node, "Count", 7);
    const float gain = 0.5f;
    node->writeDataset("Gain", &gain, H5T_NATIVE_FLOAT, sizeof gain, 0, nullptr);
    node->writeString("Name", L"caf\u00e9");
    node->writeWideStringList("Names", {L"a", L"b"});
    writeCountingFloats(node, "Vec", {3});
    writeCountingFloats(node, "Mat", {3, 3});
    writeCountingFloats(node, "Plane", {2, 5});
    writeCountingFloats(node, "Cube", {2, 2, 2});
    writeCountingFloats(node, "Hyper", {2, 2, 2, 2});
    // 300 elements is above the size at which a filtered load leaves a placeholder, so this shows
    // that a load without a filter has no such limit.
    writeCountingFloats(node, "Long", {300});
    const std::int32_t grid[4] = {1, 2, 3, 4};
    const hsize_t gridDims[2] = {2, 2};
    node->writeDataset("Grid", grid, H5T_NATIVE_INT32, sizeof(std::int32_t), 2, gridDims);
    Table table;
    // Added as b, then a, yet the expected text is "Table (cols: a,b)", so columns are listed by
    // name and not in the order of insertion.
    table["b"] = TableColumn(std::vector<float>{1.0f});
    table["a"] = TableColumn(std::vector<float>{2.0f});
    ASSERT_TRUE(node->writeTable("Table", table));
    // Stored flags 2 are expected back as 3 in the loaded record, while the 1 on Gain stays 1.
    // Datasets without stored flags load as 0.
    node->setFlags("Count", 2);
    node->setFlags("Gain", 1);
    node->setComment(L"remark");
    node->setId(L"ident");
    // A child node becomes a child entry with its own type key, not a value of its parent.
    node->createChild("Child", collectionType, false);

    YmfDocument document(reopened("Meta"), nullptr, false);
    const YmfDocEntry* root = document.getRoot();
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(document.modified);
    EXPECT_EQ(document.nodePath, "/Meta");
    EXPECT_EQ(root->typeKey, metaType);
    EXPECT_EQ(root->comment, L"remark");
    EXPECT_EQ(root->id, L"ident");
    ASSERT_NE(root->findChild("Child"), nullptr);
    EXPECT_EQ(root->findChild("Child")->typeKey, collectionType);

    // One expected record: the kind the loader picks, the text docValueToWString makes of the
    // value, and the flags after loading.
    struct Case
    {
        const wchar_t* name;
        YmfDocValueKind kind;
        std::wstring text;
        std::int32_t flags;
    };
    // The texts follow the counting order of the stored values. Cube holds 1 to 8 in 2x2x2, so its
    // first plane is [1 2][3 4] and its second [5 6][7 8]. Hyper is shown flat, and the integer
    // array Grid has an empty text although its kind is known.
    const std::vector<Case> cases = {
        {L"Flag", YmfDocValueKind::Boolean, L"1", 0},
        {L"Count", YmfDocValueKind::Integer, L"7", 3},
        {L"Gain", YmfDocValueKind::Decimal, L"0.5", 1},
        {L"Name", YmfDocValueKind::String, L"caf\u00e9", 0},
        {L"Names", YmfDocValueKind::ArrayString, L"[a b]", 0},
        {L"Vec", YmfDocValueKind::Vec2D, L"1 2 3", 0},
        {L"Mat", YmfDocValueKind::Mat33, L"1 2 3\n4 5 6\n7 8 9", 0},
        {L"Plane", YmfDocValueKind::ArrayDec2D, L"[1 2 3 4 5][6 7 8 9 10]", 0},
        {L"Cube", YmfDocValueKind::ArrayDec3D, L"[[1 2][3 4] [5 6][7 8]]", 0},
        {L"Hyper", YmfDocValueKind::MultiDimArrayFloat, L"[1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16]", 0},
        {L"Grid", YmfDocValueKind::ArrayInt1D, L"", 0},
        {L"Table", YmfDocValueKind::String, L"Table (cols: a,b)", 0},
    };
    for (const Case& test : cases) {
        // Copying wide characters one by one into a narrow string is enough here because the names
        // in the table are plain ASCII; the copy serves only the failure messages.
        const std::string name(test.name, test.name + std::wcslen(test.name));
        ASSERT_TRUE(root->hasValue(test.name)) << name;
        const YmfDocValueRecord& record = root->valueRecords().at(test.name);
        EXPECT_EQ(record.value.kind(), test.kind) << name;
        std::wstring text;
        docValueToWString(record.value, text);
        EXPECT_EQ(text, test.text) << name;
        EXPECT_EQ(record.flags, test.flags) << name;
        // A loaded record must start unmodified, because a normal save writes only the modified
        // ones.
        EXPECT_FALSE(record.modified) << name;
    }
    // The flat text of Hyper would be the same for any shape of 16 elements, so the shape is
    // compared separately.
    EXPECT_EQ(std::get<MultiDimArrayFloat>(root->getValue(L"Hyper")).shape, (std::vector<std::uint64_t>{2, 2, 2, 2}));
    EXPECT_EQ(std::get<std::vector<float>>(root->getValue(L"Long")).size(), 300u);
}

// Pins the limit for nodes that are not read in full: 255 elements are still loaded and 256 are
// not. The 16x16 dataset has 256 elements in all and is left out too, so the total counts and not
// the length of one dimension.
TEST_F(DocumentStorage, LimitsArraysOfNodesNotReadInFull)
{
    YmfBaseNode* meta = createNode("Meta", metaType);
    YmfBaseNode* other = meta->createChild("Other", collectionType, false);
    for (YmfBaseNode* node : {meta, other}) {
        writeCountingFloats(node, "Below", {255});
        writeCountingFloats(node, "At", {256});
        writeCountingFloats(node, "Table", {16, 16});
    }
    reopened("Meta");

    // The predicate accepts every node, but the type set holds only metaType, and both must agree.
    // Meta is therefore read in full, while Other, of the collection type, is limited.
    YmfDocLoadFilter onlyMetadata{[](YmfBaseNode*) { return true; }, {metaType}};
    YmfDocument limited(file.root().getChild("Meta"), &onlyMetadata, false);
    const YmfDocBaseNode* root = limited.getRoot();
    const YmfDocBaseNode* child = root->findChild("Other");
    EXPECT_EQ(root->getValue(L"At").kind(), YmfDocValueKind::ArrayDec1D);
    EXPECT_EQ(root->getValue(L"Table").kind(), YmfDocValueKind::ArrayDec2D);
    EXPECT_EQ(child->getValue(L"Below").kind(), YmfDocValueKind::ArrayDec1D);
    ASSERT_TRUE(child->hasValue(L"At"));
    // A placeholder has the kind Boolean, so the kind alone cannot tell it from a stored boolean.
    // The record's placeholder mark does.
    EXPECT_EQ(child->getValue(L"At").kind(), YmfDocValueKind::Boolean);
    EXPECT_TRUE(child->valueRecords().at(L"At").placeholder);
    EXPECT_EQ(child->getValue(L"Table").kind(), YmfDocValueKind::Boolean);

    // With an empty set the predicate alone decides, for every node.
    int asked = 0;
    YmfDocLoadFilter never{[&asked](YmfBaseNode*) {
                               ++asked;
                               return false;
                           },
                           {}};
    YmfDocument none(file.root().getChild("Meta"), &never, false);
    // Two nodes give two calls, so the predicate is asked once for each node and not once for each
    // dataset.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(none.getRoot()->getValue(L"At").kind(), YmfDocValueKind::Boolean);
    EXPECT_EQ(none.getRoot()->getValue(L"Below").kind(), YmfDocValueKind::ArrayDec1D);
}

// Saves a document built in memory and reads it back, showing which forms survive as they are and
// which return as another type.
TEST_F(DocumentStorage, SavesEachKindInItsStoredForm)
{
    // The document's root stands for the node handed to saveToNode. Its entry Meta therefore lands
    // directly under the file's root, and the name Doc does not become part of the path.
    YmfDocument document("Doc", metaType);
    YmfDocEntry* entry = document.getRoot()->addEntry("Meta", metaType, true, nullptr);
    // An integer size is stored as two floats, so it reads back as a vector of float holding 640
    // and 480 and not as a size.
    entry->setValue(L"Size", YmfDocValue(vk::SizeT<std::int32_t>{640, 480}), 0, false);
    entry->setValue(L"Flagged", YmfDocValue(std::int32_t{5}), 3, false);
    entry->setValue(L"On", YmfDocValue(true), 0, false);
    // An integer vector with one element comes back as a plain integer: {9} is loaded as 9.
    entry->setValue(L"One", YmfDocValue(std::vector<std::int32_t>{9}), 0, false);
    // HDF5 takes a slash as a path separator, so the name is stored as a<U+002F>b and turned back
    // into a/b when loaded.
    entry->setValue(L"a/b", YmfDocValue(std::wstring(L"slash")), 0, false);
    entry->setValue(L"\u00fcber", YmfDocValue(vk::MatrixT<float, 3, 3>::Identity().eval()), 0, false);
    entry->comment = L"c";
    entry->addEntry("Sub", collectionType, true, nullptr)->setValue(L"x", YmfDocValue(1.5f), 0, false);
    ASSERT_TRUE(document.saveToNode(&file.root(), true));
    // A successful save clears the modified marks of the document and of its records, so a later
    // normal save has nothing to repeat.
    EXPECT_FALSE(document.modified);
    EXPECT_FALSE(entry->valueRecords().at(L"Size").modified);

    file.reopen(true, false);
    YmfBaseNode* meta = file.root().getChild("Meta");
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->getFlags("Flagged"), 3);
    // Flags of 0 leave no attribute behind, and only Flagged, saved with 3, needs one.
    EXPECT_FALSE(hasAttribute(meta, "Size", "ymf.flags"));
    // The tag is what marks the stored value as a boolean; a value such as Size is stored without
    // one.
    EXPECT_EQ(meta->readDatatypeTag("On"), DatatypeTag::boolean);
    EXPECT_FALSE(hasAttribute(meta, "Size", "ymf.datatype"));
    EXPECT_TRUE(meta->hasDataset("a<U+002F>b"));
    EXPECT_EQ(meta->getComment(), L"c");
    YmfDocument loaded(file.root().getChild("Meta"), nullptr, false);
    const YmfDocBaseNode* root = loaded.getRoot();
    EXPECT_TRUE(docValuesEqual(root->getValue(L"Size"), YmfDocValue(std::vector<float>{640, 480})));
    EXPECT_EQ(root->getValueFlags(L"Flagged"), 3);
    EXPECT_TRUE(docValuesEqual(root->getValue(L"On"), YmfDocValue(true)));
    EXPECT_TRUE(docValuesEqual(root->getValue(L"One"), YmfDocValue(std::int32_t{9})));
    EXPECT_TRUE(docValuesEqual(root->getValue(L"a/b"), YmfDocValue(std::wstring(L"slash"))));
    EXPECT_TRUE(docValuesEqual(root->getValue(L"\u00fcber"), YmfDocValue(vk::MatrixT<float, 3, 3>::Identity().eval())));
    EXPECT_TRUE(docValuesEqual(root->findChild("Sub")->getValue(L"x"), YmfDocValue(1.5f)));
}

// Contrasts the two ways to save: a normal save updates the existing node and leaves its type key
// alone, while a forced one replaces the node.
TEST_F(DocumentStorage, NormalSavesWriteOnlyModifiedValuesAndWarnOfTypeKeys)
{
    YmfBaseNode* meta = createNode("Meta", metaType);
    YmfBaseNode* child = meta->createChild("X", collectionType, false);
    writeIntScalar(child, "Kept", 1);
    writeIntScalar(child, "Changed", 1);
    reopened("Meta");

    YmfDocument document(file.root().getChild("Meta"), nullptr, false);
    YmfDocEntry* x = dynamic_cast<YmfDocEntry*>(document.getRoot()->findChild("X"));
    // Only the document's copy of the key changes here. The stored node keeps the collection type,
    // and that difference is what the normal save warns about.
    x->typeKey = metaType;
    x->setValue(L"Changed", YmfDocValue(std::int32_t{2}), 0, false);
    // A change made to the file behind the document's back survives a normal
    // save of the untouched value.
    writeIntScalar(file.root().getChild("Meta")->getChild("X"), "Kept", 5);
    {
        testing::CapturedLog log;
        ASSERT_TRUE(document.saveToNode(file.root().getChild("Meta"), false));
        EXPECT_TRUE(log.contains("warning|Typekey mismatch detected: Ymf file may be corrupted! Set bForceOverwrite to "
                                 "true in order to avoid typekey mismatches."));
    }
    // The mismatch is only reported, and the changed value is still written to the node with its
    // old key.
    YmfDocument after(reopened("Meta/X"), nullptr, false);
    EXPECT_EQ(after.getRoot()->typeKey, collectionType);
    EXPECT_EQ(std::get<std::int32_t>(after.getRoot()->getValue(L"Kept")), 5);
    EXPECT_EQ(std::get<std::int32_t>(after.getRoot()->getValue(L"Changed")), 2);

    // With force the node is replaced by one of the entry's type holding only
    // the document's values.
    YmfDocument forced(file.root().getChild("Meta"), nullptr, false);
    forced.getRoot()->findChild("X")->typeKey = metaType;
    forced.getRoot()->findChild("X")->removeValue(L"Kept");
    ASSERT_TRUE(forced.saveToNode(file.root().getChild("Meta"), true));
    YmfDocument replaced(reopened("Meta/X"), nullptr, false);
    EXPECT_EQ(replaced.getRoot()->typeKey, metaType);
    EXPECT_FALSE(replaced.getRoot()->hasValue(L"Kept"));
    EXPECT_TRUE(replaced.getRoot()->hasValue(L"Changed"));
}

// A forced save rebuilds nodes from the document, but a placeholder holds no data to write. The
// stored datasets behind placeholders must be carried over, or saving a partly loaded document
// would destroy them.
TEST_F(DocumentStorage, ForcedSaveKeepsDatasetsThatLoadingLeftUnread)
{
    YmfBaseNode* meta = createNode("Meta", metaType);
    YmfBaseNode* other = meta->createChild("Other", collectionType, false);
    YmfBaseNode* deep = other->createChild("Deep", collectionType, false);
    writeCountingFloats(other, "Big", {400});
    writeIntScalar(other, "Small", 1);
    // A boolean array is left as a placeholder in a limited node even with two elements, far below
    // the limit of 256, so size is not the only reason for one.
    const std::uint8_t bits[2] = {1, 0};
    const hsize_t two = 2;
    deep->writeBooleanDataset("Bits", bits, 1, &two);
    writeCountingFloats(deep, "Large", {300});
    reopened("Meta");

    YmfDocLoadFilter onlyMetadata{[](YmfBaseNode*) { return true; }, {metaType}};
    YmfDocument document(file.root().getChild("Meta"), &onlyMetadata, false);
    ASSERT_TRUE(document.getRoot()->findByPath("Other/Deep")->valueRecords().at(L"Bits").placeholder);
    // A value set over a placeholder is written like any other.
    document.getRoot()->findByPath("Other/Deep")->setValue(L"Large", YmfDocValue(std::int32_t{3}), 0, false);
    ASSERT_TRUE(document.saveToNode(file.root().getChild("Meta"), true));

    YmfDocument full(reopened("Meta"), nullptr, false);
    const YmfDocBaseNode* back = full.getRoot()->findChild("Other");
    ASSERT_NE(back, nullptr);
    const auto big = std::get<std::vector<float>>(back->getValue(L"Big"));
    ASSERT_EQ(big.size(), 400u);
    // Checking the last element as well as the length shows that the array was carried over with
    // its contents.
    EXPECT_EQ(big[399], 400.0f);
    EXPECT_EQ(std::get<std::int32_t>(back->getValue(L"Small")), 1);
    EXPECT_TRUE(file.root().nodeAtPath("Meta/Other/Deep")->hasDataset("Bits"));
    EXPECT_EQ(std::get<std::int32_t>(back->findChild("Deep")->getValue(L"Large")), 3);
}

// A loader that simply followed child groups would never return here, since Meta/Inner/Loop is
// Meta again. The load must stop with an error that names the link cycle.
TEST_F(DocumentStorage, EndsAtHardLinkCycles)
{
    YmfBaseNode* meta = createNode("Meta", metaType);
    YmfBaseNode* inner = meta->createChild("Inner", collectionType, false);
    // A hard link back to an ancestor makes the tree endless.
    ASSERT_GE(H5Lcreate_hard(meta->getGroupId(), ".", inner->getGroupId(), "Loop", H5P_DEFAULT, H5P_DEFAULT), 0);
    try {
        // Reopening stands inside the try as well, so an error raised there is held to the same
        // message.
        YmfDocument document(reopened("Meta", true), nullptr, false);
        ADD_FAILURE() << "a link cycle was loaded";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("Link cycle"), std::string::npos) << error.what();
    }
}

TEST_F(DocumentStorage, RefusesHardLinkFanOutBeyondItsBudget)
{
    // No cycle, but every level links the next group twice: 2^40 paths to
    // the last group from a few kilobytes of file.
    YmfBaseNode* meta = createNode("Meta", metaType);
    YmfBaseNode* level = meta;
    std::vector<YmfBaseNode*> levels{meta};
    // All the groups are created as direct children of Meta. The depth comes only from the links
    // added below.
    for (int depth = 0; depth < 40; ++depth)
        levels.push_back(level = meta->createChild("L" + std::to_string(depth), collectionType, false));
    // Links each group to the next as A and B: Meta/A and Meta/B are both L0, L0/A and L0/B are
    // both L1, and so on to L39. No group is its own ancestor, so looking for cycles cannot end
    // this load; a bound on the number of nodes loaded has to.
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
        for (const char* name : {"A", "B"}) {
            ASSERT_GE(H5Lcreate_hard(levels[i + 1]->getGroupId(), ".", levels[i]->getGroupId(), name, H5P_DEFAULT,
                                     H5P_DEFAULT),
                      0);
        }
    }
    try {
        YmfDocument document(reopened("Meta"), nullptr, false);
        ADD_FAILURE() << "an exponential tree was loaded";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("Too many nodes to load"), std::string::npos) << error.what();
    }
}

TEST_F(DocumentStorage, RefusesDatasetsThatDeclareMoreThanTheFileHolds)
{
    // A chunked dataset that declares 2^40 floats and stores none.
    YmfBaseNode* forged = createNode("Forged", metaType);
    // 2^40 floats of four bytes are 4 TiB. The loader has to compare the declared size with what
    // the file holds before it allocates memory for the values.
    const hsize_t dims[1] = {hsize_t(1) << 40};
    const hsize_t chunk[1] = {1024};
    const hid_t space = H5Screate_simple(1, dims, nullptr);
    const hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
    // With a chunked layout, HDF5 sets aside space for a chunk only when data is written to it, so
    // the huge extent costs almost nothing in the file.
    H5Pset_chunk(creation, 1, chunk);
    const hid_t set
        = H5Dcreate2(forged->getGroupId(), "Huge", H5T_NATIVE_FLOAT, space, H5P_DEFAULT, creation, H5P_DEFAULT);
    ASSERT_GE(set, 0);
    // HDF5 can keep a file open while ids into it are open, so these are closed before the file is
    // reopened.
    H5Dclose(set);
    H5Pclose(creation);
    H5Sclose(space);
    try {
        YmfDocument document(reopened("Forged"), nullptr, false);
        ADD_FAILURE() << "a forged dataset was loaded";
    } catch (const std::runtime_error& error) {
        // The whole text is compared, including the node and dataset names that tell a user which
        // property was refused.
        EXPECT_STREQ(error.what(),
                     "Error converting property Forged.Huge: the dataset declares more data than the file holds");
    }
}

// Preview image data is exempt from the filter: Data below default/0 is loaded whole although the
// predicate turns every node down. The exemption does not cover the preview node's other arrays,
// so the 300 floats of Other end as a placeholder.
TEST_F(DocumentStorage, ReadsPreviewImageDataInFull)
{
    YmfBaseNode* previews = createNode("com.vemko.PreviewImages", collectionType);
    YmfBaseNode* preview = previews->createChild("default", collectionType, false);
    node_testing::SmallMaterial::addData(*preview, "0", 20, 15);
    writeCountingFloats(preview, "Other", {300});
    reopened("com.vemko.PreviewImages");

    YmfDocLoadFilter never{[](YmfBaseNode*) { return false; }, {}};
    YmfDocument document(file.root().getChild("com.vemko.PreviewImages"), &never, false);
    const YmfDocBaseNode* image = document.getRoot()->findByPath("default/0");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getValue(L"Data").kind(), YmfDocValueKind::ArrayDec3D);
    EXPECT_EQ(document.getRoot()->findChild("default")->getValue(L"Other").kind(), YmfDocValueKind::Boolean);
}

// Shows how lookups that point outside the document are kept. The outside node is read once into
// sharedEntries under its path in the file, and each lookup entry maps the resource name to that
// key.
TEST(YmfDocumentLinks, MirrorNodesOutsideTheDocumentOnce)
{
    node_testing::SmallMaterial material;
    auto* diffuse = material.addRepresentation<YmfLambertDiffuseModelNode>();
    ASSERT_NE(diffuse, nullptr);
    node_testing::SmallMaterial::addData(material.materialResources(), "Inner", 2, 2);
    node_testing::SmallMaterial::addData(material.fileResources(), "Outer", 2, 2);
    // Of these names only Outer becomes a link. Inner lies in the material's own resources and so
    // inside the document, and Nowhere matches no node.
    auto* first = node_testing::SmallMaterial::addLookup(*diffuse, "Albedo", {"Inner", "Outer", "", "Nowhere"});
    auto* second = node_testing::SmallMaterial::addLookup(*diffuse, "Height", {"Outer"});
    ASSERT_TRUE(first && second);
    // A link from the outside node back to itself ends at the entry being read.
    auto* back = material.fileResources().getChild("Outer")->createChild<YmfResourceLookupOperatorNode>("Back", false);
    ASSERT_NE(back, nullptr);
    back->writeStringList("ResourceLocations", {"Outer"});
    // Both locations are worked out before the reopen, while the node pointers can still be used,
    // and later serve to find the matching entries.
    const std::string firstPath = material.materialNode().locationOf(first, true, false);
    const std::string secondPath = material.materialNode().locationOf(second, true, false);
    material.reopen();

    // Without the last argument no links are followed, and outside nodes leave no trace in the
    // document.
    YmfDocument plain(&material.materialNode(), nullptr, false);
    EXPECT_TRUE(plain.sharedEntries.empty());

    YmfDocument document(&material.materialNode(), nullptr, true);
    // Albedo, Height and Back all name Outer, yet there is one shared entry.
    ASSERT_EQ(document.sharedEntries.size(), 1u);
    const auto& [key, shared] = *document.sharedEntries.begin();
    EXPECT_EQ(key, "/com.vemko.Resources/Outer");
    EXPECT_EQ(shared->name, "Outer");
    EXPECT_TRUE(shared->hasValue(L"Data"));
    const auto* backEntry = dynamic_cast<const YmfDocEntry*>(shared->findChild("Back"));
    ASSERT_NE(backEntry, nullptr);
    // The link refers back by key to the entry that contains it. Because it holds a key and not a
    // nested copy, the loop ends here.
    EXPECT_EQ(backEntry->links, (std::map<std::string, std::string>{{"Outer", key}}));

    const auto* albedo = dynamic_cast<const YmfDocEntry*>(document.getRoot()->findByPath(firstPath));
    const auto* height = dynamic_cast<const YmfDocEntry*>(document.getRoot()->findByPath(secondPath));
    ASSERT_TRUE(albedo && height) << firstPath;
    EXPECT_EQ(albedo->links, (std::map<std::string, std::string>{{"Outer", key}}));
    EXPECT_EQ(height->links, (std::map<std::string, std::string>{{"Outer", key}}));
}

// What an independent reader of HDF5 files sees of a saved document.
std::string h5dump(const std::string& arguments, const boost::filesystem::path& path)
{
    // Error output is merged into the result, so a failing h5dump explains itself in the test's
    // message. The quotes keep a path with spaces in one piece.
    const std::string command = "h5dump " + arguments + " '" + path.string() + "' 2>&1";
    // The deleter runs pclose on every way out and is skipped for a null pipe. If popen fails, the
    // output stays empty and the searches for expected text fail.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        output += buffer;
    }
    return output;
}

TEST(YmfDocumentFile, StoredFormsAreThoseOfTheFileFormat)
{
    // The tool is optional on a test machine, so its absence skips the test instead of failing it.
    if (std::system("command -v h5dump > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "h5dump (hdf5-tools) is not installed";
    }
    vk::testing::TemporaryFolder folder;
    const boost::filesystem::path path = folder.path() / "doc.ymf";
    {
        YmfFile file(vk::widePath(path), true, false, false);
        ASSERT_TRUE(file.isOpen());
        YmfDocument document("Doc", metaType);
        YmfDocEntry* entry = document.getRoot()->addEntry("Meta", metaType, true, nullptr);
        entry->setValue(L"Size", YmfDocValue(vk::SizeT<std::int32_t>{640, 480}), 0, false);
        entry->setValue(L"Flagged", YmfDocValue(std::int32_t{5}), 3, false);
        entry->setValue(L"On", YmfDocValue(true), 0, false);
        entry->setValue(L"Vec", YmfDocValue(vk::MatrixT<float, 3, 1>(1, 2, 3)), 0, false);
        ASSERT_TRUE(document.saveToNode(file.getRoot(), true));
        // The file is closed first because h5dump runs as another process and must find everything
        // written.
        file.close();
    }
    const std::string size = h5dump("-d /Meta/Size", path);
    // The size was set as integers but is stored as two 32-bit floats in a one-dimensional
    // dataset, with neither a flags nor a type attribute.
    EXPECT_NE(size.find("H5T_IEEE_F32LE"), std::string::npos) << size;
    EXPECT_NE(size.find("SIMPLE { ( 2 ) / ( 2 ) }"), std::string::npos) << size;
    EXPECT_NE(size.find("640, 480"), std::string::npos) << size;
    EXPECT_EQ(size.find("ATTRIBUTE"), std::string::npos) << size;
    const std::string flagged = h5dump("-d /Meta/Flagged", path);
    EXPECT_NE(flagged.find("H5T_STD_I32LE"), std::string::npos) << flagged;
    EXPECT_NE(flagged.find("ATTRIBUTE \"ymf.flags\""), std::string::npos) << flagged;
    EXPECT_NE(flagged.find("(0): 3"), std::string::npos) << flagged;
    const std::string on = h5dump("-d /Meta/On", path);
    // The boolean is stored as a scalar and is recognisable only by the text of its type tag.
    EXPECT_NE(on.find("SCALAR"), std::string::npos) << on;
    EXPECT_NE(on.find("\"boolean\""), std::string::npos) << on;
    const std::string vec = h5dump("-d /Meta/Vec", path);
    // A 3x1 matrix is stored with one dimension of 3 and not as 3x1.
    EXPECT_NE(vec.find("SIMPLE { ( 3 ) / ( 3 ) }"), std::string::npos) << vec;
}

// A null node gives a document without a root. Saving it counts as success even with a null
// target, since there is nothing to write.
TEST(YmfDocumentLoad, ANullNodeGivesNoRoot)
{
    YmfDocument document(nullptr, nullptr, false);
    EXPECT_EQ(document.getRoot(), nullptr);
    EXPECT_TRUE(document.saveToNode(nullptr, true));
}

// When a constructor throws, the object's own destructor does not run; only its finished members
// are destroyed. The entries built before the failure are freed only if such members own them, and
// the heap measurement checks that.
TEST_F(DocumentStorage, ConstructorThatThrowsKeepsNoEntries)
{
    YmfBaseNode* material = createNode("material", metaType);
    for (int i = 0; i < 8; ++i) {
        YmfBaseNode* child = material->createChild("child" + std::to_string(i), metaType, false);
        writeIntScalar(child, "Value", i);
    }
    YmfDocLoadFilter failing;
    failing.predicate = [](YmfBaseNode* node) -> bool {
        // child7 comes last both by creation and by name, so the other entries have been built
        // when the error strikes.
        if (node->getName() == "child7")
            throw std::runtime_error("HDF5 call failed");
        return true;
    };
    const auto construct = [&] {
        EXPECT_THROW({ const YmfDocument document(material, &failing, false); }, std::runtime_error);
    };
    // One round before measuring lets allocations made only once, such as library caches, settle,
    // so they do not count as a leak.
    construct();
    const std::size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 100; ++i)
        construct();
    const std::size_t after = mallinfo2().uordblks;
    // Nine leaked entries a round would hold hundreds of kilobytes.
    EXPECT_LT(after, before + 16 * 1024) << after - before << " bytes still held";
}

// A document read from a file whose reads fail from each one in turn, as
// after a lease that lapsed: it holds what is stored, or its load fails with
// the file's own error, which tells that the file changed; a failed read is
// never a placeholder, and never another error.
TEST_F(DocumentStorage, EveryFailedReadOfADocumentGivesTheFilesError)
{
    YmfBaseNode* node = createNode("Meta", metaType);
    const float gain = 0.5f;
    node->writeDataset("Gain", &gain, H5T_NATIVE_FLOAT, sizeof gain, 0, nullptr);
    node->setFlags("Gain", 1);
    writeIntScalar(node, "Count", 7);
    Table table;
    table["a"] = TableColumn(std::vector<float>{2.0f});
    ASSERT_TRUE(node->writeTable("Table", table));
    node->setComment(L"remark");
    // Too large to be kept with the dataset's header: its values are read
    // when the value is.
    writeCountingFloats(node, "Large", {100, 100});
    const std::wstring path = file.file().getPath();
    const std::string name = vk::utf8BoostPath(path).string();
    // Closed so that every attempt below opens the file afresh and its reads can be made to fail
    // from the first one on.
    file.file().close();
    // One complete attempt: open, load, compare. It returns true only if everything stored was
    // found, and otherwise throws, so a wrong result cannot pass as a success.
    const auto read = [&] {
        YmfFile opened(path, false, true, true);
        if (!opened.isOpen())
            throw std::runtime_error(name + ": " + opened.openFailure()->text);
        bool holdsWhatIsStored = false;
        try {
            const YmfDocument document(opened.getRoot()->nodeAtPath("Meta"), nullptr, false);
            const YmfDocEntry* root = document.getRoot();
            const auto text = [&](const wchar_t* value) {
                std::wstring shown;
                docValueToWString(root->valueRecords().at(value).value, shown);
                return shown;
            };
            // The order of the conditions matters: root and hasValue are tested before at() is
            // reached, so a missing value gives false and not an out_of_range error. The last
            // element of the 100x100 array is 10000, and reading it belongs inside the try because
            // its values are fetched only now.
            holdsWhatIsStored = root && root->comment == L"remark" && root->hasValue(L"Gain")
                && root->hasValue(L"Count") && root->hasValue(L"Table") && text(L"Gain") == L"0.5"
                && text(L"Count") == L"7" && text(L"Table") == L"Table (cols: a)"
                && root->valueRecords().at(L"Gain").flags == 1 && root->hasValue(L"Large")
                && std::get<boost::multi_array<float, 2>>(root->getValue(L"Large"))[99][99] == 10000.0f;
        } catch (const YmfReadError& e) {
            // A read error that does not say the file changed is replaced by a plain
            // runtime_error, while the right one is passed on unchanged. This handler must stand
            // before the general one, which would otherwise take both.
            if (!e.changedWhileRead())
                throw std::runtime_error("the failed read was reported otherwise");
            throw;
        } catch (const std::exception&) {
            throw std::runtime_error("the failed read was reported as another error");
        }
        // Thrown after the try block, so the handlers above cannot relabel it as another error.
        if (!holdsWhatIsStored)
            throw std::runtime_error("the document holds what the file does not");
        return true;
    };
    // ESTALE is the system's error for a stale file handle, as a lapsed network lease gives. Each
    // fault the helper returns becomes a failure of its own, so one run shows every read that was
    // handled wrongly.
    for (const std::string& fault : testing::failEveryDriverReadInTurn(name, read, ESTALE, true))
        ADD_FAILURE() << fault;
}

} // namespace
} // namespace ymf
