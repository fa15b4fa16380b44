#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "fitting/brdffitting/BrdfInputSamples.h"
#include "fitting/brdffitting/FittingData.h"
#include "minimizer/CostFunction.h"

namespace KELMIRO::brdf {
template <class T>
class LambertBasedBrdfModel;
}

namespace KELMIRO::fitting::brdffitting {

namespace metrics {
template <class T>
class FitMetric;
}

// The base of the nonlinear single-BRDF cost functions: residuals are
// model prediction minus measurement over one sample set, through a metric.
// It flattens the integral records into (view, light) pairs for batch
// evaluation, holds the internal bounds of the amplitudes and enforces
// energy conservation. Model, metric and samples are borrowed.
template <class T>
class FittingCostFunction : public minimizer::MultiBlockNonlinearCostFunction<T>
{
public:
    FittingCostFunction(const brdf::LambertBasedBrdfModel<T>* model, metrics::FitMetric<T>* metric);

    virtual int numParameters() const = 0;
    virtual T lobePriorFactor(T specularAmplitude, const T* lobeParameters, const T* fresnelParameters,
                              bool flag) const;

    void setSamples(const BrdfInputSamples& samples) { this->samples = &samples; }
    void setSamplesAndDirections(const BrdfInputSamples& samples);
    // Rebuilds the pair arrays of the current samples; they only grow.
    void prepareSampleDirections();
    // Rescales both amplitudes when together they exceed 1; returns true then.
    bool enforceEnergyConservation(T& diffuse, T& specular, T f0) const;
    void assignFixedValues(const T* values, std::size_t count);

    const brdf::LambertBasedBrdfModel<T>* getModel() const { return model; }
    void setLimitSpecular(bool limit) { limitSpecular = limit; }
    bool getLimitSpecular() const { return limitSpecular; }
    std::size_t getNumPairs() const { return numPairs; }

protected:
    const brdf::LambertBasedBrdfModel<T>* model;
    metrics::FitMetric<T>* metric;
    bool anisotropic;
    const BrdfInputSamples* samples = nullptr;
    std::vector<T> fixedValues;
    T diffuseScale = 1;
    std::vector<std::array<T, 3>> viewDirections;
    std::vector<std::array<T, 3>> lightDirections;
    std::size_t numPairs = 0;
    mutable std::vector<T> modelValues;
    bool limitSpecular = false;
    T diffuseLower;
    T diffuseUpper;
    T specularLower;
    T specularUpperBound;  // the model's bound of the specular amplitude for its own F0
    T sheenLower;
    T sheenUpper;
};

// Fits the shading normal (10 × x, 10 × y; z follows) and, optionally, the
// diffuse and specular amplitudes and the anisotropy rotation, every other
// parameter held fixed. One residual per integral record (its first
// channel), then the diffuse and the specular penalty.
template <class T>
class NormalFitCostFunction : public FittingCostFunction<T>
{
public:
    // With fitLobe the specular lobe parameters (and with fitFresnel the
    // Fresnel parameters) are free too, after the other parameters, in the
    // model's bounded form: normal and lobe are so strongly coupled on
    // glossy points that fits holding one of them close only part of the
    // other's error per pass.
    NormalFitCostFunction(const brdf::LambertBasedBrdfModel<T>* model, metrics::FitMetric<T>* metric,
                          bool fitRotation, bool fitDiffuse, bool fitSpecular, bool fitLobe = false,
                          bool fitFresnel = false);

    // The longest parameter vector: normal, diffuse, specular, rotation and
    // the lobe parameters of a model.
    static constexpr int maxParameters = 16;

    // Must precede every evaluation series: the pointers go into the
    // fitting data of the current fit. Decides whether the rotation is
    // fitted (not for a nearly isotropic lobe).
    void setFixedValues(T diffuse, T specular, T rotation, const T* lobeParameters, const T* fresnelParameters,
                        T diffuseScale, T sheenAmplitude, const T* sheenParameters);
    void dataToParameters(const data::FittingData<T>& data, T diffuse, T specular, T rotation, T* out) const;
    // lobe and fresnel receive the fitted lobe and Fresnel parameters when
    // they are free; may be null otherwise.
    bool parametersToData(const T* p, T normal[3], T& diffuse, T& specular, T& rotation, T* lobe = nullptr,
                          T* fresnel = nullptr) const;
    bool fitsLobe() const { return fitLobe; }

    void setParameters(const T* p) override;
    std::int64_t getNumBlocks() const override;
    void getBlockResiduals(std::int64_t block, T* out) const override;
    void getAllResiduals(T* out, int stride) const override;
    int numParameters() const override { return parameterCount; }

    bool isotropicLobe = false;
    bool checkIsotropy = true;

private:
    // Normal and external amplitudes of a parameter vector; returns the
    // index of the internal specular parameter.
    int decode(const T* p, T normal[3], T& diffuse, T& specular, T& rotation) const;
    T fresnelF0() const;
    int majorityFlag() const;
    int lobeCount() const;
    int fresnelCount() const;
    // Index of the first lobe (or Fresnel) parameter in the parameter vector.
    int lobeIndex() const { return parameterCount - lobeCount() - fresnelCount(); }

    int parameterCount;
    bool fitDiffuse;
    bool fitSpecular;
    bool fitRotation;
    bool fitLobe;
    bool fitFresnel;
    mutable std::vector<T> lobeScratch;
    mutable std::vector<T> fresnelScratch;
    T fixedRotation = 0;
    T fixedDiffuse = 0;
    T fixedSpecular = 0;
    T sheenAmplitude = 0;
    const T* sheenParameters = nullptr;
    const T* lobeParameters = nullptr;
    const T* fresnelParameters = nullptr;
    T parameters[maxParameters] = {};
};

extern template class FittingCostFunction<float>;
extern template class NormalFitCostFunction<float>;

} // namespace KELMIRO::fitting::brdffitting
