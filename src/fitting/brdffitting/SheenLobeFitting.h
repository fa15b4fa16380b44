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

// Sheen amplitude and sheen lobe of a sheen model against the integral
// records, optionally with the diffuse and specular amplitudes, the
// specular lobe, the Fresnel parameters and the rotation. Parameters that
// are not fitted take the values given to init. Six penalties follow the
// records (sheen amplitude, sheen lobe, diffuse, specular, lobe, Fresnel).
template <class T>
class SheenLobeFitCostFunction : public FittingCostFunction<T>
{
public:
    SheenLobeFitCostFunction(const brdf::LambertBasedBrdfModel<T>* model, metrics::FitMetric<T>* metric,
                             bool fitDiffuse, bool fitSpecular, bool fitLobe, bool fitFresnel, bool fitRotation,
                             bool sheenOnly);
    SheenLobeFitCostFunction(const SheenLobeFitCostFunction&) = delete;
    SheenLobeFitCostFunction& operator=(const SheenLobeFitCostFunction&) = delete;

    // Every parameter held fixed needs its value (the Fresnel values may
    // come from an earlier call).
    void init(const BrdfInputSamples& samples, const data::FittingData<T>& data, T rotation, const T* diffuse,
              const T* specular, const T* lobe, const T* fresnel, T diffuseScale);
    void setSpecularPriors(const T* lobe, T specular);
    void setSheenPriors(const T* sheen, T amplitude);
    void dataToParameters(const data::FittingData<T>& data, T* p) const;
    void parametersToData(const T* p, T& diffuse, T& specular, T& sheenAmplitude, T* lobe, T* fresnel, T& rotation,
                          T* sheen, int majorityFlag) const;
    void releaseModelData();

    void setParameters(const T* p) override { parameters = p; }
    std::int64_t getNumBlocks() const override { return static_cast<std::int64_t>(numRecords) + 6; }
    void getBlockResiduals(std::int64_t block, T* out) const override;
    void getAllResiduals(T* out, int stride) const override;
    int numParameters() const override;

private:
    // Entry positions in the parameter vector (-1 when absent).
    struct Layout
    {
        int diffuse, specular, lobe, fresnel, rotation;
    };
    Layout layout() const;

    T normal[3] = {0, 0, 1};
    T rotation = 0;
    T fixedDiffuse = 0;
    T fixedSpecular = 0;
    std::vector<T> fixedLobe;
    int numSheen = 0;
    std::vector<T> fixedFresnel;
    std::vector<T> priorLobe;  // empty until set
    T priorSpecular = 0;
    std::vector<T> priorSheen;  // empty until set
    T priorSheenAmplitude = 0;
    std::uint64_t numRecords = 0;
    const T* parameters = nullptr;
    int majorityFlag = 1;
    bool fitDiffuse;
    bool fitSpecular;
    bool fitLobe;
    bool fitFresnel;
    bool fitRotation;
    bool sheenOnly;
    mutable std::vector<T> lobeScratch;
    mutable std::vector<T> fresnelScratch;
    mutable std::vector<T> sheenScratch;
};

template <class T>
class SheenLobeFitStep : public FittingStep<T>
{
protected:
    explicit SheenLobeFitStep(std::shared_ptr<SheenLobeFitCostFunction<T>> costFunction)
        : costFunction(std::move(costFunction))
    {
    }
    ~SheenLobeFitStep() = default;

    std::shared_ptr<SheenLobeFitCostFunction<T>> costFunction;
    std::vector<T> residuals;
};

// One minimizer run from the data's values, kept only when it lowers the
// error; a vanishing sheen amplitude puts the sheen lobe back to its start.
template <class T>
class NonlinearSheenLobeFitStep : public SheenLobeFitStep<T>, public IteratingStep<T>::ConditionalIterationBreak
{
public:
    NonlinearSheenLobeFitStep(std::shared_ptr<SheenLobeFitCostFunction<T>> costFunction,
                              std::shared_ptr<minimizer::NonlinearMinimizer<T>> minimizer, int numLobeParameters,
                              int numFresnelParameters, int numSheenParameters, T tolerance, int maxIterations,
                              bool requireImprovement, bool setSpecularPriors, bool setSheenPriors);

    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override;
    bool shouldBreak() override { return !improved; }
    bool hasImproved() const { return improved; }

private:
    std::shared_ptr<minimizer::NonlinearMinimizer<T>> minimizer;
    int numLobeParameters;
    int numFresnelParameters;
    int numSheenParameters;
    T tolerance;
    int maxIterations;
    bool improved = false;
    bool requireImprovement;
    bool setSpecularPriors;
    bool setSheenPriors;
};

extern template class SheenLobeFitCostFunction<float>;
extern template class NonlinearSheenLobeFitStep<float>;

} // namespace KELMIRO::fitting::brdffitting
