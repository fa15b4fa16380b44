/*
 * Evaluates one light and view pair for a row of colour channels: a cosine-weighted diffuse part
 * plus a specular lobe, with Fresnel, energy compensation and sheen where the model has them.
 * Terms shared by the channels are computed once, outside the channel loops. Energy compensation
 * is considered only for models with Fresnel, and sheen comes last because it dims the finished
 * sum. The template bodies live here, so they are instantiated explicitly for float and double at
 * the end.
 */
#include "brdf/LambertBasedBrdfModel.h"

#include "brdf/Vector3.h"

#include <algorithm>
#include <memory>

namespace KELMIRO::brdf {

namespace {

// Work space of one sample evaluation: on the stack for the usual RGB and
// spectral channel counts, on the heap beyond, so a large spectral count
// cannot overrun the stack of a fitting thread.
template <class T>
class ChannelWorkArray
{
public:
    explicit ChannelWorkArray(std::size_t count)
    {
        // 96 channels still use the stack array, 97 go to the heap. The stack values start
        // uninitialised, so write each one before reading it.
        if (count > stackChannels) {
            heap = std::make_unique<T[]>(count);
            values = heap.get();
        }
    }
    T* data() noexcept { return values; }

private:
    static constexpr std::size_t stackChannels = 96;
    T stack[stackChannels];
    std::unique_ptr<T[]> heap;
    // May point into the object itself, so an instance must stay where it was built; a move would
    // carry over the address of the old array.
    T* values = stack;
};

} // namespace

template <class T>
void LambertBasedBrdfModel<T>::evaluateSampleChannels(T* out, std::size_t channelCount, const T* normal,
                                                      T rotation, const T* diffuse, const T* specular,
                                                      const T* lobeParams, const T* fresnelParams, const T* light,
                                                      const T* view, T specularAmount, const T* sheenColor,
                                                      const T* sheenParams) const
{
    // Clamping removes the diffuse part for a light below the horizon instead of making it
    // negative.
    const T cosLight = std::max(detail::dot3(normal, light), T(0));
    const T cosView = std::max(detail::dot3(normal, view), T(0));
    const T d = cosLight * T(0.31830987);
    const T s = evaluateSpecularLobe(normal, rotation, lobeParams, light, view, cosLight);

    if (!hasFresnel()) {
        for (std::size_t c = 0; c < channelCount; ++c)
            out[c] = d * diffuse[c] + s * specular[c];
    } else {
        T half[3];
        detail::halfVector(light, view, half);
        const T cosTheta = std::max(detail::dot3(view, half), T(0));
        // A separate buffer, because the energy factor below still needs the specular colour
        // without Fresnel.
        ChannelWorkArray<T> fresnel(channelCount);
        T* f = fresnel.data();
        applyFresnelToSpecular(f, channelCount, cosTheta, specular, fresnelParams);

        if (!hasEnergyCompensation()) {
            for (std::size_t c = 0; c < channelCount; ++c)
                out[c] = d * diffuse[c] + s * f[c];
        } else {
            const T e = getSampleEnergyFactor(cosLight, cosView, specular, channelCount, lobeParams, fresnelParams);
            ChannelWorkArray<T> multiple(channelCount);
            T* m = multiple.data();
            if (!hasColoredFresnel()) {
                const T t = getEnergyCompensationTerm(cosLight, cosView, lobeParams, fresnelParams, specularAmount);
                std::fill(m, m + channelCount, t);
            } else {
                for (std::size_t c = 0; c < channelCount; ++c) {
                    // Each channel gets its own Fresnel value; the term sees only this one
                    // parameter.
                    const T x = fresnelParams[0] * specular[c];
                    m[c] = getEnergyCompensationTerm(cosLight, cosView, lobeParams, &x, specularAmount);
                }
            }
            // Blends from full diffuse at amount 0 to diffuse * e at amount 1: e = 0.8 and amount
            // 0.5 give 0.9 * d. The term m is not scaled here, as it already received the amount.
            const T diffuseWeight = (e * specularAmount + T(1) - specularAmount) * d;
            const T specularWeight = s * specularAmount;
            for (std::size_t c = 0; c < channelCount; ++c)
                out[c] = diffuseWeight * diffuse[c] + specularWeight * f[c] + m[c];
        }
    }

    // A null sheen colour or parameter array switches sheen off even for a model that has the
    // lobe.
    if (hasSheenLobe() && sheenColor && sheenParams) {
        T albedo = T(0);
        // albedo passes through this call before the attenuation uses it, so the two calls must
        // keep their order.
        const T q = evaluateSheenLobe(albedo, normal, light, view, cosLight, sheenParams);
        const T k = getSheenAttenuation(sheenColor, channelCount, albedo);
        for (std::size_t c = 0; c < channelCount; ++c)
            out[c] = k * out[c] + q * sheenColor[c];
    }
}

template <class T>
void LambertBasedBrdfModel<T>::applyFresnelToSpecular(T* out, std::size_t channelCount, T cosTheta,
                                                      const T* specular, const T* fresnelParams) const
{
    // Without Fresnel the specular colour passes through unchanged. A coloured Fresnel is
    // evaluated per channel from that channel's specular value; otherwise one evaluation at 1
    // scales all channels.
    if (!hasFresnel()) {
        std::copy(specular, specular + channelCount, out);
    } else if (hasColoredFresnel()) {
        for (std::size_t c = 0; c < channelCount; ++c)
            out[c] = applyFresnel(cosTheta, specular[c], fresnelParams);
    } else {
        const T f = applyFresnel(cosTheta, T(1), fresnelParams);
        for (std::size_t c = 0; c < channelCount; ++c)
            out[c] = f * specular[c];
    }
}

template <class T>
T LambertBasedBrdfModel<T>::getSampleEnergyFactor(T cosLight, T cosView, const T* specular,
                                                  std::size_t channelCount, const T* lobeParams,
                                                  const T* fresnelParams) const
{
    if (!hasColoredFresnel())
        return getEnergyCompensationFactor(cosLight, cosView, lobeParams, fresnelParams);
    T x = T(0);
    // One factor serves all channels, taken from the largest specular value: 0.8 with {0.2, 0.9}
    // gives 0.72. With no channels x stays 0, since max_element would return an end pointer that
    // must not be read.
    if (channelCount > 0)
        x = fresnelParams[0] * *std::max_element(specular, specular + channelCount);
    return getEnergyCompensationFactor(cosLight, cosView, lobeParams, &x);
}

// The signatures must match the definitions above; a further scalar type needs its own line below.
#define KELMIRO_BRDF_INSTANTIATE_SAMPLE_EVALUATION(T)                                                               \
    template void LambertBasedBrdfModel<T>::evaluateSampleChannels(T*, std::size_t, const T*, T, const T*,         \
                                                                   const T*, const T*, const T*, const T*, const T*,\
                                                                   T, const T*, const T*) const;                    \
    template void LambertBasedBrdfModel<T>::applyFresnelToSpecular(T*, std::size_t, T, const T*, const T*) const;   \
    template T LambertBasedBrdfModel<T>::getSampleEnergyFactor(T, T, const T*, std::size_t, const T*, const T*) const;

KELMIRO_BRDF_INSTANTIATE_SAMPLE_EVALUATION(float)
KELMIRO_BRDF_INSTANTIATE_SAMPLE_EVALUATION(double)

#undef KELMIRO_BRDF_INSTANTIATE_SAMPLE_EVALUATION

} // namespace KELMIRO::brdf
