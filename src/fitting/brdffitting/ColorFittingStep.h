#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "fitting/brdffitting/ColorFitCostFunction.h"
#include "fitting/brdffitting/LinearColorFittingStep.h"

namespace KELMIRO::minimizer {
template <class T>
class LinearMinimizer;
}

namespace KELMIRO::fitting::brdffitting {

struct ColorFittingConfig
{
    // A diffuse or specular term whose share of the signal is below this
    // counts as degenerate and its colour is not fitted.
    double minRelativeTerm = 0.005;
    // Degrees; above 0 only samples viewed below it count.
    double viewAngleThreshold = 0.0;
    bool useIntegralSamples = false;
    bool integralErrorWeighting = false;
    bool useRansac = false;
    bool keepSpecular = false;  // fit the diffuse colours only
    bool keepDiffuse = false;   // fit the specular colours only
    bool preserveSpecularLuminance = false;
    // The linear fit runs only with channels × samples ≥ unknowns × this.
    std::int32_t minEquationsPerUnknown = 3;
    // 1: one specular value for all channels.
    std::int32_t specularMode = 0;
    // 2 nonlinear, 1 linear non-negative, other values linear unconstrained.
    std::int32_t method = 1;
};

// Fits the per-channel colours of a BRDF whose geometry is fitted: diffuse
// and specular colours by linear least squares, or with a sheen lobe too by
// a nonlinear fit, optionally refined by a random-sample consensus over the
// colour records.
template <class T, class Norm>
class ColorFittingStep : public LinearColorFittingStep<T, Norm>
{
public:
    ColorFittingStep(metrics::FitMetric<T>* metric, T nonlinearTolerance, const brdf::LambertBasedBrdfModel<T>* model,
                     const Eigen::MatrixXd& channelWeights, const ColorFittingConfig& config);
    ~ColorFittingStep();

    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override;

    // One colour fit on a subset of the colour records (empty: all) and the
    // error of the result. `residuals`, when given, receives per colour
    // record the mean absolute residual over the channels, +infinity for a
    // record no channel counted.
    T fitColors(const BrdfInputSamples& samples, data::FittingData<T>& data, T* residuals,
                const std::set<std::uint64_t>& subset);
    T refineWithRansac(const BrdfInputSamples& samples, data::FittingData<T>& data, T* residuals, T firstError);
    static std::uint32_t ransacIterationCount(std::uint64_t sampleSize, double outlierRatio,
                                              double successProbability);

    // Linear least squares of the colours; false when no new colours were
    // written.
    bool fitColorsLinear(const BrdfInputSamples& samples, data::FittingData<T>& data, T* diffuse, T* specular,
                         const std::set<std::uint64_t>& subset);
    bool fitColorsNonlinear(const BrdfInputSamples& samples, data::FittingData<T>& data, T* diffuse, T* specular,
                            T* sheen);
    // Luminance of colour records over the integral measured with them, per
    // angular bin (view and light polar angle).
    void computeAngularIntegralRatios(const SampleRecord* first, std::uint64_t count);
    std::uint64_t angularBin(const SampleRecord& record) const;

    const std::vector<double>& getIntegralRatios() const { return integralRatios; }
    const ColorFittingConfig& getConfig() const { return config; }

protected:
    std::shared_ptr<ColorFitCostFunction<T>> costFunction;
    T nonlinearTolerance;
    ColorFittingConfig config;
    double viewAngleBounds[2] = {25.0, 56.5};
    double lightAngleBounds[2] = {37.5, 56.5};
    std::vector<double> integralRatios;

private:
    enum MinimizerSlot { FullSystem, DiffuseSystem, SpecularSystem };

    // The linear minimizer of a slot, reset; made anew only when the system's
    // size or kind changed. Per-pixel refits run this step thousands of
    // times on systems of one size.
    minimizer::LinearMinimizer<T>& linearMinimizer(MinimizerSlot slot, std::int64_t equations, int unknowns,
                                                   bool nonNegative, bool estimateCondition);

    struct CachedMinimizer
    {
        std::int64_t equations = 0;
        int unknowns = 0;
        bool nonNegative = false;
        bool estimateCondition = false;
        std::unique_ptr<minimizer::LinearMinimizer<T>> minimizer;
    };
    std::array<CachedMinimizer, 3> minimizers;

    // Work vectors of the linear fit, kept for their capacity.
    struct Workspace
    {
        std::vector<T> D0, S0, A, b, row, pairs, x, residuals, scratch;
        std::vector<double> dA, dN, sA, sN, meanSpecularTerms, relativeSpecularTerms;
    };
    Workspace work;
};

// Exports the inputs of the diffuse-only colour fit for diagnostics.
template <class T, class Norm>
class ColorDebbuggingStep : public ColorFittingStep<T, Norm>
{
public:
    using ColorFittingStep<T, Norm>::ColorFittingStep;

    void computeDiffuseFitInputs(const BrdfInputSamples& samples, const data::FittingData<T>& data, T rotation,
                                 const T* diffuse, const T* specular, const T* lobeParameters,
                                 const T* fresnelParameters, T integralDiffuse, T integralSpecular,
                                 std::vector<std::pair<T, T>>& termsOut, std::vector<std::vector<T>>& valuesOut,
                                 std::vector<std::vector<T>>& weightsOut) const;
};

extern template class ColorFittingStep<float, minimizer::NormL<2>>;
extern template class ColorDebbuggingStep<float, minimizer::NormL<2>>;

} // namespace KELMIRO::fitting::brdffitting
