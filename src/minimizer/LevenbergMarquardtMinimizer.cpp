/*
 * Fits parameters by driving Eigen's Levenberg-Marquardt solver through a functor that wraps the
 * caller's cost function. The constructor picks the functor type once and records the choice, and
 * minimize() relies on that record to cast back to the concrete type. A run works on a copy of the
 * parameters with tolerances translated into solver settings, and writes the copy back only after
 * the solver has run. Final cost and residuals are then computed afresh from the cost function, so
 * under L1 they are raw values and not the square roots the solver saw.
 */
#include "minimizer/LevenbergMarquardtMinimizer.h"

#include "minimizer/detail/ResidualNorm.h"

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace KELMIRO::minimizer {

namespace {

constexpr const char* tooFewResiduals = "Levenberg Marquardt minimizer requires at least as many residuals as parameters";

// Says why the solver refused to start, instead of handing the start point
// back as if it were a result. Kept out of line, away from the hot code.
template <typename T>
[[noreturn, gnu::cold, gnu::noinline]] void refuseToStart(int numParameters,
                                                          Eigen::Index residuals,
                                                          int maxIterations,
                                                          const LevenbergMarquardtSettings<T>& settings)
{
    if (numParameters < 1)
        throw std::invalid_argument("Levenberg Marquardt minimizer needs at least one parameter");
    // The count is taken at the time of the run, so this also covers multi-block cost functions,
    // which the constructor lets through unchecked.
    if (residuals < numParameters)
        throw std::invalid_argument(tooFewResiduals);
    if (maxIterations < 1)
        throw std::invalid_argument("Levenberg Marquardt minimizer needs at least one iteration, got "
                                    + std::to_string(maxIterations));
    // Only gtol can arrive negative: solverSettings() raises ftol and xtol to at least epsilon but
    // passes the gradient tolerance on as given.
    if (settings.gtol < 0)
        throw std::invalid_argument("Levenberg Marquardt minimizer needs a non-negative gradient tolerance");
    throw std::invalid_argument("Levenberg Marquardt minimizer: the solver refused its settings");
}

} // namespace

template <typename T, typename Norm>
NonlinearMinimizerLevenbergMarquardt<T, Norm>::NonlinearMinimizerLevenbergMarquardt(
    NonlinearCostFunction<T>* costFunction, int numParameters, int residualsPerBlock, NonlinearCallback<T>* callback)
    : costFunction(costFunction)
    , numParameters(numParameters)
    , residualsPerBlock(residualsPerBlock)
{
    // The product is formed in 64 bits so that many blocks cannot overflow int.
    if (costFunction->isSingleBlock()
        && static_cast<std::int64_t>(residualsPerBlock) * costFunction->getNumBlocks() < numParameters)
        throw std::invalid_argument(tooFewResiduals);

    // This must be a compile-time branch, because the functor with derivatives has a static_assert
    // that rejects L1.
    if constexpr (std::is_same_v<Norm, NormL<2>>) {
        if (costFunction->hasDerivatives()) {
            functor = std::make_unique<LevenbergMarquardtCostFunctorWithDerivatives<T, Norm>>(
                costFunction, numParameters, residualsPerBlock, callback);
            // minimize() picks its static_cast by this flag, so it has to change together with the
            // functor type.
            analyticJacobian = true;
            return;
        }
    }
    functor = std::make_unique<LevenbergMarquardtCostFunctorWithNumericalDiff<T, Norm>>(
        costFunction, numParameters, residualsPerBlock, callback);
}

template <typename T, typename Norm>
NonlinearMinimizerLevenbergMarquardt<T, Norm>::~NonlinearMinimizerLevenbergMarquardt() = default;

template <typename T, typename Norm>
void NonlinearMinimizerLevenbergMarquardt<T, Norm>::setStepSize(T step)
{
    functor->setStepSize(step);
}

template <typename T, typename Norm>
LevenbergMarquardtSettings<T> NonlinearMinimizerLevenbergMarquardt<T, Norm>::solverSettings(T tolerance,
                                                                                          int maxIterations) const
{
    const T epsilon = std::numeric_limits<T>::epsilon();
    LevenbergMarquardtSettings<T> settings;
    settings.factor = 100;
    // Widening comes before the multiplication, so a huge maxIterations does not overflow int.
    // With 4 parameters, 10 iterations give 10 * 5 = 50 evaluations.
    settings.maxfev = static_cast<Eigen::Index>(maxIterations) * (static_cast<Eigen::Index>(numParameters) + 1);
    // Written this way round, the comparison also turns a NaN tolerance into epsilon.
    settings.ftol = tolerance > epsilon ? tolerance : epsilon;
    if (parameterTolerance)
        settings.xtol = *parameterTolerance > epsilon ? *parameterTolerance : epsilon;
    else
        settings.xtol = std::sqrt(epsilon);
    // Presence is tested, not value, so an explicit gradient tolerance of 0 still wins over the
    // parameter tolerance.
    if (gradientTolerance)
        settings.gtol = *gradientTolerance;
    else if (parameterTolerance)
        settings.gtol = settings.xtol;
    else
        settings.gtol = 0;
    // The functor differentiates itself.
    settings.epsfcn = 0;
    return settings;
}

template <typename T, typename Norm>
int NonlinearMinimizerLevenbergMarquardt<T, Norm>::minimize(T* parameters,
                                                            T* finalCost,
                                                            T* finalResiduals,
                                                            T tolerance,
                                                            int maxIterations)
{
    using VectorType = typename LevenbergMarquardtNS<T>::VectorType;
    using Differences = LevenbergMarquardtCostFunctorWithNumericalDiff<T, Norm>;

    // The solver moves this copy, so an exception from the cost function leaves the caller's array
    // as it was.
    VectorType x = Eigen::Map<const VectorType>(parameters, numParameters);
    const LevenbergMarquardtSettings<T> settings = solverSettings(tolerance, maxIterations);

    Eigen::Index evaluations = 0;
    if constexpr (std::is_same_v<Norm, NormL<2>>) {
        if (analyticJacobian)
            evaluations = runLevenbergMarquardt(
                static_cast<LevenbergMarquardtCostFunctorWithDerivatives<T, Norm>&>(*functor), x, settings);
        else
            evaluations = runLevenbergMarquardt(static_cast<Differences&>(*functor), x, settings);
    } else {
        evaluations = runLevenbergMarquardt(static_cast<Differences&>(*functor), x, settings);
    }
    if (evaluations < 0)
        refuseToStart(numParameters, functor->values(), maxIterations, settings);

    // The write-back has to precede computeCost(), which reads the same array.
    Eigen::Map<VectorType>(parameters, numParameters) = x;
    // This extra evaluation is not part of the returned count.
    if (finalCost || finalResiduals) {
        const T cost = computeCost(parameters, finalResiduals);
        if (finalCost)
            *finalCost = cost;
    }
    // The count saturates at INT_MAX instead of wrapping to a negative number.
    return evaluations > INT_MAX ? INT_MAX : static_cast<int>(evaluations);
}

template <typename T, typename Norm>
T NonlinearMinimizerLevenbergMarquardt<T, Norm>::computeCost(const T* parameters, T* residuals)
{
    return detail::evaluateCost<Norm>(*costFunction, residualsPerBlock, parameters, residuals, costBuffer);
}

template <typename T, typename Norm>
T NonlinearMinimizerLevenbergMarquardt<T, Norm>::computeNormalizedCost(const T* parameters, T* residuals)
{
    std::int64_t count = 0;
    // evaluateCost() receives count by pointer, so it must finish before the divisor is formed; a
    // single expression would leave that order open.
    const T cost = detail::evaluateCost<Norm>(*costFunction, residualsPerBlock, parameters, residuals, costBuffer, &count);
    return cost / detail::normalizationDivisor<Norm, T>(count);
}

// These match the extern template declarations in the header; a combination declared there but
// absent here would fail to link.
template class NonlinearMinimizerLevenbergMarquardt<float, NormL<1>>;
template class NonlinearMinimizerLevenbergMarquardt<float, NormL<2>>;
template class NonlinearMinimizerLevenbergMarquardt<double, NormL<1>>;
template class NonlinearMinimizerLevenbergMarquardt<double, NormL<2>>;

} // namespace KELMIRO::minimizer
