/*
 * Turns a single-residual cost function into the scalar objective that OpenCV's downhill simplex
 * solver minimizes. The solver calls calc with double coordinates; the double version passes them
 * straight on, the float version converts them first, and both end in evaluate, which records
 * progress and applies the target shift. Both hold the mutex for the whole call, because evaluate
 * changes the cost function's parameters, the progress record and the evaluation count.
 */
#include "minimizer/DownhillSimplexObjective.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace KELMIRO::minimizer::downhill_impl {

template <typename T>
SolverObjectiveFunctionBase<T>::SolverObjectiveFunctionBase(SimpleNonlinearCostFunction<T>& costFunction,
                                                            int numParameters,
                                                            NonlinearCallback<T>* callback)
    : costFunction(costFunction)
    , numParameters(numParameters)
    , dims(numParameters == 1 ? 2 : numParameters)
{
    if (callback) {
        progress = std::make_unique<Progress>();
        progress->callback = callback;
        progress->bestParameters.assign(static_cast<std::size_t>(numParameters), T(0));
    }
}

template <typename T>
double SolverObjectiveFunctionBase<T>::evaluate(const T* parameters) const
{
    // A NaN throws before the progress and the count are touched, so a failed evaluation leaves
    // both as they were.
    T residual = 0;
    costFunction.setParameters(parameters);
    costFunction.evaluate(&residual);
    if (std::isnan(residual))
        throw std::runtime_error("Error in given cost function: Residual value is NaN");

    T value = std::abs(residual);
    // bestCost starts at 0, which no magnitude can undercut, so the first evaluation has to seed
    // it. It holds the unshifted cost, not the value given to the solver.
    if (progress) {
        if (evaluations == 0 || value < progress->bestCost) {
            progress->bestCost = value;
            std::copy(parameters, parameters + numParameters, progress->bestParameters.begin());
        }
        // Every second evaluation, so that the reports count iterations of
        // roughly one reflection each.
        if (evaluations % 2 == 1)
            progress->callback->onIteration(evaluations / 2, progress->bestCost, progress->bestParameters.data());
    }
    ++evaluations;

    // With target 0.5 and tolerance 0.1 the scale is 0.2: a magnitude of 0.75 gives 0.25, and one
    // of 0.25 gives -0.25 * 0.2 = -0.05.
    value -= target;
    if (value < 0)
        value *= scale;
    const double result = static_cast<double>(value);
    // The solver sorts vertices by value; an infinity would poison its
    // centroid arithmetic.
    return result == std::numeric_limits<double>::infinity() ? std::numeric_limits<double>::max() : result;
}

double SolverObjectiveFunction<double>::calc(const double* x) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return evaluate(x);
}

SolverObjectiveFunction<float>::SolverObjectiveFunction(SimpleNonlinearCostFunction<float>& costFunction,
                                                        int numParameters,
                                                        NonlinearCallback<float>* callback)
    : SolverObjectiveFunctionBase<float>(costFunction, numParameters, callback)
    , converted(static_cast<std::size_t>(numParameters))
{
}

double SolverObjectiveFunction<float>::calc(const double* x) const
{
    // Taken before the conversion, since the converted buffer is shared by all calls.
    const std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < numParameters; ++i)
        converted[static_cast<std::size_t>(i)] = static_cast<float>(x[i]);
    return evaluate(converted.data());
}

template class SolverObjectiveFunctionBase<float>;
template class SolverObjectiveFunctionBase<double>;

} // namespace KELMIRO::minimizer::downhill_impl
