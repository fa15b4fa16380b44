#pragma once

#include "minimizer/CostFunction.h"

#include <opencv2/core.hpp>
#include <opencv2/core/optim.hpp>

#include <memory>
#include <mutex>
#include <vector>

namespace KELMIRO::minimizer::downhill_impl {

// What OpenCV's downhill solver minimizes: |r| of the single residual,
// shifted by a target and, below it, squeezed by a scale. One object serves
// one minimize call. A one-parameter problem is given a second, fixed
// coordinate because the solver needs at least two dimensions.
template <typename T>
class SolverObjectiveFunctionBase : public cv::MinProblemSolver::Function {
public:
    SolverObjectiveFunctionBase(SimpleNonlinearCostFunction<T>& costFunction,
                                int numParameters,
                                NonlinearCallback<T>* callback);

    int getDims() const override { return dims; }

    // Values above the target cost reach the solver shifted by it; below a
    // target greater than the tolerance they are also multiplied by
    // tolerance / target, which squeezes them into a band of width
    // `tolerance` below zero.
    void setTarget(T targetCost, T tolerance)
    {
        target = targetCost;
        scale = targetCost > tolerance ? tolerance / targetCost : T(1);
    }
    int evaluationCount() const { return evaluations; }

protected:
    // The solver-facing value of one vertex given as T parameters.
    double evaluate(const T* parameters) const;

    mutable std::mutex mutex;
    SimpleNonlinearCostFunction<T>& costFunction;
    int numParameters;
    int dims;

private:
    struct Progress {
        NonlinearCallback<T>* callback;
        T bestCost = 0;
        std::vector<T> bestParameters;
    };

    std::unique_ptr<Progress> progress;
    mutable int evaluations = 0;
    T target = 0;
    T scale = 1;
};

template <typename T>
class SolverObjectiveFunction;

template <>
class SolverObjectiveFunction<double> final : public SolverObjectiveFunctionBase<double> {
public:
    using SolverObjectiveFunctionBase<double>::SolverObjectiveFunctionBase;
    double calc(const double* x) const override;
};

template <>
class SolverObjectiveFunction<float> final : public SolverObjectiveFunctionBase<float> {
public:
    SolverObjectiveFunction(SimpleNonlinearCostFunction<float>& costFunction,
                            int numParameters,
                            NonlinearCallback<float>* callback);
    double calc(const double* x) const override;

private:
    mutable std::vector<float> converted;
};

extern template class SolverObjectiveFunctionBase<float>;
extern template class SolverObjectiveFunctionBase<double>;

} // namespace KELMIRO::minimizer::downhill_impl
