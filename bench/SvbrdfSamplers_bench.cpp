// Ward and GGX sampler queries (sample, then pdf of the drawn direction)
// beside the same work written inline on the sampler's own texture: the
// nearest-texel index, the tangent frame, the draw through the same lobe
// functions and the densities, with the lobes in a fixed array instead of
// the per-query vector of the GGX texel. One thread, 65,536 queries over a
// 64 x 64 texture whose lobe widths vary per pixel.
#include "brdf/BrdfModelInfo.h"
#include "brdf/Svbrdf.h"
#include "brdf/TangentFrame.h"
#include "decode/GGXSamplerCPU.h"
#include "decode/SvbrdfCPU.h"
#include "decode/WardSamplerCPU.h"
#include "decode/common/GGXLobeDensity.h"
#include "decode/common/WardLobeDensity.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/ResourceSemantics.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using namespace KELMIRO::decode;
using S = ymf::ResourceSemantic;

constexpr std::uint64_t side = 64;
constexpr std::size_t queryCount = 1 << 16;
constexpr float pi = std::numbers::pi_v<float>;

// Fills a level with a repeating ramp over the flat element index: element i gets base + step * (i
// % 97). With base 0.05 and step 0.002 the values run from 0.05 to 0.242 and start again at
// element 97. As 97 is prime and larger than the channel counts used here, a given channel changes
// from one texel to the next.
KELMIRO::brdf::svbrdf::Level map(std::uint64_t channels, float base, float step)
{
    KELMIRO::brdf::svbrdf::Level level(side, side, 1, channels);
    for (std::uint64_t i = 0; i < level.elementCount(); ++i)
        level.data()[i] = base + step * static_cast<float>(i % 97);
    return level;
}

// A 64 x 64 SVBRDF decoder of the model (Ward 6, GGX 45) with `lobes` lobes.
std::unique_ptr<SvbrdfCPU> decoder(int modelId, int lobes)
{
    auto s = std::make_shared<KELMIRO::brdf::svbrdf>();
    s->physicalSize = {10.0, 10.0};
    s->colorSpec = ymf::resource::colorSpecSRGB_E();
    auto info = KELMIRO::brdf::BrdfModelInfo::fromModelId(modelId);
    info.numLobes = lobes;
    // The model must exist before the lobe map is built, because the channel count of that map is
    // read from s->brdfModel below.
    s->createBrdfModel(info, 0);
    // Captures s by reference, so it may only be called before s is moved into initFromSvbrdf.
    const auto set = [&](S semantic, const KELMIRO::brdf::svbrdf::Level& level) {
        s->setParameterTexture(ymf::semanticIndex(semantic), level, ymf::TextureOrigin::TOP_LEFT, false);
    };
    set(S::DiffuseColor, map(3, 0.1f, 0.004f));
    set(S::SpecularColor, map(3, 0.2f, 0.003f));
    set(S::Lobes, map(static_cast<std::uint64_t>(s->brdfModel->getNumberOfLobeParameters()), 0.05f, 0.002f));
    auto result = std::make_unique<SvbrdfCPU>();
    if (!result->initFromSvbrdf(std::move(s), ymf::TextureOrigin::TOP_LEFT))
        throw std::runtime_error("decoder not initialised");
    return result;
}

struct Query
{
    // u[0] chooses between the diffuse part and the lobes, u[1] and u[2] draw the direction within
    // the chosen part.
    float u[3];
    float uv[2];
};

const std::vector<Query>& queries()
{
    // Built once from a fixed seed, so the samplers and the inline loops work through the same
    // draws and texels in the same order.
    static const std::vector<Query> stored = [] {
        std::mt19937 random(11);
        std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
        std::vector<Query> q(queryCount);
        for (Query& x : q)
            x = {{uniform(random), uniform(random), uniform(random)}, {uniform(random), uniform(random)}};
        return q;
    }();
    return stored;
}

// Unit direction up to rounding of the constants, 0.5 rad from the surface's z axis at an azimuth
// of 60 degrees: about (0.240, 0.415, 0.878).
const float given[3] = {0.5f * std::sin(0.5f), 0.866f * std::sin(0.5f), std::cos(0.5f)};

// What both sides share: the texel, its frame and the given direction in it.
struct Local
{
    // Points into the texture's own data, so a Local must not outlive the texture it was looked up
    // in.
    const float* p;
    float t[3], b[3], n[3];
    float g[3];
};

Local local(const KELMIRO::utils::Texture<float>& texture, const float* uv, bool anisotropic, int rotationChannel)
{
    Local l;
    // Keeps the fractional part, so coordinates repeat outside 0 to 1, and rounds to the nearest
    // texel. At size 64, 0.25 gives 16 and -0.25 gives 48; 0.995 rounds up to 64, which the modulo
    // brings back to 0 instead of running past the row.
    const auto wrap = [](float x, std::uint64_t size) {
        return static_cast<std::uint64_t>((x - std::floor(x)) * static_cast<float>(size) + 0.5f) % size;
    };
    const std::uint64_t row = wrap(uv[1], texture.height());
    const std::uint64_t column = wrap(uv[0], texture.width());
    l.p = texture.data() + (row * texture.width() + column) * texture.channels();
    std::copy(l.p, l.p + 3, l.n);
    // Without anisotropy the rotation is 0 and rotationChannel is not read.
    KELMIRO::brdf::computeTangentFrame(l.n, anisotropic ? l.p[rotationChannel] : 0.0f, l.t, l.b);
    const auto dot = [](const float* a, const float* c) { return a[0] * c[0] + a[1] * c[1] + a[2] * c[2]; };
    l.g[0] = dot(l.t, given);
    l.g[1] = dot(l.b, given);
    l.g[2] = dot(l.n, given);
    return l;
}

void toLocal(const Local& l, const float* d, float* s)
{
    const auto dot = [](const float* a, const float* c) { return a[0] * c[0] + a[1] * c[1] + a[2] * c[2]; };
    s[0] = dot(l.t, d);
    s[1] = dot(l.b, d);
    s[2] = dot(l.n, d);
}

// Applies the transpose of toLocal, so the two undo each other as long as t, b and n are
// orthonormal.
void toSurface(const Local& l, const float* s, float* out)
{
    for (int i = 0; i < 3; ++i)
        out[i] = s[0] * l.t[i] + s[1] * l.b[i] + s[2] * l.n[i];
}

void cosine(float u1, float u2, float* s)
{
    const float r = std::sqrt(u1);
    s[0] = r * std::cos(2 * pi * u2);
    s[1] = r * std::sin(2 * pi * u2);
    s[2] = std::sqrt(std::max(0.0f, 1 - s[0] * s[0] - s[1] * s[1]));
}

template <class Sampler> void throughSampler(benchmark::State& state, const Sampler& sampler)
{
    for (auto _ : state) {
        float sum = 0.0f;
        for (const Query& q : queries()) {
            float s[3];
            const float density = sampler.sample(q.u[0], q.u[1], q.u[2], given, q.uv, s, nullptr);
            // A draw without positive density adds nothing and its direction is not read; the
            // inline loops skip the pdf step in the same case.
            if (density > 0.0f)
                sum += density + sampler.pdf(s, given, q.uv, nullptr);
        }
        benchmark::DoNotOptimize(sum);
    }
    // Counts queries, so the reported rate is queries per second and compares directly with the
    // inline loop.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * queryCount));
}

const WardSamplerCPU& wardSampler()
{
    static const WardSamplerCPU sampler = [] {
        WardSamplerCPU built;
        // The decoder is a temporary that is destroyed once this condition has been evaluated, so
        // the built sampler must not depend on it afterwards.
        if (!built.build(nullptr, decoder(6, 1).get(), nullptr))
            throw std::runtime_error("Ward sampler not built");
        return built;
    }();
    return sampler;
}

const GGXSamplerCPU& ggxSampler()
{
    static const GGXSamplerCPU sampler = [] {
        GGXSamplerCPU built;
        // BM_GGXInline and ggxDensity hard-code the texel layout of two lobes, so the lobe count
        // here must change together with them.
        if (!built.build(nullptr, decoder(45, 2).get(), nullptr))
            throw std::runtime_error("GGX sampler not built");
        return built;
    }();
    return sampler;
}

void BM_WardSampler(benchmark::State& state)
{
    throughSampler(state, wardSampler());
}

float wardDensity(const float* p, const float* g, const float* s)
{
    if (s[2] <= 0.0f || g[2] <= 0.0f)
        return 0.0f;
    // Channel 3 is also the threshold that selects the cosine draw in BM_WardInline; draw and
    // density must read the same channel to agree.
    return s[2] / pi * p[3] + p[4] * wardIsotropicPdf(p[5], g, s);
}

void BM_WardInline(benchmark::State& state)
{
    // Reading the sampler's own texture gives both sides identical texel data.
    const auto& texture = wardSampler().texture();
    for (auto _ : state) {
        float sum = 0.0f;
        for (const Query& q : queries()) {
            const Local l = local(texture, q.uv, false, 0);
            // A tilted texel normal can turn away from the given direction even though that
            // direction lies above the surface.
            if (l.g[2] <= 0.0f)
                continue;
            float s[3];
            if (l.p[3] > q.u[0]) {
                cosine(q.u[1], q.u[2], s);
            } else {
                // Inverts the Ward lobe: tan² of the half-vector angle is -ln(u[1]) times the
                // squared width. Width 0.2 and u[1] = 0.1 give a tangent of about 0.303, so
                // roughly 17 degrees. The lower limit of 1e-8 keeps the logarithm finite when u[1]
                // is 0.
                const float theta = std::atan(std::sqrt(-std::log(std::max(1e-8f, q.u[1])) * l.p[5] * l.p[5]));
                const float phi = 2 * pi * q.u[2];
                float h[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
                float u = h[0] * l.g[0] + h[1] * l.g[1] + h[2] * l.g[2];
                // Turns the half vector to the side of the given direction. The reflection below
                // comes out the same either way, since u and h change sign together.
                if (u < 0.0f) {
                    for (float& x : h)
                        x = -x;
                    u = -u;
                }
                // Mirrors the given direction about the half vector.
                for (int i = 0; i < 3; ++i)
                    s[i] = 2 * u * h[i] - l.g[i];
                const float length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
                for (float& x : s)
                    x /= length;
            }
            float out[3];
            toSurface(l, s, out);
            // Tests against the surface itself, while wardDensity tests against the texel normal;
            // with a tilted normal a direction can pass one and fail the other.
            if (out[2] <= 0.0f)
                continue;
            const float density = wardDensity(l.p, l.g, s);
            if (density > 0.0f) {
                // The pdf query looks its texel up again.
                const Local again = local(texture, q.uv, false, 0);
                float back[3];
                // Starts from the surface direction, as a pdf query does, and recovers s up to
                // rounding.
                toLocal(again, out, back);
                sum += density + wardDensity(again.p, again.g, back);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * queryCount));
}

void BM_GGXSampler(benchmark::State& state)
{
    throughSampler(state, ggxSampler());
}

// Two lobes: (alpha, weight) at channels 5, 6 and 7, 8.
float ggxDensity(const float* p, const std::array<float, 2>& alpha, const float* g, const float* s)
{
    if (s[2] <= 0.0f || g[2] <= 0.0f)
        return 0.0f;
    // Dividing by the sum turns the lobe weights into probabilities, so they need not add up to 1:
    // weights 0.3 and 0.1 count as 0.75 and 0.25.
    const float sum = p[6] + p[8];
    const float specular = (p[6] * ggxIsotropicPdf(alpha[0], g, s) + p[8] * ggxIsotropicPdf(alpha[1], g, s)) / sum;
    return p[3] * s[2] / pi + p[4] * specular;
}

void BM_GGXInline(benchmark::State& state)
{
    const auto& texture = ggxSampler().texture();
    for (auto _ : state) {
        float sum = 0.0f;
        for (const Query& q : queries()) {
            const Local l = local(texture, q.uv, false, 0);
            if (l.g[2] <= 0.0f)
                continue;
            // Widens the lobes towards grazing angles: the factor is 1 when the given direction
            // lies along the normal and approaches 1.2 at the horizon. For an untilted normal here
            // it is about 1.013.
            const float widen = 1.2f - 0.2f * std::sqrt(l.g[2]);
            const std::array<float, 2> alpha{l.p[5] * widen, l.p[7] * widen};
            float s[3];
            if (q.u[0] < l.p[3]) {
                cosine(q.u[1], q.u[2], s);
            } else {
                // Reuses the rest of u[0] to choose the lobe, stretched from p[3]..1 to 0..sum of
                // weights. With p[3] = 0.4 and weights 0.3 and 0.1, u[0] = 0.7 gives 0.2 and lobe
                // 0, while 0.9 gives about 0.33 and lobe 1.
                const float u = (q.u[0] - l.p[3]) / (1 - l.p[3]) * (l.p[6] + l.p[8]);
                sampleGgxIsotropic(alpha[u < l.p[6] ? 0 : 1], q.u[1], q.u[2], l.g, s);
            }
            float out[3];
            toSurface(l, s, out);
            if (out[2] <= 0.0f)
                continue;
            // Takes the same widened alphas as the draw; the unwidened ones would describe a
            // different distribution.
            const float density = ggxDensity(l.p, alpha, l.g, s);
            if (density > 0.0f) {
                // The pdf query looks its texel up and widens its lobes again.
                const Local again = local(texture, q.uv, false, 0);
                float back[3];
                toLocal(again, out, back);
                const float w = 1.2f - 0.2f * std::sqrt(again.g[2]);
                sum += density + ggxDensity(again.p, {again.p[5] * w, again.p[7] * w}, again.g, back);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * queryCount));
}

// No iteration count is fixed, so the library chooses how often to repeat the whole query set; the
// times are per pass over all queries.
BENCHMARK(BM_WardSampler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WardInline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GGXSampler)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GGXInline)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
