// Saving a material item with three 2048 x 2048 RGB textures into a new
// file, beside writing the same three arrays with plain HDF5 calls and the
// same storage: one chunk per dataset, shuffle and deflate at level 1 (a new
// file's compression), fill values at allocation, format bounds 1.8.

#include "ymf/core/YmfFile.h"
#include "vk/base/Utf8BoostPath.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfMaterialItem.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem/operations.hpp>
#include <hdf5.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Times two ways of storing the same float textures in an HDF5 file: through a YmfMaterialItem
// tree and through direct library calls. Both take their pixels from images(), which builds them
// once, and both write to a TemporaryFile path that is removed at the end of the benchmark. The
// material tree is built once and saved repeatedly, so its stored locations and index are reset
// between saves with the clock stopped.
constexpr hsize_t side = 2048;
constexpr hsize_t channels = 3;
// Serves as both the dataset extent and the chunk extent, which is what makes each dataset a
// single chunk of 48 MiB.
constexpr hsize_t dims[3] = {side, side, channels};
constexpr std::size_t count = side * side * channels;
constexpr int textures = 3;

vk::Image<float> texture(int which)
{
    vk::Image<float> image(side, side, 1, channels);
    float* values = image.data();
    for (std::size_t i = 0; i < count; ++i) {
        // The index runs over channels first, then columns, then rows: i = 4 is channel 1 of pixel
        // 1 in row 0.
        const std::size_t pixel = i / channels;
        const float x = float(pixel % side) / side;
        const float y = float(pixel / side) / side;
        // The channel number and which shift the sine's phase, so channels and textures differ.
        // The last term adds a scrambled ripple below 0.01, which keeps the data from being
        // perfectly smooth for the compressor. Values stay between about 0.1 and 0.91.
        values[i] = 0.5f + 0.4f * std::sin(6.0f * x + float(i % channels) + which) * std::cos(4.0f * y) +
                    0.01f * float((i * 2654435761u) % 97) / 97.0f;
    }
    return image;
}

const std::vector<vk::Image<float>>& images()
{
    static const std::vector<vk::Image<float>> all = [] {
        std::vector<vk::Image<float>> result;
        for (int i = 0; i < textures; ++i)
            result.push_back(texture(i));
        return result;
    }();
    return all;
}

std::unique_ptr<ymf::resource::YmfMaterialItem> materialItem()
{
    using namespace ymf::resource;
    auto material = std::make_unique<YmfMaterialItem>();
    auto svbrdf = std::make_unique<YmfRepresentationItem>(1, ymf::YmfVersion{1, 8, 0});
    // Diffuse colour, specular colour and specular amount of an SVBRDF.
    const int semantics[textures] = {0, 2, 3};
    // Pairs texture i with entry i of semantics, so images()[1] is stored under semantic 2.
    for (int i = 0; i < textures; ++i) {
        auto data = std::make_shared<Resource>(1, ResourceType::Color, Resource::PhysicalSize{100, 100},
                                               ymf::TextureOrigin::TOP_LEFT, true);
        data->appendImageLayer(images()[i], {}, {});
        data->setDefaultColorSpec(std::nullopt);
        svbrdf->setResource(semantics[i], std::make_unique<YmfResourceItem>(data, false));
    }
    material->addChild(std::move(svbrdf));
    return material;
}

// Reserves only a random name; the writers create the file. The destructor uses the error_code
// form of remove, so a failed removal does not throw.
class TemporaryFile
{
public:
    TemporaryFile()
        : path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("ymf-bench-%%%%%%%%.h5"))
    {
    }
    ~TemporaryFile()
    {
        boost::system::error_code ignored;
        boost::filesystem::remove(path, ignored);
    }
    boost::filesystem::path path;
};

void writeThroughHdf5(const boost::filesystem::path& path)
{
    const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
    H5Pset_libver_bounds(access, H5F_LIBVER_V18, H5F_LIBVER_V18);
    H5Pset_fclose_degree(access, H5F_CLOSE_STRONG);
    // Truncation lets each iteration replace the file of the previous one under the same path.
    const hid_t file = H5Fcreate(path.string().c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access);
    H5Pclose(access);
    const hid_t creation = H5Pcreate(H5P_DATASET_CREATE);
    // Filters run in the order they are added. Shuffle must come before deflate, since it groups
    // bytes of equal significance to help the compressor; the other way round it would only
    // rearrange compressed bytes.
    H5Pset_shuffle(creation);
    H5Pset_deflate(creation, 1);
    // HDF5 applies filters to chunked datasets only, so the chunk shape has to be set before
    // H5Dcreate2 uses this list.
    H5Pset_chunk(creation, 3, dims);
    H5Pset_fill_time(creation, H5D_FILL_TIME_ALLOC);
    const hid_t space = H5Screate_simple(3, dims, nullptr);
    for (int i = 0; i < textures; ++i) {
        const std::string name = "data" + std::to_string(i);
        const hid_t dataset =
            H5Dcreate2(file, name.c_str(), H5T_NATIVE_FLOAT, space, H5P_DEFAULT, creation, H5P_DEFAULT);
        H5Dwrite(dataset, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, images()[i].data());
        H5Dclose(dataset);
    }
    H5Sclose(space);
    H5Pclose(creation);
    H5Fclose(file);
}

void BM_SaveMaterialItem(benchmark::State& state)
{
    TemporaryFile path;
    const auto material = materialItem();
    for (auto _ : state) {
        ymf::YmfFile file(vk::widePath(path.path), true, false, true);
        if (!file.isOpen() || !material->save(&file, "M", 1, false, nullptr))
            state.SkipWithError("material item not saved");
        // Closing belongs to the timed part, as H5Fclose does in the plain version.
        file.close();
        state.PauseTiming();
        // Clears the locations of the resource items, and below sets the representation's index to
        // -1, so that each later save starts from the same cleared state.
        for (std::size_t i = 0; i < material->child(0)->childCount(); ++i)
            if (auto* item = dynamic_cast<ymf::resource::YmfResourceItem*>(material->child(0)->child(i)))
                item->setLocations({});
        dynamic_cast<ymf::resource::YmfRepresentationItem*>(material->child(0))->setIndex(-1);
        state.ResumeTiming();
    }
    // Counts uncompressed bytes, 150,994,944 per iteration, in both benchmarks, so their rates can
    // be compared directly.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(textures * count * sizeof(float)));
}

void BM_SaveThroughPlainHdf5(benchmark::State& state)
{
    TemporaryFile path;
    // Builds the shared textures before the loop; otherwise the first iteration would include
    // generating them when this benchmark runs alone.
    images();
    for (auto _ : state)
        writeThroughHdf5(path.path);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(textures * count * sizeof(float)));
}

BENCHMARK(BM_SaveMaterialItem)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SaveThroughPlainHdf5)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
