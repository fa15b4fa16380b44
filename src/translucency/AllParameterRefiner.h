#pragma once

#include "translucency/ErrorMetric.h"
#include "translucency/NonlinearOptimBase.h"
#include "translucency/ParameterOptimizerStep.h"

#include <memory>
#include <string>

namespace KELMIRO::translucency {

// The step "global": g and both coefficients of every channel refined at
// once against all prepared data sets with the downhill simplex, restarted
// once from its own result while the error stays above the metric's retry
// threshold.
class AllParameterRefiner : public ParameterOptimizerStep, public NonlinearOptimBase
{
public:
    // Simplex with gradient step 0.01, trust region 0.001 to 0.05 and the
    // metric's stop threshold as target cost.
    explicit AllParameterRefiner(std::shared_ptr<const Metric> metric);

    // Throws std::runtime_error "Error too high after %d iterations: %.2f\n"
    // when the final error is above the metric's maxError; the material then
    // holds the first run's result after a restart, else its start values.
    RefineResult refineParameters(const ParameterOptimizerInterface* optimizer, TranslucentMaterial& material,
                                  utils::ProgressListener* listener) override;
    std::string name() const override { return "global"; }
    std::wstring description() const override;

    // g = x[0] clamped to [-1, 1]; per channel of the material's sigma_a the
    // two transformed parameters at 1 + 2i, 2 + 2i.
    static void applyParameters(const double* parameters, TranslucentMaterial& material,
                                const ParameterTransformation& transformation);

private:
    std::shared_ptr<const Metric> metric;
};

} // namespace KELMIRO::translucency
