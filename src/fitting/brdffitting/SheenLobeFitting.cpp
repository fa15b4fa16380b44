/*
 * Fits the sheen amplitude and sheen lobe of a brdf model to the integral records, together with
 * whichever diffuse, specular, Fresnel and rotation values are set free. The step initialises the
 * cost function, encodes the data as a parameter vector, lets the minimizer work on it and decodes
 * the result if the error fell. Encoding, decoding and penalties all take their positions from
 * layout(), so they stay in step. init must run before conversions and evaluations, since it sets
 * the record count, the normal and the held values.
 */
#include "fitting/brdffitting/SheenLobeFitting.h"

#include <algorithm>
#include <stdexcept>

#include "brdf/LambertBasedBrdfModel.h"
#include "fitting/brdffitting/SpecularLobeFitting.h"
#include "fitting/brdffitting/detail/BoundTypes.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "minimizer/BoundedParameters.h"
#include "minimizer/NonlinearMinimizer.h"

namespace KELMIRO::fitting::brdffitting {

using detail::halfPi;
using detail::periodicBound;
using detail::reflectedBound;

template <class T>
SheenLobeFitCostFunction<T>::SheenLobeFitCostFunction(const brdf::LambertBasedBrdfModel<T>* model,
                                                      metrics::FitMetric<T>* metric, bool fitDiffuse,
                                                      bool fitSpecular, bool fitLobe, bool fitFresnel,
                                                      bool fitRotation, bool sheenOnly)
    : FittingCostFunction<T>(model, metric), numSheen(model->getNumberOfSheenLobeParameters()),
      fitDiffuse(fitDiffuse), fitSpecular(fitSpecular), fitLobe(fitLobe), fitFresnel(fitFresnel),
      fitRotation(fitRotation), sheenOnly(sheenOnly)
{
    // At least one entry each, so data() points to a real element even for a model without such
    // parameters. The const evaluation writes to these buffers, so one object must not be
    // evaluated from two threads at once.
    lobeScratch.assign(std::max(model->getNumberOfLobeParameters(), 1), T(0));
    fresnelScratch.assign(std::max(model->getNumberOfFresnelParameters(), 1), T(0));
    sheenScratch.assign(std::max(numSheen, 1), T(0));
}

// The sheen amplitude sits at 0 and the sheen lobe from 1 on. With one sheen, two lobe and one
// Fresnel parameter and everything fitted, the result is diffuse 2, specular 3, lobe 4, Fresnel 6,
// rotation 7. sheenOnly is not looked at: the specular group keeps its positions behind the
// diffuse entry.
template <class T>
typename SheenLobeFitCostFunction<T>::Layout SheenLobeFitCostFunction<T>::layout() const
{
    Layout at{-1, -1, -1, -1, -1};
    int k = 1 + numSheen;
    if (fitDiffuse)
        at.diffuse = k++;
    if (fitSpecular)
        at.specular = k++;
    if (fitLobe) {
        at.lobe = k;
        k += this->model->getNumberOfLobeParameters();
    }
    if (fitFresnel) {
        at.fresnel = k;
        k += this->model->getNumberOfFresnelParameters();
    }
    if (fitRotation)
        at.rotation = k;
    return at;
}

template <class T>
int SheenLobeFitCostFunction<T>::numParameters() const
{
    const auto& model = *this->model;
    int n = int(fitDiffuse) + numSheen + 1;
    // In sheen-only mode the count stops after the diffuse entry. This works because layout() puts
    // the specular group last, so the minimizer sees a shorter prefix of the same vector.
    if (!sheenOnly)
        n += int(fitSpecular) + int(fitRotation) + (fitLobe ? model.getNumberOfLobeParameters() : 0) +
             (fitFresnel ? model.getNumberOfFresnelParameters() : 0);
    return n;
}

template <class T>
void SheenLobeFitCostFunction<T>::init(const BrdfInputSamples& samples, const data::FittingData<T>& data,
                                       T newRotation, const T* diffuse, const T* specular, const T* lobe,
                                       const T* fresnel, T scale)
{
    const auto& model = *this->model;
    this->diffuseScale = scale;
    this->setSamples(samples);
    // getNumBlocks() is built on this count, so residual buffers have to be sized after init.
    numRecords = samples.numIntegralSamples();
    majorityFlag = samples.hasMajorityFlag() ? 1 : 0;
    std::copy_n(data.normal, 3, normal);
    rotation = newRotation;
    numSheen = model.getNumberOfSheenLobeParameters();

    // With the sheen alone free, the specular group is held at its values.
    const bool specularFixed = sheenOnly || !fitSpecular;
    // Sheen-only mode overrides the fit flags: a lobe marked as fitted still needs a value here.
    const bool lobeFixed = sheenOnly || !fitLobe;
    const bool fresnelFixed = sheenOnly || !fitFresnel;
    if (!fitDiffuse) {
        if (diffuse == nullptr)
            throw std::runtime_error("Bad SheenLobeFitCostFunction: diffuse coefficient is kept fixed but no input "
                                     "value is supplied in call to init()!");
        fixedDiffuse = *diffuse;
    }
    if (specularFixed) {
        if (specular == nullptr)
            throw std::runtime_error("Bad SheenLobeFitCostFunction: specular coefficient is kept fixed but no input "
                                     "value is supplied in call to init()!");
        fixedSpecular = *specular;
    }
    if (lobeFixed) {
        if (lobe == nullptr)
            throw std::runtime_error("Bad SheenLobeFitCostFunction: specular lobe is kept fixed but no input value "
                                     "is supplied in call to init()!");
        fixedLobe.assign(lobe, lobe + model.getNumberOfLobeParameters());
    }
    // Fresnel values are stored whenever they are given, even if fitted. A null pointer is
    // accepted when they are fitted or when an earlier call left some behind.
    if (model.hasFresnel()) {
        if (fresnel != nullptr)
            fixedFresnel.assign(fresnel, fresnel + model.getNumberOfFresnelParameters());
        else if (fresnelFixed && fixedFresnel.empty())
            throw std::runtime_error("Bad SheenLobeFitCostFunction: Fresnel parameter is kept fixed but no input "
                                     "value is supplied in call to init()!");
    }
}

// A non-empty priorLobe is what switches this prior on in getAllResiduals. init does not clear it,
// so it stays in force for later fits until replaced.
template <class T>
void SheenLobeFitCostFunction<T>::setSpecularPriors(const T* lobe, T specular)
{
    priorLobe.assign(lobe, lobe + this->model->getNumberOfLobeParameters());
    priorSpecular = specular;
}

template <class T>
void SheenLobeFitCostFunction<T>::setSheenPriors(const T* sheen, T amplitude)
{
    priorSheen.assign(sheen, sheen + numSheen);
    priorSheenAmplitude = amplitude;
}

// p needs room for all positions of layout(): in sheen-only mode the specular group is still
// written, beyond the numParameters() entries that are optimised.
template <class T>
void SheenLobeFitCostFunction<T>::dataToParameters(const data::FittingData<T>& data, T* p) const
{
    using minimizer::toInternalParameter;
    const auto& model = *this->model;
    const Layout at = layout();
    p[0] = toInternalParameter(data.sheenIntegral, T(0), T(1), reflectedBound);
    model.prepareSheenLobeParametersForBoundedOptimization(data.sheenParameters, p + 1);
    if (fitDiffuse)
        p[at.diffuse] = toInternalParameter(data.diffuseIntegral, T(0), T(1), reflectedBound);
    if (fitSpecular)
        p[at.specular] = toInternalParameter(data.specularIntegral, T(0), this->specularUpperBound, reflectedBound);
    // One call encodes both groups, lobe first and Fresnel right behind it, as layout() places
    // them. With the lobe held, the Fresnel entries start the range; with both held, the position
    // would be -1 and the call is skipped.
    if (fitLobe || fitFresnel)
        model.prepareSpecularParametersForBoundedOptimization(fitLobe ? data.lobeParameters : nullptr,
                                                              fitFresnel ? data.fresnelParameters : nullptr,
                                                              p + (fitLobe ? at.lobe : at.fresnel), majorityFlag);
    // Half a turn maps an anisotropic lobe onto itself, so -π/2 and π/2 mean the same and the
    // range wraps round instead of reflecting.
    if (fitRotation)
        p[at.rotation] = toInternalParameter(data.rotation, -halfPi, halfPi, periodicBound);
}

template <class T>
void SheenLobeFitCostFunction<T>::parametersToData(const T* p, T& diffuse, T& specular, T& sheenAmplitude, T* lobe,
                                                   T* fresnel, T& outRotation, T* sheen, int flag) const
{
    using minimizer::toExternalParameter;
    const auto& model = *this->model;
    const Layout at = layout();
    sheenAmplitude = toExternalParameter(p[0], T(0), T(1), reflectedBound);
    model.restoreSheenLobeParametersFromBoundedOptimization(p + 1, sheen);
    diffuse = fitDiffuse ? toExternalParameter(p[at.diffuse], T(0), T(1), reflectedBound) : fixedDiffuse;

    // These tell the copies below which outputs still need the held values; a null output pointer
    // counts as not decoded.
    bool lobeDecoded = false;
    bool fresnelDecoded = false;
    // f0 feeds the energy conservation alone. It stays 1 for a model without Fresnel, in
    // sheen-only mode and when no value is known.
    T f0 = 1;
    if (!sheenOnly) {
        specular = fitSpecular ? toExternalParameter(p[at.specular], T(0), this->specularUpperBound, reflectedBound)
                               : fixedSpecular;
        if (fitLobe || fitFresnel) {
            lobeDecoded = fitLobe && lobe != nullptr;
            fresnelDecoded = fitFresnel && fresnel != nullptr;
            model.restoreSpecularParametersFromBoundedOptimization(p + (fitLobe ? at.lobe : at.fresnel),
                                                                   fitLobe ? lobe : nullptr,
                                                                   fitFresnel ? fresnel : nullptr, flag);
        }
        if (model.hasFresnel()) {
            if (fresnelDecoded)
                f0 = fresnel[0];
            else if (!fixedFresnel.empty())
                f0 = fixedFresnel[0];
        }
        outRotation = fitRotation ? toExternalParameter(p[at.rotation], -halfPi, halfPi, periodicBound) : rotation;
    } else {
        // Sheen-only mode drops the specular term: the amplitude is 0 and not fixedSpecular. Lobe
        // and Fresnel values still come from the stored copies below.
        specular = 0;
        outRotation = rotation;
    }
    if (!lobeDecoded && lobe != nullptr && !fixedLobe.empty())
        std::copy_n(fixedLobe.data(), std::min<std::size_t>(model.getNumberOfLobeParameters(), fixedLobe.size()),
                    lobe);
    if (!fresnelDecoded && fresnel != nullptr && !fixedFresnel.empty())
        std::copy_n(fixedFresnel.data(),
                    std::min<std::size_t>(model.getNumberOfFresnelParameters(), fixedFresnel.size()), fresnel);
    this->enforceEnergyConservation(diffuse, specular, f0);
}

// Empties the per-sample buffers but keeps held values and priors, which is why a later init can
// go without Fresnel values.
template <class T>
void SheenLobeFitCostFunction<T>::releaseModelData()
{
    this->viewDirections.clear();
    this->lightDirections.clear();
    this->modelValues.clear();
    this->numPairs = 0;
}

// This cost is evaluated as a whole through getAllResiduals; asking for a single block throws.
template <class T>
void SheenLobeFitCostFunction<T>::getBlockResiduals(std::int64_t, T*) const
{
    throw std::runtime_error("Memory efficient variant not implemented");
}

// Writes one residual per record and then the six penalties, stride elements apart; 10 records
// give 16 values. setParameters stored just the pointer, so the vector behind it must still be
// alive.
template <class T>
void SheenLobeFitCostFunction<T>::getAllResiduals(T* out, int stride) const
{
    const auto& model = *this->model;
    const int numLobe = model.getNumberOfLobeParameters();
    const int numFresnel = model.getNumberOfFresnelParameters();
    T* lobe = lobeScratch.data();
    T* fresnel = numFresnel > 0 ? fresnelScratch.data() : nullptr;
    T* sheen = sheenScratch.data();
    T diffuse, specular, sheenAmplitude, evaluationRotation;
    parametersToData(parameters, diffuse, specular, sheenAmplitude, lobe, fresnel, evaluationRotation, sheen,
                     majorityFlag);
    // Scaled after decoding, so energy conservation and the values returned to the data use the
    // unscaled diffuse.
    diffuse *= this->diffuseScale;

    // This factor multiplies the record residuals and leaves the penalties below untouched.
    T factor = this->lobePriorFactor(specular, lobe, fresnel, majorityFlag != 0) *
               model.getSheenLobeRegularization(&sheenAmplitude, sheen);
    if (!priorLobe.empty())
        factor *= detail::lobePrior(specular, priorSpecular, lobe, priorLobe.data(), numLobe);
    if (!priorSheen.empty())
        factor *= detail::lobePrior(sheenAmplitude, priorSheenAmplitude, sheen, priorSheen.data(), numSheen);

    // The sheen lobe changes with every evaluation: nothing is precomputed.
    const SampleRecord* record = this->samples->firstIntegralRecord();
    for (std::uint64_t r = 0; r < numRecords; ++r, record = record->next) {
        T prediction = 0;
        for (std::uint32_t j = 0; j < record->numLights; ++j) {
            const auto& light = record->lights()[j];
            T value = 0;
            model.evaluateSampleBatch(&value, 1, normal, evaluationRotation, &diffuse, &specular, lobe, fresnel,
                                      light.direction, record->view, T(1), &sheenAmplitude, sheen);
            prediction += light.weight * value;
        }
        // Value and weight lie side by side in SampleChannel, so this pointer gives the metric
        // both. Channel 0 is the one used from an integral record.
        const T* channelPair = &record->channels()[0].value;
        *out = this->metric->residual(channelPair, prediction, 0, 1, nullptr) * factor;
        out += stride;
    }

    using minimizer::boundPenalty;
    // The penalties act on the encoded parameters. A group that is not fitted writes 0 instead of
    // being left out, which keeps the number of blocks at numRecords + 6.
    const T* p = parameters;
    const Layout at = layout();
    // Entry 0 limits the specular lobe and entry 1 the sheen lobe; without them the model gets
    // null.
    const std::vector<T>& limits = this->fixedValues;
    *out = boundPenalty(p[0], this->sheenLower, this->sheenUpper);
    out += stride;
    *out = model.getSheenLobeBoundPenalty(p + 1, limits.size() >= 2 ? &limits[1] : nullptr);
    out += stride;
    *out = fitDiffuse ? boundPenalty(p[at.diffuse], this->diffuseLower, this->diffuseUpper) : T(0);
    out += stride;
    // In sheen-only mode the specular entries are not handed to the
    // minimizer, so there is nothing to bound.
    const T upper = this->specularUpperBound;
    *out = fitSpecular && !sheenOnly
               ? boundPenalty(p[at.specular], this->specularLower,
                              minimizer::toInternalParameter(upper, T(0), upper, reflectedBound))
               : T(0);
    out += stride;
    *out = fitLobe && !sheenOnly
               ? model.getLobeBoundPenalty(p + at.lobe, majorityFlag, limits.empty() ? nullptr : limits.data())
               : T(0);
    out += stride;
    *out = fitFresnel && !sheenOnly && numFresnel > 0 ? model.getFresnelBoundPenalty(p + at.fresnel) : T(0);
}

template <class T>
NonlinearSheenLobeFitStep<T>::NonlinearSheenLobeFitStep(std::shared_ptr<SheenLobeFitCostFunction<T>> costFunction,
                                                        std::shared_ptr<minimizer::NonlinearMinimizer<T>> minimizer,
                                                        int numLobeParameters, int numFresnelParameters,
                                                        int numSheenParameters, T tolerance, int maxIterations,
                                                        bool requireImprovement, bool setSpecularPriors,
                                                        bool setSheenPriors)
    : SheenLobeFitStep<T>(std::move(costFunction)), minimizer(std::move(minimizer)),
      numLobeParameters(numLobeParameters), numFresnelParameters(numFresnelParameters),
      numSheenParameters(numSheenParameters), tolerance(tolerance), maxIterations(maxIterations),
      requireImprovement(requireImprovement), setSpecularPriors(setSpecularPriors), setSheenPriors(setSheenPriors)
{
}

template <class T>
void NonlinearSheenLobeFitStep<T>::fit(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    auto& cost = *this->costFunction;
    if (data.extraParametersA != nullptr)
        cost.assignFixedValues(data.extraParametersA, 2);
    cost.init(samples, data, data.rotation, &data.diffuseIntegral, &data.specularIntegral, data.lobeParameters,
              data.fresnelParameters, data.diffuseScale);
    this->residuals.resize(static_cast<std::size_t>(cost.getNumBlocks()));
    // The 4 stands for sheen amplitude, diffuse, specular and rotation. With two lobe, one Fresnel
    // and one sheen parameter this makes 8, enough for the rotation at 7. Sheen-only mode needs
    // the full size too, as encoding still writes the specular group.
    std::vector<T> p(static_cast<std::size_t>(numLobeParameters + numFresnelParameters + numSheenParameters + 4),
                     T(0));

    data::FittingDataSnapshot<T> start(data, numLobeParameters, numFresnelParameters, samples.numChannels(), 0, 0,
                                       numSheenParameters);
    // At amplitude 0 the matching lobe has no effect on the prediction, and the minimizer could
    // not tell which way to move it. The raise is made in the snapshot; the data keeps its own
    // amplitudes.
    start.data.sheenIntegral = std::max(start.data.sheenIntegral, T(0.001f));
    start.data.specularIntegral = std::max(start.data.specularIntegral, T(0.001f));
    if (setSpecularPriors)
        cost.setSpecularPriors(start.data.lobeParameters, start.data.specularIntegral);
    if (setSheenPriors)
        cost.setSheenPriors(start.data.sheenParameters, start.data.sheenIntegral);
    cost.dataToParameters(start.data, p.data());

    // The data's error may come from another step and another measure (a raw
    // reflectance error after the roughness sampling): the start is judged by
    // the same cost as the result.
    const T blocks = static_cast<T>(cost.getNumBlocks());
    const T startError = minimizer->computeCost(p.data(), nullptr) / blocks;
    T finalCost = 0;
    // A negative return would turn into a huge unsigned count, hence the lower limit of 0.
    this->iterations = static_cast<std::uint32_t>(
        std::max(minimizer->minimize(p.data(), &finalCost, this->residuals.data(), tolerance, maxIterations), 0));
    const T fitError = finalCost / blocks;

    // With requireImprovement the drop must exceed the tolerance: going from 0.0100 to 0.0095 with
    // tolerance 0.001 is rejected, while without the flag it is kept. A NaN result compares false,
    // so the fitted values are not taken over.
    improved = fitError < startError - (requireImprovement ? tolerance : T(0));
    if (improved) {
        cost.parametersToData(p.data(), data.diffuseIntegral, data.specularIntegral, data.sheenIntegral,
                              data.lobeParameters, data.fresnelParameters, data.rotation, data.sheenParameters,
                              samples.hasMajorityFlag() ? 1 : 0);
        this->error = fitError;
    } else {
        this->error = startError;
    }

    // This also runs after a rejected fit, so a start of 0.0005 ends as 0. The error is computed
    // again because amplitude and lobe may have changed.
    if (data.sheenIntegral <= T(0.001f)) {
        // Without a sheen the sheen lobe is undetermined: keep the start.
        data.sheenIntegral = 0;
        std::copy_n(start.data.sheenParameters, numSheenParameters, data.sheenParameters);
        cost.dataToParameters(data, p.data());
        this->error = minimizer->computeCost(p.data(), nullptr) / blocks;
    }
    cost.getModel()->canonicalizeAnisotropy(data.lobeParameters, data.rotation);
    cost.releaseModelData();
}

// Matches the extern declarations in the header; another T needs its own lines in both places.
template class SheenLobeFitCostFunction<float>;
template class NonlinearSheenLobeFitStep<float>;

} // namespace KELMIRO::fitting::brdffitting
