// The VudUrira2 BRDF per pixel: five Cook-Torrance lobes, five GGX lobes and
// the colour-tinted value (evaluateColor over a 32 × 32 RGB table) over
// 2^18 stored direction pairs, each beside a hand-inlined loop of the same
// formulas on the same inputs. One thread; the goal is at most 1.2 times the
// inlined loop. The set-up checks that both give the same values.
#include "carpaint/cpa2/CarPaintBRDF.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using namespace KELMIRO::cpa2;

constexpr std::size_t sampleCount = 1 << 18;
constexpr float pi = 3.14159265358979f;

struct Inputs
{
    std::vector<Vector3> views, lights;
    std::unique_ptr<CarPaintData> cookTorrance = std::make_unique<CarPaintData>();
    std::unique_ptr<CarPaintData> ggx = std::make_unique<CarPaintData>();
    float normal[3] = {0, 0, 1};
};

const Inputs& inputs()
{
    static const Inputs stored = [] {
        Inputs s;
        std::mt19937 random(7);
        std::uniform_real_distribution<float> theta(0.0f, 1.45f), phi(0.0f, 6.2831853f);
        const auto direction = [&] {
            const float t = theta(random), p = phi(random);
            return Vector3(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t));
        };
        for (std::size_t i = 0; i < sampleCount; ++i) {
            s.views.push_back(direction());
            s.lights.push_back(direction());
        }
        for (CarPaintData* d : {s.cookTorrance.get(), s.ggx.get()}) {
            d->diffuse = 0.2f;
            d->numLobes = 5;
            for (int l = 0; l < 5; ++l)
                d->lobes[static_cast<std::size_t>(l)] = {0.1f * static_cast<float>(l + 1),
                                                         0.05f + 0.1f * static_cast<float>(l), 0.04f};
        }
        s.ggx->model = 1;
        auto& table = s.cookTorrance->colorTable;
        table.resize(32, 32, 1, 3);
        for (std::uint64_t i = 0; i < table.elementCount(); ++i)
            table.data()[i] = 0.5f + 0.001f * static_cast<float>(i % 997);
        return s;
    }();
    return stored;
}

inline Vector3 half(const Vector3& a, const Vector3& b)
{
    const Vector3 s = a + b;
    const float n = s.norm();
    return n > 0 ? Vector3(s / n) : s;
}

inline float inlinedCookTorrance(const CarPaintData& d, const Vector3& a, const Vector3& b)
{
    const Vector3 h = half(a, b);
    const float c = a.dot(h);
    float sum = d.diffuse / pi * b(2);
    const float g = std::clamp(2 * h(2) * std::min(a(2), b(2)) / c, 0.0f, 1.0f);
    const float base = 1 - c, base5 = base * base * base * base * base, hz2 = h(2) * h(2);
    for (int l = 0; l < 5; ++l) {
        const auto& lobe = d.lobes[static_cast<std::size_t>(l)];
        const float f = std::clamp(lobe.f0 + (1 - lobe.f0) * base5, 0.0f, 1.0f);
        const float m2 = lobe.roughness * lobe.roughness;
        sum += lobe.coefficient * std::exp((hz2 - 1) / (m2 * hz2)) / (m2 * hz2 * hz2) * f * (g / (pi * a(2)));
    }
    return sum;
}

inline float inlinedGGX(const CarPaintData& d, const Vector3& a, const Vector3& b)
{
    const Vector3 h = half(a, b);
    const float c = a.dot(h);
    if (c < 0)
        return 0;
    float sum = d.diffuse / pi * b(2);
    const float base = 1 - c, base5 = base * base * base * base * base, hz2 = h(2) * h(2);
    for (int l = 0; l < 5; ++l) {
        const auto& lobe = d.lobes[static_cast<std::size_t>(l)];
        const float s = lobe.roughness * lobe.roughness;
        const float f = std::clamp(lobe.f0 + (1 - lobe.f0) * base5, 0.0f, 1.0f);
        const float g = 2 * a(2) / (a(2) + std::sqrt(s + (1 - s) * a(2) * a(2))) * 2 * b(2) /
                        (b(2) + std::sqrt(s + (1 - s) * b(2) * b(2)));
        float dp = 1;
        if (hz2 < 1) {
            const float q = s / (1 + (s - 1) * hz2);
            dp = q * q;
        }
        sum += 0.07957747f / (s * a(2)) * f * lobe.coefficient * dp * g;
    }
    return sum;
}

inline void inlinedColor(const CarPaintData& d, const Vector3& a, const Vector3& b, float* out)
{
    const float value = inlinedCookTorrance(d, a, b);
    const Vector3 h = half(a, b);
    const float thetaF = std::acos(std::clamp(h(2), -1.0f, 1.0f));
    const float thetaI = std::acos(std::clamp(b.dot(h), -1.0f, 1.0f));
    const auto& t = d.colorTable;
    const float w = static_cast<float>(t.width()), hgt = static_cast<float>(t.height());
    const float x = std::clamp(thetaF / 1.5707964f * w - 0.5f, 0.0f, w - 1);
    const float y = std::clamp(thetaI / 1.5707964f * hgt - 0.5f, 0.0f, hgt - 1);
    const auto x0 = static_cast<std::uint64_t>(x), y0 = static_cast<std::uint64_t>(y);
    const std::uint64_t x1 = std::min(x0 + 1, t.width() - 1), y1 = std::min(y0 + 1, t.height() - 1);
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    for (std::uint64_t c = 0; c < 3; ++c) {
        const float top = t(x0, y0, 0, c) * (1 - fx) + t(x1, y0, 0, c) * fx;
        const float bottom = t(x0, y1, 0, c) * (1 - fx) + t(x1, y1, 0, c) * fx;
        out[c] = (top * (1 - fy) + bottom * fy) * value;
    }
}

void checkAgreement()
{
    const Inputs& s = inputs();
    for (std::size_t i = 0; i < sampleCount; i += 997) {
        const auto close = [](float a, float b) { return std::abs(a - b) <= 1e-4f * std::max(1.0f, std::abs(b)); };
        if (!close(CarPaintBRDF::evaluateLobes(*s.cookTorrance, s.views[i], s.lights[i]),
                   inlinedCookTorrance(*s.cookTorrance, s.views[i], s.lights[i])) ||
            !close(CarPaintBRDF::evaluateLobes(*s.ggx, s.views[i], s.lights[i]),
                   inlinedGGX(*s.ggx, s.views[i], s.lights[i])))
            throw std::logic_error("library and inlined lobes differ");
        float a[3], b[3];
        CarPaintBRDF::evaluateColor(a, 1.0f, *s.cookTorrance, nullptr, 1.0f, s.normal, s.cookTorrance->colorTable,
                                    s.views[i], s.lights[i]);
        inlinedColor(*s.cookTorrance, s.views[i], s.lights[i], b);
        for (int c = 0; c < 3; ++c)
            if (!close(a[c], b[c]))
                throw std::logic_error("library and inlined colours differ");
    }
}

template <class F>
void run(benchmark::State& state, F&& f)
{
    checkAgreement();
    const Inputs& s = inputs();
    for (auto _ : state)
        for (std::size_t i = 0; i < sampleCount; ++i)
            f(s, i);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * sampleCount));
}

void BM_CookTorranceLobes(benchmark::State& state)
{
    run(state, [](const Inputs& s, std::size_t i) {
        benchmark::DoNotOptimize(CarPaintBRDF::evaluateLobes(*s.cookTorrance, s.views[i], s.lights[i]));
    });
}
void BM_CookTorranceLobesInlined(benchmark::State& state)
{
    run(state, [](const Inputs& s, std::size_t i) {
        benchmark::DoNotOptimize(inlinedCookTorrance(*s.cookTorrance, s.views[i], s.lights[i]));
    });
}
void BM_GGXLobes(benchmark::State& state)
{
    run(state, [](const Inputs& s, std::size_t i) {
        benchmark::DoNotOptimize(CarPaintBRDF::evaluateLobes(*s.ggx, s.views[i], s.lights[i]));
    });
}
void BM_GGXLobesInlined(benchmark::State& state)
{
    run(state, [](const Inputs& s, std::size_t i) {
        benchmark::DoNotOptimize(inlinedGGX(*s.ggx, s.views[i], s.lights[i]));
    });
}
void BM_Color(benchmark::State& state)
{
    run(state, [](const Inputs& s, std::size_t i) {
        float out[3];
        CarPaintBRDF::evaluateColor(out, 1.0f, *s.cookTorrance, nullptr, 1.0f, s.normal, s.cookTorrance->colorTable,
                                    s.views[i], s.lights[i]);
        benchmark::DoNotOptimize(out);
    });
}
void BM_ColorInlined(benchmark::State& state)
{
    run(state, [](const Inputs& s, std::size_t i) {
        float out[3];
        inlinedColor(*s.cookTorrance, s.views[i], s.lights[i], out);
        benchmark::DoNotOptimize(out);
    });
}

BENCHMARK(BM_CookTorranceLobes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CookTorranceLobesInlined)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GGXLobes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GGXLobesInlined)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Color)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorInlined)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
