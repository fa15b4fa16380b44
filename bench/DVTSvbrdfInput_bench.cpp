// The imaging SVBRDF input's spectral getRadiance over every pixel of a
// spectralized 512 x 512 image, beside the same read written out by hand:
// the pixel straight from the sample's image, its colour through the same
// transform to XYZ,E and the same lookup spectralizer. Both run on one
// thread, the way each fitting worker reads its own pixels.
#include "fitting/svbrdffitting/DVTSvbrdfInputData.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

#include "fitting/testing/ImagingMeasurement.h"
#include "fitting/utils/CommonWavelengthSpectra.h"
#include "fitting/utils/Spectralizer.h"
#include "utils/Progress.h"
#include "vk/color/ColorTransform.h"
#include "vk/color/SpectrumArray.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/MeasuredColorSpecs.h"

namespace {

using KELMIRO::fitting::svbrdffitting::DVTSvbrdfInputData;
using KELMIRO::fitting::svbrdffitting::SampleIndex;

constexpr std::uint64_t size = 512;

// Built on the first call and kept until the program ends, so both benchmarks read the same
// pixels. Each calls it before its timed loop, which keeps the cost of making the measurement out
// of the results.
const std::shared_ptr<const vk::measurement::Measurement>& measurement()
{
    static const auto m = [] {
        KELMIRO::fitting::testing::TwoMaterialImaging setup;
        setup.size = size;
        return std::make_shared<const vk::measurement::Measurement>(
            KELMIRO::fitting::testing::twoMaterialMeasurement(setup));
    }();
    return m;
}

void BM_GetRadianceSpectralized(benchmark::State& state)
{
    const KELMIRO::utils::Progress progress;
    const DVTSvbrdfInputData<float> input(*measurement(), {true, KELMIRO::fitting::svbrdffitting::None}, progress);
    // Lives outside the loops so that one vector serves every pixel.
    std::vector<float> values;
    for (auto _ : state) {
        float sum = 0.0f;
        for (std::uint64_t y = 0; y < size; ++y)
            for (std::uint64_t x = 0; x < size; ++x) {
                input.getRadiance(
                    {x, y, 1, 0, KELMIRO::fitting::svbrdffitting::Spectral, KELMIRO::fitting::svbrdffitting::Point},
                    values);
                // One spectral value per pixel is enough to keep the read in use; the spectrum
                // needs at least 11 entries for it.
                sum += values[10];
            }
        benchmark::DoNotOptimize(sum);
    }
    // An item is one pixel, 262144 per iteration, so the items per second of the two benchmarks
    // compare directly.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(size * size));
}
BENCHMARK(BM_GetRadianceSpectralized)->Unit(benchmark::kMillisecond);

void BM_HandInlinedSpectralizedRead(benchmark::State& state)
{
    const auto collected = KELMIRO::fitting::utils::collectSpectraOnCommonWavelengths(measurement());
    vk::SpectrumArray lookup;
    // The map only views the floats of the collected wavelengths, so those must outlive this
    // assignment.
    lookup.wavelengths() = Eigen::Map<const Eigen::VectorXf>(collected->wavelengths.data(),
                                                             static_cast<Eigen::Index>(collected->wavelengths.size()));
    lookup.values() = collected->spectra;
    const KELMIRO::fitting::utils::LookupSpectralizer spectralizer(lookup);
    // The same sample index, 1, as the third entry of the index passed to getRadiance above.
    const vk::measurement::Sample& sample = *measurement()->getSample(1);
    // Made once before timing; inside the loop only apply is paid for.
    const auto toXYZ = ymf::resource::makeColorSpec(sample.getColorSpecification())
                           ->transformTo(*ymf::resource::colorSpecXYZ_E(), 1, 1);
    const vk::Image<float>& image = sample.getValue();
    std::vector<float> values;
    for (auto _ : state) {
        float sum = 0.0f;
        for (std::uint64_t y = 0; y < size; ++y)
            for (std::uint64_t x = 0; x < size; ++x) {
                // Rows are read upside down: y = 0 takes row 511 and y = 511 takes row 0. The
                // pointer to channel 0 then serves as a span of three floats, which relies on a
                // pixel's channels lying next to each other in memory.
                const float* v = &image(x, size - 1 - y, 0, 0);
                std::array<float, 3> xyz;
                toXYZ->apply(std::span<const float>(v, 3), xyz);
                values = spectralizer.spectralize(xyz);
                sum += values[10];
            }
        // Without a visible use of the sum the compiler could drop the whole loop.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(size * size));
}
BENCHMARK(BM_HandInlinedSpectralizedRead)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
