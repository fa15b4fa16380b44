// computeDecodedStatistics of an SVBRDF material with 1024 x 1024 diffuse,
// specular and height maps, beside the same work written out by hand: the
// CPU decoder made from the same item, the 128 x 1024 evaluate calls of the
// dominant colour over the same lights and positions with the same sums, and
// the height map's range. One thread; the goal is at most 1.05 times the
// hand-written loop. The set-up checks that both give the same colour.
#include "decode/CPUDecoder.h"
#include "decode/DecoderRegistry.h"
#include "decode/SvbrdfCPU.h"
#include "materials/DecodedStatisticsComputation.h"
#include "materials/YmfMaterialHandler.h"
#include "materials/testing/SvbrdfMaterialFiles.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/resource/TreeViewItems.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using Libraries::Materials::Descriptor::Color3;

// Owns a material file in a temporary folder of its own, the handler that opened it and the item
// made by that handler.
struct Material
{
    Material()
    {
        // The random part of the name keeps runs at the same time from sharing a folder.
        folder = fs::temp_directory_path() / fs::unique_path("decoded-statistics-%%%%-%%%%");
        fs::create_directories(folder);
        Libraries::Materials::testing::writeSvbrdfMaterialFile(
            folder / "material.ymf",
            {.widthMM = 60.0, .heightMM = 40.0, .texels = 1024, .heights = std::make_pair(0.1f, 0.6f)});
        handler
            = std::make_unique<Libraries::Materials::Files::YmfMaterialHandler>(folder / "material.ymf", true, true);
        if (!handler->selectFirstMaterial(false))
            throw std::runtime_error("no material");
        item = handler->createMaterialItem(false);
    }
    // The item goes before the handler that created it, and both go before the files they came
    // from. The error code overload keeps a failed removal from throwing out of the destructor.
    ~Material()
    {
        item.reset();
        handler.reset();
        boost::system::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    std::unique_ptr<Libraries::Materials::Files::YmfMaterialHandler> handler;
    std::shared_ptr<ymf::resource::TreeViewMaterialItem> item;
};

// One material for the whole process, made on first use, so the check and both benchmarks work on
// the same item.
Material& material()
{
    static Material stored;
    return stored;
}

// The same work with nothing between the caller and the decoder.
Color3 handWritten(ymf::resource::TreeViewMaterialItem& item, float& depth)
{
    auto* representation = dynamic_cast<ymf::resource::YmfRepresentationItem*>(item.child(0));
    KELMIRO::decode::CPUDecoderPtr created = KELMIRO::decode::createCPUDecoderFromItem(
        representation, ymf::resource::colorSpecXYZ_E(), ymf::TextureOrigin::BOTTOM_LEFT, nullptr);
    // Only a reference into the decoder that created owns, so created has to stay in scope. A
    // decoder of another type makes this cast throw.
    const auto& decoder = dynamic_cast<const KELMIRO::decode::SvbrdfCPU&>(*created);

    const auto& level = decoder.svbrdf->parameterResource(26)->getLayers().front()->front();
    // Both ends start from element 0, so the level must hold at least one value.
    float low = level.data()[0], high = level.data()[0];
    for (std::uint64_t i = 1; i < level.elementCount(); ++i) {
        low = std::min(low, level.data()[i]);
        high = std::max(high, level.data()[i]);
    }
    // A map that spans the written heights 0.1 to 0.6 gives a depth of 500.
    depth = (high - low) * 1000.0f;

    const float w = decoder.widthMM(), h = decoder.heightMM();
    // Sine and cosine of 45 degrees: each light is tilted that far from the normal, while the view
    // looks straight along it.
    const float s = std::sin(0.7853982f), c = std::cos(0.7853982f);
    const float view[3] = {0.0f, 0.0f, 1.0f};
    float out[3];
    double total[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < 128; ++i) {
        // Turns i into one of 128 even steps around the normal. For i = 32 the inner product is 90
        // degrees, so theta is pi / 2 and the light lies towards +x; i = 0 puts it towards -y.
        const auto theta = static_cast<float>(static_cast<double>(static_cast<float>(i) * 360.0f * 0.0078125f / 180.0f)
                                              * std::numbers::pi);
        const float light[3] = {s * std::sin(theta), -s * std::cos(theta), c};
        // Multiplying by pi and dividing by the light's z turns a value of z / pi into 1. At 45
        // degrees the factor is about 4.44.
        const double scale = std::numbers::pi / static_cast<double>(light[2]);
        double sum[3] = {0.0, 0.0, 0.0};
        for (int j = 0; j < 32; ++j)
            for (int k = 0; k < 32; ++k) {
                // A 32 x 32 grid over a 20 x 20 window in the middle of the material, in steps of
                // 0.625, divided by the size to give uv. With a width of 60, k = 0 gives 20 / 60 =
                // 0.333 and k = 31 gives 39.375 / 60 = 0.656; the window's far edge itself is not
                // sampled.
                const float uv[2] = {(w / 2.0f - 10.0f + 20.0f * static_cast<float>(k) / 32.0f) / w,
                                     (h / 2.0f - 10.0f + 20.0f * static_cast<float>(j) / 32.0f) / h};
                decoder.evaluate(out, nullptr, light, view, uv, nullptr);
                for (int ch = 0; ch < 3; ++ch)
                    sum[ch] += static_cast<double>(out[ch]) * scale;
            }
        // Mean over the 32 x 32 = 1024 positions of this light; the return below multiplies by
        // 0.0078125 = 1 / 128 for the mean over the lights.
        for (int ch = 0; ch < 3; ++ch)
            total[ch] += sum[ch] / 1024.0;
    }
    return {static_cast<float>(total[0] * 0.0078125), static_cast<float>(total[1] * 0.0078125),
            static_cast<float>(total[2] * 0.0078125)};
}

bool sameColour()
{
    float depth = 0.0f;
    const Color3 direct = handWritten(*material().item, depth);
    const auto statistics = Libraries::Materials::Descriptor::computeDecodedStatistics(std::nullopt, material().item);
    // The tolerance is relative with a small absolute part, so that channels at or near zero can
    // still match. A channel of 0.5 may differ by about 5.1e-6.
    for (int ch = 0; ch < 3; ++ch)
        if (std::abs(direct[ch] - (*statistics.dominantColor)[ch]) > 1e-5f * std::abs(direct[ch]) + 1e-7f)
            return false;
    return std::abs(depth - *statistics.displacementMaxValue) < 1e-3f;
}

// Also warms the item's conversion caches, which the first decoder fills.
bool prepared()
{
    // The comparison runs once per process, however often the benchmark functions are entered.
    static const bool same = sameColour();
    return same;
}

void BM_ComputeDecodedStatistics(benchmark::State& state)
{
    if (!prepared()) {
        state.SkipWithError("the statistics differ from the hand-written loop");
        return;
    }
    for (auto _ : state) {
        auto statistics = Libraries::Materials::Descriptor::computeDecodedStatistics(std::nullopt, material().item);
        benchmark::DoNotOptimize(statistics);
    }
}

void BM_HandWrittenEvaluateLoop(benchmark::State& state)
{
    if (!prepared()) {
        // This only marks the run as failed; the return is what leaves before the timed loop.
        state.SkipWithError("the statistics differ from the hand-written loop");
        return;
    }
    // Each iteration creates its decoder anew inside handWritten, so that cost is part of the
    // timing.
    for (auto _ : state) {
        float depth = 0.0f;
        Color3 colour = handWritten(*material().item, depth);
        benchmark::DoNotOptimize(colour);
        benchmark::DoNotOptimize(depth);
    }
}

} // namespace

// Measured by wall clock, which would also show work done on threads other than the benchmark's
// own.
BENCHMARK(BM_HandWrittenEvaluateLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ComputeDecodedStatistics)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
