/*
 * Turns a vector of minimizer parameters into residuals for fitting a normal, optionally together
 * with amplitudes, rotation, lobe and Fresnel parameters. The base class flattens the integral
 * samples into pairs of directions, holds the bounds and limits the reflected energy. The derived
 * class packs start values into the vector, unpacks them again and compares the model's
 * predictions with the samples. Samples and fixed values must be set before residuals are asked
 * for. Packing, unpacking, block count and residual output all rely on the same order of entries.
 */
#include "fitting/brdffitting/FittingCostFunction.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "brdf/LambertBasedBrdfModel.h"
#include "fitting/brdffitting/detail/BoundTypes.h"
#include "fitting/brdffitting/metrics/FitMetric.h"
#include "minimizer/BoundedParameters.h"

namespace KELMIRO::fitting::brdffitting {

using detail::halfPi;
using detail::periodicBound;
using detail::reflectedBound;

template <class T>
FittingCostFunction<T>::FittingCostFunction(const brdf::LambertBasedBrdfModel<T>* model,
                                            metrics::FitMetric<T>* metric)
    : model(model), metric(metric), anisotropic(model->isAnisotropic())
{
    using minimizer::toInternalParameter;
    // Bounds are converted once to the minimizer's internal scale, because the penalties compare
    // them with raw parameters that have not been decoded.
    diffuseLower = toInternalParameter(T(0), T(0), T(1), reflectedBound);
    diffuseUpper = toInternalParameter(T(1), T(0), T(1), reflectedBound);
    specularUpperBound = model->getSpecularUpperBound(T(-1));
    specularLower = toInternalParameter(T(0), T(0), specularUpperBound, reflectedBound);
    sheenLower = toInternalParameter(T(0), T(0), T(1), reflectedBound);
    sheenUpper = toInternalParameter(T(1), T(0), T(1), reflectedBound);
}

template <class T>
T FittingCostFunction<T>::lobePriorFactor(T specularAmplitude, const T* lobeParameters, const T* fresnelParameters,
                                          bool flag) const
{
    return model->getLobeRegularization(&specularAmplitude, lobeParameters, fresnelParameters, flag ? 1 : 0);
}

// Keeps only a pointer, so the samples must outlive their use here. Call it again when their
// records change, as the directions are copied.
template <class T>
void FittingCostFunction<T>::setSamplesAndDirections(const BrdfInputSamples& newSamples)
{
    samples = &newSamples;
    prepareSampleDirections();
}

// Gives each light of each integral record its own pair and repeats the record's view direction
// for it. Records with two and three lights fill pairs 0 to 1 and 2 to 4. getAllResiduals walks
// the records in the same order to match values to lights.
template <class T>
void FittingCostFunction<T>::prepareSampleDirections()
{
    const std::uint64_t n = samples->numIntegralLights();
    numPairs = static_cast<std::size_t>(n);
    // The buffers grow but never shrink, so after a smaller sample set numPairs, not their size,
    // tells how many entries are valid.
    if (viewDirections.size() < numPairs) {
        viewDirections.resize(numPairs);
        lightDirections.resize(numPairs);
        modelValues.resize(numPairs);
    }
    std::size_t pair = 0;
    const SampleRecord* record = samples->firstIntegralRecord();
    for (std::uint64_t r = 0; r < samples->numIntegralSamples(); ++r, record = record->next) {
        for (std::uint32_t j = 0; j < record->numLights; ++j, ++pair) {
            std::copy_n(record->view, 3, viewDirections[pair].data());
            std::copy_n(record->lights()[j].direction, 3, lightDirections[pair].data());
        }
    }
}

// Scales both amplitudes by the same factor when together they would reflect more than 1. Without
// Fresnel normalisation, diffuse 0.8, specular 0.6, f0 0.5 and a diffuse scale of 1 give a total
// of 1.1; they become about 0.727 and 0.545, and the new total is 1. True means this scaling took
// place; a specular value cut by limitSpecular alone does not count.
template <class T>
bool FittingCostFunction<T>::enforceEnergyConservation(T& diffuse, T& specular, T f0) const
{
    const bool normalized = model->isFresnelNormalized();
    if (limitSpecular)
        specular = std::min(specular, normalized ? f0 : T(1));
    // A normalised model's specular amplitude enters the total as it is; otherwise f0 has to be
    // multiplied in.
    const T s = normalized ? specular : specular * f0;
    const T total = diffuse * diffuseScale + s;
    if (total > T(1)) {
        diffuse /= total;
        specular /= total;
        return true;
    }
    return false;
}

template <class T>
void FittingCostFunction<T>::assignFixedValues(const T* values, std::size_t count)
{
    // Null or a zero count empties the list; otherwise the values are copied and the caller's
    // array may go.
    if (values == nullptr || count == 0)
        fixedValues.clear();
    else
        fixedValues.assign(values, values + count);
}

// Two entries for the normal are always present and the others are added on request. Fresnel
// parameters are fitted only along with the lobe, and only if the model has some.
template <class T>
NormalFitCostFunction<T>::NormalFitCostFunction(const brdf::LambertBasedBrdfModel<T>* model,
                                                metrics::FitMetric<T>* metric, bool fitRotation, bool fitDiffuse,
                                                bool fitSpecular, bool fitLobe, bool fitFresnel)
    : FittingCostFunction<T>(model, metric),
      parameterCount(2 + int(fitDiffuse) + int(fitSpecular) + int(fitRotation)), fitDiffuse(fitDiffuse),
      fitSpecular(fitSpecular), fitRotation(fitRotation), fitLobe(fitLobe),
      fitFresnel(fitLobe && fitFresnel && model->hasFresnel() && model->getNumberOfFresnelParameters() > 0)
{
    if (fitLobe) {
        // At least one element each, so the scratch arrays have valid storage even for a model
        // that reports no parameters.
        lobeScratch.assign(static_cast<std::size_t>(std::max(model->getNumberOfLobeParameters(), 1)), T(0));
        fresnelScratch.assign(static_cast<std::size_t>(std::max(model->getNumberOfFresnelParameters(), 1)), T(0));
        parameterCount += lobeCount() + fresnelCount();
        // Checked here because setParameters later copies parameterCount values without a test of
        // its own.
        if (parameterCount > maxParameters)
            throw std::runtime_error("NormalFitCostFunction: too many lobe parameters to fit with the normal");
    }
}

template <class T>
int NormalFitCostFunction<T>::lobeCount() const
{
    return fitLobe ? this->model->getNumberOfLobeParameters() : 0;
}

template <class T>
int NormalFitCostFunction<T>::fresnelCount() const
{
    return fitFresnel ? this->model->getNumberOfFresnelParameters() : 0;
}

// Passed to the model both when lobe parameters are packed and when they are restored, so the
// samples should be set before either; until then it is 0.
template <class T>
int NormalFitCostFunction<T>::majorityFlag() const
{
    return this->samples != nullptr && this->samples->hasMajorityFlag() ? 1 : 0;
}

// The lobe, Fresnel and sheen arrays are kept as pointers, not copied, and must stay alive while
// residuals are computed.
template <class T>
void NormalFitCostFunction<T>::setFixedValues(T diffuse, T specular, T rotation, const T* lobe, const T* fresnel,
                                              T scale, T sheenAmount, const T* sheen)
{
    fixedDiffuse = diffuse;
    fixedSpecular = specular;
    fixedRotation = rotation;
    lobeParameters = lobe;
    fresnelParameters = fresnel;
    this->diffuseScale = scale;
    sheenAmplitude = sheenAmount;
    sheenParameters = sheen;
    isotropicLobe = true;
    // A nearly round lobe hardly changes when it is rotated, so its rotation is held fixed: widths
    // of 0.200 and 0.205 have a ratio of 1.025 and count as isotropic. Both widths are read here,
    // so lobe must not be null in this case.
    if (this->anisotropic && fitRotation && checkIsotropy) {
        // A zero width gives a ratio that is not below 1.05: anisotropic.
        const T ratio = std::max(lobe[0], lobe[1]) / std::min(lobe[0], lobe[1]);
        isotropicLobe = ratio < T(1.05f);
    }
    // The rotation entry may have come or gone, so a parameter count or vector obtained before
    // this call can be out of date.
    parameterCount = 2 + int(fitDiffuse) + int(fitSpecular) + int(fitRotation && !isotropicLobe) + lobeCount() +
                     fresnelCount();
}

// Writes the entries in the order normal x, normal y, diffuse, specular, rotation, lobe, Fresnel,
// leaving out those that are not fitted. decode reads them under the same conditions, so a change
// here needs the same change there.
template <class T>
void NormalFitCostFunction<T>::dataToParameters(const data::FittingData<T>& data, T diffuse, T specular,
                                                T rotation, T* out) const
{
    using minimizer::toInternalParameter;
    int k = 0;
    // Stored tenfold, which decode undoes. The z component is not stored but rebuilt there as a
    // value that is never negative.
    out[k++] = T(10) * data.normal[0];
    out[k++] = T(10) * data.normal[1];
    if (fitDiffuse)
        out[k++] = toInternalParameter(diffuse, T(0), T(1), reflectedBound);
    if (fitSpecular)
        out[k++] = toInternalParameter(specular, T(0), this->specularUpperBound, reflectedBound);
    if (fitRotation && !isotropicLobe)
        out[k++] = toInternalParameter(rotation, -halfPi, halfPi, periodicBound);
    if (fitLobe)
        this->model->prepareSpecularParametersForBoundedOptimization(
            data.lobeParameters, fitFresnel ? data.fresnelParameters : nullptr, out + k, majorityFlag());
}

// Reverses dataToParameters, using the fixed value for each entry that is not fitted. Lobe and
// Fresnel values go to the scratch arrays even though the method is const, so calls on one object
// must not overlap. The returned index is that of the specular entry and means something only when
// specular is fitted.
template <class T>
int NormalFitCostFunction<T>::decode(const T* p, T normal[3], T& diffuse, T& specular, T& rotation) const
{
    using minimizer::toExternalParameter;
    const T x = p[0] / T(10);
    const T y = p[1] / T(10);
    // What is left for z squared. The parameters (6, 0) give x = 0.6, q = 0.64 and z = 0.8.
    const T q = T(1) - x * x - y * y;
    normal[0] = x;
    normal[1] = y;
    // Outside the unit disc no z exists, so the point is pulled back to the rim: (12, 9) means x =
    // 1.2 and y = 0.9 with length 1.5, and the normal becomes (0.8, 0.6, 0).
    if (q < T(0)) {
        normal[2] = 0;
        const T length = std::sqrt(x * x + y * y);
        if (length != T(0)) {
            normal[0] = x * (T(1) / length);
            normal[1] = y * (T(1) / length);
        }
    } else {
        normal[2] = std::sqrt(q);
    }
    int k = 2;
    diffuse = fitDiffuse ? toExternalParameter(p[k++], T(0), T(1), reflectedBound) : fixedDiffuse;
    const int specularIndex = k;
    specular = fitSpecular ? toExternalParameter(p[k++], T(0), this->specularUpperBound, reflectedBound)
                           : fixedSpecular;
    rotation = fitRotation && !isotropicLobe ? toExternalParameter(p[k], -halfPi, halfPi, periodicBound)
                                             : fixedRotation;
    if (fitLobe)
        this->model->restoreSpecularParametersFromBoundedOptimization(
            p + lobeIndex(), lobeScratch.data(), fitFresnel ? fresnelScratch.data() : nullptr, majorityFlag());
    return specularIndex;
}

// With a fitted Fresnel term this reads the scratch array, so decode must have run on the same
// parameters. Without any Fresnel term it is 1, which leaves the specular amplitude unweighted.
template <class T>
T NormalFitCostFunction<T>::fresnelF0() const
{
    if (fitFresnel)
        return fresnelScratch[0];
    return this->model->hasFresnel() && fresnelParameters != nullptr ? fresnelParameters[0] : T(1);
}

// Applies the same energy limit as getAllResiduals, so the caller gets the amplitudes that were
// actually evaluated, though without diffuseScale. Returns true when they were scaled down.
template <class T>
bool NormalFitCostFunction<T>::parametersToData(const T* p, T normal[3], T& diffuse, T& specular,
                                                T& rotation, T* lobe, T* fresnel) const
{
    decode(p, normal, diffuse, specular, rotation);
    if (fitLobe && lobe != nullptr)
        std::copy_n(lobeScratch.data(), lobeCount(), lobe);
    if (fitFresnel && fresnel != nullptr)
        std::copy_n(fresnelScratch.data(), fresnelCount(), fresnel);
    return this->enforceEnergyConservation(diffuse, specular, fresnelF0());
}

template <class T>
void NormalFitCostFunction<T>::setParameters(const T* p)
{
    if (parameterCount > 0)
        std::copy_n(p, parameterCount, parameters);
}

template <class T>
std::int64_t NormalFitCostFunction<T>::getNumBlocks() const
{
    // One block per record, then one each for the diffuse and specular bounds, which keep their
    // place even when not fitted. 100 records with lobe and Fresnel fitting make 104. Must equal
    // the number of values getAllResiduals writes.
    return static_cast<std::int64_t>(this->samples->numIntegralSamples()) + (fitLobe ? 3 : 2) + (fitFresnel ? 1 : 0);
}

template <class T>
void NormalFitCostFunction<T>::getBlockResiduals(std::int64_t, T*) const
{
    throw std::runtime_error("Memory efficient variant not implemented");
}

template <class T>
void NormalFitCostFunction<T>::getAllResiduals(T* out, int stride) const
{
    T normal[3];
    T diffuse, specular, rotation;
    const int specularIndex = decode(parameters, normal, diffuse, specular, rotation);
    this->enforceEnergyConservation(diffuse, specular, fresnelF0());
    // Only now, since enforceEnergyConservation already allows for the scale and would otherwise
    // apply it twice.
    diffuse *= this->diffuseScale;
    const T* lobe = fitLobe ? lobeScratch.data() : lobeParameters;
    const T* fresnel = fitFresnel ? fresnelScratch.data() : fresnelParameters;

    const auto& model = *this->model;
    // The call for all pairs at once takes no sheen arguments, so a model with a sheen lobe is
    // evaluated pair by pair.
    if (!model.hasSheenLobe()) {
        model.evaluate(normal, rotation, &diffuse, &specular, lobe, fresnel,
                       this->lightDirections.data()->data(), this->viewDirections.data()->data(),
                       this->modelValues.data(), this->numPairs);
    } else {
        for (std::size_t i = 0; i < this->numPairs; ++i)
            model.evaluateSampleBatch(&this->modelValues[i], 1, normal, rotation, &diffuse, &specular, lobe,
                                      fresnel, this->lightDirections[i].data(),
                                      this->viewDirections[i].data(), T(1), &sheenAmplitude, sheenParameters);
    }
    // Multiplies each sample's residual but not the bound penalties; it is based on the amplitude
    // after the energy limit.
    const T factor = fitSpecular ? this->lobePriorFactor(specular, lobe, fresnel,
                                                          this->samples->hasMajorityFlag())
                                 : T(1);

    std::size_t pair = 0;
    const SampleRecord* record = this->samples->firstIntegralRecord();
    for (std::uint64_t r = 0; r < this->samples->numIntegralSamples(); ++r, record = record->next) {
        T prediction = 0;
        // pair runs on across records, in step with the order in which prepareSampleDirections
        // filled the directions.
        for (std::uint32_t j = 0; j < record->numLights; ++j, ++pair)
            prediction += this->modelValues[pair] * record->lights()[j].weight;
        const T* channelPair = &record->channels()[0].value;
        *out = this->metric->residual(channelPair, prediction, 0, 1, nullptr) * factor;
        // Successive residuals lie stride elements apart, so the caller can have them written into
        // a row or column of a larger array.
        out += stride;
    }
    *out = fitDiffuse ? minimizer::boundPenalty(parameters[2], this->diffuseLower, this->diffuseUpper) : T(0);
    out += stride;
    const T upper = this->specularUpperBound;
    *out = fitSpecular ? minimizer::boundPenalty(parameters[specularIndex], this->specularLower,
                                                 minimizer::toInternalParameter(upper, T(0), upper, reflectedBound))
                       : T(0);
    // The pointer moves on before each optional penalty rather than after it, as the specular
    // penalty may be the last value.
    if (fitLobe) {
        out += stride;
        *out = model.getLobeBoundPenalty(parameters + lobeIndex(), majorityFlag(), nullptr);
    }
    if (fitFresnel) {
        out += stride;
        *out = model.getFresnelBoundPenalty(parameters + lobeIndex() + lobeCount());
    }
}

// The member definitions are in this source file, so another scalar type needs its own
// instantiation here.
template class FittingCostFunction<float>;
template class NormalFitCostFunction<float>;

} // namespace KELMIRO::fitting::brdffitting
