/*
 * Fits one reflectance model per work item, a set of weighted pixels, and blends the result into
 * output maps owned by the object. init has to run first, as it ties the object to the input and
 * the source maps and zeroes the outputs. Each fit call then loads the samples, averages the
 * source maps over the pixels into start values, hands those buffers to the fitter and adds their
 * contents back to the maps, scaled by pixel weight. Because the maps gather sums, work items may
 * overlap, and mergeThreadResults can add one object's maps to another's at the end.
 */
#include "fitting/svbrdffitting/BrdfFittingThread.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "fitting/brdffitting/BrdfInputParameters.h"
#include "utils/Stopwatch.h"
#include "utils/StringEncoding.h"

namespace KELMIRO::fitting::svbrdffitting {

namespace {

using Texture = KELMIRO::utils::Texture<float>;
using TexturePtr = boost::shared_ptr<Texture>;

// A null pointer and an empty texture count alike as an absent map.
bool hasData(const TexturePtr& t)
{
    return t && !t->isEmpty();
}

void zero(const TexturePtr& t)
{
    if (hasData(t))
        t->fill(0.0f);
}

std::size_t channelsOf(const TexturePtr& t)
{
    return hasData(t) ? static_cast<std::size_t>(t->channels()) : 0;
}

// Reads pixel p of a map; a one-texel map (a uniform parameter) answers for
// every pixel.
template <class Pixel> const float* readTexel(const TexturePtr& t, const Pixel& p)
{
    // A null result tells the caller that the map is absent, so computeInitialValues skips it and
    // the start value keeps its default.
    if (!hasData(t))
        return nullptr;
    // This test must precede the range check: pixel (5, 7) is valid for a uniform 1x1 map but
    // would be rejected below.
    if (t->width() == 1 && t->height() == 1)
        return t->data();
    if (p.x >= t->width() || p.y >= t->height())
        throw std::runtime_error("work item pixel outside the parameter maps");
    // Callers index the returned pointer by channel, which relies on the channels of a pixel lying
    // next to each other in memory.
    return &(*t)(p.x, p.y, 0, 0);
}

// The map must hold data, since there is no null check here. A one-texel map gets no special case
// either: an output has to cover the pixel itself.
template <class Pixel> float* writeTexel(const TexturePtr& t, const Pixel& p)
{
    if (p.x >= t->width() || p.y >= t->height())
        throw std::runtime_error("work item pixel outside the parameter maps");
    return &(*t)(p.x, p.y, 0, 0);
}

// An absent map has an empty value vector, and the fitter receives a null pointer for it.
float* bufferOrNull(std::vector<float>& v)
{
    return v.empty() ? nullptr : v.data();
}

// A zero vector stays zero instead of turning into NaN, which covers an absent normal map as well
// as normals that cancel out.
void normalize3(std::array<float, 3>& v)
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length != 0.0f)
        for (float& c : v)
            c /= length;
}

} // namespace

template <class T> T* BrdfFittingThread<T>::texelOf(KELMIRO::utils::Texture<T>& texture, const SpatialIndex& pixel)
{
    if (pixel.x >= texture.width() || pixel.y >= texture.height())
        throw std::runtime_error("work item pixel outside the parameter maps");
    return &texture(pixel.x, pixel.y, 0, 0);
}

template <class T>
const T* BrdfFittingThread<T>::texelOf(const KELMIRO::utils::Texture<T>& texture, const SpatialIndex& pixel)
{
    if (pixel.x >= texture.width() || pixel.y >= texture.height())
        throw std::runtime_error("work item pixel outside the parameter maps");
    return &texture(pixel.x, pixel.y, 0, 0);
}

// Only the addresses of both arguments are kept, so they must outlive every later fit call.
template <class T> void BrdfFittingThread<T>::init(SvbrdfInputData<T>& in, const FittingData& source)
{
    input = &in;
    sourceData = &source;
    // Every run starts clean: an earlier run's error or times must not be
    // reported again.
    errorText.clear();
    overheadTime = preFitTime = postFitTime = 0.0;
    source.copyTo(data, 65535, nullptr, 0.0f);
    // writeBack adds weighted shares to these maps, so any value left in them by the copy would
    // end up in the result.
    for (const TexturePtr* t : {&data.error, &data.normal, &data.diffuse, &data.specular, &data.lobe, &data.fresnel,
                                &data.anisorot, &data.sheen, &data.sheenLobe, &data.alpha, &data.bounds, &data.stats})
        zero(*t);
    // The vector sizes decide how many channels are averaged, fitted and written back. An absent
    // map gives zero channels, hence an empty vector that later loops pass over.
    diffuseValues.assign(channelsOf(source.diffuse), 0);
    specularValues.assign(channelsOf(source.specular), 0);
    lobeValues.assign(channelsOf(source.lobe), 0);
    fresnelValues.assign(channelsOf(data.fresnel), 0);
    sheenValues.assign(channelsOf(data.sheen), 0);
    sheenLobeValues.assign(channelsOf(data.sheenLobe), 0);
    boundsValues.assign(channelsOf(data.bounds), 0);
    statsValues.assign(channelsOf(data.stats), 0);
}

template <class T>
void BrdfFittingThread<T>::fit(const std::vector<SampleIndex>& sampleList, SampleSetInfo* info, int threads)
{
    // This check stands outside the try block, so an object without init throws without touching
    // the error map.
    if (input == nullptr)
        throw std::runtime_error("this fitting thread has not been initialized!");
    KELMIRO::utils::Stopwatch watch;
    watch.reset();
    try {
        if (!fitter || !samples || !metric || !colorConverter)
            throw std::runtime_error("fitting thread without fitter, samples, metric or colour converter");
        const bool overexposed = info != nullptr && info->overexposed;
        samples->setSamples(*input, sampleList, overexposed);
        // One kind of weighted sample is enough to go on; the item fails only if both counts are
        // zero.
        if (samples->numWeightedSamples() == 0 && samples->numWeightedIntegralSamples() == 0)
            throw std::runtime_error("Encountered an empty sample set in BrdfFittingThread, that should never happen!");
        // Guards against dividing by zero: 30 of 120 samples gives 0.25, while 0 of 0 gives 0.
        const auto share = [](std::uint64_t part, std::uint64_t all) {
            return all == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(all);
        };
        integralUtilization = share(samples->numWeightedIntegralSamples(), samples->numIntegralSamples());
        colorUtilization = share(samples->numWeightedSamples(), samples->numSamples());

        std::shared_ptr<brdffitting::BrdfInputParameters<T>> parameters;
        if (fitter->needsInputParameters()) {
            parameters = std::make_shared<brdffitting::BrdfInputParameters<T>>();
            std::vector<std::pair<std::uint64_t, std::uint64_t>> texels;
            texels.reserve(pixels.size());
            for (const SpatialIndex& p : pixels)
                texels.emplace_back(p.x, p.y);
            parameters->setFromParameterMaps(*sourceData, texels, sampleList, colorConverter);
            fitter->setInputParameters(parameters);
        }
        // The fitter hands its option on to the chain as the thread count.
        fitter->setOption(threads);
        // The metric needs the samples loaded above, and the luminances below need the start
        // colours, so this order has to stay.
        metric->init(*samples);
        computeInitialValues();
        T diffuseLuminance = colorConverter->toIntensity(diffuseValues);
        T specularLuminance = colorConverter->toIntensity(specularValues);
        T sheenLuminance = sheenValues.empty() ? T(0) : colorConverter->toIntensity(sheenValues);
        // The watch stops before the fitter runs and is reset after it, which keeps the fitting
        // time itself out of the overhead figures.
        const double before = watch.stop();
        overheadTime += before;
        preFitTime += before;

        const T error = fitter->fit(
            *samples, diffuseLuminance, specularLuminance, T(-1), alphaValue, normalValue.data(), anisorotValue,
            diffuseValues.data(), specularValues.data(), lobeValues.data(), bufferOrNull(fresnelValues),
            bufferOrNull(boundsValues), bufferOrNull(statsValues), ccNormalValue.data(), ccIorValue,
            KELMIRO::utils::toWideString(itemName, KELMIRO::utils::StringEncoding::AnsiCodePage), sheenLuminance,
            bufferOrNull(sheenValues), bufferOrNull(sheenLobeValues));
        watch.reset();
        if (parameters)
            fitter->setInputParameters(nullptr);
        // The colours are converted before writeBack, so the maps add up values that are already
        // in output form. Converting later would treat a blend of several items as one colour.
        colorConverter->toOutput(diffuseValues);
        colorConverter->toOutput(specularValues);
        if (!sheenValues.empty())
            colorConverter->toOutput(sheenValues);
        writeBack(error);
        const double after = watch.stop();
        overheadTime += after;
        postFitTime += after;
    } catch (const std::exception& e) {
        // Infinity marks every pixel of the failed item, and mergeThreadResults carries it over
        // because it is greater than zero. The range test is needed since a pixel outside the maps
        // may be what caused the exception.
        if (hasData(data.error))
            for (const SpatialIndex& p : pixels)
                if (p.x < data.error->width() && p.y < data.error->height())
                    (*data.error)(p.x, p.y, 0, 0) = std::numeric_limits<T>::infinity();
        // Whatever standard exception arrived, the caller sees a runtime_error with the same
        // message.
        throw std::runtime_error(e.what());
    }
}

template <class T> void BrdfFittingThread<T>::computeInitialValues()
{
    const FittingData& s = *sourceData;
    constexpr T lowest = -3.4028235e38f;
    constexpr T highest = 3.4028235e38f;
    for (auto* v : {&diffuseValues, &specularValues, &lobeValues, &fresnelValues, &sheenValues, &sheenLobeValues})
        std::fill(v->begin(), v->end(), T(0));
    // Bounds are reduced by a minimum without weights, so they start at infinity, which any finite
    // texel replaces.
    std::fill(boundsValues.begin(), boundsValues.end(), std::numeric_limits<T>::infinity());
    std::fill(statsValues.begin(), statsValues.end(), T(0));
    // Channel 0 is reduced by a maximum and therefore starts at the lowest float.
    if (!statsValues.empty())
        statsValues[0] = lowest;
    normalValue = {0, 0, 0};
    ccNormalValue = {0, 0, 0};
    anisorotValue = 0;
    ccIorValue = 0;
    // Without an alpha map the item counts as fully opaque; with one, the sum has to start at
    // zero.
    alphaValue = hasData(s.alpha) ? T(0) : T(1);
    // Each range starts inverted, with its minimum above its maximum. It stays that way if no
    // texel is read, and clampInto recognises this.
    std::vector<T> lobeMin(lobeValues.size(), highest), lobeMax(lobeValues.size(), lowest);
    std::vector<T> fresnelMin(fresnelValues.size(), highest), fresnelMax(fresnelValues.size(), lowest);
    std::vector<T> sheenLobeMin(sheenLobeValues.size(), highest), sheenLobeMax(sheenLobeValues.size(), lowest);

    const auto accumulate = [](std::vector<T>& sum, const float* texel, T w) {
        for (std::size_t i = 0; i < sum.size(); ++i)
            sum[i] += w * texel[i];
    };
    const auto accumulateRange
        = [&](std::vector<T>& sum, std::vector<T>& lo, std::vector<T>& hi, const float* texel, T w) {
              for (std::size_t i = 0; i < sum.size(); ++i) {
                  sum[i] += w * texel[i];
                  lo[i] = std::min(lo[i], texel[i]);
                  hi[i] = std::max(hi[i], texel[i]);
              }
          };

    T weights = 0;
    for (const SpatialIndex& p : pixels) {
        const T w = p.weight;
        if (const float* n = readTexel(s.normal, p))
            for (int c = 0; c < 3; ++c)
                normalValue[c] += w * n[c];
        if (const float* n = readTexel(s.ccNormal, p))
            for (int c = 0; c < 3; ++c)
                ccNormalValue[c] += w * n[c];
        if (const float* d = readTexel(s.diffuse, p))
            accumulate(diffuseValues, d, w);
        if (const float* v = readTexel(s.specular, p))
            accumulate(specularValues, v, w);
        if (const float* v = readTexel(s.lobe, p))
            accumulateRange(lobeValues, lobeMin, lobeMax, v, w);
        if (const float* v = readTexel(s.fresnel, p))
            accumulateRange(fresnelValues, fresnelMin, fresnelMax, v, w);
        if (const float* v = readTexel(s.sheenLobe, p))
            accumulateRange(sheenLobeValues, sheenLobeMin, sheenLobeMax, v, w);
        if (const float* v = readTexel(s.sheen, p))
            accumulate(sheenValues, v, w);
        if (const float* v = readTexel(s.anisorot, p))
            anisorotValue += w * v[0];
        if (const float* v = readTexel(s.alpha, p))
            alphaValue += w * v[0];
        if (const float* v = readTexel(s.ccIor, p))
            ccIorValue += w * v[0];
        if (const float* v = readTexel(s.bounds, p))
            for (std::size_t i = 0; i < boundsValues.size(); ++i)
                boundsValues[i] = std::min(boundsValues[i], v[i]);
        if (const float* v = readTexel(s.stats, p))
            for (std::size_t i = 0; i < statsValues.size(); ++i)
                statsValues[i] = i == 0 ? std::max(statsValues[0], v[0]) : w * v[i];
        weights += w;
    }
    // If the weights add up to zero the sums are left unscaled, which avoids a division by zero.
    const T scale = weights > 0 ? T(1) / weights : T(1);
    // Only the direction of the summed normals matters, so they are normalised instead of scaled:
    // half of (0, 0, 1) plus half of (1, 0, 0) becomes about (0.707, 0, 0.707).
    normalize3(normalValue);
    normalize3(ccNormalValue);
    anisorotValue *= scale;
    ccIorValue *= scale;
    if (hasData(s.alpha))
        alphaValue *= scale;
    for (auto* v : {&diffuseValues, &specularValues, &lobeValues, &fresnelValues, &sheenValues, &sheenLobeValues})
        for (T& x : *v)
            x *= scale;
    // Keeps a mean inside the range of the texels it came from, which rounding could leave
    // slightly. With all weights zero and lobe values between 0.2 and 0.5, the mean of 0 is raised
    // to 0.2. Inverted ranges are skipped, as std::clamp requires lo <= hi.
    const auto clampInto = [](std::vector<T>& v, const std::vector<T>& lo, const std::vector<T>& hi) {
        for (std::size_t i = 0; i < v.size(); ++i)
            if (lo[i] <= hi[i])
                v[i] = std::clamp(v[i], lo[i], hi[i]);
    };
    clampInto(lobeValues, lobeMin, lobeMax);
    clampInto(fresnelValues, fresnelMin, fresnelMax);
    clampInto(sheenLobeValues, sheenLobeMin, sheenLobeMax);
}

// The normal is added whatever outputChannels says, and the sum is not brought back to unit length
// here.
template <class T> void BrdfFittingThread<T>::writeBack(T error)
{
    for (const SpatialIndex& p : pixels) {
        float* n = writeTexel(data.normal, p);
        for (int c = 0; c < 3; ++c)
            n[c] += p.weight * normalValue[c];
        writeBackPixel(p, error);
    }
}

template <class T> void BrdfFittingThread<T>::writeBackPixel(const SpatialIndex& p, T error)
{
    using D = FittingData;
    const T w = p.weight;
    float* e = writeTexel(data.error, p);
    // A negative error overwrites the texel with -1, dropping what was gathered so far. A later
    // valid error starts again from zero: -1 followed by error 0.4 at weight 0.5 gives 0.2.
    // Without the ERROR bit the source error is carried over.
    if ((outputChannels & D::ERROR) != 0)
        *e = error < 0 ? T(-1) : std::max(*e, T(0)) + error * w;
    else
        *e = readTexel(sourceData->error, p)[0];

    const auto add = [&](int channel, const TexturePtr& map, const std::vector<T>& values) {
        if ((outputChannels & channel) == 0 || !hasData(map))
            return;
        float* texel = writeTexel(map, p);
        // The smaller count wins, so neither the value vector nor the texel is overrun when their
        // channel counts differ.
        const std::size_t n = std::min<std::size_t>(values.size(), map->channels());
        for (std::size_t i = 0; i < n; ++i)
            texel[i] += w * values[i];
    };
    add(D::DIFFUSE, data.diffuse, diffuseValues);
    add(D::SPECULAR, data.specular, specularValues);
    add(D::LOBE, data.lobe, lobeValues);
    add(D::FRESNEL, data.fresnel, fresnelValues);
    add(D::SHEEN, data.sheen, sheenValues);
    add(D::SHEEN_LOBE, data.sheenLobe, sheenLobeValues);
    add(D::BOUNDS, data.bounds, boundsValues);
    add(D::STATS, data.stats, statsValues);

    constexpr T halfPi = 1.5707964f;
    constexpr T pi = 3.1415927f;
    if ((outputChannels & D::ANISOROT) != 0 && hasData(data.anisorot)) {
        float* a = writeTexel(data.anisorot, p);
        // Angles half a turn apart describe the same anisotropy axis, so the sum is wrapped into
        // -pi/2 to pi/2: 1.0 + 1.0 = 2.0 becomes about -1.14. A single step suffices while the sum
        // stays within 1.5 pi of zero.
        T value = *a + w * anisorotValue;
        if (value > halfPi)
            value -= pi;
        else if (value < -halfPi)
            value += pi;
        *a = value;
    }
    if ((outputChannels & D::ALPHA) != 0 && hasData(data.alpha)) {
        // Overlapping shares can exceed full opacity, for example 0.7 + 0.5 * 0.8 = 1.1, which is
        // stored as 1.
        float* a = writeTexel(data.alpha, p);
        *a = std::clamp<T>(*a + w * alphaValue, T(0), T(1));
    }
}

// Adds the source's maps, times and error text to the target. No lock is taken, so neither object
// may still be fitting. Pixels the source never touched hold zero in its summed maps and change
// nothing.
template <class T> void mergeThreadResults(BrdfFittingThread<T>& target, const BrdfFittingThread<T>& source)
{
    KELMIRO::utils::Stopwatch watch;
    watch.reset();
    if (!source.errorText.empty())
        target.errorText = target.errorText.empty() ? source.errorText : target.errorText + "\n" + source.errorText;
    target.overheadTime += source.overheadTime;
    target.preFitTime += source.preFitTime;
    target.postFitTime += source.postFitTime;

    auto& te = *target.data.error;
    const auto& se = *source.data.error;
    if (te.dimensions() != se.dimensions())
        throw std::runtime_error("Texture sizes do not match!");
    for (std::uint64_t i = 0, n = te.elementCount(); i < n; ++i) {
        const T v = se.data()[i];
        // Source texels of 0 or -1 leave the target alone. A positive one replaces a -1 mark, so
        // 0.3 onto -1 gives 0.3, and infinity stays infinity.
        if (v > 0)
            te.data()[i] = v + std::max(te.data()[i], T(0));
    }
    auto& t = target.data;
    const auto& s = source.data;
    *t.normal += *s.normal;
    *t.diffuse += *s.diffuse;
    *t.specular += *s.specular;
    *t.lobe += *s.lobe;
    // These maps are optional: one that the target lacks is skipped, but one that only the source
    // lacks is an error. The four maps above must exist on both sides.
    for (auto member : {&FittingStep<T>::FittingData::fresnel, &FittingStep<T>::FittingData::sheen,
                        &FittingStep<T>::FittingData::sheenLobe, &FittingStep<T>::FittingData::anisorot,
                        &FittingStep<T>::FittingData::alpha, &FittingStep<T>::FittingData::bounds,
                        &FittingStep<T>::FittingData::stats})
        if (t.*member) {
            if (!(s.*member))
                throw std::runtime_error("Texture sizes do not match!");
            *(t.*member) += *(s.*member);
        }
    // The time spent merging is charged to the target as work after the fit.
    const double seconds = watch.stop();
    target.overheadTime += seconds;
    target.postFitTime += seconds;
}

// The template bodies live in this source file, so other translation units can link only to the
// types instantiated here. The helpers above work on float, so another type needs more than a new
// line.
template class BrdfFittingThread<float>;
template void mergeThreadResults<float>(BrdfFittingThread<float>&, const BrdfFittingThread<float>&);

} // namespace KELMIRO::fitting::svbrdffitting
