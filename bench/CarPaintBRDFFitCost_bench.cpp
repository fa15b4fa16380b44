// The VudUrira2 BRDF fit cost function's evaluate beside a hand-inlined loop
// of the same Cook-Torrance lobe formulas, rotation and residual: the goal is
// at most 1.2 times the inlined loop.

#include "fitting/carpaint/CarPaintBRDFFitCostFunction.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using KELMIRO::fitting::carpaint::v2::CarPaintBRDFFitCostFunction;
using KELMIRO::fitting::carpaint::v2::CarPaintBRDFFitSample;
using Vector3f = KELMIRO::fitting::carpaint::v2::Vector3f;
using Matrix3f = vk::MatrixT<float, 3, 3>;

constexpr float degree = 3.14159265f / 180.0f;

// View and light lie in the x-z plane around the normal z. The view angle cycles through 15, 35,
// 55 and 75 degrees, and the light is offset from the mirror direction by -15 up to almost 110
// degrees. With count 20, sample 1 has view 35, offset -8.75 and so light -43.75 degrees.
std::vector<CarPaintBRDFFitSample> makeSamples(int count)
{
    std::vector<CarPaintBRDFFitSample> samples;
    for (int i = 0; i < count; ++i) {
        const float view = (15.0f + 60.0f * static_cast<float>(i % 4) / 3.0f) * degree;
        const float light = -view + (-15.0f + 125.0f * static_cast<float>(i) / static_cast<float>(count)) * degree;
        samples.push_back({{std::sin(view), 0.0f, std::cos(view)},
                           {std::sin(light), 0.0f, std::cos(light)},
                           0.1f + 0.01f * static_cast<float>(i),
                           1.0f});
    }
    return samples;
}

// diffuse, tilt, then roughness, weight, F0 of three lobes
const double parameters[] = {0.2, 0.01, 0.05, 0.3, 0.5, 0.15, 0.2, 0.6, 0.3, 0.1, 0.7};

void costFunctionEvaluate(benchmark::State& state)
{
    const auto samples = makeSamples(static_cast<int>(state.range(0)));
    CarPaintBRDFFitCostFunction cost(&samples, 0, ymf::FresnelVariant(ymf::FresnelVariant::Schlick1994Normalized), 1, 3,
                                     false, 0.5f, true, 1.5f, false, 5.0f);
    // One slot per sample and one more for the range penalty.
    std::vector<double> residuals(samples.size() + 1);
    for (auto _ : state) {
        // Set inside the timed loop, as inlinedLoop also unpacks its parameters in every pass.
        cost.setParameters(parameters);
        cost.evaluate(residuals.data());
        benchmark::DoNotOptimize(residuals.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples.size()));
}

void inlinedLoop(benchmark::State& state)
{
    const auto samples = makeSamples(static_cast<int>(state.range(0)));
    std::vector<double> residuals(samples.size() + 1);
    const float pi = 3.14159265358979f;
    // The lobe count is a run-time value in the fit as well.
    int lobes = 3;
    // The compiler must now assume that lobes may have changed, so it can't unroll the lobe loops
    // for a known 3. The arrays below hold three lobes at most.
    benchmark::DoNotOptimize(lobes);
    for (auto _ : state) {
        const double* p = parameters;
        const float diffuse = static_cast<float>(p[0]);
        const float tilt = static_cast<float>(p[1]);
        float roughness[3], weight[3], f0[3];
        for (int l = 0; l < lobes; ++l) {
            // Each lobe takes three values after diffuse and tilt: lobe 1 starts at p[5] with
            // roughness 0.15, weight 0.2 and F0 0.6.
            roughness[l] = static_cast<float>(p[2 + 3 * l]);
            weight[l] = static_cast<float>(p[3 + 3 * l]);
            f0[l] = static_cast<float>(p[4 + 3 * l]);
        }
        double weightSum = 0.0;
        for (const auto& s : samples)
            weightSum += s.weight;
        // Makes the weights sum to 1: 20 samples of weight 1 give 0.05. A zero sum falls back to 1
        // to avoid the division.
        const double f = weightSum > 0.0 ? 1.0 / weightSum : 1.0;
        const Vector3f a(0.0f, 1.0f, 0.0f);
        const float c = std::cos(tilt), sn = std::sin(tilt);
        Matrix3f cross;
        cross << 0.0f, -a(2), a(1), a(2), 0.0f, -a(0), -a(1), a(0), 0.0f;
        // Rodrigues' formula for a turn by tilt around the y axis. It moves z towards +x, so tilt
        // 0.01 takes (0, 0, 1) to about (0.01, 0, 1).
        const Matrix3f r = c * Matrix3f::Identity() + (1.0f - c) * (a * a.transpose()) + sn * cross;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto& s = samples[i];
            const Vector3f v = r * Vector3f(s.view[0], s.view[1], s.view[2]);
            const Vector3f l = r * Vector3f(s.light[0], s.light[1], s.light[2]);
            const Vector3f sum = v + l;
            const float length = sum.norm();
            // Exactly opposite directions sum to zero and have no half vector, so the sum is kept
            // undivided.
            const Vector3f h = length > 0.0f ? Vector3f(sum / length) : sum;
            const float cosine = v.dot(h);
            // value is the BRDF times the light's cosine, hence l(2) here. In the specular term
            // that factor cancels against the denominator, which leaves only v(2) in common.
            float value = diffuse / pi * l(2);
            // The smaller cosine covers masking and shadowing at once. The lower clamp removes the
            // lobes when the light is below the surface, as in sample 196 of 200 with its light at
            // 92.5 degrees.
            const float g = std::clamp(2.0f * h(2) * std::min(v(2), l(2)) / cosine, 0.0f, 1.0f);
            const float base = 1.0f - cosine;
            const float base5 = base * base * base * base * base;
            const float hz2 = h(2) * h(2);
            const float common = g / (pi * v(2));
            for (int k = 0; k < lobes; ++k) {
                float fresnel = std::clamp(f0[k] + (1.0f - f0[k]) * base5, 0.0f, 1.0f);
                // Normalizes Schlick's term to 1 at normal incidence; with F0 0.5 it rises to 2 at
                // grazing angles. The lower bound keeps an F0 of 0 from dividing by zero.
                fresnel /= std::max(f0[k], 1e-8f);
                const float m2 = roughness[k] * roughness[k];
                // Beckmann distribution without its pi, which is already in common. The exponent
                // is -tan²/m² of the half vector's angle, so a half vector along z gives 1/m²,
                // about 44.4 for roughness 0.15.
                const float d = std::exp((hz2 - 1.0f) / (m2 * hz2)) / (m2 * hz2 * hz2);
                value += weight[k] * d * fresnel * common;
            }
            residuals[i] = (double{s.value} - double{value}) * s.weight * f;
        }
        // Each value out of range adds 10. The parameters above give 10 in total, as the first
        // lobe's roughness 0.05 is below 0.0675.
        double penalty = (diffuse < 0.0f || diffuse > 1.0f) ? 10.0 : 0.0;
        for (int k = 0; k < lobes; ++k) {
            if (weight[k] < 0.0f || weight[k] > 1.0f)
                penalty += 10.0;
            // Compared in double, where the float nearest to 0.005 is slightly smaller and so
            // counts as out of range.
            if (double{f0[k]} < 0.005 || f0[k] > 1.0f)
                penalty += 10.0;
            if (roughness[k] < 0.0675f || roughness[k] > 0.6f)
                penalty += 10.0;
            // The limit is 5 degrees in radians. The test sits inside the lobe loop, so a larger
            // tilt adds 10 per lobe, 30 for three.
            if (std::abs(tilt) > 0.08726646f)
                penalty += 10.0;
        }
        // Stored without the sample weights or the factor f, so its size doesn't depend on the
        // number of samples.
        residuals[samples.size()] = penalty;
        benchmark::DoNotOptimize(residuals.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples.size()));
}

// Both functions run with the same sample counts, so compare them at equal arguments.
BENCHMARK(costFunctionEvaluate)->Arg(20)->Arg(200);
BENCHMARK(inlinedLoop)->Arg(20)->Arg(200);

} // namespace

BENCHMARK_MAIN();
