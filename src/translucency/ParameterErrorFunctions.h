#pragma once

#include "translucency/Curve.h"
#include "translucency/ErrorMetric.h"
#include "translucency/HomogeneousTranslucentMaterial.h"
#include "translucency/NonlinearOptimBase.h"
#include "translucency/ParameterTransformation.h"
#include "translucency/SpectralConfig.h"
#include "translucency/TranslucentMaterial.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace KELMIRO::translucency {

class ParameterDataSetSimulator;

using SimulatorList = std::vector<std::shared_ptr<ParameterDataSetSimulator>>;

// What the refiners minimise: the difference between the measured curves of
// the data sets and the curves simulated for a render material whose
// coefficients come from the parameter vector.
class ParameterErrorFnBase : public NonlinearOptimBase::ErrorFn
{
public:
    // The curves simulator `index` renders with the current render material
    // for the measured curves of its data set, one per measured curve.
    void simulateDataSet(std::vector<Curve>& curves, std::size_t index);

    const HomogeneousTranslucentMaterial& getRenderMaterial() const noexcept { return renderMaterial; }
    const SimulatorList& getSimulators() const noexcept { return simulators; }

protected:
    ParameterErrorFnBase(const SpectralConfig& config, SimulatorList simulators, std::shared_ptr<const Metric> metric,
                         std::shared_ptr<ParameterTransformation> transformation, int accumulationType);
    ~ParameterErrorFnBase() = default;

    int channelCount;
    SpectralConfig config;
    HomogeneousTranslucentMaterial renderMaterial;
    SimulatorList simulators;
    int accumulationType;
    std::shared_ptr<const Metric> metric;
    std::shared_ptr<ParameterTransformation> transformation;
};

// Varies the Henyey-Greenstein g and (sigma_a, sigma_s) of every channel at
// once: the vector is g, then the two transformed parameters per channel.
class AllParametersErrorFn : public ParameterErrorFnBase
{
public:
    // The material's coefficients hold one value per channel of the
    // configuration (std::runtime_error "Spectral config does not match
    // spectrum" otherwise); throws the render material's errors.
    AllParametersErrorFn(const SpectralConfig& config, SimulatorList simulators, std::shared_ptr<const Metric> metric,
                         std::shared_ptr<ParameterTransformation> transformation, int accumulationType,
                         const TranslucentMaterial& material);

    int numParameters() override;
    // g is clamped to [-1, 1]; the material copy stays as it is.
    void setParameters(const double* parameters) override;
    // The parameters of the material copy.
    void getParameters(double* parameters) override;
    // The plain mean of the data sets' errors, whatever the accumulation
    // type; NaN without simulators.
    double evaluate() override;

    // The next getParameters starts from this material.
    void resetMaterial(const TranslucentMaterial& material);

private:
    TranslucentMaterial material;
};

// Varies (sigma_a, sigma_s) of one channel; the render material and the
// simulators have that channel alone.
class MyChannelErrorFn : public ParameterErrorFnBase
{
public:
    // oneChannel is the configuration of the refined channel; channel its
    // index in the measured curves.
    MyChannelErrorFn(const SpectralConfig& oneChannel, int channel, SimulatorList simulators,
                     std::shared_ptr<const Metric> metric, std::shared_ptr<ParameterTransformation> transformation,
                     int accumulationType, double startSigmaA, double startSigmaS, const TranslucentMaterial& material);

    int numParameters() override { return 2; }
    void setParameters(const double* parameters) override;
    // The transformed start values.
    void getParameters(double* parameters) override;
    // The data sets' channel errors, accumulated by the accumulation type.
    double evaluate() override;

    void setStartValues(double sigmaA, double sigmaS)
    {
        startValues[0] = sigmaA;
        startValues[1] = sigmaS;
    }

private:
    int channel;
    double startValues[2];
};

} // namespace KELMIRO::translucency
