// Customer texture loading: collectResources over 4096 x 4096 diffuse,
// normal and height TIFFs, beside reading the same files and running the
// same conversions (sRGB decoding, 2 v - 1, height scaling) in plain loops.
// The difference is the importer's own work: default maps, copies into the
// svbrdf, metadata lookups.
// The fixture writes 600 MB of TIFFs first, whose write-back slows whichever
// side runs next; compare the two with
//   --benchmark_repetitions=6 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include "import/VeduMaterialImporter.h"
#include "utils/FreeImageReading.h"
#include "utils/FreeImageWriting.h"
#include "vk/base/Utf8BoostPath.h"
#include "ymf/colorspec/ColorSpaceNonlinear.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfMaterialNode.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Both benchmarks take their input from one shared Scratch, which writes three texture files with
// the same pixels and opens an output file holding one material node. CollectResources hands that
// node to a fresh importer in each iteration, while ReadAndConvertInline reads the same paths into
// bare images and picks the conversion by position in the list. Neither changes the textures, so
// the two can run in either order or interleaved.
constexpr std::uint64_t side = 4096;

class Importer : public KELMIRO::import::VeduMaterialImporter
{
public:
    explicit Importer(const std::vector<std::wstring>& textures) : VeduMaterialImporter(L"M", nullptr)
    {
        // The name and texture list are put straight into the base class's state, so they must be
        // set before collectResources is called.
        materialFiles.name = "M";
        materialFiles.textureFiles = textures;
    }
    bool fillMetaData(ymf::YmfDocEntry&, KELMIRO::import::MetaDataImportCallback&) override { return true; }
};

struct Scratch
{
    Scratch()
        : folder(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("vedu-bench-%%%%%%%%"))
    {
        boost::filesystem::create_directories(folder);
        KELMIRO::utils::Texture<float> image(vk::Image<float>(side, side, 1, 3));
        // Repeats a ramp from 0 to 1: element 250 gives 1.0 and element 251 starts again at 0. As
        // 251 is not a multiple of 3, each channel runs through all the levels.
        for (std::uint64_t i = 0; i < image.elementCount(); ++i)
            image.data()[i] = static_cast<float>(i % 251) / 250.0f;
        // The order matters: ReadAndConvertInline takes index 0 as diffuse, 1 as normal and 2 as
        // height.
        for (const char* name : {"m_d.tif", "m_n.tif", "m_250um_h.tif"}) {
            const std::wstring path = vk::widePath(folder / name);
            if (!KELMIRO::utils::saveTexture(path, image, false, false, nullptr, false))
                throw std::runtime_error("bench texture not written");
            textures.push_back(path);
        }
        file = std::make_unique<ymf::YmfFile>(vk::widePath(folder / "out.ymf"), true, false, false);
        material = file->getMaterials(true)->create("M", false);
    }
    ~Scratch()
    {
        // The output file lies inside the folder, so it is closed before the folder is removed;
        // left to member destruction, it would close only afterwards.
        file.reset();
        boost::system::error_code ignored;
        boost::filesystem::remove_all(folder, ignored);
    }

    boost::filesystem::path folder;
    std::vector<std::wstring> textures;
    std::unique_ptr<ymf::YmfFile> file;
    ymf::YmfMaterialNode* material = nullptr;
};

Scratch& scratch()
{
    // Built on the first call, which both benchmarks make ahead of their timed loop, and destroyed
    // at program exit.
    static Scratch instance;
    return instance;
}

void CollectResources(benchmark::State& state)
{
    Scratch& s = scratch();
    for (auto _ : state) {
        Importer importer(s.textures);
        benchmark::DoNotOptimize(importer.collectResources(*s.material, nullptr));
    }
}
BENCHMARK(CollectResources)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReadAndConvertInline(benchmark::State& state)
{
    Scratch& s = scratch();
    const ymf::resource::ColorSpaceNonlinear_sRGB encoding(false, 0, ymf::resource::colorSpaceSRGB_D65().whitePoint);
    for (auto _ : state) {
        std::vector<vk::Image<float>> images(3);
        int resolution[2];
        for (std::size_t i = 0; i < 3; ++i) {
            if (!KELMIRO::utils::readImageIntoImageBase(s.textures[i], images[i], false, resolution))
                state.SkipWithError("read failed");
        }
        vk::Image<float>& diffuse = images[0];
        // Source and destination start at the same buffer, so the decoding overwrites the image in
        // place.
        ymf::resource::transformFromColorSpaceNonlinear(
            encoding, {diffuse.data(), 3, diffuse.data() + diffuse.elementCount()}, {diffuse.data(), 3},
            ymf::resource::colorSpecSRGB_E(), KELMIRO::utils::rec709Chromaticities(), 0);
        float* normal = images[1].data();
        // Maps 0 to -1, 0.5 to 0 and 1 to 1.
        for (std::uint64_t i = 0, n = images[1].elementCount(); i < n; ++i)
            normal[i] = 2.0f * normal[i] - 1.0f;
        const vk::Image<float>& colour = images[2];
        std::vector<float> height(colour.elementCount() / 3);
        float largest = 0.0f;
        for (std::size_t i = 0; i < height.size(); ++i) {
            // Keeps the first of a pixel's three channels as its height.
            height[i] = colour.data()[3 * i];
            largest = std::max(largest, height[i]);
        }
        // Scales the heights so that the largest becomes 0.25. The ramp reaches 1.0 in the first
        // channel, at pixel 167 (element 501), so the divisor is not zero.
        const float factor = 0.25f / largest;
        for (float& value : height)
            value *= factor;
        benchmark::DoNotOptimize(height.data());
        benchmark::DoNotOptimize(normal);
    }
}
BENCHMARK(ReadAndConvertInline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
