/*
 * Checks the descriptors made from material files and folders against small files written for each
 * test. Two definition sets, registered once for the whole executable, supply the approval values.
 * Most tests write a file, add previews of distinct widths, open it with a handler and compare the
 * descriptor; the width then tells which material or file a thumbnail came from. Further tests
 * cover reads that fail midway, folder scans, and file names beyond ASCII or not valid as UTF-8.
 */
#include "materials/FolderScan.h"
#include "basics/YmfException.h"
#include "materials/MaterialDescriptor.h"
#include "materials/YmfMaterialHandler.h"

#include "materials/testing/DescriptorFixtures.h"
#include "metadata/YmfMetaDataDefinitionSets.h"
#include "utils/logging/testing/LogCapture.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/testing/ReadSeams.h"
#include "ymf/nodes/testing/MaterialFiles.h"
#include "ymf/resource/PreviewImage.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <optional>
#include <string>
#include <vector>

namespace Libraries::Materials::Files {
namespace {

namespace fs = boost::filesystem;
using namespace Descriptor;
using testing::svbrdf;
using testing::writeMaterialFile;

// Registered during static initialization, before main, so that the definitions are set up ahead
// of the first test. GoogleTest owns and deletes the object.
[[maybe_unused]] const auto* const descriptorDefinitions
    = ::testing::AddGlobalTestEnvironment(new testing::DescriptorDefinitions);

// Gives the width of the first default thumbnail, or 0 if the entry is missing, null or empty.
// Tests can thus compare one number, and an absent thumbnail shows up as a wrong width instead of
// a crash.
std::uint64_t defaultThumbnailWidth(const MaterialDescriptor& descriptor)
{
    const auto found = descriptor.thumbnails.find(Thumbnails::EThumbnailTypeBase::Default);
    if (found == descriptor.thumbnails.end() || !found->second || found->second->empty())
        return 0;
    return found->second->front()->image->width();
}

class DescriptorReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Two sets are needed because the approval cases give one value per set. A fatal failure
        // here skips the test body.
        ASSERT_EQ(MetaData::YmfMetaDataDefinitionSets::getInstance()->sets.size(), 2u)
            << "the review definitions were not read";
    }

    fs::path file(const std::string& name) const { return folder.path() / name; }

    // Belongs to the fixture object, which is new for each test, so equal file names in different
    // tests do not meet.
    vk::testing::TemporaryFolder folder;
};

// Runs through agreement, disagreement in either order, a value in one set only, and no value at
// all.
TEST_F(DescriptorReaderTest, ApprovedCombinesTheDefinitionSets)
{
    struct ApprovalCase
    {
        const char* material;
        // An empty optional stands for a set that gives no value, which is not the same as false:
        // "onlyA" expects true, while "disagree" expects false.
        std::optional<bool> setA;
        std::optional<bool> setB;
        std::optional<bool> expected;
    };
    const std::vector<ApprovalCase> cases = {
        {"both", true, true, true},
        {"disagree", true, false, false},
        {"reversed", false, true, false},
        {"onlyA", true, std::nullopt, true},
        {"onlyB", std::nullopt, false, false},
        {"none", std::nullopt, std::nullopt, std::nullopt},
    };
    // All cases go into one file, one material each, named after the case.
    std::vector<testing::MaterialSpec> specs;
    for (const ApprovalCase& c : cases)
        specs.push_back({c.material, {svbrdf()}});
    writeMaterialFile(file("approval.ymf"), specs);
    for (const ApprovalCase& c : cases)
        testing::writeApproved(file("approval.ymf"), c.material, c.setA, c.setB);

    // One handler reads all the materials in turn, so a value kept from the material before would
    // show up as a wrong result, for instance in "none", which comes last.
    YmfMaterialHandler handler(file("approval.ymf"), true, true);
    for (const ApprovalCase& c : cases) {
        const auto descriptor
            = std::dynamic_pointer_cast<SingleMaterialDescriptor>(handler.createDescriptorForMaterial(c.material));
        ASSERT_NE(descriptor, nullptr) << c.material;
        EXPECT_EQ(descriptor->approved, c.expected) << c.material;
    }
}

// Covers the plain case field by field, and a name the file does not hold.
TEST_F(DescriptorReaderTest, SingleMaterialFileGivesASingleDescriptorWithItsOrigin)
{
    writeMaterialFile(file("one.ymf"), {{"Paint", {svbrdf()}}});
    testing::writeDefaultPreview(file("one.ymf"), "Paint", 128);
    YmfMaterialHandler handler(file("one.ymf"), true, true);
    const MaterialDescriptorPtr descriptor = handler.createDescriptorForMaterial("Paint");
    const auto* single = dynamic_cast<const SingleMaterialDescriptor*>(descriptor.get());
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->descriptorType, Single);
    EXPECT_EQ(single->name, L"Paint");
    // The file has one material, and a catalog needs at least two.
    EXPECT_FALSE(single->inCatalog);
    EXPECT_EQ(single->selectedRepresentation, 0);
    EXPECT_EQ(single->representations.size(), 1u);
    EXPECT_TRUE(single->measurements.empty());
    EXPECT_NE(single->metadata, nullptr);
    // The preview of 128 lies between the bounds of 100 and 256 that single materials are loaded
    // with.
    EXPECT_EQ(defaultThumbnailWidth(*single), 128u);
    const auto* origin = dynamic_cast<const YmfFileMaterialOrigin*>(single->origin.get());
    ASSERT_NE(origin, nullptr);
    EXPECT_EQ(origin->materialName, "Paint");
    EXPECT_EQ(origin->path, file("one.ymf"));
    EXPECT_EQ(origin->fileVersion.major, 1);
    EXPECT_FALSE(origin->lastWriteTime.is_not_a_date_time());

    // An unknown name gives null and not an exception.
    EXPECT_EQ(handler.createDescriptorForMaterial("Missing"), nullptr);
}

TEST_F(DescriptorReaderTest, CatalogCountsItsMaterialsAndShowsTheFirstOnesThumbnails)
{
    // Created in the order c, a, b so that creation order and name order have different first
    // materials. The widths below tell them apart: 128 would come from c and 200 from a.
    writeMaterialFile(file("three.ymf"), {{"c", {svbrdf()}}, {"a", {svbrdf()}}, {"b", {svbrdf()}}});
    testing::writeDefaultPreview(file("three.ymf"), "c", 128);
    testing::writeDefaultPreview(file("three.ymf"), "a", 200);
    YmfMaterialHandler handler(file("three.ymf"), true, true);
    const MaterialDescriptorPtr descriptor = handler.createCatalogDescriptor();
    const auto* catalog = dynamic_cast<const MaterialCatalogDescriptor*>(descriptor.get());
    ASSERT_NE(catalog, nullptr);
    EXPECT_EQ(catalog->materialCount, 3);
    EXPECT_EQ(catalog->name, L"three");
    EXPECT_EQ(defaultThumbnailWidth(*catalog), 128u) << "the first material in creation order";
    EXPECT_TRUE(catalog->hasOriginType(YmfCatalogFile));

    // The same handler is used after the catalog descriptor has moved the selection to c, so this
    // also shows that asking for "a" selects anew.
    const auto inCatalog
        = std::dynamic_pointer_cast<SingleMaterialDescriptor>(handler.createDescriptorForMaterial("a"));
    ASSERT_NE(inCatalog, nullptr);
    EXPECT_TRUE(inCatalog->belongsToCatalog());
}

// The thumbnails of a material whose reads fail from each one in turn, as
// after a lease that lapsed: they are read whole, or the read gives the
// file's error, which says that it changed; a failed read never leaves a
// thumbnail out, and never makes the file look broken.
TEST_F(DescriptorReaderTest, AFailedReadOfAThumbnailGivesTheFilesError)
{
    writeMaterialFile(file("shown.ymf"), {{"m", {svbrdf()}}});
    testing::writeDefaultPreview(file("shown.ymf"), "m", 128);
    const std::string name = file("shown.ymf").string();
    // Succeeds only with the complete thumbnail. A missing material, a missing or different
    // thumbnail and a YmfException are rethrown as std::runtime_error, so that the helper can tell
    // them from the file's own read error.
    const auto read = [&] {
        try {
            YmfMaterialHandler handler(file("shown.ymf"), true, true);
            if (!handler.selectMaterial("m", false))
                throw std::runtime_error("the material was not found");
            // The same bounds that createDescriptor() uses for a single material.
            const Thumbnails::ThumbnailListPtr thumbnails = handler.loadThumbnails(100, 256);
            if (!thumbnails || thumbnails->size() != 1 || thumbnails->front()->image->width() != 128)
                throw std::runtime_error("a thumbnail was left out");
        } catch (const Basics::Exceptions::YmfException&) {
            throw std::runtime_error("the file was reported broken");
        }
        return true;
    };
    // Every fault the helper returns is reported separately, so one bad read does not hide the
    // others.
    for (const std::string& fault : ymf::testing::failEveryDriverReadInTurn(name, read, ESTALE, true))
        ADD_FAILURE() << fault;
}

// Makes the second of two representations the preferred one, so that node index and position in
// the preferred order differ.
TEST_F(DescriptorReaderTest, SelectedRepresentationIsItsPositionInThePreferredOrder)
{
    writeMaterialFile(file("two.ymf"), {{"m", {svbrdf(), svbrdf()}}});
    {
        // The scope ends the writable file before the handler opens the same path.
        ymf::YmfFile writable(vk::widePath(file("two.ymf")), false, false, false);
        ASSERT_TRUE(writable.getMaterial("m")->setIndexOfPreferredRepresentation(1));
    }
    YmfMaterialHandler handler(file("two.ymf"), true, true);
    const auto descriptor
        = std::dynamic_pointer_cast<SingleMaterialDescriptor>(handler.createDescriptorForMaterial("m"));
    ASSERT_NE(descriptor, nullptr);
    // The selected representation is node 1, but it stands first in the preferred order, so the
    // descriptor must say 0. With a node index stored by mistake, the next line would see 1.
    ASSERT_EQ(handler.selectedRepresentation(), handler.getRepresentation("m", 1));
    EXPECT_EQ(descriptor->selectedRepresentation, 0);
}

// Builds a layered default material over two others and checks that the descriptor lists just
// those two, without metadata.
TEST_F(DescriptorReaderTest, MultiLayeredFileListsTheMaterialsUsedAsLayers)
{
    // No "DefaultItemName": the default material is the first in name order.
    writeMaterialFile(file("layers.ymf"), {{"A", {testing::layered()}}, {"C", {svbrdf()}}, {"B", {svbrdf()}}});
    testing::writeDefaultPreview(file("layers.ymf"), "C", 64);
    {
        // The lookups written here are what makes B and C count as used as layers; a file without
        // them would give an empty layer list. The scope ends this handler before the reading one
        // opens the file.
        YmfMaterialHandler writable(file("layers.ymf"), false, true);
        writable.rebuildMaterialLookups();
        ASSERT_TRUE(writable.referencesAllOtherMaterials());
    }
    YmfMaterialHandler handler(file("layers.ymf"), true, true);
    const MaterialDescriptorPtr descriptor = handler.createMultiLayeredDescriptor();
    const auto* multi = dynamic_cast<const MultiLayeredMaterialDescriptor*>(descriptor.get());
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(multi->name, L"A");
    const auto* origin = dynamic_cast<const YmfMultiLayeredFileOrigin*>(multi->origin.get());
    ASSERT_NE(origin, nullptr);
    EXPECT_EQ(origin->materialName, "A");
    ASSERT_NE(multi->layers, nullptr);
    std::vector<std::wstring> names;
    for (const MaterialDescriptorPtr& layer : *multi->layers) {
        names.push_back(layer->name);
        EXPECT_EQ(layer->descriptorType, LayeredPartial);
        EXPECT_TRUE(layer->mark);
        // Layers are listed without their metadata, unlike the default material itself.
        EXPECT_EQ(std::dynamic_pointer_cast<SingleMaterialDescriptor>(layer)->metadata, nullptr);
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"C", L"B"})) << "creation order, the default item not a layer";
    // C comes first and its stored preview has a width of 64. That width is expected unchanged,
    // although thumbnails of layers are requested with 48 as both bounds.
    EXPECT_EQ(defaultThumbnailWidth(*multi->layers->front()), 64u);
}

// The folder holds a directory with the right extension and a file whose extension is in capitals.
// The first must be passed over and the second accepted.
TEST_F(DescriptorReaderTest, FolderShowsTheFirstUsableFileWithTheExtensionInAnyCase)
{
    const fs::path wood = file("wood");
    // Creates the folder "wood" as well, which the file written next needs.
    fs::create_directories(wood / "sub.ymf");
    writeMaterialFile(wood / "UPPER.YMF", {{"m", {svbrdf()}}});
    testing::writeDefaultPreview(wood / "UPPER.YMF", "m", 128);
    const std::shared_ptr<FileSystemFolderDescriptor> descriptor = createFolderDescriptor(wood);
    EXPECT_EQ(descriptor->name, L"wood");
    EXPECT_TRUE(descriptor->hasOriginType(Folder));
    EXPECT_EQ(defaultThumbnailWidth(*descriptor), 128u);
}

// Both files have the version 0.5.0, so the scan finds no usable one to fall back on. The first
// does have a preview, which means that the missing thumbnail is due to the version.
TEST_F(DescriptorReaderTest, FolderOfUnsupportedOrMissingFilesHasNoThumbnails)
{
    const fs::path old = file("old");
    fs::create_directories(old);
    writeMaterialFile(old / "a.ymf", {{"m", {svbrdf()}}}, {}, {0, 5, 0});
    testing::writeDefaultPreview(old / "a.ymf", "m", 128);
    writeMaterialFile(old / "b.ymf", {{"m", {svbrdf()}}}, {}, {0, 5, 0});
    EXPECT_EQ(findFolderThumbnails(old), nullptr);
    // The folder still gets a descriptor, only without thumbnails.
    EXPECT_TRUE(createFolderDescriptor(old)->thumbnails.empty());
    // A folder that does not exist gives null and not an exception.
    EXPECT_EQ(findFolderThumbnails(file("missing")), nullptr);
}

// The test helpers write files under ASCII names; the names under test are
// given by renaming, which takes bytes whatever the locale.
class DescriptorsInAnyLocale : public DescriptorReaderTest
{
protected:
    // Writes a file under a plain name and moves it to the target. The target's folder has to
    // exist before the rename. The scratch name is free again afterwards, so the helper can be
    // called repeatedly in one test.
    fs::path writeNamedFile(const fs::path& target, int previewSize)
    {
        const fs::path scratch = file("scratch.ymf");
        // Two materials make the file a catalog. Only m, the first, gets a preview, and that is
        // the one whose thumbnails the catalog shows.
        writeMaterialFile(scratch, {{"m", {svbrdf()}}, {"n", {svbrdf()}}});
        testing::writeDefaultPreview(scratch, "m", previewSize);
        fs::create_directories(target.parent_path());
        fs::rename(scratch, target);
        return target;
    }
};

// Uses each name for a folder and for the file in it, so that the catalog, the single material and
// the folder are all checked with it.
TEST_F(DescriptorsInAnyLocale, NamedFilesAndFoldersAreDescribedUnderTheirNames)
{
    KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
    for (const auto& name : vk::testing::namesBeyondAscii) {
        SCOPED_TRACE(name.bytes);
        const fs::path named = file(name.bytes);
        const fs::path path = writeNamedFile(named / (name.bytes + ".ymf"), 128);

        YmfMaterialHandler handler(path, true, true);
        const MaterialDescriptorPtr catalog = handler.createCatalogDescriptor();
        EXPECT_EQ(catalog->name, name.wide);
        // Names are compared in wide form, but the path in the origin has to equal the one the
        // handler was opened with.
        EXPECT_EQ(dynamic_cast<const FileOrigin&>(*catalog->origin).path, path);
        EXPECT_EQ(defaultThumbnailWidth(*catalog), 128u);
        const MaterialDescriptorPtr single = handler.createDescriptorForMaterial("n");
        ASSERT_NE(single, nullptr);
        EXPECT_EQ(dynamic_cast<const FileOrigin&>(*single->origin).path, path);

        const std::shared_ptr<FileSystemFolderDescriptor> folderDescriptor = createFolderDescriptor(named);
        EXPECT_EQ(folderDescriptor->name, name.wide);
        EXPECT_EQ(defaultThumbnailWidth(*folderDescriptor), 128u);
    }
}

// Covers a bad file name alone in a folder, then next to a valid one, and finally a bad folder
// name around a valid file name.
TEST_F(DescriptorsInAnyLocale, FolderScanRefusesANameThatIsNotUtf8ByNameAndGoesOn)
{
    // Has to exist before the scan, whose messages are searched below.
    KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
    const fs::path wood = file("wood");
    const std::string shown = (wood / (vk::testing::nameNotUtf8Shown + ".ymf")).string();
    writeNamedFile(wood / (vk::testing::nameNotUtf8.bytes + ".ymf"), 64);
    // The only file is the one with the bad name, so nothing can be shown, but the scan must
    // return normally and log the name in its escaped form.
    EXPECT_EQ(findFolderThumbnails(wood), nullptr);
    EXPECT_NE(log.text().find("File name is not valid UTF-8: \"" + shown + "\""), std::string::npos) << log.text();

    // Whichever of the two the folder lists first, the valid one is shown.
    writeNamedFile(wood / (vk::testing::germanName.bytes + ".ymf"), 128);
    const std::shared_ptr<FileSystemFolderDescriptor> descriptor = createFolderDescriptor(wood);
    // The widths tell the files apart: 128 belongs to the valid name and 64 to the refused one.
    EXPECT_EQ(defaultThumbnailWidth(*descriptor), 128u);

    // A folder of such a name shows it escaped; the files in it have no wide
    // path to open them by.
    const fs::path badFolder = file(vk::testing::nameNotUtf8.bytes);
    writeNamedFile(badFolder / "a.ymf", 128);
    const std::shared_ptr<FileSystemFolderDescriptor> bad = createFolderDescriptor(badFolder);
    EXPECT_EQ(bad->name, vk::fromUtf8(vk::testing::nameNotUtf8Shown));
    EXPECT_TRUE(bad->thumbnails.empty());
    // The file's own name is plain here. The message must still show its whole path, with the
    // folder's name escaped.
    EXPECT_NE(log.text().find((file(vk::testing::nameNotUtf8Shown) / "a.ymf").string()), std::string::npos)
        << log.text();
}

} // namespace
} // namespace Libraries::Materials::Files
