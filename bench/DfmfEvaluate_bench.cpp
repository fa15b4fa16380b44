// Dfmf evaluation through the decoder beside the same work written inline:
// two table lookups, then nine weighted sample sums of one dot product per
// channel (all Y components, four of U and V) on the same matrices.
#include "decode/DfmfCPU.h"
#include "decode/common/LerpLUT.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

using namespace KELMIRO::decode;

constexpr int texelsPerSide = 256;
constexpr std::uint64_t components = 16;

// One point at the pole and count - 1 around it, whose first angle cycles through pi / 8, 2 pi / 8
// and 3 pi / 8 while the second advances evenly. With count = 40, k = 1 gives 2 pi / 8 and 2 pi /
// 39. A count of 1 skips the loop and so the division by zero.
std::vector<HemispherePoint> ring(int count)
{
    std::vector<HemispherePoint> polar{{0.0f, 0.0f}};
    for (int k = 1; k < count; ++k)
        polar.emplace_back(static_cast<float>(k % 3 + 1) * std::numbers::pi_v<float> / 8,
                           2 * std::numbers::pi_v<float> * static_cast<float>(k) / static_cast<float>(count - 1));
    std::vector<HemispherePoint> points;
    convertHemispherePoints(2, polar, 1, points);
    return points;
}

struct Setup
{
    Setup()
    {
        // The fixed seed gives every run the same matrices and inputs.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        decoder.widthPixels_ = texelsPerSide;
        decoder.heightPixels_ = texelsPerSide;
        decoder.storedWidth = texelsPerSide;
        decoder.storedHeight = texelsPerSide;
        // These counts must equal the number of points in the two tables below, since the point
        // indices a lookup returns select matrix rows.
        decoder.viewCount = 40;
        decoder.lightCount = 40;
        decoder.flipV = false;
        // The identity, and no vertical flip: the baseline applies neither a colour matrix nor a
        // flip, so other values here would make the two compute different things.
        decoder.yuvToRgb = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        decoder.viewTable.resolution = 64;
        decoder.lightTable.resolution = 64;
        lerp_lut::build(decoder.viewTable, ring(40));
        lerp_lut::build(decoder.lightTable, ring(40));
        decoder.matrices.resize(3);
        for (auto& record : decoder.matrices) {
            // One row per pair of view and light, 40 * 40 = 1600, and below one row per texel,
            // 65536. Each row holds 16 floats.
            record.firstRows = decoder.viewCount * decoder.lightCount;
            record.secondRows = texelsPerSide * texelsPerSide;
            record.componentCount = components;
            record.first.resize(record.firstRows * components);
            record.second.resize(record.secondRows * components);
            for (float& x : record.first)
                x = value(random);
            for (float& x : record.second)
                x = value(random);
        }
        for (int i = 0; i < 4096; ++i) {
            // Theta lies between 0 and 0.7 and phi between -3 and 3. The view takes half the theta
            // and the opposite phi, so both are unit vectors well above the horizon and z + 1
            // stays far from zero in the projection. The uv values fall between 0 and 1.
            const float theta = 0.7f * (value(random) + 1.0f) / 2.0f;
            const float phi = 3.0f * value(random);
            inputs.push_back({{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)},
                              {std::sin(theta / 2) * std::cos(-phi), std::sin(theta / 2) * std::sin(-phi),
                               std::cos(theta / 2)},
                              {(value(random) + 1.0f) / 2.0f, (value(random) + 1.0f) / 2.0f}});
        }
    }

    struct Input
    {
        std::array<float, 3> light;
        std::array<float, 3> view;
        std::array<float, 2> uv;
    };

    DfmfCPU decoder;
    std::vector<Input> inputs;
};

// Shared by both benchmarks, so they evaluate the same 4096 inputs on the same matrices.
const Setup& setup()
{
    static const Setup instance;
    return instance;
}

void DfmfEvaluate(benchmark::State& state)
{
    const Setup& s = setup();
    // Held as the base class so that the timed call goes through the decoder interface.
    const KELMIRO::decode::CPUDecoder& decoder = s.decoder;
    std::array<float, 3> out{};
    for (auto _ : state) {
        for (const auto& input : s.inputs) {
            decoder.evaluate(out.data(), nullptr, input.light.data(), input.view.data(), input.uv.data(), nullptr);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.inputs.size()));
}

inline float dot(const float* a, const float* b, std::uint64_t n)
{
    float sum = 0.0f;
    for (std::uint64_t k = 0; k < n; ++k)
        sum += a[k] * b[k];
    return sum;
}

void DfmfInlinedBaseline(benchmark::State& state)
{
    const Setup& s = setup();
    const DfmfCPU& d = s.decoder;
    std::array<float, 3> out{};
    for (auto _ : state) {
        for (const auto& input : s.inputs) {
            const auto& l = input.light;
            const auto& v = input.view;
            // Stereographic projection of the direction into the unit square: straight up, (0, 0,
            // 1), lands on (0.5, 0.5) and (1, 0, 0) on the edge at (1, 0.5). The light below is
            // mapped the same way.
            const auto& ev = lerp_lut::lookup(d.viewTable, 0.5f * v[0] / (v[2] + 1) + 0.5f,
                                              0.5f * v[1] / (v[2] + 1) + 0.5f);
            const auto& el = lerp_lut::lookup(d.lightTable, 0.5f * l[0] / (l[2] + 1) + 0.5f,
                                              0.5f * l[1] / (l[2] + 1) + 0.5f);
            // Rounds to the nearest texel index and wraps: 0.5 gives 128, while 0.999 gives
            // 256.24, cut to 256 and wrapped to 0. The cast to unsigned needs uv that are not
            // negative.
            const auto x = static_cast<std::uint64_t>(input.uv[0] * texelsPerSide + 0.5f) % texelsPerSide;
            const auto y = static_cast<std::uint64_t>(input.uv[1] * texelsPerSide + 0.5f) % texelsPerSide;
            const std::uint64_t p = x + y * texelsPerSide;
            float c[3] = {0, 0, 0};
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    // Three view points times three light points make the nine samples, each
                    // weighted by the product of its two weights.
                    const float w = ev.weights[i] * el.weights[j];
                    // Lights vary fastest within the rows: view 2 with light 5 is row 2 * 40 + 5 =
                    // 85.
                    const std::uint64_t r =
                        static_cast<std::uint64_t>(ev.indices[i]) * d.lightCount + static_cast<std::uint64_t>(el.indices[j]);
                    c[0] += w * dot(d.matrices[0].secondRow(p), d.matrices[0].firstRow(r), components);
                    // Only the leading four of the 16 stored components enter the second and third
                    // channels.
                    c[1] += w * dot(d.matrices[1].secondRow(p), d.matrices[1].firstRow(r), 4);
                    c[2] += w * dot(d.matrices[2].secondRow(p), d.matrices[2].firstRow(r), 4);
                }
            out = {c[0], c[1], c[2]};
            benchmark::DoNotOptimize(out);
        }
    }
    // An item is one evaluation, counted as in DfmfEvaluate so that the rates compare directly.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s.inputs.size()));
}

BENCHMARK(DfmfEvaluate);
BENCHMARK(DfmfInlinedBaseline);

} // namespace

BENCHMARK_MAIN();
