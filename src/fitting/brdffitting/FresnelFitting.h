#pragma once

#include <memory>
#include <vector>

#include "fitting/brdffitting/BrdfInputParameters.h"
#include "fitting/brdffitting/FittingCostFunction.h"
#include "fitting/brdffitting/FittingStep.h"

namespace KELMIRO::minimizer {
template <typename T>
class NonlinearMinimizer;
}

namespace KELMIRO::fitting::brdffitting {

// One residual per integral record for a Fresnel F0 shared by the records;
// each record brings its own settled parameters (a block of
// BrdfInputParameters). Optionally common factors on the records' other
// parameters are fitted too (the scaled mask: 8 rotation, 16 diffuse,
// 32 specular, 64 lobe, 256 sheen amplitude, 512 sheen lobe). With F0 alone
// the residuals are computed in a parallel loop whose result does not
// depend on the thread count.
template <class T>
class FresnelFitCostFunction : public FittingCostFunction<T>
{
public:
    // std::runtime_error "Invalid Fresnel fit configuration!" for a mask
    // that scales the Fresnel parameters (128), which are fitted anyway.
    FresnelFitCostFunction(const brdf::LambertBasedBrdfModel<T>* model, metrics::FitMetric<T>* metric,
                           int scaledMask);

    // A thread count below 1 runs one thread.
    void init(const BrdfInputSamples& samples, const BrdfInputParameters<T>* inputParameters, const T normal[3],
              T diffuseScale, int numThreads);
    void resetScaledParameters(data::FittingData<T>& data) const;
    void dataToParameters(const data::FittingData<T>& data, T* out) const;
    void parametersToData(const T* p, data::FittingData<T>& data) const;

    void setParameters(const T* p) override;
    std::int64_t getNumBlocks() const override { return static_cast<std::int64_t>(numRecords); }
    void getBlockResiduals(std::int64_t block, T* out) const override;
    void getAllResiduals(T* out, int stride) const override;
    int numParameters() const override { return parameterCount; }

    bool isFresnelOnly() const { return fresnelOnly; }
    bool weightByLobe = true;

private:
    enum Group { Diffuse = 0, Specular, Lobe, Rotation, Fresnel, SheenAmplitude, SheenLobe, GroupCount };

    // The values of the free groups, external form, in group order.
    struct Decoded
    {
        T diffuse = 1, specular = 1, rotation = 1, sheenAmplitude = 1;
        std::vector<T> lobe, fresnel, sheen;
    };

    int groupSize(int group) const;
    void decode(const T* p, Decoded& out) const;
    // What every record residual of one evaluation shares.
    struct Evaluation
    {
        bool withSheen;
        int numFresnel;
        bool limitSpecular;
    };
    Evaluation evaluation() const;
    struct Scratch
    {
        std::vector<T> lobe, fresnel, sheen;
    };
    // The residual of record i for the decoded free groups.
    T sampleResidual(std::uint64_t i, const Decoded& d, const Evaluation& how, Scratch& scratch) const;
    T recordResidual(const Evaluation& how, const SampleRecord& record, T diffuse, T specular, const T* lobe,
                     T rotation, const T* fresnel, T sheenAmplitude, const T* sheen) const;

    T normal[3] = {0, 0, 1};
    const BrdfInputParameters<T>* inputParameters = nullptr;
    int parameterCount = 0;
    std::uint64_t numRecords = 0;
    std::vector<T> parameters;
    bool bounded[GroupCount] = {};
    bool scaled[GroupCount] = {};
    unsigned majorityFlag = 0;
    bool fresnelOnly = false;
    std::vector<const SampleRecord*> recordCache;
    int numThreads = 1;
};

// Fits F0 with a nonlinear minimizer after choosing a start value: keep the
// data's (0), the model's (1), or the best of five candidates (2).
template <class T>
class FresnelFittingStep : public FittingStep<T>
{
public:
    enum InitF0Strategy { KeepF0 = 0, ModelF0 = 1, SearchF0 = 2 };

    FresnelFittingStep(std::shared_ptr<FresnelFitCostFunction<T>> costFunction,
                       std::shared_ptr<minimizer::NonlinearMinimizer<T>> minimizer, T tolerance, int maxIterations,
                       InitF0Strategy strategy, int verbosity);

    // The option value is the thread count of the residual loop.
    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override;
    void searchInitialF0(data::FittingData<T>& data);

private:
    std::shared_ptr<FresnelFitCostFunction<T>> costFunction;
    std::shared_ptr<minimizer::NonlinearMinimizer<T>> minimizer;
    std::vector<T> residuals;
    T tolerance;
    int maxIterations;
    int verbosity;
    InitF0Strategy initF0Strategy;
};

extern template class FresnelFitCostFunction<float>;
extern template class FresnelFittingStep<float>;

} // namespace KELMIRO::fitting::brdffitting
