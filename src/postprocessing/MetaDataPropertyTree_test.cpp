/*
 * Pins the archived form of metadata trees byte by byte and checks the way from a document through
 * the archive into another document. Expected bytes are put together by hand with Builder,
 * independently of the archiving code, and compared with what archived returns or fed to a
 * ByteReader. The sample tree and its byte form are a pair used for both writing and reading.
 * Further tests cover refused input: ill-formed names, unknown kinds, newer versions, excessive
 * nesting and document values of other kinds.
 */
#include "postprocessing/MetaDataPropertyTree.h"

#include "metadata/YmfDocument.h"
#include "vk/image/testing/ArchiveBytes.h"
#include "vk/serialization/Values.h"

#include <boost/core/demangle.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using archive_bytes::Builder;
using archive_test::Bytes;
using archive_test::ByteReader;
using archive_test::archived;
using archive_test::thrownText;
using Libraries::Devices::Postprocessing::ArchivedMetaDataDefinitionList;
using Libraries::Devices::Postprocessing::ArchivedMetaDataDefinitionSet;
using Libraries::Devices::Postprocessing::MetaDataPropertyTree;
using Libraries::Devices::Postprocessing::MetaDataPropertyValue;
using Libraries::Devices::Postprocessing::Utf16Less;

// Holds each of the four value kinds once, the flags 0 to 3 and one nested group. sampleTreeBytes
// spells out the same content, so the two must change together.
MetaDataPropertyTree sampleTree()
{
    MetaDataPropertyTree tree;
    tree.values[L"N"] = {std::wstring(L"B"), 1};
    tree.values[L"Flag"] = {true, 2};
    MetaDataPropertyTree& group = tree.groups["G"];
    group.values[L"Count"] = {std::int32_t{7}, 0};
    group.values[L"Width"] = {2.5f, 3};
    return tree;
}

// The tree of sampleTree() at the given version: version 2 names values
// with UTF-16 wide strings, older versions with UTF-8 strings.
Bytes sampleTreeBytes(std::int32_t version)
{
    // Only the encoding of value names depends on the version; group names and string payloads are
    // written alike in all of them.
    const auto name = [version](Builder& out, const std::wstring& text, const std::string& utf8) -> Builder& {
        return version >= 2 ? out.ws(text) : out.str(utf8);
    };
    // Entries stand in name order, not in the order sampleTree sets them: Flag comes before N
    // although N was assigned first.
    Builder groupValues;
    groupValues.u64(2);
    // After the name come the kind, the payload and the flags: here kind 1 for an integer, then 7,
    // then 0.
    name(groupValues, L"Count", "Count").u64(1).i32(7).i32(0);
    name(groupValues, L"Width", "Width").u64(2).f32(2.5f).i32(3);
    Builder values;
    values.u64(2);
    name(values, L"Flag", "Flag").u64(3).u8(1).i32(2);
    name(values, L"N", "N").u64(0).ws(L"B").i32(1);
    // The subtree is an object with a version of its own: no groups, then its two values. The
    // outer object holds one group, the name G followed by these bytes, and then its values.
    const Builder group = Builder().obj(version, Builder().u64(0).raw(groupValues.bytes));
    return Builder().obj(version, Builder().u64(1).str("G").raw(group.bytes).raw(values.bytes)).bytes;
}

// Expects the whole input to be used up, so a reader that stops early is noticed even if the tree
// looks right. Exceptions from the read pass to the caller.
MetaDataPropertyTree readTree(const Bytes& bytes)
{
    ByteReader reader(bytes);
    MetaDataPropertyTree tree;
    vk::serialization::read(reader.unarchiver, tree);
    EXPECT_EQ(reader.consumed(), reader.size());
    return tree;
}

TEST(MetaDataPropertyTree, WritesVersionTwoWithGroupsBeforeValuesInNameOrder)
{
    EXPECT_EQ(archived(sampleTree()), sampleTreeBytes(2));
}

TEST(MetaDataPropertyTree, ReadsVersionsZeroToTwo)
{
    for (const std::int32_t version : {0, 1, 2})
        EXPECT_EQ(readTree(sampleTreeBytes(version)), sampleTree()) << version;
}

TEST(MetaDataPropertyTree, OldVersionsConvertUtf8ValueNamesAndRefuseIllFormedOnes)
{
    const auto tree = [](const std::string& name) {
        // A version 1 tree without groups and with a single integer value, whose name is the only
        // thing that varies.
        return Builder().obj(1, Builder().u64(0).u64(1).str(name).u64(1).i32(1).i32(0)).bytes;
    };
    // The literal is split before the last e because the hex escape would otherwise take it in as
    // a further digit. The seven bytes become five characters, as C3 B6 and C3 9F stand for one
    // each.
    EXPECT_EQ(readTree(tree("Gr\xC3\xB6\xC3\x9F" "e")).values.begin()->first, L"Gr\u00F6\u00DFe");
    // The byte FF cannot occur in UTF-8, so the name conversion has to fail.
    ByteReader reader(tree("bad\xFF"));
    MetaDataPropertyTree result;
    EXPECT_THROW(vk::serialization::read(reader.unarchiver, result), std::range_error);
}

TEST(MetaDataPropertyTree, KindOutsideTheFourIsRefusedNamingTheValueType)
{
    // Kind 4 is the first one past the variant's alternatives 0 to 3. Two more integers follow it,
    // so the data does not simply end after the kind.
    const Bytes bytes = Builder().obj(2, Builder().u64(0).u64(1).ws(L"N").u64(4).i32(0).i32(0)).bytes;
    ByteReader reader(bytes);
    MetaDataPropertyTree tree;
    EXPECT_THROW(vk::serialization::read(reader.unarchiver, tree), std::invalid_argument);
    EXPECT_EQ(thrownText([&] { readTree(bytes); }),
              "Unexpected data type index 4 for '" + boost::core::demangle(typeid(MetaDataPropertyValue::Value).name())
                  + "'");
}

TEST(MetaDataPropertyTree, VersionAboveTwoIsRefused)
{
    Bytes bytes = sampleTreeBytes(2);
    // The version leads the object's bytes, so this alters the outer tree alone; the group inside
    // stays at version 2.
    bytes[0] = 3;
    ByteReader reader(bytes);
    MetaDataPropertyTree tree;
    EXPECT_THROW(vk::serialization::read(reader.unarchiver, tree), vk::serialization::wrong_version);
}

TEST(MetaDataPropertyTree, ValueNamesAreOrderedByUtf16Units)
{
    // U+1F600 encodes as D83D DE00 and so sorts before U+FFFD, unlike in
    // UTF-32 order.
    const std::wstring emoji(1, static_cast<wchar_t>(0x1F600));
    const std::wstring replacement(1, static_cast<wchar_t>(0xFFFD));
    const Utf16Less less;
    EXPECT_TRUE(less(emoji, replacement));
    EXPECT_FALSE(less(replacement, emoji));
    // A name that is the beginning of another sorts first, and equal names are not less than each
    // other, as std::map requires of its ordering.
    EXPECT_TRUE(less(L"A", L"AB"));
    EXPECT_FALSE(less(L"AB", L"AB"));

    MetaDataPropertyTree tree;
    // Assigned in the opposite of the expected order, so the bytes show the map's sorting and not
    // the order of insertion.
    tree.values[replacement] = {std::int32_t{1}, 0};
    tree.values[emoji] = {std::int32_t{2}, 0};
    const Bytes expected = Builder()
                               .obj(2, Builder()
                                           .u64(0)
                                           .u64(2)
                                           .ws(emoji).u64(1).i32(2).i32(0)
                                           .ws(replacement).u64(1).i32(1).i32(0))
                               .bytes;
    EXPECT_EQ(archived(tree), expected);
    EXPECT_EQ(readTree(expected), tree);
}

TEST(MetaDataPropertyTree, DeeplyNestedTreesAreRefused)
{
    // Builds the tree from the inside out: depth 1 is an empty tree and each round wraps it in one
    // more group, so depth 3 takes two rounds.
    const auto nested = [](int depth) {
        Builder tree = Builder().obj(2, Builder().u64(0).u64(0));
        for (int level = 1; level < depth; ++level)
            tree = Builder().obj(2, Builder().u64(1).str("g").raw(tree.bytes).u64(0));
        return tree.bytes;
    };
    // The limit itself is still accepted: 256 levels can be read, 257 cannot.
    EXPECT_NO_THROW(readTree(nested(MetaDataPropertyTree::maximumDepth)));
    EXPECT_EQ(thrownText([&] { readTree(nested(MetaDataPropertyTree::maximumDepth + 1)); }),
              "metadata property tree nested too deeply");
    // The depth count is released on failure, so a later read starts afresh.
    EXPECT_NO_THROW(readTree(nested(MetaDataPropertyTree::maximumDepth)));
}

TEST(ArchivedMetaDataDefinitionSet, ListCarriesTextsAndEmptyEntries)
{
    const ArchivedMetaDataDefinitionList list{
        std::make_shared<const ArchivedMetaDataDefinitionSet>(ArchivedMetaDataDefinitionSet{"<Definitions/>"}), nullptr};
    // The count 2, then flag 0 and the versioned object for the present set, then flag 1 with
    // nothing after it for the null entry.
    const Bytes expected = Builder().u64(2).u8(0).obj(0, Builder().str("<Definitions/>")).u8(1).bytes;
    EXPECT_EQ(archived(list), expected);

    ByteReader reader(expected);
    ArchivedMetaDataDefinitionList read;
    vk::serialization::read(reader.unarchiver, read);
    ASSERT_EQ(read.size(), 2u);
    ASSERT_NE(read[0], nullptr);
    EXPECT_EQ(read[0]->xmlText, "<Definitions/>");
    EXPECT_EQ(read[1], nullptr);

    Bytes newer = expected;
    // Eight bytes of count and one null flag come first, which puts the version at index 9. The
    // value 1 is one above the set's archiveVersion.
    newer[9] = 1; // the set's version
    ByteReader newerReader(newer);
    EXPECT_THROW(vk::serialization::read(newerReader.unarchiver, read), vk::serialization::wrong_version);
}

// A document read back from the tree of another, as a job's reader makes it.
std::unique_ptr<ymf::YmfDocument> travelled(const ymf::YmfDocument& document)
{
    const MetaDataPropertyTree sent(document.getRoot());
    ByteReader reader(archived(sent));
    MetaDataPropertyTree received;
    vk::serialization::read(reader.unarchiver, received);
    // Created with an empty name and type key: the tree carries neither for the root, so applyTo
    // cannot supply them.
    auto copy = std::make_unique<ymf::YmfDocument>("", "");
    received.applyTo(*copy->getRoot());
    return copy;
}

TEST(MetaDataPropertyTree, CarriesADocumentsEntriesValuesAndFlags)
{
    ymf::YmfDocument document("root", "com.vemko.MetaData");
    ymf::YmfDocEntry* root = document.getRoot();
    root->setValue(L"N", ymf::YmfDocValue(std::wstring(L"B")), 2, false);
    root->setValue(L"On", ymf::YmfDocValue(true), 3, false);
    // Added out of name order, with another type key, an id and a comment.
    ymf::YmfDocEntry* zeta = root->addEntry("zeta", "com.vemko.Other", true, nullptr);
    zeta->setValue(L"Width", ymf::YmfDocValue(2.5f), 1, false);
    zeta->id = L"Z";
    zeta->comment = L"about zeta";
    ymf::YmfDocEntry* group = root->addEntry("G", "com.vemko.MetaData", true, nullptr);
    group->setValue(L"Count", ymf::YmfDocValue(std::int32_t{7}), 0, false);
    // A second level below the root, with an empty type key that the copy will not keep.
    group->addEntry("inner", "", true, nullptr)->setValue(L"T", ymf::YmfDocValue(std::wstring(L"t")), 0, false);

    const MetaDataPropertyTree tree(root);
    EXPECT_EQ(tree.groups.size(), 2u);
    EXPECT_EQ(tree.values.size(), 2u);
    EXPECT_EQ(tree.values.at(L"N"), (MetaDataPropertyValue{std::wstring(L"B"), 2}));
    EXPECT_EQ(tree.groups.at("G").groups.at("inner").values.at(L"T"), (MetaDataPropertyValue{std::wstring(L"t"), 0}));

    const auto copy = travelled(document);
    ymf::YmfDocEntry* copyRoot = copy->getRoot();
    EXPECT_EQ(copyRoot->childNames(true), (std::vector<std::string>{"G", "zeta"})) << "sorted by name";
    // applyTo gives each entry the same type key, also zeta, which had another one, and inner,
    // which had none.
    for (const std::string path : {"G", "G/inner", "zeta"})
        EXPECT_EQ(copyRoot->findByPath(path)->typeKey, "com.vemko.MetaData") << path;
    // Id and comment have no place in the tree, so they are lost on the way.
    EXPECT_EQ(copyRoot->findChild("zeta")->id, L"");
    EXPECT_EQ(copyRoot->findChild("zeta")->comment, L"");

    // Values and flags come back as they were sent.
    zeta->typeKey = "com.vemko.MetaData";
    group->findChild("inner")->typeKey = "com.vemko.MetaData";
    zeta->id.clear();
    zeta->comment.clear();
    // The differences that travelling is known to cause are evened out first, so the comparison
    // judges only names, structure, values and flags.
    copyRoot->name = root->name;
    copyRoot->typeKey = root->typeKey;
    EXPECT_TRUE(ymf::docNodesEqual(copyRoot, root, true));
}

TEST(MetaDataPropertyTree, RefusesValueKindsThatCannotTravel)
{
    // The vector sits in a child entry, so the refusal has to come out of the recursive
    // construction and not just from the root's own values.
    ymf::YmfDocument document("root", "");
    document.getRoot()
        ->addEntry("G", "", true, nullptr)
        ->setValue(L"V", ymf::YmfDocValue(std::vector<float>{1.0f}), 0, false);
    EXPECT_EQ(thrownText([&] { MetaDataPropertyTree tree(document.getRoot()); }),
              "Data type '" + boost::core::demangle(typeid(std::vector<float>).name())
                  + "' found in ymf property not supported in serialization");
    EXPECT_THROW(MetaDataPropertyTree(document.getRoot()), std::invalid_argument);
    // A null entry is no error and gives the same tree as default construction.
    EXPECT_EQ(MetaDataPropertyTree(nullptr), MetaDataPropertyTree());
}

} // namespace
