/*
 * Evaluates an svbrdf at one surface position: its reflection, its transmission and the mirror
 * reflection of a smooth clear coat. The entry points check outputs and channel count first, then
 * read all parameters from one flat block of floats, which the caller passes in or which is
 * sampled into a temporary. For reflection, the positions of the optional parts in that block are
 * remembered in evaluationShapes as offsets, looked up by colour spec and models, so a repeated
 * call need not lay out the block again. The base model writes its values first and the coat is
 * then applied to them in place.
 */
#include "brdf/Svbrdf.h"

#include "brdf/ClearCoatModels.h"
#include "brdf/detail/EvaluationShapeCache.h"
#include "ymf/colorspec/ColorSpec.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace KELMIRO::brdf {

namespace {

using L = SampleBlockLayout;
using detail::EvaluationShape;
using detail::EvaluationShapeCache;

// A parameter block of the calling thread: on the stack up to a fixed size,
// which covers RGB and the usual spectral counts, on the heap above, so that
// a large stored channel or lobe count cannot overrun the stack.
class BlockBuffer
{
public:
    // Rounds up to whole floats, so 10 bytes take 3. Zero bytes is a valid request and stays on
    // the stack; callers use it when they already have a block. The stack part is not initialised
    // and must be filled before it is read.
    explicit BlockBuffer(std::size_t bytes)
    {
        const std::size_t floats = (bytes + sizeof(float) - 1) / sizeof(float);
        if (floats > stackFloats) {
            heap = std::make_unique<float[]>(floats);
            values = heap.get();
        }
    }
    float* data() noexcept { return values; }

private:
    static constexpr std::size_t stackFloats = 512;
    float stack[stackFloats];
    std::unique_ptr<float[]> heap;
    // Points into the object itself unless the constructor redirects it, so a buffer has to stay
    // where it was built.
    float* values = stack;
};

void requireOutput(const void* pointer)
{
    if (pointer == nullptr)
        throw std::runtime_error("Invalid output argument (null pointer)");
}

[[noreturn, gnu::cold, gnu::noinline]] void throwChannelCountMismatch()
{
    throw std::runtime_error("Number of color channels does not match target color spec");
}

// Zero stands for an absent part, so a part passed through here must not sit at the very start of
// the block.
template <class T>
std::size_t offsetIn(const float* block, const T* part)
{
    return part ? static_cast<std::size_t>(part - block) : 0;
}

float dot3(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

// Lays out a scratch block whose contents are never read and turns the resulting pointers into
// offsets, which then hold for any block with the same models and channel count. Without a model
// only the channel count is set and the offsets are not needed.
[[gnu::noinline]] EvaluationShape svbrdf::measureEvaluationShape() const
{
    // A missing colour spec is reported like a wrong channel count, since no count could match it.
    if (!colorSpec)
        throwChannelCountMismatch();
    EvaluationShape shape;
    shape.channelCount = colorSpec->channelCount();
    if (brdfModel) {
        BlockBuffer block(sampleBlockSize());
        const SampleBlockLayout layout = sampleBlockLayout(
            block.data(), brdfModel.get(), clearCoatTransmissionModel.get(), clearCoatReflectionModel.get(),
            shape.channelCount);
        const float* b = block.data();
        shape.lobe = offsetIn(b, layout.lobe);
        shape.fresnel = offsetIn(b, layout.fresnel);
        shape.diffuse = offsetIn(b, layout.diffuse);
        shape.specular = offsetIn(b, layout.specular);
        shape.sheenLobe = offsetIn(b, layout.sheenLobe);
        shape.sheenColor = offsetIn(b, layout.sheenColor);
        shape.coatTransmission = offsetIn(b, layout.coatTransmission);
        shape.coatRoughness = offsetIn(b, layout.coatRoughness);
    }
    evaluationShapes->store({colorSpec, brdfModel, clearCoatTransmissionModel, clearCoatReflectionModel}, shape);
    return shape;
}

// The key is made of the current addresses, so exchanging the colour spec or one of the models
// leads to a new lookup and, if that finds nothing, a new measurement. The count is compared after
// the lookup, so a wrong count throws on a remembered shape too.
inline EvaluationShape svbrdf::checkedEvaluationShape(std::size_t count) const
{
    EvaluationShape shape;
    const EvaluationShapeCache::Key key{colorSpec.get(), brdfModel.get(), clearCoatTransmissionModel.get(),
                                        clearCoatReflectionModel.get()};
    if (!evaluationShapes->find(key, shape)) [[unlikely]]
        shape = measureEvaluationShape();
    if (shape.channelCount != count)
        throwChannelCountMismatch();
    return shape;
}

namespace {

// One value of a few that the model has just stored one by one: a vector load
// spanning two of them would wait until both stores are done, so for a fixed
// small count each is loaded on its own, out of the vectoriser's reach.
template <std::size_t N>
inline float separateLoad(const float* p)
{
    float value = *p;
#if defined(__SSE__)
    // The empty assembly emits no instruction; it only claims to change the value in its SSE
    // register, which keeps the compiler from merging neighbouring loads. With N = 0 the loop
    // stays free to be vectorised.
    if constexpr (N > 0)
        __asm__("" : "+x"(value));
#endif
    return value;
}

// Light crosses a coloured coat on the way in and on the way out; the coat
// transmits the rest and adds its own reflection. N > 0 fixes the count.
template <std::size_t N>
inline void applyCoat(float* values, std::size_t count, const float* coatColor, float internal, float transmitted,
                      float reflected)
{
    const std::size_t n = N > 0 ? N : count;
    if (coatColor) {
        // The coat's own reflection is added last and so is not tinted. With a value of 0.4,
        // colour 0.5, internal 1.5, transmitted 0.9 and reflected 0.02 the result is 0.4 × 0.25 ×
        // 1.5 × 0.9 + 0.02 = 0.155.
        for (std::size_t i = 0; i < n; ++i)
            values[i] = separateLoad<N>(values + i) * coatColor[i] * coatColor[i] * internal * transmitted + reflected;
    } else {
        for (std::size_t i = 0; i < n; ++i)
            values[i] = separateLoad<N>(values + i) * transmitted + reflected;
    }
}

// The reflection part of evaluate on a filled block.
inline void evaluateBlock(const svbrdf& s, const EvaluationShape& shape, float* values, std::size_t count,
                          const float* light, const float* view, bool withClearCoat, const float* block)
{
    // Reverses offsetIn: offset 0 becomes a null pointer again.
    const auto part = [block](std::size_t offset) { return offset ? block + offset : nullptr; };
    // Working copies, because the coat's transmission model may bend the directions before the
    // base model sees them, while the caller's arrays must stay as they are.
    float l[3] = {light[0], light[1], light[2]};
    float v[3] = {view[0], view[1], view[2]};
    // These defaults are neutral: a coat model that is absent neither adds light nor takes any
    // away.
    float reflected = 0.0f;
    float transmitted = 1.0f;
    if (withClearCoat) {
        const float* coatNormal = block + L::coatNormalOffset;
        const float ior = block[L::coatIorOffset];
        // The coat reflects the unrefracted directions.
        if (shape.coatRoughness && s.clearCoatReflectionModel)
            reflected = s.clearCoatReflectionModel->evaluate(coatNormal, ior, block[shape.coatRoughness], l, v);
        if (s.clearCoatTransmissionModel)
            transmitted = s.clearCoatTransmissionModel->evaluate(coatNormal, ior, l, v);
    }

    // Runs after the coat's transmission model, so the base gets the directions as they are inside
    // the coat. Only the sheen parts are turned into null when absent; the others are passed as
    // plain offsets.
    s.brdfModel->evaluateSampleBatch(values, count, block + L::normalOffset, block[L::rotationOffset],
                                     block + shape.diffuse, block + shape.specular, block + shape.lobe,
                                     block + shape.fresnel, l, v, block[L::specularAmountOffset],
                                     part(shape.sheenColor), part(shape.sheenLobe));

    if (!withClearCoat)
        return;
    // The block stores the additional share: 0.5 gives a factor of 1.5.
    const float internal = 1.0f + block[L::internalReflectionOffset];
    const float* coatColor = part(shape.coatTransmission);
    // RGB gets a fixed-size pass: the model has just stored the values one by
    // one, and the vector loads of the general loop would wait on those stores.
    if (count == 3)
        applyCoat<3>(values, 3, coatColor, internal, transmitted, reflected);
    else
        applyCoat<0>(values, count, coatColor, internal, transmitted, reflected);
}

} // namespace

// With a filled block, position, origin, level and bilinear are not used. The cases that need
// sampling, a null check or the result without a model are left to evaluateSampling.
void svbrdf::evaluate(float* values, float* alpha, std::size_t count, const float* light, const float* view,
                      std::array<double, 2> position, const ymf::TextureOrigin& origin, std::size_t level,
                      bool bilinear, bool withClearCoat, const float* block) const
{
    if (!values || !brdfModel || !block) [[unlikely]] {
        evaluateSampling(values, alpha, count, light, view, position, origin, level, bilinear, withClearCoat, block);
        return;
    }
    const EvaluationShape shape = checkedEvaluationShape(count);
    evaluateBlock(*this, shape, values, count, light, view, withClearCoat, block);
    if (alpha)
        *alpha = block[L::alphaOffset];
}

// The rest of evaluate, apart so that a caller-filled block does not pay for
// the temporary.
[[gnu::noinline]] void svbrdf::evaluateSampling(float* values, float* alpha, std::size_t count, const float* light,
                                                const float* view, std::array<double, 2> position,
                                                const ymf::TextureOrigin& origin, std::size_t level, bool bilinear,
                                                bool withClearCoat, const float* block) const
{
    requireOutput(values);
    const EvaluationShape shape = checkedEvaluationShape(count);
    // The result for an svbrdf without a model; with one it is replaced by the block's alpha at
    // the end.
    if (alpha)
        *alpha = 1.0f;
    if (!brdfModel) {
        std::fill_n(values, count, 0.0f);
        return;
    }
    // Declared outside the branch because block may point into it until the last read below.
    BlockBuffer temporary(block ? 0 : sampleBlockSize());
    if (!block) {
        sampleParameters(position, origin, temporary.data(), level, bilinear, withClearCoat, true);
        block = temporary.data();
    }
    evaluateBlock(*this, shape, values, count, light, view, withClearCoat, block);
    if (alpha)
        *alpha = block[L::alphaOffset];
}

// Starts from the stored transmission, reduces it by what the base reflects specularly, then
// applies the coat's colour and transmittance once each. The specular step must come first, since
// it can depend on the largest transmission value, which the coat factors would change.
void svbrdf::evaluateTransmission(float* values, std::size_t count, const float* direction,
                                  std::array<double, 2> position, const ymf::TextureOrigin& origin,
                                  std::size_t level, bool bilinear, bool withClearCoat, const float* block) const
{
    requireOutput(values);
    // Called only for its check; the layout is computed below.
    checkedEvaluationShape(count);
    if (!brdfModel) {
        std::fill_n(values, count, 0.0f);
        return;
    }

    BlockBuffer temporary(block ? 0 : sampleBlockSize());
    if (!block) {
        sampleParameters(position, origin, temporary.data(), level, bilinear, withClearCoat, true);
        block = temporary.data();
    }
    const ClearCoatTransmissionModel* coatTransmission = withClearCoat ? clearCoatTransmissionModel.get() : nullptr;
    // The layout function takes a mutable pointer, but the block is only read here. No reflection
    // model is passed because the coat's roughness plays no part in transmission.
    const SampleBlockLayout layout
        = sampleBlockLayout(const_cast<float*>(block), brdfModel.get(), coatTransmission, nullptr, count);

    std::copy_n(layout.transmission, count, values);
    float coat = 1.0f;
    if (coatTransmission)
        coat = coatTransmission->transmittance(block + L::coatNormalOffset, block[L::coatIorOffset], direction);
    attenuateTransmissionBySpecular(*brdfModel, values, count, layout.specular, layout.fresnel,
                                    block + L::normalOffset, direction, block[L::specularAmountOffset]);
    if (layout.coatTransmission) {
        for (std::size_t i = 0; i < count; ++i)
            values[i] *= layout.coatTransmission[i];
    }
    if (coatTransmission) {
        for (std::size_t i = 0; i < count; ++i)
            values[i] *= coat;
    }
}

// Needs unit vectors, as the dot product serves as a cosine. Without a model or a smooth coat both
// outputs are zero.
void svbrdf::evaluateClearCoatMirror(float* values, std::size_t count, const float* direction, float* mirrored,
                                     std::array<double, 2> position, const ymf::TextureOrigin& origin,
                                     std::size_t level, bool bilinear, const float* block) const
{
    requireOutput(values);
    requireOutput(mirrored);
    checkedEvaluationShape(count);

    float reflectance = 0.0f;
    float r[3] = {0.0f, 0.0f, 0.0f};
    if (brdfModel && hasSmoothClearCoat()) {
        BlockBuffer temporary(block ? 0 : sampleBlockSize());
        if (!block) {
            sampleParameters(position, origin, temporary.data(), level, bilinear, true, true);
            block = temporary.data();
        }
        const float* n = block + L::coatNormalOffset;
        const float eta = block[L::coatIorOffset];
        const float b = dot3(n, direction);
        // Mirrors the direction about the coat normal: (0.6, 0, 0.8) about (0, 0, 1) gives (−0.6,
        // 0, 0.8).
        for (int i = 0; i < 3; ++i)
            r[i] = 2.0f * b * n[i] - direction[i];
        // Squared cosine inside the coat by Snell's law: b = 0.8 and eta = 1.5 give 1 − 0.36 /
        // 2.25 = 0.84. It can turn negative for eta below 1, which must be caught before the
        // square root.
        const float k = 1.0f - (1.0f - b * b) / (eta * eta);
        // Grazing directions count as a perfect mirror, as in the coat's
        // transmission models.
        if (b < 0.008f || k < 0.0f) {
            reflectance = 1.0f;
        } else {
            const float c = std::sqrt(k);
            const float s = (c - eta * b) / (c + eta * b);
            const float p = (b - eta * c) / (b + eta * c);
            // Mean of both polarisations. At b = 1 and eta = 1.5 both s and p are −0.2, so the
            // reflectance is 0.04.
            reflectance = 0.5f * (s * s + p * p);
        }
    }
    std::fill_n(values, count, std::clamp(reflectance, 0.0f, 1.0f));
    std::copy_n(r, 3, mirrored);
}

// Scales the transmission in place. With coloured Fresnel each channel has its own factor;
// otherwise all share one, which keeps the ratios between the channels.
void attenuateTransmissionBySpecular(const LambertBasedBrdfModel<float>& model, float* transmission,
                                     std::size_t count, const float* specular, const float* fresnel,
                                     const float* normal, const float* direction, float specularAmount)
{
    if (!model.hasFresnel())
        return;
    const float mu = std::abs(dot3(normal, direction));
    if (model.hasColoredFresnel()) {
        for (std::size_t i = 0; i < count; ++i)
            transmission[i] *= std::max(0.0f, 1.0f - specularAmount * model.applyFresnel(mu, specular[i], fresnel));
        return;
    }

    float m = 0.0f;
    if (count > 0)
        m = std::min(1.0f, *std::max_element(transmission, transmission + count));
    // Also covers count 0, where the search for the largest specular value below would have
    // nothing to read. As e is limited through 1 − m, g stays at about m or above, so this bound
    // also keeps the division by g defined.
    if (!(m > 1.1920929e-7f))
        return;
    const float d = model.applyFresnel(mu, 1.0f, fresnel);
    const float f0 = fresnel[0];
    const float s = *std::max_element(specular, specular + count);
    float e = 0.0f;
    float g = 0.0f;
    if (model.isFresnelNormalized()) {
        // For m = 0.5, s = 0.8 and F0 = 0.04 this gives e = 0.04 and g = 0.96.
        e = std::min(1.0f - m, std::min(std::max(s, 0.0f), f0));
        g = 1.0f - e;
    } else {
        // e × F0 may not exceed 1 − m; written without the quotient so that
        // F0 = 0 with m = 1 keeps the colour instead of giving 0 / 0.
        e = std::min(std::max(s, 0.0f), 1.0f);
        // For m = 0.9, s = 0.8 and F0 = 0.5 the product 0.4 exceeds 0.1, so e drops to 0.2 and g
        // becomes 0.9.
        if (e * f0 > 1.0f - m)
            e = (1.0f - m) / f0;
        g = 1.0f - e * f0;
    }
    // In the unnormalised case the factor is 1 where d equals F0, and it falls as d grows.
    const float factor = (1.0f - e * d) / g;
    for (std::size_t i = 0; i < count; ++i)
        transmission[i] *= factor;
}

} // namespace KELMIRO::brdf
