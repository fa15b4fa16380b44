#include "fitting/svbrdffitting/FittingDataHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <hdf5.h>
#include <sys/stat.h>

#include "brdf/BrdfModelInfo.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/AddressSpaceCap.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/testing/LeaseBreaks.h"
#include "ymf/core/testing/ReadSeams.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfPreviewImages.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/nodes/YmfResourceNode.h"

namespace fitting_data_helpers_test {

using namespace KELMIRO::fitting::svbrdffitting;
using Data = FittingStep<float>::FittingData;

FloatTexturePtr texture(std::uint64_t width, std::uint64_t height, std::uint64_t channels, float start,
                        float step = 1.0f)
{
    auto result = boost::make_shared<FloatTexture>(width, height, 1, channels);
    for (std::uint64_t i = 0; i < result->elementCount(); ++i)
        result->data()[i] = start + step * static_cast<float>(i);
    return result;
}

std::vector<float> valuesOf(const FloatTexture& image)
{
    return {image.data(), image.data() + image.elementCount()};
}

TEST(FittingDataHelpers, RampAlphaSnapsNearZeroAndOne)
{
    const std::vector<std::pair<float, float>> cases{
        {0.02f, 0.0f}, {0.04f, 0.03f}, {0.5f, 0.5f}, {0.96f, 0.97f}, {0.99f, 1.0f}, {-1.0f, 0.0f}, {0.025f, 0.0f}};
    for (const auto& [in, out] : cases)
        EXPECT_NEAR(rampAlpha(in), out, 1e-6f) << in;

    const FloatTexture source(*texture(2, 1, 1, 0.04f, 0.92f));
    FloatTexture target(5, 5, 1, 3);
    rampAlphaImage(&source, &target);
    ASSERT_EQ(target.dimensions(), source.dimensions());
    EXPECT_NEAR(target.data()[0], 0.03f, 1e-6f);
    EXPECT_NEAR(target.data()[1], 0.97f, 1e-6f);
    rampAlphaImage(nullptr, &target);
}

TEST(FittingDataHelpers, UnpremultiplyBlendsTheDivisionByAlpha)
{
    // Three texels of alpha 1, 0.5 and 0; the colour is 1 everywhere.
    FloatTexture colour(3, 1, 1, 2);
    colour.fill(1.0f);
    FloatTexture alpha(3, 1, 1, 1);
    alpha.data()[0] = 1.0f;
    alpha.data()[1] = 0.5f;
    alpha.data()[2] = 0.0f;
    FloatTexture out;
    ASSERT_TRUE(unpremultiplyAlpha(&colour, &alpha, &out, nullptr, false));
    EXPECT_NEAR(out(0, 0, 0, 1), 1.0f, 1e-6f);
    EXPECT_NEAR(out(1, 0, 0, 0), 0.5 / 0.55 + 0.5 / 0.5, 1e-5);
    EXPECT_NEAR(out(2, 0, 0, 1), 20.0f, 1e-4f);

    FloatTexture mask(3, 1, 1, 1);
    mask.data()[2] = 1.0f;
    ASSERT_TRUE(unpremultiplyAlpha(&colour, &alpha, &out, &mask, true));
    EXPECT_EQ(out(0, 0, 0, 0), 1.0f);      // outside the mask
    EXPECT_FLOAT_EQ(out(2, 0, 0, 0), 1.0f); // 20 scaled back to its maximum

    const FloatTexture wideAlpha(3, 1, 1, 2);
    const FloatTexture smallAlpha(2, 1, 1, 1);
    EXPECT_FALSE(unpremultiplyAlpha(&colour, &wideAlpha, &out, nullptr, false));
    EXPECT_FALSE(unpremultiplyAlpha(&colour, &smallAlpha, &out, nullptr, false));
    EXPECT_FALSE(unpremultiplyAlpha(&colour, nullptr, &out, nullptr, false));
}

TEST(FittingDataHelpers, MaskedCopyTakesExactlyTheTexelsAtOrBelowTheThreshold)
{
    Data source;
    source.iteration = 7;
    source.diffuse = texture(2, 2, 3, 100);
    source.error = texture(2, 2, 1, 50);
    Data target;
    target.diffuse = texture(2, 2, 3, 0, 0);
    target.error = texture(2, 2, 1, 0, 0);

    FloatTexture mask(2, 2, 1, 1);
    mask.data()[0] = -1.0f;
    mask.data()[1] = 0.0f;
    mask.data()[2] = 0.5f;
    mask.data()[3] = std::numeric_limits<float>::quiet_NaN();
    source.copyTo(target, Data::DIFFUSE | Data::ERROR | Data::NORMAL, &mask, 0.0f);
    EXPECT_EQ(target.iteration, 7u);
    EXPECT_EQ(valuesOf(*target.diffuse), (std::vector<float>{100, 101, 102, 103, 104, 105, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(valuesOf(*target.error), (std::vector<float>{50, 51, 0, 0}));
    EXPECT_FALSE(target.normal);

    // Mask 0 copies only the iteration.
    Data other;
    source.copyTo(other, 0, nullptr, 0.0f);
    EXPECT_EQ(other.iteration, 7u);
    EXPECT_FALSE(other.diffuse);

    // Without a mask the target gets its own copy, resized to the source.
    target.diffuse = texture(5, 1, 1, 0);
    const auto previous = target.diffuse;
    source.copyTo(target, 0xffff, nullptr, 0.0f);
    EXPECT_EQ(target.diffuse, previous);
    EXPECT_EQ(valuesOf(*target.diffuse), valuesOf(*source.diffuse));
    EXPECT_NE(target.error, source.error);
    EXPECT_FALSE(target.lobe);

    Data empty;
    EXPECT_THROW(source.copyTo(empty, Data::DIFFUSE, &mask, 0.0f), std::runtime_error);
    Data wrongSize;
    wrongSize.diffuse = texture(3, 2, 3, 0);
    EXPECT_THROW(source.copyTo(wrongSize, Data::DIFFUSE, &mask, 0.0f), std::runtime_error);
    Data wrongChannels;
    wrongChannels.diffuse = texture(2, 2, 1, 0);
    EXPECT_THROW(source.copyTo(wrongChannels, Data::DIFFUSE, &mask, 0.0f), std::runtime_error);
    const FloatTexture smallMask(1, 1, 1, 1);
    EXPECT_THROW(source.copyTo(target, Data::DIFFUSE, &smallMask, 0.0f), std::runtime_error);
}

TEST(FittingDataHelpers, ListsReleasesAndNormalizesTheMaps)
{
    Data data;
    data.normal = texture(2, 1, 3, 0, 0);
    data.normal->data()[5] = 2.0f;
    data.diffuse = texture(1, 1, 3, 0);
    data.bounds = texture(1, 1, 1, 0);
    data.stats = texture(1, 1, 1, 0);
    data.debugPixels = {{1, 2}};

    const auto named = data.namedTextures(9215);
    EXPECT_EQ(named.size(), 11u);
    EXPECT_EQ(named.count("error") + named.count("bounds") + named.count("stats"), 0u);
    EXPECT_EQ(named.at("diffuse"), data.diffuse);
    const auto list = data.textures(Data::NORMAL | Data::DIFFUSE);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], data.diffuse);
    EXPECT_EQ(list[1], data.normal);

    data.normalizeNormals();
    EXPECT_EQ(valuesOf(*data.normal), (std::vector<float>{0, 0, 0, 0, 0, 1}));
    data.ccNormal = texture(1, 1, 2, 1);
    EXPECT_THROW(data.normalizeNormals(), std::runtime_error);

    data.releaseTextures();
    EXPECT_FALSE(data.normal || data.diffuse || data.ccNormal);
    EXPECT_TRUE(data.bounds && data.stats);
    EXPECT_TRUE(data.debugPixels.empty());
}

TEST(FittingDataHelpers, MaskedMeanAndProductsCheckTheirSizes)
{
    const FloatTexture image(*texture(2, 2, 2, 0));
    FloatTexture mask(2, 2, 1, 1);
    mask.data()[1] = 1.0f;
    mask.data()[3] = 1.0f;
    float mean[2];
    maskedMean(mean, image, mask);
    EXPECT_EQ(mean[0], 4.0f); // texels 1 and 3: (2 + 6) / 2
    EXPECT_EQ(mean[1], 5.0f);
    maskedMean(mean, image, FloatTexture(2, 2, 1, 1));
    EXPECT_EQ(mean[0], 3.0f);
    EXPECT_THROW(maskedMean(mean, image, FloatTexture(1, 2, 1, 1)), std::runtime_error);

    FloatTexture product(image);
    product.multiply(image);
    EXPECT_EQ(product.data()[3], 9.0f);
    try {
        product.multiply(mask);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Texture sizes do not match!");
    }
}

class FittingDataFile : public ::testing::Test
{
protected:
    // A 4 × 3 GGX fit with Fresnel; the lobe is one texel.
    Data written()
    {
        Data data;
        data.normal = texture(4, 3, 3, 0, 0);
        for (std::uint64_t t = 0; t < 12; ++t)
            data.normal->data()[3 * t + 2] = 1.0f;
        data.diffuse = texture(4, 3, 3, 0.01f, 0.01f);
        data.specular = texture(4, 3, 3, 0.2f, 0.005f);
        data.lobe = texture(1, 1, 1, 0.3f);
        data.fresnel = texture(4, 3, 1, 0.04f, 0.001f);
        return data;
    }

    // Maps of the shapes the file holds, to be filled.
    static Data target()
    {
        Data data;
        data.normal = texture(4, 3, 3, -1, 0);
        data.diffuse = texture(4, 3, 3, -1, 0);
        data.specular = texture(4, 3, 3, -1, 0);
        data.lobe = texture(4, 3, 1, -1, 0);
        data.fresnel = texture(4, 3, 1, -1, 0);
        return data;
    }

    std::wstring path() const { return vk::widePath(folder.path() / "fit.ymf"); }

    // Writes the set; the result must say whether a preview image was stored
    // (which needs a CPU decoder for the representation), while the maps are
    // in the file either way.
    void write(const Data& data, const std::wstring& material, const FloatTexture* alpha, const FloatTexture* mask,
               bool unpremultiply)
    {
        const bool stored
            = writeFittingDataToYmf(data, path(), material, size, &ggx, alpha, mask, nullptr, unpremultiply);
        ymf::YmfFile file(path(), false, true, false);
        ASSERT_TRUE(file.isOpen());
        ymf::YmfMaterialNode* node = file.getMaterialByIndex(0, false);
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(node->numRepresentations(), 1u);
        EXPECT_EQ(stored, ymf::numPreviewImages(node->getRepresentation(0), false) > 0);
    }

    vk::testing::TemporaryFolder folder;
    const double size[2] = {20.0, 15.0};
    const KELMIRO::brdf::BrdfModelInfo ggx = KELMIRO::brdf::BrdfModelInfo::fromModelId(45);
};

TEST_F(FittingDataFile, MapsSurviveWritingAndReading)
{
    const Data data = written();
    ASSERT_NO_FATAL_FAILURE(write(data, L"Probe/1", nullptr, nullptr, false));

    Data read = target();
    ASSERT_TRUE(read.readFromYmf(path(), L"Probe/1", 0, false));
    for (const char* name : {"normal", "diffuse", "fresnel"}) {
        const auto a = valuesOf(*data.namedTextures(0xffff).at(name));
        const auto b = valuesOf(*read.namedTextures(0xffff).at(name));
        ASSERT_EQ(a.size(), b.size()) << name;
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(a[i], b[i], 1e-6f) << name << " " << i;
    }
    // Read with the loader's Fresnel normalisation: specular colour times F0.
    for (std::uint64_t c = 0; c < 3; ++c)
        EXPECT_NEAR((*read.specular)(3, 1, 0, c), (*data.specular)(3, 1, 0, c) * (*data.fresnel)(3, 1, 0, 0), 1e-6f);
    // The one-texel lobe fills the whole texture.
    EXPECT_EQ(valuesOf(*read.lobe), std::vector<float>(12, 0.3f));

    // The first material when no name is given.
    Data first = target();
    EXPECT_TRUE(first.readFromYmf(path(), L"", 0, false));
    EXPECT_EQ(valuesOf(*first.diffuse), valuesOf(*read.diffuse));
}

// A tool that sets the file's times while a job reads it changes nothing of
// its content: the job reads it whole.
TEST_F(FittingDataFile, MapsOfAFileTouchedAtEveryReadAreRead)
{
    const Data data = written();
    ASSERT_NO_FATAL_FAILURE(write(data, L"m", nullptr, nullptr, false));
    const boost::filesystem::path file = folder.path() / "fit.ymf";
    Data read = target();
    {
        const ymf::testing::BeforeEveryDriverRead touching([&] { ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0); });
        ASSERT_TRUE(read.readFromYmf(path(), L"m", 0, false));
    }
    EXPECT_EQ(valuesOf(*read.diffuse), valuesOf(*data.diffuse));
    EXPECT_EQ(valuesOf(*read.normal), valuesOf(*data.normal));
}

// A job's read of its fitting data, with the reads of the file failing from
// each one in turn: it fails with an error that names the file (an open that
// fails reports no maps, and names the file in the log), never hands back
// maps that missed a read, and never crashes.
TEST_F(FittingDataFile, EveryFailedReadOfTheMapsIsReportedAndCrashesNothing)
{
    const Data data = written();
    ASSERT_NO_FATAL_FAILURE(write(data, L"m", nullptr, nullptr, false));
    const auto read = [&] {
        Data maps = target();
        if (!maps.readFromYmf(path(), L"m", 0, false))
            return false;
        if (valuesOf(*maps.diffuse) != valuesOf(*data.diffuse) || valuesOf(*maps.normal) != valuesOf(*data.normal))
            throw std::runtime_error("other maps were read");
        return true;
    };
    // As a failing disk fails: every read from one on.
    const std::string name = (folder.path() / "fit.ymf").string();
    for (const std::string& fault : ymf::testing::failEveryDriverReadInTurn(name, read, EIO, true))
        ADD_FAILURE() << fault;
}

// A job's read of its fitting data from a file leased without room for its
// copy, with another program's write breaking the lease at each read in turn:
// it reads the maps the file held, or fails with an error that names the file
// (an open that fails reports no maps, and names the file in the log).
TEST_F(FittingDataFile, EveryBreakOfALeaseOnTheMapsIsNamed)
{
    if (!ymf::testing::leasesGranted(folder.path().string()))
        GTEST_SKIP() << "the kernel grants no leases here";
    const Data data = written();
    ASSERT_NO_FATAL_FAILURE(write(data, L"m", nullptr, nullptr, false));
    const auto read = [&] {
        Data maps = target();
        if (!maps.readFromYmf(path(), L"m", 0, false))
            return false;
        if (valuesOf(*maps.diffuse) != valuesOf(*data.diffuse) || valuesOf(*maps.normal) != valuesOf(*data.normal))
            throw std::runtime_error("other maps were read");
        return true;
    };
    const std::string name = (folder.path() / "fit.ymf").string();
    for (const std::string& fault : ymf::testing::breakTheLeaseAtEveryDriverReadInTurn(name, read))
        ADD_FAILURE() << fault;
}

TEST_F(FittingDataFile, MaskedWriteStoresTheMaskedMeans)
{
    FloatTexture mask(4, 3, 1, 1);
    mask(0, 0, 0, 0) = 1.0f;
    mask(3, 2, 0, 0) = 1.0f;
    const Data data = written();
    ASSERT_NO_FATAL_FAILURE(write(data, L"m", nullptr, &mask, false));

    Data read = target();
    ASSERT_TRUE(read.readFromYmf(path(), L"m", 0, false));
    for (std::uint64_t c = 0; c < 3; ++c) {
        const float expected = ((*data.diffuse)(0, 0, 0, c) + (*data.diffuse)(3, 2, 0, c)) / 2;
        for (std::uint64_t y = 0; y < 3; ++y)
            for (std::uint64_t x = 0; x < 4; ++x)
                EXPECT_NEAR((*read.diffuse)(x, y, 0, c), expected, 1e-6f);
    }
    EXPECT_NEAR((*read.fresnel)(1, 1, 0, 0), (0.04f + 0.051f) / 2, 1e-6f);
}

TEST_F(FittingDataFile, ReadingFailsForMissingOrMisfittingParts)
{
    ASSERT_NO_FATAL_FAILURE(write(written(), L"m", nullptr, nullptr, false));
    Data read = target();
    EXPECT_FALSE(read.readFromYmf(path(), L"other", 0, false));
    EXPECT_FALSE(read.readFromYmf(path(), L"m", 1, false));
    EXPECT_FALSE(read.readFromYmf(path(), L"m", -1, false));
    EXPECT_FALSE(read.readFromYmf(vk::widePath(folder.path() / "none.ymf"), L"m", 0, false));

    Data wrongShape = target();
    wrongShape.specular = texture(3, 4, 3, -1, 0);
    EXPECT_FALSE(wrongShape.readFromYmf(path(), L"m", 0, false));
    Data wrongChannels = target();
    wrongChannels.normal = texture(4, 3, 1, -1, 0);
    EXPECT_FALSE(wrongChannels.readFromYmf(path(), L"m", 0, false));
    Data missing = target();
    missing.fresnel.reset();
    EXPECT_FALSE(missing.readFromYmf(path(), L"m", 0, false));
}

// Replaces the first 4 x 3 x 3 "Data" of the representation's maps by a
// deflated one declaring 8192 x 8192 x 3 floats (768 MiB) in under 1 MiB of
// file: within the ratio deflate reaches, so the dataset itself passes as
// stored.
void forgeOversizedMap(const std::wstring& path)
{
    ymf::YmfFile file(path, false, false, false);
    ASSERT_TRUE(file.isOpen());
    const ymf::YmfRepresentationNode* representation = file.getMaterialByIndex(0, false)->getRepresentation(0);
    std::vector<ymf::YmfResourceNode*> resources;
    ymf::YmfRepresentationNode::collectInputResources(representation, resources);
    const auto map = std::find_if(resources.begin(), resources.end(),
                                  [](const ymf::YmfResourceNode* r) { return r->datasetSize("Data") == 36; });
    ASSERT_NE(map, resources.end());
    const hid_t group = (*map)->getGroupId();
    ASSERT_GE(H5Ldelete(group, "Data", H5P_DEFAULT), 0);

    const hsize_t dims[3] = {8192, 8192, 3};
    const hsize_t chunk[3] = {32, 8192, 3};
    const hid_t space = H5Screate_simple(3, dims, nullptr);
    const hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(creation, 3, chunk);
    H5Pset_deflate(creation, 9);
    const hid_t dataset = H5Dcreate2(group, "Data", H5T_NATIVE_FLOAT, space, H5P_DEFAULT, creation, H5P_DEFAULT);
    ASSERT_GE(dataset, 0);
    // One chunk deflated by the library, its bytes copied into every other.
    const std::vector<float> zeros(32 * 8192 * 3, 0.0f);
    const hid_t chunkSpace = H5Screate_simple(3, chunk, nullptr);
    const hsize_t origin[3] = {0, 0, 0};
    H5Sselect_hyperslab(space, H5S_SELECT_SET, origin, nullptr, chunk, nullptr);
    ASSERT_GE(H5Dwrite(dataset, H5T_NATIVE_FLOAT, chunkSpace, space, H5P_DEFAULT, zeros.data()), 0);
    H5Dflush(dataset);
    hsize_t compressed = 0;
    ASSERT_GE(H5Dget_chunk_storage_size(dataset, origin, &compressed), 0);
    std::vector<char> bytes(compressed);
    std::uint32_t filters = 0;
    ASSERT_GE(H5Dread_chunk(dataset, H5P_DEFAULT, origin, &filters, bytes.data()), 0);
    for (hsize_t row = chunk[0]; row < dims[0]; row += chunk[0]) {
        const hsize_t offset[3] = {row, 0, 0};
        ASSERT_GE(H5Dwrite_chunk(dataset, H5P_DEFAULT, filters, offset, bytes.size(), bytes.data()), 0);
    }
    H5Sclose(chunkSpace);
    H5Dclose(dataset);
    H5Pclose(creation);
    H5Sclose(space);
    EXPECT_TRUE((*map)->isDeclaredSizeStored("Data"));
}

// Runs in the death test's child with an address space 512 MiB above what it
// holds: 0 when the file is refused (false), 1 when it is read, 2 when memory
// ran out, 3 on another error.
[[noreturn]] void readFittingDataUnderAddressCap(FittingStep<float>::FittingData& data, const std::wstring& path)
{
    if (!vk::testing::capAddressSpaceGrowth(std::uint64_t{512} << 20))
        std::_Exit(4);
    try {
        std::_Exit(data.readFromYmf(path, L"m", 0, false) ? 1 : 0);
    } catch (const std::bad_alloc&) {
        std::_Exit(2);
    } catch (...) {
        std::_Exit(3);
    }
}

using FittingDataFileDeathTest = FittingDataFile;

TEST_F(FittingDataFileDeathTest, MapDeclaringMoreThanAnyTargetIsRefusedBeforeLoading)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer reserves address space of its own";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_NO_FATAL_FAILURE(write(written(), L"m", nullptr, nullptr, false));
    ASSERT_NO_FATAL_FAILURE(forgeOversizedMap(path()));
    EXPECT_LT(std::filesystem::file_size(std::filesystem::path(path())), 2u << 20);
    Data read = target();
    EXPECT_EXIT(readFittingDataUnderAddressCap(read, path()), testing::ExitedWithCode(0), "");
#endif
}

TEST_F(FittingDataFile, WritingNeedsAModelWithASpecularPart)
{
    EXPECT_FALSE(writeFittingDataToYmf(written(), path(), L"m", size, nullptr, nullptr, nullptr, nullptr, false));
    const KELMIRO::brdf::BrdfModelInfo none;
    EXPECT_FALSE(writeFittingDataToYmf(written(), path(), L"m", size, &none, nullptr, nullptr, nullptr, false));
}

TEST_F(FittingDataFile, AlphaIsStoredAndPremultipliedOnReading)
{
    Data data = written();
    FloatTexture alpha(4, 3, 1, 1);
    alpha.fill(0.5f);
    ASSERT_NO_FATAL_FAILURE(write(data, L"m", &alpha, nullptr, true));

    Data read = target();
    read.alpha = texture(4, 3, 1, -1, 0);
    ASSERT_TRUE(read.readFromYmf(path(), L"m", 0, true));
    EXPECT_EQ(valuesOf(*read.alpha), std::vector<float>(12, 0.5f));
    // Stored unpremultiplied, read premultiplied: the factor of alpha 0.5 times 0.5.
    const double factor = 0.5 / 0.55 + 0.5 / 0.5;
    EXPECT_NEAR((*read.diffuse)(2, 1, 0, 1), (*data.diffuse)(2, 1, 0, 1) * factor * 0.5, 1e-5);
}

} // namespace fitting_data_helpers_test
