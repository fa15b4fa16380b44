#pragma once

#include "fitting/brdffitting/LinearColorFittingStep.h"

namespace KELMIRO::fitting::brdffitting {

// Measures the colour error of the current parameters with the step's
// metric; changes no parameter. The error blends the colour samples' and
// the integral samples' errors by integralWeight.
template <class T, class Norm>
class ComputeFittingErrorStep : public LinearColorFittingStep<T, Norm>
{
public:
    ComputeFittingErrorStep(metrics::FitMetric<T>* metric, const brdf::LambertBasedBrdfModel<T>* model,
                            const Eigen::MatrixXd& channelWeights);

    // Clamped to [0, 1]; NaN gives 1.
    void setIntegralWeight(double weight);
    double getIntegralWeight() const { return integralWeight; }
    void fit(const BrdfInputSamples& samples, data::FittingData<T>& data) override;

private:
    double integralWeight = 0.8;
};

extern template class ComputeFittingErrorStep<float, minimizer::NormL<2>>;

} // namespace KELMIRO::fitting::brdffitting
