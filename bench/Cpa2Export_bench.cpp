// The GLSL export of a VudUrira2 car paint with 16 θi rows of 4 θf slices of
// 256 x 256 RGB flake patches (the flake texture array with its mip chain
// built by the OpenMP "Assemble Texture" loop), beside the bare load of the
// same representation that the export starts with. The ratio is what the
// texture assembly adds to the load; run with OMP_NUM_THREADS for a thread
// count.
#include "carpaint/cpa2/CarPaintData.h"
#include "decode/Cpa2Textures.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"

#include <benchmark/benchmark.h>

#include <stdexcept>

namespace {

constexpr std::uint64_t side = 256;
constexpr std::uint64_t rows = 16;
constexpr std::uint64_t slices = 4;

struct Fixture
{
    Fixture()
    {
        KELMIRO::cpa2::CarPaintData paint;
        paint.diffuse = 0.2f;
        paint.numLobes = 2;
        paint.lobes[0] = {0.3f, 0.1f, 0.04f};
        paint.lobes[1] = {0.2f, 0.3f, 0.04f};
        paint.colorTable.resize(16, 16, 1, 3);
        paint.colorTable.fill(0.5f);
        paint.colorTable.colorSpec = ymf::resource::colorSpecSRGB_E();
        paint.flakes.initialize(side, side, 100.0f, rows, rows, slices, rows, ymf::resource::colorSpecSRGB_E());
        vk::Image<vk::half> patch(side, side, 1, 3);
        for (std::uint64_t i = 0; i < patch.elementCount(); ++i)
            patch.data()[i] = vk::half(static_cast<float>((i * 2654435761u) % 1000) * 0.001f);
        for (std::uint64_t r = 0; r < rows; ++r)
            for (std::uint64_t s = 0; s < slices; ++s)
                paint.flakes.setPatch(s, r, patch);
        if (paint.writeToYmf(&file.materialNode(), "", nullptr) == nullptr)
            throw std::runtime_error("paint not written");
    }

    ymf::YmfRepresentationNode* node() { return file.materialNode().getRepresentation(0); }

    ymf::node_testing::SmallMaterial file;
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void BM_Cpa2GlslExport(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        KELMIRO::decode::Cpa2Textures decoder;
        if (!decoder.initFromNode(f.node(), ymf::resource::colorSpecSRGB_E(), ymf::TextureOrigin::BOTTOM_LEFT, 1,
                                  nullptr) ||
            decoder.texture(1).halfLevels.size() != 8)
            state.SkipWithError("export failed");
        benchmark::DoNotOptimize(decoder.texture(1).halfLevels.back().data());
    }
}
BENCHMARK(BM_Cpa2GlslExport)->Unit(benchmark::kMillisecond)->UseRealTime();

// The load the export runs first, with the same load selection.
void BM_Cpa2LoadOnly(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        KELMIRO::cpa2::CarPaintBase base;
        KELMIRO::cpa2::CarPaintData data;
        KELMIRO::cpa2::CoatingCache cache{ymf::TextureOrigin::BOTTOM_LEFT};
        base.loadFromYmfNode(f.node(), data, ymf::resource::colorSpecSRGB_E(), 15, cache, nullptr);
        benchmark::DoNotOptimize(data.flakes.patches.back().data());
    }
}
BENCHMARK(BM_Cpa2LoadOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
