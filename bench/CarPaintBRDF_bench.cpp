// The VudUrira2 BRDF per pixel: five Cook-Torrance lobes, five GGX lobes,
// the colour-tinted value (evaluateColor over a 32 × 32 RGB table) and the
// flakes (8 θf bins over 4 rows of 16 × 16 RGB patches) over 2^18 stored
// direction pairs and texture positions, each beside a hand-inlined loop of the same
// formulas on the same inputs. One thread; the goal is at most 1.2 times the
// inlined loop. The set-up checks that both give the same values.
#include "carpaint/cpa2/CarPaintBRDF.h"
#include "carpaint/cpa2/CarpaintBTF.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using namespace KELMIRO::cpa2;

// 2^18 = 262144 entries; one benchmark iteration walks them all, so a time of 1 ms per iteration
// is about 3.8 ns per evaluation.
constexpr std::size_t sampleCount = 1 << 18;
constexpr float pi = 3.14159265358979f;

// Parallel arrays: index i picks one view, one light and one texture position. The cookTorrance
// data also carries the flakes and the colour table, while ggx is filled for the lobe runs alone.
struct Inputs
{
    std::vector<Vector3> views, lights;
    std::vector<std::pair<float, float>> positions;
    std::unique_ptr<CarPaintData> cookTorrance = std::make_unique<CarPaintData>();
    std::unique_ptr<CarPaintData> ggx = std::make_unique<CarPaintData>();
    float normal[3] = {0, 0, 1};
};

// Built on the first call and shared by the library and the inlined loops, so both read the same
// memory. The fixed seed gives the same draws on each run with the same standard library.
const Inputs& inputs()
{
    static const Inputs stored = [] {
        Inputs s;
        std::mt19937 random(7);
        // The polar angle ends at 1.45 rad, so z stays at or above cos(1.45) ≈ 0.12. The lobe
        // formulas divide by the view's z, which this keeps away from zero.
        std::uniform_real_distribution<float> theta(0.0f, 1.45f), phi(0.0f, 6.2831853f);
        const auto direction = [&] {
            const float t = theta(random), p = phi(random);
            return Vector3(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t));
        };
        // The range spans negative coordinates and many repeats, so the wrapping and the mirroring
        // by cell in the flake lookup are exercised.
        std::uniform_real_distribution<float> position(-20.0f, 20.0f);
        for (std::size_t i = 0; i < sampleCount; ++i) {
            s.views.push_back(direction());
            s.lights.push_back(direction());
            s.positions.emplace_back(position(random), position(random));
        }
        CarpaintBTF& flakes = s.cookTorrance->flakes;
        // The 8 and the 4 here, and the 16 × 16 patches below, are repeated as literals in
        // inlinedFlakes. Changing one means changing both places.
        flakes.numThetaF = flakes.maxThetaF = 8;
        flakes.numThetaI = flakes.maxThetaI = 4;
        flakes.textureOrigin = ymf::TextureOrigin::TOP_LEFT;
        for (std::uint64_t r = 0; r < 4; ++r) {
            KELMIRO::utils::Texture<vk::half> row(16, 16, 8, 3);
            // The multiplier scatters neighbouring texels over 0 to 1.008: k = 0 gives 0 and k = 1
            // gives 7919 % 1009 = 856, so 0.856. Adding r makes the same texel differ between
            // rows, so reading a wrong texel or row shows up in the comparison.
            for (std::uint64_t k = 0; k < row.elementCount(); ++k)
                row.data()[k] = vk::half(0.001f * static_cast<float>((k * 7919 + r) % 1009));
            flakes.patches.push_back(std::move(row));
        }
        // Both models get the same diffuse part and five differing lobes: l = 0 holds 0.1 and
        // 0.05, l = 4 holds 0.5 and 0.45. The inlined loops run to a literal 5, so numLobes has to
        // stay 5.
        for (CarPaintData* d : {s.cookTorrance.get(), s.ggx.get()}) {
            d->diffuse = 0.2f;
            d->numLobes = 5;
            for (int l = 0; l < 5; ++l)
                d->lobes[static_cast<std::size_t>(l)] = {0.1f * static_cast<float>(l + 1),
                                                         0.05f + 0.1f * static_cast<float>(l), 0.04f};
        }
        // Selects the GGX form in evaluateLobes; the other data set keeps its default model.
        s.ggx->model = 1;
        auto& table = s.cookTorrance->colorTable;
        table.resize(32, 32, 1, 3);
        // Values repeat with the prime period 997 and run from 0.5 to 1.496, so the tint is not
        // constant and does not vanish.
        for (std::uint64_t i = 0; i < table.elementCount(); ++i)
            table.data()[i] = 0.5f + 0.001f * static_cast<float>(i % 997);
        return s;
    }();
    return stored;
}

// Unit half vector. Exactly opposite directions sum to zero, and that zero vector is returned as
// it is instead of being divided by its length.
inline Vector3 half(const Vector3& a, const Vector3& b)
{
    const Vector3 s = a + b;
    const float n = s.norm();
    return n > 0 ? Vector3(s / n) : s;
}

// Here a is the view and b the light, both unit vectors in a frame whose normal is z. The light's
// cosine is part of the result: the diffuse term is multiplied by b(2), and in the lobes it
// cancels one divisor, which leaves a(2) alone below.
inline float inlinedCookTorrance(const CarPaintData& d, const Vector3& a, const Vector3& b)
{
    const Vector3 h = half(a, b);
    const float c = a.dot(h);
    float sum = d.diffuse / pi * b(2);
    // Taking the smaller cosine folds the masking and the shadowing term into one. At a = b =
    // normal the quotient is 2 and the clamp makes it 1.
    const float g = std::clamp(2 * h(2) * std::min(a(2), b(2)) / c, 0.0f, 1.0f);
    // The Fresnel power and the squared cosine do not depend on the lobe, so they are computed
    // once ahead of the loop.
    const float base = 1 - c, base5 = base * base * base * base * base, hz2 = h(2) * h(2);
    for (int l = 0; l < 5; ++l) {
        const auto& lobe = d.lobes[static_cast<std::size_t>(l)];
        const float f = std::clamp(lobe.f0 + (1 - lobe.f0) * base5, 0.0f, 1.0f);
        const float m2 = lobe.roughness * lobe.roughness;
        // The exponent equals -tan²/m² of the half vector's angle, obtained without trigonometry.
        // With hz2 = 0.99, roughness 0.05 gives exp(-4.04) ≈ 0.018 and roughness 0.45 gives
        // exp(-0.05) ≈ 0.95.
        sum += lobe.coefficient * std::exp((hz2 - 1) / (m2 * hz2)) / (m2 * hz2 * hz2) * f * (g / (pi * a(2)));
    }
    return sum;
}

inline float inlinedGGX(const CarPaintData& d, const Vector3& a, const Vector3& b)
{
    const Vector3 h = half(a, b);
    const float c = a.dot(h);
    // Drops the whole value, diffuse part included, and not just the lobes.
    if (c < 0)
        return 0;
    float sum = d.diffuse / pi * b(2);
    const float base = 1 - c, base5 = base * base * base * base * base, hz2 = h(2) * h(2);
    for (int l = 0; l < 5; ++l) {
        const auto& lobe = d.lobes[static_cast<std::size_t>(l)];
        const float s = lobe.roughness * lobe.roughness;
        const float f = std::clamp(lobe.f0 + (1 - lobe.f0) * base5, 0.0f, 1.0f);
        // One Smith factor for the view and one for the light, multiplied. Each is 1 when its
        // cosine is 1, as 2 / (1 + sqrt(s + 1 - s)) = 1.
        const float g = 2 * a(2) / (a(2) + std::sqrt(s + (1 - s) * a(2) * a(2))) * 2 * b(2) /
                        (b(2) + std::sqrt(s + (1 - s) * b(2) * b(2)));
        // The distribution relative to its peak. At hz2 = 1 the quotient would be s / s = 1, so
        // the default joins the formula without a step and also covers an hz2 rounded slightly
        // above 1.
        float dp = 1;
        if (hz2 < 1) {
            const float q = s / (1 + (s - 1) * hz2);
            dp = q * q;
        }
        // The constant is 1 / (4π). Together with 1 / s it restores the peak height that dp leaves
        // out, and the light's cosine has cancelled as in the Cook-Torrance loop.
        sum += 0.07957747f / (s * a(2)) * f * lobe.coefficient * dp * g;
    }
    return sum;
}

// Scales a bilinear lookup in the colour table by the scalar lobe value. The table is addressed by
// the half vector's angle to the normal and by the light's angle to the half vector, not by the
// light's angle to the normal.
inline void inlinedColor(const CarPaintData& d, const Vector3& a, const Vector3& b, float* out)
{
    const float value = inlinedCookTorrance(d, a, b);
    const Vector3 h = half(a, b);
    // Rounding can push a cosine slightly past 1, where acos gives NaN; the clamp prevents that.
    const float thetaF = std::acos(std::clamp(h(2), -1.0f, 1.0f));
    const float thetaI = std::acos(std::clamp(b.dot(h), -1.0f, 1.0f));
    const auto& t = d.colorTable;
    const float w = static_cast<float>(t.width()), hgt = static_cast<float>(t.height());
    // Texel centres lie at half-integers. With 32 columns an angle of π/4 gives 16 - 0.5 = 15.5,
    // an even mix of columns 15 and 16; the clamp holds the border texel for the outer half texel
    // at each end.
    const float x = std::clamp(thetaF / 1.5707964f * w - 0.5f, 0.0f, w - 1);
    const float y = std::clamp(thetaI / 1.5707964f * hgt - 0.5f, 0.0f, hgt - 1);
    // The coordinates are not negative after the clamp, so the cast acts as floor. In the last
    // column x0 is 31 and x1 stays 31, which keeps the read inside the table.
    const auto x0 = static_cast<std::uint64_t>(x), y0 = static_cast<std::uint64_t>(y);
    const std::uint64_t x1 = std::min(x0 + 1, t.width() - 1), y1 = std::min(y0 + 1, t.height() - 1);
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    for (std::uint64_t c = 0; c < 3; ++c) {
        const float top = t(x0, y0, 0, c) * (1 - fx) + t(x1, y0, 0, c) * fx;
        const float bottom = t(x0, y1, 0, c) * (1 - fx) + t(x1, y1, 0, c) * fx;
        out[c] = (top * (1 - fy) + bottom * fy) * value;
    }
}

// Read as (u, v) shifts, one pair per light-angle bin, with the index taken modulo 90. With 8 bins
// the highest index is 2 * 7 + 3 = 17.
constexpr float offsets[90] = {
    0.23372696f, 0.8823387f, 0.48453254f, 0.07937745f, 0.6743741f, 0.08151772f, 0.51032066f, 0.7493743f,
    0.6765019f, 0.5858516f, 0.037327323f, 0.41885048f, 0.7854632f, 0.94888973f, 0.1448226f, 0.9828116f,
    0.0047927117f, 0.07810995f, 0.55755526f, 0.76008856f, 0.836582f, 0.5743566f, 0.6763516f, 0.9535674f,
    0.7144283f, 0.78091973f, 0.3316377f, 0.29216638f, 0.28588766f, 0.6901585f, 0.805456f, 0.060219873f,
    0.0967902f, 0.57444555f, 0.7029143f, 0.36140764f, 0.61031747f, 0.4013195f, 0.48692313f, 0.34395966f,
    0.040075924f, 0.7565069f, 0.25024018f, 0.032680724f, 0.06975968f, 0.24208996f, 0.10169695f, 0.9291969f,
    0.71759665f, 0.18857248f, 0.24339467f, 0.7560654f, 0.33798128f, 0.59975815f, 0.38876382f, 0.06533194f,
    0.86217505f, 0.65697634f, 0.62224054f, 0.08151211f, 0.83343554f, 0.26617134f, 0.5374211f, 0.55899143f,
    0.22896224f, 0.038415268f, 0.97672606f, 0.32839915f, 0.3867798f, 0.44302964f, 0.9824471f, 0.51482916f,
    0.37222824f, 0.14197187f, 0.7082817f, 0.09112955f, 0.77038336f, 0.9127774f, 0.17443164f, 0.96083f,
    0.33288306f, 0.9878704f, 0.77675694f, 0.5663943f, 0.13871233f, 0.46961245f, 0.19066805f, 0.6614294f,
    0.7996986f, 0.9558978f};

// Maps a texel coordinate into 0 to size - 1. The remainder takes the sign of the dividend, hence
// the correction: -3.2 with size 16 floors to -4 and becomes 12. Without floor, the cast would
// round -0.5 to texel 0 instead of 15.
inline std::int64_t wrapped(float value, std::int64_t size)
{
    const std::int64_t r = static_cast<std::int64_t>(std::floor(value)) % size;
    return r < 0 ? r + size : r;
}

// The flake evaluation for this fixture (same origin, no coat, rows of
// 8 slices), written out without the checks on stored sizes.
inline void inlinedFlakes(const CarpaintBTF& f, const Vector3& a, const Vector3& b, std::pair<float, float> uv,
                          float* out)
{
    float u = uv.first, v = uv.second;
    // Shifts or mirrors the position by its integer cell. For v = 1.3, floor(-v) is -2, even, and
    // u moves by half a period. For v = 0.3 it is -1, and u = 1.4 gives 1 % 3 = 1, so u is
    // mirrored; a remainder of 0 mirrors v instead.
    if (static_cast<std::int64_t>(std::floor(-v)) % 2 == 0)
        u += 0.5f;
    else if (static_cast<std::int64_t>(std::fabs(u)) % 3 != 0)
        u = -u;
    else
        v = -v;
    const Vector3 h = half(a, b);
    const float thetaF = std::acos(std::clamp(h(2), -1.0f, 1.0f));
    const float thetaI = std::acos(std::clamp(Vector3(b / b.norm()).dot(h), -1.0f, 1.0f));
    const std::uint64_t n = f.numThetaF;
    // Both angles are measured in bins of π/16. Views and lights stay within 1.45 rad of the
    // normal, so neither position exceeds about 7.4 and the modulo below leaves the bins unchanged
    // here.
    const float pf = thetaF / 1.5707964f * 8.0f, pi2 = thetaI / 1.5707964f * 8.0f;
    const std::uint64_t iF = static_cast<std::uint64_t>(pf) % n, iI = static_cast<std::uint64_t>(pi2) % n;
    const float wF = pf - static_cast<float>(iF), wI = pi2 - static_cast<float>(iI);
    // Eight light-angle bins share four rows. Bin 2 gives rows 1 and 1, bin 3 gives rows 1 and 2,
    // and bin 7 gives rows 3 and 4, where row 4 does not exist and contributes zero.
    const std::uint64_t r0 = static_cast<std::uint64_t>(std::floor(4.0f * static_cast<float>(iI) / 8.0f));
    const std::uint64_t r1 = static_cast<std::uint64_t>(std::floor(4.0f * static_cast<float>(iI + 1) / 8.0f));
    // Each of the two neighbouring light-angle bins has its own shift, so they read different
    // texels even when they fall on the same row.
    const std::int64_t x0 = wrapped(16.0f * (offsets[(2 * iI) % 90] + u), 16);
    const std::int64_t y0 = wrapped(16.0f * (v + offsets[(2 * iI + 1) % 90]), 16);
    const std::int64_t x1 = wrapped(16.0f * (offsets[(2 * iI + 2) % 90] + u), 16);
    const std::int64_t y1 = wrapped(16.0f * (v + offsets[(2 * iI + 3) % 90]), 16);
    float s[4][3] = {};
    const auto texel = [&](std::uint64_t row, std::uint64_t slice, std::int64_t x, std::int64_t y, float* t) {
        // Leaves the zeros of s in place past the last row or slice, so the flakes fade out there
        // instead of reading outside the patches.
        if (row >= 4 || slice >= 8)
            return;
        // Channels vary fastest, then x, y and slice: slice 1, y 2, x 3 starts at ((16 + 2) * 16 +
        // 3) * 3 = 873.
        const vk::half* p = f.patches[row].data() + ((slice * 16 + static_cast<std::uint64_t>(y)) * 16 +
                                                     static_cast<std::uint64_t>(x)) * 3;
        t[0] = p[0];
        t[1] = p[1];
        t[2] = p[2];
    };
    texel(r0, iF, x0, y0, s[0]);
    texel(r0, iF + 1, x0, y0, s[1]);
    texel(r1, iF, x1, y1, s[2]);
    texel(r1, iF + 1, x1, y1, s[3]);
    for (int c = 0; c < 3; ++c) {
        const float top = (1 - wF) * s[0][c] + wF * s[1][c];
        const float bottom = (1 - wF) * s[2][c] + wF * s[3][c];
        out[c] = (1 - wI) * top + wI * bottom;
    }
}

// Compares 263 samples spread over the whole array and throws at the first mismatch, so no timing
// is reported for loops that compute different things.
void checkAgreement()
{
    const Inputs& s = inputs();
    for (std::size_t i = 0; i < sampleCount; i += 997) {
        // The tolerance is absolute up to a magnitude of 1 and relative above it: 1e-4 at 0.01,
        // 1e-3 at 10. A NaN on either side compares false and so counts as a mismatch.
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
        // A copy, so inlinedFlakes below starts from the stored position whatever evaluate does
        // with its argument.
        auto uv = s.positions[i];
        s.cookTorrance->flakes.evaluate(a, s.views[i], s.lights[i], uv, ymf::TextureOrigin::TOP_LEFT, nullptr, 1.0f,
                                        s.normal);
        inlinedFlakes(s.cookTorrance->flakes, s.views[i], s.lights[i], s.positions[i], b);
        for (int c = 0; c < 3; ++c)
            if (!close(a[c], b[c]))
                throw std::logic_error("library and inlined flakes differ");
    }
}

template <class F>
void run(benchmark::State& state, F&& f)
{
    // Runs ahead of the timed loop and also builds the stored inputs, so neither cost enters the
    // measurement. It repeats each time the library calls the benchmark function.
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
        // Consumes the result, since the compiler could otherwise drop the evaluation; the other
        // cases do the same.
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

void BM_Flakes(benchmark::State& state)
{
    run(state, [](const Inputs& s, std::size_t i) {
        float out[3];
        // As a decoder does: the origin it asks for is a value it holds.
        static const ymf::TextureOrigin origin = ymf::TextureOrigin::TOP_LEFT;
        // One empty pointer, meaning no coat, is kept for all samples; inlinedFlakes has no coat
        // term either.
        static const std::shared_ptr<const KELMIRO::brdf::ClearCoatTransmissionModel> noCoat;
        auto uv = s.positions[i];
        s.cookTorrance->flakes.evaluate(out, s.views[i], s.lights[i], uv, origin, noCoat, 1.0f, s.normal);
        benchmark::DoNotOptimize(out);
    });
}
void BM_FlakesInlined(benchmark::State& state)
{
    run(state, [](const Inputs& s, std::size_t i) {
        float out[3];
        inlinedFlakes(s.cookTorrance->flakes, s.views[i], s.lights[i], s.positions[i], out);
        benchmark::DoNotOptimize(out);
    });
}

// Each library case is registered directly before its inlined counterpart, so two adjacent result
// rows give the ratio.
BENCHMARK(BM_CookTorranceLobes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CookTorranceLobesInlined)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GGXLobes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GGXLobesInlined)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Color)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorInlined)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flakes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlakesInlined)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
