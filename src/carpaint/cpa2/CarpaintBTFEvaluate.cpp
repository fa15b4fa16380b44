#include "carpaint/cpa2/CarPaintBRDF.h"
#include "carpaint/cpa2/CarpaintBTF.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace KELMIRO::cpa2 {

namespace {

constexpr float binHalfPi = 1.5707964f;

// Per-θi-bin (u, v) offsets that hide the repetition of a patch shared by
// several θi bins.
constexpr std::array<float, 90> offsetTable = {
    0.23372696f,  0.8823387f,  0.48453254f, 0.07937745f, 0.6743741f,  0.08151772f,  0.51032066f, 0.7493743f,
    0.6765019f,   0.5858516f,  0.037327323f, 0.41885048f, 0.7854632f, 0.94888973f,  0.1448226f,  0.9828116f,
    0.0047927117f, 0.07810995f, 0.55755526f, 0.76008856f, 0.836582f,  0.5743566f,   0.6763516f,  0.9535674f,
    0.7144283f,   0.78091973f, 0.3316377f,  0.29216638f, 0.28588766f, 0.6901585f,   0.805456f,   0.060219873f,
    0.0967902f,   0.57444555f, 0.7029143f,  0.36140764f, 0.61031747f, 0.4013195f,   0.48692313f, 0.34395966f,
    0.040075924f, 0.7565069f,  0.25024018f, 0.032680724f, 0.06975968f, 0.24208996f, 0.10169695f, 0.9291969f,
    0.71759665f,  0.18857248f, 0.24339467f, 0.7560654f,  0.33798128f, 0.59975815f,  0.38876382f, 0.06533194f,
    0.86217505f,  0.65697634f, 0.62224054f, 0.08151211f, 0.83343554f, 0.26617134f,  0.5374211f,  0.55899143f,
    0.22896224f,  0.038415268f, 0.97672606f, 0.32839915f, 0.3867798f, 0.44302964f,  0.9824471f,  0.51482916f,
    0.37222824f,  0.14197187f, 0.7082817f,  0.09112955f, 0.77038336f, 0.9127774f,   0.17443164f, 0.96083f,
    0.33288306f,  0.9878704f,  0.77675694f, 0.5663943f,  0.13871233f, 0.46961245f,  0.19066805f, 0.6614294f,
    0.7996986f,   0.9558978f};

bool isKnownOrigin(const ymf::TextureOrigin& origin)
{
    return origin == ymf::TextureOrigin::TOP_LEFT || origin == ymf::TextureOrigin::BOTTOM_LEFT;
}

// Integer arithmetic where the value fits an int64; beyond that (only
// forged positions get there) the slower floating-point remainder.
constexpr float int64Range = 9.2e18f;

// Whether floor(value) is even.
bool isFloorEven(float value)
{
    const float f = std::floor(value);
    if (std::fabs(f) < int64Range)
        return (static_cast<std::int64_t>(f) & 1) == 0;
    return std::fmod(f, 2.0f) == 0.0f;
}

// Whether the integer part of |value| is a multiple of 3.
bool isTruncMultipleOf3(float value)
{
    const float a = std::fabs(value);
    if (a < int64Range)
        return static_cast<std::int64_t>(a) % 3 == 0;
    return std::fmod(std::trunc(a), 3.0f) == 0.0f;
}

std::uint64_t wrapLargeIndex(float f, std::uint64_t size)
{
    double r = std::fmod(static_cast<double>(f), static_cast<double>(size));
    if (r < 0.0)
        r += static_cast<double>(size);
    const auto index = static_cast<std::uint64_t>(r);
    return index < size ? index : 0;
}

// floor(value) modulo size, non-negative; value is finite.
inline std::uint64_t wrapIndex(float value, std::uint64_t size)
{
    const float f = std::floor(value);
    if (!(std::fabs(f) < int64Range))
        return wrapLargeIndex(f, size);
    const auto i = static_cast<std::int64_t>(f);
    // Patch sizes are mostly powers of two: a mask instead of a division.
    if ((size & (size - 1)) == 0)
        return static_cast<std::uint64_t>(i) & (size - 1);
    const auto n = static_cast<std::int64_t>(size);
    const std::int64_t r = i % n;
    return static_cast<std::uint64_t>(r < 0 ? r + n : r);
}

// Where the four samples of an evaluation lie and how they are weighted.
struct Texels
{
    std::uint64_t width, height, slice;
    float wF, wI, factor;
};

struct TexelAt
{
    const std::vector<utils::Texture<vk::half>>& rows;
    std::uint64_t row, x, y;
};

// The row's patch when it has the shape of row 0 (n channels), else null.
[[gnu::always_inline]] inline const utils::Texture<vk::half>* matchingPatch(const Texels& t, const TexelAt& at,
                                                                            std::uint64_t n)
{
    if (at.row >= at.rows.size())
        return nullptr;
    const utils::Texture<vk::half>& patch = at.rows[at.row];
    if (patch.data() == nullptr || patch.width() != t.width || patch.height() != t.height || patch.channels() != n)
        return nullptr;
    return &patch;
}

// Slices `slice` and `slice` + 1 of a row at one texel into ab (2 × n
// floats); whatever the row does not hold stays zero.
inline void fetchPair(const Texels& t, const TexelAt& at, std::uint64_t n, float* ab)
{
    const utils::Texture<vk::half>* patch = matchingPatch(t, at, n);
    if (!patch)
        return;
    const std::uint64_t slices = patch->depth();
    for (std::uint64_t s = 0; s < 2 && t.slice + s < slices; ++s) {
        const vk::half* texel = patch->data() + (((t.slice + s) * t.height + at.y) * t.width + at.x) * n;
        for (std::uint64_t c = 0; c < n; ++c)
            ab[s * n + c] = static_cast<float>(texel[c]);
    }
}

inline void blend(const Texels& t, const float* a, const float* b, const float* c, const float* d,
                  std::uint64_t n, float* out)
{
    for (std::uint64_t k = 0; k < n; ++k) {
        const float A = (1.0f - t.wF) * a[k] + t.wF * b[k];
        const float B = (1.0f - t.wF) * c[k] + t.wF * d[k];
        out[k] = ((1.0f - t.wI) * A + t.wI * B) * t.factor;
    }
}

// Any channel count up to maxEvaluationChannels, through a stack buffer.
inline void blendTexels(const Texels& t, const TexelAt& at0, const TexelAt& at1, std::uint64_t n, float* out)
{
    float samples[4 * maxEvaluationChannels];
    std::fill_n(samples, 4 * n, 0.0f);
    fetchPair(t, at0, n, samples);
    fetchPair(t, at1, n, samples + 2 * n);
    blend(t, samples, samples + n, samples + 2 * n, samples + 3 * n, n, out);
}

// A channel count fixed at compile time: the samples stay in registers, where
// the buffer of the general form would be read back in wider pieces than its
// separate stores and wait on them.
template <std::uint64_t N>
[[gnu::always_inline]] inline void fetchPair(const Texels& t, const TexelAt& at, float (&a)[N], float (&b)[N])
{
    const utils::Texture<vk::half>* patch = matchingPatch(t, at, N);
    if (!patch)
        return;
    const std::uint64_t slices = patch->depth();
    if (t.slice >= slices)
        return;
    const vk::half* texel = patch->data() + ((t.slice * t.height + at.y) * t.width + at.x) * N;
    for (std::uint64_t c = 0; c < N; ++c)
        a[c] = static_cast<float>(texel[c]);
    if (t.slice + 1 >= slices)
        return;
    texel += t.height * t.width * N;
    for (std::uint64_t c = 0; c < N; ++c)
        b[c] = static_cast<float>(texel[c]);
}

template <std::uint64_t N>
inline void blendTexels(const Texels& t, const TexelAt& at0, const TexelAt& at1, float* out)
{
    float a[N] = {}, b[N] = {}, c[N] = {}, d[N] = {};
    fetchPair<N>(t, at0, a, b);
    fetchPair<N>(t, at1, c, d);
    blend(t, a, b, c, d, N, out);
}

} // namespace

void CarpaintBTF::evaluate(float* out, const vk::MatrixT<float, 3, 1>& view, const vk::MatrixT<float, 3, 1>& light,
                           std::pair<float, float>& uv, const ymf::TextureOrigin& requestedOrigin,
                           const std::shared_ptr<const brdf::ClearCoatTransmissionModel>& transmission, float ior,
                           const float* coatNormal) const
{
    if (patches.empty())
        return;
    const utils::Texture<vk::half>& first = patches.front();
    const std::uint64_t n = first.channels();
    if (n > maxEvaluationChannels)
        throw std::runtime_error("Unsupported number of color channels");
    // Zeros where no texel is blended; the blend writes every channel itself.
    const auto zeros = [out, n] { std::fill_n(out, n, 0.0f); };
    // data() rather than the virtual isEmpty: the rows are textures by value.
    if (numThetaF == 0 || first.data() == nullptr)
        return zeros();

    const bool flip = isKnownOrigin(requestedOrigin) && isKnownOrigin(textureOrigin) &&
                      !(requestedOrigin == textureOrigin);

    // Tile variation: alternate rows of tiles are shifted, the others
    // mirrored in u or v, so neighbouring tiles do not repeat visibly.
    float& u = uv.first;
    float& v = uv.second;
    if (!std::isfinite(u) || !std::isfinite(v))
        return zeros();
    if (isFloorEven(flip ? v : -v))
        u += 0.5f;
    else if (!isTruncMultipleOf3(u))
        u = -u;
    else
        v = -v;

    // The bins are angles inside the coat (the encoder refracts the measured
    // directions before binning), so a refracting coat's directions are used.
    Vector3 refractedView = view;
    Vector3 refractedLight = light;
    float factor = 1.0f;
    if (transmission) // without a coat the factor stays 1; no call per sample
        factor = evaluateClearcoatTransmission(transmission, ior, coatNormal, refractedView, refractedLight);

    Vector3 h = refractedView + refractedLight;
    const float hLength = h.norm();
    if (hLength > 0.0f)
        h /= hLength;
    const float lightLength = refractedLight.norm();
    const Vector3 l = lightLength > 0.0f ? Vector3(refractedLight / lightLength) : refractedLight;
    const float thetaF = std::acos(std::clamp(h(2), -1.0f, 1.0f));
    const float thetaI = std::acos(std::clamp(l.dot(h), -1.0f, 1.0f));

    const float bins = static_cast<float>(numThetaF);
    const float pf = thetaF / binHalfPi * bins;
    const float pi = thetaI / binHalfPi * bins;
    if (!(pf >= 0.0f && pi >= 0.0f)) // NaN directions
        return zeros();
    // Both angles are at most π, so pf and pi stay below 2N + 1 and the
    // remainder takes at most two subtractions.
    const auto binOf = [n = numThetaF](float p) {
        std::uint64_t i = static_cast<std::uint64_t>(p);
        while (i >= n)
            i -= n;
        return i;
    };
    const std::uint64_t iF = binOf(pf);
    const std::uint64_t iI = binOf(pi);
    const float wF = pf - static_cast<float>(iF);
    const float wI = pi - static_cast<float>(iI);

    std::uint64_t r0 = iI;
    std::uint64_t r1 = iI + 1;
    float ou0 = 0.0f, ov0 = 0.0f, ou1 = 0.0f, ov1 = 0.0f;
    if (numThetaI < numThetaF) {
        ou0 = offsetTable[(2 * iI) % 90];
        ov0 = offsetTable[(2 * iI + 1) % 90];
        ou1 = offsetTable[(2 * (iI + 1)) % 90];
        ov1 = offsetTable[(2 * (iI + 1) + 1) % 90];
        const float ratio = static_cast<float>(numThetaI);
        r0 = static_cast<std::uint64_t>(std::floor(ratio * static_cast<float>(iI) / bins));
        r1 = static_cast<std::uint64_t>(std::floor(ratio * static_cast<float>(iI + 1) / bins));
    }

    const std::uint64_t W = first.width();
    const std::uint64_t H = first.height();
    const float fw = static_cast<float>(W);
    const float fh = static_cast<float>(H);
    const float vv = flip ? -v : v;
    const std::uint64_t x0 = wrapIndex(fw * (ou0 + u), W);
    const std::uint64_t y0 = wrapIndex(fh * (vv + ov0), H);
    const std::uint64_t x1 = wrapIndex(fw * (ou1 + u), W);
    const std::uint64_t y1 = wrapIndex(fh * (vv + ov1), H);

    const Texels texels{W, H, iF, wF, wI, factor};
    const TexelAt at0{patches, r0, x0, y0};
    const TexelAt at1{patches, r1, x1, y1};
    // The usual channel counts get loops of a fixed length.
    if (n == 3)
        blendTexels<3>(texels, at0, at1, out);
    else if (n == 1)
        blendTexels<1>(texels, at0, at1, out);
    else
        blendTexels(texels, at0, at1, n, out);
}

} // namespace KELMIRO::cpa2
