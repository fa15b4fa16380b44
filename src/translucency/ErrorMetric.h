#pragma once

#include <memory>
#include <string>
#include <vector>

namespace KELMIRO::translucency {

class ColorDifference;
class Curve;
struct SpectralConfig;

// How measured and simulated values are scored, with the thresholds the
// refiners stop, restart and give up at.
class Metric
{
public:
    virtual ~Metric() = default;

    virtual double error(double measured, double model) const = 0;
    // Mean error of two rows of n values, the measured row first.
    virtual double meanError(const float* measured, const float* model, int n) const = 0;
    // A refinement may stop early below it.
    virtual double stopThreshold() const = 0;
    // A refiner restarts or retries above it.
    virtual double retryThreshold() const = 0;
    // The largest final error a refinement accepts.
    virtual double maxError() const = 0;
};

// Relative error in percent of the measured value.
class RelativeErrorMetric : public Metric
{
public:
    double error(double measured, double model) const override;
    double meanError(const float* measured, const float* model, int n) const override;
    double stopThreshold() const override { return 0.5; }
    double retryThreshold() const override { return 30.0; }
    double maxError() const override { return 1000.0; }
};

class L1Metric : public Metric
{
public:
    double error(double measured, double model) const override;
    double meanError(const float* measured, const float* model, int n) const override;
    double stopThreshold() const override { return 0.0; }
    double retryThreshold() const override { return 0.1; }
    double maxError() const override { return 5.0; }
};

// Lightness difference ΔL* of values taken as reflectances scaled by π.
class DeltaLMetric : public Metric
{
public:
    double error(double measured, double model) const override;
    double meanError(const float* measured, const float* model, int n) const override;
    double stopThreshold() const override { return stop; }
    double retryThreshold() const override { return retry; }
    double maxError() const override { return 100.0; }

    void setStopThreshold(double value) { stop = value; }
    void setRetryThreshold(double value) { retry = value; }

private:
    double stop = 0.05;
    double retry = 1.5;
};

// "rel", "l1" or "deltal", compared without regard to case; std::runtime_error
// "Unsupported metric: <name>" otherwise.
std::shared_ptr<const Metric> createMetric(const std::string& name);

enum ErrorAccumulationType : int
{
    ErrorAccumulationAverage = 0,
    ErrorAccumulationMaximum = 1,
    ErrorAccumulationBalanced = 2,
};

// Combines weighted per-spot errors into one number.
class ErrorAccumulator
{
public:
    explicit ErrorAccumulator(int type) : type(type) {}

    void add(double error, double weight);
    // Average: NaN when nothing was added; maximum: 0 then; an unknown type
    // gives 1e10.
    double result() const;

    double weightedSum = 0.0;
    double maximum = 0.0;
    double weightSum = 0.0;
    int type = ErrorAccumulationAverage;
};

// The metric's mean error of every spot row, accumulated with the measured
// spot weights. std::runtime_error "Curve sizes do not match" when the lists,
// a pair's spot counts or its channel counts differ.
double computeCurvesError(const std::vector<Curve>& measured,
                          const std::vector<Curve>& model,
                          const Metric& metric,
                          ErrorAccumulator& accumulator);

// As computeCurvesError with the colour difference of the spot rows.
double computeCurvesDeltaE(const std::vector<Curve>& measured,
                           const std::vector<Curve>& model,
                           const ColorDifference& difference,
                           ErrorAccumulator& accumulator);

double computeRelativeError(const std::vector<Curve>& measured,
                            const std::vector<Curve>& model,
                            const Metric& metric,
                            int type);

// Average colour difference against the white (1/π, 1/π, 1/π).
double computeDeltaE(const std::vector<Curve>& measured, const std::vector<Curve>& model, const SpectralConfig& config);

// The error of one channel of the measured curves against model curves that
// hold that channel alone (column 0). Channel counts are not compared;
// std::runtime_error when a model value or an error is not finite.
double computeChannelError(const std::vector<Curve>& measured,
                           const std::vector<Curve>& model,
                           int channel,
                           const Metric& metric,
                           ErrorAccumulator& accumulator);

} // namespace KELMIRO::translucency
