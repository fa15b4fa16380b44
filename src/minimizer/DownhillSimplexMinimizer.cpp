/*
 * Minimizes the absolute value of a single residual with OpenCV's downhill simplex solver.
 * minimize copies the parameters into a double matrix, lets the solver evaluate them through an
 * objective adapter, copies the result back and evaluates once more if the caller wants the cost
 * or residual. computeCost uses the same NaN-checked evaluation without the solver. The cost
 * function holds the current parameters, so calls that share one must not overlap.
 */
#include "minimizer/DownhillSimplexMinimizer.h"

#include "minimizer/DownhillSimplexObjective.h"

#include <climits>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace KELMIRO::minimizer {

namespace {

// Sets the parameters before evaluating, as evaluate reads those set last. The residual keeps its
// sign; callers take the absolute value.
template <typename T>
T evaluateSingleResidual(SimpleNonlinearCostFunction<T>& costFunction, const T* parameters)
{
    T residual = 0;
    costFunction.setParameters(parameters);
    costFunction.evaluate(&residual);
    if (std::isnan(residual))
        throw std::runtime_error("Error in given cost function: Residual value is NaN");
    return residual;
}

} // namespace

template <typename T>
DownhillSimplex<T>::DownhillSimplex(NonlinearCostFunction<T>* costFunction,
                                    int numParameters,
                                    int residualsPerBlock,
                                    NonlinearCallback<T>* callback)
    : costFunction(dynamic_cast<SimpleNonlinearCostFunction<T>*>(costFunction))
    , numParameters(numParameters)
    , callback(callback)
{
    // The cast yields null for a null pointer as well as for another class, so both are rejected
    // here and the other methods can dereference the member unchecked. Without this-> the name
    // would mean the uncast parameter.
    if (!this->costFunction || residualsPerBlock != 1)
        throw std::invalid_argument("Downhill simplex minimizer expects a simple cost function with a single residual");
}

template <typename T>
int DownhillSimplex<T>::minimize(T* parameters, T* finalCost, T* finalResiduals, T tolerance, int maxIterations)
{
    const int n = numParameters;
    // The solver refuses a count of 0 with an assertion: no iteration asked,
    // none run.
    if (maxIterations <= 0) {
        if (finalResiduals || finalCost) {
            const T residual = evaluateSingleResidual(*costFunction, parameters);
            if (finalResiduals)
                finalResiduals[0] = residual;
            if (finalCost)
                *finalCost = std::abs(residual);
        }
        return 0;
    }
    const bool single = n == 1;
    const int dims = single ? 2 : n;

    // cv::makePtr forwards by const reference; the objective needs the cost
    // function mutable.
    const cv::Ptr<downhill_impl::SolverObjectiveFunction<T>> objective(
        std::make_shared<downhill_impl::SolverObjectiveFunction<T>>(*costFunction, n, callback));
    // Has to come before the solver runs, since target and tolerance change the values it
    // compares.
    objective->setTarget(this->targetCost, tolerance);

    // The solver needs two dimensions; a single parameter gets a second
    // coordinate whose step of 0 keeps it fixed.
    cv::Mat step(1, dims, CV_64F, cv::Scalar(single ? initialStep * 2 : initialStep));
    if (single)
        step.at<double>(0, 1) = 0;
    // Doubling would overflow int above INT_MAX / 2. The factor matches the halved count returned
    // at the end: 1000 evaluations count as 500 iterations.
    const int maxCount = maxIterations > INT_MAX / 2 ? INT_MAX : 2 * maxIterations;
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, maxCount, tolerance);
    const cv::Ptr<cv::DownhillSolver> solver = cv::DownhillSolver::create(objective, step, criteria);

    // The solver works in double whatever T is; the result reaches
    // `parameters` only when the run completes.
    cv::Mat x(1, dims, CV_64F, cv::Scalar(0));
    for (int i = 0; i < n; ++i)
        x.at<double>(0, i) = static_cast<double>(parameters[i]);
    solver->minimize(x);
    // Only the n real parameters are read back; the second coordinate added for a single parameter
    // is dropped.
    for (int i = 0; i < n; ++i)
        parameters[i] = static_cast<T>(x.at<double>(0, i));

    // The objective's values may be shifted by the target, and for float the parameters were just
    // rounded, so the cost is computed afresh at the point returned. This evaluation bypasses the
    // objective and is not in its count.
    if (finalResiduals || finalCost) {
        const T residual = evaluateSingleResidual(*costFunction, parameters);
        if (finalResiduals)
            finalResiduals[0] = residual;
        if (finalCost)
            *finalCost = std::abs(residual);
    }
    return objective->evaluationCount() / 2;
}

template <typename T>
T DownhillSimplex<T>::computeCost(const T* parameters, T* residuals)
{
    const T residual = evaluateSingleResidual(*costFunction, parameters);
    if (residuals)
        residuals[0] = residual;
    return std::abs(residual);
}

// The member bodies are visible only here and the header declares these instantiations extern, so
// a further type needs a line in both places.
template class DownhillSimplex<float>;
template class DownhillSimplex<double>;

} // namespace KELMIRO::minimizer
