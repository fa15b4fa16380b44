/*
 * Writes small material files into a temporary folder, adds preview images and reads them back
 * through YmfMaterialHandler::loadThumbnails. PreviewWriter fills the file and lives in an inner
 * block, so its YmfFile is destroyed before load opens the same path. The tests then compare the
 * widths, types and parameters of the returned thumbnails. Further cases store the creator version
 * in different shapes, one with a huge declared size, and check how much of it is kept.
 */
#include "materials/YmfMaterialHandler.h"

#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfPreviewImages.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/testing/MaterialFiles.h"
#include "ymf/resource/PreviewImage.h"

#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/resource.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Libraries::Materials::Files {
namespace {

namespace fs = boost::filesystem;
using namespace Thumbnails;
using testing::svbrdf;
using testing::writeMaterialFile;

// Adds preview images to the first representation of material "m".
class PreviewWriter
{
public:
    explicit PreviewWriter(const fs::path& path)
        : file(vk::widePath(path), false, false, false)
    {
        // The file must already hold material "m", which SetUp writes before a test body runs.
        representation = file.getMaterial("m")->getRepresentation(0);
        colorSpec = file.getColorSpecs(true)->create("sRGB", false);
    }

    // A square preview of `size` pixels, with mip levels down to 1 pixel
    // when asked.
    void add(const std::string& name, int size, bool mipMaps, const ymf::YmfPreviewImageParametersNode* parameters)
    {
        // Three floats per pixel, multiplied as int before the cast: the largest size used here,
        // 512, gives 786432 values.
        const std::vector<float> pixels(static_cast<std::size_t>(size * size * 3), 0.25f);
        // A failed ASSERT leaves only this function, not the calling test, which goes on to its
        // own checks.
        ASSERT_TRUE(ymf::writePreviewImage(representation, name, pixels, {}, size, size, 50.0f, 50.0f, 3, colorSpec,
                                           parameters, false, ymf::TextureOrigin::TOP_LEFT, mipMaps));
    }

    // Creates a parameters node under the representation and lets `fill` write raw values into it.
    // Call it before add, which takes the returned node, and use the node while the writer still
    // exists.
    ymf::YmfPreviewImageParametersNode* parameters(const std::string& name,
                                                   const std::function<void(ymf::YmfBaseNode&)>& fill)
    {
        auto* node = ymf::getPreviewImageParametersCollection(representation, true)
                         ->createChild<ymf::YmfPreviewImageParametersNode>(name, true);
        fill(*node);
        return node;
    }

    // Declared first because the constructor body fetches the two pointers below through it.
    ymf::YmfFile file;
    ymf::YmfRepresentationNode* representation = nullptr;
    ymf::YmfColorSpecNode* colorSpec = nullptr;
};

class ThumbnailTest : public ::testing::Test
{
protected:
    void SetUp() override { writeMaterialFile(path(), {{"m", {svbrdf()}}}); }

    fs::path path() const { return folder.path() / "material.ymf"; }

    // Opens the file with a new handler on each call, so it sees what the last writer stored. The
    // handler is gone when the caller gets the list, so the thumbnails have to be usable without
    // it.
    ThumbnailListPtr load(std::uint32_t minimum, std::uint32_t maximum)
    {
        YmfMaterialHandler handler(path(), true, true);
        EXPECT_TRUE(handler.selectFirstMaterial(false));
        return handler.loadThumbnails(minimum, maximum);
    }

    // Reads through the image pointer, so each thumbnail in the list must have an image.
    static std::vector<std::uint64_t> widths(const ThumbnailList& list)
    {
        std::vector<std::uint64_t> result;
        for (const ThumbnailPtr& thumbnail : list)
            result.push_back(thumbnail->image->width());
        return result;
    }

    vk::testing::TemporaryFolder folder;
};

TEST_F(ThumbnailTest, NoSelectionGivesNullAndNoPreviewAnEmptyList)
{
    YmfMaterialHandler handler(path(), true, true);
    // Without a selected material the result is null; the same handler gives an empty list once
    // one is selected.
    EXPECT_EQ(handler.loadThumbnails(0, 1000), nullptr);
    ASSERT_TRUE(handler.selectFirstMaterial(false));
    const ThumbnailListPtr list = handler.loadThumbnails(0, 1000);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->empty());
}

TEST_F(ThumbnailTest, LevelsInsideTheRangeElseTheFullImage)
{
    {
        PreviewWriter writer(path());
        writer.add("default", 512, true, nullptr);
    }
    // The levels halve from 512 to 256, 128, 64 and so on. Both limits count as inside, so 256
    // stays, 128 stays and 64 falls below 100.
    const ThumbnailListPtr inRange = load(100, 256);
    ASSERT_NE(inRange, nullptr);
    EXPECT_EQ(widths(*inRange), (std::vector<std::uint64_t>{256, 128}));

    // No level is 48 pixels wide, as the neighbours are 64 and 32, so the full 512 image comes
    // back instead.
    const ThumbnailListPtr fallback = load(48, 48);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(widths(*fallback), (std::vector<std::uint64_t>{512}));
    EXPECT_EQ((*fallback)[0]->image->height(), 512u);
}

TEST_F(ThumbnailTest, OnlyTheNameDefaultGivesTheDefaultType)
{
    {
        PreviewWriter writer(path());
        writer.add("default", 16, false, nullptr);
        writer.add("Default", 16, false, nullptr);
    }
    const ThumbnailListPtr list = load(1, 64);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2u);
    // Name order: "Default" sorts before "default".
    EXPECT_TRUE((*list)[0]->type == EThumbnailTypeBase::Custom);
    EXPECT_TRUE((*list)[1]->type == EThumbnailTypeBase::Default);
    // With no parameters node the fields keep their empty state, which hasParameters tells apart
    // from parameters that were read.
    for (const ThumbnailPtr& thumbnail : *list) {
        EXPECT_FALSE(thumbnail->hasParameters);
        EXPECT_TRUE(thumbnail->illumination.empty());
        EXPECT_TRUE(thumbnail->technique.empty());
        EXPECT_TRUE(thumbnail->creator.creator.empty());
    }
}

TEST_F(ThumbnailTest, ParametersAreReadIntoEveryThumbnail)
{
    {
        PreviewWriter writer(path());
        auto* parameters = writer.parameters("default", [](ymf::YmfBaseNode& node) {
            node.writeString("Illumination", L"AreaLight");
            node.writeString("Technique", L"OpenGL");
            node.writeString("Creator", L"Acme Renderer");
            const std::vector<std::int32_t> version{2, 7, 1};
            const hsize_t count = version.size();
            // Rank 1 with a count of 3: the version is stored as a flat list of 32-bit integers.
            node.writeDataset("CreatorVersion", version.data(), H5T_NATIVE_INT32, sizeof(std::int32_t), 1, &count);
            node.writeString("CreatorVersionSuffix", L" beta");
        });
        writer.add("default", 256, true, parameters);
    }
    const ThumbnailListPtr list = load(64, 256);
    ASSERT_NE(list, nullptr);
    // One preview gives three thumbnails here, and the loop below expects the one parameters node
    // to show up in all of them.
    ASSERT_EQ(widths(*list), (std::vector<std::uint64_t>{256, 128, 64}));
    for (const ThumbnailPtr& thumbnail : *list) {
        EXPECT_TRUE(thumbnail->hasParameters);
        EXPECT_TRUE(thumbnail->illumination == EIlluminationBase::AreaLight);
        EXPECT_TRUE(thumbnail->technique == ETechniqueBase::OpenGL);
        EXPECT_EQ(thumbnail->creator.version, (std::vector<std::int32_t>{2, 7, 1}));
        EXPECT_EQ(thumbnail->creator.versionSuffix, L" beta");
    }
    // An unknown creator is a value of its own, one past the known names,
    // and the same value on every later lookup.
    const ECreator creator = (*list)[0]->creator.creator;
    // Checked with ASSERT because the next line reads through entry().
    ASSERT_FALSE(creator.empty());
    EXPECT_EQ(creator.entry()->index, 2);
    EXPECT_EQ(creator.wstring(), L"Acme Renderer");
    EXPECT_TRUE((*list)[2]->creator.creator == creator);
    EXPECT_TRUE(ECreator(std::wstring(L"Acme Renderer")) == creator);
    // A second unknown name gets index 2 as well, so equality cannot rest on the index alone.
    const ECreator other(std::wstring(L"Other Renderer"));
    EXPECT_EQ(other.entry()->index, 2);
    EXPECT_FALSE(other == creator);
}

struct VersionCase
{
    const char* why;
    std::vector<hsize_t> dims;
    std::vector<std::int32_t> expected;
};

class CreatorVersionTest : public ThumbnailTest, public ::testing::WithParamInterface<VersionCase>
{
};

// Writes the values 1, 2, 3 and so on in the given shape and compares what is read back. The
// thumbnail itself must appear even when the version is not read.
TEST_P(CreatorVersionTest, OnlyAListIsRead)
{
    const VersionCase& c = GetParam();
    {
        PreviewWriter writer(path());
        auto* parameters = writer.parameters("default", [&](ymf::YmfBaseNode& node) {
            // Starting at 1 makes an empty shape hold one value, as a scalar does; {2, 2} gives 1
            // * 2 * 2 = 4 values.
            hsize_t count = 1;
            for (hsize_t d : c.dims)
                count *= d;
            std::vector<std::int32_t> values(static_cast<std::size_t>(count));
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = static_cast<std::int32_t>(i + 1);
            // A scalar has rank 0 and so passes no dimensions.
            node.writeDataset("CreatorVersion", values.data(), H5T_NATIVE_INT32, sizeof(std::int32_t),
                              static_cast<int>(c.dims.size()), c.dims.empty() ? nullptr : c.dims.data());
        });
        writer.add("default", 8, false, parameters);
    }
    const ThumbnailListPtr list = load(1, 64);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]->creator.version, c.expected) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Shapes, CreatorVersionTest,
                         ::testing::Values(VersionCase{"a scalar is a list of one", {}, {1}},
                                           VersionCase{"a list", {3}, {1, 2, 3}},
                                           VersionCase{"a table is not read", {2, 2}, {}}));

// Peak memory of the whole process, which Linux reports in kilobytes. The peak does not fall when
// memory is freed, so a large buffer that was filled and released during a load still shows in the
// difference of two readings.
long peakResidentKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(ThumbnailTest, AForgedVersionCountIsNotAllocated)
{
    {
        PreviewWriter writer(path());
        auto* parameters = writer.parameters("default", [](ymf::YmfBaseNode& node) {
            // A billion elements declared, none stored.
            const hsize_t count = 1000000000;
            // A chunked HDF5 dataset by default gets storage only for chunks that are written, so
            // the file stays small despite the declared count.
            const hsize_t chunk = 4096;
            node.writeDataset("CreatorVersion", nullptr, H5T_NATIVE_INT32, sizeof(std::int32_t), 1, &count, &chunk);
        });
        writer.add("default", 8, false, parameters);
    }
    // Taken after the file is written, so that only the load counts towards the growth.
    const long before = peakResidentKilobytes();
    const ThumbnailListPtr list = load(1, 64);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 1u);
    // The version is dropped but the preview still gives its thumbnail.
    EXPECT_TRUE((*list)[0]->creator.version.empty());
    // Reading the declared count would take 4 GB.
    EXPECT_LT(peakResidentKilobytes() - before, 512L * 1024);
}

} // namespace
} // namespace Libraries::Materials::Files
