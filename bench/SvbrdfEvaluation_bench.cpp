// SVBRDF CPU evaluation and GPU packing beside their baselines.
//
// Evaluation: svbrdf::evaluate of a GGX svbrdf (preset 45) under a smooth,
// refractive, coloured clear coat, with a parameter block the caller filled
// once, over one million stored direction pairs; beside the same work done
// directly: the coat models' calls, evaluateSampleBatch on the same block
// values and the colour combination. One thread; the goal is at most 1.2
// times the direct calls. The set-up checks that both give the same values.
//
// Packing: packChannelLayers of a 2048 x 2048 stack of twelve layer images
// (23 channels, as "svbrdfTex" of a model with every layer present) beside a
// plain loop of Imath half conversions into the same layout, split over rows
// the same way at the same thread count (1 and 4). The goal is at most 1.25
// times the plain loop.
#include "brdf/ClearCoatModels.h"
#include "brdf/Svbrdf.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/resource/Resource.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using KELMIRO::brdf::SampleBlockLayout;
using KELMIRO::brdf::svbrdf;
using ymf::resource::Resource;
using ymf::resource::ResourceType;

// 1,048,576 pairs. Each direction takes three floats, so the light and view vectors hold 3,145,728
// floats each and pair i starts at index 3 * i in both.
constexpr std::size_t sampleCount = 1 << 20;
constexpr std::size_t channels = 3;

// Wraps one set of channel values as a material resource without a physical size. Only colour
// resources get a colour specification; another type passed here would stay without one.
std::shared_ptr<Resource> uniform(const ResourceType& type, std::vector<float> values)
{
    auto r = std::make_shared<Resource>(0, type, Resource::PhysicalSize{0.0, 0.0}, ymf::TextureOrigin(), false);
    r->assignImage(values);
    if (type == ResourceType::Color)
        r->setColorSpec(ymf::resource::colorSpecSRGB_E());
    return r;
}

// Owns what both evaluation benchmarks read. The layout is computed from the block's data pointer,
// so the block must not be resized or refilled afterwards without computing the layout again.
// Returning the scene by move is fine, because a moved vector keeps its buffer.
struct Scene
{
    std::unique_ptr<svbrdf> material = std::make_unique<svbrdf>();
    std::vector<float> block;
    SampleBlockLayout layout;
    std::vector<float> lights, views;
};

// Built at the first call and then shared, so both benchmarks and the agreement check see
// identical directions and block values. Callers fetch it before their timed loop, which keeps the
// set-up out of the measurement.
const Scene& scene()
{
    static const Scene stored = [] {
        Scene s;
        svbrdf& m = *s.material;
        m.createBrdfModel(KELMIRO::brdf::BrdfModelInfo::fromModelId(45), 0);
        m.setUniformParameter(5, 0.25f);
        m.setUniformParameter(6, 0.04f);
        m.setUniformParameter(24, 1.5f);
        m.parameterResource(0) = uniform(ResourceType::Color, {0.5f, 0.3f, 0.2f});
        m.parameterResource(2) = uniform(ResourceType::Color, {0.9f, 0.8f, 0.7f});
        m.coatingResource(13) = uniform(ResourceType::Color, {0.9f, 0.95f, 1.0f});
        // The block size is in bytes, the vector counts floats. Sizing and sampling come after the
        // model, parameters and resources are set, since the block is a snapshot: a later change
        // to the material would not reach the direct calls until it is sampled again.
        s.block.resize(m.sampleBlockSize() / sizeof(float));
        m.sampleParameters({1.0, 1.0}, ymf::TextureOrigin::TOP_LEFT, s.block.data(), 0, false, true, true);
        s.layout = svbrdf::sampleBlockLayout(s.block.data(), m.brdfModel.get(), m.clearCoatTransmissionModel.get(),
                                             m.clearCoatReflectionModel.get(), channels);
        std::mt19937 random(7);
        // The upper limit of 1.5 rad stays below a right angle (about 1.571), so z is at least
        // cos(1.5), about 0.07, and no direction lies on or under the horizon.
        std::uniform_real_distribution<float> theta(0.0f, 1.5f);
        std::uniform_real_distribution<float> phi(0.0f, 6.2831853f);
        // Appends a unit vector made from two angles. The fixed seed and the fixed order of draws
        // (polar angle, azimuth, light before view) give the same pairs in every run.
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

// The calls evaluate makes, on the same block, written out.
inline void direct(const Scene& s, const float* light, const float* view, float* out)
{
    const svbrdf& m = *s.material;
    // The offsets into the block used below are written out by hand and must match what
    // sampleParameters stores. If that arrangement changes, they have to change with it.
    const float* b = s.block.data();
    const SampleBlockLayout& layout = s.layout;
    // Local copies, because the coat call takes the directions before the base model does: if the
    // coat bends them, the base model sees the bent ones while the stored pair stays unchanged for
    // the next pass.
    float l[3] = {light[0], light[1], light[2]};
    float v[3] = {view[0], view[1], view[2]};
    // Constant for this scene's smooth coat. With another coat this term may no longer be zero,
    // and sameValues is the check on it.
    const float reflected = 0.0f;
    const float transmitted = m.clearCoatTransmissionModel->evaluate(b + 6, b[9], l, v);
    m.brdfModel->evaluateSampleBatch(out, channels, b + 1, b[4], layout.diffuse, layout.specular, layout.lobe,
                                     layout.fresnel, l, v, b[5], nullptr, nullptr);
    // The coat colour is applied twice, for the way in and the way out: a transmission of 0.9
    // scales its channel by 0.81.
    for (std::size_t c = 0; c < channels; ++c)
        out[c] = out[c] * layout.coatTransmission[c] * layout.coatTransmission[c] * (1.0f + b[10]) * transmitted
            + reflected;
}

// Compares every 97th pair, 10,811 in all. The tolerance is absolute for small values and relative
// above one: 0.2 may differ by 1e-6, 50 by 5e-5. The negated comparison makes a NaN on either side
// count as a difference.
bool sameValues()
{
    const Scene& s = scene();
    for (std::size_t i = 0; i < sampleCount; i += 97) {
        float a[channels], b[channels];
        s.material->evaluate(a, nullptr, channels, &s.lights[3 * i], &s.views[3 * i], {}, ymf::TextureOrigin::TOP_LEFT,
                             0, false, true, s.block.data());
        direct(s, &s.lights[3 * i], &s.views[3 * i], b);
        for (std::size_t c = 0; c < channels; ++c)
            if (!(std::fabs(a[c] - b[c]) <= 1e-6f * std::max(1.0f, std::fabs(b[c]))))
                return false;
    }
    return true;
}

void BM_SvbrdfEvaluateWithBlock(benchmark::State& state)
{
    const Scene& s = scene();
    // Checked before timing, so that no time is reported for an evaluation that does different
    // work from its baseline.
    if (!sameValues()) {
        state.SkipWithError("evaluate and the direct calls differ");
        return;
    }
    // Made once: building an origin value takes the enumeration registry's lock.
    const ymf::TextureOrigin origin = ymf::TextureOrigin::TOP_LEFT;
    float out[channels];
    for (auto _ : state) {
        for (std::size_t i = 0; i < sampleCount; ++i) {
            s.material->evaluate(out, nullptr, channels, &s.lights[3 * i], &s.views[3 * i], {}, origin, 0, false,
                                 true, s.block.data());
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * sampleCount));
}
BENCHMARK(BM_SvbrdfEvaluateWithBlock)->Unit(benchmark::kMillisecond);

void BM_DirectModelAndCoatCalls(benchmark::State& state)
{
    const Scene& s = scene();
    float out[channels];
    for (auto _ : state) {
        for (std::size_t i = 0; i < sampleCount; ++i) {
            direct(s, &s.lights[3 * i], &s.views[3 * i], out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * sampleCount));
}
BENCHMARK(BM_DirectModelAndCoatCalls)->Unit(benchmark::kMillisecond);

constexpr std::uint64_t size = 2048;
// 23 channels in total, which fill six RGBA layers except for one slot. At four bytes a value the
// source images take 368 MiB.
constexpr std::uint64_t layerChannels[12] = {3, 3, 3, 1, 2, 1, 1, 1, 3, 1, 3, 1};

// Made once and kept until exit, so the image pointers taken by the benchmarks stay valid. Values
// between -2 and 2 are well inside the range of a half, so no conversion overflows to infinity.
const std::vector<vk::Image<float>>& stack()
{
    static const std::vector<vk::Image<float>> images = [] {
        std::vector<vk::Image<float>> list;
        std::mt19937 random(11);
        std::uniform_real_distribution<float> value(-2.0f, 2.0f);
        for (std::uint64_t c : layerChannels) {
            vk::Image<float>& image = list.emplace_back(size, size, 1, c);
            std::generate_n(image.data(), image.elementCount(), [&] { return value(random); });
        }
        return list;
    }();
    return images;
}

// Flattens the images into one list of channels, each a start pointer and the stride to its next
// pixel. Output channel 10, for example, is the first channel of the fifth image, read with stride
// 2 and written to slot 2 of layer 2.
void plainHalfConversion(const std::vector<vk::Image<float>>& images, vk::Image<vk::half>& out)
{
    std::vector<std::pair<const float*, std::uint64_t>> channels;
    for (const auto& image : images)
        for (std::uint64_t c = 0; c < image.channels(); ++c)
            channels.emplace_back(image.data() + c, image.channels());
    const std::uint64_t total = channels.size();
    // Rounds up: 23 channels give 26 / 4 = 6 layers.
    const std::uint64_t layers = (total + 3) / 4;
    out.resize(size, size, layers, 4);
    const std::uint64_t pixels = size * size;
    vk::half* data = out.data();
    // Each band of rows writes only its own texels in every layer, so the threads need no lock.
    // The output is resized and its pointer taken before they start.
    cv::parallel_for_(cv::Range(0, static_cast<int>(size)), [&](const cv::Range& rows) {
        for (std::uint64_t layer = 0; layer < layers; ++layer) {
            const std::uint64_t n = std::min<std::uint64_t>(4, total - layer * 4);
            for (std::uint64_t p = std::uint64_t(rows.start) * size; p < std::uint64_t(rows.end) * size; ++p)
            {
                vk::half* texel = data + (layer * pixels + p) * 4;
                for (std::uint64_t j = 0; j < n; ++j) {
                    const auto& [source, stride] = channels[layer * 4 + j];
                    texel[j] = Imath::half(source[p * stride]);
                }
                // Clears the slots no channel fills. Here the last layer has 23 - 20 = 3 channels,
                // so its fourth slot becomes zero instead of keeping old content.
                for (std::uint64_t j = n; j < 4; ++j)
                    texel[j] = Imath::half(0.0f);
            }
        }
    });
}

void BM_PackChannelLayers(benchmark::State& state)
{
    // This setting is global to OpenCV and outlasts the benchmark, so each packing benchmark sets
    // it for itself.
    cv::setNumThreads(static_cast<int>(state.range(0)));
    const auto& images = stack();
    std::vector<const vk::Image<float>*> list;
    for (const auto& image : images)
        list.push_back(&image);
    // The first call allocates the output; the measured ones reuse it.
    vk::Image<vk::half> out;
    KELMIRO::brdf::packChannelLayers(size, size, list, out);
    for (auto _ : state) {
        if (!KELMIRO::brdf::packChannelLayers(size, size, list, out))
            state.SkipWithError("refused");
        benchmark::DoNotOptimize(out.data());
    }
}
// Wall time is reported because the work is spread over pool threads, which the main thread's CPU
// time would leave out.
BENCHMARK(BM_PackChannelLayers)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainImathHalfConversion(benchmark::State& state)
{
    cv::setNumThreads(static_cast<int>(state.range(0)));
    const auto& images = stack();
    vk::Image<vk::half> out;
    // Sizes the output before timing, as the packing benchmark does with its own first call.
    plainHalfConversion(images, out);
    for (auto _ : state) {
        plainHalfConversion(images, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PlainImathHalfConversion)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
