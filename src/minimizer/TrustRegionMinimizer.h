#pragma once

#include "minimizer/CostFunction.h"
#include "minimizer/NonlinearMinimizer.h"

#include <optional>
#include <vector>

namespace KELMIRO::minimizer {

// Trust-region quasi-Newton minimization of the L1 or Euclidean norm of the
// residuals itself (not a sum of squares): BFGS approximations of the
// Hessian and its inverse, dogleg steps inside a radius that adapts to how
// well the quadratic model predicted the cost. Gradients come from the cost
// function's derivatives when it has them, else from forward differences.
//
// A trial step is taken only when it lowers the cost (and the model ratio
// exceeds 0.001); the BFGS update is skipped when the curvature y.s is not
// positive, so both matrices stay positive definite.
template <typename T, typename Norm>
class TrustRegionQuasiNewtonMinimizer : public NonlinearMinimizer<T> {
public:
    TrustRegionQuasiNewtonMinimizer(NonlinearCostFunction<T>* costFunction,
                                    int numParameters,
                                    int residualsPerBlock,
                                    NonlinearCallback<T>* callback);

    // `tolerance` bounds the gradient length, the step length and the
    // reductions; returns the number of completed iterations.
    int minimize(T* parameters, T* finalCost, T* finalResiduals, T tolerance, int maxIterations) override;

    // The forward-difference step and the step handed to the derivatives.
    void setStepSize(T value) override { step = value; }
    void setTrustRegion(T initial, T maximum) override
    {
        initialRadius = initial;
        maxRadius = maximum;
    }
    void setParameterTolerance(std::optional<T>) override {}
    void setGradientTolerance(std::optional<T>) override {}

    T computeCost(const T* parameters, T* residuals) override;
    T computeNormalizedCost(const T* parameters, T* residuals) override;

    T stepSize() const { return step; }
    T initialTrustRadius() const { return initialRadius; }
    T maxTrustRadius() const { return maxRadius; }

private:
    void gradient(const T* point, T cost, T* result, std::vector<T>& scratch);

    int numParameters;
    int residualsPerBlock;
    T initialRadius = T(0.05);
    T maxRadius = T(1.0);
    NonlinearCallback<T>* callback;
    NonlinearCostFunction<T>* costFunction;
    T step = T(1e-5);
    std::vector<T> blockResiduals;
    std::vector<T> blockJacobian;
    std::vector<T> costBuffer;
};

extern template class TrustRegionQuasiNewtonMinimizer<float, NormL<1>>;
extern template class TrustRegionQuasiNewtonMinimizer<float, NormL<2>>;
extern template class TrustRegionQuasiNewtonMinimizer<double, NormL<1>>;
extern template class TrustRegionQuasiNewtonMinimizer<double, NormL<2>>;

} // namespace KELMIRO::minimizer
