#include "postprocessing/MetaDataPropertyTree.h"

#include "vk/image/testing/ArchiveBytes.h"
#include "vk/serialization/Values.h"

#include <boost/core/demangle.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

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
    const auto name = [version](Builder& out, const std::wstring& text, const std::string& utf8) -> Builder& {
        return version >= 2 ? out.ws(text) : out.str(utf8);
    };
    Builder groupValues;
    groupValues.u64(2);
    name(groupValues, L"Count", "Count").u64(1).i32(7).i32(0);
    name(groupValues, L"Width", "Width").u64(2).f32(2.5f).i32(3);
    Builder values;
    values.u64(2);
    name(values, L"Flag", "Flag").u64(3).u8(1).i32(2);
    name(values, L"N", "N").u64(0).ws(L"B").i32(1);
    const Builder group = Builder().obj(version, Builder().u64(0).raw(groupValues.bytes));
    return Builder().obj(version, Builder().u64(1).str("G").raw(group.bytes).raw(values.bytes)).bytes;
}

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
        return Builder().obj(1, Builder().u64(0).u64(1).str(name).u64(1).i32(1).i32(0)).bytes;
    };
    EXPECT_EQ(readTree(tree("Gr\xC3\xB6\xC3\x9F" "e")).values.begin()->first, L"Gr\u00F6\u00DFe");
    ByteReader reader(tree("bad\xFF"));
    MetaDataPropertyTree result;
    EXPECT_THROW(vk::serialization::read(reader.unarchiver, result), std::range_error);
}

TEST(MetaDataPropertyTree, KindOutsideTheFourIsRefusedNamingTheValueType)
{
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
    EXPECT_TRUE(less(L"A", L"AB"));
    EXPECT_FALSE(less(L"AB", L"AB"));

    MetaDataPropertyTree tree;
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
    const auto nested = [](int depth) {
        Builder tree = Builder().obj(2, Builder().u64(0).u64(0));
        for (int level = 1; level < depth; ++level)
            tree = Builder().obj(2, Builder().u64(1).str("g").raw(tree.bytes).u64(0));
        return tree.bytes;
    };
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
    newer[9] = 1; // the set's version
    ByteReader newerReader(newer);
    EXPECT_THROW(vk::serialization::read(newerReader.unarchiver, read), vk::serialization::wrong_version);
}

} // namespace
