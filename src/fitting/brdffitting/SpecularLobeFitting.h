#pragma once

#include <memory>
#include <vector>

#include "fitting/brdffitting/FittingCostFunction.h"
#include "fitting/brdffitting/FittingStep.h"

namespace KELMIRO::minimizer {
template <typename T>
class NonlinearMinimizer;
}

namespace KELMIRO::fitting::brdffitting {

// Diffuse and specular amplitudes, the specular lobe and optionally the
// Fresnel parameters against the integral records. Residuals are scaled by
// the model's prior and, once priors are set, by a factor that keeps the
// lobe close to its start; four penalties follow the records (diffuse,
// specular, lobe, Fresnel). The sheen lobe of a sheen model stays fixed
// and is precomputed per light, as is whatever the model offers to
// precompute for a fixed normal and rotation.
template <class T>
class SpecularLobeFitCostFunction : public FittingCostFunction<T>
{
public:
    SpecularLobeFitCostFunction(const brdf::LambertBasedBrdfModel<T>* model, metrics::FitMetric<T>* metric,
                                bool fitFresnel, bool withoutDiffuse);
    SpecularLobeFitCostFunction(const SpecularLobeFitCostFunction&) = delete;
    SpecularLobeFitCostFunction& operator=(const SpecularLobeFitCostFunction&) = delete;

    // `fresnel` may be null when the Fresnel values are fitted or were given
    // before; `sheenParameters` is required for a sheen model.
    void init(const BrdfInputSamples& samples, const data::FittingData<T>& data, T rotation, const T* fresnel,
              T diffuseScale, T sheenAmplitude, const T* sheenParameters);
    void setPriors(const T* lobe, T specular);
    void dataToParameters(const data::FittingData<T>& data, T* p) const;
    virtual void parametersToData(const T* p, T& diffuse, T& specular, T* lobe, T* fresnel, T& rotation,
                                  int majorityFlag) const;
    virtual void prepareModelData(const BrdfInputSamples& samples);
    void releaseModelData();

    void setParameters(const T* p) override { parameters = p; }
    std::int64_t getNumBlocks() const override { return static_cast<std::int64_t>(numRecords) + 4; }
    void getBlockResiduals(std::int64_t block, T* out) const override;
    void getAllResiduals(T* out, int stride) const override;
    int numParameters() const override;
    T lobePriorFactor(T specularAmplitude, const T* lobeParameters, const T* fresnelParameters,
                      bool flag) const override;

protected:
    // Decodes p; the Fresnel output may be null. Returns f0 for the energy
    // check.
    void decode(const T* p, T& diffuse, T& specular, T* lobe, T* fresnel, T& decodedRotation, int flag) const;
    int numFittedEntries() const;
    T recordPrediction(const SampleRecord& record, std::size_t firstLight, T diffuse, T specular, const T* lobe,
                       const T* fresnel, T evaluationRotation) const;

    T normal[3] = {0, 0, 1};
    T rotation = 0;
    std::vector<T> fixedFresnel;
    T sheenAmplitude = 0;
    std::vector<T> fixedSheen;
    std::vector<T> priorLobe;  // empty until setPriors
    T priorSpecular = 0;
    std::uint64_t numRecords = 0;
    const T* parameters = nullptr;
    int majorityFlag = 1;
    std::vector<unsigned char> precomputed;
    std::vector<T> sheenPrecomputed;  // (b0, b1) per light
    bool fitFresnel;
    bool fitLobe = true;
    bool withoutDiffuse;
    bool fitRotation = false;  // the anisotropy variant
    mutable std::vector<T> lobeScratch;
    mutable std::vector<T> fresnelScratch;
};

// The same fit with the anisotropy rotation free as well.
template <class T>
class SpecularLobeAndAnisotropyFitCostFunction : public SpecularLobeFitCostFunction<T>
{
public:
    SpecularLobeAndAnisotropyFitCostFunction(const brdf::LambertBasedBrdfModel<T>* model,
                                             metrics::FitMetric<T>* metric, bool fitFresnel, bool withoutDiffuse);

    void prepareModelData(const BrdfInputSamples& samples) override;
};

template <class T>
class SpecularLobeFitStep : public FittingStep<T>
{
protected:
    explicit SpecularLobeFitStep(std::shared_ptr<SpecularLobeFitCostFunction<T>> costFunction)
        : costFunction(std::move(costFunction))
    {
    }
    ~SpecularLobeFitStep() = default;

    std::shared_ptr<SpecularLobeFitCostFunction<T>> costFunction;
    std::vector<T> residuals;
};

// One minimizer run from the data's values; the data takes the result only
// when it lowers the error (by more than the tolerance when improvement is
// required). A vanishing specular amplitude puts the lobe and rotation back
// to their start values.
template <class T>
class NonlinearSpecularLobeFitStep : public SpecularLobeFitStep<T>,
                                     public IteratingStep<T>::ConditionalIterationBreak
{
public:
    NonlinearSpecularLobeFitStep(std::shared_ptr<SpecularLobeFitCostFunction<T>> costFunction,
                                 std::shared_ptr<minimizer::NonlinearMinimizer<T>> minimizer, int numLobeParameters,
                                 int numFresnelParameters, int numSheenParameters, T tolerance, int maxIterations,
                                 bool requireImprovement, bool setPriors);

    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override;
    bool shouldBreak() override { return !improved; }
    bool hasImproved() const { return improved; }
    int getMaxIterations() const { return maxIterations; }

private:
    std::shared_ptr<minimizer::NonlinearMinimizer<T>> minimizer;
    int numLobeParameters;
    int numFresnelParameters;
    int numSheenParameters;
    T tolerance;
    int maxIterations;
    bool improved = false;
    bool requireImprovement;
    bool setPriors;
};

namespace detail {
// The prior that keeps lobe values and an amplitude near their start:
// overshoot costs quadratically, shortfall linearly. A value or prior of 0
// or less leaves its term out.
float lobePrior(float amplitude, float priorAmplitude, const float* values, const float* priors, int count);
} // namespace detail

extern template class SpecularLobeFitCostFunction<float>;
extern template class SpecularLobeAndAnisotropyFitCostFunction<float>;
extern template class NonlinearSpecularLobeFitStep<float>;

} // namespace KELMIRO::fitting::brdffitting
