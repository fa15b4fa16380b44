/*
 * Adjusts the colour maps of a fitted result in place, by brightness as the colour converter
 * measures it. One step moves the mean specular brightness into the Fresnel map, one scales each
 * pixel by the ratio of colour to luminance samples, and one matches each pixel to a reference
 * result. Each step checks its converter and maps before it changes them, leaves masked pixels out
 * of its measurements, and records its statistics only after it has run to the end. The two steps
 * with parallel loops share them out by rows.
 */
#include "fitting/svbrdffitting/ColorAdjustmentSteps.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <omp.h>

#include "brdf/LambertBasedBrdfModel.h"
#include "utils/ParallelRegionErrors.h"
#include "utils/ProxyProgress.h"
#include "utils/Stopwatch.h"
#include "utils/SubProgressListenerProxy.h"

namespace KELMIRO::fitting::svbrdffitting {

namespace {

using StepProgress = KELMIRO::utils::ProxyProgress<KELMIRO::utils::SubProgressListenerProxy, KELMIRO::utils::Progress>;

// A missing or empty mask makes every pixel valid. Otherwise the value must be above zero, so NaN
// counts as masked.
bool validPixel(const vk::Image<float>* mask, std::uint64_t x, std::uint64_t y)
{
    return mask == nullptr || mask->isEmpty() || (*mask)(x, y, 0, 0) > 0.0f;
}

void finishStatistics(fitting::utils::FittingStatistics& node, KELMIRO::utils::Stopwatch& watch)
{
    // Resetting first makes the statistics describe the latest run alone, with a run count of 1
    // however often the step is executed.
    node.reset();
    node.addRun(watch.elapsed(), 0.0, 0.0, 0, 1);
}

// Working-space colour c with brightness I brought to the reference R; large
// increases fade towards grey, which keeps dark, noisy pixels from exploding.
void scaleTo(float c[3], float brightness, float reference)
{
    // Black has no ratio, so k stays 1 and the colour is left alone whatever the reference is.
    const float k = brightness > 0.0f ? reference / brightness : 1.0f;
    // The fade starts at k 1.5 and is complete at 7.5; k 4.5 gives w 0.5.
    const float w = k <= 1.0f ? 0.0f : std::clamp((k - 1.5f) / 6.0f, 0.0f, 1.0f);
    // Colour (0.05, 0.1, 0.15) with reference 0.45 has k 4.5 under a channel-mean brightness, so
    // each value becomes 2.25 c + 0.225, giving (0.3375, 0.45, 0.5625). The mean is still 0.45:
    // the scaled colour and the grey both have the reference brightness, so mixing them loses
    // none.
    for (int i = 0; i < 3; ++i)
        c[i] = c[i] * k * (1.0f - w) + w * reference;
}

} // namespace

// Reads three adjacent floats, so colour must point at the first channel of a texel. The converter
// changes the copy v in place, which is why out is filled only after toIntensity.
template <class T> T ColorAdjustmentStep<T>::colorIntegral(const float* colour, float out[3]) const
{
    std::vector<T> v(colour, colour + 3);
    const T brightness = colorConverter->toIntensity(v);
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<float>(v[static_cast<std::size_t>(i)]);
    return brightness;
}

// Works on a copy, so destination may be the very texel the colour came from.
template <class T> void ColorAdjustmentStep<T>::storeColor(const float colour[3], float* destination) const
{
    std::vector<T> v(colour, colour + 3);
    colorConverter->toOutput(v);
    for (int i = 0; i < 3; ++i)
        destination[i] = static_cast<float>(v[static_cast<std::size_t>(i)]);
}

// Sums in double over the first row of the converter's channel weights and, unlike colorIntegral,
// does not convert the colour first.
template <class T> T ColorAdjustmentStep<T>::weightedIntegral(const float colour[3]) const
{
    const Eigen::MatrixXd weights = colorConverter->channelWeights(3);
    double sum = 0.0;
    for (int i = 0; i < 3; ++i)
        sum += weights(0, i) * colour[i];
    return static_cast<T>(sum);
}

template <class T>
void ColorAdjustmentStep<T>::requireTrichromatic(const typename FittingStep<T>::FittingData& data) const
{
    // The converter is tested first, so its message wins when the maps are wrong too. The map
    // pointers are tested before their channels are read.
    if (!colorConverter)
        throw std::runtime_error("Color converter not set!");
    if (!data.diffuse || !data.specular || data.diffuse->channels() != 3 || data.specular->channels() != 3)
        throw std::runtime_error("Fitting step requires trichromatic data!");
}

// Fresnel times specular is meant to keep its value: with a mean of 0.25 the Fresnel map becomes
// 0.25 and a specular value of 0.25 becomes 1.
template <class T>
void FactorizeFresnelStep<T>::execInternal(SvbrdfInputData<T>& input, FittingData& data,
                                           KELMIRO::utils::ProgressListener* progress)
{
    KELMIRO::utils::Stopwatch watch;
    StepProgress stepProgress(progress, 0.0, 1.0);
    stepProgress.setProgress(0.0);
    stepProgress.setActionText(L"Factorize uniform Fresnel factor...");
    // requireTrichromatic is not used here because it would demand a diffuse map, which this step
    // does not touch.
    if (!this->colorConverter)
        throw std::runtime_error("Color converter not set!");
    if (!data.specular || !data.fresnel)
        throw std::runtime_error("Fresnel factorisation needs the specular and Fresnel maps");

    auto& specular = *data.specular;
    const auto w = static_cast<std::int64_t>(specular.width());
    const auto h = static_cast<std::int64_t>(specular.height());
    // The local pointer keeps the mask alive while the threads read it through the raw one.
    const auto maskPtr = input.getMask();
    const vk::Image<float>* mask = maskPtr.get();

    // Row sums are added in row order afterwards, so the mean is the same
    // at every thread count.
    std::vector<double> rowSums(static_cast<std::size_t>(h), 0.0);
    // Each row has its own slot, written by the one iteration that handles the row, so no locking
    // is needed.
    std::vector<std::uint64_t> rowCounts(static_cast<std::size_t>(h), 0);
    KELMIRO::utils::ParallelRegionErrors errors("Compute Mean Integral");
#pragma omp parallel for schedule(static)
    for (std::int64_t y = 0; y < h; ++y) {
        // An exception must not leave an OpenMP loop body, so failures are collected here and
        // raised after the loop by throwIfFailed.
        errors.run([&] {
            float c[3];
            for (std::int64_t x = 0; x < w; ++x) {
                if (!validPixel(mask, static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y)))
                    continue;
                rowSums[static_cast<std::size_t>(y)] += static_cast<float>(this->colorIntegral(
                    &specular(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y), 0, 0), c));
                ++rowCounts[static_cast<std::size_t>(y)];
            }
        });
    }
    errors.throwIfFailed();
    stepProgress.setProgress(0.6);

    double sum = 0.0;
    std::uint64_t count = 0;
    for (std::size_t y = 0; y < rowSums.size(); ++y) {
        sum += rowSums[y];
        count += rowCounts[y];
    }
    // A count of zero would divide by zero; a mean of 0 skips the factoring below instead.
    const float mean = count > 0 ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
    // No valid pixel or black specular colours: there is nothing to factor out.
    if (mean > 0.0f) {
        // The factor is capped at 1, so a mean of 1.3 fills the Fresnel map with 1 and leaves the
        // specular values unchanged.
        const float f = std::min(mean, 1.0f);
        std::fill(data.fresnel->data(), data.fresnel->data() + data.fresnel->elementCount(), f);
        stepProgress.setProgress(0.8);
        // Masked pixels are divided as well, because the fill above has set their Fresnel value
        // too.
        float* values = specular.data();
        for (std::uint64_t i = 0, n = specular.elementCount(); i < n; ++i)
            values[i] /= f;
    }
    stepProgress.setProgress(1.0);
    finishStatistics(ownStatistics, watch);
}

// The factor of a pixel is the weighted mean of its usable ratios: 1.2 with weight 1 and 0.9 with
// weight 3 give 3.9 / 4 = 0.975.
template <class T>
void IntegralCorrectionStep<T>::execInternal(SvbrdfInputData<T>& input, FittingData& data,
                                             KELMIRO::utils::ProgressListener* progress)
{
    KELMIRO::utils::Stopwatch watch;
    StepProgress stepProgress(progress, 0.0, 1.0);
    this->requireTrichromatic(data);
    // Without a model, or with one that has no sheen lobe, the sheen map is neither required nor
    // changed.
    const bool withSheen = model != nullptr && model->hasSheenLobe();
    if (withSheen && (!data.sheen || data.sheen->channels() != 3))
        throw std::runtime_error("Fitting step requires trichromatic data!");
    auto& diffuse = *data.diffuse;
    auto& specular = *data.specular;
    const std::uint64_t w = diffuse.width();
    const std::uint64_t h = diffuse.height();
    stepProgress.setProgress(0.0);
    stepProgress.setActionText(L"Adjust integral result...");

    const auto maskPtr = input.getMask();
    std::vector<SampleIndex> samples;
    std::vector<T> values;
    std::vector<T> integral;
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            if (!validPixel(maskPtr.get(), x, y))
                continue;
            samples.clear();
            input.collectPixelSampleIndices(x, y, samples, false, Trichromatic, Point);
            double weightSum = 0.0;
            double weightedRatios = 0.0;
            for (const SampleIndex& s : samples) {
                input.getRadiance(s, values);
                const T e = this->colorConverter->toIntensity(values);
                // The partner sample has the same index except for its colour type. An empty
                // result means there is none, and the sample is skipped.
                SampleIndex s4 = s;
                s4.colorType = Luminance;
                input.getRadiance(s4, integral);
                if (integral.empty())
                    continue;
                // A zero luminance gives infinity or NaN, and both fail the interval test that
                // follows. The ends 0.5 and 1.5 are excluded as well.
                const double g = static_cast<double>(e) / static_cast<double>(integral[0]);
                if (g > 0.5 && g < 1.5) {
                    // The weight comes from the luminance sample, not from the colour sample.
                    const double weight = input.getSampleWeight(s4);
                    weightSum += weight;
                    weightedRatios += weight * g;
                }
            }
            // With almost no weight the pixel keeps its colours, which also avoids a division by
            // zero.
            if (weightSum <= 1e-6)
                continue;
            const auto f = static_cast<float>(weightedRatios / weightSum);
            for (std::uint64_t c = 0; c < 3; ++c) {
                diffuse(x, y, 0, c) *= f;
                specular(x, y, 0, c) *= f;
                if (withSheen)
                    (*data.sheen)(x, y, 0, c) *= f;
            }
        }
    stepProgress.setProgress(1.0);
    finishStatistics(this->stats, watch);
}

// Channel 0 of each reference map is taken as the target brightness of the pixel, and the diffuse
// map sets the size of the loop.
template <class T>
void ScaleColorByIntegralStep<T>::execInternal(SvbrdfInputData<T>& input, FittingData& data,
                                               KELMIRO::utils::ProgressListener* progress)
{
    KELMIRO::utils::Stopwatch watch;
    StepProgress stepProgress(progress, 0.0, 1.0);
    this->requireTrichromatic(data);
    auto& diffuse = *data.diffuse;
    auto& specular = *data.specular;
    const auto w = static_cast<std::int64_t>(diffuse.width());
    const auto h = static_cast<std::int64_t>(diffuse.height());
    // Reference maps may be larger than the diffuse map but not smaller, since they are read at
    // the same x and y. The pointers come first in the chain because the size tests dereference
    // them.
    if (!integralReference || !integralReference->diffuse || !integralReference->specular
        || integralReference->diffuse->width() < diffuse.width()
        || integralReference->diffuse->height() < diffuse.height()
        || integralReference->specular->width() < diffuse.width()
        || integralReference->specular->height() < diffuse.height() || specular.width() < diffuse.width()
        || specular.height() < diffuse.height())
        throw std::runtime_error("Colour scaling needs a reference result of the maps' size");
    // Here the presence of a sheen map decides, not the model as in IntegralCorrectionStep.
    const bool withSheen = data.sheen && !data.sheen->isEmpty();
    if (withSheen
        && (data.sheen->channels() != 3 || data.sheen->width() < diffuse.width()
            || data.sheen->height() < diffuse.height()))
        throw std::runtime_error("Fitting step requires trichromatic data!");
    const auto* referenceSheen = integralReference->sheen.get();
    // A reference sheen that is too small is treated like a missing one rather than raising an
    // error.
    const bool sheenReference = referenceSheen != nullptr && referenceSheen->width() >= diffuse.width()
        && referenceSheen->height() >= diffuse.height();
    stepProgress.setProgress(0.0);
    stepProgress.setActionText(L"Scale color...");

    const auto maskPtr = input.getMask();
    const vk::Image<float>* mask = maskPtr.get();
    const auto& refDiffuse = *integralReference->diffuse;
    const auto& refSpecular = *integralReference->specular;
    KELMIRO::utils::ParallelRegionErrors errors("Scale Color");
#pragma omp parallel for schedule(static)
    for (std::int64_t yy = 0; yy < h; ++yy) {
        errors.run([&] {
            const auto y = static_cast<std::uint64_t>(yy);
            // Declared inside the row's body so that threads do not share this scratch colour.
            float c[3];
            for (std::uint64_t x = 0; x < static_cast<std::uint64_t>(w); ++x) {
                if (!validPixel(mask, x, y))
                    continue;
                const auto adjust = [&](vk::Image<float>& texture, float reference) {
                    float* pixel = &texture(x, y, 0, 0);
                    const float brightness = static_cast<float>(this->colorIntegral(pixel, c));
                    scaleTo(c, brightness, reference);
                    this->storeColor(c, pixel);
                };
                adjust(diffuse, refDiffuse(x, y, 0, 0));
                adjust(specular, refSpecular(x, y, 0, 0));
                // A reference without sheen counts as black.
                if (withSheen)
                    adjust(*data.sheen, sheenReference ? (*referenceSheen)(x, y, 0, 0) : 0.0f);
            }
        });
    }
    errors.throwIfFailed();
    stepProgress.setProgress(1.0);
    finishStatistics(this->stats, watch);
}

// These match the extern template declarations in the header; a further element type needs a line
// in both places.
template class ColorAdjustmentStep<float>;
template class FactorizeFresnelStep<float>;
template class IntegralCorrectionStep<float>;
template class ScaleColorByIntegralStep<float>;

} // namespace KELMIRO::fitting::svbrdffitting
