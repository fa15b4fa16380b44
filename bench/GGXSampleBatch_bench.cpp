// One sample evaluation of a 3-channel isotropic GGX model (separable Smith,
// Schlick Fresnel, the model of preset 45) over one million stored direction
// pairs, beside a hand-inlined loop of the same GGX formulas on the same
// samples. Both run on one thread; the goal is at most 1.25 times the time
// of the inlined loop per sample. The set-up checks that both give the same
// values within 1e-5.
#include "brdf/GGXBrdfModel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

// 1,048,576 direction pairs.
constexpr std::size_t sampleCount = 1 << 20;
constexpr std::size_t channels = 3;

// Directions are packed as x, y, z, so pair i starts at element 3 * i in both vectors. The
// remaining members are the same for every sample.
struct Samples
{
    std::vector<float> lights, views;
    float normal[3] = {0.0f, 0.0f, 1.0f};
    float diffuse[channels] = {0.5f, 0.3f, 0.2f};
    float specular[channels] = {0.9f, 0.8f, 0.7f};
    float alpha = 0.25f;
    float f0 = 0.04f;
};

const Samples& samples()
{
    static const Samples stored = [] {
        Samples s;
        // The fixed seed gives the same directions on every run with the same standard library, so
        // timings stay comparable.
        std::mt19937 random(5);
        // Polar angles stay below 1.5 radians, short of the horizon at about 1.571. Every cosine
        // to the normal is thus at least about 0.07, well above the cutoff in inlinedSample, so
        // grazing views never skip the lobe here.
        std::uniform_real_distribution<float> theta(0.0f, 1.5f);
        std::uniform_real_distribution<float> phi(0.0f, 6.2831853f);
        const auto direction = [&](std::vector<float>& to) {
            const float t = theta(random), p = phi(random);
            to.push_back(std::sin(t) * std::cos(p));
            to.push_back(std::sin(t) * std::sin(p));
            to.push_back(std::cos(t));
        };
        for (std::size_t i = 0; i < sampleCount; ++i) {
            direction(s.lights);
            direction(s.views);
        }
        return s;
    }();
    return stored;
}

// The GGX formulas of the model written out for this one configuration.
inline void inlinedSample(const Samples& s, const float* l, const float* v, float* out)
{
    constexpr float cutoff = 0.008726535f;
    const float* n = s.normal;
    // Clamping makes a light below the surface give zero for both the diffuse and the specular
    // part. The view cosine stays unclamped, because the cutoff test below rejects small and
    // negative values before it is used as a divisor.
    const float cosLight = std::max(n[0] * l[0] + n[1] * l[1] + n[2] * l[2], 0.0f);
    const float cosView = n[0] * v[0] + n[1] * v[1] + n[2] * v[2];
    const float d = cosLight * 0.31830987f;
    float h[3] = {l[0] + v[0], l[1] + v[1], l[2] + v[2]};
    const float length = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    // Exactly opposite directions add up to a zero vector. Skipping the division leaves h at zero,
    // so nh is 0, fails the cutoff and the lobe stays 0 instead of becoming NaN.
    if (length != 0.0f) {
        h[0] /= length;
        h[1] /= length;
        h[2] /= length;
    }
    const float nh = n[0] * h[0] + n[1] * h[1] + n[2] * h[2];
    const float vh = v[0] * h[0] + v[1] * h[1] + v[2] * h[2];
    float lobe = 0.0f;
    if (cosView >= cutoff && nh >= cutoff && vh >= 0.0f) {
        const float a = s.alpha * s.alpha;
        const float nh2 = nh * nh;
        float distribution;
        // Rounding can push nh2 to 1 or slightly above. The peak value used then agrees with the
        // general formula, where c becomes a / a = 1. With alpha 0.25, a is 0.0625 and the peak is
        // about 5.09.
        if (nh2 >= 1.0f) {
            distribution = 1.0f / (3.1415927f * a);
        } else {
            const float c = a / (nh2 * a + 1.0f - nh2);
            distribution = c * c / (3.1415927f * a);
        }
        const float gl =
            cosLight > 0.0f ? 2.0f * cosLight / (cosLight + std::sqrt(cosLight * cosLight * (1.0f - a) + a)) : 0.0f;
        const float gv = 2.0f * cosView / (cosView + std::sqrt(cosView * cosView * (1.0f - a) + a));
        // The usual divisor 4 * cosLight * cosView has lost its light cosine, so the lobe is
        // already weighted by that cosine, just as d is for the diffuse part.
        lobe = distribution * gl * gv / (4.0f * cosView);
    }
    // Schlick's fifth power: at vh = 1 the factor is f0 = 0.04, and it rises to 1 at vh = 0.
    const float m = 1.0f - std::max(vh, 0.0f);
    const float fresnel = s.f0 + (1.0f - s.f0) * (m * m * m * m * m);
    for (std::size_t c = 0; c < channels; ++c)
        out[c] = d * s.diffuse[c] + lobe * fresnel * s.specular[c];
}

const KELMIRO::brdf::GGXBrdfModelSmithFSchlick<float, 1, 0>& model()
{
    static const KELMIRO::brdf::GGXBrdfModelSmithFSchlick<float, 1, 0> instance;
    return instance;
}

// Checks every 97th pair, 10,811 in all, which keeps the set-up short while covering the whole
// range.
bool sameValues()
{
    const Samples& s = samples();
    for (std::size_t i = 0; i < sampleCount; i += 97) {
        float a[channels], b[channels];
        model().evaluateSampleBatch(a, channels, s.normal, 0.0f, s.diffuse, s.specular, &s.alpha, &s.f0,
                                    &s.lights[3 * i], &s.views[3 * i], 1.0f, nullptr, nullptr);
        inlinedSample(s, &s.lights[3 * i], &s.views[3 * i], b);
        // The tolerance is absolute up to a magnitude of 1 and relative above it: a value of 5 may
        // differ by 5e-5. The negated comparison also makes NaN count as a difference.
        for (std::size_t c = 0; c < channels; ++c)
            if (!(std::fabs(a[c] - b[c]) <= 1e-5f * std::max(1.0f, std::fabs(b[c]))))
                return false;
    }
    return true;
}

void BM_GGXEvaluateSampleBatch(benchmark::State& state)
{
    const Samples& s = samples();
    if (!sameValues()) {
        state.SkipWithError("the model and the inlined loop differ by more than 1e-5");
        return;
    }
    const auto& m = model();
    // Every sample has its own output slot, so writing about 12 MB per pass is part of the
    // measured time, as it is in the inlined loop.
    std::vector<float> out(channels * sampleCount);
    for (auto _ : state) {
        for (std::size_t i = 0; i < sampleCount; ++i)
            m.evaluateSampleBatch(&out[channels * i], channels, s.normal, 0.0f, s.diffuse, s.specular, &s.alpha,
                                  &s.f0, &s.lights[3 * i], &s.views[3 * i], 1.0f, nullptr, nullptr);
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the stored results as observed, so it cannot drop the writes of
        // one pass because the next overwrites them.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * sampleCount);
}

// Does not compare the values itself; that check runs in the model's benchmark.
void BM_GGXInlinedLoop(benchmark::State& state)
{
    const Samples& s = samples();
    std::vector<float> out(channels * sampleCount);
    for (auto _ : state) {
        for (std::size_t i = 0; i < sampleCount; ++i)
            inlinedSample(s, &s.lights[3 * i], &s.views[3 * i], &out[channels * i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * sampleCount);
}

BENCHMARK(BM_GGXEvaluateSampleBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GGXInlinedLoop)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
