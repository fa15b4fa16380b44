#pragma once

#include <map>
#include <memory>
#include <string>

#include "fitting/brdffitting/BrdfInputParameters.h"
#include "fitting/brdffitting/FittingStep.h"
#include "fitting/utils/FittingStatistics.h"

namespace KELMIRO::fitting::brdffitting {

namespace metrics {
template <class T>
class FitMetric;
}

// Runs a named chain of fitting steps on one sample set and one parameter
// record, keeps one statistics child per named step and, when asked to,
// writes a steps file beside the debug path during a fit. Subclasses
// assemble the chain in their constructors.
template <class T>
class BrdfFitter
{
public:
    BrdfFitter(metrics::FitMetric<T>* metric, const brdf::LambertBasedBrdfModel<T>* model, int writeStepsFile);
    virtual ~BrdfFitter() = default;
    BrdfFitter(const BrdfFitter&) = delete;
    BrdfFitter& operator=(const BrdfFitter&) = delete;

    // Runs the chain and returns its error. Arrays are written in place; the
    // in/out values come back only when no step threw. The three integrals
    // are in/out like the normal, so that a fitter run after this one starts
    // from the amplitudes this one found.
    virtual T fit(const BrdfInputSamples& samples, T& diffuseIntegral, T& specularIntegral, T initialError,
                  T diffuseScale, T normal[3], T& rotation, T* diffuseColor, T* specularColor, T* lobeParameters,
                  T* fresnelParameters, T* extraParametersA, T* extraParametersB, T secondaryNormal[3],
                  T& secondaryValue, const std::wstring& debugPath, T& sheenIntegral, T* sheenColor,
                  T* sheenParameters);

    void addStep(std::shared_ptr<FittingStep<T>> step, const std::string& name);
    // A step registered twice keeps the last name.
    void registerStepName(const std::string& name, std::shared_ptr<FittingStep<T>> step);
    void setInputParameters(std::shared_ptr<BrdfInputParameters<T>> parameters)
    {
        inputParameters = std::move(parameters);
    }
    bool needsInputParameters() const { return steps.needsInputParameters(); }
    utils::FittingStatistics& statistics() { return stats; }
    const brdf::LambertBasedBrdfModel<T>* getModel() const { return model; }
    // The chain in the order of appending, and the name a step was
    // registered under ("" for none).
    const std::vector<std::shared_ptr<FittingStep<T>>>& getSteps() const { return steps.getSteps(); }
    std::string stepName(const std::shared_ptr<FittingStep<T>>& step) const
    {
        const auto it = stepNames.find(step);
        return it == stepNames.end() ? std::string() : it->second;
    }
    const utils::FittingStatistics& statistics() const { return stats; }
    void setOption(int value) { option = value; }
    int getOption() const { return option; }

protected:
    metrics::FitMetric<T>* metric;
    const brdf::LambertBasedBrdfModel<T>* model;
    std::shared_ptr<BrdfInputParameters<T>> inputParameters;
    utils::FittingStatistics stats;
    std::map<std::shared_ptr<FittingStep<T>>, std::string, std::owner_less<std::shared_ptr<FittingStep<T>>>>
        stepNames;
    MultiStep<T> steps;
    int writeStepsFile;
    int option = 1;
};

// Copies the measured colour of the first record into the diffuse colour;
// runs no step.
template <class T>
class CopyDataBrdfFitter : public BrdfFitter<T>
{
public:
    using BrdfFitter<T>::BrdfFitter;

    T fit(const BrdfInputSamples& samples, T& diffuseIntegral, T& specularIntegral, T initialError, T diffuseScale,
          T normal[3], T& rotation, T* diffuseColor, T* specularColor, T* lobeParameters, T* fresnelParameters,
          T* extraParametersA, T* extraParametersB, T secondaryNormal[3], T& secondaryValue,
          const std::wstring& debugPath, T& sheenIntegral, T* sheenColor, T* sheenParameters) override;
};

extern template class BrdfFitter<float>;
extern template class CopyDataBrdfFitter<float>;

} // namespace KELMIRO::fitting::brdffitting
