// The first car-paint model per pixel: evaluateCarPaintBrdf (three lobes
// under the coat, a 32 x 32 x 16 RGB half-difference colour table) and
// CarPaintBTF::evaluate (16 views x 16 lights of 32 x 32 RGB patches, light
// table from the interpolation-table build), each over 4096 direction pairs
// and texture positions, beside a hand-inlined loop of the same formulas on
// the same inputs. Both sides run on one thread. The inlined loops check
// their sums against the library once before timing.
#include "carpaint/carpaint/CarPaintBTF.h"
#include "decode/common/LerpLUT.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <numbers>
#include <random>
#include <vector>

namespace {

using namespace KELMIRO::carpaint;

// One benchmark iteration covers all pairs, and each pair counts as one processed item.
constexpr int pairCount = 4096;
constexpr float pi = std::numbers::pi_v<float>;

// Parallel arrays: entry i of all four belongs to the same sample.
struct Inputs
{
    std::vector<Direction> views;
    std::vector<Direction> lights;
    std::vector<float> us;
    std::vector<float> vs;
};

// Uniform in the polar angle, not in solid angle, so directions crowd towards the normal. With
// maxTheta below π/2, z stays positive, which the divisions by the cosines rely on.
Direction randomDirection(std::mt19937& random, float maxTheta)
{
    std::uniform_real_distribution<float> theta(0.0f, maxTheta);
    std::uniform_real_distribution<float> phi(0.0f, 2.0f * pi);
    const float t = theta(random);
    const float p = phi(random);
    return Direction(std::cos(p) * std::sin(t), std::sin(p) * std::sin(t), std::cos(t));
}

// Filled once from a fixed seed and shared by all four benchmarks. The limit of 1.4 rad keeps z at
// or above about 0.17, and the texture coordinates include negative values, so the fractional part
// is exercised.
const Inputs& inputs()
{
    static const Inputs in = [] {
        Inputs result;
        std::mt19937 random(11);
        std::uniform_real_distribution<float> coordinate(-3.0f, 3.0f);
        for (int i = 0; i < pairCount; ++i) {
            result.views.push_back(randomDirection(random, 1.4f));
            result.lights.push_back(randomDirection(random, 1.4f));
            result.us.push_back(coordinate(random));
            result.vs.push_back(coordinate(random));
        }
        return result;
    }();
    return in;
}

struct BrdfData
{
    CarPaintBRDF brdf;
    CarPaintColorTable table;
};

// Built on first use and constant afterwards, so library and inlined loop read the same lobes and
// the same table.
const BrdfData& brdfData()
{
    static const BrdfData data = [] {
        BrdfData d;
        d.brdf.binderIOR = 1.5f;
        d.brdf.diffuse = 0.3f;
        d.brdf.lobeCount = 3;
        d.brdf.lobes[0] = {0.4f, 0.1f, 0.05f};
        d.brdf.lobes[1] = {0.3f, 0.25f, 0.04f};
        d.brdf.lobes[2] = {0.2f, 0.5f, 0.03f};
        std::vector<float> values(32 * 32 * 16 * 3);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        for (float& v : values)
            v = value(random);
        // The last three header numbers are the bin counts, and the values must fill them: 32 * 32
        // * 16 * 3 = 49152, laid out as inlinedBrdf indexes them.
        d.table.setFromParameterChunks({-1.0f, 32.0f, 32.0f, 16.0f}, values);
        return d;
    }();
    return data;
}

// The same BRDF written out in one function.
inline void inlinedBrdf(float* out, const BrdfData& d, const Direction& view, const Direction& light)
{
    const float n = d.brdf.binderIOR;
    const float eta = 1.0f / n;
    // Refracts a direction at the flat coat and gives the unpolarised Fresnel reflectance r. As
    // eta is 1 / 1.5, k is at least 0.55 and the root is real. At normal incidence rs and rp are
    // -0.2 and 0.2, so r is 0.04.
    const auto refract = [&](const Direction& w, Direction& t, float& r) {
        const float c = w.z();
        const float k = 1.0f - (1.0f - c * c) * eta * eta;
        const float ct = std::sqrt(k);
        // The refracted direction points down into the coat, hence the negative z.
        t = Direction(eta * w.x(), eta * w.y(), -ct);
        const float rs = (c - n * ct) / (c + n * ct);
        const float rp = (n * c - ct) / (n * c + ct);
        r = std::clamp(0.5f * (rs * rs + rp * rp), 0.0f, 1.0f);
    };
    Direction tl;
    Direction tv;
    float rl = 0.0f;
    float rv = 0.0f;
    refract(light, tl, rl);
    refract(view, tv, rv);
    // Negated so that both directions point up again; the lobes below are evaluated with the
    // directions inside the coat, not with the outer ones.
    const Direction a = -tv;
    const Direction b = -tl;
    Direction h = (a + b).normalized();
    const float cd = a.dot(h);
    // The shadowing and the masking term, capped at 1. They share the divisor cd, the cosine
    // between view and half vector, which equals that of the light.
    const float g = std::min({1.0f, 2.0f * h.z() * b.z() / cd, 2.0f * h.z() * a.z() / cd});
    float lobes = d.brdf.diffuse / pi * b.z();
    const float hz2 = h.z() * h.z();
    // The Fresnel power depends on the angle alone, so the lobes share it.
    const float fb = std::pow(1.0f - cd, 5.0f);
    for (int i = 0; i < d.brdf.lobeCount; ++i) {
        const CarPaintLobe& lobe = d.brdf.lobes[static_cast<std::size_t>(i)];
        const float m2 = lobe.roughness * lobe.roughness;
        // Fresnel times the Beckmann distribution, whose exponent equals -tan²/m². The light's
        // cosine is already included, so a.z() is the one cosine left in the divisor.
        lobes += lobe.weight * (fb * (1.0f - lobe.f0) + lobe.f0) * std::exp((hz2 - 1.0f) / (m2 * hz2))
            / (m2 * hz2 * hz2) * g / (pi * a.z());
    }
    // Light loses the reflected share on its way in and again on its way out: 0.96 * 0.96 ≈ 0.92
    // at normal incidence. The last factor replaces the light's cosine inside the coat, contained
    // in lobes, by the one outside.
    const float value = lobes * (1.0f - rl) * (1.0f - rv) * light.z() / b.z();

    // From here on the outer directions are used: the colour table is addressed by the unrefracted
    // half vector and by the light relative to it.
    const Direction hh = (view + light).normalized();
    const float thetaH = std::acos(std::clamp(hh.z(), -1.0f, 1.0f));
    const float st = std::sqrt(hh.x() * hh.x() + hh.y() * hh.y());
    // Cosine and sine of the half vector's azimuth. When it coincides with the normal the azimuth
    // is undefined and zero is taken, which avoids 0 / 0.
    const float cp = st > 0.0f ? hh.x() / st : 1.0f;
    const float sp = st > 0.0f ? hh.y() / st : 0.0f;
    // Turns the light about z by the half vector's azimuth and then about y by its polar angle, so
    // that the half vector becomes the z axis. The result (dx, y1, dz) gives the difference
    // angles.
    const float x1 = cp * light.x() + sp * light.y();
    const float y1 = -sp * light.x() + cp * light.y();
    const float dx = hh.z() * x1 - st * light.z();
    const float dz = st * x1 + hh.z() * light.z();
    const float thetaD = std::acos(std::clamp(dz, -1.0f, 1.0f));
    float phiD = std::atan2(y1, dx);
    // atan2 gives -π to π, while the table's last axis runs from 0 to 2π.
    if (phiD < 0.0f)
        phiD += 2.0f * pi;
    const CarPaintColorTable& t = d.table;
    // The polar axes have nodes at both ends, hence n - 1: π/4 gives 15.5, halfway between nodes
    // 15 and 16. The azimuth is periodic and uses n, so with 16 bins a position of 15.5 mixes bins
    // 15 and 0.
    const float fh = thetaH * static_cast<float>(t.nThetaH - 1) / (pi / 2);
    const float fd = thetaD * static_cast<float>(t.nThetaD - 1) / (pi / 2);
    const float fp = phiD * static_cast<float>(t.nPhiD) / (2.0f * pi);
    const int h0 = std::min(static_cast<int>(fh), t.nThetaH - 1);
    const int h1 = std::min(t.nThetaH - 1, h0 + 1);
    const int d0 = std::min(static_cast<int>(fd), t.nThetaD - 1);
    const int d1 = std::min(t.nThetaD - 1, d0 + 1);
    // An azimuth rounded up to 2π gives position 16, which the modulo maps to bin 0. The weight we
    // is taken from fp itself and not from p0, so it is 0 in that case instead of 16.
    const int p0 = static_cast<int>(fp) % t.nPhiD;
    const int p1 = (p0 + 1) % t.nPhiD;
    const float wa = fh - static_cast<float>(h0);
    const float wb = fd - static_cast<float>(d0);
    const float we = fp - std::floor(fp);
    // Three colour values per cell, with the azimuth varying fastest and the half angle slowest.
    const auto at = [&](int i, int j, int k) { return t.values.data() + ((i * t.nThetaD + j) * t.nPhiD + k) * 3; };
    for (int c = 0; c < 3; ++c) {
        // Trilinear mix: lo holds the blend at the lower half-angle node and hi the one at the
        // upper; wa joins them before the scalar value is applied.
        const float lo = (1 - wb) * ((1 - we) * at(h0, d0, p0)[c] + we * at(h0, d0, p1)[c])
            + wb * ((1 - we) * at(h0, d1, p0)[c] + we * at(h0, d1, p1)[c]);
        const float hi = (1 - wb) * ((1 - we) * at(h1, d0, p0)[c] + we * at(h1, d0, p1)[c])
            + wb * ((1 - we) * at(h1, d1, p0)[c] + we * at(h1, d1, p1)[c]);
        out[c] = ((1 - wa) * lo + wa * hi) * value;
    }
}

// Built once, step by step in the order the data depends on: directions, their points, view
// weights, patches with their numbers, then the decoding tables.
CarPaintBTF& btfData()
{
    static CarPaintBTF btf = [] {
        CarPaintBTF b;
        b.setup(3, {32, 32}, {256, 256}, 11.8f, true);
        std::mt19937 random(5);
        // The views lie in the x-z plane at polar angles 0, 0.09, up to 1.35 rad. inlinedFlakes
        // needs them in ascending order for its search and the first one at the normal for its
        // special case.
        for (int i = 0; i < 16; ++i)
            b.viewDirs.push_back(Direction(std::sin(0.09f * i), 0.0f, std::cos(0.09f * i)));
        for (int i = 0; i < 16; ++i)
            b.lightDirs.push_back(randomDirection(random, 1.3f));
        directionsToPoints(b.lightDirs, b.lightPoints, 1);
        directionsToPoints(b.viewDirs, b.viewPoints, 1);
        std::vector<HalfImage> images;
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        for (int p = 0; p < 64; ++p) {
            HalfImage& image = images.emplace_back(32, 32, 1, 3);
            for (std::uint64_t i = 0; i < image.elementCount(); ++i)
                image.data()[i] = vk::half(value(random));
        }
        // Comes before the loop below, which sizes the number list by rowsPerView.
        b.updateViewWeights();
        std::vector<std::int32_t> numbers;
        // The bounds are inclusive, so the numbers 0 to 63 match the 64 images above.
        std::uniform_int_distribution<std::int32_t> patch(0, 63);
        for (std::size_t view = 0; view < 16; ++view)
            for (std::size_t k = 0; k < 16 * b.synthCols * b.rowsPerView[view]; ++k)
                numbers.push_back(patch(random));
        b.setPatchesAndSynthTable(images, numbers);
        b.prepareDecoding(false, nullptr);
        return b;
    }();
    return btf;
}

// CarPaintBTF::evaluate for roughScale 1 written out in one function.
inline void inlinedFlakes(float* out, const CarPaintBTF& b, const Direction& view, const Direction& light, float u,
                          float v)
{
    // The add lambda below accumulates, so the output has to start at zero.
    out[0] = out[1] = out[2] = 0.0f;
    const float thetaV = std::acos(std::clamp(view.z(), -1.0f, 1.0f));
    float phiV = std::atan2(view.y(), view.x());
    if (phiV < 0.0f)
        phiV += 2.0f * pi;
    const std::size_t nViews = b.viewTheta.size();
    const std::size_t nLights = b.lightDirs.size();
    // Finds the last measured view whose angle does not exceed thetaV: 0.2 rad lies between 0.18
    // and 0.27 and gives e = 2. Beyond 1.35 rad it stays at the last view, and k then equals
    // nViews.
    std::size_t e = 0;
    while (e + 1 < nViews && b.viewTheta[e + 1] <= thetaV)
        ++e;
    // Finds, for view i, the tile and the texel within it. Subtracting the floor makes the texture
    // periodic also for negative coordinates: u = -0.25 acts as 0.75. The height is scaled by the
    // view's weight, as views differ in their number of rows.
    const auto tileOf = [&](std::size_t i, std::uint64_t& t, std::uint64_t& x, std::uint64_t& y) {
        const auto X = static_cast<std::uint64_t>(std::floor((u - std::floor(u)) * static_cast<float>(b.synthWidth)));
        const auto Y = static_cast<std::uint64_t>(
            std::floor((v - std::floor(v)) * static_cast<float>(b.synthHeight) * b.viewWeight[i]));
        // Tiles are numbered row by row, and both modulos keep the number within the view's own
        // grid.
        t = (X / b.patchWidth) % b.synthCols + b.synthCols * ((Y / b.patchHeight) % b.rowsPerView[i]);
        x = X % b.patchWidth;
        y = Y % b.patchHeight;
        // The tile number also fixes the orientation, which varies repeated patches. Swapping x
        // and y needs square patches and comes before the mirroring: in tile 6, texel (3, 10)
        // becomes (10, 3) and then (10, 28).
        if (t % 3 == 0)
            std::swap(x, y);
        if (t % 2 == 1)
            x = b.patchWidth - 1 - x;
        if (t % 4 == 0)
            y = b.patchHeight - 1 - y;
        if (t % 4 == 1 || t % 4 == 3)
            x = b.patchWidth - 1 - x;
        if (t % 4 == 2 || t % 4 == 3)
            y = b.patchHeight - 1 - y;
    };
    // Turns the light by the view's azimuth, since the stored views all have azimuth zero and only
    // the relative azimuth counts.
    const float cp = std::cos(phiV);
    const float sp = std::sin(phiV);
    const float lx = light.x() * cp + light.y() * sp;
    const float ly = light.y() * cp - light.x() * sp;
    // Stereographic projection of the hemisphere into the unit square: a light at the normal lands
    // at (0.5, 0.5), one on the horizon along x at (1, 0.5).
    const float px = 0.5f + 0.5f * lx / (1.0f + light.z());
    const float py = 0.5f + 0.5f * ly / (1.0f + light.z());
    const std::size_t k = e + 1;
    float t = 0.0f;
    float wk = 0.0f;
    if (k < nViews) {
        t = (thetaV - b.viewTheta[e]) / (b.viewTheta[k] - b.viewTheta[e]);
        // The constants are exp(-1/2) and 1 - exp(-1/2), so the bracket falls from 1 at t = 0 to 0
        // at t = 1 and wk rises from 0 to 1. At t = 0.5 it is about 0.76.
        wk = 1.0f - std::pow((std::exp(-t * t / 2.0f) - 0.60653067f) / 0.39346933f, 4.0f);
    } else {
        // Past the last view there is no neighbour to blend with; t runs to the horizon instead,
        // so the last view fades to zero at π/2.
        t = (thetaV - b.viewTheta[e]) / (pi / 2 - b.viewTheta[e]);
    }
    // The same curve mirrored, 1 at t = 0 and 0 at t = 1. The two weights are not normalised:
    // halfway between two views both are about 0.76.
    const float we = 1.0f - std::pow((std::exp(-(1.0f - t) * (1.0f - t) / 2.0f) - 0.60653067f) / 0.39346933f, 4.0f);
    const auto& entry1 = KELMIRO::decode::lerp_lut::lookup(b.lightLUT, px, py);
    // Adds view j, weighted by w, over the three lights of the table entry. The texel position
    // depends on the view alone, so it is found once ahead of the light loop.
    const auto add = [&](std::size_t j, float w, const KELMIRO::utils::HemisphereLerpLUT::Entry& entry) {
        std::uint64_t tile = 0;
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        tileOf(j, tile, x, y);
        for (int i = 0; i < 3; ++i) {
            const auto l = static_cast<std::size_t>(entry.indices[static_cast<std::size_t>(i)]);
            // Skips indices that name no measured light; the weights of the others are not
            // rescaled.
            if (l >= nLights)
                continue;
            // The maps are stored view by view: with 16 lights, view 2 and light 5 are at 2 * 16 +
            // 5 = 37.
            const auto& map = b.synthMaps[j * nLights + l];
            const HalfImage& patch = b.patches[static_cast<std::size_t>(map.patches[tile])];
            const vk::half* texel = &patch(x, y, 0, 0);
            const float weight = entry.weights[static_cast<std::size_t>(i)] * w;
            for (int c = 0; c < 3; ++c)
                out[c] += weight * static_cast<float>(texel[c]);
        }
    };
    // At the normal a view has no azimuth, so for the first view just the light's distance from
    // the centre is kept and placed on the x axis. The lookup then does not change when the view
    // turns around the normal.
    if (e == 0)
        add(e, we, KELMIRO::decode::lerp_lut::lookup(b.lightLUT, 0.5f + std::hypot(px - 0.5f, py - 0.5f), 0.5f));
    else
        add(e, we, entry1);
    if (k < nViews)
        add(k, wk, entry1);
}

// The static makes the comparison run once per process, although each benchmark calls it. It
// compares sums over all pairs and channels with a relative tolerance of 1e-3, which absorbs the
// rounding of single precision, and aborts when they differ by more.
void checkAgreement()
{
    static const bool checked = [] {
        const Inputs& in = inputs();
        float sumLibrary = 0.0f;
        float sumInlined = 0.0f;
        float flakesLibrary = 0.0f;
        float flakesInlined = 0.0f;
        for (int i = 0; i < pairCount; ++i) {
            float a[3];
            float b[3];
            evaluateCarPaintBrdf(a, 1.0f, brdfData().brdf, brdfData().table, in.views[i], in.lights[i]);
            inlinedBrdf(b, brdfData(), in.views[i], in.lights[i]);
            sumLibrary += a[0] + a[1] + a[2];
            sumInlined += b[0] + b[1] + b[2];
            btfData().evaluate(a, in.views[i], in.lights[i], in.us[i], in.vs[i], std::nullopt, 1.5f);
            inlinedFlakes(b, btfData(), in.views[i], in.lights[i], in.us[i], in.vs[i]);
            flakesLibrary += a[0] + a[1] + a[2];
            flakesInlined += b[0] + b[1] + b[2];
        }
        if (std::abs(sumLibrary - sumInlined) > 1e-3f * std::abs(sumLibrary)
            || std::abs(flakesLibrary - flakesInlined) > 1e-3f * std::abs(flakesLibrary)) {
            std::cerr << "inlined loops disagree: " << sumLibrary << " / " << sumInlined << ", " << flakesLibrary
                      << " / " << flakesInlined << "\n";
            std::abort();
        }
        return true;
    }();
    (void)checked;
}

void BM_EvaluateCarPaintBrdf(benchmark::State& state)
{
    // Ahead of the timed loop, so the comparison and the first build of the shared data are not
    // measured.
    checkAgreement();
    const Inputs& in = inputs();
    const BrdfData& d = brdfData();
    float out[3];
    for (auto _ : state) {
        for (int i = 0; i < pairCount; ++i) {
            evaluateCarPaintBrdf(out, 1.0f, d.brdf, d.table, in.views[i], in.lights[i]);
            // Keeps the compiler from removing evaluations whose result is otherwise unused.
            benchmark::DoNotOptimize(out);
        }
    }
    // Gives a rate per direction pair, directly comparable with the inlined benchmark.
    state.SetItemsProcessed(state.iterations() * pairCount);
}
BENCHMARK(BM_EvaluateCarPaintBrdf);

void BM_InlinedCarPaintBrdf(benchmark::State& state)
{
    checkAgreement();
    const Inputs& in = inputs();
    const BrdfData& d = brdfData();
    float out[3];
    for (auto _ : state) {
        for (int i = 0; i < pairCount; ++i) {
            inlinedBrdf(out, d, in.views[i], in.lights[i]);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * pairCount);
}
BENCHMARK(BM_InlinedCarPaintBrdf);

void BM_CarPaintBTFEvaluate(benchmark::State& state)
{
    checkAgreement();
    const Inputs& in = inputs();
    // The const reference restricts the timed loop to const members, so the tables stay as btfData
    // prepared them.
    const CarPaintBTF& b = btfData();
    float out[3];
    for (auto _ : state) {
        for (int i = 0; i < pairCount; ++i) {
            b.evaluate(out, in.views[i], in.lights[i], in.us[i], in.vs[i], std::nullopt, 1.5f);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * pairCount);
}
BENCHMARK(BM_CarPaintBTFEvaluate);

void BM_InlinedFlakes(benchmark::State& state)
{
    checkAgreement();
    const Inputs& in = inputs();
    const CarPaintBTF& b = btfData();
    float out[3];
    for (auto _ : state) {
        for (int i = 0; i < pairCount; ++i) {
            inlinedFlakes(out, b, in.views[i], in.lights[i], in.us[i], in.vs[i]);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * pairCount);
}
BENCHMARK(BM_InlinedFlakes);

} // namespace

BENCHMARK_MAIN();
