// Resource data at full size: a 4096 x 4096 RGB texture read whole into
// "XYZ,E" through getImage, beside Eigen's product of the same pixels with the
// same 3 x 3 matrix; and two such resources multiplied through the resource
// arithmetic, beside a plain element loop over the same buffers. Inputs and
// destinations are made before timing; everything runs on one thread.
#include "vk/color/ColorTransform.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/resource/Resource.h"

#include <benchmark/benchmark.h>

#include <Eigen/Core>

#include <random>

namespace {

using ymf::resource::Resource;

// Times two resource operations, each paired with a bare loop or matrix product for the same
// arithmetic. randomLevel supplies seeded pixels and colorTexture wraps them as a one-layer sRGB
// resource; equal seeds give both sides of a pair equal inputs. The colour pair writes to a
// separate destination and can repeat freely, while the multiply pair works in place and needs a
// new left operand in every iteration.
constexpr std::uint64_t size = 4096;
constexpr std::uint64_t pixels = size * size;

using RGBPixels = Eigen::Matrix<float, Eigen::Dynamic, 3, Eigen::RowMajor>;

Resource::Level randomLevel(unsigned seed)
{
    Resource::Level image(size, size, 1, 3);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.1f, 1.0f);
    for (std::uint64_t i = 0; i < image.elementCount(); ++i)
        image.data()[i] = value(random);
    return image;
}

Resource colorTexture(unsigned seed)
{
    Resource r(1, ymf::resource::ResourceType::Color, {100.0, 100.0}, ymf::TextureOrigin::TOP_LEFT, true);
    r.appendLayer(std::make_shared<Resource::Layer>(1, randomLevel(seed)), {}, {});
    r.setColorSpec(ymf::resource::colorSpecSRGB_E());
    return r;
}

void GetImageRGBToXYZ(benchmark::State& state)
{
    const Resource r = colorTexture(1);
    Resource::Level image(size, size, 1, 3);
    for (auto _ : state) {
        const auto* result = r.getImage(image, {}, 0, false, std::nullopt, std::nullopt,
                                        ymf::resource::colorSpecXYZ_E(), false);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
}

void EigenProductRGBToXYZ(benchmark::State& state)
{
    const Resource r = colorTexture(1);
    vk::MatrixT<float, 3, 3> m;
    r.colorTransformTo(ymf::resource::colorSpecXYZ_E())->getMatrix(m);
    // Pixels are rows here, and p * transpose(M) for a row gives the same three values as M * p
    // for a column.
    const Eigen::Matrix3f toXYZ = m.transpose();
    const Resource::Level& source = r.getLayers().front()->front();
    Resource::Level image(size, size, 1, 3);
    for (auto _ : state) {
        // The maps are views and copy nothing; row-major storage with three columns matches the
        // interleaved RGB floats, one row for each of the 16777216 pixels.
        const Eigen::Map<const RGBPixels> in(source.data(), Eigen::Index(pixels), 3);
        Eigen::Map<RGBPixels> out(image.data(), Eigen::Index(pixels), 3);
        // noalias writes straight to the destination without a temporary, which is valid because
        // in and out are different buffers.
        out.noalias() = in * toXYZ;
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
    }
}

void MultiplyResources(benchmark::State& state)
{
    const Resource left = colorTexture(2);
    const Resource right = colorTexture(3);
    for (auto _ : state) {
        state.PauseTiming();
        // The product overwrites r, so the copy is renewed with the clock stopped; otherwise the
        // factors would pile up from one iteration to the next.
        Resource r = left;
        state.ResumeTiming();
        r *= right;
        benchmark::DoNotOptimize(r.getLayers().front()->front().data());
        benchmark::ClobberMemory();
    }
}

void PlainLoopMultiply(benchmark::State& state)
{
    const Resource::Level left = randomLevel(2);
    const Resource::Level right = randomLevel(3);
    for (auto _ : state) {
        state.PauseTiming();
        Resource::Level result = left;
        state.ResumeTiming();
        float* a = result.data();
        const float* b = right.data();
        const std::uint64_t n = result.elementCount();
        // One flat pass over 4096 * 4096 * 3 = 50331648 floats; channel order does not matter for
        // an element-wise product.
        for (std::uint64_t i = 0; i < n; ++i)
            a[i] *= b[i];
        benchmark::DoNotOptimize(result.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(GetImageRGBToXYZ)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EigenProductRGBToXYZ)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MultiplyResources)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainLoopMultiply)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
