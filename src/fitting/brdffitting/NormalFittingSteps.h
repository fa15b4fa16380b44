#pragma once

#include <memory>
#include <utility>

#include "fitting/brdffitting/FittingCostFunction.h"
#include "fitting/brdffitting/FittingStep.h"
#include "fitting/brdffitting/LLSNormalFit.h"
#include "minimizer/NonlinearMinimizer.h"

namespace KELMIRO::fitting::brdffitting {

// Steps that estimate the shading normal of one surface point, and with it
// the diffuse integral and a first specular lobe. The steps of one chain
// share one normal cost function; the diffuse and specular integrals of the
// fitting data are its amplitudes.

template <class T>
class NormalFittingBaseStep : public FittingStep<T>
{
public:
    explicit NormalFittingBaseStep(std::shared_ptr<NormalFitCostFunction<T>> costFunction)
        : costFunction(std::move(costFunction))
    {
    }

protected:
    std::shared_ptr<NormalFitCostFunction<T>> costFunction;
};

// Binds the shared cost function to the current sample set; must run before
// the normal fits of a chain.
template <class T>
class NormalFittingInitStep : public NormalFittingBaseStep<T>
{
public:
    using NormalFittingBaseStep<T>::NormalFittingBaseStep;
    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override;
};

// Lambertian photometric stereo over the point-light integral records:
// v = diffuse · diffuseScale · albedoScale · (n · l). Values above
// albedoScale enter capped, with their weight lowered in proportion. False,
// with normal (0, 0, 1) and diffuse 0, for fewer than three equations or a
// near-zero solution; std::runtime_error for a non-finite one.
bool solvePhotometricStereo(const BrdfInputSamples& samples, float normal[3], float& diffuse, float albedoScale,
                            const metrics::FitMetric<float>& metric, float diffuseScale);

template <class T, class Norm>
class PhotometricStereoNormalFittingStep : public NormalFittingBaseStep<T>
{
public:
    PhotometricStereoNormalFittingStep(metrics::FitMetric<T>* metric,
                                       std::shared_ptr<NormalFitCostFunction<T>> costFunction,
                                       const brdf::LambertBasedBrdfModel<T>* model)
        : NormalFittingBaseStep<T>(std::move(costFunction)), model(model), metric(metric)
    {
    }
    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override;

protected:
    const brdf::LambertBasedBrdfModel<T>* model;
    metrics::FitMetric<T>* metric;
};

template <class T>
class NonlinearNormalFittingBaseStep : public NormalFittingBaseStep<T>
{
public:
    NonlinearNormalFittingBaseStep(std::shared_ptr<NormalFitCostFunction<T>> costFunction,
                                   std::shared_ptr<minimizer::NonlinearMinimizer<T>> minimizer, T tolerance,
                                   int maxIterations)
        : NormalFittingBaseStep<T>(std::move(costFunction)), minimizer(std::move(minimizer)), tolerance(tolerance),
          maxIterations(maxIterations)
    {
    }

    int getMaxIterations() const { return maxIterations; }

protected:
    // Binds the cost function to the data, writes its start vector (five
    // values) and returns its normalised cost.
    T startCost(const data::FittingData<T>& data, T* params);
    T startCost(const data::FittingData<T>& data);
    T minimizeFrom(T* params);
    bool applyParameters(const T* params, data::FittingData<T>& data) const;

    std::shared_ptr<minimizer::NonlinearMinimizer<T>> minimizer;
    T tolerance;
    int maxIterations;
};

// Refines normal and diffuse integral with all lobe parameters fixed; as a
// loop member it ends the loop once it no longer improves by tolerance.
template <class T>
class NonlinearNormalFitStep : public NonlinearNormalFittingBaseStep<T>,
                               public IteratingStep<T>::ConditionalIterationBreak
{
public:
    NonlinearNormalFitStep(std::shared_ptr<NormalFitCostFunction<T>> costFunction,
                           std::shared_ptr<minimizer::NonlinearMinimizer<T>> minimizer, T tolerance,
                           int maxIterations, bool averageAnisotropicWidths)
        : NonlinearNormalFittingBaseStep<T>(std::move(costFunction), std::move(minimizer), tolerance,
                                            maxIterations),
          averageAnisotropicWidths(averageAnisotropicWidths)
    {
    }
    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override;
    bool shouldBreak() override { return !improved; }

    bool improved = false;
    bool averageAnisotropicWidths;
};

// The specular-aware normal initialisation: a diffuse test, the linear
// light-source estimation, else photometric stereo with lobe guesses and a
// nonlinear refinement. Decisions go to its timers as rates.
template <class T>
class SpecularNormalFitStep : public NonlinearNormalFittingBaseStep<T>
{
public:
    SpecularNormalFitStep(metrics::FitMetric<T>* metric, std::shared_ptr<NormalFitCostFunction<T>> costFunction,
                          std::shared_ptr<minimizer::NonlinearMinimizer<T>> minimizer,
                          const brdf::LambertBasedBrdfModel<T>* model, bool detectSpecularity,
                          T specularityThreshold, T tolerance, int maxIterations, bool useGivenLobe,
                          bool skipPhotometricStereo, int numGaussians, bool restoreDiffuse);
    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override;

protected:
    bool llsInitialisation(const BrdfInputSamples& samples, data::FittingData<T>& data);
    bool specularRefinement(const BrdfInputSamples& samples, data::FittingData<T>& data);

    const brdf::LambertBasedBrdfModel<T>* model;
    metrics::FitMetric<T>* metric;
    bool detectSpecularity;
    T specularityThreshold;
    bool useGivenLobe;
    bool skipPhotometricStereo;
    int numGaussians;
    bool restoreDiffuse;
};

// (min, max) over 5° steps of the azimuthally smoothed lobe widths of the
// observations, in degrees; width 1 (else 0) of each observation.
std::pair<float, float> anisotropicLobeWidths(const LLSNormalFitResult& result, bool useSecond);
// The angular width (radians) on the light line of a lobe of width theta
// about the observation's peak.
float observationLobeWidth(const LLSNormalFitResult& result, float theta, const LLSViewObservation& observation);

extern template class NormalFittingInitStep<float>;
extern template class PhotometricStereoNormalFittingStep<float, minimizer::NormL<2>>;
extern template class NonlinearNormalFittingBaseStep<float>;
extern template class NonlinearNormalFitStep<float>;
extern template class SpecularNormalFitStep<float>;

} // namespace KELMIRO::fitting::brdffitting
