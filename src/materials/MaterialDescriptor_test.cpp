/*
 * Checks descriptor equality, cloning, folder and file matching, thumbnail grouping and the stream
 * form. Descriptors are built in memory, many of them through singleOf, and the paths are plain
 * names that need no file on disk. The stream tests work from two sides: some compare or feed byte
 * sequences assembled by StreamBytes, others write a list and read it back through QDataStream. A
 * layout change made alike in writer and reader passes the round trips and shows up only against
 * the hand-built bytes.
 */
#include "materials/MaterialDescriptor.h"

#include "vk/base/testing/NameTable.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Libraries::Materials::Descriptor {
namespace {

MaterialDescriptorPtr singleOf(const std::string& path, const std::string& name)
{
    auto descriptor = std::make_shared<SingleMaterialDescriptor>();
    descriptor->origin = std::make_shared<YmfFileMaterialOrigin>(path, name);
    return descriptor;
}

// Big-endian integers and UTF-16 strings as QDataStream writes them, built
// by hand so the test pins the stored layout.
class StreamBytes
{
public:
    // Returns the builder so calls chain in stream order. The value goes out highest byte first: 1
    // becomes 00 00 00 01, and -1 becomes ff ff ff ff because the cast to unsigned keeps the bit
    // pattern.
    StreamBytes& int32(std::int32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<char>((static_cast<std::uint32_t>(value) >> shift) & 0xff));
        return *this;
    }
    StreamBytes& text(const std::u16string& value)
    {
        // The length prefix counts bytes, not characters: the 8 units of "/d/f.ymf" give a prefix
        // of 16.
        int32(static_cast<std::int32_t>(value.size() * 2));
        for (char16_t unit : value) {
            bytes.push_back(static_cast<char>(unit >> 8));
            bytes.push_back(static_cast<char>(unit & 0xff));
        }
        return *this;
    }
    // QByteArray copies the bytes, so the result stays valid after a temporary builder is gone.
    QByteArray array() const { return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())); }

private:
    std::vector<char> bytes;
};

// The list is taken by value, so the stream operator works on a local copy of the pointer. The
// caller gets back either the list the operator put there or, if it assigned nothing, the very
// pointer passed in, which lets a test tell the two apart.
MaterialDescriptorListPtr readList(const QByteArray& bytes, MaterialDescriptorListPtr list = nullptr)
{
    QDataStream stream(bytes);
    stream >> list;
    return list;
}

TEST(MaterialDescriptorTest, EqualWhenTypeAndOriginAgree)
{
    const MaterialDescriptorPtr a = singleOf("/x/Paint.ymf", "m");
    a->name = L"one";
    const MaterialDescriptorPtr b = singleOf("/X/paint.ymf", "m");
    b->name = L"other";
    EXPECT_TRUE(a->isEqual(b.get()));

    // LayeredCombinedMaterialDescriptor derives from SingleMaterialDescriptor, so a check by cast
    // alone would accept it as a Single. Asking in both directions shows that the descriptor types
    // themselves must agree, even with equal origins.
    auto combined = std::make_shared<LayeredCombinedMaterialDescriptor>();
    combined->origin = std::make_shared<YmfFileMaterialOrigin>("/x/Paint.ymf", "m");
    EXPECT_FALSE(a->isEqual(combined.get()));
    EXPECT_FALSE(combined->isEqual(a.get()));

    SingleMaterialDescriptor withoutOrigin;
    EXPECT_FALSE(withoutOrigin.isEqual(&withoutOrigin));
    EXPECT_FALSE(a->isEqual(nullptr));
}

TEST(MaterialDescriptorTest, SelectedRepresentationOutsideTheListIsZero)
{
    SingleMaterialDescriptor descriptor;
    // Only the length of this list matters to the index check: three entries make 0 to 2 the valid
    // indices. The entries themselves have no node behind them.
    std::vector<ymf::resource::RootRepresentationDescription> three(
        3, ymf::resource::RootRepresentationDescription(static_cast<const ymf::YmfBaseNode*>(nullptr), true));
    descriptor.setRepresentations({"m", three});
    EXPECT_EQ(descriptor.materialNodeName, "m");
    // 2 is the last valid index and 3 the first one past the end. The 5 comes straight after the 2
    // on purpose: the stored value has to go back to 0, so a setter that merely ignored a bad
    // index would leave 2 and fail.
    for (const auto& [index, stored] :
         std::vector<std::pair<std::int32_t, std::int32_t>>{{2, 2}, {5, 0}, {-1, 0}, {3, 0}}) {
        descriptor.setSelectedRepresentation(index);
        EXPECT_EQ(descriptor.selectedRepresentation, stored) << index;
    }
}

TEST(MaterialDescriptorTest, CopiesCloneTheOriginAndSyncParametersButShareLayers)
{
    auto original = std::make_shared<MultiLayeredMaterialDescriptor>();
    original->origin = std::make_shared<YmfMultiLayeredFileOrigin>("/x/f.ymf", "m");
    original->syncParameters = std::make_shared<MaterialSyncParameters>(MaterialSyncParameters{"/s", 7});
    original->setLayers(std::make_shared<MaterialDescriptorList>());
    original->mark = true;
    const MaterialDescriptorPtr copy = original->clone();
    auto* typed = dynamic_cast<MultiLayeredMaterialDescriptor*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->descriptorType, MultiLayered);
    // Different pointers together with isEqual below prove a copied origin, not a shared or
    // dropped one. For the layers the pointers themselves are compared, since copies have to refer
    // to the same list object.
    EXPECT_NE(typed->origin, original->origin);
    EXPECT_TRUE(typed->isEqual(original.get()));
    ASSERT_NE(typed->syncParameters, nullptr);
    EXPECT_NE(typed->syncParameters, original->syncParameters);
    EXPECT_EQ(typed->syncParameters->value, 7u);
    EXPECT_EQ(typed->layers, original->layers);
    EXPECT_TRUE(typed->mark);
}

TEST(MaterialDescriptorTest, IsInFolderComparesLeadingElementsWithCase)
{
    const MaterialDescriptorPtr descriptor = singleOf("a/b/f.ymf", "m");
    // The folder holding the file has the elements a and b. "a/b" and "a" match its beginning,
    // while "a/b/c" has one element more than there is to match.
    EXPECT_TRUE(descriptor->isInFolder("a/b"));
    EXPECT_TRUE(descriptor->isInFolder("a"));
    EXPECT_FALSE(descriptor->isInFolder("a/b/c"));
    // The two path rules differ here: isInFolder tells "A" from "a", but refersToFile accepts the
    // whole path in other case.
    EXPECT_FALSE(descriptor->isInFolder("A/b"));
    EXPECT_TRUE(descriptor->refersToFile("A/B/F.ymf"));
    EXPECT_EQ(descriptor->getFileName(), boost::filesystem::path("f.ymf"));
}

TEST(MaterialDescriptorTest, ThumbnailsGroupUnderDefaultAndCustom)
{
    using namespace Thumbnails;
    const auto make = [](EThumbnailType type) {
        auto thumbnail = std::make_shared<Thumbnail>(nullptr);
        thumbnail->type = type;
        return ThumbnailPtr(thumbnail);
    };
    // The input order is custom, default, no type. Grouping should thus give two keys, with the
    // entries at 0 and 2 together under Custom in that same order.
    auto list = std::make_shared<ThumbnailList>(
        ThumbnailList{make(EThumbnailTypeBase::Custom), make(EThumbnailTypeBase::Default), make(EThumbnailType())});
    SingleMaterialDescriptor descriptor;
    descriptor.setThumbnails(list);
    ASSERT_EQ(descriptor.thumbnails.size(), 2u);
    EXPECT_EQ(descriptor.thumbnails.begin()->first, EThumbnailTypeBase::Default);
    const ThumbnailListPtr& custom = descriptor.thumbnails.at(EThumbnailTypeBase::Custom);
    ASSERT_EQ(custom->size(), 2u);
    EXPECT_EQ(custom->at(0), list->at(0));
    EXPECT_EQ(custom->at(1), list->at(2)) << "a thumbnail without a type counts as custom";

    // A null pointer and an empty list mean different things: null leaves both groups in place,
    // the empty list removes them.
    descriptor.setThumbnails(nullptr);
    EXPECT_EQ(descriptor.thumbnails.size(), 2u);
    descriptor.setThumbnails(std::make_shared<ThumbnailList>());
    EXPECT_TRUE(descriptor.thumbnails.empty());
}

TEST(MaterialDescriptorTest, StreamWritesTypeAndOriginOnly)
{
    auto list = std::make_shared<MaterialDescriptorList>();
    list->push_back(singleOf("/d/f.ymf", "m\xe9"));
    list->back()->name = L"not written";
    auto catalog = std::make_shared<MaterialCatalogDescriptor>();
    catalog->origin = std::make_shared<YmfCatalogFileOrigin>("/d/c.ymf");
    list->push_back(catalog);
    // A descriptor without an origin still gets a record. It holds -1 in place of the origin type
    // and no strings after it.
    list->push_back(std::make_shared<MaterialCatalogDescriptor>());

    QByteArray written;
    {
        QDataStream stream(&written, QIODevice::WriteOnly);
        stream << list;
    }
    // The list opens with 1 and the record count, here 3. Each record is then a 3, the descriptor
    // type, the origin type and the origin's strings: path and name for a material, the path alone
    // for a catalog. The name byte e9 appears as the UTF-16 unit 00e9, and L"not written" appears
    // nowhere.
    const QByteArray expected = StreamBytes()
                                    .int32(1)
                                    .int32(3)
                                    .int32(3)
                                    .int32(Single)
                                    .int32(YmfFileMaterial)
                                    .text(u"/d/f.ymf")
                                    .text(u"m\u00e9")
                                    .int32(3)
                                    .int32(MaterialCatalog)
                                    .int32(YmfCatalogFile)
                                    .text(u"/d/c.ymf")
                                    .int32(3)
                                    .int32(MaterialCatalog)
                                    .int32(-1)
                                    .array();
    // Compared as hex text so that a failure prints readable bytes.
    EXPECT_EQ(written.toHex().toStdString(), expected.toHex().toStdString());
}

TEST(MaterialDescriptorTest, StreamRestoresSingleWithOriginAndMarkAndSkipsFolders)
{
    auto list = std::make_shared<MaterialDescriptorList>();
    list->push_back(singleOf("/d/f.ymf", "m\xe9"));
    auto folder = std::make_shared<FileSystemFolderDescriptor>();
    folder->origin = std::make_shared<FolderOrigin>("/d/wood");
    list->push_back(folder);
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        // The 42 behind the list is a marker. If the reader took too few or too many bytes for the
        // folder record, the value read after the list would be something else.
        stream << list << qint32(42);
    }
    QDataStream stream(bytes);
    MaterialDescriptorListPtr restored;
    qint32 after = 0;
    stream >> restored >> after;
    EXPECT_EQ(after, 42) << "the stream must stay in step after the skipped folder";
    ASSERT_NE(restored, nullptr);
    ASSERT_EQ(restored->size(), 1u);
    const MaterialDescriptorPtr& single = restored->front();
    EXPECT_EQ(single->descriptorType, Single);
    EXPECT_TRUE(single->mark);
    // Equality covers type, path and name. The checks below look at the name again as raw bytes,
    // because it went through UTF-16 and has to come back as the single byte e9.
    EXPECT_TRUE(single->isEqual(list->front().get()));
    const auto* origin = dynamic_cast<const YmfFileMaterialOrigin*>(single->origin.get());
    ASSERT_NE(origin, nullptr);
    EXPECT_EQ(origin->materialName, "m\xe9");
}

TEST(MaterialDescriptorTest, StreamReadsNothingOfOtherVersionsAndEndsForgedCountsCleanly)
{
    const auto untouched = std::make_shared<MaterialDescriptorList>(1, singleOf("/k", "k"));
    // A list that opens with 2 instead of 1 is not read at all: the same pointer comes back, and
    // its one entry is still there.
    EXPECT_EQ(readList(StreamBytes().int32(2).int32(1).array(), untouched), untouched);
    EXPECT_EQ(untouched->size(), 1u);

    // Here the list header is the expected 1, but the record begins with 2 where written records
    // begin with 3. The list is therefore created, and the record adds nothing to it.
    const MaterialDescriptorListPtr oldRecord
        = readList(StreamBytes().int32(1).int32(1).int32(2).int32(Single).int32(YmfCatalogFile).text(u"/f").array());
    ASSERT_NE(oldRecord, nullptr);
    EXPECT_TRUE(oldRecord->empty());

    // A billion announced records with one present, and a string length far
    // past the end: reading stops at the end without reserving or looping.
    const MaterialDescriptorListPtr forged = readList(StreamBytes()
                                                          .int32(1)
                                                          .int32(1000000000)
                                                          .int32(3)
                                                          .int32(MaterialCatalog)
                                                          .int32(YmfCatalogFile)
                                                          .text(u"/c")
                                                          .int32(3)
                                                          .int32(Single)
                                                          .int32(YmfFileMaterial)
                                                          .int32(0x7ffffffe)
                                                          .array());
    // The complete catalog record is kept, and the second one, cut off inside its path, is not
    // added.
    ASSERT_NE(forged, nullptr);
    EXPECT_EQ(forged->size(), 1u);

    // A negative count behaves like zero: the result is an empty list, not a null pointer.
    const MaterialDescriptorListPtr negative = readList(StreamBytes().int32(1).int32(-5).array());
    ASSERT_NE(negative, nullptr);
    EXPECT_TRUE(negative->empty());
}

TEST(MaterialDescriptorTest, StreamedNameWithoutWindows1252CodeLeavesNoOrigin)
{
    // U+0100 has no place in Windows-1252, so the material name cannot be turned back into bytes.
    // The record still yields a descriptor, marked as restored but with a null origin, and by the
    // rule of isEqual it then equals nothing.
    const MaterialDescriptorListPtr restored = readList(StreamBytes()
                                                            .int32(1)
                                                            .int32(1)
                                                            .int32(3)
                                                            .int32(Single)
                                                            .int32(YmfFileMaterial)
                                                            .text(u"/f")
                                                            .text(u"\u0100")
                                                            .array());
    ASSERT_NE(restored, nullptr);
    ASSERT_EQ(restored->size(), 1u);
    EXPECT_EQ(restored->front()->origin, nullptr);
    EXPECT_TRUE(restored->front()->mark);
}

TEST(MaterialDescriptorStreamInAnyLocale, NamedPathsKeepTheirBytes)
{
    auto list = std::make_shared<MaterialDescriptorList>();
    for (const auto& name : vk::testing::namesBeyondAscii) {
        // The name is used both as a folder and as a file name, so a conversion fault in either
        // position shows. The catalog added next covers the second origin class that stores a
        // path.
        list->push_back(singleOf("/d/" + name.bytes + "/" + name.bytes + ".ymf", "m"));
        auto catalog = std::make_shared<MaterialCatalogDescriptor>();
        catalog->origin = std::make_shared<YmfCatalogFileOrigin>("/d/" + name.bytes + ".ymf");
        list->push_back(catalog);
    }
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream << list;
    }
    QDataStream stream(bytes);
    MaterialDescriptorListPtr restored;
    stream >> restored;
    ASSERT_NE(restored, nullptr);
    ASSERT_EQ(restored->size(), list->size());
    // Compares path strings byte for byte, because isEqual ignores case and could hide a change.
    // The cast to a reference throws if an origin came back as some other class.
    for (std::size_t i = 0; i < list->size(); ++i)
        EXPECT_EQ(dynamic_cast<const FileOrigin&>(*(*restored)[i]->origin).path.string(),
                  dynamic_cast<const FileOrigin&>(*(*list)[i]->origin).path.string());
    // The stored text is the path's UTF-16 form, as a reader of the list expects.
    EXPECT_NE(bytes.indexOf(QByteArray("\x00\xe4", 2)), -1) << "U+00E4 as UTF-16";
}

} // namespace
} // namespace Libraries::Materials::Descriptor
