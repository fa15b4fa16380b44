#pragma once

#include "translucency/SpectralConfig.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace vk {
class Spectrum;
}
namespace ymf::resource {
class UniformColor;
}

namespace KELMIRO::translucency {

inline constexpr int maxRenderChannels = 36;

// Throws std::runtime_error unless 0 <= count <= maxRenderChannels: a render
// spectrum has no room for more, and every configuration turned into render
// spectra passes here first.
void checkRenderChannelCount(std::int64_t count);

// A spectrum as the simulator carries it: fixed room for 36 channel values
// (no heap, so path-tracing loops copy and combine them freely) and the
// number of channels in use. Arithmetic runs over the left operand's count;
// unused values stay 0.
template <class T> struct RenderSpectrumT
{
    // Zeroed by every constructor but the one generate uses.
    std::array<T, maxRenderChannels> values;
    std::int32_t numChannels = 0;

    RenderSpectrumT()
        : values{}
    {
    }
    // `count` channels, all equal to value. Throws for a count above 36.
    RenderSpectrumT(int count, T value)
        : values{}
    {
        checkRenderChannelCount(count);
        numChannels = count;
        for (int i = 0; i < count; ++i)
            values[i] = value;
    }
    // The spectrum's values in the configuration's channels: projected onto
    // "XYZ,E" for an XYZ configuration, else resampled onto its wavelengths.
    // Float only (defined for RenderSpectrumT<float>).
    RenderSpectrumT(const vk::Spectrum& spectrum, const SpectralConfig& config);

    // `count` channels with valueOf(i) for channel i (called in channel
    // order), the rest 0. The path tracer makes one of these at every free
    // flight: clearing four values per step keeps the compiler from turning
    // the clearing into a string instruction, whose start-up costs more
    // than the few stores. Throws for a count above 36.
    template <class ValueOf> static RenderSpectrumT generate(int count, ValueOf&& valueOf)
    {
        static_assert(maxRenderChannels % 4 == 0);
        if (count < 0 || count > maxRenderChannels)
            checkRenderChannelCount(count);
        RenderSpectrumT r{Uncleared{}};
        for (int i = 0; i < maxRenderChannels; i += 4) {
            r.values[i] = T(0);
            r.values[i + 1] = T(0);
            r.values[i + 2] = T(0);
            r.values[i + 3] = T(0);
        }
        for (int i = 0; i < count; ++i)
            r.values[i] = valueOf(i);
        r.numChannels = count;
        return r;
    }

    T& operator[](int i) { return values[i]; }
    T operator[](int i) const { return values[i]; }
    int size() const { return numChannels; }

    // Mean of the used values, 0 without channels.
    float mean() const
    {
        if (numChannels <= 0)
            return 0.0f;
        float sum = 0.0f;
        for (int i = 0; i < numChannels; ++i)
            sum += static_cast<float>(values[i]);
        return sum / static_cast<float>(numChannels);
    }
    T maxValue() const
    {
        T m = numChannels > 0 ? values[0] : T(0);
        for (int i = 1; i < numChannels; ++i)
            m = values[i] > m ? values[i] : m;
        return m;
    }

    // The same channels in another value type (float results from double
    // accumulators and back).
    template <class U>
    explicit RenderSpectrumT(const RenderSpectrumT<U>& other)
        : values{}
        , numChannels(other.numChannels)
    {
        for (int i = 0; i < numChannels; ++i)
            values[i] = static_cast<T>(other.values[i]);
    }

    // Sets every used channel.
    void fill(T value)
    {
        for (int i = 0; i < numChannels; ++i)
            values[i] = value;
    }
    bool isZero() const
    {
        for (int i = 0; i < numChannels; ++i)
            if (values[i] != T(0))
                return false;
        return true;
    }
    RenderSpectrumT sqrt() const
    {
        RenderSpectrumT r = *this;
        for (int i = 0; i < numChannels; ++i)
            r.values[i] = std::sqrt(values[i]);
        return r;
    }

    RenderSpectrumT add(const RenderSpectrumT& other) const { return *this + other; }
    // Multiplied by 1 / x (computed in T).
    RenderSpectrumT divideBy(T x) const { return *this / x; }

    RenderSpectrumT operator+(const RenderSpectrumT& other) const
    {
        RenderSpectrumT r = *this;
        for (int i = 0; i < numChannels; ++i)
            r.values[i] += other.values[i];
        return r;
    }
    RenderSpectrumT operator-(const RenderSpectrumT& other) const
    {
        RenderSpectrumT r = *this;
        for (int i = 0; i < numChannels; ++i)
            r.values[i] -= other.values[i];
        return r;
    }
    RenderSpectrumT operator*(const RenderSpectrumT& other) const
    {
        RenderSpectrumT r = *this;
        for (int i = 0; i < numChannels; ++i)
            r.values[i] *= other.values[i];
        return r;
    }
    RenderSpectrumT operator*(T factor) const
    {
        RenderSpectrumT r = *this;
        for (int i = 0; i < numChannels; ++i)
            r.values[i] *= factor;
        return r;
    }
    RenderSpectrumT operator/(T x) const { return *this * (T(1) / x); }
    RenderSpectrumT& operator+=(const RenderSpectrumT& other)
    {
        for (int i = 0; i < numChannels; ++i)
            values[i] += other.values[i];
        return *this;
    }
    RenderSpectrumT& operator-=(const RenderSpectrumT& other)
    {
        for (int i = 0; i < numChannels; ++i)
            values[i] -= other.values[i];
        return *this;
    }
    RenderSpectrumT& operator*=(const RenderSpectrumT& other)
    {
        for (int i = 0; i < numChannels; ++i)
            values[i] *= other.values[i];
        return *this;
    }
    RenderSpectrumT& operator*=(T factor)
    {
        for (int i = 0; i < numChannels; ++i)
            values[i] *= factor;
        return *this;
    }
    // Every used value times the array's value of the same index.
    RenderSpectrumT& operator*=(const T* factors)
    {
        for (int i = 0; i < numChannels; ++i)
            values[i] *= factors[i];
        return *this;
    }

    // Both throw std::runtime_error "Spectral config does not match spectrum"
    // when the counts differ; toSpectrum also "Currently, conversion XYZ ->
    // spectrum unsupported" for an XYZ configuration. Float only.
    ymf::resource::UniformColor toUniformColor(const SpectralConfig& config) const;
    vk::Spectrum toSpectrum(const SpectralConfig& config) const;

private:
    struct Uncleared
    {
    };
    explicit RenderSpectrumT(Uncleared) { }
};

template <> RenderSpectrumT<float>::RenderSpectrumT(const vk::Spectrum& spectrum, const SpectralConfig& config);
template <> ymf::resource::UniformColor RenderSpectrumT<float>::toUniformColor(const SpectralConfig& config) const;
template <> vk::Spectrum RenderSpectrumT<float>::toSpectrum(const SpectralConfig& config) const;

using RenderSpectrum = RenderSpectrumT<float>;

// A copy with every used value multiplied by the factor in single precision.
inline RenderSpectrum scaleSpectrum(const RenderSpectrum& spectrum, float factor)
{
    return spectrum * factor;
}

// The colour's values in the configuration's channels: through its transform
// to "XYZ,E", or resampled from its spectral spec's wavelengths. Throws
// std::runtime_error "Currently, conversion color -> spectrum in translucency
// lib unsupported" for a non-spectral colour and a spectral configuration.
RenderSpectrum makeRenderSpectrum(const ymf::resource::UniformColor& color, const SpectralConfig& config);

// From source channels to target channels by overlapping channel bands (one
// source channel spreads over all targets; one target channel samples the
// source spectrum at its wavelength). Throws std::runtime_error "Spectral
// resampling not allowed for XYZ values" and "Source config does not match in
// resampling".
RenderSpectrum resampleSpectrum(const RenderSpectrum& spectrum, const SpectralConfig& source,
                                const SpectralConfig& target);

} // namespace KELMIRO::translucency
