/*
 * Turns the samples of each pixel into a short vector of percentiles per channel.
 * projectToAppearanceSpace validates the settings, spreads the percentiles evenly, then gathers
 * the accepted samples of one pixel at a time into reused buffers. PercentilesAppSpaceProjection
 * sorts each channel of those buffers and writes interpolated values straight into the result
 * texture. A weight of 0 is the signal between the two that a buffer slot holds no sample.
 */
#include "fitting/svbrdffitting/AppSpaceProjection.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "utils/ImageHeader.h"
#include "utils/OpenEXRImages.h"
#include "utils/ProgressListener.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"

namespace KELMIRO::fitting::svbrdffitting {

template <class T>
PercentilesAppSpaceProjection<T>::PercentilesAppSpaceProjection(std::uint64_t numSamples, std::uint64_t numChannels,
                                                                std::vector<T> percentiles)
    : numSamples(numSamples)
    , numChannels(numChannels)
    , percentiles(std::move(percentiles))
{
}

// Each channel is sorted on its own, so one output percentile may combine different samples in
// different channels. Weights only decide whether a sample counts; their size does not influence
// the result.
template <class T>
void PercentilesAppSpaceProjection<T>::project(const T* values, std::uint64_t valueChannelStride,
                                               std::uint64_t valueSampleStride, const T* weights,
                                               std::uint64_t weightStride, T* output, std::uint64_t outputChannelStride,
                                               std::uint64_t outputPercentileStride) const
{
    std::vector<T> sorted(numSamples);
    for (std::uint64_t c = 0; c < numChannels; ++c) {
        // Missing samples sort first and are never counted.
        for (std::uint64_t s = 0; s < numSamples; ++s)
            sorted[s]
                = weights[s * weightStride] > T(0) ? values[c * valueChannelStride + s * valueSampleStride] : T(-1000);
        std::sort(sorted.begin(), sorted.end());
        // upper_bound finds the first value strictly above 0, so zero and negative samples are
        // skipped together with the markers for missing ones.
        const auto firstPositive
            = static_cast<std::uint64_t>(std::upper_bound(sorted.begin(), sorted.end(), T(0)) - sorted.begin());
        const std::uint64_t usable = numSamples - firstPositive;
        for (std::uint64_t k = 0; k < percentiles.size(); ++k) {
            // A channel without any positive value still gets its outputs written, as 0.
            T value = T(0);
            if (usable > 0) {
                // The fractional rank runs over the positive values only and is then shifted past
                // the skipped ones. For sorted values 0, 1, 2, 3, 4 and percentile 0.1,
                // firstPositive is 1 and usable is 4, so h is 3 * 0.1 + 1 = 1.3 and the value is
                // 0.7 * 1 + 0.3 * 2 = 1.3.
                const T h = static_cast<T>(usable - 1) * percentiles[k] + static_cast<T>(firstPositive);
                const auto l = static_cast<std::uint64_t>(std::floor(h));
                const T f = h - static_cast<T>(l);
                // Percentile 1 lands on the last element, which has no upper neighbour to read.
                const T upper = l + 1 < numSamples ? sorted[l + 1] : sorted[l];
                value = (T(1) - f) * sorted[l] + f * upper;
            }
            output[k * outputPercentileStride + c * outputChannelStride] = value;
        }
    }
}

namespace {

// Only spectral input is asked for its channel count; the other supported types have a fixed one.
// Unsupported types throw here, before any buffer is allocated.
std::uint64_t channelCount(const SvbrdfInputData<float>& input, std::int32_t colorType, std::int32_t lightType)
{
    switch (colorType) {
    case Unspecific:
        throw std::runtime_error("Arbitrary color type not supported yet in appearance space projection!");
    case Spectral: {
        SampleIndex index;
        index.colorType = Spectral;
        index.lightType = lightType;
        return input.getNumChannels(index);
    }
    case Trichromatic:
        return 3;
    case Luminance:
        return 1;
    default:
        throw std::runtime_error("Unknown color type in appearance space projection!");
    }
}

} // namespace

KELMIRO::utils::Texture<float> projectToAppearanceSpace(const SvbrdfInputData<float>& input, std::int32_t colorType,
                                                        std::int32_t lightType,
                                                        const AppSpaceProjectionSettings& settings,
                                                        KELMIRO::utils::ProgressListener* listener,
                                                        const boost::filesystem::path& debugFolder)
{
    // This is the upper limit for one pixel: every light sample combined with every subsample. It
    // sizes the buffers, and a pixel may fill fewer slots.
    const std::uint64_t numSamples = input.getNumSamples(lightType) * input.getNumSubSamples();
    const std::uint64_t channels = channelCount(input, colorType, lightType);
    if (settings.strategy != 0)
        throw std::runtime_error("Unsupported appearance space projection strategy!");
    // The spacing below divides by percentileCount - 1, which would be 0 for a single percentile.
    if (settings.percentileCount < 2)
        throw std::runtime_error("appearance space projection needs at least 2 percentiles");

    std::vector<float> percentiles(settings.percentileCount);
    for (std::uint64_t i = 0; i < settings.percentileCount; ++i) {
        // With the default 7 percentiles from 0.1 to 0.6, i = 1 gives e = 1/6 and percentile
        // 0.18333; i = 6 gives exactly the upper end.
        const float e = static_cast<float>(i) / static_cast<float>(settings.percentileCount - 1);
        percentiles[i] = (1.0f - e) * settings.lowPercentile + e * settings.highPercentile;
    }
    const PercentilesAppSpaceProjection<float> projection(numSamples, channels, percentiles);
    const auto report = [listener](double fraction) {
        if (listener)
            listener->setProgress(fraction);
    };
    report(0.025);

    const std::uint64_t width = input.getWidth(), height = input.getHeight();
    KELMIRO::utils::Texture<float> result(width, height, 1, settings.percentileCount * channels);
    // Sample-major layout: channel c of sample s sits at s * channels + c. The buffers are shared
    // by all pixels, so old contents remain until overwritten.
    std::vector<float> samples(numSamples * channels);
    std::vector<float> weights(numSamples);
    std::vector<float> values;
    report(0.05);

    const auto mask = input.getMask();
    const bool masked = mask && !mask->isEmpty();
    const std::uint64_t pixels = width * height;
    std::uint64_t k = 0;
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x, ++k) {
            // Written as a negated comparison so that a NaN mask value also leaves the pixel out.
            // The loop header advances k, so skipped pixels still count towards progress.
            if (masked && !((*mask)(x, y, 0, 0) > 0.0f))
                continue;
            std::uint64_t kept = 0;
            for (std::uint64_t camera = 0; camera < input.getNumSubSamples(); ++camera)
                for (std::uint64_t light = 0; light < input.getNumSamples(lightType); ++light) {
                    const SampleIndex index{x, y, light, camera, colorType, lightType};
                    if (!input.isValidSample(index, 1))
                        continue;
                    if (settings.excludeInvalid && input.isSampleFlagged(index))
                        continue;
                    // The buffers hold what the input announced; a pixel
                    // delivering more would write past them.
                    if (kept == numSamples)
                        throw std::runtime_error("appearance space projection: pixel has more samples than announced");
                    input.getRadiance(index, values);
                    // Checked before the copy, since a vector of another length would break the
                    // sample layout or overrun the buffer.
                    if (values.size() != channels)
                        throw std::runtime_error("appearance space projection: sample has "
                                                 + std::to_string(values.size()) + " values, expected "
                                                 + std::to_string(channels));
                    weights[kept] = input.getSampleWeight(index);
                    std::copy(values.begin(), values.end(), samples.begin() + kept * channels);
                    ++kept;
                }
            if (kept > 0) {
                // Slots past kept may still hold samples of an earlier pixel. Zeroing their
                // weights makes project treat them as missing: with 5 slots and 3 kept, slots 3
                // and 4 are ignored.
                std::fill(weights.begin() + kept, weights.end(), 0.0f);
                // The value strides match the sample-major buffer, while the output strides place
                // all channels of one percentile next to each other.
                projection.project(samples.data(), 1, channels, weights.data(), 1, &result(x, y, 0, 0), 1, channels);
            }
            // The pixel loop covers progress from 0.05 to 0.99. A single-pixel image is excluded
            // because pixels - 1 would be a zero divisor.
            if (listener && k % 1000 == 0 && pixels > 1)
                report(static_cast<double>(k) / static_cast<double>(pixels - 1) * 0.94 + 0.05);
        }

    if (!debugFolder.empty()) {
        const boost::filesystem::path path = debugFolder / "appearance-space.exr";
        if (!KELMIRO::utils::saveOpenEXR(vk::widePath(path), result, KELMIRO::utils::ImageHeader(), true))
            throw std::runtime_error("could not write " + vk::toUtf8(vk::displayPath(path)));
    }
    report(1.0);
    return result;
}

// The member definitions are visible only in this source file, so other element types would need
// their own instantiation here.
template class PercentilesAppSpaceProjection<float>;

} // namespace KELMIRO::fitting::svbrdffitting
