// 8-bit sRGB encoding and decoding of a 4096 x 4096 RGB image whose values
// are linear "sRGB,E", through the colour-spec conversions, beside a loop
// written out by hand with the same folded matrix and the same curve. One
// thread; source and destination are made before timing.
#include "ymf/colorspec/ColorSpaceNonlinear.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"

#include "utils/ChromaticitiesToXYZMatrix.h"
#include "vk/color/ChromaticAdaptation.h"
#include "vk/color/ColorTransform.h"
#include "vk/color/ConversionToXYZ.h"

#include <benchmark/benchmark.h>
#include <Eigen/LU>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace ymf::resource;

// Times sRGB encoding of linear floats to bytes and decoding of bytes to linear floats, each
// through the library and through a plain loop. The two input images are filled once from fixed
// seeds and shared by the benchmarks of the same direction. Colour matrices are combined before
// the timed loops, so the plain loops do one 3 x 3 product and one curve per channel. Encoding
// applies the matrix first and the curve second; decoding reverses that order.
constexpr std::size_t pixels = 4096 * 4096;

// Holds three interleaved values per pixel, drawn from 0 up to but not including 1.
const std::vector<float>& linearImage()
{
    static const std::vector<float> values = [] {
        std::vector<float> v(pixels * 3);
        std::mt19937 random(5);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        for (float& x : v)
            x = value(random);
        return v;
    }();
    return values;
}

const std::vector<std::uint8_t>& encodedImage()
{
    static const std::vector<std::uint8_t> values = [] {
        std::vector<std::uint8_t> v(pixels * 3);
        std::mt19937 random(7);
        // Draws int and narrows afterwards, because the standard does not allow
        // uniform_int_distribution over 8-bit types.
        std::uniform_int_distribution<int> value(0, 255);
        for (std::uint8_t& x : v)
            x = static_cast<std::uint8_t>(value(random));
        return v;
    }();
    return values;
}

const vk::Chromaticity d65(0.3127f, 0.3290f);
const vk::Chromaticity equalEnergy(1.0f / 3.0f, 1.0f / 3.0f);

// What the conversions fold: sRGB,E to XYZ, equal energy to D65, XYZ to sRGB.
Matrix3 encodeMatrix()
{
    const vk::ColorSpace& srgb = colorSpaceSRGB_D65();
    // Reads from right to left: to XYZ, then white adaptation, then to linear sRGB. Matrix
    // products do not commute, so the order matters.
    return vk::conversion_from_XYZ(srgb.primaries, srgb.whitePoint)
        * vk::getChromaticAdaptationMatrix(equalEnergy, d65, 0) * colorSpaceSRGB_E().toXYZ;
}

void BM_EncodeThroughColorSpec(benchmark::State& state)
{
    const std::vector<float>& source = linearImage();
    std::vector<std::uint8_t> target(pixels * 3);
    const ColorSpaceNonlinear_sRGB srgb(false, 0, d65);
    ViewingConditions conditions;
    // Has to name the white point of the "sRGB,E" source, the same equal-energy white that
    // encodeMatrix adapts from.
    conditions.whitePoint = equalEnergy;
    for (auto _ : state) {
        transformToColorSpaceNonlinear(srgb, StridedSource<float>{source.data(), 3, source.data() + source.size()},
                                       BasicStridedRange<std::uint8_t>(target.data(), 3), colorSpecSRGB_E(), conditions,
                                       1);
        // Exposing the pointer and clobbering memory makes the compiler treat the written pixels
        // as used, so it cannot drop the stores.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
}

void BM_EncodeHandInlined(benchmark::State& state)
{
    const std::vector<float>& source = linearImage();
    std::vector<std::uint8_t> target(pixels * 3);
    const Matrix3 m = encodeMatrix();
    for (auto _ : state) {
        const float* in = source.data();
        std::uint8_t* out = target.data();
        for (std::size_t i = 0; i < pixels; ++i, in += 3, out += 3) {
            for (int c = 0; c < 3; ++c) {
                const float u = m(c, 0) * in[0] + m(c, 1) * in[1] + m(c, 2) * in[2];
                // The sRGB curve: a straight line near black, a power of 1 / 2.4 above it. For u =
                // 0.5 the result is about 0.7354.
                const float e = u > 0.0031308f ? 1.055f * std::pow(u, 0.41666666f) - 0.055f : 12.92f * u;
                // The negated test sends NaN as well as negative values to 0, and values from 1 up
                // become 255, so the cast gets a number that fits a byte. Adding 0.5 rounds to
                // nearest: 0.7354 * 255 + 0.5 = 188.02 gives 188.
                out[c] = !(e > 0.0f) ? 0 : e >= 1.0f ? 255 : static_cast<std::uint8_t>(e * 255.0 + 0.5);
            }
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
}

// What transformFromColorSpaceNonlinear hands the decoder for "sRGB,E"
// under the default viewing conditions: the transform from Rec. 709
// primaries with equal-energy white to "sRGB,E" and the inverse of Rec. 709
// with D65 white as extra matrix.
struct DecodeChain
{
    std::shared_ptr<const vk::ColorTransform> transform;
    // Applied before transform: it takes XYZ to linear Rec. 709, the input that transform expects.
    Matrix3 extra;
};

DecodeChain decodeChain()
{
    const ViewingConditions conditions = KELMIRO::utils::rec709Chromaticities();
    const auto balanced
        = makeCustomColorSpec(KELMIRO::utils::chromaticitiesToXYZMatrix(conditions.primaries, equalEnergy).colorSpace);
    return {balanced->transformTo(*colorSpecSRGB_E(), 1, 1),
            KELMIRO::utils::chromaticitiesToXYZMatrix(conditions.primaries, d65).toXYZ.inverse()};
}

void BM_DecodeThroughColorSpec(benchmark::State& state)
{
    const std::vector<std::uint8_t>& source = encodedImage();
    std::vector<float> target(pixels * 3);
    const ColorSpaceNonlinear_sRGB srgb(false, 0, d65);
    const DecodeChain chain = decodeChain();
    for (auto _ : state) {
        // The extra matrix is passed by address, so chain has to stay alive across the call.
        srgb.decode(StridedSource<std::uint8_t>{source.data(), 3, source.data() + source.size()},
                    BasicStridedRange<float>(target.data(), 3), &chain.extra, chain.transform, d65);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
}

void BM_DecodeHandInlined(benchmark::State& state)
{
    const std::vector<std::uint8_t>& source = encodedImage();
    std::vector<float> target(pixels * 3);
    const vk::ColorSpace& srgb = colorSpaceSRGB_D65();
    const DecodeChain chain = decodeChain();
    Matrix3 transform;
    chain.transform->getMatrix(transform);
    // Folds the whole chain into one matrix, applied from right to left: sRGB to XYZ, adaptation,
    // extra, transform. The adaptation goes from D65 to D65, so it changes no colour, but it keeps
    // the same steps as the encoding chain.
    const Matrix3 m = transform * chain.extra * vk::getChromaticAdaptationMatrix(d65, d65, 0)
        * vk::conversion_to_XYZ(srgb.primaries, srgb.whitePoint);
    for (auto _ : state) {
        const std::uint8_t* in = source.data();
        float* out = target.data();
        for (std::size_t i = 0; i < pixels; ++i, in += 3, out += 3) {
            // The three linear values are collected first, because each output channel mixes all
            // of them.
            float l[3];
            for (int c = 0; c < 3; ++c) {
                const float x = static_cast<float>(in[c] / 255.0);
                // Undoes the encoding curve; the factors are 1 / 1.055 and 1 / 12.92. Byte 10
                // (0.0392) still takes the straight line and byte 11 (0.0431) the power; byte 188
                // gives about 0.503.
                l[c] = x > 0.04045 ? std::pow((x + 0.055f) * 0.94786733f, 2.4f) : x * 0.07739938f;
            }
            for (int c = 0; c < 3; ++c)
                out[c] = m(c, 0) * l[0] + m(c, 1) * l[1] + m(c, 2) * l[2];
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    // Counts pixels and not channel values, as the other three benchmarks do, so the rates compare
    // directly.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
}

} // namespace

BENCHMARK(BM_EncodeThroughColorSpec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeHandInlined)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeThroughColorSpec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeHandInlined)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
