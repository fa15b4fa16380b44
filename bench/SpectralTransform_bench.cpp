// Projecting a 1024 x 1024 image of 31-wavelength spectra (400 to 700 nm by
// 10 nm) onto CIE XYZ through the colour library's transform, beside Eigen's
// product of the same pixels with the same 31 x 3 matrix. Both run on one
// thread (transforms are applied per image region by their callers' parallel
// loops) and write into a destination filled once before timing; the
// source spectra are made before timing too.
#include "vk/color/CIETables.h"
#include "vk/color/IntegrationMatrix.h"
#include "vk/color/MatrixColorTransform.h"
#include "vk/color/Resampling.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr std::size_t pixels = 1024 * 1024;
constexpr Eigen::Index wavelengths = 31;

using Pixels = Eigen::Matrix<float, Eigen::Dynamic, wavelengths, Eigen::RowMajor>;
using XYZPixels = Eigen::Matrix<float, Eigen::Dynamic, 3, Eigen::RowMajor>;

const std::vector<float>& spectra()
{
    static const std::vector<float> values = [] {
        std::vector<float> v(pixels * wavelengths);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        for (float& x : v)
            x = value(random);
        return v;
    }();
    return values;
}

// Wavelengths x 3: the 1931 functions on the grid, integrated.
const vk::TransformMatrix& projection()
{
    static const vk::TransformMatrix matrix = [] {
        const vk::SpectrumArray cmf = vk::resampled(vk::getCIEXYZ_1931(), vk::getRegularWavelengths(400.0f, 700.0f, 10.0f));
        const Eigen::MatrixXf m = vk::rectangularIntegrationMatrix(cmf);
        return vk::TransformMatrix(m / m.col(1).sum());
    }();
    return matrix;
}

void ColorTransformSpectraToXYZ(benchmark::State& state)
{
    const auto transform = vk::GenericMatrixColorTransform::makeFromSpectral(projection(), nullptr);
    const std::vector<float>& source = spectra();
    std::vector<float> xyz(pixels * 3, 0.0f);
    for (auto _ : state) {
        transform->apply(source, xyz);
        benchmark::DoNotOptimize(xyz.data());
        benchmark::ClobberMemory();
    }
}

void EigenProductSpectraToXYZ(benchmark::State& state)
{
    const Eigen::Matrix<float, wavelengths, 3> m = projection();
    const std::vector<float>& source = spectra();
    std::vector<float> xyz(pixels * 3, 0.0f);
    for (auto _ : state) {
        const Eigen::Map<const Pixels> in(source.data(), Eigen::Index(pixels), wavelengths);
        Eigen::Map<XYZPixels> out(xyz.data(), Eigen::Index(pixels), 3);
        out.noalias() = in * m;
        benchmark::DoNotOptimize(xyz.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(ColorTransformSpectraToXYZ)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EigenProductSpectraToXYZ)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
