/*
 * Turns pixel lists into flat lists of sample indices, and reads or clears the samples those
 * indices name. Concrete inputs supply storage through the virtual methods; the code here keeps no
 * state of its own. Enumeration goes through collectSampleIndices, which applies the mask, the
 * light and colour type choice and the thinning of area lights. The clearing methods then write
 * zeros through setSampleValue, so their effect depends on what the input does there.
 */
#include "fitting/svbrdffitting/SvbrdfInputData.h"

#include <random>
#include <stdexcept>

#include "fitting/utils/RandomNumbers.h"

namespace KELMIRO::fitting::svbrdffitting {

namespace {

// Area-light samples of many pixels cost much and add little: a selection
// of this many pixels keeps them.
constexpr std::size_t maxAreaLightPixels = 10;

} // namespace

template <class T>
void SvbrdfInputData<T>::getSample(const SampleIndex& index, float* view, SampleLight& light,
                                   std::vector<T>& values, T& scale) const
{
    getViewDirection(index, view);
    getLight(index, light);
    getRadiance(index, values);
    scale = getSampleWeight(index);
}

template <class T>
void SvbrdfInputData<T>::collectSampleIndices(const std::vector<Pixel>& pixels, std::vector<SampleIndex>& indices,
                                              bool flag, std::int32_t colorType, std::int32_t lightType,
                                              std::int32_t limitAreaPixels) const
{
    std::vector<std::int32_t> colorTypes;
    if (colorType == Unspecific)
        colorTypes = {Spectral, Trichromatic, Luminance};
    else
        colorTypes = {colorType};
    std::vector<std::int32_t> lightTypes;
    if (lightType == Any)
        lightTypes = {Area, Point};
    else
        lightTypes = {lightType};

    // The sum runs before indices is touched, so a light type that getNumSamples rejects with an
    // exception leaves the caller's list as it was.
    std::uint64_t lights = 0;
    for (const std::int32_t t : lightTypes)
        lights += getNumSamples(t);
    const std::uint64_t views = getNumSubSamples();

    indices.clear();
    // This is an upper bound, as masked, thinned and invalid samples drop out later: 5 pixels, 3
    // lights, 1 sub-sample and 3 colour types reserve 45 entries.
    indices.reserve(pixels.size() * lights * views * colorTypes.size());

    const std::shared_ptr<const vk::Image<float>> mask = getMask();
    const auto isValid = [&](const Pixel& p) {
        return !mask || mask->isEmpty() || (*mask)(p.first, p.second, 0, 0) > 0.0f;
    };

    const bool limitActive =
        (lightType == Any || lightType == Area) && limitAreaPixels == 1 && pixels.size() > maxAreaLightPixels;
    // Indexed by position in pixels, not by position among the valid ones, so the main loop can
    // look it up with p.
    std::vector<bool> keepArea(pixels.size(), true);
    if (limitActive) {
        std::vector<std::size_t> valid;
        for (std::size_t i = 0; i < pixels.size(); ++i)
            if (isValid(pixels[i]))
                valid.push_back(i);
        // Masked pixels do not use up the limit: 12 pixels of which 3 are masked leave 9, and all
        // 9 keep their area samples.
        if (valid.size() > maxAreaLightPixels) {
            // The seed depends only on the light count, for example 92 for 4 lights. Asking for
            // Any instead of Area can change it, because point samples then count too.
            std::mt19937 engine(static_cast<std::mt19937::result_type>(23 * lights));
            utils::shuffle(valid.begin(), valid.end(), engine);
            keepArea.assign(pixels.size(), false);
            for (std::size_t k = 0; k < maxAreaLightPixels; ++k)
                keepArea[valid[k]] = true;
        }
    }

    // Gives 1 without the flag and 3 with it, so bit 0 is set either way and the value 0, which
    // would accept every kind, does not occur.
    const int kindMask = 2 * static_cast<int>(flag) + 1;
    for (std::size_t p = 0; p < pixels.size(); ++p) {
        if (!isValid(pixels[p]))
            continue;
        for (const std::int32_t t : lightTypes) {
            // Thinning skips only the area samples; point samples of the same pixel are still
            // collected.
            if (t == Area && !keepArea[p])
                continue;
            const std::uint64_t count = getNumSamples(t);
            for (const std::int32_t c : colorTypes)
                for (std::uint64_t v = 0; v < views; ++v)
                    for (std::uint64_t i = 0; i < count; ++i) {
                        // The sample comes before the sub-sample in the struct although v is the
                        // outer loop. Both are 64-bit integers, so swapping them would compile
                        // unnoticed.
                        const SampleIndex index{pixels[p].first, pixels[p].second, i, v, c, t};
                        if (isValidSample(index, kindMask))
                            indices.push_back(index);
                    }
        }
    }
}

template <class T>
void SvbrdfInputData<T>::collectPixelSampleIndices(std::uint64_t x, std::uint64_t y,
                                                   std::vector<SampleIndex>& indices, bool flag,
                                                   std::int32_t colorType, std::int32_t lightType) const
{
    // The limit of 1 has no effect here, since a single pixel never exceeds maxAreaLightPixels.
    collectSampleIndices({Pixel(x, y)}, indices, flag, colorType, lightType, 1);
}

template <class T>
void SvbrdfInputData<T>::clearSample(const SampleIndex& index) const
{
    const T zero = 0;
    setSampleValue(index, zero, false);
}

template <class T>
std::uint64_t SvbrdfInputData<T>::clearSamplesWhere(const SamplePredicate& predicate) const
{
    std::uint64_t count = 0;
    std::vector<SampleIndex> indices;
    for (std::uint64_t y = 0; y < getHeight(); ++y)
        for (std::uint64_t x = 0; x < getWidth(); ++x) {
            // Refills the same vector for each pixel, which is complete before the predicate runs.
            // With flag false, samples are requested with kind mask 1 only.
            collectPixelSampleIndices(x, y, indices, false, Unspecific, Any);
            for (const SampleIndex& index : indices)
                if (predicate(*this, index)) {
                    clearSample(index);
                    // Counts predicate matches, even if the input ignores the write.
                    ++count;
                }
        }
    return count;
}

template <class T>
std::uint64_t SvbrdfInputData<T>::clearSamplesWhere(const std::vector<SampleIndex>& indices,
                                                    const SamplePredicate& predicate) const
{
    std::uint64_t count = 0;
    for (const SampleIndex& index : indices)
        if (predicate(*this, index)) {
            clearSample(index);
            ++count;
        }
    return count;
}

template <class T>
std::uint64_t SvbrdfInputData<T>::clearSamples(const std::vector<SampleIndex>& indices) const
{
    for (const SampleIndex& index : indices)
        clearSample(index);
    // A repeated index is cleared again and counted again.
    return indices.size();
}

template <class T>
void SvbrdfInputData<T>::applyClearCoat(std::uint64_t, std::uint64_t, const float*, float, std::vector<float>&)
{
    throw std::runtime_error("coating not supported");
}

template <class T>
std::uint64_t SvbrdfInputData<T>::numValidPixels() const
{
    const std::shared_ptr<const vk::Image<float>> mask = getMask();
    if (!mask || mask->isEmpty())
        return getWidth() * getHeight();
    std::uint64_t count = 0;
    // The raw pointer relies on the local mask pointer to keep the image alive during the loop.
    const float* values = mask->data();
    for (std::uint64_t i = 0; i < mask->elementCount(); ++i)
        if (values[i] > 0.0f)
            ++count;
    return count;
}

// Pairs with the extern template declaration in the header. The member definitions live here, so
// another value type needs its own instantiation to link.
template class SvbrdfInputData<float>;

} // namespace KELMIRO::fitting::svbrdffitting
