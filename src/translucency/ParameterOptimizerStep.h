#pragma once

#include "translucency/FittingDataSet.h"

#include <memory>
#include <string>
#include <vector>

namespace KELMIRO::utils {
class ProgressListener;
} // namespace KELMIRO::utils

namespace KELMIRO::translucency {

class HomogeneousTranslucentMaterial;
class ParameterDataSetSimulator;
class ParameterTransformation;
class TranslucentMaterial;
struct SpectralConfig;

// What a refinement step sees of the optimizer running it.
class ParameterOptimizerInterface
{
public:
    using DataSetList = std::vector<std::shared_ptr<FittingBase::DataSet>>;
    using SimulatorList = std::vector<std::shared_ptr<ParameterDataSetSimulator>>;

    virtual ~ParameterOptimizerInterface() = default;

    // One simulator per data set, in order, rendering with the refinement
    // render settings.
    virtual SimulatorList createSimulators(const DataSetList& dataSets, const SpectralConfig& config,
                                           const HomogeneousTranslucentMaterial& material) const = 0;
    virtual const SpectralConfig& getSpectralConfig() const = 0;
    // The data sets as they were given to the optimizer.
    virtual const DataSetList& getInputDataSets() const = 0;
    // The data sets reduced for the refinement (two band spots per curve
    // where the curves allow it).
    virtual const DataSetList& getDataSets() const = 0;
    // False when the refinement renders with the discretized-flux engine.
    virtual bool usesMonteCarlo() const = 0;

protected:
    ParameterOptimizerInterface() = default;
    ParameterOptimizerInterface(const ParameterOptimizerInterface&) = default;
    ParameterOptimizerInterface& operator=(const ParameterOptimizerInterface&) = default;
};

// One stage of the parameter refinement; the optimizer runs its steps in
// order on the same material.
class ParameterOptimizerStep : public FittingBase
{
public:
    // The final errors of the step: one per refined channel, or one for a
    // step that refines the whole material.
    using RefineResult = std::vector<double>;

    virtual ~ParameterOptimizerStep() = default;

    // Refines the material in place. The listener may be null.
    virtual RefineResult refineParameters(const ParameterOptimizerInterface* optimizer, TranslucentMaterial& material,
                                          utils::ProgressListener* listener)
        = 0;
    // Short name, used for debug sub-folders and per-step files.
    virtual std::string name() const = 0;
    // The text shown while the step runs.
    virtual std::wstring description() const = 0;

    // An ErrorAccumulationType.
    void setErrorAccumulation(int type) { accumulationType = type; }
    void setParameterTransformation(std::shared_ptr<ParameterTransformation> value);
    // Intervals below 1 count as 1: every iteration is logged.
    void setLogEveryIteration(int interval) { logEveryIteration = interval < 1 ? 1 : interval; }

    int getErrorAccumulation() const noexcept { return accumulationType; }
    const std::shared_ptr<ParameterTransformation>& getParameterTransformation() const noexcept
    {
        return transformation;
    }
    int getLogEveryIteration() const noexcept { return logEveryIteration; }

protected:
    // Average accumulation, the identity transformation, every iteration
    // logged.
    ParameterOptimizerStep();
    ParameterOptimizerStep(const ParameterOptimizerStep&) = default;
    ParameterOptimizerStep& operator=(const ParameterOptimizerStep&) = default;

    int accumulationType = 0;
    std::shared_ptr<ParameterTransformation> transformation;
    // Iterations whose number is divisible by it are logged; at least 1.
    int logEveryIteration = 1;
};

} // namespace KELMIRO::translucency
