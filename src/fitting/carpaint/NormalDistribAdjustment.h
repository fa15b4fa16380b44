#pragma once

#include "minimizer/CostFunction.h"
#include "utils/Histogram.h"
#include "vk/image/Image.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace KELMIRO::fitting::carpaint::texsynth {

// The value distribution of one channel; immutable once made and shared
// between synthesis tasks.
class HistogramModel
{
public:
    virtual ~HistogramModel() = default;
    // The parameters as text in the classic locale; std::runtime_error when
    // the file cannot be written.
    virtual void write(const std::wstring& path) const = 0;
    virtual KELMIRO::utils::Histogram toHistogram(std::size_t binCount) const = 0;
};

using HistogramModelPtr = std::shared_ptr<const HistogramModel>;

// A Gaussian fitted to the peak of a histogram over [lo, hi].
class NormalDistribHistogramModel : public HistogramModel
{
public:
    void write(const std::wstring& path) const override;
    // bin i counts amplitude · exp(-z²/2) at its centre, truncated.
    KELMIRO::utils::Histogram toHistogram(std::size_t binCount) const override;

    float lo = 0.0f;
    float hi = 0.0f;
    float sigma = 1.0f;
    float invSigma = 1.0f;
    float mean = 0.0f;
    // Peak height in histogram counts.
    double amplitude = 0.0;
};

class HistogramAdjustmentMethod
{
public:
    virtual ~HistogramAdjustmentMethod() = default;
    // The bin count of the histograms fitModel expects.
    virtual std::size_t binCount() const = 0;
    virtual HistogramModelPtr fitModel(const KELMIRO::utils::Histogram& histogram) const = 0;
    virtual HistogramModelPtr
    interpolateModels(const std::vector<std::pair<HistogramModelPtr, float>>& models) const = 0;
    // Remaps count values spaced stride floats apart, in place, from the
    // source distribution towards the target one.
    virtual void adjustValues(const HistogramModel& source, const HistogramModel& target, float* values,
                              std::size_t count, std::size_t stride) const = 0;

    // adjustValues per channel; std::runtime_error "Image channel count does
    // not match models" when either list has another length.
    void adjustImage(const std::vector<HistogramModelPtr>& sourceModels,
                     const std::vector<HistogramModelPtr>& targetModels, vk::Image<float>& image) const;
};

// Moves values within widthFactor standard deviations of the source mean
// towards the value of equal standard score under the target model, fully
// at the mean and not at all at the edge, so the bright flake tail stays.
class NormalDistribAdjustmentMethod : public HistogramAdjustmentMethod
{
public:
    explicit NormalDistribAdjustmentMethod(float widthFactor)
        : widthFactor(widthFactor)
    {
    }

    std::size_t binCount() const override { return 1000; }
    // A histogram without counts throws std::runtime_error "Histogram
    // without counts".
    HistogramModelPtr fitModel(const KELMIRO::utils::Histogram& histogram) const override;
    HistogramModelPtr interpolateModels(const std::vector<std::pair<HistogramModelPtr, float>>& models) const override;
    // Models other than Gaussian ones throw std::runtime_error "Unsupported
    // models".
    void adjustValues(const HistogramModel& source, const HistogramModel& target, float* values, std::size_t count,
                      std::size_t stride) const override;

private:
    float widthFactor;
};

// L1 distance of a Gaussian (parameters ln sigma, mean, amplitude) from the
// normalised histogram, plus 1000 when the mean leaves [lo, hi].
class GaussFitErrorFn : public KELMIRO::minimizer::SimpleNonlinearCostFunction<double>
{
public:
    GaussFitErrorFn(const std::vector<double>& x, const std::vector<double>& y, double lo, double hi)
        : x(x)
        , y(y)
        , lo(lo)
        , hi(hi)
    {
    }

    void setParameters(const double* parameters) override;
    void evaluate(double* residuals) const override;

    double curveSigma() const noexcept { return sigma; }

private:
    const std::vector<double>& x;
    const std::vector<double>& y;
    double sigma = 1.0;
    double mean = 0.0;
    double amplitude = 0.0;
    double lo;
    double hi;
};

} // namespace KELMIRO::fitting::carpaint::texsynth
