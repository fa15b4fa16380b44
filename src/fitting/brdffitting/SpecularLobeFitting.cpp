/*
 * Fits the diffuse and specular amplitudes, the specular lobe and, on request, the Fresnel values
 * and the anisotropy rotation to integral reflectance records. The fit step calls init, which
 * stores the fixed inputs and fills per-light buffers, then encodes the data into one parameter
 * vector for the minimizer. Each cost evaluation decodes that vector, predicts every record from
 * its weighted lights and writes one residual per record plus four penalties. Buffers are indexed
 * by a light counter that runs across the records, so filling and reading must walk the records in
 * the same order. The step releases the model buffers after its last cost evaluation.
 */
#include "fitting/brdffitting/SpecularLobeFitting.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "brdf/LambertBasedBrdfModel.h"
#include "fitting/brdffitting/detail/BoundTypes.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "minimizer/BoundedParameters.h"
#include "minimizer/NonlinearMinimizer.h"

namespace KELMIRO::fitting::brdffitting {

using detail::halfPi;
using detail::periodicBound;
using detail::reflectedBound;

float detail::lobePrior(float amplitude, float priorAmplitude, const float* values, const float* priors, int count)
{
    if (priors == nullptr)
        return 1.0f;
    float factor = 1.0f;
    for (int i = 0; i < count; ++i) {
        const float v = values[i];
        const float q = priors[i];
        // Both numbers serve as divisors below, so neither may be 0.
        if (v <= 0.0f || q <= 0.0f)
            continue;
        const float deviation = q <= v ? (v / q - 1.0f) * (v / q - 1.0f) : q / v - 1.0f;
        // Dividing by the smaller number weighs the same ratio more heavily on small values: 0.15
        // at 0.02, but 0.015 at 0.2.
        factor *= 1.0f + 0.003f / std::min(v, q) * deviation;
    }
    const float q0 = count > 0 ? priors[0] : 0.0f;
    // The offset of 0.01 keeps the divisor positive for a prior amplitude of 0. The first lobe
    // prior divides as well, so without it the amplitude term drops out. Amplitude 0.4 against 0.5
    // with q0 = 0.2 adds 0.1 * 0.01 / (0.51 * 0.2), about 0.0098.
    if (q0 > 0.0f && priorAmplitude + 0.01f > 0.0f) {
        const float d = priorAmplitude - amplitude;
        factor *= 1.0f + 0.1f * d * d / ((priorAmplitude + 0.01f) * q0);
    }
    return factor;
}

template <class T>
SpecularLobeFitCostFunction<T>::SpecularLobeFitCostFunction(const brdf::LambertBasedBrdfModel<T>* model,
                                                            metrics::FitMetric<T>* metric, bool fitFresnel,
                                                            bool withoutDiffuse)
    : FittingCostFunction<T>(model, metric), fitFresnel(fitFresnel), withoutDiffuse(withoutDiffuse)
{
    // At least one element each, so data() points to real storage even for a model without such
    // parameters. The const residual evaluation writes into these buffers, so one cost object must
    // not be evaluated by two threads at once.
    lobeScratch.assign(std::max(model->getNumberOfLobeParameters(), 1), T(0));
    fresnelScratch.assign(std::max(model->getNumberOfFresnelParameters(), 1), T(0));
}

template <class T>
void SpecularLobeFitCostFunction<T>::init(const BrdfInputSamples& samples, const data::FittingData<T>& data,
                                          T newRotation, const T* fresnel, T scale, T newSheenAmplitude,
                                          const T* sheenParameters)
{
    const auto& model = *this->model;
    this->diffuseScale = scale;
    this->setSamples(samples);
    std::copy_n(data.normal, 3, normal);
    rotation = newRotation;
    numRecords = samples.numIntegralSamples();
    majorityFlag = samples.hasMajorityFlag() ? 1 : 0;
    if (model.hasFresnel()) {
        const int n = model.getNumberOfFresnelParameters();
        // A supplied value replaces the stored one even when Fresnel is fitted. Null keeps what an
        // earlier call stored, and is an error only if the values are fixed and nothing was ever
        // stored.
        if (fresnel != nullptr)
            fixedFresnel.assign(fresnel, fresnel + n);
        else if (!fitFresnel && fixedFresnel.empty())
            throw std::runtime_error("Bad SpecularLobeFitCostFunction: Fresnel parameter is kept fixed but no input "
                                     "value is supplied in call to init()!");
    }
    if (model.hasSheenLobe()) {
        if (sheenParameters == nullptr)
            throw std::runtime_error("Bad SpecularLobeFitCostFunction: Sheen parameter is kept fixed but no input "
                                     "value is supplied in call to init()!");
        sheenAmplitude = newSheenAmplitude;
        fixedSheen.assign(sheenParameters, sheenParameters + model.getNumberOfSheenLobeParameters());

        // The sheen lobe is fixed here: its value and the attenuation of
        // the base under it are computed once per light.
        sheenPrecomputed.clear();
        // Light i owns two entries: the scaled sheen value at 2 * i and the attenuation at 2 * i +
        // 1.
        sheenPrecomputed.reserve(2 * samples.numIntegralLights());
        const SampleRecord* record = samples.firstIntegralRecord();
        for (std::uint64_t r = 0; r < numRecords; ++r, record = record->next) {
            for (std::uint32_t j = 0; j < record->numLights; ++j) {
                const T* light = record->lights()[j].direction;
                // A light below the horizon gets cosine 0 instead of a negative one.
                const T cosTheta = std::max(light[0] * normal[0] + light[1] * normal[1] + light[2] * normal[2], T(0));
                T albedo = 0;
                const T h = model.evaluateSheenLobe(albedo, normal, light, record->view, cosTheta, fixedSheen.data());
                sheenPrecomputed.push_back(h * sheenAmplitude);
                sheenPrecomputed.push_back(model.getSheenAttenuation(&sheenAmplitude, 1, albedo));
            }
        }
    } else {
        // A virtual call, so the rotation variant takes its own path here. The normal and rotation
        // must already be set, because the plain variant bakes both into its blocks.
        prepareModelData(samples);
    }
}

// Copies the lobe, so the caller may overwrite its array afterwards. The priors survive later
// calls of init until this method replaces them.
template <class T>
void SpecularLobeFitCostFunction<T>::setPriors(const T* lobe, T specular)
{
    priorLobe.assign(lobe, lobe + this->model->getNumberOfLobeParameters());
    priorSpecular = specular;
}

// Counts the entries in front of the rotation, which makes the result the rotation's index as
// well. Diffuse, specular, two lobe values and no Fresnel give 4, so the rotation sits at p[4].
template <class T>
int SpecularLobeFitCostFunction<T>::numFittedEntries() const
{
    const auto& model = *this->model;
    return (withoutDiffuse ? 0 : 1) + 1 + (fitLobe ? model.getNumberOfLobeParameters() : 0) +
           (fitFresnel ? model.getNumberOfFresnelParameters() : 0);
}

template <class T>
int SpecularLobeFitCostFunction<T>::numParameters() const
{
    return numFittedEntries() + (fitRotation ? 1 : 0);
}

// Fixes the layout of p: diffuse unless left out, specular, lobe, Fresnel if fitted, rotation. The
// method decode and the penalties in getAllResiduals rely on the same order, so a change here must
// be made in all three.
template <class T>
void SpecularLobeFitCostFunction<T>::dataToParameters(const data::FittingData<T>& data, T* p) const
{
    using minimizer::toInternalParameter;
    int k = 0;
    if (!withoutDiffuse)
        p[k++] = toInternalParameter(data.diffuseIntegral, T(0), T(1), reflectedBound);
    p[k++] = toInternalParameter(data.specularIntegral, T(0), this->specularUpperBound, reflectedBound);
    this->model->prepareSpecularParametersForBoundedOptimization(fitLobe ? data.lobeParameters : nullptr,
                                                                 fitFresnel ? data.fresnelParameters : nullptr,
                                                                 p + k, majorityFlag);
    // Written even when the rotation is not fitted. The caller's p therefore needs
    // numFittedEntries() + 1 entries, one more than numParameters() reports for the plain variant.
    p[numFittedEntries()] = toInternalParameter(data.rotation, -halfPi, halfPi, periodicBound);
}

template <class T>
void SpecularLobeFitCostFunction<T>::decode(const T* p, T& diffuse, T& specular, T* lobe, T* fresnel,
                                            T& decodedRotation, int flag) const
{
    using minimizer::toExternalParameter;
    const auto& model = *this->model;
    int k = 0;
    diffuse = withoutDiffuse ? T(0) : toExternalParameter(p[k++], T(0), T(1), reflectedBound);
    specular = toExternalParameter(p[k++], T(0), this->specularUpperBound, reflectedBound);
    // For fixed Fresnel values the model receives null and the caller's array stays unwritten, so
    // a caller that evaluates the model afterwards has to fill it itself.
    T* fresnelOut = fitFresnel ? fresnel : nullptr;
    model.restoreSpecularParametersFromBoundedOptimization(p + k, fitLobe ? lobe : nullptr, fresnelOut, flag);
    T f0 = 1;
    if (model.hasFresnel()) {
        if (fitFresnel && fresnelOut != nullptr)
            f0 = fresnelOut[0];
        else if (!fixedFresnel.empty())
            f0 = fixedFresnel[0];
    }
    // Has to follow the restoring of the Fresnel values, since f0 may be one of them. Without any
    // Fresnel value f0 stays 1.
    this->enforceEnergyConservation(diffuse, specular, f0);
    decodedRotation = fitRotation ? toExternalParameter(p[numFittedEntries()], -halfPi, halfPi, periodicBound)
                                  : rotation;
}

template <class T>
void SpecularLobeFitCostFunction<T>::parametersToData(const T* p, T& diffuse, T& specular, T* lobe, T* fresnel,
                                                      T& outRotation, int flag) const
{
    decode(p, diffuse, specular, lobe, fresnel, outRotation, flag);
}

// Scales the base class's factor by the closeness to the priors. Being a multiplier on the
// residuals, it has no effect on a record that is matched exactly; the priors count only as far as
// the records leave an error.
template <class T>
T SpecularLobeFitCostFunction<T>::lobePriorFactor(T specular, const T* lobe, const T* fresnel, bool flag) const
{
    const T factor = FittingCostFunction<T>::lobePriorFactor(specular, lobe, fresnel, flag);
    if (priorLobe.empty())
        return factor;
    return factor * detail::lobePrior(specular, priorSpecular, lobe, priorLobe.data(),
                                      this->model->getNumberOfLobeParameters());
}

// Fills one block per light with the normal, rotation, light weight and directions already worked
// in, so the blocks hold only while these stay fixed. A model that reports a block size of 0 or
// less leaves the buffer empty, and recordPrediction then evaluates the lights directly.
template <class T>
void SpecularLobeFitCostFunction<T>::prepareModelData(const BrdfInputSamples& samples)
{
    releaseModelData();
    const auto& model = *this->model;
    const int blockSize = model.getSampleRecordSize();
    if (blockSize <= 0)
        return;
    try {
        precomputed.resize(static_cast<std::size_t>(blockSize) * samples.numIntegralLights());
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("Out of memory");
    }
    unsigned char* block = precomputed.data();
    const SampleRecord* record = samples.firstIntegralRecord();
    for (std::uint64_t r = 0; r < samples.numIntegralSamples(); ++r, record = record->next) {
        for (std::uint32_t j = 0; j < record->numLights; ++j, block += blockSize) {
            const auto& light = record->lights()[j];
            model.precomputeSample(normal, rotation, light.weight, light.direction, record->view, block);
        }
    }
}

// Drops the blocks and the batch arrays but leaves the sheen table, which init clears before
// refilling. With numPairs at 0 the batch evaluation has nothing to work on, so init must run
// before the next evaluation.
template <class T>
void SpecularLobeFitCostFunction<T>::releaseModelData()
{
    precomputed.clear();
    precomputed.shrink_to_fit();
    this->viewDirections.clear();
    this->lightDirections.clear();
    this->modelValues.clear();
    this->numPairs = 0;
}

// Only getAllResiduals delivers residuals, so a minimizer that asks for single blocks cannot drive
// this cost.
template <class T>
void SpecularLobeFitCostFunction<T>::getBlockResiduals(std::int64_t, T*) const
{
    throw std::runtime_error("Memory efficient variant not implemented");
}

// Sums the weighted lights of one record. The argument firstLight is the number of lights in all
// earlier records and locates this record's entries in the per-light buffers.
template <class T>
T SpecularLobeFitCostFunction<T>::recordPrediction(const SampleRecord& record, std::size_t firstLight, T diffuse,
                                                   T specular, const T* lobe, const T* fresnel,
                                                   T evaluationRotation) const
{
    const auto& model = *this->model;
    T prediction = 0;
    for (std::uint32_t j = 0; j < record.numLights; ++j) {
        const auto& light = record.lights()[j];
        const std::size_t index = firstLight + j;
        T value = 0;
        if (!precomputed.empty()) {
            const std::size_t blockSize = static_cast<std::size_t>(model.getSampleRecordSize());
            // The block already contains the light weight and the rotation, so the value is added
            // unweighted and evaluationRotation plays no part.
            model.evaluatePrecomputedSample(&value, &diffuse, &specular, lobe, fresnel,
                                            precomputed.data() + index * blockSize);
            prediction += value;
        } else if (sheenPrecomputed.empty()) {
            model.evaluateSampleBatch(&value, 1, normal, evaluationRotation, &diffuse, &specular, lobe, fresnel,
                                      light.direction, record.view, T(1), &sheenAmplitude,
                                      fixedSheen.empty() ? nullptr : fixedSheen.data());
            prediction += light.weight * value;
        } else {
            // The base is evaluated without sheen arguments and then combined with the table. Base
            // 0.5, attenuation 0.8, sheen 0.1 and weight 2 give 2 * (0.5 * 0.8 + 0.1) = 1.
            model.evaluateSampleBatch(&value, 1, normal, evaluationRotation, &diffuse, &specular, lobe, fresnel,
                                      light.direction, record.view, T(1), nullptr, nullptr);
            prediction += light.weight * (value * sheenPrecomputed[2 * index + 1] + sheenPrecomputed[2 * index]);
        }
    }
    return prediction;
}

// Writes getNumBlocks() values, stride apart. A penalty whose parameters are not fitted is written
// as 0 instead of being skipped, so the positions never shift. setParameters must have been
// called, and its array must still be alive, as only the pointer is kept.
template <class T>
void SpecularLobeFitCostFunction<T>::getAllResiduals(T* out, int stride) const
{
    const auto& model = *this->model;
    const int numFresnel = model.getNumberOfFresnelParameters();
    T* lobe = lobeScratch.data();
    T* fresnel = numFresnel > 0 ? fresnelScratch.data() : nullptr;
    // decode leaves fixed Fresnel values alone, so they are put into the scratch buffer first.
    if (!fitFresnel && fresnel != nullptr)
        std::copy_n(fixedFresnel.data(), std::min<std::size_t>(numFresnel, fixedFresnel.size()), fresnel);

    T diffuse, specular, evaluationRotation;
    decode(parameters, diffuse, specular, lobe, fresnel, evaluationRotation, majorityFlag);
    // Applied after decoding, so the diffuse value that parametersToData returns is free of this
    // scale.
    diffuse *= this->diffuseScale;
    const T factor = lobePriorFactor(specular, lobe, fresnel, majorityFlag != 0);

    // Mirrors the branch in init: with a sheen lobe the direction arrays are not filled, so a free
    // rotation is then evaluated light by light.
    const bool batch = fitRotation && !model.hasSheenLobe();
    if (batch)
        model.evaluate(normal, evaluationRotation, &diffuse, &specular, lobe, fresnel,
                       this->lightDirections.data()->data(), this->viewDirections.data()->data(),
                       this->modelValues.data(), this->numPairs);

    std::size_t pair = 0;
    const SampleRecord* record = this->samples->firstIntegralRecord();
    for (std::uint64_t r = 0; r < numRecords; ++r, record = record->next) {
        T prediction = 0;
        if (batch) {
            for (std::uint32_t j = 0; j < record->numLights; ++j)
                prediction += this->modelValues[pair + j] * record->lights()[j].weight;
        } else {
            prediction = recordPrediction(*record, pair, diffuse, specular, lobe, fresnel, evaluationRotation);
        }
        pair += record->numLights;
        const T* channelPair = &record->channels()[0].value;
        *out = this->metric->residual(channelPair, prediction, 0, 1, nullptr) * factor;
        out += stride;
    }

    using minimizer::boundPenalty;
    // The penalties look at the encoded entries, not the decoded values, and are not multiplied by
    // the prior factor. The index k steps through p in the order of dataToParameters.
    const T* p = parameters;
    int k = withoutDiffuse ? 0 : 1;
    *out = withoutDiffuse ? T(0) : boundPenalty(p[0], this->diffuseLower, this->diffuseUpper);
    out += stride;
    const T upper = this->specularUpperBound;
    *out = boundPenalty(p[k++], this->specularLower,
                        minimizer::toInternalParameter(upper, T(0), upper, reflectedBound));
    out += stride;
    const T* lowerLimit = this->fixedValues.empty() ? nullptr : this->fixedValues.data();
    *out = fitLobe ? model.getLobeBoundPenalty(p + k, majorityFlag, lowerLimit) : T(0);
    out += stride;
    if (fitLobe)
        k += model.getNumberOfLobeParameters();
    *out = fitFresnel && numFresnel > 0 ? model.getFresnelBoundPenalty(p + k) : T(0);
}

template <class T>
SpecularLobeAndAnisotropyFitCostFunction<T>::SpecularLobeAndAnisotropyFitCostFunction(
    const brdf::LambertBasedBrdfModel<T>* model, metrics::FitMetric<T>* metric, bool fitFresnel, bool withoutDiffuse)
    : SpecularLobeFitCostFunction<T>(model, metric, fitFresnel, withoutDiffuse)
{
    // Adds one to numParameters(), so the minimizer must be sized from the finished object.
    this->fitRotation = true;
}

template <class T>
void SpecularLobeAndAnisotropyFitCostFunction<T>::prepareModelData(const BrdfInputSamples& samples)
{
    // The rotation changes with every evaluation: nothing to precompute,
    // the pairs are evaluated in one batch instead.
    this->releaseModelData();
    this->setSamplesAndDirections(samples);
}

// The minimizer must have been created for this same cost function: fit prepares the cost directly
// but evaluates it only through the minimizer. The counts have to match the model, since they size
// the parameter vector and the snapshot.
template <class T>
NonlinearSpecularLobeFitStep<T>::NonlinearSpecularLobeFitStep(
    std::shared_ptr<SpecularLobeFitCostFunction<T>> costFunction,
    std::shared_ptr<minimizer::NonlinearMinimizer<T>> minimizer, int numLobeParameters, int numFresnelParameters,
    int numSheenParameters, T tolerance, int maxIterations, bool requireImprovement, bool setPriors)
    : SpecularLobeFitStep<T>(std::move(costFunction)), minimizer(std::move(minimizer)),
      numLobeParameters(numLobeParameters), numFresnelParameters(numFresnelParameters),
      numSheenParameters(numSheenParameters), tolerance(tolerance), maxIterations(maxIterations),
      requireImprovement(requireImprovement), setPriors(setPriors)
{
}

template <class T>
void NonlinearSpecularLobeFitStep<T>::fit(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    auto& cost = *this->costFunction;
    if (data.extraParametersA != nullptr)
        cost.assignFixedValues(data.extraParametersA, 1);
    cost.init(samples, data, data.rotation, data.fresnelParameters, data.diffuseScale, data.sheenIntegral,
              data.sheenParameters);
    this->residuals.resize(static_cast<std::size_t>(cost.getNumBlocks()));
    // The three extra entries are diffuse, specular and rotation. This is the longest layout, so
    // it also holds the rotation entry that is written but not fitted.
    std::vector<T> p(static_cast<std::size_t>(numLobeParameters + numFresnelParameters + 3), T(0));

    data::FittingDataSnapshot<T> start(data, numLobeParameters, numFresnelParameters, samples.numChannels(), 0, 0,
                                       numSheenParameters);
    // At amplitude 0 the lobe would have no influence on the prediction. Only the snapshot is
    // raised; the data keeps its own value in case the fit is rejected.
    start.data.specularIntegral = std::max(start.data.specularIntegral, T(0.001f));
    if (setPriors)
        cost.setPriors(start.data.lobeParameters, start.data.specularIntegral);
    cost.dataToParameters(start.data, p.data());

    // The data's error may come from another step and another measure (a raw
    // reflectance error after the roughness sampling): the start is judged by
    // the same cost as the result.
    const T blocks = static_cast<T>(cost.getNumBlocks());
    const T startError = minimizer->computeCost(p.data(), nullptr) / blocks;
    T finalCost = 0;
    // A negative return value becomes 0 instead of wrapping to a huge unsigned count.
    this->iterations = static_cast<std::uint32_t>(
        std::max(minimizer->minimize(p.data(), &finalCost, this->residuals.data(), tolerance, maxIterations), 0));
    const T fitError = finalCost / blocks;

    // With the margin required, a start of 0.05 and a tolerance of 0.01 need a result below 0.04.
    // An equal or NaN result compares false and leaves the data as it was.
    improved = fitError < startError - (requireImprovement ? tolerance : T(0));
    const int flag = samples.hasMajorityFlag() ? 1 : 0;
    if (improved) {
        cost.parametersToData(p.data(), data.diffuseIntegral, data.specularIntegral, data.lobeParameters,
                              data.fresnelParameters, data.rotation, flag);
        this->error = fitError;
    } else {
        this->error = startError;
    }

    // Also reached after a rejected fit, where the amplitude is the caller's original one. A
    // fitted diffuse value and the improved flag are kept.
    if (data.specularIntegral <= T(0.001f)) {
        // Without a specular term the lobe is undetermined: keep the start.
        data.specularIntegral = 0;
        data.rotation = start.data.rotation;
        std::copy_n(start.data.lobeParameters, numLobeParameters, data.lobeParameters);
        cost.dataToParameters(data, p.data());
        // The amplitude and perhaps the lobe have just changed, so the error is computed anew for
        // what the data now holds.
        this->error = minimizer->computeCost(p.data(), nullptr) / blocks;
    }
    cost.getModel()->canonicalizeAnisotropy(data.lobeParameters, data.rotation);
    // Comes last because computeCost above still reads the buffers.
    cost.releaseModelData();
}

// The header declares these instantiations extern, so a step or cost with another T finds no
// definitions to link against.
template class SpecularLobeFitCostFunction<float>;
template class SpecularLobeAndAnisotropyFitCostFunction<float>;
template class NonlinearSpecularLobeFitStep<float>;

} // namespace KELMIRO::fitting::brdffitting
