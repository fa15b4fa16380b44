/*
 * Predicts every colour record with the full model for a given set of colours and lets the metric
 * compare the result with the measurement. A minimizer sees one flat vector of diffuse, then
 * specular, then sheen colours; packParameters and unpackParameters translate to and from it and
 * must agree on this order and on the bounds. setup has to run first, because the parameter count
 * and both translations depend on the channel count and modes it stores. setParameters then
 * supplies the vector that getAllResiduals evaluates.
 */
#include "fitting/brdffitting/ColorFitCostFunction.h"

#include <algorithm>
#include <stdexcept>

#include "brdf/LambertBasedBrdfModel.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "minimizer/BoundedParameters.h"

namespace KELMIRO::fitting::brdffitting {

namespace colorcost {

constexpr int reflecting = 2;

} // namespace colorcost

template <class T>
ColorFitCostFunction<T>::ColorFitCostFunction(const brdf::LambertBasedBrdfModel<T>* model,
                                              metrics::FitMetric<T>* metric)
    : FittingCostFunction<T>(model, metric)
{
}

// A fixed specular colour wins over a white one: with both set there are no specular parameters.
template <class T>
std::uint64_t ColorFitCostFunction<T>::numSpecularParameters() const
{
    if (fixSpecular)
        return 0;
    return whiteSpecular ? 1 : numChannels;
}

// Three channels with a sheen lobe and one white specular value give 3 + 1 + 3 = 7.
template <class T>
int ColorFitCostFunction<T>::numParameters() const
{
    const std::uint64_t sheen = this->model->hasSheenLobe() ? numChannels : 0;
    return static_cast<int>(numChannels + numSpecularParameters() + sheen);
}

// The 3 or 2 must match extraBlocks in getAllResiduals, since callers size the residual buffer
// from this count.
template <class T>
std::int64_t ColorFitCostFunction<T>::getNumBlocks() const
{
    return static_cast<std::int64_t>(this->samples->numSamples()) + (this->model->hasSheenLobe() ? 3 : 2);
}

template <class T>
void ColorFitCostFunction<T>::getBlockResiduals(std::int64_t, T*) const
{
    throw std::runtime_error("Memory efficient variant not implemented");
}

// Keeps pointers to the lobe, Fresnel and sheen parameters, so their arrays must outlive the
// evaluations. The normal, the rotation and the specular colours are copied. numChannels has to be
// set before the specular copy, which reads that many values.
template <class T>
void ColorFitCostFunction<T>::setup(const BrdfInputSamples& samples, const data::FittingData<T>& data,
                                    const Eigen::MatrixXd& weights, bool white, bool fix, T scale)
{
    this->diffuseScale = scale;
    numChannels = static_cast<std::uint64_t>(weights.rows() * weights.cols());
    this->setSamples(samples);
    whiteSpecular = white;
    fixSpecular = fix;
    std::copy_n(data.normal, 3, normal);
    rotation = data.rotation;
    lobeParameters = data.lobeParameters;
    fresnelParameters = data.fresnelParameters;
    sheenParameters = data.sheenParameters;
    fixedSpecularColors.assign(data.specularColor, data.specularColor + numChannels);
    channelWeights = weights;
}

// The channel weights set the ranges: a weight of 1/3 lets a diffuse colour run from 0 to 3. A
// fixed specular colour takes no slot, so specular may then be null; sheen is read only when the
// model has a sheen lobe.
template <class T>
void ColorFitCostFunction<T>::packParameters(T* x, const T* diffuse, const T* specular, const T* sheen) const
{
    using minimizer::toInternalParameter;
    const T maxSpec = this->model->getSpecularUpperBound(T(-1));
    const auto M = [this](std::uint64_t i) { return static_cast<T>(channelWeights(static_cast<Eigen::Index>(i))); };
    const std::uint64_t n = numChannels;
    for (std::uint64_t i = 0; i < n; ++i)
        x[i] = toInternalParameter(diffuse[i], T(0), T(1) / M(i), colorcost::reflecting);
    if (!fixSpecular) {
        if (whiteSpecular) {
            T luminance = 0;
            // One white value stands for the weighted sum of the channels, so 0.2, 0.4 and 0.6 at
            // weights of 1/3 become 0.4.
            for (std::uint64_t i = 0; i < n; ++i)
                luminance += M(i) * specular[i];
            x[n] = toInternalParameter(luminance, T(0), maxSpec, colorcost::reflecting);
        } else {
            for (std::uint64_t i = 0; i < n; ++i)
                x[n + i] = toInternalParameter(specular[i], T(0), maxSpec / M(i), colorcost::reflecting);
        }
    }
    if (this->model->hasSheenLobe()) {
        const std::uint64_t k = n + numSpecularParameters();
        for (std::uint64_t i = 0; i < n; ++i)
            x[k + i] = toInternalParameter(sheen[i], T(0), T(1) / M(i), colorcost::reflecting);
    }
}

template <class T>
void ColorFitCostFunction<T>::unpackParameters(const T* x, T* diffuse, T* specular, T* sheen) const
{
    using minimizer::toExternalParameter;
    const T maxSpec = this->model->getSpecularUpperBound(T(-1));
    const auto M = [this](std::uint64_t i) { return static_cast<T>(channelWeights(static_cast<Eigen::Index>(i))); };
    const std::uint64_t n = numChannels;
    for (std::uint64_t i = 0; i < n; ++i)
        diffuse[i] = toExternalParameter(x[i], T(0), T(1) / M(i), colorcost::reflecting);
    // Fixed colours come from the copy made in setup, not from x.
    if (fixSpecular) {
        std::copy(fixedSpecularColors.begin(), fixedSpecularColors.end(), specular);
    } else if (whiteSpecular) {
        const T value = toExternalParameter(x[n], T(0), maxSpec, colorcost::reflecting);
        std::fill(specular, specular + n, value);
    } else {
        for (std::uint64_t i = 0; i < n; ++i)
            specular[i] = toExternalParameter(x[n + i], T(0), maxSpec / M(i), colorcost::reflecting);
    }
    if (this->model->hasSheenLobe()) {
        const std::uint64_t k = n + numSpecularParameters();
        for (std::uint64_t i = 0; i < n; ++i)
            sheen[i] = toExternalParameter(x[k + i], T(0), T(1) / M(i), colorcost::reflecting);
    }
}

template <class T>
void ColorFitCostFunction<T>::getAllResiduals(T* residuals, int blockSize) const
{
    const std::uint64_t n = numChannels;
    std::vector<T> diffuse(n), specular(n), sheen(n, T(0));
    unpackParameters(parameterVector, diffuse.data(), specular.data(), sheen.data());
    // The scale acts on the local copy only: the minimizer's parameters, and the colours unpacked
    // from them, stay unscaled.
    if (this->diffuseScale != T(1))
        for (T& d : diffuse)
            d *= this->diffuseScale;
    const bool hasSheen = this->model->hasSheenLobe();
    std::vector<T> acc(n), value(n);
    std::vector<T> pairs(2 * n);
    T* out = residuals;
    const SampleRecord* record = this->samples->firstColorRecord();
    for (std::uint64_t j = 0; j < this->samples->numSamples(); ++j, record = record->next) {
        std::fill(acc.begin(), acc.end(), T(0));
        // An area light sums its directions; their stored weights are not
        // applied here.
        for (std::uint32_t l = 0; l < record->numLights; ++l) {
            this->model->evaluateSampleBatch(value.data(), n, normal, rotation, diffuse.data(), specular.data(),
                                             lobeParameters, fresnelParameters, record->lights()[l].direction,
                                             record->view, T(1), hasSheen ? sheen.data() : nullptr,
                                             hasSheen ? sheenParameters : nullptr);
            for (std::uint64_t c = 0; c < n; ++c)
                acc[c] += value[c];
        }
        const SampleChannel* channels = record->channels();
        for (std::uint64_t c = 0; c < n; ++c) {
            // Channels the record lacks get value and weight zero, so that computeResiduals
            // receives a full set of n pairs.
            pairs[2 * c] = c < record->numChannels ? channels[c].value : T(0);
            pairs[2 * c + 1] = c < record->numChannels ? channels[c].weight : T(0);
        }
        this->metric->computeResiduals(out, pairs.data(), acc.data(), static_cast<unsigned>(n), nullptr);
        out += blockSize;
    }
    // The blocks that getNumBlocks announces beyond the records are cleared, so they hold no stale
    // values and add nothing to the cost.
    const int extraBlocks = hasSheen ? 3 : 2;
    std::fill(out, out + static_cast<std::ptrdiff_t>(extraBlocks) * blockSize, T(0));
}

template class ColorFitCostFunction<float>;

} // namespace KELMIRO::fitting::brdffitting
