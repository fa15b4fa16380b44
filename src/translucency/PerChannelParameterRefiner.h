#pragma once

#include "translucency/Curve.h"
#include "translucency/ErrorMetric.h"
#include "translucency/NonlinearOptimBase.h"
#include "translucency/ParameterOptimizerStep.h"
#include "translucency/RenderSpectrum.h"
#include "translucency/SpectralConfig.h"

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace KELMIRO::translucency {

// The step "perchannel": sigma_a and sigma_s refined one channel after the
// other with the downhill simplex, g kept. It may work on a spectrum
// downsampled by a factor, starts a channel whose measured curves resemble
// those of already refined channels from their values, and retries a channel
// whose error stays above the metric's retry threshold from randomly
// perturbed start values.
class PerChannelParameterRefiner : public ParameterOptimizerStep, public NonlinearOptimBase
{
public:
    // A factor of 1 or less works on the full spectrum. Simplex with
    // gradient step 0.01, trust region 0.001 to 0.05 and the metric's stop
    // threshold as target cost.
    PerChannelParameterRefiner(std::shared_ptr<const Metric> metric, double downsampleFactor = 1.0,
                               std::string nameSuffix = {});

    // One error per refined channel; the material changes only at the end.
    // Nothing is refined for an XYZ configuration with a factor above 1.
    RefineResult refineParameters(const ParameterOptimizerInterface* optimizer, TranslucentMaterial& material,
                                  utils::ProgressListener* listener) override;
    // "perchannel", the factor when above 1 (shortest form), the suffix.
    std::string name() const override;
    std::wstring description() const override;

    // Refines channel c of the spectra against the data sets, whose measured
    // curves hold the channels of config; returns the channel's final error.
    double refineChannelParameters(const ParameterOptimizerInterface* optimizer, const TranslucentMaterial& material,
                                   const std::vector<std::shared_ptr<FittingBase::DataSet>>& dataSets,
                                   const SpectralConfig& config, RenderSpectrum& sigmaA, RenderSpectrum& sigmaS,
                                   int channel, utils::ProgressListener* listener);

    // A count below 0 counts as 0.
    void setRetryCount(std::int64_t count) { retryCount = count < 0 ? 0 : static_cast<std::uint64_t>(count); }
    // 0 or less: one retry from the unperturbed result.
    void setRetryParamChange(double change) { retryParamChange = change; }
    // 0 or less: no self-similar starts.
    void setSelfSimilarThreshold(double threshold) { selfSimilarThreshold = threshold; }

    double getDownsampleFactor() const noexcept { return downsampleFactor; }
    std::uint64_t getRetryCount() const noexcept { return retryCount; }
    double getRetryParamChange() const noexcept { return retryParamChange; }
    double getSelfSimilarThreshold() const noexcept { return selfSimilarThreshold; }
    const std::string& getNameSuffix() const noexcept { return nameSuffix; }

private:
    // Uniform in [0, 1) from two 32-bit draws a, b: (a + b · 2^32) / 2^64.
    double nextUniform();

    double downsampleFactor;
    std::uint64_t retryCount = 1;
    double retryParamChange = 0.1;
    std::shared_ptr<const Metric> metric;
    double selfSimilarThreshold = 0.0;
    // Lives with the step: successive channels and runs draw new numbers,
    // a new step repeats the sequence.
    std::mt19937 random{1};
    std::string nameSuffix;
};

// Every curve resampled from the source to the target channels, in order.
std::vector<Curve> resampleCurves(const std::vector<Curve>& curves, const SpectralConfig& source,
                                  const SpectralConfig& target);

} // namespace KELMIRO::translucency
