#pragma once

#include "minimizer/CostFunction.h"
#include "minimizer/LevenbergMarquardtCostFunctor.h"
#include "minimizer/NonlinearMinimizer.h"

#include <memory>
#include <optional>
#include <vector>

namespace KELMIRO::minimizer {

// Levenberg-Marquardt (MINPACK lmder) on Eigen's solver. `tolerance` is the
// relative cost-reduction tolerance (at least machine epsilon);
// maxIterations * (numParameters + 1) is the budget of residual evaluations,
// each Jacobian counting as numParameters + 1. The L2 form uses the cost
// function's block derivatives when it has them; the L1 form always
// differentiates numerically. `targetCost` is not read.
template <typename T, typename Norm>
class NonlinearMinimizerLevenbergMarquardt : public NonlinearMinimizer<T>, public LevenbergMarquardtNS<T> {
public:
    // Throws std::invalid_argument for a single-block cost function with
    // fewer residuals than parameters.
    NonlinearMinimizerLevenbergMarquardt(NonlinearCostFunction<T>* costFunction,
                                         int numParameters,
                                         int residualsPerBlock,
                                         NonlinearCallback<T>* callback);
    ~NonlinearMinimizerLevenbergMarquardt() override;

    // Returns the solver's count of residual evaluations. Throws
    // std::invalid_argument, before any evaluation, when the solver cannot
    // start: no parameters, fewer residuals than parameters, maxIterations
    // below 1 or a negative gradient tolerance.
    int minimize(T* parameters, T* finalCost, T* finalResiduals, T tolerance, int maxIterations) override;

    // Numerical Jacobians use step^2 as relative step variance (relative
    // step sqrt(max(step^2, epsilon))); analytic ones pass step to the cost
    // function.
    void setStepSize(T step) override;
    void setTrustRegion(T initialRadius, T maxRadius) override {}
    void setParameterTolerance(std::optional<T> tolerance) override { parameterTolerance = tolerance; }
    void setGradientTolerance(std::optional<T> tolerance) override { gradientTolerance = tolerance; }

    T computeCost(const T* parameters, T* residuals) override;
    T computeNormalizedCost(const T* parameters, T* residuals) override;

    // The solver parameters for a run with these arguments.
    LevenbergMarquardtSettings<T> solverSettings(T tolerance, int maxIterations) const;

    const LevenbergMarquardtCostFunctorBase<T, Norm>& costFunctor() const { return *functor; }

private:
    std::unique_ptr<LevenbergMarquardtCostFunctorBase<T, Norm>> functor;
    // Which concrete functor `functor` is, so that the solver runs on that
    // type: true for the one with block derivatives.
    bool analyticJacobian = false;
    NonlinearCostFunction<T>* costFunction;
    int numParameters;
    int residualsPerBlock;
    std::optional<T> parameterTolerance;
    std::optional<T> gradientTolerance;
    std::vector<T> costBuffer;
};

extern template class NonlinearMinimizerLevenbergMarquardt<float, NormL<1>>;
extern template class NonlinearMinimizerLevenbergMarquardt<float, NormL<2>>;
extern template class NonlinearMinimizerLevenbergMarquardt<double, NormL<1>>;
extern template class NonlinearMinimizerLevenbergMarquardt<double, NormL<2>>;

} // namespace KELMIRO::minimizer
