// A 256 x 256 preview of a VudUrira2 car paint (five Cook-Torrance lobes,
// 16 x 16 colour table, coat, neutral flakes) through the CPU decoder base,
// beside a hand-inlined loop of the same 65,536 evaluate calls with the same
// light directions and texture positions, over rows split by the same
// OpenMP loop (run with OMP_NUM_THREADS=1 for one thread). The goal is at
// most 1.05 times the inlined loop. The set-up checks both give the same
// image.
#include "carpaint/cpa2/CarPaintData.h"
#include "decode/Cpa2CPU.h"
#include "decode/DecoderRegistry.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/testing/SmallMaterial.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr int side = 256;
constexpr float sizeMM = 50.0f;

struct Fixture
{
    Fixture()
    {
        KELMIRO::cpa2::CarPaintData paint;
        paint.diffuse = 0.2f;
        paint.numLobes = 5;
        for (int l = 0; l < 5; ++l)
            paint.lobes[static_cast<std::size_t>(l)] = {0.3f, 0.05f + 0.05f * static_cast<float>(l), 0.04f};
        paint.colorTable.resize(16, 16, 1, 3);
        for (std::uint64_t i = 0; i < paint.colorTable.elementCount(); ++i)
            paint.colorTable.data()[i] = 0.5f + 0.001f * static_cast<float>(i);
        paint.colorTable.colorSpec = ymf::resource::colorSpecSRGB_E();
        if (paint.writeToYmf(&file.materialNode(), "", nullptr) == nullptr)
            throw std::runtime_error("paint not written");
        decoder = KELMIRO::decode::createCPUDecoder(file.materialNode().getRepresentation(0),
                                                    ymf::resource::colorSpecSRGB_E(),
                                                    ymf::TextureOrigin::BOTTOM_LEFT, nullptr);
        if (!decoder)
            throw std::runtime_error("no decoder");
        image.assign(side * side * 3, 0.0f);
    }

    void preview()
    {
        decoder->preview(ymf::resource::StridedRange(image.data(), 3), {}, false, side, side, sizeMM, sizeMM,
                         ymf::TextureOrigin::TOP_LEFT);
    }

    // What the base does for an equal-origin square preview, written out.
    void inlined()
    {
        const float view[3] = {0.0f, 0.0f, 1.0f};
        const float scale = decoder->widthMM() == 0.0f ? 1.0f : sizeMM / decoder->widthMM();
        const float offsetV = -scale; // the decoder is bottom-left, the image top-left
        float* const image0 = image.data();
#pragma omp parallel for schedule(dynamic)
        for (int r = 0; r < side; ++r) {
            float* out = image0 + static_cast<std::size_t>(r) * side * 3;
            float opacity = 1.0f;
            const double b = (r + 0.5) / side;
            const double e = 2.0 * b - 1.0;
            for (int c = 0; c < side; ++c) {
                const double x = 1.0 - 2.0 * ((c + 0.5) / side);
                const double norm = std::sqrt(x * x + e * e + 1.0);
                const float light[3] = {static_cast<float>(x / norm), static_cast<float>(-e / norm),
                                        static_cast<float>(1.0 / norm)};
                const float uv[2] = {scale * (c + 0.5f) / side, scale * (r + 0.5f) / side + offsetV};
                decoder->evaluate(out, &opacity, light, view, uv, nullptr);
                out += 3;
            }
        }
    }

    ymf::node_testing::SmallMaterial file;
    KELMIRO::decode::CPUDecoderPtr decoder;
    std::vector<float> image;
};

bool sameImage(Fixture& f)
{
    f.preview();
    const std::vector<float> viaBase = f.image;
    f.inlined();
    return viaBase == f.image;
}

Fixture& fixture()
{
    static Fixture instance;
    static const bool same = sameImage(instance);
    if (!same)
        throw std::runtime_error("preview and inlined loop disagree");
    return instance;
}

void BM_Cpa2PreviewThroughBase(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        f.preview();
        benchmark::DoNotOptimize(f.image.data());
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_Cpa2PreviewThroughBase)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Cpa2PreviewInlinedLoop(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        f.inlined();
        benchmark::DoNotOptimize(f.image.data());
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_Cpa2PreviewInlinedLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
