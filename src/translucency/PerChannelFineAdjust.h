#pragma once

#include "translucency/ParameterOptimizerStep.h"
#include "translucency/RenderSpectrum.h"

#include <iosfwd>
#include <memory>
#include <string>
#include <utility>

namespace KELMIRO::translucency {

class Metric;

// The last polish of sigma_a and sigma_s, channel by channel, by a search
// that needs error values only: a shrinking 3 x 3 grid in the (sigma_a,
// sigma_s) plane, an extrapolation along the total move, a quadratic model
// of the last grid, and a test whether the channel fits as well without
// scattering. Every error value simulates all prepared data sets for one
// channel.
class PerChannelFineAdjust : public ParameterOptimizerStep
{
public:
    // (sigma_a, sigma_s) of one channel.
    using Point = std::pair<double, double>;

    // noScatterMaxErrorIncrease starts at the metric's stop threshold.
    explicit PerChannelFineAdjust(std::shared_ptr<const Metric> metric);

    // Channels in increasing order, each from the values the earlier steps
    // left. The material changes only after every channel succeeded. Throws
    // std::runtime_error "Per Channel fine adjustment incorrectly configured"
    // when precision exceeds maxAbsStep, and "Error too high after
    // fine-adjustment: <error>" for a channel ending above the metric's
    // maxError.
    RefineResult refineParameters(const ParameterOptimizerInterface* optimizer, TranslucentMaterial& material,
                                  utils::ProgressListener* listener) override;
    std::string name() const override { return "fineadj"; }
    std::wstring description() const override { return L"Per Channel fine adjustment"; }

    // Adjusts channel `channel` of both spectra and returns its final error.
    double adjustChannelParameters(const ParameterOptimizerInterface* optimizer, const TranslucentMaterial& material,
                                   const ParameterOptimizerInterface::DataSetList& dataSets,
                                   const SpectralConfig& config, RenderSpectrumT<float>& sigmaA,
                                   RenderSpectrumT<float>& sigmaS, int channel, utils::ProgressListener* listener);
    // The accumulated error of the channel for the coefficients the
    // one-channel render material holds.
    double channelError(const ParameterOptimizerInterface::SimulatorList& simulators,
                        HomogeneousTranslucentMaterial& material, int channel) const;
    // A search over sigma_a with sigma_s = 0 from the point's sigma_a. When
    // its error stays below error + noScatterMaxErrorIncrease, the point
    // becomes the result and its error is returned; otherwise error.
    double noScatterSearch(Point& point, double error, const ParameterOptimizerInterface::SimulatorList& simulators,
                           HomogeneousTranslucentMaterial& material, int channel, std::ostream& debug) const;

    double maxAbsStep = 0.01;
    double maxRelStep = 0.1;
    // The grid search ends when the absolute step falls below it, or when
    // the steps no longer move a grid point.
    double precision = 0.0001;
    double shrinkFactor = 0.9;
    double noScatterMaxErrorIncrease;

private:
    // Writes the point into the material's single channel and simulates.
    double evaluate(const Point& point, const ParameterOptimizerInterface::SimulatorList& simulators,
                    HomogeneousTranslucentMaterial& material, int channel) const;

    std::shared_ptr<const Metric> metric;
};

} // namespace KELMIRO::translucency
