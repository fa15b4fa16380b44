/*
 * Scores the parameters as they stand in the fitting data. After the samples are prepared, the
 * squared colour error comes from a shared sum if one is on offer, or else from a loop over the
 * channels whose result is then shared in turn. Its root is the colour error, which is mixed with
 * the integral samples' error only when those samples are in use. The outcome is left in the
 * step's error member.
 */
#include "fitting/brdffitting/ComputeFittingErrorStep.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "fitting/brdffitting/metrics/FitMetric.h"

namespace KELMIRO::fitting::brdffitting {

namespace {

// Made once: each error step of a per-pixel refit records both.
const std::string colourSamplesError = "RMSE color samples";
const std::string integralSamplesError = "RMSE integral samples";

} // namespace

template <class T, class Norm>
ComputeFittingErrorStep<T, Norm>::ComputeFittingErrorStep(metrics::FitMetric<T>* metric,
                                                          const brdf::LambertBasedBrdfModel<T>* model,
                                                          const Eigen::MatrixXd& channelWeights)
    : LinearColorFittingStep<T, Norm>(metric, model, channelWeights, true, false)
{
}

template <class T, class Norm>
void ComputeFittingErrorStep<T, Norm>::setIntegralWeight(double weight)
{
    // NaN is tested first because it fails both comparisons in std::clamp and would come out
    // unchanged.
    integralWeight = std::isnan(weight) ? 1.0 : std::clamp(weight, 0.0, 1.0);
}

template <class T, class Norm>
void ComputeFittingErrorStep<T, Norm>::fit(const BrdfInputSamples& samples, data::FittingData<T>& data)
{
    this->prepareSamples(samples, data);
    double sum = 0.0;
    // On true the loop is skipped and sum is used as the call left it.
    if (!this->sharedSquaredColourError(samples, data, sum)) {
        for (const std::uint64_t c : this->metric->getChannelOrder()) {
            const T e = this->computeChannelError(samples, data, static_cast<unsigned>(c), nullptr);
            sum += static_cast<double>(e) * e;
        }
        this->shareSquaredColourError(samples, data, sum);
    }
    // Channels add up as squares: errors of 0.3 and 0.4 give sqrt(0.09 + 0.16) = 0.5, not 0.7.
    const T colourError = static_cast<T>(std::sqrt(sum));
    const T integralError = this->computeIntegralError(samples, data, nullptr);
    const typename FittingStep<T>::RunTimers runTimers(this->timers);
    this->addTime(colourSamplesError, colourError);
    T error = colourError;
    if (this->useIntegralSamples) {
        this->addTime(integralSamplesError, integralError);
        // At the default weight of 0.8, a colour error of 0.1 and an integral error of 0.2 give
        // 0.02 + 0.16 = 0.18.
        error = (T(1) - static_cast<T>(integralWeight)) * colourError + static_cast<T>(integralWeight) * integralError;
    }
    this->error = error;
}

template class ComputeFittingErrorStep<float, minimizer::NormL<2>>;

} // namespace KELMIRO::fitting::brdffitting
