#pragma once

#include "translucency/ErrorMetric.h"
#include "translucency/FittingDataSet.h"
#include "translucency/HomogeneousTranslucentMaterial.h"
#include "translucency/ParameterDataSetSimulator.h"
#include "translucency/ParameterOptimizerStep.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace KELMIRO::translucency::testing {

// Answers every spot and channel with one value computed from the material
// it is given (its data set's measured curves are what the test made).
class FixedSimulator : public ParameterDataSetSimulator
{
public:
    using ValueFn = std::function<float(const HomogeneousTranslucentMaterial&)>;

    FixedSimulator(std::shared_ptr<FittingBase::DataSet> dataSet, ValueFn value)
        : data(std::move(dataSet))
        , value(std::move(value))
    {
    }
    void renderImage(utils::Texture<float>&, const HomogeneousTranslucentMaterial&, utils::ProgressListener*) override
    {
    }
    std::vector<Curve> simulateCurves(const HomogeneousTranslucentMaterial& material,
                                      const std::vector<std::vector<Spot>>& spotLists) override
    {
        seen.push_back(material);
        const float v = value(material);
        std::vector<Curve> curves;
        for (const auto& spots : spotLists) {
            curves.emplace_back(spots, material.sigmaA.numChannels);
            std::fill(curves.back().values.get(), curves.back().values.get() + curves.back().valueCount(), v);
        }
        return curves;
    }
    std::shared_ptr<FittingBase::DataSet> dataSet() const override { return data; }

    std::shared_ptr<FittingBase::DataSet> data;
    ValueFn value;
    std::vector<HomogeneousTranslucentMaterial> seen;
};

// A data set of one measured curve of `spots` spots holding zeros.
inline std::shared_ptr<FittingBase::DataSet> zeroDataSet(int channels, std::size_t spots = 2)
{
    auto dataSet = std::make_shared<FittingBase::DataSet>();
    dataSet->measuredCurves.emplace_back(std::vector<Spot>(spots), channels);
    return dataSet;
}

// The optimizer as a step sees it: given data sets and configuration, and
// simulators either of the real scene (the discretized-flux engine by
// default) or made by the test.
class FakeOptimizer : public ParameterOptimizerInterface
{
public:
    using SimulatorFactory = std::function<std::shared_ptr<ParameterDataSetSimulator>(
        const std::shared_ptr<FittingBase::DataSet>&, const SpectralConfig&, const HomogeneousTranslucentMaterial&)>;

    SimulatorList createSimulators(const DataSetList& list, const SpectralConfig& simulated,
                                   const HomogeneousTranslucentMaterial& material) const override
    {
        simulatedConfigs.push_back(simulated);
        SimulatorList simulators;
        for (const auto& dataSet : list) {
            if (factory)
                simulators.push_back(factory(dataSet, simulated, material));
            else
                simulators.push_back(
                    std::make_shared<ParameterDataSetSimulatorImpl>(dataSet, simulated, material, settings, 16, 1.15));
        }
        return simulators;
    }
    const SpectralConfig& getSpectralConfig() const override { return config; }
    const DataSetList& getInputDataSets() const override { return dataSets; }
    const DataSetList& getDataSets() const override { return dataSets; }
    bool usesMonteCarlo() const override { return settings.engineType != 1; }

    SpectralConfig config;
    DataSetList dataSets;
    RenderSettings settings{1};
    SimulatorFactory factory;
    mutable std::vector<SpectralConfig> simulatedConfigs;
};

// |measured - model| with no stop, a retry threshold of 0.5 and a maximum
// error of 2.
class ThresholdMetric : public L1Metric
{
public:
    double stopThreshold() const override { return 0.0; }
    double retryThreshold() const override { return 0.5; }
    double maxError() const override { return 2.0; }
};

} // namespace KELMIRO::translucency::testing
