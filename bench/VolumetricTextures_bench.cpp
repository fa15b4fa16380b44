// The volumetric texture decoder's load for the GLSL renderer (material
// reading, multi-flux tables, extinction basis, textures and shader) beside
// the bare engine solves that load makes: 15 thicknesses x 31 wavelengths =
// 465 calls of compute on one engine built the same way. The ratio of the
// two is the decoder's overhead over the radiative transfer itself.
//
// Compare pinned to one core with repetitions, e.g.
// taskset -c 3 decoders_volumetric_textures_bench --benchmark_repetitions=10
#include "brdf/VolumetricSpectra.h"
#include "brdf/YmfTranslucentMaterial.h"
#include "decode/MultifluxData.h"
#include "decode/VolumetricTextures.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/resource/YmfRepresentationItem.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using KELMIRO::translucency::YmfTranslucentMaterial;

YmfTranslucentMaterial benchMaterial()
{
    YmfTranslucentMaterial material;
    material.ior = 1.5;
    material.g = 0.3;
    material.sigmaA = ymf::resource::UniformColor(0.05f, 0.1f, 0.4f, ymf::resource::colorSpecSRGB_E());
    material.sigmaS = ymf::resource::UniformColor(2.0f, 2.5f, 3.0f, ymf::resource::colorSpecSRGB_E());
    return material;
}

void BM_VolumetricGlslLoad(benchmark::State& state)
{
    const auto item = benchMaterial().toRepresentationItem();
    for (auto _ : state) {
        KELMIRO::decode::VolumetricTextures decoder;
        const bool loaded = decoder.initFromItem(item.get(), ymf::resource::colorSpecSRGB_E(),
                                                 ymf::TextureOrigin::BOTTOM_LEFT, 1, nullptr);
        if (!loaded || !decoder.multiflux().present) {
            state.SkipWithError("volumetric decoder did not load");
            return;
        }
        benchmark::DoNotOptimize(decoder.textureCount());
    }
}
BENCHMARK(BM_VolumetricGlslLoad)->Unit(benchmark::kMillisecond);

// The same 465 solves with the engine alone.
void BM_BareEngineSolves(benchmark::State& state)
{
    const YmfTranslucentMaterial material = benchMaterial();
    KELMIRO::decode::MultifluxData data;
    data.setParameters(material);
    const auto channels = std::make_shared<const KELMIRO::multiflux::Channels>(data.ior);
    const auto engine = data.createEngine(channels);
    const std::vector<double> thicknesses = KELMIRO::decode::logSpacedThicknesses(0.0, 15.0, 15);
    std::vector<double> out(engine->outputCount());
    if (data.wavelengths.size() != 31) {
        state.SkipWithError("expected 31 wavelengths");
        return;
    }
    for (auto _ : state) {
        for (double thickness : thicknesses)
            for (Eigen::Index j = 0; j < data.absorption.size(); ++j)
                engine->compute(data.absorption.getValues()[j], data.scattering.getValues()[j], thickness, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_BareEngineSolves)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
