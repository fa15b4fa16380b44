/*
 * Scores model curves against measured ones. A metric or a colour difference turns each pair of
 * spot rows into one error, and an ErrorAccumulator combines these, weighted by the measured
 * spots, into the final number. The functions taking a whole row need equal channel counts, while
 * the single-channel one compares a chosen measured column with a model that has only that
 * channel. All of them check the sizes first, so no row is read from curves that do not pair up.
 */
#include "translucency/ErrorMetric.h"

#include "translucency/ColorDifference.h"
#include "translucency/Curve.h"
#include "translucency/SpectralConfig.h"
#include "utils/CieLab.h"
#include "utils/EqualsIgnoreCase.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

namespace KELMIRO::translucency {

namespace {

// Kept in single precision as the relative error has always used it.
const double kEpsilon = static_cast<double>(0.0001f);

constexpr auto lightness = utils::cielab::f<utils::cielab::Variant::DoubleRounded>;

// Widens each pair to double before scoring it. With n = 0 the result is 0.0 / 0, which is NaN.
template <typename ErrorOf>
double meanOf(const float* measured, const float* model, int n, ErrorOf errorOf)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        sum += errorOf(static_cast<double>(measured[i]), static_cast<double>(model[i]));
    }
    return sum / n;
}

// The list lengths are compared first because the loop indexes both lists with the same i. Channel
// counts are optional, since a single-channel model is scored against measured curves with more
// channels.
void checkSizes(const std::vector<Curve>& measured, const std::vector<Curve>& model, bool compareChannels)
{
    if (measured.size() != model.size()) {
        throw std::runtime_error("Curve sizes do not match");
    }
    for (std::size_t i = 0; i < measured.size(); ++i) {
        if (measured[i].spots.size() != model[i].spots.size() ||
            (compareChannels && measured[i].numChannels != model[i].numChannels)) {
            throw std::runtime_error("Curve sizes do not match");
        }
    }
}

// The format must hold exactly one integer placeholder. Text beyond the buffer would be cut off,
// not overrun it.
std::string channelMessage(const char* format, int channel)
{
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, format, channel);
    return buffer;
}

} // namespace

double RelativeErrorMetric::error(double measured, double model) const
{
    // The small constant keeps a measured 0 from dividing by zero: measured 0 against model 0.001
    // gives 100 * 0.001 / 0.0001, about 1000 percent.
    return 100.0 * std::abs(measured - model) / (std::abs(measured) + kEpsilon);
}

double RelativeErrorMetric::meanError(const float* measured, const float* model, int n) const
{
    // Same formula as error(), with the factor 100 applied once to the mean. Change both together.
    return 100.0 * meanOf(measured, model, n, [](double m, double s) {
               return std::abs(m - s) / (std::abs(m) + kEpsilon);
           });
}

double L1Metric::error(double measured, double model) const
{
    return std::abs(measured - model);
}

double L1Metric::meanError(const float* measured, const float* model, int n) const
{
    return meanOf(measured, model, n, [this](double m, double s) { return error(m, s); });
}

double DeltaLMetric::error(double measured, double model) const
{
    // L* is 116 f - 16, so the constant 16 cancels in the difference and only the factor remains.
    return 116.0 * std::abs(lightness(std::numbers::pi * measured) - lightness(std::numbers::pi * model));
}

double DeltaLMetric::meanError(const float* measured, const float* model, int n) const
{
    return meanOf(measured, model, n, [this](double m, double s) { return error(m, s); });
}

// The result points to a const metric, so a lightness metric made here keeps its default
// thresholds; changing them takes an object of one's own.
std::shared_ptr<const Metric> createMetric(const std::string& name)
{
    if (utils::equalsIgnoreCase(name, "rel")) {
        return std::make_shared<RelativeErrorMetric>();
    }
    if (utils::equalsIgnoreCase(name, "l1")) {
        return std::make_shared<L1Metric>();
    }
    if (utils::equalsIgnoreCase(name, "deltal")) {
        return std::make_shared<DeltaLMetric>();
    }
    throw std::runtime_error("Unsupported metric: " + name);
}

// The weight affects only the sums. A spot of weight 0 adds nothing to the average but can still
// set the maximum.
void ErrorAccumulator::add(double error, double weight)
{
    weightedSum += error * weight;
    weightSum += weight;
    if (error > maximum) {
        maximum = error;
    }
}

double ErrorAccumulator::result() const
{
    switch (type) {
    case ErrorAccumulationAverage:
        return weightedSum / weightSum;
    case ErrorAccumulationMaximum:
        return maximum;
    case ErrorAccumulationBalanced:
        // One quarter average and three quarters maximum: errors 2 and 6 of equal weight give 0.25
        // * 4 + 0.75 * 6 = 5.5.
        return 0.25 * weightedSum / weightSum + 0.75 * maximum;
    default:
        return 1e10;
    }
}

// The accumulator is not reset, so whatever the caller added before counts in the result, and
// several sets of curves can be scored as one.
double computeCurvesError(const std::vector<Curve>& measured,
                          const std::vector<Curve>& model,
                          const Metric& metric,
                          ErrorAccumulator& accumulator)
{
    checkSizes(measured, model, true);
    for (std::size_t i = 0; i < measured.size(); ++i) {
        const int channels = static_cast<int>(measured[i].numChannels);
        for (std::size_t k = 0; k < measured[i].spots.size(); ++k) {
            accumulator.add(metric.meanError(measured[i].row(k), model[i].row(k), channels),
                            measured[i].spots[k].weight);
        }
    }
    return accumulator.result();
}

double computeCurvesDeltaE(const std::vector<Curve>& measured,
                           const std::vector<Curve>& model,
                           const ColorDifference& difference,
                           ErrorAccumulator& accumulator)
{
    checkSizes(measured, model, true);
    for (std::size_t i = 0; i < measured.size(); ++i) {
        const int channels = static_cast<int>(measured[i].numChannels);
        for (std::size_t k = 0; k < measured[i].spots.size(); ++k) {
            accumulator.add(difference.deltaE(measured[i].row(k), model[i].row(k), channels),
                            measured[i].spots[k].weight);
        }
    }
    return accumulator.result();
}

double computeRelativeError(const std::vector<Curve>& measured,
                            const std::vector<Curve>& model,
                            const Metric& metric,
                            int type)
{
    // A fresh accumulator makes the result depend on these curves alone.
    ErrorAccumulator accumulator(type);
    return computeCurvesError(measured, model, metric, accumulator);
}

double computeDeltaE(const std::vector<Curve>& measured, const std::vector<Curve>& model, const SpectralConfig& config)
{
    const float white = static_cast<float>(1.0 / std::numbers::pi);
    const ColorDifference difference(config, {white, white, white});
    ErrorAccumulator accumulator(ErrorAccumulationAverage);
    return computeCurvesDeltaE(measured, model, difference, accumulator);
}

double computeChannelError(const std::vector<Curve>& measured,
                           const std::vector<Curve>& model,
                           int channel,
                           const Metric& metric,
                           ErrorAccumulator& accumulator)
{
    checkSizes(measured, model, false);
    for (std::size_t i = 0; i < measured.size(); ++i) {
        for (std::size_t k = 0; k < measured[i].spots.size(); ++k) {
            // The model holds one column, so its value is at index 0, while the measured row is
            // read at the channel's own index, which must exist there.
            const double modelValue = model[i].row(k)[0];
            // Tested before scoring so that the message can tell a failed simulation from an error
            // caused by the measured value. Spots handled earlier stay in the accumulator after a
            // throw.
            if (!std::isfinite(modelValue)) {
                throw std::runtime_error(channelMessage("Model value for channel %d is not finite!", channel));
            }
            const double e = metric.error(measured[i].row(k)[channel], modelValue);
            if (!std::isfinite(e)) {
                throw std::runtime_error(channelMessage("Error value for channel %d is not finite!", channel));
            }
            accumulator.add(e, measured[i].spots[k].weight);
        }
    }
    return accumulator.result();
}

} // namespace KELMIRO::translucency
