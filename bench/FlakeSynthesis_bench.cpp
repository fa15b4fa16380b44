// Flake texture synthesis of the VudUrira2 encoder.
//
// Per bin at 512 x 512 x 3 from 12-pixel patches with an overlap of 4 and a
// border of 4 (the importers' settings): classic image quilting written here
// (random patch, minimum-error cut, the same tiles and canvas, nothing else)
// is the baseline of the one-set synthesis (goal: at most 1.5 times) and of
// the two-set synthesis with the pair's intensity models fitted once, as the
// flake stage caches them (goal: at most 2.5 times).
// The flake stage on a measurement of five 64 x 64 flake images at 1, 2, 4
// and 8 threads (NUMBER_OF_PROCESSORS), and a full encode (both stages) of
// five 512 x 512 x 3 flake images into 24 x 12 bins at 8 threads (goal: at
// most 30 s on 8 cores).
// Every bin allocates a few images of the texture size; where fresh pages are
// expensive (virtual machines), glibc's allocator churn can dominate, which
// GLIBC_TUNABLES=glibc.malloc.mmap_threshold=268435456 takes out of the
// comparison.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "fitting/carpaint/BTFDataAdaptor.h"
#include "fitting/carpaint/CarPaintEncoder.h"
#include "fitting/carpaint/MakeTileableFilter.h"
#include "fitting/carpaint/NormalDistribAdjustment.h"
#include "fitting/carpaint/PatchMergeMinCut.h"
#include "fitting/carpaint/TextureSynthesis.h"
#include "fitting/carpaint/testing/FlakeImages.h"
#include "fitting/carpaint/testing/FlakePatches.h"
#include "fitting/utils/RandomNumbers.h"
#include "utils/Histogram.h"
#include "utils/Progress.h"
#include "ymf/colorspec/ColorSpecFactories.h"

namespace {

using namespace KELMIRO::fitting::carpaint;
using Texture = KELMIRO::utils::Texture<float>;

constexpr std::uint64_t textureSize = 512;
constexpr std::int32_t patchSize = 12;
constexpr std::int32_t overlap = 4;
constexpr std::int32_t border = 4;

const std::deque<Texture>& lowerPatches()
{
    static const auto patches = testing::flakePatches(200, patchSize, 1);
    return patches;
}

const std::deque<Texture>& upperPatches()
{
    static const auto patches = testing::flakePatches(200, patchSize, 2, 0.6f);
    return patches;
}

void classicQuilting(benchmark::State& state)
{
    const auto patches = testing::pointersTo(lowerPatches());
    const std::int64_t side = textureSize + 2 * border;
    const std::int32_t step = patchSize - overlap;
    const std::int32_t tiles = static_cast<std::int32_t>((side + step - overlap - 1) / step);
    for (auto _ : state) {
        std::mt19937 generator(51);
        auto canvas = std::make_shared<vk::Image<float>>(side, side, 1, 3);
        auto tile = std::make_shared<vk::Image<float>>(patchSize, patchSize, 1, 3);
        texsynth::PatchMergeMinCut merger;
        merger.setWorkspaceCount(1);
        for (std::int32_t r = 0; r < tiles; ++r)
            for (std::int32_t q = 0; q < tiles; ++q) {
                const Texture& patch = *patches[KELMIRO::fitting::utils::uniformIndex(generator, patches.size())];
                std::copy(patch.data(), patch.data() + patch.elementCount(), tile->data());
                std::vector<texsynth::PlacedPatch> neighbours;
                if (r > 0)
                    neighbours.push_back(
                        {q * step, (r - 1) * step,
                         texsynth::PatchRegion(canvas, q * step, (r - 1) * step, patchSize, patchSize, false)});
                if (q > 0)
                    neighbours.push_back(
                        {(q - 1) * step, r * step,
                         texsynth::PatchRegion(canvas, (q - 1) * step, r * step, patchSize, patchSize, false)});
                texsynth::PlacedPatch placed{q * step, r * step,
                                             texsynth::PatchRegion(tile, 0, 0, patchSize, patchSize, false)};
                float cost = 0.0f;
                merger.merge(placed, neighbours, cost, 0);
                texsynth::pastePatch(*canvas, q * step, r * step, overlap, placed.region);
            }
        benchmark::DoNotOptimize(canvas->data());
    }
}
BENCHMARK(classicQuilting)->Unit(benchmark::kMillisecond);

void oneSetSynthesis(benchmark::State& state)
{
    const auto patches = testing::pointersTo(lowerPatches());
    for (auto _ : state) {
        std::mt19937 generator(51);
        Texture output(textureSize, textureSize, 1, 3);
        texsynth::synthesizeTexture(output, patches, overlap, border, generator);
        benchmark::DoNotOptimize(output.data());
    }
}
BENCHMARK(oneSetSynthesis)->Unit(benchmark::kMillisecond);

texsynth::PatchSetWithModels withModels(const std::deque<Texture>& patches,
                                        const texsynth::HistogramAdjustmentMethod& method)
{
    texsynth::PatchSetWithModels set;
    set.patches = testing::pointersTo(patches);
    for (std::uint64_t c = 0; c < 3; ++c) {
        KELMIRO::utils::Histogram histogram;
        histogram.reset(method.binCount(), -0.2f, 1.2f);
        for (const Texture& patch : patches)
            histogram.add(patch.data() + c, patch.width() * patch.height(), 3);
        set.models.push_back(method.fitModel(histogram));
    }
    return set;
}

void twoSetSynthesis(benchmark::State& state)
{
    const texsynth::NormalDistribAdjustmentMethod method(4.0f);
    const texsynth::PatchSetWithModels sets[2]
        = {withModels(lowerPatches(), method), withModels(upperPatches(), method)};
    const float weights[2] = {0.75f, 0.25f};
    for (auto _ : state) {
        std::mt19937 generator(51);
        Texture canvas(textureSize + 2 * border, textureSize + 2 * border, 1, 3);
        texsynth::synthesizeInterpolatedTexture(canvas, sets, weights, 2, method, overlap, 1, generator, {});
        Texture output(textureSize, textureSize, 1, 3);
        makeseamless::makeTileable(output, vk::ImageView<float, float>(canvas), border);
        benchmark::DoNotOptimize(output.data());
    }
}
BENCHMARK(twoSetSynthesis)->Unit(benchmark::kMillisecond);

v2::EncoderSettings runSettings()
{
    v2::EncoderSettings settings;
    return v2::copyEncoderSettings(settings, v2::EncoderSettings());
}

void flakeStage(benchmark::State& state)
{
    const auto measurement = std::make_shared<const vk::measurement::Measurement>(testing::flakeMeasurement(64));
    const v2::EncoderSettings settings = runSettings();
    v2::CarPaintEncoder encoder({}, L"");
    encoder.prepareAndFitBrdf(*measurement, ymf::resource::colorSpecXYZ_E(), settings, KELMIRO::utils::Progress());
    ::setenv("NUMBER_OF_PROCESSORS", std::to_string(state.range(0)).c_str(), 1);
    for (auto _ : state) {
        v2::BTFDataAdaptor adaptor(encoder.getData().flakes);
        encoder.synthesizeFlakes({measurement}, adaptor, ymf::resource::colorSpecXYZ_E(), settings,
                                 KELMIRO::utils::Progress());
    }
    ::unsetenv("NUMBER_OF_PROCESSORS");
}
BENCHMARK(flakeStage)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void fullEncode(benchmark::State& state)
{
    const auto measurement = std::make_shared<const vk::measurement::Measurement>(testing::flakeMeasurement(512));
    const v2::EncoderSettings settings = runSettings();
    ::setenv("NUMBER_OF_PROCESSORS", "8", 1);
    for (auto _ : state) {
        v2::CarPaintEncoder encoder({}, L"");
        encoder.prepareAndFitBrdf(*measurement, ymf::resource::colorSpecXYZ_E(), settings, KELMIRO::utils::Progress());
        v2::BTFDataAdaptor adaptor(encoder.getData().flakes);
        encoder.synthesizeFlakes({measurement}, adaptor, ymf::resource::colorSpecXYZ_E(), settings,
                                 KELMIRO::utils::Progress());
        benchmark::DoNotOptimize(encoder.getData().flakes.patches.data());
    }
    ::unsetenv("NUMBER_OF_PROCESSORS");
}
BENCHMARK(fullEncode)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
