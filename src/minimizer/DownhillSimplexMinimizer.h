#pragma once

#include "minimizer/CostFunction.h"
#include "minimizer/NonlinearMinimizer.h"

#include <optional>

namespace KELMIRO::minimizer {

// Derivative-free Nelder-Mead minimization of |r| for a simple cost function
// with one residual, on OpenCV's cv::DownhillSolver. `tolerance` is the
// solver's epsilon, 2 * maxIterations its evaluation limit; the result of
// minimize is the number of evaluations divided by 2. Costs below a
// `targetCost` greater than the tolerance are squeezed into a band of width
// `tolerance` below zero.
template <typename T>
class DownhillSimplex : public NonlinearMinimizer<T> {
public:
    // Throws std::invalid_argument unless the cost function is a
    // SimpleNonlinearCostFunction<T> and residualsPerBlock is 1.
    DownhillSimplex(NonlinearCostFunction<T>* costFunction,
                    int numParameters,
                    int residualsPerBlock,
                    NonlinearCallback<T>* callback);

    int minimize(T* parameters, T* finalCost, T* finalResiduals, T tolerance, int maxIterations) override;

    void setStepSize(T) override {}
    // The largest radius becomes the initial simplex step.
    void setTrustRegion(T, T maxRadius) override { initialStep = static_cast<double>(maxRadius); }
    void setParameterTolerance(std::optional<T>) override {}
    void setGradientTolerance(std::optional<T>) override {}

    // |r|; throws std::runtime_error for a NaN residual. `residuals`
    // receives r with its sign.
    T computeCost(const T* parameters, T* residuals) override;
    T computeNormalizedCost(const T* parameters, T* residuals) override { return computeCost(parameters, residuals); }

    double initialSimplexStep() const { return initialStep; }

private:
    SimpleNonlinearCostFunction<T>* costFunction;
    int numParameters;
    NonlinearCallback<T>* callback;
    double initialStep = 0.1;
};

extern template class DownhillSimplex<float>;
extern template class DownhillSimplex<double>;

} // namespace KELMIRO::minimizer
