#include "brdf/Svbrdf.h"

#include "brdf/ClearCoatModels.h"
#include "ymf/colorspec/ColorSpec.h"

#include <boost/weak_ptr.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace KELMIRO::brdf {

namespace {

using L = SampleBlockLayout;

// A parameter block of the calling thread: on the stack up to a fixed size,
// which covers RGB and the usual spectral counts, on the heap above, so that
// a large stored channel or lobe count cannot overrun the stack.
class BlockBuffer
{
public:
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

// Checks count against the channel count of a colour spec, remembered per
// thread for the last spec asked: asking the spec takes the enumeration
// registry's lock, which would dominate an evaluation. Specs never change;
// a live weak pointer to the object at the same address tells that it is
// still the spec counted.
inline void requireChannelCount(const svbrdf::ColorSpecPtr& spec, std::size_t count)
{
    thread_local const ymf::resource::ColorSpec* lastSpec = nullptr;
    thread_local boost::weak_ptr<const ymf::resource::ColorSpec> last;
    thread_local std::size_t lastCount = 0;
    if (!spec)
        throwChannelCountMismatch();
    if (spec.get() != lastSpec || last.expired()) {
        lastCount = spec->channelCount();
        last = spec;
        lastSpec = spec.get();
    }
    if (lastCount != count)
        throwChannelCountMismatch();
}

float dot3(const float* a, const float* b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

namespace {

// Light crosses a coloured coat on the way in and on the way out; the coat
// transmits the rest and adds its own reflection. N > 0 fixes the count.
template <std::size_t N>
inline void applyCoat(float* values, std::size_t count, const float* coatColor, float internal, float transmitted,
                      float reflected)
{
    const std::size_t n = N > 0 ? N : count;
    if (coatColor) {
        for (std::size_t i = 0; i < n; ++i)
            values[i] = values[i] * coatColor[i] * coatColor[i] * internal * transmitted + reflected;
    } else {
        for (std::size_t i = 0; i < n; ++i)
            values[i] = values[i] * transmitted + reflected;
    }
}

// The reflection part of evaluate on a filled block.
void evaluateBlock(const svbrdf& s, float* values, std::size_t count, const float* light, const float* view,
                   bool withClearCoat, const float* block)
{
    const ClearCoatTransmissionModel* coatTransmission = withClearCoat ? s.clearCoatTransmissionModel.get() : nullptr;
    const ClearCoatReflectionModel* coatReflection = withClearCoat ? s.clearCoatReflectionModel.get() : nullptr;
    // The layout only hands out pointers; nothing is written through them.
    const SampleBlockLayout layout
        = svbrdf::sampleBlockLayout(const_cast<float*>(block), s.brdfModel.get(), coatTransmission, coatReflection,
                                    count);

    float l[3] = {light[0], light[1], light[2]};
    float v[3] = {view[0], view[1], view[2]};
    float reflected = 0.0f;
    float transmitted = 1.0f;
    if (withClearCoat) {
        const float* coatNormal = block + L::coatNormalOffset;
        const float ior = block[L::coatIorOffset];
        // The coat reflects the unrefracted directions.
        if (layout.coatRoughness && coatReflection)
            reflected = coatReflection->evaluate(coatNormal, ior, *layout.coatRoughness, l, v);
        if (coatTransmission)
            transmitted = coatTransmission->evaluate(coatNormal, ior, l, v);
    }

    s.brdfModel->evaluateSampleBatch(values, count, block + L::normalOffset, block[L::rotationOffset],
                                     layout.diffuse, layout.specular, layout.lobe, layout.fresnel, l, v,
                                     block[L::specularAmountOffset], layout.sheenColor, layout.sheenLobe);

    if (!withClearCoat)
        return;
    const float internal = 1.0f + block[L::internalReflectionOffset];
    // RGB gets a fixed-size pass: the model has just stored the values one by
    // one, and the vector loads of the general loop would wait on those stores.
    if (count == 3)
        applyCoat<3>(values, 3, layout.coatTransmission, internal, transmitted, reflected);
    else
        applyCoat<0>(values, count, layout.coatTransmission, internal, transmitted, reflected);
}

} // namespace

void svbrdf::evaluate(float* values, float* alpha, std::size_t count, const float* light, const float* view,
                      std::array<double, 2> position, const ymf::TextureOrigin& origin, std::size_t level,
                      bool bilinear, bool withClearCoat, const float* block) const
{
    requireOutput(values);
    requireChannelCount(colorSpec, count);
    if (alpha)
        *alpha = 1.0f;
    if (!brdfModel) {
        std::fill_n(values, count, 0.0f);
        return;
    }
    if (block) {
        evaluateBlock(*this, values, count, light, view, withClearCoat, block);
        if (alpha)
            *alpha = block[L::alphaOffset];
        return;
    }
    // Apart, so that a caller-filled block does not pay for the temporary.
    [&]() __attribute__((noinline)) {
        BlockBuffer temporary(sampleBlockSize());
        sampleParameters(position, origin, temporary.data(), level, bilinear, withClearCoat, true);
        evaluateBlock(*this, values, count, light, view, withClearCoat, temporary.data());
        if (alpha)
            *alpha = temporary.data()[L::alphaOffset];
    }();
}

void svbrdf::evaluateTransmission(float* values, std::size_t count, const float* direction,
                                  std::array<double, 2> position, const ymf::TextureOrigin& origin,
                                  std::size_t level, bool bilinear, bool withClearCoat, const float* block) const
{
    requireOutput(values);
    requireChannelCount(colorSpec, count);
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

void svbrdf::evaluateClearCoatMirror(float* values, std::size_t count, const float* direction, float* mirrored,
                                     std::array<double, 2> position, const ymf::TextureOrigin& origin,
                                     std::size_t level, bool bilinear, const float* block) const
{
    requireOutput(values);
    requireOutput(mirrored);
    requireChannelCount(colorSpec, count);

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
        for (int i = 0; i < 3; ++i)
            r[i] = 2.0f * b * n[i] - direction[i];
        const float k = 1.0f - (1.0f - b * b) / (eta * eta);
        // Grazing directions count as a perfect mirror, as in the coat's
        // transmission models.
        if (b < 0.008f || k < 0.0f) {
            reflectance = 1.0f;
        } else {
            const float c = std::sqrt(k);
            const float s = (c - eta * b) / (c + eta * b);
            const float p = (b - eta * c) / (b + eta * c);
            reflectance = 0.5f * (s * s + p * p);
        }
    }
    std::fill_n(values, count, std::clamp(reflectance, 0.0f, 1.0f));
    std::copy_n(r, 3, mirrored);
}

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
    if (!(m > 1.1920929e-7f))
        return;
    const float d = model.applyFresnel(mu, 1.0f, fresnel);
    const float f0 = fresnel[0];
    const float s = *std::max_element(specular, specular + count);
    float e = 0.0f;
    float g = 0.0f;
    if (model.isFresnelNormalized()) {
        e = std::min(1.0f - m, std::min(std::max(s, 0.0f), f0));
        g = 1.0f - e;
    } else {
        // e × F0 may not exceed 1 − m; written without the quotient so that
        // F0 = 0 with m = 1 keeps the colour instead of giving 0 / 0.
        e = std::min(std::max(s, 0.0f), 1.0f);
        if (e * f0 > 1.0f - m)
            e = (1.0f - m) / f0;
        g = 1.0f - e * f0;
    }
    const float factor = (1.0f - e * d) / g;
    for (std::size_t i = 0; i < count; ++i)
        transmission[i] *= factor;
}

} // namespace KELMIRO::brdf
